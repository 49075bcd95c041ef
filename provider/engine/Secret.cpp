#include "Secret.h"

void Secret::WipeBytes(void* data, size_t size) {
    volatile uint8_t* p = static_cast<volatile uint8_t*>(data);
    for (size_t i = 0; i < size; ++i) p[i] = 0;
}

void Secret::Wipe() {
    WipeBytes(bytes_.data(), bytes_.size());
    bytes_.clear();
}

Secret& Secret::operator=(const Secret& other) {
    if (this == &other) return *this;
    Wipe();
    bytes_ = other.bytes_;
    return *this;
}

Secret& Secret::operator=(Secret&& other) noexcept {
    if (this == &other) return *this;
    Wipe();
    bytes_ = std::move(other.bytes_);
    return *this;
}

bool Secret::operator==(const Secret& other) const {
    if (bytes_.size() != other.bytes_.size()) return false;
    uint8_t diff = 0;
    for (size_t i = 0; i < bytes_.size(); ++i) diff |= bytes_[i] ^ other.bytes_[i];
    return diff == 0;
}
