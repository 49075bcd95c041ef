// Transaction signatures (RFC 8945) with HMAC-SHA256: signs a request and
// checks the server's signed answer against the request's MAC. The HMAC is
// injected (BCrypt on Windows), so this stays plain C++. The secret never
// leaves this object and appears in no text it produces.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "DnsName.h"

class TsigSigner {
public:
    using Hmac = std::function<std::vector<uint8_t>(const std::vector<uint8_t>& key,
                                                    const std::vector<uint8_t>& data)>;
    static constexpr uint16_t kFudge = 300;
    static constexpr uint16_t kErrorBadSig = 16;
    static constexpr uint16_t kErrorBadKey = 17;
    static constexpr uint16_t kErrorBadTime = 18;

    enum class Verdict {
        Ok,
        Unsigned,      // the response carries no TSIG record
        Malformed,     // a TSIG record that cannot be read, or not the last record
        WrongKey,      // signed with another key name or algorithm
        ServerError,   // the server reports a TSIG error (BADSIG, BADKEY, BADTIME)
        BadSignature,  // the MAC does not match
        BadTime,       // signed outside the fudge window of our clock
    };

    TsigSigner(DnsName keyName, std::vector<uint8_t> secret, Hmac hmac);

    // Appends a TSIG record to the written message `message` (its additional
    // count goes up by one); returns the MAC, which the response's covers.
    // An answer is signed over the MAC of the request it answers.
    std::vector<uint8_t> Sign(std::vector<uint8_t>& message, uint64_t unixSeconds,
                              const std::vector<uint8_t>* requestMac = nullptr) const;
    // `serverError` receives the TSIG error field when one is read.
    Verdict Verify(const std::vector<uint8_t>& response, const std::vector<uint8_t>& requestMac,
                   uint64_t unixSeconds, uint16_t& serverError) const;
    static const char* VerdictText(Verdict verdict);

    static DnsName Algorithm();

private:
    // The TSIG variables of RFC 8945 section 4.3.3, after the message.
    void AppendVariables(std::vector<uint8_t>& digest, uint64_t timeSigned, uint16_t fudge, uint16_t error,
                         const std::vector<uint8_t>& other) const;

    DnsName keyName_;
    std::vector<uint8_t> secret_;
    Hmac hmac_;
};
