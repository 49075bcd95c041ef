// The wide-area engine's seams: packets to the site's DNS server over UDP or
// TCP (the answers come back through WideAreaEngine::Receive) and the wall
// clock that transaction signatures carry. The Windows host sends to the
// configured server on port 53; tests record.
#pragma once

#include <cstdint>
#include <vector>

class WideAreaTransport {
public:
    virtual ~WideAreaTransport() = default;
    virtual void SendUdp(const std::vector<uint8_t>& packet) = 0;
    virtual void SendTcp(const std::vector<uint8_t>& packet) = 0;
    virtual uint64_t UnixSeconds() = 0;
};
