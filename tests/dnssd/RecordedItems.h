// The items of a TXT record that the scripted dnssd.dll recorded, and this
// computer's name, for the advertiser tests.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <utility>
#include <vector>

#include "ScriptedDnssd.h"
#include "dnssd/DnssdBinding.h"

using Items = std::vector<std::pair<std::string, std::string>>;

inline Items ItemsOf(const ScriptedCall& call) {
    Items items;
    for (uint16_t i = 0;; ++i) {
        char key[256];
        uint8_t length = 0;
        const void* value = nullptr;
        if (dnssd::TXTRecordGetItemAtIndex(call.dataLength, call.data, i, sizeof(key), key, &length, &value) != 0)
            break;
        EXPECT_NE(value, nullptr) << "every item has a value: " << key;
        items.emplace_back(key, value ? std::string(static_cast<const char*>(value), length) : "");
    }
    return items;
}

inline std::string ComputerName() {
    char name[16] = {};
    DWORD size = sizeof(name);
    ::GetComputerNameA(name, &size);
    return name;
}
