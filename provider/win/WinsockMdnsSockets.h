// The host's sockets on Winsock: one socket on 0.0.0.0:5353 that joins
// 224.0.0.251 on each interface's address, the adapters of GetAdaptersInfo
// and GetTickCount64.
#pragma once

#include <memory>

#include "MdnsSockets.h"
#include "platform/win/SocketWait.h"
#include "platform/win/UniqueResource.h"

class WinsockMdnsSockets : public MdnsSockets {
public:
    // Null (logged) when Winsock or the socket cannot be had.
    static std::unique_ptr<WinsockMdnsSockets> Open();

    std::vector<MdnsInterface> ReadInterfaces() override;
    bool Join(const MdnsInterface& iface) override;
    void Leave(const MdnsInterface& iface) override;
    void Send(const MdnsInterface& iface, const std::vector<uint8_t>& packet) override;
    void SendTo(const MdnsInterface& iface, const MdnsSource& to, const std::vector<uint8_t>& packet) override;
    bool AloneOnPort() const override { return alone_; }
    Received Receive(uint8_t* slot, size_t capacity, size_t& size, MdnsSource& source) override;
    bool Wait(HANDLE stop, DWORD timeoutMs) override;
    void Wake() override;
    uint64_t Now() override;

private:
    WinsockMdnsSockets() = default;

    UniqueSocket ipv4_;
    bool alone_ = false;
    SocketWait wait_;
    std::vector<SOCKET> ready_;
};
