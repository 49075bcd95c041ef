// The fuzz targets' stand-in for the HMAC: a MAC of the algorithm's size
// whose bytes are all one checksum of the key and the data, so that the
// fuzzer can forge a matching signature now and then (a run of one byte) and
// reach the code behind the signature check. Never a product's HMAC.
#pragma once

#include <cstdint>
#include <vector>

#include "Secret.h"
#include "TsigAlgorithm.h"

inline std::vector<uint8_t> ChecksumHmac(TsigAlgorithm algorithm, const Secret& key,
                                         const std::vector<uint8_t>& data) {
    uint8_t sum = 0;
    for (size_t i = 0; i < key.size(); ++i) sum = static_cast<uint8_t>(sum * 31 + key.data()[i]);
    for (uint8_t b : data) sum = static_cast<uint8_t>(sum * 31 + b);
    return std::vector<uint8_t>(TsigMacSize(algorithm), sum);
}
