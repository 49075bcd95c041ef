// The wide-area configuration in the registry (WideAreaConfig), in a Wine
// prefix of the test's own: which key holds the secret and with which access
// list, and what a handle opened before a write can still read. Wine checks
// a key's list when it is opened and keeps a handle's access afterwards, as
// Windows does; it ignores the list given at creation (Windows applies it),
// and its account is an administrator, so that no other account can be
// tried here.
#include <gtest/gtest.h>
#include <windows.h>
#include <sddl.h>
#include <wincrypt.h>

#include <string>
#include <vector>

#include "WideAreaConfig.h"
#include "platform/win/UniqueResource.h"

namespace {

class WideAreaConfigTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(WideAreaConfig::Clear(error)) << error;
    }
    void TearDown() override {
        std::string error;
        EXPECT_TRUE(WideAreaConfig::Clear(error)) << error;
    }

    static WideAreaConfig BrowseOnly() {
        WideAreaConfig config;
        config.domain = "lab.example.";
        config.server = "10.81.1.1";
        return config;
    }
    static WideAreaConfig Keyed(uint8_t fill = 0x5A) {
        WideAreaConfig config = BrowseOnly();
        config.keyName = "alpha.lab.example.";
        config.keyAlgorithm = "hmac-sha256";
        std::vector<uint8_t> bytes(32, fill);
        config.secret = Secret(bytes.data(), bytes.size());
        return config;
    }
    static void Write(const WideAreaConfig& config) {
        std::string error;
        ASSERT_TRUE(WideAreaConfig::Write(config, error)) << error;
    }
    // A handle as a host program opens one to read and watch the key.
    static UniqueKey OpenForReading(const wchar_t* path) {
        HKEY raw = nullptr;
        EXPECT_EQ(::RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ | KEY_NOTIFY, &raw), ERROR_SUCCESS);
        return UniqueKey(raw);
    }
    // What the handle reads of KeySecret, itself or in its subkey Key.
    static LSTATUS ReadSecretThrough(HKEY key) {
        BYTE data[1024];
        DWORD size = sizeof data;
        LSTATUS status = ::RegQueryValueExW(key, L"KeySecret", nullptr, nullptr, data, &size);
        if (status == ERROR_SUCCESS) return status;
        size = sizeof data;
        return ::RegGetValueW(key, L"Key", L"KeySecret", RRF_RT_REG_BINARY, nullptr, data, &size);
    }
    static bool OwnList() {
        std::vector<WideAreaConfig::Access> entries;
        bool own = false;
        std::string error;
        EXPECT_TRUE(WideAreaConfig::ReadAccess(entries, own, error)) << error;
        return own;
    }
};

TEST_F(WideAreaConfigTest, AHandleOpenedWhileTheKeyWasBrowseOnlyReadsNoSecretAfterAKeyedWrite) {
    Write(BrowseOnly());
    UniqueKey host = OpenForReading(WideAreaConfig::kKeyPath);
    ASSERT_TRUE(host);
    Write(Keyed());
    // The values it may read it still reads.
    wchar_t domain[64];
    DWORD size = sizeof domain;
    EXPECT_EQ(::RegQueryValueExW(host.get(), L"Domain", nullptr, nullptr, reinterpret_cast<BYTE*>(domain), &size),
              ERROR_SUCCESS);
    // Not the secret: it lies in a key that did not exist when the handle was
    // opened. Reaching it through this handle opens that key under its own
    // list, which lets this administrator account in; another account it
    // would refuse.
    BYTE data[1024];
    size = sizeof data;
    EXPECT_EQ(::RegQueryValueExW(host.get(), L"KeySecret", nullptr, nullptr, data, &size), ERROR_FILE_NOT_FOUND);
    EXPECT_TRUE(OwnList());
    WideAreaConfig read;
    std::string error;
    ASSERT_TRUE(WideAreaConfig::Read(read, error)) << error;
    EXPECT_EQ(read.keyName, "alpha.lab.example.");
    ASSERT_EQ(read.secret.size(), 32u);
    EXPECT_EQ(read.secret.data()[0], 0x5A);
}

