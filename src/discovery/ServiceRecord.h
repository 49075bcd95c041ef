// One discovered service on one interface, as a value snapshot of its
// resolver: it owns all its texts and containers and refers to nothing.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <string>

struct ServiceRecord {
    std::string fullName;
    std::string serviceName;
    std::string serviceType;
    std::string domain;
    std::string interfaceName;  // empty when the index has no interface name
    std::string advertisedName;
    uint32_t interfaceIndex = 0;
    std::string machineGuid;
    std::map<std::string, std::string> macToIp;
    std::list<uint8_t> services;  // in the order received
    std::map<std::string, std::string> txtValues;
    int32_t port = 0;           // TXT "P" or "PORT" as the resolver held it; 0 when none came
    uint64_t lastResolved = 0;  // LibraryClock time at the end of the latest TXT answer; 0 before
};
