// One DNS exchange with the site's DNS server over TCP (RFC 1035 section
// 4.2.2: two length bytes before each message), for a question whose UDP
// answer came truncated. The wide-area thread waits for it and reads no UDP
// answer meanwhile, so connecting, sending and the whole answer must be
// done by one deadline: a server or middlebox that trickles its answer a
// byte at a time holds the thread no longer than that.
#pragma once

#include <winsock2.h>

#include <cstdint>
#include <vector>

// `deadline` in GetTickCount64 milliseconds. False when the exchange fails
// or is not over by then.
bool TcpExchange(const sockaddr_in& server, const std::vector<uint8_t>& query, uint64_t deadline,
                 std::vector<uint8_t>& answer);
