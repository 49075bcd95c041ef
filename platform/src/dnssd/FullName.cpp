// DNSServiceConstructFullName: "<escaped instance>.<type>.<domain>." where the
// instance's "." and "\" get a backslash and bytes up to 0x20 become \ddd.
#include "platform/dnssd/DnssdShared.h"

#include <string>

namespace {

void AppendWithDot(std::string& out, const char* text) {
    if (text == nullptr || *text == '\0') return;
    out += text;
    if (out.back() != '.') out += '.';
}

}  // namespace

extern "C" DNSServiceErrorType DNSServiceConstructFullName(char* fullName, const char* service,
                                                           const char* regtype, const char* domain) {
    if (fullName == nullptr || regtype == nullptr || *regtype == '\0') return kDNSServiceErr_BadParam;
    std::string out;
    if (service != nullptr && *service != '\0') {
        for (const char* p = service; *p; ++p) {
            unsigned char c = static_cast<unsigned char>(*p);
            if (c == '.' || c == '\\') {
                out += '\\';
                out += static_cast<char>(c);
            } else if (c <= 0x20) {
                char digits[5];
                digits[0] = '\\';
                digits[1] = static_cast<char>('0' + c / 100);
                digits[2] = static_cast<char>('0' + (c / 10) % 10);
                digits[3] = static_cast<char>('0' + c % 10);
                digits[4] = '\0';
                out += digits;
            } else {
                out += static_cast<char>(c);
            }
        }
        out += '.';
    }
    AppendWithDot(out, regtype);
    AppendWithDot(out, domain);
    if (out.size() + 1 > kDNSServiceMaxDomainName) {
        fullName[0] = '\0';
        return kDNSServiceErr_BadParam;
    }
    out.copy(fullName, out.size());
    fullName[out.size()] = '\0';
    return kDNSServiceErr_NoError;
}
