/*
 * Parses two binary files of back-to-back, variable-length records into hash maps of readings.
 * Both parsers advance a single offset through the bytes: they check that a record's fixed part
 * fits, read its key and count, then let a shared helper consume the readings and move the offset
 * on to the next record. A length that runs past the end or text that is not UTF-8 raises
 * LoadError naming the field. The finished maps go to the constructor, which measures the longest
 * phrase.
 */
#include "Korvane/TTS/RaruraVav/G2P/Mandarin/MandarinPinyinDict.h"

#include "platform/foundation/MappedData.h"
#include "platform/unicode/UnicodeText.h"

#include <algorithm>
#include <optional>
#include <string_view>

namespace korvane {

namespace {

// Unchecked access: each caller compares the offset with the size first.
std::uint8_t byteAt(std::span<const std::byte> data, std::size_t offset) {
    return static_cast<std::uint8_t>(data[offset]);
}

// Returns a copy, so the text stays valid after the file's bytes are released. The caller has
// already checked that the range lies inside the data.
std::optional<std::string> strictUtf8(std::span<const std::byte> data, std::size_t offset, std::size_t length) {
    std::string_view text(reinterpret_cast<const char*>(data.data()) + offset, length);
    if (!platform::unicode::scalars(text)) return std::nullopt;
    return std::string(text);
}

// Reads N length-prefixed readings at `offset`, checking every length byte
// and payload against the end before touching it.
std::vector<std::string> readReadings(std::span<const std::byte> data, std::size_t& offset, std::size_t count,
                                      const std::string& field) {
    std::vector<std::string> readings;
    readings.reserve(count);
    const std::size_t size = data.size();
    for (std::size_t index = 0; index < count; ++index) {
        if (offset >= size) throw MandarinPinyinDict::LoadError::truncated(field);
        std::size_t length = byteAt(data, offset);
        // The sum covers the length byte and its payload: at offset 10 a length of 3 needs 14
        // bytes of data. A length of 0 is accepted and gives an empty reading.
        if (offset + 1 + length > size) throw MandarinPinyinDict::LoadError::truncated(field + " payload");
        auto text = strictUtf8(data, offset + 1, length);
        if (!text) throw MandarinPinyinDict::LoadError::truncated(field + " utf8");
        readings.push_back(std::move(*text));
        // The offset is the caller's own variable, so after the last reading it points at the next
        // record.
        offset += 1 + length;
    }
    return readings;
}

} // namespace

// The base class is initialized before the member, so the message is built while the place still
// holds its text.
MandarinPinyinDict::LoadError::LoadError(std::string place)
    : Error("Mandarin G2P dict " + place + " is truncated"), place_(std::move(place)) {}

MandarinPinyinDict::MandarinPinyinDict(std::unordered_map<std::string, std::vector<std::string>> phrases,
                                       std::unordered_map<std::uint32_t, std::vector<std::string>> singles)
    : phrases(std::move(phrases)), singles(std::move(singles)) {
    // The parameter of the same name has been moved from, so the loop has to name the member.
    // Length is counted in grapheme clusters, not bytes: a phrase of two Han characters counts as
    // 2.
    for (const auto& entry : this->phrases)
        maxPhraseCharCount =
            std::max(maxPhraseCharCount, static_cast<int>(platform::unicode::graphemeClusterCount(entry.first)));
}

MandarinPinyinDict MandarinPinyinDict::load(const std::filesystem::path& singlesURL,
                                            const std::filesystem::path& phrasesURL) {
    // The file data is a temporary that lives until the end of this statement, which is enough
    // because the parser copies what it keeps.
    auto singles = parseSingles(platform::foundation::MappedData::readMappedIfSafe(singlesURL)->bytes());
    auto phrases = parsePhrases(platform::foundation::MappedData::readMappedIfSafe(phrasesURL)->bytes());
    return MandarinPinyinDict(std::move(phrases), std::move(singles));
}

std::unordered_map<std::uint32_t, std::vector<std::string>>
MandarinPinyinDict::parseSingles(std::span<const std::byte> data) {
    std::unordered_map<std::uint32_t, std::vector<std::string>> singles;
    const std::size_t size = data.size();
    std::size_t offset = 0;
    while (offset < size) {
        // Five bytes are the fixed part: a 4-byte code point and a 1-byte reading count.
        if (offset + 5 > size) throw LoadError::truncated("singles");
        // The lowest byte comes first: 60 4F 00 00 gives 0x4F60, the character 你.
        std::uint32_t codePoint = static_cast<std::uint32_t>(byteAt(data, offset)) |
                                  static_cast<std::uint32_t>(byteAt(data, offset + 1)) << 8 |
                                  static_cast<std::uint32_t>(byteAt(data, offset + 2)) << 16 |
                                  static_cast<std::uint32_t>(byteAt(data, offset + 3)) << 24;
        std::size_t count = byteAt(data, offset + 4);
        offset += 5;
        // A repeated code point replaces the earlier list instead of extending it.
        singles[codePoint] = readReadings(data, offset, count, "singles pinyin");
    }
    return singles;
}

std::unordered_map<std::string, std::vector<std::string>>
MandarinPinyinDict::parsePhrases(std::span<const std::byte> data) {
    std::unordered_map<std::string, std::vector<std::string>> phrases;
    const std::size_t size = data.size();
    std::size_t offset = 0;
    while (offset < size) {
        // Three bytes are the least a record can take: a 2-byte key length, an empty key and a
        // 1-byte count.
        if (offset + 3 > size) throw LoadError::truncated("phrases");
        std::size_t keyLength = byteAt(data, offset) + 256 * static_cast<std::size_t>(byteAt(data, offset + 1));
        // The extra 1 is the count byte behind the key, so reading it below stays in range. A
        // 6-byte key needs 2 + 6 + 1 = 9 bytes before its readings start.
        if (offset + 2 + keyLength + 1 > size) throw LoadError::truncated("phrases payload");
        auto key = strictUtf8(data, offset + 2, keyLength);
        if (!key) throw LoadError::truncated("phrases utf8");
        std::size_t count = byteAt(data, offset + 2 + keyLength);
        offset += 2 + keyLength + 1;
        // As with the singles, the last record for a key wins.
        phrases[std::move(*key)] = readReadings(data, offset, count, "phrases pinyin");
    }
    return phrases;
}

} // namespace korvane
