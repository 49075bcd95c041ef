// The process-wide diagnostic logger: every line goes to the debugger output,
// prefixed with the host executable's file name and the calling thread's id.
#pragma once

class CLogger {
public:
    CLogger();
    virtual ~CLogger();
    CLogger(const CLogger&) = delete;
    CLogger& operator=(const CLogger&) = delete;

    // printf-style. Never throws; a message too long for the line is cut.
    void Log(const char* format, ...) __attribute__((format(gnu_printf, 2, 3)));

private:
    bool InitModuleName();

    char moduleName[261];
};

// Created during the library's static initialisation (see LibraryGlobals.cpp).
extern CLogger logger;

// The "(%X)" identity of an object in log lines: the low 32 bits of its address.
inline unsigned int LogId(const void* object) {
    return static_cast<unsigned int>(reinterpret_cast<unsigned long long>(object));
}

// The report of a guarded call (win/GuardedCall.h) whose line is
// "<where> -- EXCEPTION(<text>)".
inline auto ExceptionLine(const char* where) {
    return [where](const char* what) { logger.Log("%s -- EXCEPTION(%s)", where, what); };
}
