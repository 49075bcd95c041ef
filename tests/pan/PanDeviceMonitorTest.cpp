#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "PanApiControl.h"
#include "PanInstallation.h"
#include "pan/NamedMutexGate.h"
#include "pan/PanDeviceMonitor.h"

namespace {

// The context of the event callback: records every event with its thread,
// and fails loudly when it is used after the monitor's owner released it.
struct EventSink {
    static constexpr uint32_t kAlive = 0xA11FE;
    std::atomic<uint32_t> magic{kAlive};
    std::mutex mutex;
    std::vector<std::pair<uint32_t, DWORD>> events;

    static void OnEvent(ServiceEvent event, void* context) {
        auto* sink = static_cast<EventSink*>(context);
        ::Sleep(1);  // a callback that takes a while widens every race
        if (sink->magic.load() != kAlive) {
            ++deadUses;
            return;
        }
        std::lock_guard<std::mutex> guard(sink->mutex);
        sink->events.emplace_back(event.code, ::GetCurrentThreadId());
    }
    size_t Count() {
        std::lock_guard<std::mutex> guard(mutex);
        return events.size();
    }
    bool WaitForCount(size_t n, int timeoutMs) {
        for (int waited = 0; waited < timeoutMs; waited += 10) {
            if (Count() >= n) return true;
            ::Sleep(10);
        }
        return Count() >= n;
    }
    static std::atomic<int> deadUses;
};
std::atomic<int> EventSink::deadUses{0};

PanTestStats Stats() {
    PanTestStats stats{};
    PanTest_GetStats(&stats);
    return stats;
}

std::vector<PanPublishCall> PublishCalls() {
    std::vector<PanPublishCall> calls(16);
    calls.resize(PanTest_GetPublishCalls(calls.data(), 16));
    return calls;
}

PanDeviceEntry Device(uint8_t last, const char* name) {
    PanDeviceEntry entry{};
    const uint8_t mac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, last};
    std::memcpy(entry.deviceMac, mac, 6);
    std::strcpy(entry.deviceName, name);
    return entry;
}

class PanMonitorTest : public ::testing::Test {
protected:
    void SetUp() override { PanTest_Reset(); }
    void TearDown() override { PanTest_Reset(); }
    PanInstallation install{1, PanInstallation::ExecutableDirectory()};
    EventSink sink;
};

// Holds a named mutex on a thread of its own for the given time.
class MutexHolder {
public:
    MutexHolder(const char* name, DWORD holdMs) {
        HANDLE acquired = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
        thread = std::thread([=] {
            HANDLE mutex = ::CreateMutexA(nullptr, TRUE, name);
            ::SetEvent(acquired);
            ::Sleep(holdMs);
            ::ReleaseMutex(mutex);
            ::CloseHandle(mutex);
        });
        ::WaitForSingleObject(acquired, 3000);
        ::CloseHandle(acquired);
    }
    ~MutexHolder() { thread.join(); }

private:
    std::thread thread;
};

