#include <gtest/gtest.h>

#include "PanInstallation.h"
#include "pan/PanLibrary.h"

namespace {

std::wstring Here() { return PanInstallation::ExecutableDirectory(); }

}  // namespace

TEST(PanLibrary, InstalledCheck) {
    struct Case {
        const char* name;
        int installed;  // negative: no value
        bool expected;
    };
    const Case cases[] = {{"no value", -1, false}, {"one", 1, true}, {"zero", 0, false}, {"two", 2, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PanInstallation install(c.installed, Here());
        EXPECT_EQ(IsPanInstalled(), c.expected);
    }
    PanInstallation::Remove();
    EXPECT_FALSE(IsPanInstalled());
}

TEST(PanLibrary, InstalledValueOfAnotherTypeIsNotInstalled) {
    PanInstallation install(-1, Here());
    PanInstallation::SetValue(PanInstallation::kInstallKey, L"Installed", REG_SZ, L"1", 2 * sizeof(wchar_t));
    EXPECT_FALSE(IsPanInstalled());
}

TEST(PanLibrary, LoadsFromTheRegistryDirectory) {
    struct Case {
        const char* name;
        int installed;
        std::wstring directory;
        bool loaded;
    };
    const Case cases[] = {
        {"installed", 1, Here(), true},
        {"not installed", 0, Here(), false},
        {"no directory value", 1, L"", false},
        {"directory without the library", 1, Here() + L"missing\\", false},
        {"radio-state entry points missing", 1, Here() + L"no_radio_state\\", true},
        {"a required entry point missing", 1, Here() + L"no_op_mode\\", false},
        {"path longer than 255 characters", 1, Here() + std::wstring(240, L'x') + L"\\", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PanInstallation install(c.installed, c.directory);
        PanLibrary library;
        EXPECT_EQ(library.Loaded(), c.loaded);
        if (c.loaded) {
            auto path = PanLibraryPath();
            ASSERT_TRUE(path.has_value());
            EXPECT_EQ(*path, c.directory + L"PanApi.dll");
        }
    }
}

TEST(PanLibrary, IncompleteLibraryIsUnloadedAgain) {
    PanInstallation install(1, Here() + L"no_op_mode\\");
    {
        PanLibrary library;
        EXPECT_FALSE(library.Loaded());
    }
    EXPECT_EQ(::GetModuleHandleW((Here() + L"no_op_mode\\PanApi.dll").c_str()), nullptr);
}

TEST(PanLibrary, UnloadedLibraryAnswersFailed) {
    PanInstallation install(0, Here());
    PanLibrary library;
    PanRequestHeader header;
    PanDeviceList* list = nullptr;
    EXPECT_EQ(library.WifiPanGetPanAdapter(&header, nullptr), VORQA_E_FAILED);
    EXPECT_EQ(library.WifiPanGetDiscoveredDeviceList(0, &header, &list), VORQA_E_FAILED);
    EXPECT_EQ(library.WifiPanApiReleaseMemory(nullptr), VORQA_E_FAILED);
    EXPECT_EQ(library.WifiPanRegisterQuovexCallback(nullptr), VORQA_E_FAILED);
    EXPECT_EQ(library.WifiPanDeregisterQuovexCallback(nullptr), VORQA_E_FAILED);
    EXPECT_EQ(library.WifiPanSetSecondaryDeviceList(0, &header, nullptr, 1), VORQA_E_FAILED);
    EXPECT_EQ(list, nullptr);
}

TEST(PanLibrary, UnloadClearsTheBinding) {
    PanInstallation install(1, Here());
    PanLibrary library;
    ASSERT_TRUE(library.Loaded());
    library.Unload();
    EXPECT_FALSE(library.Loaded());
    EXPECT_EQ(library.WifiPanRegisterQuovexCallback(nullptr), VORQA_E_FAILED);
}

// The library is loaded only from the folder that the registry names, never
// found by the search order: a folder value that is empty or not a full path
// (relative to the current folder, to the current drive, or an unexpanded
// variable) loads nothing, even where a PanApi.dll lies beside the executable
// and in the current folder.
TEST(PanLibrary, FolderThatIsNotAFullPathLoadsNothing) {
    struct Case {
        const char* name;
        DWORD type;
        std::wstring directory;
    };
    const std::wstring here = Here();
    const Case cases[] = {
        {"empty text", REG_SZ, L""},
        {"relative folder", REG_SZ, L"no_radio_state\\"},
        {"current folder", REG_SZ, L".\\"},
        {"relative to the current drive", REG_SZ, here.substr(0, 2) + L"no_radio_state\\"},
        {"rooted without a drive", REG_SZ, here.substr(2)},
        {"unexpanded variable", REG_EXPAND_SZ, L"%VORQA_PAN_TEST_DIR%\\"},
    };
    wchar_t previous[MAX_PATH] = {};
    ::GetCurrentDirectoryW(MAX_PATH, previous);
    ASSERT_TRUE(::SetCurrentDirectoryW(here.c_str()));
    ::SetEnvironmentVariableW(L"VORQA_PAN_TEST_DIR", here.c_str());
    ::CreateDirectoryW((here + L"%VORQA_PAN_TEST_DIR%").c_str(), nullptr);
    ::CopyFileW((here + L"PanApi.dll").c_str(), (here + L"%VORQA_PAN_TEST_DIR%\\PanApi.dll").c_str(), FALSE);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PanInstallation install(1, L"");
        PanInstallation::SetValue(PanInstallation::kWirelessKey, L"OndralBinDir", c.type, c.directory.c_str(),
                                  static_cast<DWORD>((c.directory.size() + 1) * sizeof(wchar_t)));
        PanLibrary library;
        EXPECT_FALSE(library.Loaded());
        EXPECT_FALSE(PanLibraryPath().has_value());
    }
    ::DeleteFileW((here + L"%VORQA_PAN_TEST_DIR%\\PanApi.dll").c_str());
    ::RemoveDirectoryW((here + L"%VORQA_PAN_TEST_DIR%").c_str());
    ::SetEnvironmentVariableW(L"VORQA_PAN_TEST_DIR", nullptr);
    ::SetCurrentDirectoryW(previous);
}
