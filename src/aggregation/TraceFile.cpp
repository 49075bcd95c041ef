#include "aggregation/TraceFile.h"

#include <cstdio>

HANDLE traceFile = INVALID_HANDLE_VALUE;

TraceFile::TraceFile() {
    char directory[MAX_PATH] = {};
    DWORD length = ::GetTempPathA(sizeof(directory), directory);
    if (length == 0 || length >= sizeof(directory)) return;
    char path[MAX_PATH] = {};
    int written = std::snprintf(path, sizeof(path), "%sAggregatedList.txt", directory);
    if (written < 0 || written >= static_cast<int>(sizeof(path))) return;
    file.reset(::CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                             OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    traceFile = file.get();
}

TraceFile::~TraceFile() { traceFile = INVALID_HANDLE_VALUE; }