TEST_F(WideAreaConfigTest, AHandleOnTheSecretsKeyReadsNothingAfterTheNextWrite) {
    Write(Keyed(0x11));
    UniqueKey earlier = OpenForReading(WideAreaConfig::kSecretKeyPath);
    ASSERT_TRUE(earlier);
    ASSERT_EQ(ReadSecretThrough(earlier.get()), ERROR_SUCCESS);
    // A write with other readers: the handle opened under the old list
    // reads a deleted key.
    WideAreaConfig next = Keyed(0x22);
    next.keyReaders = {"S-1-5-21-1-2-3-1001"};
    Write(next);
    EXPECT_EQ(ReadSecretThrough(earlier.get()), ERROR_KEY_DELETED);
    std::vector<WideAreaConfig::Access> entries;
    bool own = false;
    std::string error;
    ASSERT_TRUE(WideAreaConfig::ReadAccess(entries, own, error)) << error;
    EXPECT_TRUE(own);
    std::vector<std::string> readers;
    for (const auto& entry : entries)
        if (!entry.full) readers.push_back(entry.account);
    EXPECT_EQ(readers, std::vector<std::string>{"S-1-5-21-1-2-3-1001"});
    WideAreaConfig read;
    ASSERT_TRUE(WideAreaConfig::Read(read, error)) << error;
    ASSERT_EQ(read.secret.size(), 32u);
    EXPECT_EQ(read.secret.data()[0], 0x22);
}

TEST_F(WideAreaConfigTest, TheKeysListIsTheOneItInheritsAndTheSecretsKeyHasItsOwn) {
    Write(Keyed());
    UniqueKey key = OpenForReading(WideAreaConfig::kKeyPath);
    ASSERT_TRUE(key);
    DWORD size = 0;
    ::RegGetKeySecurity(key.get(), DACL_SECURITY_INFORMATION, nullptr, &size);
    std::vector<uint8_t> descriptor(size);
    ASSERT_EQ(::RegGetKeySecurity(key.get(), DACL_SECURITY_INFORMATION, descriptor.data(), &size), ERROR_SUCCESS);
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ASSERT_TRUE(::GetSecurityDescriptorControl(descriptor.data(), &control, &revision));
    EXPECT_EQ(control & SE_DACL_PROTECTED, 0) << "DnsSd has a list of its own";
    EXPECT_TRUE(OwnList()) << "the secret's key inherits its list";
}

TEST_F(WideAreaConfigTest, ABrowseOnlyWriteAfterAKeyedOneLeavesTheInheritedListAndNoSecret) {
    Write(Keyed());
    Write(BrowseOnly());
    EXPECT_FALSE(OwnList());
    UniqueKey key = OpenForReading(WideAreaConfig::kKeyPath);
    ASSERT_TRUE(key);
    EXPECT_EQ(ReadSecretThrough(key.get()), ERROR_FILE_NOT_FOUND);
    WideAreaConfig read;
    std::string error;
    ASSERT_TRUE(WideAreaConfig::Read(read, error)) << error;
    EXPECT_EQ(read.domain, "lab.example.");
    EXPECT_TRUE(read.secret.empty());
}

// Version 1.0.0 gave a keyed DnsSd a list of its own and kept the secret in it.
TEST_F(WideAreaConfigTest, AKeyLeftWithAListOfItsOwnIsReadAndThenMadeAgainWithTheInheritedList) {
    {
        HKEY raw = nullptr;
        ASSERT_EQ(::RegCreateKeyExW(HKEY_LOCAL_MACHINE, WideAreaConfig::kKeyPath, 0, nullptr, 0,
                                    KEY_SET_VALUE | WRITE_DAC, nullptr, &raw, nullptr),
                  ERROR_SUCCESS);
        UniqueKey key(raw);
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;OICI;KA;;;SY)(A;OICI;KA;;;BA)",
                                                                           SDDL_REVISION_1, &descriptor, nullptr));
        EXPECT_EQ(::RegSetKeySecurity(key.get(), DACL_SECURITY_INFORMATION, descriptor), ERROR_SUCCESS);
        ::LocalFree(descriptor);
        std::vector<uint8_t> clear(32, 0x33);
        DATA_BLOB in{static_cast<DWORD>(clear.size()), clear.data()};
        DATA_BLOB out{};
        ASSERT_TRUE(::CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_LOCAL_MACHINE, &out));
        EXPECT_EQ(::RegSetValueExW(key.get(), L"KeySecret", 0, REG_BINARY, out.pbData, out.cbData), ERROR_SUCCESS);
        ::LocalFree(out.pbData);
        const wchar_t domain[] = L"lab.example.";
        EXPECT_EQ(::RegSetValueExW(key.get(), L"Domain", 0, REG_SZ, reinterpret_cast<const BYTE*>(domain),
                                   sizeof domain),
                  ERROR_SUCCESS);
    }
    ASSERT_TRUE(OwnList());
    WideAreaConfig read;
    std::string error;
    ASSERT_TRUE(WideAreaConfig::Read(read, error)) << error;
    ASSERT_EQ(read.secret.size(), 32u);
    EXPECT_EQ(read.secret.data()[0], 0x33);
    Write(BrowseOnly());
    EXPECT_FALSE(OwnList());
    ASSERT_TRUE(WideAreaConfig::Read(read, error)) << error;
    EXPECT_TRUE(read.secret.empty());
}

}  // namespace
