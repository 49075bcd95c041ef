// The C++ runtime, linked into each of our DLLs, takes a reserve for
// exceptions thrown when memory is short (about 73 KB) from the C runtime's
// heap when the DLL is loaded, and never gives it back: each load and unload
// of a DLL by a host kept one. Each DLL defines one object of this class
// with init_priority 101, so that it is made before every other static object
// of the DLL and destroyed after all of them, on detach after DllMain: nothing
// of the DLL runs or throws any more, and the reserve is freed. At process
// exit (processExiting) it is left to the process's end.
#pragma once

#include "platform/win/WorkerWait.h"

// The runtime's own function (libstdc++), which frees the reserve; its name
// is the runtime's.
namespace __gnu_cxx {
void __freeres();  // NOLINT(bugprone-reserved-identifier)
}

class ExceptionPoolRelease {
public:
    ExceptionPoolRelease() = default;
    ~ExceptionPoolRelease() {
        if (!processExiting.load()) __gnu_cxx::__freeres();
    }
    ExceptionPoolRelease(const ExceptionPoolRelease&) = delete;
    ExceptionPoolRelease& operator=(const ExceptionPoolRelease&) = delete;
};
