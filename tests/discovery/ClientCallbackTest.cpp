#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "WaitUntil.h"
#include "../dnssd/TxtBytes.h"
#include "LogCapture.h"
#include "ScriptedDnssd.h"
#include "VorqaDll.h"

namespace {

const char* const kType = "_vok-tu._tcp.";

std::mutex callsMutex;
std::vector<std::string> calls;

std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> guard(callsMutex);
    return calls;
}

void Note(const char* who, void* context) {
    std::lock_guard<std::mutex> guard(callsMutex);
    calls.push_back(std::string(who) + ":" + static_cast<const char*>(context));
}

void NotifyA(uint32_t event, void* context) {
    EXPECT_EQ(event, EVENT_DEVICES_CHANGED);
    Note("A", context);
}
void NotifyB(uint32_t event, void* context) {
    EXPECT_EQ(event, EVENT_DEVICES_CHANGED);
    Note("B", context);
}
void NotifyThrows(uint32_t, void* context) {
    Note("T", context);
    throw std::runtime_error("client failure");
}

char ctxA[] = "a", ctxB[] = "b", ctxOther[] = "other";

bool BrowseOpen() { return ScriptedDnssd_OpenCount(SCRIPTED_BROWSE) == 1; }

class CallbackTest : public ::testing::Test {
protected:
    void SetUp() override {
        {
            std::lock_guard<std::mutex> guard(callsMutex);
            calls.clear();
        }
        ScriptedDnssd_Reset();
        logcapture::Clear();
        ASSERT_EQ(dll.Initialize(5000, "callback-test"), 0u);
        ASSERT_TRUE(WaitUntil(BrowseOpen, 3000));
    }
    void TearDown() override { EXPECT_EQ(dll.Uninitialize(), 0u); }

    static void Push(std::vector<ScriptedBrowseReply> replies) {
        ASSERT_EQ(ScriptedDnssd_PushBrowseReplies(replies.data(), static_cast<int32_t>(replies.size())), 1);
        ASSERT_EQ(ScriptedDnssd_WaitDelivered(5000), 0);
    }

    VorqaDll dll;
};

}  // namespace

TEST_F(CallbackTest, TheFirstUpdateFindsNoCallback) {
    // The log is written on a thread of its own, in order: the lines of a
    // later call mean that every earlier line is there.
    ASSERT_EQ(dll.DeregisterCallback(NotifyA), 0u);
    ASSERT_TRUE(logcapture::WaitFor("Exiting ServiceApi::DeregisterCallback", 3000));
    EXPECT_EQ(logcapture::Count("Entering ServiceApi::EventReceived"), 1u);
    EXPECT_EQ(logcapture::Count("Exiting ServiceApi::EventReceived"), 1u);
    EXPECT_TRUE(Calls().empty());
}

TEST_F(CallbackTest, EveryAddAndRemoveReachesEveryCallbackOnceInRegistrationOrder) {
    ClientCallback a{NotifyA, ctxA}, b{NotifyB, ctxB};
    ASSERT_EQ(dll.RegisterCallback(&a), 0u);
    ASSERT_EQ(dll.RegisterCallback(&b), 0u);
    Push({{kDNSServiceFlagsAdd, 2, 0, "peer-a", kType, "local."},
          {kDNSServiceFlagsAdd, 2, 0, "peer-a", kType, "local."},  // repeated add
          {0, 2, 0, "peer-unknown", kType, "local."},              // remove that matches nothing
          {0, 2, 0, "peer-a", kType, "local."},
          {kDNSServiceFlagsAdd, 2, 0, "peer-b", "_other._tcp.", "local."}});  // filtered: no event
    EXPECT_EQ(Calls(), (std::vector<std::string>{"A:a", "B:b", "A:a", "B:b", "A:a", "B:b", "A:a", "B:b"}));

    EXPECT_EQ(dll.DeregisterCallback(NotifyA), 0u);
    EXPECT_EQ(dll.DeregisterCallback(NotifyA), 0u);  // not registered any more: no change
    Push({{kDNSServiceFlagsAdd, 3, 0, "peer-c", kType, "local."}});
    EXPECT_EQ(Calls().back(), "B:b");
    EXPECT_EQ(Calls().size(), 9u);
}

