#include "diag/CLogger.h"

#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

namespace {
constexpr size_t kLineSize = 2048;
}

CLogger::CLogger() { std::memset(moduleName, 0, sizeof(moduleName)); }

CLogger::~CLogger() = default;

bool CLogger::InitModuleName() {
    char path[261] = {};
    if (::GetModuleFileNameA(nullptr, path, 260) == 0) return false;
    const char* slash = std::strrchr(path, '\\');
    const char* name = slash ? slash + 1 : path;
    // Two threads may both get here first; both write the same text.
    std::snprintf(moduleName, sizeof(moduleName), "%s", name);
    return true;
}

void CLogger::Log(const char* format, ...) {
    if (moduleName[0] == '\0' && !InitModuleName()) return;
    std::unique_ptr<char[]> line;
    try {
        line.reset(new char[kLineSize]);
        int prefix = std::snprintf(line.get(), kLineSize, "[%s(TID=0x%08lx)]", moduleName,
                                   static_cast<unsigned long>(::GetCurrentThreadId()));
        if (prefix < 0) throw std::bad_alloc();
        if (static_cast<size_t>(prefix) >= kLineSize) prefix = kLineSize - 1;
        va_list args;
        va_start(args, format);
        // vsnprintf cuts a message that does not fit and always terminates the line.
        std::vsnprintf(line.get() + prefix, kLineSize - prefix, format ? format : "", args);
        va_end(args);
        ::OutputDebugStringA(line.get());
        ::OutputDebugStringA("\n");
    } catch (...) {
        ::OutputDebugStringA("!!!*** Exception in CLogger::Log ***!!!\n");
    }
}
