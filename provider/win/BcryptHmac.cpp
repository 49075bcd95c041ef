#include "BcryptHmac.h"

#include <windows.h>
#include <bcrypt.h>

#include <memory>

namespace {

BCRYPT_ALG_HANDLE Open(const wchar_t* algorithm) {
    BCRYPT_ALG_HANDLE h = nullptr;
    if (!BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(&h, algorithm, nullptr, BCRYPT_ALG_HANDLE_HMAC_FLAG)))
        return nullptr;
    return h;
}

// Each provider handle is opened once; CNG allows it on every thread.
BCRYPT_ALG_HANDLE Provider(TsigAlgorithm algorithm) {
    static BCRYPT_ALG_HANDLE sha256 = Open(BCRYPT_SHA256_ALGORITHM);
    static BCRYPT_ALG_HANDLE sha512 = Open(BCRYPT_SHA512_ALGORITHM);
    return algorithm == TsigAlgorithm::HmacSha512 ? sha512 : sha256;
}

}  // namespace

std::vector<uint8_t> BcryptHmac::Compute(TsigAlgorithm algorithm, const Secret& key,
                                         const std::vector<uint8_t>& data) {
    BCRYPT_ALG_HANDLE provider = Provider(algorithm);
    if (provider == nullptr) return {};
    DWORD hashLength = 0;
    ULONG got = 0;
    if (!BCRYPT_SUCCESS(::BCryptGetProperty(provider, BCRYPT_HASH_LENGTH, reinterpret_cast<PUCHAR>(&hashLength),
                                            sizeof hashLength, &got, 0)) ||
        hashLength != TsigMacSize(algorithm))
        return {};
    BCRYPT_HASH_HANDLE raw = nullptr;
    if (!BCRYPT_SUCCESS(::BCryptCreateHash(provider, &raw, nullptr, 0, const_cast<PUCHAR>(key.data()),
                                           static_cast<ULONG>(key.size()), 0)))
        return {};
    std::unique_ptr<void, decltype(&::BCryptDestroyHash)> hash(raw, &::BCryptDestroyHash);
    std::vector<uint8_t> mac(hashLength);
    if (!BCRYPT_SUCCESS(
            ::BCryptHashData(raw, const_cast<PUCHAR>(data.data()), static_cast<ULONG>(data.size()), 0)) ||
        !BCRYPT_SUCCESS(::BCryptFinishHash(raw, mac.data(), static_cast<ULONG>(mac.size()), 0)))
        return {};
    return mac;
}
