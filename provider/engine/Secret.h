// Key material held in memory: bytes that are wiped before their memory is
// given back, so that no freed block of the heap still holds a TSIG secret.
// The storage is sized once and never grown in place (a reallocation would
// leave the old block behind unwiped).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class Secret {
public:
    Secret() = default;
    explicit Secret(size_t size) : bytes_(size) {}
    Secret(const uint8_t* data, size_t size) : bytes_(data, data + size) {}
    Secret(const Secret& other) : bytes_(other.bytes_) {}
    Secret(Secret&& other) noexcept : bytes_(std::move(other.bytes_)) {}
    Secret& operator=(const Secret& other);
    Secret& operator=(Secret&& other) noexcept;
    ~Secret() { Wipe(); }

    uint8_t* data() { return bytes_.data(); }
    const uint8_t* data() const { return bytes_.data(); }
    size_t size() const { return bytes_.size(); }
    bool empty() const { return bytes_.empty(); }
    // Constant time, so that a comparison tells nothing of how much matched.
    bool operator==(const Secret& other) const;

    // Zeroes `size` bytes at `data` in a way the compiler may not drop.
    static void WipeBytes(void* data, size_t size);

private:
    void Wipe();

    std::vector<uint8_t> bytes_;
};
