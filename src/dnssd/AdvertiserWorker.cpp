#include "dnssd/AdvertiserWorker.h"

#include <winsock2.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/win/GuardedCall.h"
#include "platform/win/SocketWait.h"
#include "api/AdvertisedName.h"
#include "clock/LibraryClock.h"
#include "diag/CLogger.h"
#include "dnssd/DnssdBinding.h"
#include "dnssd/PeerTxtWriter.h"
#include "dnssd/ServiceType.h"
#include "identity/HostIdentity.h"

namespace {

constexpr char kSettingsTail[] = "\\Quovex\\Wireless\\Settings\\P2P.ini";
constexpr size_t kSettingsPathSize = 261;
constexpr DWORD kUpdateTtl = 1000;
constexpr DWORD kUpdateCheckMs = 1000;

// The report of a failure that ends a step of the worker.
auto ThreadFailure(unsigned logId) {
    return [logId](const char* what) {
        logger.Log("ERROR (%X) - BonjourServiceAdvertiser::ThreadHandlerProc -- EXCEPTION(%s)", logId, what);
    };
}

}  // namespace

const AdvertiserWorker::RecordLog AdvertiserWorker::kRegistrationLog{
    "BonjourServiceAdvertiser::ThreadHandlerProc -- ThreadHandlerProc - port string - %s",
    "BonjourServiceAdvertiser::ThreadHandlerProc - Mac IP Record %d - %s",
    "BonjourServiceAdvertiser::ThreadHandlerProc -- Service advertised"};

const AdvertiserWorker::RecordLog AdvertiserWorker::kUpdateLog{
    "BonjourServiceAdvertiser::UpdateRecord - port string - %s",
    "BonjourServiceAdvertiser::UpdateRecord - Mac IP Record %d - %s",
    "BonjourServiceAdvertiser::UpdateRecord -- Service advertised"};

AdvertiserWorker::AdvertiserWorker(unsigned logId, uint32_t hostPort, const std::list<uint8_t>& services)
    : logId(logId), serviceType(serviceTypeText), services(services), hostPort(hostPort) {}

bool AdvertiserWorker::HasPartnerForEach(const std::list<AdapterAddress>& fresh,
                                         const std::list<AdapterAddress>& stored) {
    return std::all_of(fresh.begin(), fresh.end(), [&](const AdapterAddress& entry) {
        return std::find(stored.begin(), stored.end(), entry) != stored.end();
    });
}

void AdvertiserWorker::Run(WorkerSignals& signals) {
    logger.Log("(%X) - BonjourServiceAdvertiser::ThreadHandlerProc -- %s - ThreadHandlerProc - start - port - %d",
               logId, serviceType.c_str(), static_cast<int>(hostPort));
    bool registered = GuardedCall(
        false, [&] { return Register(); }, ThreadFailure(logId));
    // The first adapter read and the registration may need the loader lock;
    // the advertiser's creator waits until they are done (see ThreadStartGate).
    signals.OpenGate();
    if (registered) Serve(signals);
    serviceRef.reset();
    logger.Log("(%X) - BonjourServiceAdvertiser::ThreadHandlerProc -- %s - ThreadHandlerProc - exit", logId,
               serviceType.c_str());
}

