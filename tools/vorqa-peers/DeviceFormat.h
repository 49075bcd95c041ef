// The two outputs of vorqa-peers.exe for one device list: a JSON object on
// one line and a table for people.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Vorqa_Api.h"

// One device as a JSON object, without a line end; see FormatDevicesJson.
std::string FormatDeviceJson(const DeviceRecord& device, bool withLastResolved = true);

// {"devices":[{...}]}, without a line end. Sets are sorted so that equal
// lists give equal text; withLastResolved false leaves "lastResolved" out,
// which gives a text that changes only when the devices do.
std::string FormatDevicesJson(const std::vector<DeviceRecord>& devices, bool withLastResolved = true);

// A header line with the count and the time, then one row per device and one
// line per MAC/IP pair. nowTick is GetTickCount64 at the time of the query,
// for the age of each record's last TXT reply.
std::string FormatDevicesTable(const std::vector<DeviceRecord>& devices, uint64_t nowTick,
                               const std::string& timeText);
