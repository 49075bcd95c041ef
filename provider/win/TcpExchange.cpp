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

// Sends (write) or receives all `size` bytes by the deadline.
bool Transfer(SOCKET s, uint8_t* data, size_t size, bool write, uint64_t deadline) {
    while (size > 0) {
        char* bytes = reinterpret_cast<char*>(data);
        const int done =
            write ? ::send(s, bytes, static_cast<int>(size), 0) : ::recv(s, bytes, static_cast<int>(size), 0);
        if (done > 0) {
            data += done;
            size -= static_cast<size_t>(done);
        } else if (done == 0 || ::WSAGetLastError() != WSAEWOULDBLOCK || !WaitFor(s, write, deadline)) {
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
    if (!Transfer(s.get(), framed.data(), framed.size(), true, deadline) ||
        !Transfer(s.get(), prefix, 2, false, deadline))
        return false;
    answer.resize(static_cast<size_t>((prefix[0] << 8) | prefix[1]));
    return Transfer(s.get(), answer.data(), answer.size(), false, deadline);
}
