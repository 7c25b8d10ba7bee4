/*
 * Builds MeCab lexicons, char.bin and matrix.bin as byte vectors and stores them as files. The
 * usual path is chainTrie for the units, lexicon to join them with tokens and features, then
 * write; a test can change the bytes before the last step. Whether the parts agree is not checked,
 * so a header that contradicts its tables is written as given. The functions are static and share
 * no state.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

// Writes MeCab binary dictionary files byte by byte, so a test can give a
// header, a trie or a token table exactly the fault it is about.
namespace korvane::testing {

struct JapaneseDictionaryWriter {
    using Bytes = std::vector<std::byte>;

    // Holds only what a test may want to falsify. The section sizes are not here because lexicon()
    // derives them from the data.
    struct Header {
        std::uint32_t version = 102;
        std::uint32_t lexiconSize = 1;
        std::uint32_t left = 1;
        std::uint32_t right = 1;
    };

    // One cell of a double-array trie. `check` holds the base of the parent it belongs to. A
    // negative base marks the end of a key and stores its value as -value - 1, so that value 0 can
    // be told from an empty cell.
    struct Unit {
        std::int32_t base = 0;
        std::uint32_t check = 0;
    };

    struct Token {
        std::uint16_t left = 0;
        std::uint16_t right = 0;
        std::int16_t cost = 0;
        std::uint32_t featureOffset = 0;
    };

    // Low byte first whatever the host's byte order: 102 becomes 66 00 00 00.
    static void put32(Bytes& out, std::uint32_t value) {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::byte>((value >> (8 * i)) & 0xFF));
    }
    static void put16(Bytes& out, std::uint16_t value) {
        out.push_back(static_cast<std::byte>(value & 0xFF));
        out.push_back(static_cast<std::byte>(value >> 8));
    }

    // A trie over one chain of keys: `key` and any of its prefixes listed in
    // `values` (prefix length to trie value). Bases grow along the chain so
    // no two units collide.
    static std::vector<Unit> chainTrie(const std::string& key,
                                       const std::vector<std::pair<int, std::uint32_t>>& values) {
        std::vector<Unit> units(1);
        // Grows the array on demand. The reference lasts only until the next call, since a resize
        // may move the units.
        const auto at = [&](std::size_t index) -> Unit& {
            if (units.size() <= index) units.resize(index + 1);
            return units[index];
        };
        // For the key "a" with value 1, the root base is 1, the letter goes to 1 + 97 + 1 = 99
        // with base 100, and unit 100 holds -2 with check 100.
        std::int32_t b = 1;
        at(0).base = b;
        for (std::size_t depth = 0;; ++depth) {
            for (const auto& [length, value] : values)
                if (static_cast<std::size_t>(length) == depth)
                    at(b) = {-static_cast<std::int32_t>(value) - 1, static_cast<std::uint32_t>(b)};
            // Tested after the values are stored, so that the full key can have a value too.
            if (depth == key.size()) break;
            // The + 1 keeps cell b free for the end of a key. The cast matters for UTF-8: where
            // char is signed, bytes above 127 would give an index below b.
            const std::int32_t p = b + static_cast<std::uint8_t>(key[depth]) + 1;
            const std::int32_t next = p + 1;
            at(p) = {next, static_cast<std::uint32_t>(b)};
            b = next;
        }
        // Makes sure the last cell exists even if the full key has no value, so a lookup that ends
        // there finds a zero unit inside the array.
        at(static_cast<std::size_t>(b));
        return units;
    }

    static Bytes lexicon(const Header& header, const std::vector<Unit>& units, const std::vector<Token>& tokens,
                         const std::string& features) {
        Bytes out;
        put32(out, 0xEF718F77);
        put32(out, header.version);
        put32(out, 0);
        put32(out, header.lexiconSize);
        put32(out, header.left);
        put32(out, header.right);
        // Sizes are in bytes: 8 for a unit and 16 for a token.
        put32(out, static_cast<std::uint32_t>(8 * units.size()));
        put32(out, static_cast<std::uint32_t>(16 * tokens.size()));
        put32(out, static_cast<std::uint32_t>(features.size()));
        put32(out, 0);
        // The ten numbers fill 40 bytes; zeros fill the rest of the 72-byte header, after which
        // the units begin.
        out.resize(72, std::byte{0});
        for (const Unit& unit : units) {
            put32(out, static_cast<std::uint32_t>(unit.base));
            put32(out, unit.check);
        }
        for (const Token& token : tokens) {
            put16(out, token.left);
            put16(out, token.right);
            put16(out, 0);
            // The cast keeps the two's complement bits, so a cost of -1 is stored as FF FF.
            put16(out, static_cast<std::uint16_t>(token.cost));
            put32(out, token.featureOffset);
            put32(out, 0);
        }
        // No NUL is added, which lets a test end the section in the middle of a string.
        for (char c : features) out.push_back(static_cast<std::byte>(c));
        return out;
    }

    // A char.bin with `count` categories named "C0", "C1", ... and every
    // character word set to `word`.
    static Bytes charCategories(std::uint32_t count, std::uint32_t word = 0) {
        Bytes out;
        put32(out, count);
        for (std::uint32_t i = 0; i < count; ++i) {
            Bytes slot(32, std::byte{0});
            const std::string name = "C" + std::to_string(i);
            for (std::size_t k = 0; k < name.size(); ++k) slot[k] = static_cast<std::byte>(name[k]);
            out.insert(out.end(), slot.begin(), slot.end());
        }
        // There are 65535 words, for 0 to 0xFFFE. Two categories therefore give 4 + 2 * 32 + 4 *
        // 65535 = 262208 bytes.
        for (int c = 0; c < 0xFFFF; ++c) put32(out, word);
        return out;
    }

    static Bytes matrix(std::uint16_t left, std::uint16_t right) {
        Bytes out;
        put16(out, left);
        put16(out, right);
        // A 3×2 matrix takes 4 + 12 = 16 bytes, with all costs zero. The product is computed in
        // size_t because two large 16-bit counts would overflow int.
        out.resize(4 + 2 * std::size_t{left} * right, std::byte{0});
        return out;
    }

    // Replaces an existing file, so a test can write the same name again. The stream closes on
    // return, before anything reads the file.
    static void write(const std::filesystem::path& path, const Bytes& bytes) {
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

    static Bytes read(const std::filesystem::path& path) {
        std::ifstream file(path, std::ios::binary);
        std::vector<char> chars((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        Bytes out(chars.size());
        for (std::size_t i = 0; i < chars.size(); ++i) out[i] = static_cast<std::byte>(chars[i]);
        return out;
    }
};

} // namespace korvane::testing
