// Writes an operation's enter line at once and its exit line when the scope
// ends, on every return. Both lines are given the same arguments; a line may
// use fewer of them (printf leaves the rest alone). The arguments must stay
// valid until the scope ends.
#pragma once

#include <tuple>

#include "diag/CLogger.h"

template <typename... Args>
class [[nodiscard]] LogScope {
public:
    LogScope(const char* enterLine, const char* exitLine, Args... args) : exitLine(exitLine), args(args...) {
        logger.Log(enterLine, args...);
    }
    ~LogScope() {
        std::apply([this](Args... values) { logger.Log(exitLine, values...); }, args);
    }
    LogScope(const LogScope&) = delete;
    LogScope& operator=(const LogScope&) = delete;

private:
    const char* exitLine;
    std::tuple<Args...> args;
};
