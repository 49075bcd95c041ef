// The benchmark's query timer: a host application of Vorqa_Api.dll that
// waits until COUNT of the benchmark's peers ("peer-N") are listed with their machine GUIDs (every TXT
// record known), then times CALLS device queries and Vorqa_Uninitialize.
// With SETTLE_SECONDS it times CALLS more queries that long after the first
// ones: those come while the peers' answers to the library's first queries
// still arrive (hundreds of them over about 100 ms), these on a settled LAN.
// It also counts the log lines that reach the debugger output (a vectored
// handler that only counts, so every output costs what it costs a host)
// and the lines the timed queries added to the trace file. Prints one JSON line.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "Vorqa_Api.h"

namespace {

// The log lines of the timed queries: the lines of this thread between two
// marker calls (a deregistration of a callback that is not registered logs
// an enter and an exit line and changes nothing). The library writes its
// lines in the order they were made, so the count is whole once
// Vorqa_Uninitialize has written what was still queued.
char threadTag[32];
int markers = 0;  // exit lines of the first marker, enter lines of the second
unsigned long long queryLines = 0;
std::mutex countLock;
std::map<DWORD, std::string> pending;  // per writing thread: a line not yet ended

void NoteLine(const std::string& line) {
    if (line.find(threadTag) == std::string::npos) return;
    if (markers == 0 && line.find("Exiting ServiceApi::DeregisterCallback") != std::string::npos) {
        markers = 1;
    } else if (markers == 1 && line.find("Entering ServiceApi::DeregisterCallback") != std::string::npos) {
        markers = 2;
    } else if (markers == 1) {
        ++queryLines;
    }
}

// Only counts: every output then costs what it costs a host without a debugger.
LONG CALLBACK CountLines(EXCEPTION_POINTERS* info) {
    const EXCEPTION_RECORD* record = info->ExceptionRecord;
    if (record->ExceptionCode == DBG_PRINTEXCEPTION_C && record->NumberParameters >= 2) {
        const char* text = reinterpret_cast<const char*>(record->ExceptionInformation[1]);
        std::lock_guard<std::mutex> guard(countLock);
        std::string& line = pending[::GetCurrentThreadId()];
        for (; text != nullptr && *text != '\0'; ++text) {
            if (*text != '\n') {
                line += *text;
                continue;
            }
            NoteLine(line);
            line.clear();
        }
    }
    return EXCEPTION_CONTINUE_SEARCH;
}

void Marker(uint32_t, void*) {}

std::string TracePath(const char* name) {
    char dir[MAX_PATH] = {};
    ::GetTempPathA(MAX_PATH, dir);
    return std::string(dir) + name;
}

// The file's text from `offset` on (empty when it is shorter or missing).
std::string TextFrom(const std::string& path, unsigned long long offset) {
    HANDLE file = ::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return {};
    LARGE_INTEGER size{};
    std::string text;
    if (::GetFileSizeEx(file, &size) && static_cast<unsigned long long>(size.QuadPart) > offset) {
        text.resize(static_cast<size_t>(size.QuadPart - offset));
        LARGE_INTEGER at;
        at.QuadPart = static_cast<LONGLONG>(offset);
        DWORD read = 0;
        ::SetFilePointerEx(file, at, nullptr, FILE_BEGIN);
        ::ReadFile(file, text.data(), static_cast<DWORD>(text.size()), &read, nullptr);
        text.resize(read);
    }
    ::CloseHandle(file);
    return text;
}

// Without reading the file: the timed queries follow each other, and a read
// of megabytes of trace between them would leave them cold caches.
unsigned long long SizeOf(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!::GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return 0;
    return (static_cast<unsigned long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

// Lines added to the trace file since it was `before` bytes long; a file
// moved to AggregatedList.old.txt meanwhile is counted from there.
size_t TraceLinesSince(unsigned long long before) {
    const std::string current = TracePath("AggregatedList.txt");
    std::string added = TextFrom(current, before);
    if (SizeOf(current) < before)
        added = TextFrom(TracePath("AggregatedList.old.txt"), before) + TextFrom(current, 0);
    size_t lines = 0;
    for (size_t at = 0; (at = added.find("\r\n", at)) != std::string::npos; at += 2) ++lines;
    return lines;
}

double Milliseconds(LARGE_INTEGER from, LARGE_INTEGER to) {
    LARGE_INTEGER frequency;
    ::QueryPerformanceFrequency(&frequency);
    return (to.QuadPart - from.QuadPart) * 1000.0 / frequency.QuadPart;
}

// Times `calls` device queries, sorted; adds the trace lines they wrote.
std::vector<double> TimeQueries(int calls, std::vector<DeviceRecord>& devices, size_t& traceLines) {
    std::vector<double> times;
    for (int i = 0; i < calls; ++i) {
        const unsigned long long traceBefore = SizeOf(TracePath("AggregatedList.txt"));
        LARGE_INTEGER before, after;
        ::QueryPerformanceCounter(&before);
        Vorqa_GetDiscoveredDevices(devices);
        ::QueryPerformanceCounter(&after);
        times.push_back(Milliseconds(before, after));
        traceLines += TraceLinesSince(traceBefore);
    }
    std::sort(times.begin(), times.end());
    return times;
}

double Min(const std::vector<double>& times) { return times.empty() ? 0 : times.front(); }
double Median(const std::vector<double>& times) { return times.empty() ? 0 : times[times.size() / 2]; }

size_t Known(const std::vector<DeviceRecord>& devices) {
    return std::count_if(devices.begin(), devices.end(), [](const DeviceRecord& d) {
        return !d.machineGuid.empty() && d.hostName.rfind("peer-", 0) == 0;
    });
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: query-timer.exe COUNT [CALLS] [WAIT_SECONDS] [SETTLE_SECONDS]\n");
        return 2;
    }
    const size_t count = std::strtoul(argv[1], nullptr, 10);
    const int calls = argc > 2 ? std::atoi(argv[2]) : 20;
    const ULONGLONG waitMs = (argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 300) * 1000;
    const DWORD settleMs = (argc > 4 ? std::strtoul(argv[4], nullptr, 10) : 0) * 1000;
    if (Vorqa_Initialize(5001, std::string()) != 0) return 1;
    std::vector<DeviceRecord> devices;
    const ULONGLONG start = ::GetTickCount64();
    while (::GetTickCount64() - start < waitMs) {
        Vorqa_GetDiscoveredDevices(devices);
        if (Known(devices) >= count) break;
        ::Sleep(200);
    }
    const size_t listed = Known(devices);
    std::snprintf(threadTag, sizeof(threadTag), "(TID=0x%08lx)",
                  static_cast<unsigned long>(::GetCurrentThreadId()));
    ::AddVectoredExceptionHandler(1, CountLines);
    size_t traceLines = 0;
    Vorqa_DeregisterCallback(Marker);
    const std::vector<double> times = TimeQueries(calls, devices, traceLines);
    // The log lines counted are those between the markers: the first series'.
    Vorqa_DeregisterCallback(Marker);
    std::vector<double> settled;
    if (settleMs > 0) {
        ::Sleep(settleMs);
        size_t settledTraceLines = 0;
        settled = TimeQueries(calls, devices, settledTraceLines);
    }
    LARGE_INTEGER before, after;
    ::QueryPerformanceCounter(&before);
    Vorqa_Uninitialize();
    ::QueryPerformanceCounter(&after);
    std::printf(
        "{\"listed\":%zu,\"devices\":%zu,\"calls\":%d,\"min_ms\":%.2f,\"median_ms\":%.2f,\"max_ms\":%.2f,"
        "\"settle_s\":%lu,\"settled_min_ms\":%.2f,\"settled_median_ms\":%.2f,\"uninit_ms\":%.1f,"
        "\"log_lines_per_query\":%.0f,\"trace_lines_per_query\":%.0f}\n",
        listed, devices.size(), calls, Min(times), Median(times), times.empty() ? 0 : times.back(),
        static_cast<unsigned long>(settleMs / 1000), Min(settled), Median(settled), Milliseconds(before, after),
        calls > 0 ? static_cast<double>(queryLines) / calls : 0.0,
        calls > 0 ? static_cast<double>(traceLines) / calls : 0.0);
    return 0;
}
