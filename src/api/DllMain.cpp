// The library's entry point: process detach shuts the service down before
// static finalisation releases the state it uses.
#include <windows.h>

#include "Vorqa_Api.h"
#include "diag/CLogger.h"
#include "platform/win/WorkerWait.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
    if (reason == DLL_PROCESS_ATTACH) {
        // Winsock stays loaded once we have used it: a host that loads and
        // unloads the library again and again would otherwise unload it each
        // time, and Wine's Winsock keeps per-thread data across that which its
        // next socket call on the same thread reads after it is gone.
        HMODULE winsock = nullptr;
        ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_PIN, L"ws2_32.dll", &winsock);
    }
    NoteProcessDetach(reason, reserved);
    if (reason == DLL_PROCESS_DETACH) {
        Vorqa_Uninitialize();
        // The log's writer ends here, well before the library's code is
        // unmapped; what static finalisation logs is written by its callers.
        logger.StopWriter();
    }
    return TRUE;
}
