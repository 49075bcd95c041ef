// The engine's socket seam: where its packets go. The Windows host sends them
// to 224.0.0.251:5353, or to one querier's address and port; tests record
// them.
#pragma once

#include <cstdint>
#include <vector>

#include "MdnsInterface.h"
#include "MdnsSource.h"

class MdnsTransport {
public:
    virtual ~MdnsTransport() = default;
    virtual void Send(const MdnsInterface& iface, const std::vector<uint8_t>& packet) = 0;
    // A unicast reply, from our port 5353, to the sender of a query.
    virtual void SendTo(const MdnsInterface& iface, const MdnsSource& to, const std::vector<uint8_t>& packet) = 0;
};
