/*
 * Converts between raw bytes and padded Base64 text, three bytes to four characters at a time,
 * with each group held in the low 24 bits of a 32-bit integer. Both directions rest on one
 * alphabet: encoding indexes it directly, and decoding uses an inverse table built from it at
 * compile time, so the two cannot disagree. Decoding refuses a faulty text as a whole instead of
 * returning the bytes read before the fault.
 */
#include "platform/foundation/Base64.h"

#include <array>
#include <cstdint>

namespace platform::foundation {

namespace {

constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Maps a character's byte value to its 6-bit value, or -1 outside the alphabet. "=" counts as
// outside, so padding anywhere but at the end of the last group fails the same look-up as a stray
// character.
constexpr std::array<std::int8_t, 256> decodingTable = [] {
    std::array<std::int8_t, 256> table{};
    table.fill(-1);
    for (std::size_t index = 0; index < alphabet.size(); ++index) {
        table[static_cast<unsigned char>(alphabet[index])] = static_cast<std::int8_t>(index);
    }
    return table;
}();

} // namespace

std::string base64Encoded(std::string_view bytes) {
    std::string text;
    text.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t index = 0;
    for (; index + 3 <= bytes.size(); index += 3) {
        // The casts to unsigned char matter where char is signed: a byte of 0x80 or more would
        // otherwise spread its sign bits over the rest of the group.
        const std::uint32_t group = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[index])) << 16 |
                                    static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[index + 1])) << 8 |
                                    static_cast<unsigned char>(bytes[index + 2]);
        text.push_back(alphabet[group >> 18 & 63]);
        text.push_back(alphabet[group >> 12 & 63]);
        text.push_back(alphabet[group >> 6 & 63]);
        text.push_back(alphabet[group & 63]);
    }
    const std::size_t rest = bytes.size() - index;
    if (rest > 0) {
        // The missing low bytes count as zero: "M" gives 0x4D0000, so the indexes are 19 and 16
        // and the text is "TQ==".
        std::uint32_t group = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[index])) << 16;
        if (rest == 2) group |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[index + 1])) << 8;
        text.push_back(alphabet[group >> 18 & 63]);
        text.push_back(alphabet[group >> 12 & 63]);
        text.push_back(rest == 2 ? alphabet[group >> 6 & 63] : '=');
        text.push_back('=');
    }
    return text;
}

std::optional<std::string> base64Decoded(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::string bytes;
    bytes.reserve(text.size() / 4 * 3);
    for (std::size_t index = 0; index < text.size(); index += 4) {
        const bool last = index + 4 == text.size();
        std::size_t padding = 0;
        if (last) padding = text[index + 3] == '=' ? (text[index + 2] == '=' ? 2 : 1) : 0;
        std::uint32_t group = 0;
        for (std::size_t offset = 0; offset < 4; ++offset) {
            const char c = text[index + offset];
            std::int8_t value = 0;
            if (offset >= 4 - padding) {
                if (c != '=') return std::nullopt;
            } else {
                value = decodingTable[static_cast<unsigned char>(c)];
                if (value < 0) return std::nullopt;
            }
            // Padding shifts in six zero bits, so the bytes of a short group sit where those of a
            // full one do. "TR==" leaves 0x1000 in the low 16 bits and is refused below.
            group = group << 6 | static_cast<std::uint32_t>(value);
        }
        // Bits past the last byte must be zero, so every text has one form.
        if ((padding == 1 && (group & 0xFF) != 0) || (padding == 2 && (group & 0xFFFF) != 0)) return std::nullopt;
        bytes.push_back(static_cast<char>(group >> 16 & 0xFF));
        if (padding < 2) bytes.push_back(static_cast<char>(group >> 8 & 0xFF));
        if (padding < 1) bytes.push_back(static_cast<char>(group & 0xFF));
    }
    return bytes;
}

} // namespace platform::foundation
