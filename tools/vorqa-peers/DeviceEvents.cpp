#include "DeviceEvents.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <map>

#include "DeviceFormat.h"

namespace {

bool AllZero(const uint8_t (&mac)[6]) {
    return std::all_of(std::begin(mac), std::end(mac), [](uint8_t byte) { return byte == 0; });
}

std::string Key(const DeviceRecord& device) {
    if (!device.machineGuid.empty()) return "G" + device.machineGuid;
    // A PAN device: its device MAC or, when it has none (all zero, as many
    // devices share), its interface MAC.
    if (device.validPan) {
        const bool byDevice = !AllZero(device.panDevice.deviceMac);
        const uint8_t(&mac)[6] = byDevice ? device.panDevice.deviceMac : device.panDevice.interfaceMac;
        if (!AllZero(mac)) return (byDevice ? "P" : "I") + std::string(std::begin(mac), std::end(mac));
    }
    // A DNS-SD peer without a GUID, or a PAN device without a MAC: its name
    // (the instance name, the PAN device name).
    return "H" + device.hostName;
}

const char* KindText(DeviceEvent::Kind kind) {
    switch (kind) {
    case DeviceEvent::Kind::Added:
        return "added";
    case DeviceEvent::Kind::Removed:
        return "removed";
    case DeviceEvent::Kind::Changed:
        return "changed";
    }
    return "";
}

// Days since 1970-01-01 to a civil date (proleptic Gregorian calendar).
void CivilFromDays(int64_t days, int& year, unsigned& month, unsigned& day) {
    days += 719468;
    const int64_t era = days / 146097;
    const unsigned dayOfEra = static_cast<unsigned>(days - era * 146097);
    const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const unsigned monthIndex = (5 * dayOfYear + 2) / 153;
    day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
    month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
    year = static_cast<int>(yearOfEra + era * 400 + (month <= 2 ? 1 : 0));
}

}  // namespace

std::vector<DeviceEvent> DiffDevices(const std::vector<DeviceRecord>& before,
                                     const std::vector<DeviceRecord>& after) {
    std::map<std::string, const DeviceRecord*> old, now;
    for (const DeviceRecord& d : before) old.emplace(Key(d), &d);
    for (const DeviceRecord& d : after) now.emplace(Key(d), &d);

    std::vector<DeviceEvent> events;
    for (const DeviceRecord& d : before) {
        if (!now.count(Key(d))) events.push_back({DeviceEvent::Kind::Removed, d});
    }
    for (const DeviceRecord& d : after) {
        auto found = old.find(Key(d));
        if (found == old.end()) {
            events.push_back({DeviceEvent::Kind::Added, d});
        } else if (FormatDeviceJson(*found->second, LocalSubnets(), false) !=
                   FormatDeviceJson(d, LocalSubnets(), false)) {
            events.push_back({DeviceEvent::Kind::Changed, d});
        }
    }
    return events;
}

std::string FormatDeviceEvent(const DeviceEvent& event, const LocalSubnets& subnets, uint64_t nowUnixMs,
                              uint64_t nowTick) {
    std::string resolvedAt = "null";
    const uint64_t tick = event.device.lastResolved;
    if (tick != 0) {
        const uint64_t age = tick < nowTick ? nowTick - tick : 0;
        resolvedAt = "\"" + IsoUtcText(age < nowUnixMs ? nowUnixMs - age : 0) + "\"";
    }
    return std::string("{\"event\":\"") + KindText(event.kind) + "\",\"resolvedAt\":" + resolvedAt +
           ",\"device\":" + FormatDeviceJson(event.device, subnets) + "}";
}

std::string IsoUtcText(uint64_t unixMs) {
    const int64_t seconds = static_cast<int64_t>(unixMs / 1000);
    int year;
    unsigned month, day;
    CivilFromDays(seconds / 86400, year, month, day);
    const unsigned secondOfDay = static_cast<unsigned>(seconds % 86400);
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02u:%02u:%02u.%03uZ", year, month, day, secondOfDay / 3600,
                  secondOfDay / 60 % 60, secondOfDay % 60, static_cast<unsigned>(unixMs % 1000));
    return text;
}