TEST_F(CallbackTest, ASecondRegistrationOfTheSameFunctionKeepsTheFirstContext) {
    ClientCallback first{NotifyA, ctxA}, second{NotifyA, ctxOther};
    ASSERT_EQ(dll.RegisterCallback(&first), 0u);
    ASSERT_EQ(dll.RegisterCallback(&second), 0u);
    Push({{kDNSServiceFlagsAdd, 2, 0, "peer-a", kType, "local."}});
    EXPECT_EQ(Calls(), std::vector<std::string>{"A:a"});
}

TEST_F(CallbackTest, ANullNotifyIsStoredButNeverCalled) {
    ClientCallback none{nullptr, ctxOther}, b{NotifyB, ctxB};
    ASSERT_EQ(dll.RegisterCallback(&none), 0u);
    ASSERT_EQ(dll.RegisterCallback(&b), 0u);
    Push({{kDNSServiceFlagsAdd, 2, 0, "peer-a", kType, "local."}});
    EXPECT_EQ(Calls(), std::vector<std::string>{"B:b"});
    // It is in the list: deregistering null removes it, B stays.
    EXPECT_EQ(dll.DeregisterCallback(nullptr), 0u);
    Push({{0, 2, 0, "peer-a", kType, "local."}});
    EXPECT_EQ(Calls(), (std::vector<std::string>{"B:b", "B:b"}));
}

TEST_F(CallbackTest, AThrowingCallbackLeavesNoLockHeldAndBrowsingGoesOn) {
    ClientCallback thrower{NotifyThrows, ctxOther}, b{NotifyB, ctxB};
    ASSERT_EQ(dll.RegisterCallback(&thrower), 0u);
    ASSERT_EQ(dll.RegisterCallback(&b), 0u);
    Push({{kDNSServiceFlagsAdd, 2, 0, "peer-a", kType, "local."}});
    EXPECT_EQ(Calls(), (std::vector<std::string>{"T:other", "B:b"}));
    EXPECT_TRUE(logcapture::WaitFor("EXCEPTION(client failure)", 3000));
    // The service lock is free (registration takes it) and so is the table
    // lock (the next add takes it on the browse thread, which lives on).
    ClientCallback a{NotifyA, ctxA};
    EXPECT_EQ(dll.RegisterCallback(&a), 0u);
    Push({{0, 2, 0, "peer-a", kType, "local."}});
    EXPECT_EQ(Calls(), (std::vector<std::string>{"T:other", "B:b", "T:other", "B:b", "A:a"}));
    std::vector<DeviceRecord> devices;
    EXPECT_EQ(dll.GetDiscoveredDevices(devices), 0u);
}

