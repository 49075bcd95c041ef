#include "ProviderLog.h"

#include <windows.h>

#include <cstdarg>
#include <cstdio>

void ProviderLog(const char* format, ...) {
    char line[600];
    va_list args;
    va_start(args, format);
    int length = std::vsnprintf(line, sizeof line - 1, format, args);
    va_end(args);
    if (length < 0) return;
    size_t end = static_cast<size_t>(length) < sizeof line - 2 ? static_cast<size_t>(length) : sizeof line - 2;
    line[end] = '\n';
    line[end + 1] = '\0';
    ::OutputDebugStringA(line);
}
