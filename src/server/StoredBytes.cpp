/*
 * Decodes PostgreSQL's hex bytea text ("\x" followed by two digits per byte) straight into the
 * caller's memory. ByteaSize checks the form and gives the byte count; ByteaCopy decodes the first
 * bytes through a lookup table. For example, "\x0aFF" is six characters, giving two bytes, 0x0A
 * and 0xFF.
 */
#include "server/StoredBytes.h"

#include <array>

namespace {

// The value of a hex digit, or -1.
constexpr std::array<std::int8_t, 256> HexDigits = [] {
    // Every character starts at -1 and only the 22 hex digits (either case) get their value, so
    // one lookup both decodes and rejects.
    std::array<std::int8_t, 256> digits{};
    digits.fill(-1);
    for (int c = 0; c < 10; ++c)
        digits['0' + c] = static_cast<std::int8_t>(c);
    for (int c = 0; c < 6; ++c) {
        digits['a' + c] = static_cast<std::int8_t>(10 + c);
        digits['A' + c] = static_cast<std::int8_t>(10 + c);
    }
    return digits;
}();

[[noreturn]] void NotHex() {
    throw TDatabaseError("a stored value did not come as hex digits");
}

} // namespace

std::size_t ByteaSize(const pqxx::field& field) {
    const std::size_t length = field.size();
    const char* text = field.c_str();
    // An odd length cannot be whole bytes. "\x" alone is valid and means zero bytes.
    if (length < 2 || text[0] != '\\' || text[1] != 'x' || length % 2 != 0)
        NotHex();
    return (length - 2) / 2;
}

void ByteaCopy(const pqxx::field& field, void* out, std::size_t size) {
    if (size > ByteaSize(field))
        throw TDatabaseError("a stored value is shorter than it should be");
    const auto* digits = reinterpret_cast<const unsigned char*>(field.c_str()) + 2;
    auto* bytes = static_cast<unsigned char*>(out);
    for (std::size_t i = 0; i < size; ++i) {
        const int high = HexDigits[digits[2 * i]];
        const int low = HexDigits[digits[2 * i + 1]];
        // The table's only negative entry is -1, so the OR is negative exactly when either digit
        // is invalid.
        if ((high | low) < 0)
            NotHex();
        bytes[i] = static_cast<unsigned char>(high << 4 | low);
    }
}
