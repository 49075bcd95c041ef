#include "PortableHmac.h"

#include <array>
#include <cstddef>

namespace {

// SHA-256 and SHA-512 differ only in their word size, round constants,
// rotation amounts and initial state.
template <typename Word, size_t Rounds>
struct Sha2 {
    static constexpr size_t kBlock = 16 * sizeof(Word);
    std::array<Word, Rounds> round;
    std::array<Word, 8> initial;
    std::array<int, 12> shift;  // Σ0, Σ1 (three each), σ0, σ1 (two rotations and a shift each)

    static Word Rotate(Word x, int n) { return (x >> n) | (x << (8 * sizeof(Word) - n)); }

    void Compress(std::array<Word, 8>& state, const uint8_t* block) const {
        std::array<Word, Rounds> w{};
        for (size_t i = 0; i < 16; ++i)
            for (size_t b = 0; b < sizeof(Word); ++b) w[i] = (w[i] << 8) | block[i * sizeof(Word) + b];
        for (size_t i = 16; i < Rounds; ++i) {
            const Word s0 = Rotate(w[i - 15], shift[6]) ^ Rotate(w[i - 15], shift[7]) ^ (w[i - 15] >> shift[8]);
            const Word s1 = Rotate(w[i - 2], shift[9]) ^ Rotate(w[i - 2], shift[10]) ^ (w[i - 2] >> shift[11]);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        std::array<Word, 8> v = state;
        for (size_t i = 0; i < Rounds; ++i) {
            const Word s1 = Rotate(v[4], shift[3]) ^ Rotate(v[4], shift[4]) ^ Rotate(v[4], shift[5]);
            const Word choice = (v[4] & v[5]) ^ (~v[4] & v[6]);
            const Word t1 = v[7] + s1 + choice + round[i] + w[i];
            const Word s0 = Rotate(v[0], shift[0]) ^ Rotate(v[0], shift[1]) ^ Rotate(v[0], shift[2]);
            const Word majority = (v[0] & v[1]) ^ (v[0] & v[2]) ^ (v[1] & v[2]);
            v = {t1 + s0 + majority, v[0], v[1], v[2], v[3] + t1, v[4], v[5], v[6]};
        }
        for (size_t i = 0; i < 8; ++i) state[i] += v[i];
    }

    std::vector<uint8_t> Digest(const std::vector<uint8_t>& data) const {
        std::array<Word, 8> state = initial;
        std::vector<uint8_t> padded = data;
        padded.push_back(0x80);
        const size_t lengthBytes = 2 * sizeof(Word);
        while (padded.size() % kBlock != kBlock - lengthBytes) padded.push_back(0);
        const uint64_t bits = static_cast<uint64_t>(data.size()) * 8;
        for (size_t i = 0; i < lengthBytes; ++i) {
            const size_t fromEnd = lengthBytes - 1 - i;
            padded.push_back(fromEnd < 8 ? static_cast<uint8_t>(bits >> (8 * fromEnd)) : 0);
        }
        for (size_t offset = 0; offset < padded.size(); offset += kBlock) Compress(state, padded.data() + offset);
        std::vector<uint8_t> digest;
        for (Word word : state)
            for (int b = static_cast<int>(sizeof(Word)) - 1; b >= 0; --b)
                digest.push_back(static_cast<uint8_t>(word >> (8 * b)));
        return digest;
    }

    std::vector<uint8_t> Hmac(const Secret& key, const std::vector<uint8_t>& data) const {
        std::vector<uint8_t> block(key.data(), key.data() + key.size());
        if (block.size() > kBlock) block = Digest(block);
        block.resize(kBlock, 0);
        std::vector<uint8_t> inner(kBlock), outer(kBlock);
        for (size_t i = 0; i < kBlock; ++i) {
            inner[i] = block[i] ^ 0x36;
            outer[i] = block[i] ^ 0x5c;
        }
        inner.insert(inner.end(), data.begin(), data.end());
        const std::vector<uint8_t> innerDigest = Digest(inner);
        outer.insert(outer.end(), innerDigest.begin(), innerDigest.end());
        return Digest(outer);
    }
};

const Sha2<uint32_t, 64> kSha256 = {
    {0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
     0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
     0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
     0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
     0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
     0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
     0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
     0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2},
    {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19},
    {2, 13, 22, 6, 11, 25, 7, 18, 3, 17, 19, 10}};

const Sha2<uint64_t, 80> kSha512 = {
    {0x428a2f98d728ae22, 0x7137449123ef65cd, 0xb5c0fbcfec4d3b2f, 0xe9b5dba58189dbbc, 0x3956c25bf348b538,
     0x59f111f1b605d019, 0x923f82a4af194f9b, 0xab1c5ed5da6d8118, 0xd807aa98a3030242, 0x12835b0145706fbe,
     0x243185be4ee4b28c, 0x550c7dc3d5ffb4e2, 0x72be5d74f27b896f, 0x80deb1fe3b1696b1, 0x9bdc06a725c71235,
     0xc19bf174cf692694, 0xe49b69c19ef14ad2, 0xefbe4786384f25e3, 0x0fc19dc68b8cd5b5, 0x240ca1cc77ac9c65,
     0x2de92c6f592b0275, 0x4a7484aa6ea6e483, 0x5cb0a9dcbd41fbd4, 0x76f988da831153b5, 0x983e5152ee66dfab,
     0xa831c66d2db43210, 0xb00327c898fb213f, 0xbf597fc7beef0ee4, 0xc6e00bf33da88fc2, 0xd5a79147930aa725,
     0x06ca6351e003826f, 0x142929670a0e6e70, 0x27b70a8546d22ffc, 0x2e1b21385c26c926, 0x4d2c6dfc5ac42aed,
     0x53380d139d95b3df, 0x650a73548baf63de, 0x766a0abb3c77b2a8, 0x81c2c92e47edaee6, 0x92722c851482353b,
     0xa2bfe8a14cf10364, 0xa81a664bbc423001, 0xc24b8b70d0f89791, 0xc76c51a30654be30, 0xd192e819d6ef5218,
     0xd69906245565a910, 0xf40e35855771202a, 0x106aa07032bbd1b8, 0x19a4c116b8d2d0c8, 0x1e376c085141ab53,
     0x2748774cdf8eeb99, 0x34b0bcb5e19b48a8, 0x391c0cb3c5c95a63, 0x4ed8aa4ae3418acb, 0x5b9cca4f7763e373,
     0x682e6ff3d6b2b8a3, 0x748f82ee5defb2fc, 0x78a5636f43172f60, 0x84c87814a1f0ab72, 0x8cc702081a6439ec,
     0x90befffa23631e28, 0xa4506cebde82bde9, 0xbef9a3f7b2c67915, 0xc67178f2e372532b, 0xca273eceea26619c,
     0xd186b8c721c0c207, 0xeada7dd6cde0eb1e, 0xf57d4f7fee6ed178, 0x06f067aa72176fba, 0x0a637dc5a2c898a6,
     0x113f9804bef90dae, 0x1b710b35131c471b, 0x28db77f523047d84, 0x32caab7b40c72493, 0x3c9ebe0a15c9bebc,
     0x431d67c49c100d4c, 0x4cc5d4becb3e42b6, 0x597f299cfc657e2a, 0x5fcb6fab3ad6faec, 0x6c44198c4a475817},
    {0x6a09e667f3bcc908, 0xbb67ae8584caa73b, 0x3c6ef372fe94f82b, 0xa54ff53a5f1d36f1, 0x510e527fade682d1,
     0x9b05688c2b3e6c1f, 0x1f83d9abfb41bd6b, 0x5be0cd19137e2179},
    {28, 34, 39, 14, 18, 41, 1, 8, 7, 19, 61, 6}};

}  // namespace

std::vector<uint8_t> PortableHmac::Compute(TsigAlgorithm algorithm, const Secret& key,
                                           const std::vector<uint8_t>& data) {
    return algorithm == TsigAlgorithm::HmacSha512 ? kSha512.Hmac(key, data) : kSha256.Hmac(key, data);
}