template <typename F>
long long ElapsedMs(F f) {
    auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

TEST_F(PanMonitorTest, ConstructionAsksForTheAdapterAndRegistersDestructionDeregisters) {
    {
        PanDeviceMonitor monitor(&EventSink::OnEvent, &sink);
        EXPECT_TRUE(monitor.LibraryLoaded());
        EXPECT_EQ(monitor.RefreshAdapter(), PAN_DEFAULT_ADAPTER_INDEX);
        EXPECT_EQ(Stats().callbacks, 1);
        EXPECT_GE(Stats().adapterQueries, 2);
        EXPECT_EQ(Stats().badRequests, 0);
    }
    EXPECT_EQ(Stats().callbacks, 0);
}

TEST_F(PanMonitorTest, AdapterQueryFailureGivesMinusOne) {
    PanDeviceMonitor monitor(&EventSink::OnEvent, &sink);
    PanTest_SetAdapter(4, 0x80070015u);
    EXPECT_EQ(monitor.RefreshAdapter(), -1);
    PanTest_SetAdapter(4, 0);
    EXPECT_EQ(monitor.RefreshAdapter(), 4);
}

TEST_F(PanMonitorTest, PublishServicesSendsOneEntryPerNumber) {
    PanDeviceMonitor monitor(&EventSink::OnEvent, &sink);
    const uint32_t results[] = {0x11, 0x22};
    PanTest_SetPublishResults(results, 2);
    EXPECT_EQ(monitor.PublishServices({100, 101}, true), 0x22u);
    EXPECT_EQ(monitor.PublishServices({65636}, false), 0u);
    auto calls = PublishCalls();
    ASSERT_EQ(calls.size(), 3u);
    struct Expected {
        uint16_t number;
        uint32_t mode;
    };
    const Expected expected[] = {{100, 1}, {101, 1}, {100, 2}};
    for (size_t i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(calls[i].adapterIndex, PAN_DEFAULT_ADAPTER_INDEX);
        EXPECT_EQ(calls[i].headerVersion, 145u);
        EXPECT_EQ(calls[i].headerSize, 12u);
        EXPECT_EQ(calls[i].mode, expected[i].mode);
        const uint8_t entry[12] = {1,
                                   0,
                                   0,
                                   0,  // one entry
                                   1,
                                   0,  // the value 1
                                   0x02,
                                   0x4B,
                                   0x7E,
                                   0x30,  // fixed bytes
                                   static_cast<uint8_t>(expected[i].number),
                                   0};  // low 16 bits
        EXPECT_EQ(std::memcmp(calls[i].entry, entry, 12), 0);
    }
}

TEST_F(PanMonitorTest, PublishServicesRefusesEmptyListAndMissingAdapter) {
    PanDeviceMonitor monitor(&EventSink::OnEvent, &sink);
    EXPECT_EQ(monitor.PublishServices({}, true), VORQA_E_FAILED);
    PanTest_SetAdapter(3, 0x80004005u);
    EXPECT_EQ(monitor.PublishServices({100}, true), VORQA_E_FAILED);
    EXPECT_TRUE(PublishCalls().empty());
}

TEST_F(PanMonitorTest, RawListIsFetchedAndReleased) {
    const PanDeviceEntry devices[] = {Device(1, "Tablet"), Device(2, "Phone")};
    PanTest_SetDevices(devices, 2);
    PanDeviceMonitor monitor(&EventSink::OnEvent, &sink);
    PanDeviceList* list = nullptr;
    ASSERT_EQ(monitor.GetRawPanDeviceList(&list), 0u);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->count, 2);
    EXPECT_STREQ(list->entries[1].deviceName, "Phone");
    EXPECT_EQ(Stats().lastListHeaderSize, 328u);
    EXPECT_EQ(Stats().lastListAdapterIndex, PAN_DEFAULT_ADAPTER_INDEX);
    EXPECT_EQ(Stats().outstandingLists, 1);
    EXPECT_EQ(monitor.KillRawPanDeviceList(list), 0u);
    EXPECT_EQ(Stats().outstandingLists, 0);
    EXPECT_EQ(monitor.KillRawPanDeviceList(list), PAN_E_INVALIDARG);  // the library's answer
}

TEST_F(PanMonitorTest, RawListIsAskedForWithMinusOneWhenTheAdapterFails) {
    PanDeviceMonitor monitor(&EventSink::OnEvent, &sink);
    PanTest_SetAdapter(3, 0x80004005u);
    PanDeviceList* list = nullptr;
    EXPECT_EQ(monitor.GetRawPanDeviceList(&list), PAN_E_NOT_FOUND);
    EXPECT_EQ(Stats().lastListAdapterIndex, -1);
    EXPECT_EQ(list, nullptr);
}

TEST_F(PanMonitorTest, WithoutLoadedLibraryEveryCallFails) {
    PanInstallation::Remove();
    PanDeviceMonitor monitor(&EventSink::OnEvent, &sink);
    EXPECT_FALSE(monitor.LibraryLoaded());
    EXPECT_EQ(monitor.RefreshAdapter(), -1);
    auto* untouched = reinterpret_cast<PanDeviceList*>(0x1234);
    PanDeviceList* list = untouched;
    EXPECT_EQ(monitor.GetRawPanDeviceList(&list), VORQA_E_FAILED);
    EXPECT_EQ(list, untouched);
    EXPECT_EQ(monitor.KillRawPanDeviceList(nullptr), VORQA_E_FAILED);
    EXPECT_EQ(monitor.PublishServices({100}, true), VORQA_E_FAILED);
    EXPECT_EQ(monitor.RegisterPanCallback(), VORQA_E_FAILED);
    EXPECT_EQ(Stats().callbacks, 0);
    EXPECT_EQ(Stats().listRequests, 0);
}

TEST_F(PanMonitorTest, NamedMutexHeldByAnotherHolderDelaysByOneSecond) {
    PanDeviceMonitor monitor(&EventSink::OnEvent, &sink);
    PanDeviceList* list = nullptr;
    {
        MutexHolder holder(kPanListFetchMutex, 2000);
        long long ms = ElapsedMs([&] { EXPECT_EQ(monitor.GetRawPanDeviceList(&list), 0u); });
        EXPECT_GE(ms, 900);
        EXPECT_LT(ms, 1900);
    }
    {
        MutexHolder holder(kPanListReleaseMutex, 2000);
        long long ms = ElapsedMs([&] { EXPECT_EQ(monitor.KillRawPanDeviceList(list), 0u); });
        EXPECT_GE(ms, 900);
        EXPECT_LT(ms, 1900);
    }
    // A free gate costs nothing and is not kept.
    long long ms = ElapsedMs([&] { EXPECT_TRUE(PassNamedMutexGate(kPanListFetchMutex)); });
    EXPECT_LT(ms, 500);
    std::thread other([] { EXPECT_TRUE(PassNamedMutexGate(kPanListFetchMutex, 0)); });
    other.join();
}

