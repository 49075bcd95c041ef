// HMAC-SHA256 and HMAC-SHA512 through Windows CNG, for the transaction
// signatures.
#pragma once

#include <cstdint>
#include <vector>

#include "Secret.h"
#include "TsigAlgorithm.h"

class BcryptHmac {
public:
    // The full-size MAC; empty on any CNG failure, which the signer takes as
    // a failed signature (it sends nothing and believes nothing).
    static std::vector<uint8_t> Compute(TsigAlgorithm algorithm, const Secret& key,
                                        const std::vector<uint8_t>& data);
};
