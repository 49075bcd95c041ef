#include "api/AdvertisedName.h"

void AdvertisedName::Update(const std::string& name) {
    {
        CriticalSection::Guard guard(lock);
        text = name;
    }
    changed.store(1);
}

std::string AdvertisedName::Read() {
    CriticalSection::Guard guard(lock);
    return text;
}
