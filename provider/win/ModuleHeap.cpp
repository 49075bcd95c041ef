// The DLL's C++ allocations come from a heap of its own, not from the C
// runtime's, which every thread of the host program shares. The engine
// thread allocates for every record it hears (hundreds in a burst of
// announcements) while the host's threads allocate for the replies they
// deliver; on a heap whose every allocation takes the heap's one lock (the
// C runtime's under Wine has no low-fragmentation front end), the engine
// thread waited on that lock for each of them. Blocks still go from thread
// to thread (replies are made on the engine thread and freed on the
// caller's), so the heap is serialised: it is shared by this DLL's threads
// alone. The DLL is never unloaded (it pins itself), so the heap lives until
// the process ends.
#include <windows.h>

#include <cstddef>
#include <new>

namespace {

HANDLE ModuleHeap() {
    // Made on the first allocation, before any static of the DLL needs
    // one; the process heap when no heap of its own can be had.
    static const HANDLE heap = [] {
        HANDLE own = ::HeapCreate(0, 0, 0);
        return own != nullptr ? own : ::GetProcessHeap();
    }();
    return heap;
}

void* Allocate(std::size_t size) {
    for (;;) {
        if (void* block = ::HeapAlloc(ModuleHeap(), 0, size != 0 ? size : 1)) return block;
        std::new_handler handler = std::get_new_handler();
        if (handler == nullptr) throw std::bad_alloc();
        handler();
    }
}

void* TryAllocate(std::size_t size) noexcept {
    try {
        return Allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void Free(void* block) noexcept {
    if (block != nullptr) ::HeapFree(ModuleHeap(), 0, block);
}

}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return TryAllocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return TryAllocate(size); }
void operator delete(void* block) noexcept { Free(block); }
void operator delete[](void* block) noexcept { Free(block); }
void operator delete(void* block, std::size_t) noexcept { Free(block); }
void operator delete[](void* block, std::size_t) noexcept { Free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { Free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { Free(block); }
