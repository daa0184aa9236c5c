#include "state/Variables.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

// Both directions work on s[1..n] of the slot; index 0 is the length and never changes.

TStringSlot ScrambleText(const TStringSlot& text) {
    const int n = text[0];
    TStringSlot s{};
    std::copy_n(text.begin(), n + 1, s.begin());
    if (n <= 1)
        return s;
    TStringSlot t{};
    t[0] = s[0];
    for (int cycle = 1; cycle < n; ++cycle) {
        for (int k = 1; k <= n - 1; ++k)
            t[k] = s[k] ^ s[k + 1];
        t[n] = s[n] ^ t[1];
        s = t;
        for (int k = n; k >= 2; --k)
            t[k] = s[k] ^ s[k - 1];
        t[1] = t[n] ^ s[1];
        s = t;
    }
    return s;
}

namespace {

// Undoes the scrambling cycles on s[1..n], each cycle's two passes in reverse order. T is a
// byte, or a set of bytes (below) to find which bytes each result byte is made of.
template <typename T> void UnscrambleCycles(T* s, int n) {
    for (int cycle = 1; cycle < n; ++cycle) {
        s[1] ^= s[n];
        for (int k = 2; k <= n; ++k)
            s[k] ^= s[k - 1];
        s[n] ^= s[1];
        for (int k = n - 1; k >= 1; --k)
            s[k] ^= s[k + 1];
    }
}

// A set of a text's bytes s[1..255]: bit j stands for s[j + 1]. XOR is the symmetric
// difference, as the bytes' XOR cancels a byte taken twice.
struct TByteSet {
    std::array<std::uint64_t, 4> Words{};
    TByteSet& operator^=(const TByteSet& other) {
        for (std::size_t w = 0; w < Words.size(); ++w)
            Words[w] ^= other.Words[w];
        return *this;
    }
};

// Sixteen bytes at once (GCC's and Clang's vector extension; SSE2 on x86-64).
using TSixteen = std::uint8_t __attribute__((vector_size(16)));

// The cycles take time quadratic in the length, and the server unscrambles every text of every
// page it answers. But they only XOR bytes together, so each byte of the result is the XOR of a
// fixed set of the scrambled bytes (the same set for each of its bits). The sets of a length are
// found once, by running the cycles on sets instead of bytes, and kept as masks: row j holds
// 0xFF at result byte k when scrambled byte j is in k's set, the row padded to whole vectors.
struct TUnscrambling {
    int Vectors = 0; // per row
    std::vector<TSixteen> Masks;
};

const TUnscrambling& UnscramblingOf(int n) {
    static std::array<std::once_flag, 256> found;
    static std::array<TUnscrambling, 256> unscramblings;
    const auto length = static_cast<std::size_t>(n);
    std::call_once(found[length], [n, length] {
        std::vector<TByteSet> sets(length + 1);
        for (int j = 0; j < n; ++j)
            sets[static_cast<std::size_t>(j) + 1].Words[static_cast<std::size_t>(j / 64)] =
                std::uint64_t{1} << (j % 64);
        UnscrambleCycles(sets.data(), n);
        TUnscrambling& u = unscramblings[length];
        u.Vectors = (n + 15) / 16;
        u.Masks.assign(length * static_cast<std::size_t>(u.Vectors), TSixteen{});
        for (int k = 0; k < n; ++k) {
            const TByteSet& set = sets[static_cast<std::size_t>(k) + 1];
            for (int j = 0; j < n; ++j)
                if (set.Words[static_cast<std::size_t>(j / 64)] >> (j % 64) & 1)
                    u.Masks[static_cast<std::size_t>(j * u.Vectors + k / 16)][k % 16] = 0xFF;
        }
    });
    return unscramblings[length];
}

// Below this length the cycles on the bytes are as fast as the masks.
constexpr int ShortText = 8;

} // namespace

TStringSlot UnscrambleText(const TStringSlot& text) {
    const int n = text[0];
    TStringSlot s{};
    std::copy_n(text.begin(), n + 1, s.begin());
    if (n < ShortText) {
        UnscrambleCycles(s.data(), n);
        return s;
    }
    const TUnscrambling& u = UnscramblingOf(n);
    std::array<TSixteen, 16> result{};
    for (int j = 0; j < n; ++j) {
        const std::uint8_t byte = text[static_cast<std::size_t>(j) + 1];
        const TSixteen* row = &u.Masks[static_cast<std::size_t>(j * u.Vectors)];
        for (int v = 0; v < u.Vectors; ++v)
            result[static_cast<std::size_t>(v)] ^= row[v] & byte;
    }
    std::memcpy(s.data() + 1, result.data(), static_cast<std::size_t>(n));
    return s;
}
