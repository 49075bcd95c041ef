#include "dnssd/BonjourServiceAdvertiser.h"

#include <winsock2.h>

#include "clock/LibraryClock.h"
#include "diag/CLogger.h"
#include "dnssd/AdvertiserWorker.h"
#include "dnssd/ServiceType.h"

namespace {
constexpr DWORD kStopTimeoutMs = 5000;
}

BonjourServiceAdvertiser::BonjourServiceAdvertiser(uint32_t hostPort, const std::list<uint8_t>& services) {
    if (!thread.Valid()) {
        logger.Log("ERROR (%X) - BonjourServiceAdvertiser::BonjourServiceAdvertiser -- %s - CreateEvent failed",
                   LogId(this), serviceTypeText.c_str());
        return;
    }
    worker = std::make_shared<AdvertiserWorker>(LogId(this), hostPort, services);
    WSADATA data;
    winsockStarted = ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    worker->SetReservedPort(ReservePort());
    StartRegistration();
}

BonjourServiceAdvertiser::~BonjourServiceAdvertiser() {
    StopRegistration();
    worker.reset();
    reservedSocket.reset();
    if (winsockStarted) ::WSACleanup();
}

uint16_t BonjourServiceAdvertiser::ReservePort() {
    reservedSocket.reset(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    if (!reservedSocket) {
        logger.Log("socket function failed with error = %d\n", ::WSAGetLastError());
        return 0;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = 0;
    if (::bind(reservedSocket.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) == SOCKET_ERROR) {
        logger.Log("bind failed with error %u\n", static_cast<unsigned>(::WSAGetLastError()));
        return 0;
    }
    sockaddr_in bound{};
    int length = sizeof(bound);
    if (::getsockname(reservedSocket.get(), reinterpret_cast<sockaddr*>(&bound), &length) == SOCKET_ERROR) {
        logger.Log("getsockname failed with error = %d\n", ::WSAGetLastError());
        return 0;
    }
    // Logged as stored, in network byte order.
    logger.Log("Port selected - %d\n", static_cast<int>(bound.sin_port));
    return bound.sin_port;
}

void BonjourServiceAdvertiser::StartRegistration() {
    logger.Log("Entering (%X) - BonjourServiceAdvertiser::StartRegistration %s", LogId(this),
               serviceTypeText.c_str());
    StopRegistration();
    if (!worker) return;
    // The thread keeps its own share of the worker: a stop that runs out of
    // time leaves it what it uses.
    int error =
        thread.Start([shared = worker](WorkerSignals& signals) { shared->Run(signals); }, Worker::Gate::ByBody);
    if (error == 0)
        logger.Log("Exiting (%X) - BonjourServiceAdvertiser::StartRegistration %s", LogId(this),
                   serviceTypeText.c_str());
    else
        logger.Log(
            "ERROR (%X) - BonjourServiceAdvertiser::BonjourServiceAdvertiser -- %s - %ld - _beginthreadex failed",
            LogId(this), serviceTypeText.c_str(), static_cast<long>(error));
}

void BonjourServiceAdvertiser::StopRegistration() {
    if (!thread.Running()) return;
    logger.Log("(%X) - BonjourServiceAdvertiser::~BonjourServiceAdvertiser -- %s - before wait", LogId(this),
               serviceTypeText.c_str());
    DWORD result = thread.Stop(kStopTimeoutMs, &LibraryClock::Wait);
    logger.Log("(%X) - BonjourServiceAdvertiser::~BonjourServiceAdvertiser -- %s - after wait(%ld)", LogId(this),
               serviceTypeText.c_str(), static_cast<long>(result));
    if (result != WAIT_OBJECT_0) worker.reset();
}
