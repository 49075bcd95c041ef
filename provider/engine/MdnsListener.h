// What the engine reports to its operations, and its log. Called from inside
// the engine's own calls, on the thread that made them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "DnsName.h"

class MdnsListener {
public:
    virtual ~MdnsListener() = default;
    // The registration stands under this instance name (after any renaming).
    virtual void RegisterReply(uint64_t op, const std::string& instance) = 0;
    virtual void BrowseReply(uint64_t op, bool add, uint32_t ifIndex, const std::string& instance) = 0;
    virtual void QueryReply(uint64_t op, bool add, uint32_t ifIndex, const DnsName& name, uint16_t type,
                            uint16_t rclass, const std::vector<uint8_t>& rdata, uint32_t ttl) = 0;
    virtual void Log(const std::string& line) = 0;
};