TEST_F(PanMonitorTest, Notification1379CallsTheCallbackOnNewThreads) {
    PanDeviceMonitor monitor(&EventSink::OnEvent, &sink);
    EXPECT_EQ(PanTest_Notify(1379), 1);
    EXPECT_EQ(PanTest_Notify(1379), 1);
    ASSERT_TRUE(sink.WaitForCount(2, 3000));
    ::Sleep(100);
    std::lock_guard<std::mutex> guard(sink.mutex);
    ASSERT_EQ(sink.events.size(), 2u);
    // Two workers; their ids may be equal, since an ended thread's id can be reused.
    for (auto& [code, thread] : sink.events) {
        EXPECT_EQ(code, PAN_EVENT_DEVICES_CHANGED);
        EXPECT_NE(thread, ::GetCurrentThreadId());
    }
}

TEST_F(PanMonitorTest, Notification256CallsTheCallbackOnTheCallersThreadOthersNothing) {
    PanDeviceMonitor monitor(&EventSink::OnEvent, &sink);
    PanTest_Notify(256);
    PanTest_Notify(1380);
    PanTest_Notify(0);
    PanNotificationRecord record;
    record.code = 1379;
    PanDeviceMonitor::OnPanNotification(&record, nullptr);
    ::Sleep(200);
    std::lock_guard<std::mutex> guard(sink.mutex);
    ASSERT_EQ(sink.events.size(), 1u);
    EXPECT_EQ(sink.events[0].first, PAN_EVENT_CONNECTION);
    EXPECT_EQ(sink.events[0].second, ::GetCurrentThreadId());
}

TEST_F(PanMonitorTest, DeviceFileChangeSends1379AndGivesTheList) {
    std::wstring file = PanInstallation::ExecutableDirectory() + L"PanDevices.txt";
    ::DeleteFileW(file.c_str());
    PanDeviceMonitor monitor(&EventSink::OnEvent, &sink);
    {
        std::ofstream out(file.c_str());
        out << "02:AA:BB:CC:DD:01 00:00:00:00:00:00 File tablet\n";
    }
    EXPECT_TRUE(sink.WaitForCount(1, 3000));
    PanDeviceList* list = nullptr;
    ASSERT_EQ(monitor.GetRawPanDeviceList(&list), 0u);
    ASSERT_EQ(list->count, 1);
    EXPECT_STREQ(list->entries[0].deviceName, "File tablet");
    monitor.KillRawPanDeviceList(list);
    ::DeleteFileW(file.c_str());
}

TEST_F(PanMonitorTest, DiscoveryFlagIsStoredOnly) {
    PanDeviceMonitor monitor(&EventSink::OnEvent, &sink);
    EXPECT_EQ(monitor.DiscoveryFlag(), 1);
    monitor.SetDiscoveryFlag(0);
    EXPECT_EQ(monitor.DiscoveryFlag(), 0);
    EXPECT_EQ(monitor.PublishServices({100}, true), 0u);
}

TEST_F(PanMonitorTest, NullCallbackRecordIsRefusedByTheLibrary) {
    PanLibrary library;
    ASSERT_TRUE(library.Loaded());
    EXPECT_EQ(library.WifiPanRegisterQuovexCallback(nullptr), VORQA_E_NO_CALLBACK);
}

// Monitors are destroyed while library threads keep sending notifications:
// no notification and no worker may use the context once the monitor is gone.
TEST_F(PanMonitorTest, DestructionDuringABurstOfNotifications) {
    std::atomic<bool> stop{false};
    std::vector<std::thread> senders;
    for (int i = 0; i < 3; ++i)
        senders.emplace_back([&, i] {
            while (!stop.load()) PanTest_Notify(i == 2 ? 256 : 1379);
        });
    EventSink::deadUses = 0;
    size_t delivered = 0;
    // Released sinks stay allocated, so that a late use is seen, not undefined.
    std::vector<std::unique_ptr<EventSink>> released;
    for (int round = 0; round < 40; ++round) {
        auto owner = std::make_unique<EventSink>();
        {
            PanDeviceMonitor monitor(&EventSink::OnEvent, owner.get());
            ::Sleep(5);
        }
        delivered += owner->Count();
        owner->magic = 0;
        released.push_back(std::move(owner));
    }
    stop = true;
    for (auto& t : senders) t.join();
    ::Sleep(200);
    EXPECT_EQ(EventSink::deadUses.load(), 0);
    EXPECT_GT(delivered, 0u);
}
