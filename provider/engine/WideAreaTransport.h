// The wide-area engine's seams: packets to the site's DNS server over UDP or
// TCP (the answers come back through WideAreaEngine::Receive), the end of
// each exchange, the wall clock that transaction signatures carry, and the
// exchange ids. The Windows host sends each exchange from a socket of its
// own on a random port to the configured server's port 53 and draws the
// ids from BCryptGenRandom, so that an off-path attacker must guess 32 bits
// to forge an answer; tests record, and give ids they choose.
#pragma once

#include <cstdint>
#include <vector>

class WideAreaTransport {
public:
    virtual ~WideAreaTransport() = default;
    // Every packet of one exchange carries its id (the first two bytes).
    virtual void SendUdp(const std::vector<uint8_t>& packet) = 0;
    virtual void SendTcp(const std::vector<uint8_t>& packet) = 0;
    // The exchange with this id is over: no answer to it is read any more.
    virtual void EndExchange(uint16_t id) = 0;
    virtual uint64_t UnixSeconds() = 0;
    // An id that cannot be foretold from the ones before.
    virtual uint16_t RandomId() = 0;
};
