// One adapter of this computer: six MAC bytes and its first IPv4 address text.
#pragma once

#include <array>
#include <cstdint>
#include <string>

struct AdapterAddress {
    std::array<uint8_t, 6> mac{};
    std::string ip;  // "0.0.0.0" when the adapter has no address

    bool operator==(const AdapterAddress&) const = default;
};
