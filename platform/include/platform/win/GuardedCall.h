// The frame of every call whose failure must not pass into a library that
// called us (DNS-SD, PAN) or out to the host application: an exception ends
// the call, `report` writes its line and the call gives `failed`.
#pragma once

#include <exception>
#include <new>
#include <type_traits>
#include <utility>

// `report` receives the failure's text, "unknown" for one that carries none.
// It writes through whichever log its DLL has, so this frame needs none.
// The call's own result type decides; `failed` and `outOfMemory` are
// converted to it. `outOfMemory` is for callers whose contract tells a
// failed allocation apart (a DNS-SD library's NoMemory, say).
template <typename Call, typename Report, typename Result = std::invoke_result_t<Call&>>
Result GuardedCall(std::type_identity_t<Result> failed, std::type_identity_t<Result> outOfMemory, Call&& call,
                   Report&& report) {
    try {
        return call();
    } catch (const std::bad_alloc& e) {
        report(e.what());
        return outOfMemory;
    } catch (const std::exception& e) {
        report(e.what());
    } catch (...) {
        report("unknown");
    }
    return failed;
}

template <typename Call, typename Report, typename Result = std::invoke_result_t<Call&>>
Result GuardedCall(std::type_identity_t<Result> failed, Call&& call, Report&& report) {
    return GuardedCall(failed, failed, std::forward<Call>(call), std::forward<Report>(report));
}

// For calls that give nothing back.
template <typename Call, typename Report>
void GuardedCall(Call&& call, Report&& report) {
    GuardedCall(
        0,
        [&] {
            call();
            return 0;
        },
        report);
}
