// Host name, IP address and port of one discovered service, as its resolver
// keeps them.
#pragma once

#include <cstdint>
#include <string>

struct NetworkAddress {
    std::string hostName;
    std::string ipAddress;
    int32_t port = 0;  // from TXT "P" or "PORT"; 0 when none was received
};
