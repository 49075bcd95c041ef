// vorqa-peers.exe: a host application that lists the other computers on the
// LAN that run it, through Vorqa_Api.dll. See README.md.
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <atomic>
#include <cstdio>

#include "PeerScanner.h"
#include "PeersOptions.h"

namespace {

std::atomic<PeerScanner*> activeScanner{nullptr};

// Runs on a thread of its own. Ctrl+C and Ctrl+Break end the main loop,
// which uninitialises the library; for a closing console the process ends
// when this returns, so it waits for that first.
BOOL WINAPI OnConsoleControl(DWORD type) {
    PeerScanner* scanner = activeScanner;
    if (scanner == nullptr) return FALSE;
    scanner->Stop();
    if (type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT) {
        scanner->WaitUntilFinished(5000);
    }
    return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
    // Output is UTF-8 bytes with "\n" line ends, also into files and pipes.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    SetConsoleOutputCP(CP_UTF8);

    ParsedOptions parsed = ParseOptions(std::vector<std::string>(argv + 1, argv + argc));
    if (!parsed.error.empty()) {
        std::fprintf(stderr, "vorqa-peers: %s (--help lists the options)\n", parsed.error.c_str());
        return 2;
    }
    if (parsed.options.help) {
        std::fputs(kPeersUsage, stdout);
        return 0;
    }

    PeerScanner scanner(parsed.options);
    activeScanner = &scanner;
    SetConsoleCtrlHandler(&OnConsoleControl, TRUE);
    int code = scanner.Run();
    SetConsoleCtrlHandler(&OnConsoleControl, FALSE);
    activeScanner = nullptr;
    return code;
}
