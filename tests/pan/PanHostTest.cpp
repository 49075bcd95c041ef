// The exported functions with our PanApi.dll installed, as a host
// application calls them.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <cstring>
#include <list>
#include <thread>
#include <vector>

#include "LogCapture.h"
#include "PanApiControl.h"
#include "PanInstallation.h"
#include "Vorqa_Api.h"

namespace {

std::vector<PanPublishCall> PublishCalls() {
    std::vector<PanPublishCall> calls(16);
    calls.resize(PanTest_GetPublishCalls(calls.data(), 16));
    return calls;
}

PanTestStats Stats() {
    PanTestStats stats{};
    PanTest_GetStats(&stats);
    return stats;
}

uint16_t Number(const PanPublishCall& call) {
    return static_cast<uint16_t>(call.entry[10] | (call.entry[11] << 8));
}

class PanHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        PanTest_Reset();
        logcapture::Clear();
    }
    void TearDown() override {
        Vorqa_Uninitialize();
        PanTest_Reset();
    }
    PanInstallation install{1, PanInstallation::ExecutableDirectory()};
};

}  // namespace

TEST_F(PanHostTest, RawListIsFetchedAndReleasedThroughTheExports) {
    PanDeviceEntry devices[2] = {};
    std::strcpy(devices[0].deviceName, "Tablet");
    std::strcpy(devices[1].deviceName, "Phone");
    PanTest_SetDevices(devices, 2);
    ASSERT_EQ(Vorqa_Initialize(5000, ""), 0u);
    EXPECT_EQ(Stats().callbacks, 1);
    PanDeviceList* list = nullptr;
    ASSERT_EQ(Vorqa_GetRawPanDeviceList(&list), 0u);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->count, 2);
    EXPECT_STREQ(list->entries[0].deviceName, "Tablet");
    EXPECT_EQ(Vorqa_KillRawPanDeviceList(list), 0u);
    EXPECT_EQ(Stats().outstandingLists, 0);
    ASSERT_EQ(Vorqa_Uninitialize(), 0u);
    EXPECT_EQ(Stats().callbacks, 0);
}

TEST_F(PanHostTest, NullPointersAreRefused) {
    ASSERT_EQ(Vorqa_Initialize(5000, ""), 0u);
    EXPECT_EQ(Vorqa_GetRawPanDeviceList(nullptr), VORQA_E_FAILED);
    EXPECT_TRUE(logcapture::WaitFor("Vorqa_GetRawPanDeviceList - refused: no pointer variable", 3000));
    EXPECT_EQ(Vorqa_KillRawPanDeviceList(nullptr), VORQA_E_FAILED);
    EXPECT_TRUE(logcapture::WaitFor("Vorqa_KillRawPanDeviceList - refused: no list", 3000));
    EXPECT_EQ(Vorqa_RegisterService(nullptr), VORQA_E_FAILED);
    EXPECT_TRUE(logcapture::WaitFor("ServiceApi::RegisterService - refused: no service list", 3000));
    EXPECT_EQ(Vorqa_DeregisterService(nullptr), VORQA_E_FAILED);
    EXPECT_TRUE(logcapture::WaitFor("ServiceApi::DeregisterService - refused: no service list", 3000));
    EXPECT_EQ(Stats().listRequests, 0);
    EXPECT_TRUE(PublishCalls().empty());
}

TEST_F(PanHostTest, WithoutTheInstalledValueThereIsNoMonitor) {
    PanInstallation::Remove();
    ASSERT_EQ(Vorqa_Initialize(5000, ""), 0u);
    PanDeviceList* list = nullptr;
    EXPECT_EQ(Vorqa_GetRawPanDeviceList(&list), VORQA_E_FAILED);
    EXPECT_EQ(Vorqa_KillRawPanDeviceList(nullptr), 0u);
    std::list<int32_t> services{100};
    EXPECT_EQ(Vorqa_RegisterService(&services), 0u);
    EXPECT_EQ(Stats().callbacks, 0);
    EXPECT_TRUE(PublishCalls().empty());
}

TEST_F(PanHostTest, InstalledButNotLoadableLibraryAnswersFailed) {
    PanInstallation elsewhere(1, PanInstallation::ExecutableDirectory() + L"missing\\");
    ASSERT_EQ(Vorqa_Initialize(5000, ""), 0u);
    PanDeviceList* list = nullptr;
    EXPECT_EQ(Vorqa_GetRawPanDeviceList(&list), VORQA_E_FAILED);
    PanDeviceList fake{};
    EXPECT_EQ(Vorqa_KillRawPanDeviceList(&fake), VORQA_E_FAILED);
    std::list<int32_t> services{100};
    EXPECT_EQ(Vorqa_RegisterService(&services), VORQA_E_FAILED);
    EXPECT_TRUE(services.empty());  // registration goes on
    EXPECT_EQ(Stats().callbacks, 0);
}

