// A command-line peer over dnssd.dll's entry points, for the test hosts and
// the discovery benchmark. Every reply is printed as one line with the
// time in milliseconds since 1970 (so that lines of several hosts compare):
//   dnssd_driver register NAME|- TYPE PORT SECONDS [key=value ...]
//       (after SECONDS/2 the TXT record is replaced by the same items plus "U=1";
//       "\xHH" in a value stands for one raw byte)
//   dnssd_driver publish NAME|- TYPE PORT SECONDS [key=value ...]   (no update)
//   dnssd_driver browse TYPE SECONDS        (and a TXT query per instance found)
//   dnssd_driver query FULLNAME SECONDS
// Before the command, "--domain D" registers and browses in D alone
// (default: the null or empty domain, every domain served), and
// "--browse TYPE" browses TYPE too, in the same process, from the start.
// A browse of a thousand instances holds a TXT query, and so a socket, for
// each: select's sets must take them all (Winsock reads the size from here).
#define FD_SETSIZE 4096
#include <winsock2.h>
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/dnssd/DnssdShared.h"

namespace {

ULONGLONG start = ::GetTickCount64();
std::vector<DNSServiceRef> refs;

unsigned long long EpochMs() {
    FILETIME now;
    ::GetSystemTimeAsFileTime(&now);
    unsigned long long ticks = (static_cast<unsigned long long>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    return ticks / 10000 - 11644473600000ULL;
}

void Print(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::printf("%llu ", EpochMs());
    std::vprintf(format, args);
    std::printf("\n");
    std::fflush(stdout);
    va_end(args);
}

// TXT items as key=value with bytes outside printable ASCII as \xHH.
std::string TxtText(uint16_t length, const void* data) {
    std::string out;
    char key[256];
    for (uint16_t i = 0;; ++i) {
        uint8_t valueLength = 0;
        const void* value = nullptr;
        if (TXTRecordGetItemAtIndex(length, data, i, sizeof key, key, &valueLength, &value) != 0) break;
        if (!out.empty()) out += ' ';
        out += key;
        if (value == nullptr) continue;
        out += '=';
        for (uint8_t j = 0; j < valueLength; ++j) {
            unsigned char c = static_cast<const unsigned char*>(value)[j];
            char hex[8];
            if (c > 0x20 && c < 0x7F && c != '\\') {
                out += static_cast<char>(c);
            } else {
                std::snprintf(hex, sizeof hex, "\\x%02X", c);
                out += hex;
            }
        }
    }
    return out;
}

void RegisterReply(DNSServiceRef, DNSServiceFlags flags, DNSServiceErrorType error, const char* name,
                   const char* type, const char* domain, void*) {
    Print("registered flags=%u error=%d name=%s type=%s domain=%s", flags, error, name, type, domain);
}

void QueryReply(DNSServiceRef, DNSServiceFlags flags, uint32_t ifIndex, DNSServiceErrorType error,
                const char* fullname, uint16_t type, uint16_t, uint16_t rdlen, const void* rdata, uint32_t ttl,
                void*) {
    Print("txt %s if=%u error=%d type=%u ttl=%u name=%s items=%s",
          (flags & kDNSServiceFlagsAdd) ? "add" : "remove", ifIndex, error, type, ttl, fullname,
          TxtText(rdlen, rdata).c_str());
}

void BrowseReply(DNSServiceRef, DNSServiceFlags flags, uint32_t ifIndex, DNSServiceErrorType error,
                 const char* name, const char* type, const char* domain, void*) {
    bool add = (flags & kDNSServiceFlagsAdd) != 0;
    Print("browse %s if=%u error=%d name=%s type=%s domain=%s", add ? "add" : "remove", ifIndex, error, name, type,
          domain);
    if (!add || error != 0) return;
    char fullName[kDNSServiceMaxDomainName];
    DNSServiceConstructFullName(fullName, name, type, domain);
    DNSServiceRef query = nullptr;
    if (DNSServiceQueryRecord(&query, 0, ifIndex, fullName, kDNSServiceType_TXT, kDNSServiceClass_IN, QueryReply,
                              nullptr) == 0)
        refs.push_back(query);
}

std::string Unescape(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text.compare(i, 2, "\\x") == 0 && i + 3 < text.size()) {
            out += static_cast<char>(std::strtoul(text.substr(i + 2, 2).c_str(), nullptr, 16));
            i += 3;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::vector<uint8_t> BuildTxt(const std::vector<std::string>& items) {
    uint8_t buffer[512];
    TXTRecordRef txt;
    TXTRecordCreate(&txt, sizeof buffer, buffer);
    for (const auto& item : items) {
        size_t eq = item.find('=');
        std::string key = item.substr(0, eq);
        std::string value = eq == std::string::npos ? "" : Unescape(item.substr(eq + 1));
        TXTRecordSetValue(&txt, key.c_str(), static_cast<uint8_t>(value.size()), value.data());
    }
    const auto* bytes = static_cast<const uint8_t*>(TXTRecordGetBytesPtr(&txt));
    std::vector<uint8_t> out(bytes, bytes + TXTRecordGetLength(&txt));
    TXTRecordDeallocate(&txt);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    _setmode(_fileno(stdout), _O_BINARY);  // "\n" line ends, for grep
    const char* domain = nullptr;
    const char* alsoBrowse = nullptr;
    while (argc >= 3 && (std::strcmp(argv[1], "--domain") == 0 || std::strcmp(argv[1], "--browse") == 0)) {
        (std::strcmp(argv[1], "--domain") == 0 ? domain : alsoBrowse) = argv[2];
        argc -= 2;
        argv += 2;
    }
    if (argc < 4) {
        std::fprintf(stderr, "usage: see the comment at the top of DnssdDriver.cpp\n");
        return 2;
    }
    std::string command = argv[1];
    ULONGLONG seconds = 0;
    std::vector<std::string> items;
    DNSServiceRef ref = nullptr;
    DNSServiceErrorType error = 0;
    if ((command == "register" || command == "publish") && argc >= 6) {
        const char* name = std::strcmp(argv[2], "-") == 0 ? nullptr : argv[2];
        seconds = std::strtoull(argv[5], nullptr, 10);
        for (int i = 6; i < argc; ++i) items.push_back(argv[i]);
        std::vector<uint8_t> txt = BuildTxt(items);
        Print("registering");
        error = DNSServiceRegister(&ref, 0, 0, name, argv[3], domain, nullptr,
                                   htons(static_cast<uint16_t>(std::atoi(argv[4]))),
                                   static_cast<uint16_t>(txt.size()), txt.data(), RegisterReply, nullptr);
    } else if (command == "browse") {
        seconds = std::strtoull(argv[3], nullptr, 10);
        error = DNSServiceBrowse(&ref, 0, 0, argv[2], domain != nullptr ? domain : "", BrowseReply, nullptr);
    } else if (command == "query") {
        seconds = std::strtoull(argv[3], nullptr, 10);
        error = DNSServiceQueryRecord(&ref, 0, 0, argv[2], kDNSServiceType_TXT, kDNSServiceClass_IN, QueryReply,
                                      nullptr);
    } else {
        std::fprintf(stderr, "unknown command\n");
        return 2;
    }
    if (error != 0 || ref == nullptr) {
        Print("error %d", error);
        return 1;
    }
    refs.push_back(ref);
    if (alsoBrowse != nullptr) {
        DNSServiceRef browse = nullptr;
        error = DNSServiceBrowse(&browse, 0, 0, alsoBrowse, domain != nullptr ? domain : "", BrowseReply, nullptr);
        if (error != 0) {
            Print("error %d", error);
            return 1;
        }
        refs.push_back(browse);
    }
    Print("started");
    bool updated = false;
    while (::GetTickCount64() - start < seconds * 1000) {
        if (command == "register" && !updated && ::GetTickCount64() - start >= seconds * 500) {
            items.push_back("U=1");
            std::vector<uint8_t> txt = BuildTxt(items);
            Print("update error=%d",
                  DNSServiceUpdateRecord(ref, nullptr, 0, static_cast<uint16_t>(txt.size()), txt.data(), 1000));
            updated = true;
        }
        fd_set readable;
        FD_ZERO(&readable);
        for (DNSServiceRef r : refs) FD_SET(static_cast<SOCKET>(DNSServiceRefSockFD(r)), &readable);
        timeval timeout{0, 100000};
        if (::select(0, &readable, nullptr, nullptr, &timeout) <= 0) continue;
        // A reply may add a reference (a query per instance found).
        std::vector<DNSServiceRef> ready;
        for (DNSServiceRef r : refs)
            if (FD_ISSET(static_cast<SOCKET>(DNSServiceRefSockFD(r)), &readable)) ready.push_back(r);
        for (DNSServiceRef r : ready) DNSServiceProcessResult(r);
    }
    for (DNSServiceRef r : refs) DNSServiceRefDeallocate(r);
    Print("done");
    return 0;
}
