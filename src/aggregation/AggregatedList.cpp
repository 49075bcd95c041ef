#include "aggregation/AggregatedList.h"

#include <cstring>
#include <string>
#include <string_view>

#include "aggregation/DeviceIndex.h"
#include "aggregation/TraceFile.h"
#include "aggregation/TraceText.h"
#include "clock/LibraryClock.h"
#include "diag/CLogger.h"
#include "diag/LogScope.h"
#include "discovery/BonjourDiscovery.h"
#include "identity/HostIdentity.h"
#include "platform/win/GuardedCall.h"

namespace {

// A peer's TXT record normally follows its PTR and SRV records within tens of
// milliseconds; one that has not come a second after the service was found
// is late or not coming at all (a broken or half-finished peer), and no
// query waits for it any more: its arrival raises an event of its own, on
// which the host asks again. Short, since every query waits under apiLock
// and every Vorqa_Initialize finds all peers anew.
constexpr uint64_t kTxtWaitMs = 1000;
// A waiting query looks at the table when a TXT record has come and, when
// others are still awaited, again once the rest of its burst (hundreds of
// peers answer together, within milliseconds) has had a millisecond to come
// too; and at least this often.
constexpr DWORD kSnapshotStepMs = 50;
constexpr DWORD kTxtGatherMs = 1;
constexpr size_t kTraceIpFields = 4;

bool AllZero(const uint8_t mac[6]) {
    for (int i = 0; i < 6; ++i)
        if (mac[i] != 0) return false;
    return true;
}

}  // namespace

AggregatedList::AggregatedList(BonjourDiscovery* discovery) : discovery(discovery) {}

void AggregatedList::UpdateFromPan(const PanDeviceList* list) {
    devices.clear();
    if (list == nullptr) return;
    LogScope scope("Entering AggregatedList::UpdateFromPan", "Exiting AggregatedList::UpdateFromPan");
    {
        CriticalSection::Guard guard(lock);
        GuardedCall(
            [&] {
                // The entries follow the count back to back, without padding.
                const auto* entries = reinterpret_cast<const uint8_t*>(list) + offsetof(PanDeviceList, entries);
                for (int32_t i = 0; i < list->count; ++i) {
                    DeviceRecord record;
                    record.validBonjour = 0;
                    record.validPan = 1;
                    std::memcpy(&record.panDevice, entries + i * sizeof(PanDeviceEntry), sizeof(PanDeviceEntry));
                    const PanDeviceEntry& entry = record.panDevice;
                    std::string deviceMac = identity::FormatMacAddress(entry.deviceMac);
                    std::string interfaceMac = identity::FormatMacAddress(entry.interfaceMac);
                    if (!AllZero(entry.deviceMac)) record.macAddresses.insert(deviceMac);
                    if (!AllZero(entry.interfaceMac)) record.macAddresses.insert(interfaceMac);
                    logger.Log("AggregatedList::UpdateFromPan Deveice %d - device mac - %s,interface mac - %s", i,
                               deviceMac.c_str(), interfaceMac.c_str());
                    record.hostName.assign(entry.deviceName, strnlen(entry.deviceName, sizeof(entry.deviceName)));
                    WriteTraceLine(record);
                    devices.push_back(std::move(record));
                }
            },
            ExceptionLine("AggregatedList::UpdateFromPan"));
    }
}

void AggregatedList::UpdateFromBonjour() {
    if (discovery == nullptr) return;
    bool gathered = GuardedCall(
        false,
        [&] {
            // A peer's TXT record may still be on its way: wait for it a little,
            // never longer than kTxtWaitMs in all (services found meanwhile too).
            // The wait ends at a time fixed by the discovery, so queries that
            // queue for apiLock behind a waiting one do not wait again. Only a
            // record still on its way may bring a GUID: a peer whose record
            // came without one, or whose record has not come within kTxtWaitMs
            // of its discovery, is not waited for, so that it cannot hold every
            // device query, and the API lock with it. The table is copied once,
            // after the wait: a copy of hundreds of services takes milliseconds
            // under the table's lock, which the browse thread's adds need.
            // Records that came are looked at at once: when they were the
            // last ones awaited (a burst's last), the query goes on without
            // the gathering pause that spares a look for every record.
            const uint64_t deadline = LibraryClock::Now() + kTxtWaitMs;
            auto awaits = [&] {
                const uint64_t now = LibraryClock::Now();
                return now < deadline && discovery->AnyAwaitsTxt(now, kTxtWaitMs);
            };
            while (awaits())
                if (discovery->WaitForTxt(kSnapshotStepMs) && awaits()) LibraryClock::Sleep(kTxtGatherMs);
            discovery->GetServices(services);
            return true;
        },
        ExceptionLine("AggregatedList::UpdateFromBonjour"));
    if (gathered) MergeServices(services);
}