// A peer's first TXT record and every answer that changes what a device
// record shows raise one event each; an answer that changes nothing shown
// (the same record, or only a key that no record shows) raises none.
TEST_F(CallbackTest, ATxtRecordThatChangesWhatARecordShowsRaisesOneEvent) {
    ClientCallback a{NotifyA, ctxA};
    ASSERT_EQ(dll.RegisterCallback(&a), 0u);
    Push({{kDNSServiceFlagsAdd, 2, 0, "peer-a", kType, "local."}});
    ASSERT_EQ(Calls().size(), 1u);
    const std::string fullName = "peer-a._vok-tu._tcp.local.";
    ASSERT_TRUE(WaitUntil([&] { return ScriptedDnssd_OpenQueriesFor(fullName.c_str()) == 1; }, 3000));
    const std::vector<std::string> base = {"AN=One", "G=GUID-A", "P=5001", "MI1=02:aa:bb:cc:dd:01&10.0.0.1",
                                           "S=aBcd"};
    auto with = [&](size_t index, const std::string& item) {
        std::vector<std::string> items = base;
        if (index < items.size())
            items[index] = item;
        else
            items.push_back(item);
        return items;
    };
    struct Case {
        const char* what;
        std::vector<std::string> items;
        bool event;
    };
    const Case cases[] = {
        {"the first record", base, true},
        {"the same record again", base, false},
        {"a key that no record shows", with(9, "X=1"), false},
        {"the advertised name", with(0, "AN=Two"), true},
        {"the GUID", with(1, "G=GUID-B"), true},
        {"the port", with(2, "P=5002"), true},
        {"a MAC/IP pair", with(3, "MI1=02:aa:bb:cc:dd:01&10.0.0.9"), true},
        {"the services", with(4, "S=ABcd"), true},
        // What a record shows of the services is the set of registered ones.
        {"the same services in another order", with(4, "S=BAcd"), false},
        {"a service that is not registered", with(4, "S=BAce"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const size_t before = Calls().size();
        std::string txt;
        for (const std::string& item : c.items) txt += static_cast<char>(item.size()) + item;
        ScriptedQueryAnswer answer{kDNSServiceFlagsAdd, 0, 16, static_cast<uint16_t>(txt.size()), txt.data()};
        ASSERT_EQ(ScriptedDnssd_PushQueryAnswers(fullName.c_str(), &answer, 1), 1);
        ASSERT_EQ(ScriptedDnssd_WaitDelivered(3000), 0);
        if (c.event) {
            EXPECT_TRUE(WaitUntil([&] { return Calls().size() == before + 1; }, 3000));
            // One delivery for the change, however long the wait.
            EXPECT_FALSE(WaitUntil([&] { return Calls().size() > before + 1; }, 300));
        } else {
            EXPECT_FALSE(WaitUntil([&] { return Calls().size() > before; }, 300));
        }
    }
    EXPECT_TRUE(
        logcapture::WaitFor("BonjourServiceHelper::TxtChanged - send event BONJOUR_EVENT_UPDATE_SERVICE", 3000));
}

// Answers of many peers that come together are delivered as one event.
TEST_F(CallbackTest, TxtRecordsOfManyPeersTogetherRaiseFewEvents) {
    ClientCallback a{NotifyA, ctxA};
    ASSERT_EQ(dll.RegisterCallback(&a), 0u);
    std::vector<ScriptedBrowseReply> adds;
    std::vector<std::string> names;
    for (int i = 0; i < 20; ++i) names.push_back("many-" + std::to_string(i));
    for (const std::string& name : names)
        adds.push_back({kDNSServiceFlagsAdd, 2, 0, name.c_str(), kType, "local."});
    Push(adds);
    ASSERT_EQ(Calls().size(), names.size());
    for (const std::string& name : names)
        ASSERT_TRUE(WaitUntil(
            [&] { return ScriptedDnssd_OpenQueriesFor((name + "." + kType + "local.").c_str()) == 1; }, 3000));
    const std::string txt = TxtBytes({"AN=Many", "G=GUID-M", "MI1=02:aa:bb:cc:dd:02&10.0.0.2"});
    ScriptedQueryAnswer answer{kDNSServiceFlagsAdd, 0, 16, static_cast<uint16_t>(txt.size()), txt.data()};
    for (const std::string& name : names)
        ASSERT_EQ(ScriptedDnssd_PushQueryAnswers((name + "." + kType + "local.").c_str(), &answer, 1), 1);
    ASSERT_EQ(ScriptedDnssd_WaitDelivered(3000), 0);
    EXPECT_TRUE(WaitUntil([&] { return Calls().size() > names.size(); }, 3000));
    // Far fewer than one per answer (the machine may be busy: not exactly one).
    EXPECT_FALSE(WaitUntil([&] { return Calls().size() > names.size() + 10; }, 300));
}

namespace {

std::atomic<int> heldCalls{0};

// Holds the browse thread inside the first delivery until Vorqa_Uninitialize
// has taken the components out and started destroying the facade.
void NotifyHolds(uint32_t, void*) {
    if (heldCalls.fetch_add(1) == 0) logcapture::WaitFor("BonjourDiscovery::~BonjourDiscovery", 3000);
}

}  // namespace

TEST(Shutdown, AnEventAfterTheComponentsAreTakenOutReachesNoCallback) {
    VorqaDll dll;
    ScriptedDnssd_Reset();
    logcapture::Clear();
    heldCalls = 0;
    ASSERT_EQ(dll.Initialize(5000, ""), 0u);
    ASSERT_TRUE(WaitUntil(BrowseOpen, 3000));
    ClientCallback hold{NotifyHolds, nullptr};
    ASSERT_EQ(dll.RegisterCallback(&hold), 0u);
    std::vector<ScriptedBrowseReply> replies = {{kDNSServiceFlagsAdd, 2, 0, "peer-a", kType, "local."},
                                                {kDNSServiceFlagsAdd, 2, 0, "peer-b", kType, "local."},
                                                {0, 2, 0, "peer-a", kType, "local."}};
    ASSERT_EQ(ScriptedDnssd_PushBrowseReplies(replies.data(), 3), 1);
    ASSERT_TRUE(WaitUntil([] { return heldCalls.load() == 1; }, 3000));
    ULONGLONG start = ::GetTickCount64();
    EXPECT_EQ(dll.Uninitialize(), 0u);
    EXPECT_LT(::GetTickCount64() - start, 5000u);
    EXPECT_EQ(heldCalls.load(), 1);
    EXPECT_EQ(ScriptedDnssd_OpenCount(SCRIPTED_BROWSE), 0);
    EXPECT_EQ(ScriptedDnssd_OpenCount(SCRIPTED_QUERY), 0);
}

namespace {

std::atomic<bool> uninitialized{false};
std::atomic<int> callsAfterUninitialize{0};
std::atomic<int> stressCalls{0};

void NotifyCounts(uint32_t, void*) {
    ++stressCalls;
    if (uninitialized) ++callsAfterUninitialize;
}

// Ends the process if the shutdown hangs, so that a deadlock fails the test
// instead of blocking the run.
class Watchdog {
public:
    explicit Watchdog(DWORD timeoutMs) : done(::CreateEventA(nullptr, TRUE, FALSE, nullptr)) {
        thread = std::thread([this, timeoutMs] {
            if (::WaitForSingleObject(done, timeoutMs) == WAIT_TIMEOUT) {
                std::fprintf(stderr, "Vorqa_Uninitialize did not return: deadlock\n");
                std::fflush(stderr);
                ::TerminateProcess(::GetCurrentProcess(), 99);
            }
        });
    }
    ~Watchdog() {
        ::SetEvent(done);
        thread.join();
        ::CloseHandle(done);
    }

private:
    HANDLE done;
    std::thread thread;
};

}  // namespace

// Peers come and go on the browse thread while Vorqa_Uninitialize runs: the
// shutdown never deadlocks and no callback runs once it has returned.
TEST(Shutdown, PeersComingAndGoingDuringUninitializeInALoop) {
    VorqaDll dll;
    const char* names[] = {"peer-0", "peer-1"};
    int totalCalls = 0;
    ULONGLONG longest = 0;
    for (int round = 0; round < 25; ++round) {
        ScriptedDnssd_Reset();
        uninitialized = false;
        stressCalls = 0;
        ASSERT_EQ(dll.Initialize(5000, ""), 0u);
        ASSERT_TRUE(WaitUntil(BrowseOpen, 3000));
        ClientCallback counts{NotifyCounts, nullptr};
        ASSERT_EQ(dll.RegisterCallback(&counts), 0u);
        std::atomic<bool> stop{false};
        std::thread peers([&] {
            for (unsigned i = 0; !stop; ++i) {
                ScriptedBrowseReply replies[] = {
                    {kDNSServiceFlagsAdd, 2 + i % 2, 0, names[i % 2], kType, "local."},
                    {0, 2 + (i + 1) % 2, 0, names[(i + 1) % 2], kType, "local."}};
                ScriptedDnssd_PushBrowseReplies(replies, 2);
                ::Sleep(i % 3);
            }
        });
        // Let the first events arrive, then shut down while more come.
        WaitUntil([] { return stressCalls.load() > 0; }, 3000);
        ::Sleep(round % 7 * 5);
        ULONGLONG start = ::GetTickCount64();
        {
            Watchdog watchdog(20000);
            EXPECT_EQ(dll.Uninitialize(), 0u);
        }
        longest = std::max(longest, ::GetTickCount64() - start);
        uninitialized = true;
        ::Sleep(20);
        stop = true;
        peers.join();
        totalCalls += stressCalls;
        EXPECT_EQ(callsAfterUninitialize.load(), 0) << "round " << round;
        EXPECT_EQ(ScriptedDnssd_OpenCount(SCRIPTED_BROWSE), 0);
        EXPECT_EQ(ScriptedDnssd_OpenCount(SCRIPTED_QUERY), 0);
    }
    EXPECT_GT(totalCalls, 0);
    std::printf("longest Vorqa_Uninitialize: %llu ms, callbacks: %d\n", longest, totalCalls);
}

// Peers come, resolve and go while another host thread keeps asking for the
// device list and the main thread uninitialises: every device is whole (its
// GUID and port from one peer), and nothing hangs.
TEST(Shutdown, DeviceQueriesAndResolvingPeersDuringUninitializeInALoop) {
    VorqaDll dll;
    const std::string names[] = {"peer-0", "peer-1"};
    std::atomic<bool> stopQueries{false};
    std::atomic<int> queries{0}, devicesSeen{0};
    std::thread query([&] {
        std::vector<DeviceRecord> devices;
        while (!stopQueries) {
            if (dll.GetDiscoveredDevices(devices) == 0) ++queries;
            for (const DeviceRecord& device : devices) {
                ++devicesSeen;
                int n = device.machineGuid == "guid-peer-0" ? 0 : device.machineGuid == "guid-peer-1" ? 1 : -1;
                EXPECT_NE(n, -1) << device.machineGuid;
                EXPECT_TRUE(device.port == 0 || device.port == 6000 + n)
                    << device.machineGuid << " " << device.port;
            }
            ::Sleep(1);
        }
    });
    for (int round = 0; round < 8; ++round) {
        ScriptedDnssd_Reset();
        ASSERT_EQ(dll.Initialize(5000, ""), 0u);
        ASSERT_TRUE(WaitUntil(BrowseOpen, 3000));
        std::atomic<bool> stop{false};
        std::thread peers([&] {
            for (unsigned i = 0; !stop; ++i) {
                const std::string& name = names[i % 2];
                ScriptedBrowseReply add{kDNSServiceFlagsAdd, 2, 0, name.c_str(), kType, "local."};
                ScriptedDnssd_PushBrowseReplies(&add, 1);
                std::string fullName = name + "._vok-tu._tcp.local.";
                std::string txt = TxtBytes(
                    {"G=guid-" + name, "P=" + std::to_string(6000 + i % 2),
                     "MI0=02:77:00:00:00:0" + std::to_string(i % 2) + "&10.77.0.1" + std::to_string(i % 2)});
                ScriptedQueryAnswer answer{kDNSServiceFlagsAdd, 0, kDNSServiceType_TXT,
                                           static_cast<uint16_t>(txt.size()), txt.data()};
                ScriptedDnssd_PushQueryAnswers(fullName.c_str(), &answer, 1);
                if (i % 3 == 2) {
                    ScriptedBrowseReply remove{0, 2, 0, names[(i + 1) % 2].c_str(), kType, "local."};
                    ScriptedDnssd_PushBrowseReplies(&remove, 1);
                }
                ::Sleep(5);
            }
        });
        ::Sleep(300 + round * 100);
        {
            Watchdog watchdog(30000);
            EXPECT_EQ(dll.Uninitialize(), 0u);
        }
        stop = true;
        peers.join();
        EXPECT_EQ(ScriptedDnssd_OpenCount(SCRIPTED_BROWSE), 0);
        EXPECT_EQ(ScriptedDnssd_OpenCount(SCRIPTED_QUERY), 0);
    }
    stopQueries = true;
    query.join();
    EXPECT_GT(queries.load(), 0);
    EXPECT_GT(devicesSeen.load(), 0);
    std::printf("device queries: %d, devices seen: %d\n", queries.load(), devicesSeen.load());
}

namespace {
VorqaDll* reentrantDll = nullptr;
std::atomic<uint32_t> queryResult{12345}, uninitializeResult{12345};
void NotifyCallsTheLibrary(uint32_t, void*) {
    std::vector<DeviceRecord> devices;
    queryResult = reentrantDll->GetDiscoveredDevices(devices);
    uninitializeResult = reentrantDll->Uninitialize();
}
}  // namespace

// A callback that breaks the rule and calls a function that takes the
// library lock, on the browse thread, is refused with a line in the log: a
// device query there can deadlock against a host thread's query, and
// Vorqa_Uninitialize would free the browser and the table that the thread
// is still running in.
TEST_F(CallbackTest, ALockedExportCalledFromACallbackIsRefused) {
    reentrantDll = &dll;
    ClientCallback c{NotifyCallsTheLibrary, ctxA};
    ASSERT_EQ(dll.RegisterCallback(&c), 0u);
    Push({{kDNSServiceFlagsAdd, 2, 0, "peer-a", kType, "local."}});
    ASSERT_TRUE(WaitUntil([] { return uninitializeResult.load() != 12345; }, 3000));
    EXPECT_EQ(queryResult.load(), VORQA_E_FAILED);
    EXPECT_EQ(uninitializeResult.load(), VORQA_E_FAILED);
    EXPECT_TRUE(logcapture::WaitFor("Vorqa_GetDiscoveredDevices - refused: called from a client callback", 3000));
    EXPECT_TRUE(logcapture::WaitFor("Vorqa_Uninitialize - refused: called from a client callback", 3000));
    // The library lives on: the next peer is delivered, and the fixture's
    // Vorqa_Uninitialize ends it.
    ASSERT_EQ(dll.DeregisterCallback(NotifyCallsTheLibrary), 0u);
    Push({{kDNSServiceFlagsAdd, 3, 0, "peer-b", kType, "local."}});
}
