// HMAC-SHA256 through Windows CNG, for the transaction signatures.
#pragma once

#include <cstdint>
#include <vector>

class BcryptHmac {
public:
    // Empty on failure (the caller treats an empty MAC as a failed signature).
    static std::vector<uint8_t> Sha256(const std::vector<uint8_t>& key, const std::vector<uint8_t>& data);
};
