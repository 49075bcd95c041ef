#include "LogCapture.h"

#include <windows.h>

#include <map>
#include <mutex>

namespace logcapture {

namespace {

// Never destroyed: the library's logger writes its last lines during static
// finalisation, possibly after this file's objects would have gone.
struct Captured {
    std::mutex mutex;
    std::vector<std::string> outputs;
    std::vector<std::string> lines;
    std::map<DWORD, std::string> partial;
};
Captured& captured = *new Captured;
std::mutex& mutex = captured.mutex;
std::vector<std::string>& outputs = captured.outputs;
std::vector<std::string>& lines = captured.lines;
std::map<DWORD, std::string>& partial = captured.partial;
void* handle = nullptr;
void (*flushLog)() = nullptr;

void Flush() {
    if (flushLog != nullptr) flushLog();
}

LONG CALLBACK Handler(EXCEPTION_POINTERS* info) {
    const EXCEPTION_RECORD* record = info->ExceptionRecord;
    if (record->ExceptionCode != DBG_PRINTEXCEPTION_C || record->NumberParameters < 2)
        return EXCEPTION_CONTINUE_SEARCH;
    const char* text = reinterpret_cast<const char*>(record->ExceptionInformation[1]);
    if (text == nullptr) return EXCEPTION_CONTINUE_EXECUTION;
    std::lock_guard<std::mutex> guard(mutex);
    outputs.emplace_back(text);
    std::string& pending = partial[::GetCurrentThreadId()];
    pending += text;
    for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
        lines.push_back(pending.substr(0, end));
        pending.erase(0, end + 1);
    }
    return EXCEPTION_CONTINUE_EXECUTION;
}

}  // namespace

void Install() {
    static bool installed = [] { return (handle = ::AddVectoredExceptionHandler(1, Handler)) != nullptr; }();
    (void)installed;
}

void Uninstall() {
    Install();
    if (handle != nullptr) ::RemoveVectoredExceptionHandler(handle);
    handle = nullptr;
}

void SetFlush(void (*flush)()) { flushLog = flush; }

std::vector<std::string> Outputs() {
    Install();
    Flush();
    std::lock_guard<std::mutex> guard(mutex);
    return outputs;
}

std::vector<std::string> Lines() {
    Install();
    Flush();
    std::lock_guard<std::mutex> guard(mutex);
    return lines;
}

void Clear() {
    Install();
    Flush();
    std::lock_guard<std::mutex> guard(mutex);
    outputs.clear();
    lines.clear();
    partial.clear();
}

size_t Count(const std::string& text) {
    size_t n = 0;
    for (const std::string& line : Lines())
        if (line.find(text) != std::string::npos) ++n;
    return n;
}

bool Contains(const std::string& text) { return Count(text) > 0; }

bool WaitFor(const std::string& text, unsigned timeoutMs, size_t occurrences) {
    ULONGLONG deadline = ::GetTickCount64() + timeoutMs;
    while (Count(text) < occurrences) {
        if (::GetTickCount64() >= deadline) return false;
        ::Sleep(10);
    }
    return true;
}

}  // namespace logcapture
