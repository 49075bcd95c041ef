// The process's one instance of a host (MdnsHost, WideAreaHost): made and
// opened by the first caller through `open`, which gives null when it cannot
// be had; null for every caller then. It is never destroyed: the module is
// pinned, so its thread may run until the process ends, and no DllMain
// waits for it.
#pragma once

#include <memory>
#include <mutex>

template <typename Host>
Host* OpenOnce(std::unique_ptr<Host> (*open)()) {
    static std::once_flag once;
    static Host* host = nullptr;
    std::call_once(once, [&] { host = open().release(); });
    return host;
}
