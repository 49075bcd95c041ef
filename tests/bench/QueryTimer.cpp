// The benchmark's query timer: a host application of Vorqa_Api.dll that
// waits until COUNT of the benchmark's peers ("peer-N") are listed with their machine GUIDs (every TXT
// record known), then times CALLS device queries and Vorqa_Uninitialize.
// Prints one JSON line.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Vorqa_Api.h"

namespace {

double Milliseconds(LARGE_INTEGER from, LARGE_INTEGER to) {
    LARGE_INTEGER frequency;
    ::QueryPerformanceFrequency(&frequency);
    return (to.QuadPart - from.QuadPart) * 1000.0 / frequency.QuadPart;
}

size_t Known(const std::vector<DeviceRecord>& devices) {
    return std::count_if(devices.begin(), devices.end(),
                         [](const DeviceRecord& d) {
        return !d.machineGuid.empty() && d.hostName.rfind("peer-", 0) == 0;
    });
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: query-timer.exe COUNT [CALLS] [WAIT_SECONDS]\n");
        return 2;
    }
    const size_t count = std::strtoul(argv[1], nullptr, 10);
    const int calls = argc > 2 ? std::atoi(argv[2]) : 20;
    const ULONGLONG waitMs = (argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 300) * 1000;
    if (Vorqa_Initialize(5001, std::string()) != 0) return 1;
    std::vector<DeviceRecord> devices;
    const ULONGLONG start = ::GetTickCount64();
    while (::GetTickCount64() - start < waitMs) {
        Vorqa_GetDiscoveredDevices(devices);
        if (Known(devices) >= count) break;
        ::Sleep(200);
    }
    const size_t listed = Known(devices);
    std::vector<double> times;
    for (int i = 0; i < calls; ++i) {
        LARGE_INTEGER before, after;
        ::QueryPerformanceCounter(&before);
        Vorqa_GetDiscoveredDevices(devices);
        ::QueryPerformanceCounter(&after);
        times.push_back(Milliseconds(before, after));
    }
    std::sort(times.begin(), times.end());
    LARGE_INTEGER before, after;
    ::QueryPerformanceCounter(&before);
    Vorqa_Uninitialize();
    ::QueryPerformanceCounter(&after);
    std::printf("{\"listed\":%zu,\"calls\":%d,\"min_ms\":%.2f,\"median_ms\":%.2f,\"max_ms\":%.2f,\"uninit_ms\":%.1f}\n",
                listed, calls, times.empty() ? 0 : times.front(), times.empty() ? 0 : times[times.size() / 2],
                times.empty() ? 0 : times.back(), Milliseconds(before, after));
    return 0;
}
