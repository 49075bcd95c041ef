// The library's entry point: process detach shuts the service down before
// static finalisation releases the state it uses.
#include <windows.h>

#include "Vorqa_Api.h"
#include "win/WorkerWait.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
    if (reason == DLL_PROCESS_DETACH) {
        // A non-null reserved argument means the process is ending: its other
        // threads are gone and will never set their end events.
        if (reserved != nullptr) processExiting.store(true);
        Vorqa_Uninitialize();
    }
    return TRUE;
}