std::optional<std::string> AdvertiserWorker::SettingsName(const char* computerName) const {
    ::SetLastError(ERROR_SUCCESS);
    DWORD size = ::GetEnvironmentVariableA("PROGRAMDATA", nullptr, 0);
    if (size == 0 && ::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    std::vector<char> root(size + 1, '\0');
    DWORD length = ::GetEnvironmentVariableA("PROGRAMDATA", root.data(), size + 1);
    if (length > size) return std::nullopt;  // changed between the two calls
    std::string path(root.data(), length);
    path += kSettingsTail;
    if (path.size() + 1 > kSettingsPathSize) {
        logger.Log(
            "(%X) - BonjourServiceAdvertiser::ThreadHandlerProc -- settings path of %u characters does not fit, "
            "not read",
            logId, static_cast<unsigned>(path.size()));
        return std::string(computerName);
    }
    char name[16] = {};
    ::GetPrivateProfileStringA("AdvertisedName", "AdvertisedName", computerName, name, sizeof(name), path.c_str());
    return std::string(name);
}

void AdvertiserWorker::BuildRecord(PeerTxtWriter& txt, const std::optional<std::string>& name,
                                   const RecordLog& log) {
    adapters.clear();
    const std::string port = std::to_string(static_cast<int32_t>(hostPort));
    logger.Log(log.port, port.c_str());
    identity::GetAdapterAddresses(adapters);
    std::string guid;
    identity::GetMachineGuid(guid);
    if (name) txt.Set("AN", *name);
    txt.Set("G", guid);
    txt.Set("P", port);
    // The services come last and must find room: the MI items of many
    // adapters would fill the record and leave them out. An S item too long
    // for a TXT item is refused by the writer and needs none.
    const size_t servicesText = std::strlen("S=") + services.size();
    const size_t servicesItem = servicesText <= 255 ? 1 + servicesText : 0;
    int counter = 1;
    for (const AdapterAddress& adapter : adapters) {
        char key[10];
        std::snprintf(key, sizeof(key), "MI%d", counter);
        const std::string value = identity::FormatAdapterAddress(adapter);
        if (txt.Length() + 1 + std::strlen(key) + 1 + value.size() + servicesItem > PeerTxtWriter::kRecordSize) {
            logger.Log("BonjourServiceAdvertiser - MI%d and later left out: no room beside the services", counter);
            break;
        }
        logger.Log(log.macIp, counter, value.c_str());
        txt.Set(key, value);
        ++counter;
    }
    logger.Log("%s", log.services);
    txt.Set("S", services);
}

bool AdvertiserWorker::Register() {
    PeerTxtWriter txt;
    char computerName[16] = {};
    DWORD computerNameSize = sizeof(computerName);
    ::GetComputerNameA(computerName, &computerNameSize);
    // A name that the host application has set stands over the settings file:
    // every service registration makes a new advertiser, which must not bring
    // back the old name once the previous advertiser has consumed the change.
    std::string hostName = advertisedName.Read();
    BuildRecord(txt, hostName.empty() ? SettingsName(computerName) : hostName, kRegistrationLog);
    DNSServiceRef ref = nullptr;
    DNSServiceErrorType error =
        dnssd::DNSServiceRegister(&ref, 0, 0, nullptr, serviceType.c_str(), nullptr, nullptr, reservedPort,
                                  txt.Length(), txt.Bytes(), register_reply, this);
    serviceRef.reset(ref);
    if (error != kDNSServiceErr_NoError || !serviceRef) {
        logger.Log("ERROR (%X) - BonjourServiceAdvertiser::ThreadHandlerProc -- DNSServiceRegister(%ld)", logId,
                   static_cast<long>(error));
        serviceRef.reset();
        return false;
    }
    return true;
}

void AdvertiserWorker::Serve(WorkerSignals& signals) {
    const auto socket = static_cast<SOCKET>(dnssd::DNSServiceRefSockFD(serviceRef.get()));
    GuardedCall(
        [&] {
            SocketWait wait;
            wait.Add(socket);
            std::vector<SOCKET> ready;
            // A quiet second is the moment to look at the adapters and the name.
            uint64_t check = LibraryClock::Now() + kUpdateCheckMs;
            for (;;) {
                switch (wait.Wait(signals.StopEvent(), LibraryClock::RealWaitUntil(check), ready)) {
                case SocketWait::Result::Stopped:
                    return;
                case SocketWait::Result::Woken:  // nothing wakes this wait
                    break;
                case SocketWait::Result::Readable:
                    dnssd::DNSServiceProcessResult(serviceRef.get());
                    check = LibraryClock::Now() + kUpdateCheckMs;
                    break;
                case SocketWait::Result::TimedOut:
                    if (LibraryClock::Now() < check) break;
                    if (IsUpdateNeeded()) UpdateRecord();
                    check = LibraryClock::Now() + kUpdateCheckMs;
                    break;
                case SocketWait::Result::Failed:
                    if (LibraryClock::Wait(signals.StopEvent(), SocketWait::kRetryMs) != WAIT_TIMEOUT) return;
                    break;
                }
            }
        },
        ThreadFailure(logId));
    // After a failure only the stop is waited for.
    signals.WaitStop(INFINITE);
}

bool AdvertiserWorker::IsUpdateNeeded() {
    std::list<AdapterAddress> fresh;
    identity::GetAdapterAddresses(fresh);
    // A changed count decides alone and leaves the name flag for the next check.
    if (fresh.size() != adapters.size()) return true;
    const bool changed = !HasPartnerForEach(fresh, adapters);
    const bool nameChanged = advertisedName.ConsumeChanged();
    return changed || nameChanged;
}

void AdvertiserWorker::UpdateRecord() {
    logger.Log("BonjourServiceAdvertiser::UpdateRecord -- enter");
    GuardedCall(
        [&] {
            PeerTxtWriter txt;
            BuildRecord(txt, advertisedName.Read(), kUpdateLog);
            DNSServiceErrorType error = serviceRef
                                            ? dnssd::DNSServiceUpdateRecord(serviceRef.get(), nullptr, 0,
                                                                            txt.Length(), txt.Bytes(), kUpdateTtl)
                                            : kDNSServiceErr_BadParam;
            if (error != kDNSServiceErr_NoError) {
                logger.Log("ERROR (%X) - BonjourServiceAdvertiser::UpdateRecord -- DNSServiceUpdateRecord(%ld)",
                           logId, static_cast<long>(error));
                return;
            }
            logger.Log("BonjourServiceAdvertiser::UpdateRecord exit");
        },
        [this](const char* what) {
            logger.Log("ERROR (%X) - BonjourServiceAdvertiser::UpdateRecord -- EXCEPTION(%s)", logId, what);
        });
}
