// Transaction signatures (RFC 8945) with HMAC-SHA256 or HMAC-SHA512: signs a
// request and checks the server's signed answer against the request's MAC.
// The HMAC is injected (BCrypt on Windows), so this stays plain C++. The
// secret never leaves this object and appears in no text it produces. A MAC
// of any size but the algorithm's is neither sent nor believed: an HMAC
// that fails (an empty MAC) cannot make an unsigned request or let a
// forged answer with an empty MAC through.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include <optional>

#include "DnsMessage.h"
#include "Secret.h"
#include "TsigAlgorithm.h"

class TsigSigner {
public:
    // The MAC of `data`; one of another size than the algorithm's counts as
    // a failure.
    using Hmac = std::function<std::vector<uint8_t>(TsigAlgorithm algorithm, const Secret& key,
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
        BadMacSize,    // a MAC shorter or longer than the algorithm's (truncated or empty)
        BadSignature,  // the MAC does not match
        NoHmac,        // our HMAC failed, so nothing can be checked
        BadTime,       // signed outside the fudge window of our clock
    };

    TsigSigner(DnsName keyName, TsigAlgorithm algorithm, Secret secret, Hmac hmac);

    // Appends a TSIG record to the written message `message` (its additional
    // count goes up by one); returns the MAC, which the response's covers.
    // An answer is signed over the MAC of the request it answers. Nullopt,
    // with `message` untouched, when the HMAC fails: nothing may be sent.
    std::optional<std::vector<uint8_t>> Sign(std::vector<uint8_t>& message, uint64_t unixSeconds,
                                             const std::vector<uint8_t>* requestMac = nullptr) const;
    // Checks the answer `response`, parsed from the `size` bytes at `data`
    // (the parser's record offsets locate the TSIG record in them).
    // `serverError` receives the TSIG error field when one is read.
    Verdict Verify(const uint8_t* data, size_t size, const DnsMessage& response,
                   const std::vector<uint8_t>& requestMac, uint64_t unixSeconds, uint16_t& serverError) const;
    static const char* VerdictText(Verdict verdict);

    DnsName AlgorithmName() const;

private:
    // The TSIG variables of RFC 8945 section 4.3.3, after the message.
    void AppendVariables(std::vector<uint8_t>& digest, uint64_t timeSigned, uint16_t fudge, uint16_t error,
                         const std::vector<uint8_t>& other) const;

    DnsName keyName_;
    TsigAlgorithm algorithm_;
    Secret secret_;
    Hmac hmac_;
};
