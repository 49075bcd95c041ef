#include "ProviderLog.h"

#include <windows.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "ControlNames.h"

void ProviderLog(const char* format, ...) {
    char line[600];
    va_list args;
    va_start(args, format);
    int length = std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (length < 0) return;
    // Names from the network are part of many lines: a line break in one
    // must not start a line of its own in the debugger output.
    std::string text = ControlNames::Printable(std::string_view(line, std::min<size_t>(length, sizeof line - 1)));
    if (text.size() > sizeof line - 2) text.resize(sizeof line - 2);
    text += '\n';
    ::OutputDebugStringA(text.c_str());
}
