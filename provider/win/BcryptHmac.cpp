#include "BcryptHmac.h"

#include <windows.h>
#include <bcrypt.h>

#include <memory>

namespace {

// The provider handle is opened once; CNG allows it on every thread.
BCRYPT_ALG_HANDLE Provider() {
    static BCRYPT_ALG_HANDLE handle = [] {
        BCRYPT_ALG_HANDLE h = nullptr;
        if (!BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(&h, BCRYPT_SHA256_ALGORITHM, nullptr,
                                                          BCRYPT_ALG_HANDLE_HMAC_FLAG)))
            return BCRYPT_ALG_HANDLE{nullptr};
        return h;
    }();
    return handle;
}

}  // namespace

std::vector<uint8_t> BcryptHmac::Sha256(const std::vector<uint8_t>& key, const std::vector<uint8_t>& data) {
    BCRYPT_ALG_HANDLE provider = Provider();
    if (provider == nullptr) return {};
    BCRYPT_HASH_HANDLE raw = nullptr;
    if (!BCRYPT_SUCCESS(::BCryptCreateHash(provider, &raw, nullptr, 0, const_cast<PUCHAR>(key.data()),
                                           static_cast<ULONG>(key.size()), 0)))
        return {};
    std::unique_ptr<void, decltype(&::BCryptDestroyHash)> hash(raw, &::BCryptDestroyHash);
    std::vector<uint8_t> mac(32);
    if (!BCRYPT_SUCCESS(::BCryptHashData(raw, const_cast<PUCHAR>(data.data()), static_cast<ULONG>(data.size()), 0)) ||
        !BCRYPT_SUCCESS(::BCryptFinishHash(raw, mac.data(), static_cast<ULONG>(mac.size()), 0)))
        return {};
    return mac;
}
