#include "TcpExchange.h"

#include <windows.h>

#include "platform/win/UniqueResource.h"

namespace {

// Waits until the socket can be read, or written (its connection made or
// refused: Winsock reports a refusal as an exception), or the deadline
// passes.
bool WaitFor(SOCKET s, bool write, uint64_t deadline) {
    const uint64_t now = ::GetTickCount64();
    if (now >= deadline) return false;
    const uint64_t left = deadline - now;
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s, &set);
    fd_set failed = set;
    timeval timeout{static_cast<long>(left / 1000), static_cast<long>(left % 1000 * 1000)};
    return ::select(0, write ? nullptr : &set, write ? &set : nullptr, write ? &failed : nullptr, &timeout) > 0;
}

bool SendAll(SOCKET s, const uint8_t* data, size_t size, uint64_t deadline) {
    while (size > 0) {
        const int sent = ::send(s, reinterpret_cast<const char*>(data), static_cast<int>(size), 0);
        if (sent > 0) {
            data += sent;
            size -= static_cast<size_t>(sent);
        } else if (sent == 0 || ::WSAGetLastError() != WSAEWOULDBLOCK || !WaitFor(s, true, deadline)) {
            return false;
        }
    }
    return true;
}

bool ReceiveAll(SOCKET s, uint8_t* data, size_t size, uint64_t deadline) {
    while (size > 0) {
        const int got = ::recv(s, reinterpret_cast<char*>(data), static_cast<int>(size), 0);
        if (got > 0) {
            data += got;
            size -= static_cast<size_t>(got);
        } else if (got == 0 || ::WSAGetLastError() != WSAEWOULDBLOCK || !WaitFor(s, false, deadline)) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool TcpExchange(const sockaddr_in& server, const std::vector<uint8_t>& query, uint64_t deadline,
                 std::vector<uint8_t>& answer) {
    UniqueSocket s(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    if (!s) return false;
    // Non-blocking throughout: every wait is the deadline's remainder.
    u_long nonBlocking = 1;
    if (::ioctlsocket(s.get(), FIONBIO, &nonBlocking) != 0) return false;
    if (::connect(s.get(), reinterpret_cast<const sockaddr*>(&server), sizeof server) != 0 &&
        (::WSAGetLastError() != WSAEWOULDBLOCK || !WaitFor(s.get(), true, deadline)))
        return false;
    int error = 0;
    int length = sizeof error;
    if (::getsockopt(s.get(), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0 || error != 0)
        return false;
    std::vector<uint8_t> framed = {static_cast<uint8_t>(query.size() >> 8), static_cast<uint8_t>(query.size())};
    framed.insert(framed.end(), query.begin(), query.end());
    uint8_t prefix[2];
    if (!SendAll(s.get(), framed.data(), framed.size(), deadline) || !ReceiveAll(s.get(), prefix, 2, deadline))
        return false;
    answer.resize(static_cast<size_t>((prefix[0] << 8) | prefix[1]));
    return ReceiveAll(s.get(), answer.data(), answer.size(), deadline);
}
