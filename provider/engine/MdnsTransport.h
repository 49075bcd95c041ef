// The engine's socket seam: where its packets go. The Windows host sends them
// to 224.0.0.251:5353; tests record them.
#pragma once

#include <cstdint>
#include <vector>

#include "MdnsInterface.h"

class MdnsTransport {
public:
    virtual ~MdnsTransport() = default;
    virtual void Send(const MdnsInterface& iface, const std::vector<uint8_t>& packet) = 0;
};
