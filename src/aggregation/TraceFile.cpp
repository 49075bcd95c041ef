#include "aggregation/TraceFile.h"

#include <cstdio>
#include <string>

HANDLE traceFile = INVALID_HANDLE_VALUE;

namespace {

// The lines of the running query: queries run one at a time, under apiLock.
std::string gathered;

// A query at a thousand peers writes about 100 KB; an hour of such queries
// every two seconds would be 450 MB, so the file is bounded.
constexpr ULONGLONG kRolloverBytes = 4ull * 1024 * 1024;

HANDLE Open(const char* path) {
    return ::CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
}

bool Format(char (&path)[MAX_PATH], const char* directory, const char* name) {
    int written = std::snprintf(path, sizeof(path), "%s%s", directory, name);
    return written >= 0 && written < static_cast<int>(sizeof(path));
}

}  // namespace

TraceFile::TraceFile() {
    char directory[MAX_PATH] = {};
    DWORD length = ::GetTempPathA(sizeof(directory), directory);
    if (length == 0 || length >= sizeof(directory)) return;
    char path[MAX_PATH] = {};
    char oldPath[MAX_PATH] = {};
    if (!Format(path, directory, "AggregatedList.txt") || !Format(oldPath, directory, "AggregatedList.old.txt"))
        return;
    file.reset(Open(path));
    LARGE_INTEGER size{};
    if (file && ::GetFileSizeEx(file.get(), &size) && static_cast<ULONGLONG>(size.QuadPart) > kRolloverBytes) {
        // Replaces an older one. Where the move fails (a reader holds the
        // file), the lines go on being appended to this one.
        file.reset();
        ::MoveFileExA(path, oldPath, MOVEFILE_REPLACE_EXISTING);
        file.reset(Open(path));
    }
    traceFile = file.get();
}

TraceFile::~TraceFile() {
    WriteGathered();
    traceFile = INVALID_HANDLE_VALUE;
}

void TraceFile::Append(const char* line, size_t length) {
    if (traceFile == INVALID_HANDLE_VALUE) return;
    gathered.append(line, length);
}

void TraceFile::WriteGathered() {
    if (traceFile != INVALID_HANDLE_VALUE && !gathered.empty()) {
        ::SetFilePointer(traceFile, 0, nullptr, FILE_END);
        DWORD written = 0;
        ::WriteFile(traceFile, gathered.data(), static_cast<DWORD>(gathered.size()), &written, nullptr);
    }
    gathered.clear();
}
