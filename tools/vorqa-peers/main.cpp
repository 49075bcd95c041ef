// vorqa-peers.exe: a host application that lists the other computers on the
// LAN that run it, through Vorqa_Api.dll. See README.md.
#include <windows.h>
#include <shellapi.h>

#include <fcntl.h>
#include <io.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "ModuleVersion.h"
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

std::string Utf8(const std::wstring& text) {
    if (text.empty()) return {};
    int size =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(size > 0 ? size : 0), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr,
                        nullptr);
    return out;
}

std::string Folder(const std::wstring& path) {
    size_t slash = path.find_last_of(L"\\/");
    return Utf8(slash == std::wstring::npos ? path : path.substr(0, slash));
}

void PrintVersion() {
    std::printf("vorqa-peers %s\n", VORQA_VERSION_TEXT);
    for (const wchar_t* module : {L"Vorqa_Api.dll", L"dnssd.dll"}) {
        std::wstring path = LoadedModulePath(module);
        std::string name = Utf8(module);
        if (path.empty()) {
            std::printf("%s: not loaded\n", name.c_str());
        } else {
            std::printf("%s %s (%s)\n", name.c_str(),
                        LoadedModuleVersion(module).value_or("without version").c_str(), Utf8(path).c_str());
        }
    }
}

// The arguments as UTF-8, which the library sends to the peers: argv holds
// them in the ANSI code page, where "Café" is not UTF-8 and "Ω" is lost.
std::vector<std::string> Utf8Arguments(int argc, char** argv) {
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr) return std::vector<std::string>(argv + 1, argv + argc);
    std::vector<std::string> args;
    for (int i = 1; i < count; ++i) args.push_back(Utf8(wide[i]));
    LocalFree(wide);
    return args;
}

}  // namespace

int main(int argc, char** argv) {
    // Output is UTF-8 bytes with "\n" line ends, also into files and pipes.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    SetConsoleOutputCP(CP_UTF8);

    ParsedOptions parsed = ParseOptions(Utf8Arguments(argc, argv));
    if (!parsed.error.empty()) {
        std::fprintf(stderr, "vorqa-peers: %s (--help lists the options)\n", parsed.error.c_str());
        return 2;
    }
    if (parsed.options.help) {
        std::fputs(kPeersUsage, stdout);
        return 0;
    }
    if (parsed.options.version) {
        PrintVersion();
        return 0;
    }
    // Vorqa_Api.dll loads dnssd.dll when it is loaded itself, before main,
    // and keeps working without it: then nothing can be found, and this is
    // the only place that says why.
    if (GetModuleHandleW(L"dnssd.dll") == nullptr) {
        std::fprintf(stderr,
                     "vorqa-peers: no DNS-SD library (dnssd.dll) found beside %s: "
                     "peers cannot be found or find this computer\n",
                     Folder(LoadedModulePath(nullptr)).c_str());
        if (parsed.options.once) return 3;
    }

    PeerScanner scanner(parsed.options);
    activeScanner = &scanner;
    SetConsoleCtrlHandler(&OnConsoleControl, TRUE);
    int code = scanner.Run();
    SetConsoleCtrlHandler(&OnConsoleControl, FALSE);
    activeScanner = nullptr;
    return code;
}
