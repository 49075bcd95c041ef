#include "identity/MachineGuidCache.h"

#include <cctype>
#include <cstring>

#include "platform/win/UniqueResource.h"

namespace {

std::string ReadRegistryGuid() {
    HKEY raw = nullptr;
    if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Cryptography", 0,
                        KEY_QUERY_VALUE | KEY_WOW64_64KEY, &raw) != ERROR_SUCCESS)
        return {};
    UniqueKey key(raw);
    char buffer[50] = {};
    DWORD size = sizeof(buffer);
    if (::RegQueryValueExA(key.get(), "MachineGuid", nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), &size) !=
        ERROR_SUCCESS)
        return {};
    size_t length = strnlen(buffer, size);
    std::string guid(buffer, length);
    for (char& c : guid) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return guid;
}

}  // namespace

void MachineGuidCache::Set(const std::string& guid) {
    CriticalSection::Guard guard(lock_);
    guid_ = guid;
}

const std::string& MachineGuidCache::Filled() {
    if (guid_.empty()) guid_ = ReadRegistryGuid();
    return guid_;
}

bool MachineGuidCache::Is(const std::string& guid) {
    CriticalSection::Guard guard(lock_);
    const std::string& mine = Filled();
    return !mine.empty() && mine == guid;
}

bool MachineGuidCache::Get(std::string& guid) {
    CriticalSection::Guard guard(lock_);
    guid = Filled();
    return !guid.empty();
}
