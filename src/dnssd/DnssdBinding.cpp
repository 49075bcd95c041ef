#include "dnssd/DnssdBinding.h"

#include <atomic>

DnssdLibrary::DnssdLibrary()
    : module_(::LoadLibraryExW(L"dnssd.dll", nullptr, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS)) {}

DnssdLibrary::~DnssdLibrary() = default;

namespace {

// One stored address per entry point. Two first calls may look it up at the
// same time; both store the same address.
template <typename Fn>
class EntryPoint {
public:
    explicit constexpr EntryPoint(const char* name) : name_(name) {}

    Fn Get() {
        HMODULE module = dnssdLibrary.Module();
        if (module == nullptr) {
            address_.store(nullptr, std::memory_order_relaxed);
            return nullptr;
        }
        Fn fn = address_.load(std::memory_order_acquire);
        if (fn == nullptr) {
            fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(::GetProcAddress(module, name_)));
            address_.store(fn, std::memory_order_release);
        }
        return fn;
    }

private:
    const char* name_;
    std::atomic<Fn> address_{nullptr};
};

#define DNSSD_ENTRY(result, name, parameters, arguments, missing) \
    EntryPoint<decltype(&dnssd::name)> name##Entry(#name);
DNSSD_ENTRY_POINTS(DNSSD_ENTRY)
#undef DNSSD_ENTRY

}  // namespace

namespace dnssd {

// `arguments` is the parenthesised argument list itself.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define DNSSD_WRAPPER(result, name, parameters, arguments, missing) \
    result name parameters {                                        \
        auto fn = name##Entry.Get();                                \
        return fn ? fn arguments : missing;                         \
    }
DNSSD_ENTRY_POINTS(DNSSD_WRAPPER)
#undef DNSSD_WRAPPER
// NOLINTEND(bugprone-macro-parentheses)

}  // namespace dnssd
