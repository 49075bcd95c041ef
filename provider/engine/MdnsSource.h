// Where a received packet came from: the interface it arrived on and the
// sender's address and port.
#pragma once

#include <cstdint>

struct MdnsSource {
    uint32_t ifIndex = 0;
    uint32_t address = 0;  // host byte order
    uint16_t port = 0;
};
