// HMAC-SHA256 and HMAC-SHA512 (RFC 2104, FIPS 180-4) in plain C++, for the
// TSIG and wide-area tests where Windows CNG is not there: the native build
// under the sanitizers. The product signs through BcryptHmac; the known
// answers of RFC 4231 and the recorded BIND answers hold both to the same
// MACs.
#pragma once

#include <cstdint>
#include <vector>

#include "Secret.h"
#include "TsigAlgorithm.h"

class PortableHmac {
public:
    static std::vector<uint8_t> Compute(TsigAlgorithm algorithm, const Secret& key,
                                        const std::vector<uint8_t>& data);
};
