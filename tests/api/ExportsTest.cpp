#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <list>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "VorqaDll.h"

namespace {

void Notify(uint32_t, void*) {}

// The library writes its log on a thread of its own, in the order the lines
// were made: once the lines of a later call are seen, every earlier line is
// there. Deregistering a callback that is not registered changes nothing
// and writes two lines.
void LogWritten(VorqaDll& dll) {
    const size_t seen = logcapture::Count("Exiting ServiceApi::DeregisterCallback");
    ASSERT_EQ(dll.DeregisterCallback(Notify), 0u);
    ASSERT_TRUE(logcapture::WaitFor("Exiting ServiceApi::DeregisterCallback", 3000, seen + 1));
}

}  // namespace

TEST(Exports, EveryLockedExportFailsBeforeInitialize) {
    VorqaDll dll;
    ClientCallback callback{Notify, nullptr};
    std::list<int32_t> services{101};
    std::vector<DeviceRecord> devices(1);
    devices[0].hostName = "kept";
    PanDeviceList* list = nullptr;

    EXPECT_EQ(dll.Uninitialize(), VORQA_E_FAILED);
    EXPECT_EQ(dll.RegisterCallback(&callback), VORQA_E_FAILED);
    EXPECT_EQ(dll.DeregisterCallback(Notify), VORQA_E_FAILED);
    EXPECT_EQ(dll.GetDiscoveredDevices(devices), VORQA_E_FAILED);
    EXPECT_EQ(dll.RegisterService(&services), VORQA_E_FAILED);
    EXPECT_EQ(dll.DeregisterService(&services), VORQA_E_FAILED);
    EXPECT_EQ(dll.GetRawPanDeviceList(&list), VORQA_E_FAILED);
    EXPECT_EQ(dll.KillRawPanDeviceList(list), VORQA_E_FAILED);
    dll.StopDiscoveryProcess(1);
    dll.UpdateAdvertisedName("before init");

    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].hostName, "kept");
    EXPECT_EQ(services, std::list<int32_t>{101});
}

TEST(Exports, InitializeOnceUninitializeOnce) {
    VorqaDll dll;
    logcapture::Clear();
    ASSERT_EQ(dll.Initialize(5000, "first-identity"), 0u);
    LogWritten(dll);
    EXPECT_EQ(logcapture::Count("Entering ServiceApi::Init"), 1u);
    EXPECT_EQ(logcapture::Count("Exiting ServiceApi::Init"), 1u);

    EXPECT_EQ(dll.Initialize(6000, "second-identity"), VORQA_E_FAILED);
    LogWritten(dll);
    EXPECT_EQ(logcapture::Count("Entering ServiceApi::Init"), 1u);

    // Without the PAN library there is no monitor: no raw list to fetch,
    // and handing one back is a no-op.
    PanDeviceList* list = nullptr;
    EXPECT_EQ(dll.GetRawPanDeviceList(&list), VORQA_E_FAILED);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(dll.KillRawPanDeviceList(nullptr), 0u);

    std::vector<DeviceRecord> devices(2);
    EXPECT_EQ(dll.GetDiscoveredDevices(devices), 0u);
    EXPECT_TRUE(devices.empty());

    EXPECT_EQ(dll.RegisterCallback(nullptr), VORQA_E_FAILED);
    EXPECT_EQ(dll.DeregisterCallback(Notify), 0u);

    EXPECT_EQ(dll.Uninitialize(), 0u);
    EXPECT_EQ(logcapture::Count("Entering ServiceApi::Uninit"), 1u);
    EXPECT_EQ(logcapture::Count("Exiting ServiceApi::Uninit"), 1u);
    EXPECT_EQ(dll.Uninitialize(), VORQA_E_FAILED);

    // A fresh instance after the old one is gone.
    EXPECT_EQ(dll.Initialize(5000, ""), 0u);
    EXPECT_EQ(dll.Uninitialize(), 0u);
}

TEST(Exports, UnloadWithoutUninitializeShutsDownFirst) {
    VorqaDll dll;
    ASSERT_EQ(dll.Initialize(5000, ""), 0u);
    LogWritten(dll);
    logcapture::Clear();
    dll.Unload();
    // The teardown of the components stands between the two lines, on the
    // unloading thread, and all of them are written before FreeLibrary
    // returns; the browse thread may log its start at any time.
    char thread[32];
    std::snprintf(thread, sizeof thread, "(TID=0x%08lx)", GetCurrentThreadId());
    std::vector<std::string> lines;
    for (const std::string& line : logcapture::Lines()) {
        if (line.find(thread) != std::string::npos) lines.push_back(line);
    }
    ASSERT_GE(lines.size(), 2u);
    EXPECT_NE(lines.front().find("Entering ServiceApi::Uninit"), std::string::npos);
    EXPECT_NE(lines.back().find("Exiting ServiceApi::Uninit"), std::string::npos);

    // Loaded again, the library starts from a clean state.
    VorqaDll again;
    EXPECT_EQ(again.Initialize(5000, ""), 0u);
    EXPECT_EQ(again.Uninitialize(), 0u);
}

