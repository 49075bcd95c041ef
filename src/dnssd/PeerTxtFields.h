// What a peer's TXT records have told: the fields that the reader fills.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <string>

struct PeerTxtFields {
    // Every key with its latest value text, over all records; never emptied.
    std::map<std::string, std::string> txtValues;
    // MAC text to IP text, from the "MI..." / "MAC&IP..." items of the latest record.
    std::map<std::string, std::string> macToIp;
    // The bytes of the "S..." items of the latest record, zero bytes included.
    std::list<uint8_t> services;
    std::string machineGuid;     // "G" or "GUID"; kept when a record lacks it
    std::string advertisedName;  // "AN"; kept when a record lacks it
    int32_t peerPort = 0;        // "P" or "PORT"; kept when a record lacks it
};
