// Every test executable installs the log handler before the first test, and
// makes a crash fail the test: under Wine an unhandled exception otherwise
// ends the process with exit code 0, which CTest would count as passed.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>

#include "LogCapture.h"

namespace {

// Prints the crash and the return addresses as module+offset (for addr2line
// against the module's .debug file), then ends with the exception code.
LONG WINAPI FailOnCrash(EXCEPTION_POINTERS* info) {
    std::fprintf(stderr, "unhandled exception 0x%08lX at %p on thread %lu: the test program crashed\n",
                 info->ExceptionRecord->ExceptionCode, info->ExceptionRecord->ExceptionAddress,
                 ::GetCurrentThreadId());
    void* frames[48];
    USHORT count = ::RtlCaptureStackBackTrace(0, 48, frames, nullptr);
    for (USHORT i = 0; i < count; ++i) {
        HMODULE module = nullptr;
        char name[MAX_PATH] = "?";
        if (::GetModuleHandleExA(
                GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                static_cast<LPCSTR>(frames[i]), &module))
            ::GetModuleFileNameA(module, name, MAX_PATH);
        std::fprintf(
            stderr, "  #%u %s+0x%llx\n", i, name,
            static_cast<unsigned long long>(static_cast<char*>(frames[i]) - reinterpret_cast<char*>(module)));
    }
    std::fflush(stderr);
    ::TerminateProcess(::GetCurrentProcess(), info->ExceptionRecord->ExceptionCode);
    return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace

int main(int argc, char** argv) {
    ::SetUnhandledExceptionFilter(FailOnCrash);
    logcapture::Install();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
