// The trace file "AggregatedList.txt" in the temporary directory, open for
// the length of one device query. While it is open, `traceFile` holds its
// handle and every record the aggregated list makes or refills is appended.
#pragma once

#include <windows.h>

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
    // Closes the file; traceFile is INVALID_HANDLE_VALUE again.
    ~TraceFile();
    TraceFile(const TraceFile&) = delete;
    TraceFile& operator=(const TraceFile&) = delete;

private:
    UniqueFile file;
};
