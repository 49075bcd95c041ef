// The changes between two device lists, one event per device, for
// vorqa-peers.exe --events.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Vorqa_Api.h"
#include "platform/win/LocalSubnets.h"

struct DeviceEvent {
    enum class Kind { Added, Removed, Changed };
    Kind kind;
    DeviceRecord device;  // the new record; for Removed the last one seen
};

// A device is the same device in both lists when it has the same key: its
// machine GUID, or, for a device known only to the PAN library, its PAN
// device MAC. A device whose record differs in anything but the time of its
// last TXT reply has changed. Events come in the order of the lists:
// removals first, then additions and changes.
std::vector<DeviceEvent> DiffDevices(const std::vector<DeviceRecord>& before,
                                     const std::vector<DeviceRecord>& after);

// {"event":"added","resolvedAt":"2026-01-02T03:04:05.678Z","device":{...}}
// without a line end. resolvedAt is the UTC time of the device's last TXT
// reply, or null when it never had one; nowUnixMs and nowTick are the same
// moment as milliseconds since 1970 (UTC) and as GetTickCount64; subnets
// are this computer's own, as in FormatDevicesJson.
std::string FormatDeviceEvent(const DeviceEvent& event, const LocalSubnets& subnets, uint64_t nowUnixMs,
                              uint64_t nowTick);

// Milliseconds since 1970-01-01 00:00 UTC as "YYYY-MM-DDThh:mm:ss.mmmZ".
std::string IsoUtcText(uint64_t unixMs);
