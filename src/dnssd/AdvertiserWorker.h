// What the worker thread of a BonjourServiceAdvertiser uses: it registers
// this computer's service, serves the DNS-SD connection and refreshes the TXT
// record when the adapters or the advertised name change. The advertiser and
// its thread share it, so an advertiser whose stop runs out of time can go
// while the thread still uses this; the thread releases it when it ends.
#pragma once

#include <cstdint>
#include <list>
#include <optional>
#include <string>

#include "platform/win/Worker.h"
#include "platform/dnssd/DnssdTypes.h"
#include "dnssd/UniqueServiceRef.h"
#include "identity/AdapterAddress.h"

class PeerTxtWriter;

class AdvertiserWorker {
public:
    // logId: the advertiser's "(%X)" identity.
    AdvertiserWorker(unsigned logId, uint32_t hostPort, const std::list<uint8_t>& services);
    AdvertiserWorker(const AdvertiserWorker&) = delete;
    AdvertiserWorker& operator=(const AdvertiserWorker&) = delete;

    // The reserved TCP port in network byte order; 0 when none could be reserved.
    void SetReservedPort(uint16_t port) { reservedPort = port; }

    // The thread's body: it opens the start gate once registered.
    void Run(WorkerSignals& signals);

    // True when every fresh entry has an entry with the same MAC and IP among
    // the stored ones (one stored entry may partner several fresh ones).
    static bool HasPartnerForEach(const std::list<AdapterAddress>& fresh, const std::list<AdapterAddress>& stored);

private:
    bool Register();
    void Serve(WorkerSignals& signals);
    bool IsUpdateNeeded();
    void UpdateRecord();
    // The log lines of one build of the record: at registration or on an update.
    struct RecordLog {
        const char* port;
        const char* macIp;
        const char* services;
    };
    static const RecordLog kRegistrationLog;
    static const RecordLog kUpdateLog;
    // Rebuilds `adapters` and writes AN (when given), G, P, MI1..MIn and S.
    void BuildRecord(PeerTxtWriter& txt, const std::optional<std::string>& name, const RecordLog& log);
    std::optional<std::string> SettingsName(const char* computerName) const;
    // The registration's outcome and name are deliberately not acted on.
    static void register_reply(DNSServiceRef, DNSServiceFlags, DNSServiceErrorType, const char*, const char*,
                               const char*, void*) {}

    const unsigned logId;
    const std::string serviceType;
    const std::list<uint8_t> services;
    const uint32_t hostPort;
    uint16_t reservedPort = 0;
    std::list<AdapterAddress> adapters;  // of the record last built
    UniqueServiceRef serviceRef;
};