// Run in a child process: initialise and end the process without
// Vorqa_Uninitialize.
TEST(Exports, ChildEndsWithoutUninitialize) {
    if (std::getenv("VORQA_EXPORTS_CHILD") == nullptr) GTEST_SKIP() << "child mode only";
    logcapture::Uninstall();
    VorqaDll* dll = new VorqaDll();  // left loaded: unloaded by process exit
    ClientCallback callback{Notify, nullptr};
    dll->Initialize(5000, "");
    dll->RegisterCallback(&callback);
    ::ExitProcess(7);
}

DWORD WINAPI QueryForEver(void* parameter) {
    auto* dll = static_cast<VorqaDll*>(parameter);
    for (;;) {
        std::vector<DeviceRecord> devices;
        dll->GetDiscoveredDevices(devices);
    }
    return 0;
}

DWORD WINAPI StopForEver(void* parameter) {
    auto* dll = static_cast<VorqaDll*>(parameter);
    for (;;) dll->StopDiscoveryProcess(1);
    return 0;
}

// The child's body: initialise, start `threads` host threads that call the
// library for ever, and end the process while they run.
[[noreturn]] void EndWhileThreadsCall(LPTHREAD_START_ROUTINE body, int threads) {
    logcapture::Uninstall();
    VorqaDll* dll = new VorqaDll();  // left loaded: unloaded by process exit
    dll->Initialize(5000, "");
    for (int i = 0; i < threads; ++i) ::CreateThread(nullptr, 0, body, dll, 0, nullptr);
    ::Sleep(300);
    ::ExitProcess(7);
}

// Run in a child process: the process ends while other threads of the host
// are inside a locked export (device queries), so one of them most likely
// ends holding the library lock.
TEST(Exports, ChildEndsWhileQueriesRun) {
    if (std::getenv("VORQA_EXPORTS_CHILD") == nullptr) GTEST_SKIP() << "child mode only";
    EndWhileThreadsCall(QueryForEver, 4);
}

// Run in a child process: the process ends while many threads of the host
// are in Vorqa_StopDiscoveryProcess, which takes no library lock but the
// instance gate, so one of them most likely ends holding or waiting for it.
TEST(Exports, ChildEndsWhileStopsRun) {
    if (std::getenv("VORQA_EXPORTS_CHILD") == nullptr) GTEST_SKIP() << "child mode only";
    EndWhileThreadsCall(StopForEver, 32);
}

// The shutdown at process exit must not hang, whatever the host's other
// threads were doing. The child whose threads end inside the instance gate
// only most likely does so runs three times.
TEST(Exports, ProcessExitDoesNotHang) {
    char exe[MAX_PATH];
    ASSERT_NE(::GetModuleFileNameA(nullptr, exe, MAX_PATH), 0u);
    for (const char* child :
         {"Exports.ChildEndsWithoutUninitialize", "Exports.ChildEndsWhileQueriesRun",
          "Exports.ChildEndsWhileStopsRun", "Exports.ChildEndsWhileStopsRun", "Exports.ChildEndsWhileStopsRun"}) {
        std::string command = std::string("\"") + exe + "\" --gtest_filter=" + child;
        ::SetEnvironmentVariableA("VORQA_EXPORTS_CHILD", "1");
        STARTUPINFOA startup{};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION process{};
        BOOL started = ::CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                        &startup, &process);
        ::SetEnvironmentVariableA("VORQA_EXPORTS_CHILD", nullptr);
        ASSERT_TRUE(started) << child;
        DWORD wait = ::WaitForSingleObject(process.hProcess, 15000);
        DWORD code = 0;
        ::GetExitCodeProcess(process.hProcess, &code);
        if (wait != WAIT_OBJECT_0) ::TerminateProcess(process.hProcess, 1);
        ::CloseHandle(process.hThread);
        ::CloseHandle(process.hProcess);
        EXPECT_EQ(wait, WAIT_OBJECT_0) << child;
        EXPECT_EQ(code, 7u) << child;
    }
}

// A host may unload the library right after it started a worker; the
// shutdown must neither wait for a thread that cannot start under the
// loader lock nor leave one behind to run in the unloaded library.
TEST(Exports, UnloadRightAfterRegisterService) {
    for (int round = 0; round < 5; ++round) {
        VorqaDll dll;
        ASSERT_EQ(dll.Initialize(5000, ""), 0u);
        std::list<int32_t> services{101};
        ASSERT_EQ(dll.RegisterService(&services), 0u);
        ULONGLONG start = ::GetTickCount64();
        dll.Unload();
        EXPECT_LT(::GetTickCount64() - start, 3000u) << "round " << round;
    }
    ::Sleep(500);  // a worker left running in unloaded code would crash here
}
