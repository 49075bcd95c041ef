#include "dnssd/PeerTxtReader.h"

#include <climits>

#include "diag/CLogger.h"
#include "dnssd/DnssdBinding.h"

namespace PeerTxtReader {

namespace {

constexpr int32_t kMinPort = 1;
constexpr int32_t kMaxPort = 65535;

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

int32_t LeadingNumber(const std::string& text) {
    size_t pos = 0;
    while (pos < text.size() && IsSpace(text[pos])) ++pos;
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) negative = text[pos++] == '-';
    // Accumulated as a magnitude that stops growing past the 32-bit range.
    const int64_t limit = negative ? -static_cast<int64_t>(INT32_MIN) : INT32_MAX;
    int64_t magnitude = 0;
    for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos) {
        magnitude = magnitude * 10 + (text[pos] - '0');
        if (magnitude > limit) magnitude = limit;
    }
    return static_cast<int32_t>(negative ? -magnitude : magnitude);
}

void SplitMacIp(const std::string& text, std::string& mac, std::string& ip) {
    size_t amp = text.find('&');
    if (amp == std::string::npos) {
        mac = text;
        ip.clear();
    } else if (amp == 0) {
        mac.clear();
        ip.clear();
    } else {
        mac = text.substr(0, amp);
        ip = text.substr(amp + 1);
    }
}

void Read(PeerTxtFields& fields, uint16_t length, const void* data) {
    fields.macToIp.clear();
    fields.services.clear();
    for (uint16_t index = 0;; ++index) {
        char keyBuffer[256] = {};
        uint8_t valueLength = 0;
        const void* value = nullptr;
        if (dnssd::TXTRecordGetItemAtIndex(length, data, index, sizeof(keyBuffer), keyBuffer, &valueLength,
                                           &value) != kDNSServiceErr_NoError)
            break;
        if (keyBuffer[0] == '\0' && (value == nullptr || valueLength == 0)) continue;
        const std::string key(keyBuffer);
        const std::string bytes =
            value ? std::string(static_cast<const char*>(value), valueLength) : std::string();
        const std::string text = bytes.substr(0, bytes.find('\0'));  // a C string: up to its first zero byte
        fields.txtValues[key] = text;
        if (key == "G" || key == "GUID") {
            fields.machineGuid = text;
        } else if (key == "AN") {
            fields.advertisedName = text;
        } else if (key == "P" || key == "PORT") {
            logger.Log("BonjourServiceResolver::DNS_ServiceQueryRecordReply -- port- %s", text.c_str());
            fields.peerPort = LeadingNumber(text);
            // A port the host could not connect to is no port.
            if (fields.peerPort < kMinPort || fields.peerPort > kMaxPort) {
                logger.Log(
                    "BonjourServiceResolver::DNS_ServiceQueryRecordReply -- port %s refused: not in 1-65535",
                    text.c_str());
                fields.peerPort = 0;
            }
        } else if (StartsWith(key, "MI") || StartsWith(key, "MAC&IP")) {
            logger.Log("BonjourServiceResolver::DNS_ServiceQueryRecordReply -- Mac&IP- %s", text.c_str());
            std::string mac, ip;
            SplitMacIp(text, mac, ip);
            // An empty MAC names no adapter and would match no device.
            if (mac.empty()) {
                logger.Log("BonjourServiceResolver::DNS_ServiceQueryRecordReply -- Mac&IP %s refused: no MAC",
                           text.c_str());
                continue;
            }
            fields.macToIp[mac] = ip;
        } else if (StartsWith(key, "S")) {
            fields.services.insert(fields.services.end(), bytes.begin(), bytes.end());
        }
    }
}

}  // namespace PeerTxtReader
