// One IPv4 interface that the engine sends and receives on.
#pragma once

#include <cstdint>

struct MdnsInterface {
    uint32_t index = 0;    // the interface index of GetAdaptersInfo
    uint32_t address = 0;  // host byte order
    uint32_t netmask = 0;  // host byte order
};
