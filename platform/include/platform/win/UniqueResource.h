// One owner template for every Win32 handle kind, so that no close call is
// written by hand outside it.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <utility>

// Traits give the handle type, its "none" value and its close function.
template <typename Traits>
class UniqueResource {
    using T = typename Traits::Type;

public:
    UniqueResource() = default;
    explicit UniqueResource(T value) : value_(value) {}
    ~UniqueResource() { reset(); }
    UniqueResource(const UniqueResource&) = delete;
    UniqueResource& operator=(const UniqueResource&) = delete;
    UniqueResource(UniqueResource&& other) noexcept : value_(other.release()) {}
    UniqueResource& operator=(UniqueResource&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }

    T get() const { return value_; }
    bool valid() const { return value_ != Traits::Invalid(); }
    explicit operator bool() const { return valid(); }
    T release() { return std::exchange(value_, Traits::Invalid()); }
    void reset(T value = Traits::Invalid()) {
        T old = std::exchange(value_, value);
        if (old != Traits::Invalid()) Traits::Close(old);
    }

private:
    T value_ = Traits::Invalid();
};

namespace detail {
struct HandleTraits {
    using Type = HANDLE;
    static HANDLE Invalid() { return nullptr; }
    static void Close(HANDLE h) { ::CloseHandle(h); }
};
struct FileTraits {
    using Type = HANDLE;
    static HANDLE Invalid() { return INVALID_HANDLE_VALUE; }
    static void Close(HANDLE h) { ::CloseHandle(h); }
};
struct ModuleTraits {
    using Type = HMODULE;
    static HMODULE Invalid() { return nullptr; }
    static void Close(HMODULE m) { ::FreeLibrary(m); }
};
struct KeyTraits {
    using Type = HKEY;
    static HKEY Invalid() { return nullptr; }
    static void Close(HKEY k) { ::RegCloseKey(k); }
};
struct SocketTraits {
    using Type = SOCKET;
    static SOCKET Invalid() { return INVALID_SOCKET; }
    static void Close(SOCKET s) { ::closesocket(s); }
};
}  // namespace detail

// Events, threads and mutexes: null is "none" (CreateEvent, _beginthreadex, CreateMutex).
using UniqueHandle = UniqueResource<detail::HandleTraits>;
// CreateFile reports failure as INVALID_HANDLE_VALUE.
using UniqueFile = UniqueResource<detail::FileTraits>;
using UniqueModule = UniqueResource<detail::ModuleTraits>;
using UniqueKey = UniqueResource<detail::KeyTraits>;
using UniqueSocket = UniqueResource<detail::SocketTraits>;
