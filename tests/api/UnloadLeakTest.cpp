// Loading and unloading each of our DLLs, as a host that uses one as a
// plug-in does, leaves the C runtime's heap as it was. The C++ runtime in
// each DLL took a reserve of about 73 KB there at every load and kept it:
// 300 cycles kept 22 MB.
#include <gtest/gtest.h>
#include <malloc.h>
#include <windows.h>

#include <cstdio>

namespace {

// The bytes in use on the C runtime's heap (GetProcessMemoryInfo's
// PrivateUsage is 0 under Wine).
size_t HeapInUse() {
    size_t used = 0;
    _HEAPINFO entry{};
    while (_heapwalk(&entry) == _HEAPOK)
        if (entry._useflag == _USEDENTRY) used += entry._size;
    return used;
}

void LoadAndFree(const wchar_t* name) {
    HMODULE module = ::LoadLibraryW(name);
    ASSERT_NE(module, nullptr) << ::GetLastError();
    ASSERT_TRUE(::FreeLibrary(module));
    ASSERT_EQ(::GetModuleHandleW(name), nullptr) << "still loaded";
}

}  // namespace

TEST(UnloadLeak, LoadFreeCyclesKeepNoHeap) {
    constexpr int kCycles = 300;
    // 300 cycles kept 22 MB; under 2 MB (7 KB a cycle, a tenth of the
    // reserve) leaves room for what Vorqa_Api.dll's thread-local data on the
    // unloading thread still keeps (about 1.4 KB a cycle).
    constexpr size_t kBound = 2u << 20;
    for (const wchar_t* name : {L"Vorqa_Api.dll", L"Vorqa_ApiC.dll", L"dnssd.dll", L"PanApi.dll"}) {
        SCOPED_TRACE(testing::Message() << name);
        for (int i = 0; i < 10; ++i) LoadAndFree(name);
        const size_t before = HeapInUse();
        for (int i = 0; i < kCycles; ++i) LoadAndFree(name);
        const size_t after = HeapInUse();
        std::printf("%ls: %d cycles, heap in use %zu -> %zu\n", name, kCycles, before, after);
        EXPECT_LT(after, before + kBound);
    }
}