TEST_F(PanHostTest, RegistrationTellsThePanLibrary) {
    ASSERT_EQ(Vorqa_Initialize(5000, ""), 0u);
    const uint32_t results[] = {0, 0x55};
    PanTest_SetPublishResults(results, 2);
    std::list<int32_t> services{101, 100};
    EXPECT_EQ(Vorqa_RegisterService(&services), 0x55u);
    EXPECT_TRUE(services.empty());
    std::list<int32_t> again{101};
    EXPECT_EQ(Vorqa_DeregisterService(&again), 0u);
    EXPECT_EQ(again, std::list<int32_t>{101});
    std::list<int32_t> other{7};
    EXPECT_EQ(Vorqa_RegisterService(&other), 0u);
    std::list<int32_t> empty;
    EXPECT_EQ(Vorqa_RegisterService(&empty), VORQA_E_FAILED);
    EXPECT_EQ(Vorqa_DeregisterService(&empty), VORQA_E_FAILED);
    auto calls = PublishCalls();
    ASSERT_EQ(calls.size(), 4u);
    struct Expected {
        uint16_t number;
        uint32_t mode;
    };
    const Expected expected[] = {{101, 1}, {100, 1}, {101, 2}, {7, 1}};
    for (size_t i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(Number(calls[i]), expected[i].number);
        EXPECT_EQ(calls[i].mode, expected[i].mode);
        EXPECT_EQ(calls[i].adapterIndex, PAN_DEFAULT_ADAPTER_INDEX);
    }
}

TEST_F(PanHostTest, StopDiscoveryProcessChangesNoBehaviour) {
    Vorqa_StopDiscoveryProcess(0);  // without an instance: nothing happens
    ASSERT_EQ(Vorqa_Initialize(5000, ""), 0u);
    Vorqa_StopDiscoveryProcess(0);
    PanDeviceList* list = nullptr;
    ASSERT_EQ(Vorqa_GetRawPanDeviceList(&list), 0u);
    EXPECT_EQ(Vorqa_KillRawPanDeviceList(list), 0u);
}

namespace {
std::atomic<int> callbackCalls{0};
void CountCall(uint32_t, void*) { ++callbackCalls; }

struct ThreadRecorder {
    CRITICAL_SECTION lock;
    std::vector<std::pair<uint32_t, DWORD>> calls;
    ThreadRecorder() { ::InitializeCriticalSection(&lock); }
    ~ThreadRecorder() { ::DeleteCriticalSection(&lock); }
    static void Record(uint32_t event, void* context) {
        auto* self = static_cast<ThreadRecorder*>(context);
        ::EnterCriticalSection(&self->lock);
        self->calls.emplace_back(event, ::GetCurrentThreadId());
        ::LeaveCriticalSection(&self->lock);
    }
    size_t Count() {
        ::EnterCriticalSection(&lock);
        size_t n = calls.size();
        ::LeaveCriticalSection(&lock);
        return n;
    }
};
}  // namespace

TEST_F(PanHostTest, Notification1379ReachesTheClientCallbacksOnNewThreads256None) {
    ASSERT_EQ(Vorqa_Initialize(5000, ""), 0u);
    ThreadRecorder recorder;
    ClientCallback callback{&ThreadRecorder::Record, &recorder};
    ASSERT_EQ(Vorqa_RegisterCallback(&callback), 0u);
    PanTest_Notify(256);
    EXPECT_EQ(recorder.Count(), 0u);
    PanTest_Notify(1379);
    PanTest_Notify(1379);
    for (int waited = 0; waited < 3000 && recorder.Count() < 2; waited += 10) ::Sleep(10);
    ::Sleep(100);
    ASSERT_EQ(recorder.Count(), 2u);
    EXPECT_EQ(recorder.calls[0].first, EVENT_DEVICES_CHANGED);
    EXPECT_NE(recorder.calls[0].second, ::GetCurrentThreadId());
    EXPECT_NE(recorder.calls[1].second, ::GetCurrentThreadId());
    ASSERT_EQ(Vorqa_Uninitialize(), 0u);
}

// Vorqa_Uninitialize while library threads send notifications, many times.
TEST_F(PanHostTest, UninitializeDuringABurstOfNotifications) {
    std::atomic<bool> stop{false};
    std::vector<std::thread> senders;
    for (int i = 0; i < 3; ++i)
        senders.emplace_back([&, i] {
            while (!stop.load()) PanTest_Notify(i == 2 ? 256 : 1379);
        });
    for (int round = 0; round < 25; ++round) {
        ASSERT_EQ(Vorqa_Initialize(5000, ""), 0u);
        ClientCallback callback{CountCall, nullptr};
        Vorqa_RegisterCallback(&callback);
        ::Sleep(10);
        ASSERT_EQ(Vorqa_Uninitialize(), 0u);
        int after = callbackCalls.load();
        ::Sleep(5);
        EXPECT_EQ(callbackCalls.load(), after) << "a callback ran after Vorqa_Uninitialize";
    }
    stop = true;
    for (auto& t : senders) t.join();
    EXPECT_EQ(Stats().callbacks, 0);
}
