/*
 * Serializes code points or phrase keys, with their readings, into length-prefixed little-endian
 * records, and writes the resulting bytes to a file.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

// Writes the two binary pinyin dictionaries in their on-disk layout (no
// pinyin dictionary ships with the system's packages), so tests can build
// exactly the records a case needs.
namespace korvane::testing {

struct MandarinDictionaryWriter {
    using Readings = std::vector<std::string>;

    // One byte for the number of readings, then one length byte and the UTF-8 bytes per reading:
    // {"nǐ"} becomes 01 03 6E C7 90. The count and each length must stay within 255, as the casts
    // keep eight bits.
    static void appendReadings(std::vector<std::byte>& out, const Readings& readings) {
        out.push_back(static_cast<std::byte>(readings.size()));
        for (const std::string& reading : readings) {
            out.push_back(static_cast<std::byte>(reading.size()));
            for (char byte : reading) out.push_back(static_cast<std::byte>(byte));
        }
    }

    // Records keep the given order and no duplicate is removed. The code point takes four bytes,
    // lowest first: 行 (U+884C) is 4C 88 00 00.
    static std::vector<std::byte> singles(const std::vector<std::pair<std::uint32_t, Readings>>& records) {
        std::vector<std::byte> out;
        for (const auto& [codePoint, readings] : records) {
            for (int shift = 0; shift < 32; shift += 8)
                out.push_back(static_cast<std::byte>(codePoint >> shift & 0xFF));
            appendReadings(out, readings);
        }
        return out;
    }

    static std::vector<std::byte> phrases(const std::vector<std::pair<std::string, Readings>>& records) {
        std::vector<std::byte> out;
        for (const auto& [key, readings] : records) {
            // The key length counts bytes, not characters, and takes two bytes, low one first: 银行
            // gives 06 00.
            out.push_back(static_cast<std::byte>(key.size() & 0xFF));
            out.push_back(static_cast<std::byte>(key.size() >> 8 & 0xFF));
            for (char byte : key) out.push_back(static_cast<std::byte>(byte));
            appendReadings(out, readings);
        }
        return out;
    }

    static void write(const std::filesystem::path& path, const std::vector<std::byte>& bytes) {
        // The temporary stream closes at the end of the statement, so a reader can open the file
        // straight after.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
};

} // namespace korvane::testing
