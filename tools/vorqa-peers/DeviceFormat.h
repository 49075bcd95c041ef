// The two outputs of vorqa-peers.exe for one device list: a JSON object on
// one line and a table for people.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Vorqa_Api.h"
#include "platform/win/LocalSubnets.h"

// One device as a JSON object, without a line end; see FormatDevicesJson.
std::string FormatDeviceJson(const DeviceRecord& device, const LocalSubnets& subnets,
                             bool withLastResolved = true);

// {"devices":[{...}]}, without a line end. Sets are sorted so that equal
// lists give equal text; withLastResolved false leaves "lastResolved" out,
// which gives a text that changes only when the devices do.
// "localSubnetMacs" lists the MACs (in the order of "macToIp") whose IP lies
// on one of subnets, this computer's own: the addresses to connect to.
std::string FormatDevicesJson(const std::vector<DeviceRecord>& devices, const LocalSubnets& subnets,
                              bool withLastResolved = true);

// A header line with the count and the time, then one row per device and one
// line per MAC/IP pair, the pairs on one of subnets first, each marked with
// its subnet. nowTick is GetTickCount64 at the time of drawing, for the age
// of each record's last TXT reply.
std::string FormatDevicesTable(const std::vector<DeviceRecord>& devices, const LocalSubnets& subnets,
                               uint64_t nowTick, const std::string& timeText);
