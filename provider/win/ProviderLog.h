// The provider's diagnostic lines, on the debugger output like the library's.
#pragma once

void ProviderLog(const char* format, ...) __attribute__((format(gnu_printf, 1, 2)));
