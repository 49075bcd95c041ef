// The trace file "AggregatedList.txt" in the temporary directory, open for
// the length of one device query. While it is open, `traceFile` holds its
// handle and every record the aggregated list makes or refills is appended:
// the lines are gathered and written in one piece when the query ends, since
// a write per record cost a system call per peer.
#pragma once

#include <windows.h>

#include <cstddef>

#include "platform/win/UniqueResource.h"

// INVALID_HANDLE_VALUE outside a device query.
extern HANDLE traceFile;

class TraceFile {
public:
    // Opens (or creates) the file, shared for reading only, into traceFile;
    // traceFile stays INVALID_HANDLE_VALUE when that fails, for example while
    // another process has the file open for writing. A file past 4 MB is
    // first moved to "AggregatedList.old.txt" (replacing an older one) and a
    // new one is started.
    TraceFile();
    // Writes the gathered lines, then closes the file; traceFile is
    // INVALID_HANDLE_VALUE again.
    ~TraceFile();
    TraceFile(const TraceFile&) = delete;
    TraceFile& operator=(const TraceFile&) = delete;

    // Gathers one line (with its line break) for traceFile; nothing while
    // no trace file is open.
    static void Append(const char* line, size_t length);
    // Appends the gathered lines at the end of traceFile in one write.
    static void WriteGathered();

private:
    UniqueFile file;
};
