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

// The cycles take time quadratic in the length, and the server unscrambles every text of every
// page it answers. But they only XOR bytes together, so each byte of the result is the XOR of a
// fixed set of the scrambled bytes (the same set for each of its bits): the sets of a length are
// found once, by running the cycles on sets instead of bytes.
const std::vector<TByteSet>& UnscramblingSets(int n) {
    static std::array<std::once_flag, 256> found;
    static std::array<std::vector<TByteSet>, 256> sets;
    const auto length = static_cast<std::size_t>(n);
    std::call_once(found[length], [n, length] {
        std::vector<TByteSet> s(length + 1);
        for (int j = 0; j < n; ++j)
            s[static_cast<std::size_t>(j) + 1].Words[static_cast<std::size_t>(j / 64)] =
                std::uint64_t{1} << (j % 64);
        UnscrambleCycles(s.data(), n);
        sets[length].assign(s.begin() + 1, s.end());
    });
    return sets[length];
}

// Below this length the cycles on the bytes are as fast as the sets.
constexpr int ShortText = 16;

} // namespace

TStringSlot UnscrambleText(const TStringSlot& text) {
    const int n = text[0];
    TStringSlot s{};
    std::copy_n(text.begin(), n + 1, s.begin());
    if (n < ShortText) {
        UnscrambleCycles(s.data(), n);
        return s;
    }
    // planes[b]: the set of the bytes whose bit b is set, gathered eight bytes at a time (the
    // multiplication moves bit 0 of byte i of a word to bit 56 + i, without carries).
    std::array<std::uint8_t, 256 + 8> bytes{};
    std::copy_n(text.begin() + 1, n, bytes.begin());
    std::array<TByteSet, 8> planes{};
    for (int j = 0; j < n; j += 8) {
        std::uint64_t eight = 0;
        std::memcpy(&eight, bytes.data() + j, sizeof eight);
        for (int b = 0; b < 8; ++b) {
            const std::uint64_t bits =
                ((eight >> b) & 0x0101010101010101u) * 0x0102040810204080u >> 56;
            planes[static_cast<std::size_t>(b)].Words[static_cast<std::size_t>(j / 64)] |=
                bits << (j % 64);
        }
    }
    // Bit b of a result byte is the parity of the bytes of its set whose bit b is set.
    const std::vector<TByteSet>& sets = UnscramblingSets(n);
    const auto words = static_cast<std::size_t>((n + 63) / 64);
    for (int k = 0; k < n; ++k) {
        const TByteSet& set = sets[static_cast<std::size_t>(k)];
        unsigned byte = 0;
        for (std::size_t b = 0; b < 8; ++b) {
            std::uint64_t both = 0;
            for (std::size_t w = 0; w < words; ++w)
                both ^= set.Words[w] & planes[b].Words[w];
            byte |= static_cast<unsigned>(__builtin_parityll(both)) << b;
        }
        s[static_cast<std::size_t>(k) + 1] = static_cast<std::uint8_t>(byte);
    }
    return s;
}
