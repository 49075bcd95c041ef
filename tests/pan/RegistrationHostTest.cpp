// Service registration as a host application meets it: every call puts a
// new advertiser in place, whose TXT item "S" carries the service codes, and
// the PAN library is told of each call's numbers.
#include <gtest/gtest.h>
#include <windows.h>

#include <list>
#include <string>
#include <vector>

#include "PanApiControl.h"
#include "PanInstallation.h"
#include "ScriptedDnssd.h"
#include "Vorqa_Api.h"

namespace {

bool WaitForRegisterCalls(int32_t count) {
    for (int waited = 0; waited < 3000; waited += 10) {
        if (ScriptedDnssd_CallCount(SCRIPTED_REGISTER) >= count) return true;
        ::Sleep(10);
    }
    return false;
}

// The value of the TXT item "S" of the index-th registration.
std::string ServiceCodes(int32_t index) {
    ScriptedCall call{};
    if (ScriptedDnssd_GetCall(SCRIPTED_REGISTER, index, &call) != 0) return "<no call>";
    size_t length = std::min<size_t>(call.dataLength, sizeof(call.data));
    for (size_t at = 0; at < length;) {
        size_t size = call.data[at];
        std::string item(reinterpret_cast<const char*>(call.data) + at + 1, std::min(size, length - at - 1));
        if (item.rfind("S=", 0) == 0) return item.substr(2);
        at += 1 + size;
    }
    return "<no S item>";
}

}  // namespace

TEST(RegistrationHostTest, EveryCallAdvertisesTheServiceCodesAndTellsThePanLibrary) {
    PanInstallation install(1, PanInstallation::ExecutableDirectory());
    ScriptedDnssd_Reset();
    PanTest_Reset();
    ASSERT_EQ(Vorqa_Initialize(5000, "REG-GUID"), 0u);
    struct Step {
        bool registering;
        std::list<int32_t> numbers;
        const char* codes;
    };
    const Step steps[] = {
        {true, {101}, "aBcd"},  {true, {103, 101}, "aBcD"},  // 101 stored once
        {false, {101}, "abcD"}, {false, {102}, "abcD"},  // not registered: nothing changes, still a new advertiser
        {true, {7}, "abcD"},                             // stored, but no code of its own
    };
    int32_t index = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(index);
        std::list<int32_t> numbers = step.numbers;
        uint32_t result = step.registering ? Vorqa_RegisterService(&numbers) : Vorqa_DeregisterService(&numbers);
        EXPECT_EQ(result, 0u);
        EXPECT_EQ(numbers.empty(), step.registering);  // registration empties the host's list
        ASSERT_TRUE(WaitForRegisterCalls(index + 1));
        EXPECT_EQ(ServiceCodes(index), step.codes);
        ++index;
    }
    // The earlier advertisers withdrew their registrations.
    EXPECT_EQ(ScriptedDnssd_OpenCount(SCRIPTED_REGISTER), 1);
    std::vector<PanPublishCall> calls(16);
    calls.resize(PanTest_GetPublishCalls(calls.data(), 16));
    std::vector<std::pair<int, uint32_t>> told;
    for (const PanPublishCall& call : calls) told.emplace_back(call.entry[10] | (call.entry[11] << 8), call.mode);
    EXPECT_EQ(told,
              (std::vector<std::pair<int, uint32_t>>{{101, 1}, {103, 1}, {101, 1}, {101, 2}, {102, 2}, {7, 1}}));
    ASSERT_EQ(Vorqa_Uninitialize(), 0u);
    EXPECT_EQ(ScriptedDnssd_OpenCount(SCRIPTED_REGISTER), 0);
}
