// peer-list.exe: starts Vorqa_Api, announces this computer with service 101,
// and prints the peers it finds until it has seen as many as asked for.
//
//   peer-list.exe [PEERS [SECONDS]]    (default: 1 peer, 30 s)
//
// Exit code 0 when PEERS peers were listed in time, 1 otherwise.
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

int main(int argc, char** argv) {
    const size_t wanted = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(argc > 2 ? std::atoi(argv[2]) : 30);

    if (Vorqa_Initialize(5000, "") != 0) {  // our port; "" = the registry's machine GUID
        std::fprintf(stderr, "peer-list: Vorqa_Initialize failed\n");
        return 1;
    }
    ClientCallback callback{&OnDevicesChanged, nullptr};  // the library keeps a copy
    Vorqa_RegisterCallback(&callback);
    std::list<int32_t> services{101};
    Vorqa_RegisterService(&services);  // starts advertising; blocks about 1 s

    std::vector<DeviceRecord> devices;
    while (std::chrono::steady_clock::now() < deadline) {
        {
            // A peer's new TXT record raises no event: look every 2 s as well.
            std::unique_lock<std::mutex> lock(mutex);
            wake.wait_for(lock, std::chrono::seconds(2), [] { return changed; });
            changed = false;
        }
        Vorqa_GetDiscoveredDevices(devices);  // replaces the contents; may take up to 3 s
        size_t peers = 0;
        for (const DeviceRecord& d : devices) peers += d.validBonjour ? 1 : 0;
        if (peers >= wanted) break;
    }
    for (const DeviceRecord& d : devices) {
        std::printf("%s guid=%s port=%d services=%zu%s\n", d.hostName.c_str(), d.machineGuid.c_str(), d.port,
                    d.serviceIds.size(), d.validPan ? " (PAN)" : "");
    }
    std::fflush(stdout);

    Vorqa_DeregisterCallback(&OnDevicesChanged);
    Vorqa_Uninitialize();  // waits for the library's threads: 2-3 s
    size_t peers = 0;
    for (const DeviceRecord& d : devices) peers += d.validBonjour ? 1 : 0;
    return peers >= wanted ? 0 : 1;
}
