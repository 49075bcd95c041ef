// The frame of every call whose failure must not pass into a library that
// called us (DNS-SD, PAN) or out to the host application: an exception ends
// the call, `report` writes its line and the call gives `failed`.
#pragma once

#include <exception>
#include <type_traits>

// `report` receives the failure's text, "unknown" for one that carries none.
// It writes through whichever log its DLL has, so this frame needs none.
// The call's own result type decides; `failed` is converted to it.
template <typename Call, typename Report, typename Result = std::invoke_result_t<Call&>>
Result GuardedCall(std::type_identity_t<Result> failed, Call&& call, Report&& report) {
    try {
        return call();
    } catch (const std::exception& e) {
        report(e.what());
    } catch (...) {
        report("unknown");
    }
    return failed;
}

// For calls that give nothing back.
template <typename Call, typename Report>
void GuardedCall(Call&& call, Report&& report) {
    GuardedCall(0, [&] {
        call();
        return 0;
    }, report);
}
