// The HMAC algorithms of transaction signatures that the provider signs
// with (RFC 8945 section 6): their names on the wire and in BIND's key
// files, and the size of their MAC. Only full-size MACs are made or taken.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

enum class TsigAlgorithm { HmacSha256, HmacSha512 };

inline const char* TsigAlgorithmName(TsigAlgorithm algorithm) {
    return algorithm == TsigAlgorithm::HmacSha512 ? "hmac-sha512" : "hmac-sha256";
}

inline size_t TsigMacSize(TsigAlgorithm algorithm) { return algorithm == TsigAlgorithm::HmacSha512 ? 64 : 32; }

// "hmac-sha256" or "hmac-sha512", in any case, with or without the final dot.
inline std::optional<TsigAlgorithm> TsigAlgorithmFromName(std::string text) {
    if (!text.empty() && text.back() == '.') text.pop_back();
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (text == "hmac-sha256") return TsigAlgorithm::HmacSha256;
    if (text == "hmac-sha512") return TsigAlgorithm::HmacSha512;
    return std::nullopt;
}