void AggregatedList::MergeServices(const std::vector<ServiceRecord>& snapshot) {
    LogScope scope("Entering AggregatedList::UpdateFromBonjour", "Exiting AggregatedList::UpdateFromBonjour");
    {
        CriticalSection::Guard guard(lock);
        GuardedCall(
            [&] {
                // The index refers to the records' texts: no append may move them.
                devices.reserve(devices.size() + snapshot.size());
                DeviceIndex index(devices.capacity());
                for (size_t i = 0; i < devices.size(); ++i) index.Add(i, devices[i]);
                for (const ServiceRecord& service : snapshot) {
                    if (service.macToIp.empty()) continue;
                    if (identity::IsThisMachineGuid(service.machineGuid)) continue;
                    logger.Log("AggregatedList::UpdateFromBonjour - machine GUID - %s, Interface - %s",
                               service.machineGuid.c_str(), service.interfaceName.c_str());
                    const DeviceIndex::Match match = index.Find(service, devices);
                    if (match.position == DeviceIndex::npos) {
                        logger.Log("AggregatedList::UpdateFromBonjour - Adding to new device list");
                        DeviceRecord record;
                        record.validPan = 0;
                        ConvertBonjourRecord(&service, &record);
                        WriteTraceLine(record);
                        devices.push_back(std::move(record));
                        index.Add(devices.size() - 1, devices.back());
                        continue;
                    }
                    DeviceRecord& record = devices[match.position];
                    logger.Log("AggregatedList::UpdateFromBonjour - existing machine GUID - %s, host - %s",
                               record.machineGuid.c_str(), record.hostName.c_str());
                    if (match.byGuid) {
                        logger.Log(
                            "AggregatedList::UpdateFromBonjour - Found matching machine GUID - duplicate entry");
                        // A service that is not more recent than the record is passed over.
                        if (service.lastResolved <= record.lastResolved) continue;
                        logger.Log("AggregatedList::UpdateFromBonjour - replacing with latest entry");
                    } else {
                        logger.Log("AggregatedList::UpdateFromBonjour - Found matching mac address - %s",
                                   match.macText.c_str());
                    }
                    index.Remove(match.position, record);
                    ConvertBonjourRecord(&service, &record);
                    index.Add(match.position, record);
                    WriteTraceLine(record);
                }
            },
            ExceptionLine("AggregatedList::UpdateFromBonjour"));
    }
}

void AggregatedList::ConvertBonjourRecord(const ServiceRecord* service, DeviceRecord* record) {
    if (service == nullptr || record == nullptr) return;
    record->machineGuid = service->machineGuid;
    record->macAddresses.clear();
    for (const auto& [mac, ip] : service->macToIp) record->macAddresses.insert(mac);
    if (!service->services.empty()) {
        record->serviceIds.clear();
        // Upper-case letters are the registered services: A is 100.
        for (uint8_t code : service->services)
            if (code >= 'A' && code <= 'Z') record->serviceIds.insert(std::to_string(code + 35));
    }
    // The port comes with the snapshot; no peer's host name is known.
    logger.Log("AggregatedList::ConvertBonjourRecord - host - %s, machine guid - %s, port - %d", "",
               service->machineGuid.c_str(), service->port);
    record->hostName = service->serviceName;
    record->port = service->port;
    record->advertisedName = service->advertisedName;
    record->macToIp = service->macToIp;
    record->deviceId = service->machineGuid;
    record->lastResolved = service->lastResolved;
    for (const auto& [mac, ip] : service->macToIp)
        logger.Log("AggregatedList::ConvertBonjourRecord - Mac - %s, IP - %s", mac.c_str(), ip.c_str());
    record->validBonjour = 1;
}

void AggregatedList::GetList(std::vector<DeviceRecord>& array) {
    LogScope scope("Entering AggregatedList::GetList", "Exiting AggregatedList::GetList");
    {
        CriticalSection::Guard guard(lock);
        // A failed allocation (memory exhaustion) ends the appending here;
        // the guard leaves the lock and the records appended so far stay.
        GuardedCall(
            [&] {
                array.reserve(array.size() + devices.size());
                for (size_t i = 0; i < devices.size(); ++i) {
                    DeviceRecord& record = devices[i];
                    int index = static_cast<int>(i);
                    logger.Log("AggregatedList::GetList - device %d, host name - %s, port - %d", index,
                               record.hostName.c_str(), record.port);
                    for (const auto& [mac, ip] : record.macToIp)
                        logger.Log("AggregatedList::GetList - device %d, Mac - %s, IP - %s", index, mac.c_str(),
                                   ip.c_str());
                    array.push_back(std::move(record));
                }
            },
            ExceptionLine("AggregatedList::GetList"));
        devices.clear();
    }
}

void AggregatedList::WriteTraceLine(const DeviceRecord& record) {
    if (traceFile == INVALID_HANDLE_VALUE) return;
    SYSTEMTIME now;
    ::GetSystemTime(&now);
    // "%02d %02d:%02d:%02d    Name = %s    Valid B = %d P = %d    Port = %d  IP = %s %s %s %s\r\n",
    // with each text cut to its field (63 characters of the name, 31 of each IP).
    constexpr size_t kNameField = 64;
    constexpr size_t kIpField = 32;
    TraceText text;
    text.Decimal(now.wDay, 2);
    text.Text(" ");
    text.Decimal(now.wHour, 2);
    text.Text(":");
    text.Decimal(now.wMinute, 2);
    text.Text(":");
    text.Decimal(now.wSecond, 2);
    text.Text("    Name = ");
    text.Field(record.hostName.empty() ? std::string_view("???") : std::string_view(record.hostName), kNameField);
    text.Text("    Valid B = ");
    text.Decimal(record.validBonjour);
    text.Text(" P = ");
    text.Decimal(record.validPan);
    text.Text("    Port = ");
    text.Decimal(record.port);
    text.Text("  IP = ");
    size_t filled = 0;
    for (const auto& entry : record.macToIp) {
        if (filled == kTraceIpFields) break;
        if (filled++ != 0) text.Text(" ");
        text.Field(entry.second, kIpField);
    }
    for (; filled < kTraceIpFields; ++filled) text.Text(filled == 0 ? "0.0.0.0" : " 0.0.0.0");
    text.Text("\r\n");
    const std::string_view line = text.Cut();
    TraceFile::Append(line.data(), line.size());
}
