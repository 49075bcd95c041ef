// peer-list.exe: starts Vorqa_Api, announces this computer with service 101,
// follows the device list for a while and prints the peers it lists then.
//
//   peer-list.exe [SECONDS [PEERS]]    (default: 10 s, 1 peer)
//
// Exit code 0 when at least PEERS peers are listed at the end, 1 otherwise.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <list>
#include <mutex>
#include <vector>

#include "Vorqa_Api.h"

namespace {

std::mutex mutex;
std::condition_variable wake;
bool changed = false;

// Runs on a thread of the library, which may hold its own locks: it must not
// call the library, so it only wakes the main thread.
void OnDevicesChanged(uint32_t event, void*) {
    if (event != EVENT_DEVICES_CHANGED) return;
    std::lock_guard<std::mutex> lock(mutex);
    changed = true;
    wake.notify_one();
}

}  // namespace

void Print(const std::vector<DeviceRecord>& devices) {
    for (const DeviceRecord& d : devices) {
        std::printf("%s guid=%s port=%d services=%zu%s%s\n", d.hostName.c_str(), d.machineGuid.c_str(), d.port,
                    d.serviceIds.size(), d.validBonjour ? " (DNS-SD)" : "", d.validPan ? " (PAN)" : "");
    }
    std::fflush(stdout);
}

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
    const size_t wanted = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 1;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);

    if (Vorqa_Initialize(5000, "") != 0) {  // our port; "" = the registry's machine GUID
        std::fprintf(stderr, "peer-list: Vorqa_Initialize failed\n");
        return 1;
    }
    ClientCallback callback{&OnDevicesChanged, nullptr};  // the library keeps a copy
    Vorqa_RegisterCallback(&callback);
    std::list<int32_t> services{101};
    Vorqa_RegisterService(&services);  // starts advertising

    std::vector<DeviceRecord> devices;
    size_t shown = 0;
    while (std::chrono::steady_clock::now() < end) {
        {
            // Every change of the list raises the event, a peer's new TXT
            // record too, so there is nothing to look for without one.
            std::unique_lock<std::mutex> lock(mutex);
            if (!wake.wait_until(lock, end, [] { return changed; })) break;
            changed = false;
        }
        Vorqa_GetDiscoveredDevices(devices);  // replaces the contents; may take up to about 1 s
        if (devices.size() != shown) {
            shown = devices.size();
            std::printf("peer-list: %zu device(s)\n", shown);
            std::fflush(stdout);
        }
    }
    Print(devices);

    Vorqa_DeregisterCallback(&OnDevicesChanged);
    Vorqa_Uninitialize();  // withdraws the service and waits for the library's threads
    size_t peers = 0;
    for (const DeviceRecord& d : devices) peers += d.validBonjour ? 1 : 0;
    return peers >= wanted ? 0 : 1;
}
