// Eight host threads call every export of Vorqa_Api.dll in turn for a given
// time and print, per export, how long its calls took: the count, the
// median, the 90th and 99th percentiles and the longest, in milliseconds.
//   export_stress.exe SECONDS [THREADS] [steady]
// "steady" leaves Vorqa_Initialize and Vorqa_Uninitialize out of the turns,
// so that the instance stands throughout.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <list>
#include <string>
#include <thread>
#include <vector>

#include "VorqaDll.h"

namespace {

void OnChanged(uint32_t, void*) {}

struct Export {
    const char* name;
    void (*call)(VorqaDll& dll, int thread);
};

const Export kExports[] = {
    {"Vorqa_Initialize", [](VorqaDll& dll, int) { dll.Initialize(5000, ""); }},
    {"Vorqa_RegisterCallback",
     [](VorqaDll& dll, int) {
         static ClientCallback callback{&OnChanged, nullptr};
         dll.RegisterCallback(&callback);
     }},
    {"Vorqa_GetDiscoveredDevices",
     [](VorqaDll& dll, int) {
         std::vector<DeviceRecord> devices;
         dll.GetDiscoveredDevices(devices);
     }},
    {"Vorqa_RegisterService",
     [](VorqaDll& dll, int thread) {
         std::list<int32_t> services{100 + thread % 4};
         dll.RegisterService(&services);
     }},
    {"Vorqa_UpdateAdvertisedName",
     [](VorqaDll& dll, int thread) { dll.UpdateAdvertisedName("stress " + std::to_string(thread)); }},
    {"Vorqa_GetRawPanDeviceList",
     [](VorqaDll& dll, int) {
         PanDeviceList* list = nullptr;
         if (dll.GetRawPanDeviceList(&list) == 0 && list != nullptr) dll.KillRawPanDeviceList(list);
     }},
    {"Vorqa_KillRawPanDeviceList", [](VorqaDll& dll, int) { dll.KillRawPanDeviceList(nullptr); }},
    {"Vorqa_StopDiscoveryProcess", [](VorqaDll& dll, int) { dll.StopDiscoveryProcess(0); }},
    {"Vorqa_DeregisterService",
     [](VorqaDll& dll, int thread) {
         std::list<int32_t> services{100 + thread % 4};
         dll.DeregisterService(&services);
     }},
    {"Vorqa_DeregisterCallback", [](VorqaDll& dll, int) { dll.DeregisterCallback(&OnChanged); }},
    {"Vorqa_Uninitialize", [](VorqaDll& dll, int) { dll.Uninitialize(); }},
};
constexpr size_t kExportCount = sizeof(kExports) / sizeof(kExports[0]);

double Percentile(const std::vector<double>& sorted, double p) {
    if (sorted.empty()) return 0;
    return sorted[std::min(sorted.size() - 1, static_cast<size_t>(p * static_cast<double>(sorted.size())))];
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 600;
    const int threads = argc > 2 ? std::atoi(argv[2]) : 8;
    const bool steady = argc > 3 && std::string(argv[3]) == "steady";
    VorqaDll dll;
    dll.Initialize(5000, "");
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    std::vector<std::vector<std::vector<double>>> latencies(threads,
                                                            std::vector<std::vector<double>>(kExportCount));
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            // Each thread starts at another export, so that all of them run at once.
            for (size_t i = static_cast<size_t>(t); std::chrono::steady_clock::now() < end; ++i) {
                const Export& e = kExports[i % kExportCount];
                if (steady && (e.call == kExports[0].call || e.call == kExports[kExportCount - 1].call)) continue;
                auto began = std::chrono::steady_clock::now();
                e.call(dll, t);
                latencies[t][i % kExportCount].push_back(
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count());
            }
        });
    }
    for (auto& worker : workers) worker.join();
    dll.Uninitialize();
    std::printf("%d threads, %d s\n%-28s %8s %9s %9s %9s %9s\n", threads, seconds, "export", "calls", "p50 ms",
                "p90 ms", "p99 ms", "max ms");
    double worst = 0;
    for (size_t e = 0; e < kExportCount; ++e) {
        std::vector<double> all;
        if (steady && (e == 0 || e == kExportCount - 1)) continue;
        for (const auto& perThread : latencies) all.insert(all.end(), perThread[e].begin(), perThread[e].end());
        std::sort(all.begin(), all.end());
        double longest = all.empty() ? 0 : all.back();
        worst = std::max(worst, longest);
        std::printf("%-28s %8zu %9.1f %9.1f %9.1f %9.1f\n", kExports[e].name, all.size(), Percentile(all, 0.5),
                    Percentile(all, 0.9), Percentile(all, 0.99), longest);
    }
    std::printf("worst single call: %.1f ms\n", worst);
    return 0;
}
