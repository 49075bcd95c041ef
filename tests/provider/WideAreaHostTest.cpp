// The wide-area side of the process (WideAreaHost) while dnssd-config
// writes its configuration, in a Wine prefix of the test's own (it writes
// HKLM). The host is the process's one instance and lives until the process
// ends: each test first writes the configuration it starts from and waits
// until the host has it. The server is 127.0.0.1, so that whatever the
// engine sends stays on this computer.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "ImportPatch.h"
#include "LogCapture.h"
#include "WaitUntil.h"
#include "WideAreaConfig.h"
#include "WideAreaHost.h"
#include "platform/win/UniqueResource.h"

namespace {

const char kNotUsed[] = "dnssd: wide-area configuration not used";
const char kOff[] = "dnssd: wide-area DNS-SD is off";

// The writing thread's RegSetValueExW, each call this much later, as on a
// busy computer: the secret's key is then missing for tens of
// milliseconds of each write.
std::atomic<DWORD> slowThread{0};
std::atomic<DWORD> slowMs{0};
LSTATUS WINAPI SlowSetValue(HKEY key, LPCWSTR name, DWORD reserved, DWORD type, const BYTE* data, DWORD size) {
    if (::GetCurrentThreadId() == slowThread.load()) ::Sleep(slowMs.load());
    static const auto original = reinterpret_cast<decltype(&::RegSetValueExW)>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleA("advapi32.dll"), "RegSetValueExW")));
    return original(key, name, reserved, type, data, size);
}

class WideAreaHostTest : public ::testing::Test {
protected:
    static WideAreaConfig Keyed(const std::string& domain) {
        WideAreaConfig config;
        config.domain = domain;
        config.server = "127.0.0.1";
        config.keyName = "alpha." + domain;
        config.keyAlgorithm = "hmac-sha256";
        std::vector<uint8_t> bytes(32, 0x5A);
        config.secret = Secret(bytes.data(), bytes.size());
        return config;
    }
    static void Write(const WideAreaConfig& config) {
        std::string error;
        ASSERT_TRUE(WideAreaConfig::Write(config, error)) << error;
    }
    // The zone the host's engine works in ("" when wide-area is off).
    static std::string Zone(WideAreaHost& host) {
        DnsName domain = host.Domain();
        return domain.Empty() ? "" : domain.ToText();
    }
    // Writes `config` and waits until the host works in its zone; an absent
    // key is looked for every few seconds. Null when there is no host.
    static WideAreaHost* StartWith(const WideAreaConfig& config) {
        Write(config);
        WideAreaHost* host = WideAreaHost::Get();
        if (host == nullptr) return nullptr;
        EXPECT_TRUE(WaitUntil([&] { return Zone(*host) == config.domain; }, 10000))
            << "the host works in \"" << Zone(*host) << "\"";
        return host;
    }
};

// dnssd-config run again with the same key (or another reader) writes the
// same configuration anew; the host must not read it half written, which
// would turn wide-area off (withdrawing every registration from the zone)
// and on again. Writes as fast as they go and slowed ones; some come in
// quick bursts, some far enough apart to be read each on its own.
TEST_F(WideAreaHostTest, RewritingTheSameKeyedConfigurationLeavesWideAreaOn) {
    ImportPatch patch("advapi32.dll", "RegSetValueExW", reinterpret_cast<void*>(&SlowSetValue));
    ASSERT_TRUE(patch.Installed());
    slowThread = ::GetCurrentThreadId();
    for (DWORD delayMs : {0, 10}) {
        SCOPED_TRACE("each value written " + std::to_string(delayMs) + " ms late");
        slowMs = 0;
        const WideAreaConfig config = Keyed(delayMs == 0 ? "lab.example." : "slow.example.");
        WideAreaHost* host = StartWith(config);
        ASSERT_NE(host, nullptr);
        slowMs = delayMs;
        logcapture::Clear();
        std::atomic<bool> writing{true};
        std::atomic<int> offSeen{0};
        std::thread watcher([&] {
            while (writing) {
                if (Zone(*host).empty()) ++offSeen;
                ::Sleep(1);
            }
        });
        for (int i = 0; i < 12; ++i) {
            Write(config);
            if (i % 3 == 2) ::Sleep(WideAreaHost::kSettleMs * 2);
        }
        ::Sleep(WideAreaHost::kSettleMs * 2);
        writing = false;
        watcher.join();
        EXPECT_EQ(offSeen, 0);
        EXPECT_EQ(logcapture::Count(kNotUsed), 0u);
        EXPECT_EQ(logcapture::Count(kOff), 0u);
        // The host still reads what changes.
        Write(Keyed("other.example."));
        EXPECT_TRUE(
            logcapture::WaitFor("dnssd: wide-area DNS-SD in other.example., registering with a key", 5000));
        EXPECT_EQ(Zone(*host), "other.example.");
    }
}

// A writer that never stops changing the key (here its Domain once, then
// its PollSeconds, the secret left as it is) delays the read at most
// kSettleLimitMs after its first change, not until it stops.
TEST_F(WideAreaHostTest, AWriterThatKeepsWritingDelaysTheReadOnlyForAWhile) {
    WideAreaHost* host = StartWith(Keyed("lab.example."));
    ASSERT_NE(host, nullptr);
    HKEY raw = nullptr;
    ASSERT_EQ(::RegOpenKeyExW(HKEY_LOCAL_MACHINE, WideAreaConfig::kKeyPath, 0, KEY_SET_VALUE, &raw),
              ERROR_SUCCESS);
    UniqueKey key(raw);
    const std::wstring domain = L"busy.example.";
    ASSERT_EQ(::RegSetValueExW(key.get(), L"Domain", 0, REG_SZ, reinterpret_cast<const BYTE*>(domain.c_str()),
                               static_cast<DWORD>((domain.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
    // Three times kSettleLimitMs.
    const ULONGLONG writingMs = 6000;
    const ULONGLONG start = ::GetTickCount64();
    bool applied = false;
    for (DWORD poll = 1; !applied && ::GetTickCount64() - start < writingMs; ++poll) {
        ASSERT_EQ(::RegSetValueExW(key.get(), L"PollSeconds", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&poll),
                                   sizeof poll),
                  ERROR_SUCCESS);
        ::Sleep(WideAreaHost::kSettleMs / 5);
        applied = Zone(*host) == "busy.example.";
    }
    EXPECT_TRUE(applied) << "not read while the writer kept writing";
}

// dnssd-config --clear turns wide-area off; a configuration written later
// to the absent key is found.
TEST_F(WideAreaHostTest, AClearedConfigurationIsOffAndOneWrittenLaterIsFound) {
    WideAreaHost* host = StartWith(Keyed("lab.example."));
    ASSERT_NE(host, nullptr);
    logcapture::Clear();
    std::string error;
    ASSERT_TRUE(WideAreaConfig::Clear(error)) << error;
    EXPECT_TRUE(logcapture::WaitFor(kOff, 5000));
    EXPECT_EQ(Zone(*host), "");
    Write(Keyed("later.example."));
    EXPECT_TRUE(WaitUntil([&] { return Zone(*host) == "later.example."; }, 10000));
    EXPECT_EQ(logcapture::Count(kNotUsed), 0u);
}

}  // namespace
