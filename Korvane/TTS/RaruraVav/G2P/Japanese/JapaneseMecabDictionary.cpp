/*
 * Opens the compiled MeCab files and answers lookups by decoding little-endian fields straight
 * from their bytes. Sizes are checked before any table is used, because the small readers check no
 * bounds themselves. A lookup walks the trie to find the keys that start at a position, expands
 * each hit into token records, and uses a record's offset to fetch its feature text. Character
 * classes and connection costs come from two further files, and the context counts of both
 * lexicons must agree with the cost matrix.
 */
#include "Korvane/TTS/RaruraVav/G2P/Japanese/JapaneseMecabDictionary.h"

#include "Korvane/TTS/RaruraVav/RaruraVavError.h"
#include "platform/foundation/MappedData.h"
#include "platform/unicode/UnicodeText.h"

#include <cstring>

namespace korvane {
namespace {

constexpr std::uint32_t supportedVersion = 102;
constexpr std::size_t headerSize = 72;
constexpr std::size_t charWordCount = 0xFFFF;

// Builds the value from the highest byte down, so 66 00 00 00 in hex reads as 102 on any host, at
// any alignment. The caller must make sure that four bytes are there.
std::uint32_t u32(std::span<const std::byte> data, std::size_t offset) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = (value << 8) | std::to_integer<std::uint32_t>(data[offset + i]);
    return value;
}

std::uint16_t u16(std::span<const std::byte> data, std::size_t offset) {
    return static_cast<std::uint16_t>(std::to_integer<unsigned>(data[offset]) |
                                      (std::to_integer<unsigned>(data[offset + 1]) << 8));
}

// Costs are signed: the bytes FF FF read as -1.
std::int16_t i16(std::span<const std::byte> data, std::size_t offset) {
    return static_cast<std::int16_t>(u16(data, offset));
}

// Bytes that are not valid UTF-8 are repaired rather than rejected, so damaged text does not stop
// a lookup.
std::string decoded(std::span<const std::byte> bytes) {
    return platform::unicode::repairedUtf8(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

[[noreturn]] void failDictionary(std::string message) {
    throw RaruraVavError::modelNotLoaded(std::move(message));
}

} // namespace

void JapaneseMecabDictionary::validateLexicon(std::span<const std::byte> data, std::string_view name) {
    const std::string prefix = "MeCab dictionary " + std::string(name);
    // Has to come first, since the reads below reach into the header.
    if (data.size() < headerSize) failDictionary(prefix + " is truncated");
    const std::uint32_t version = u32(data, 4);
    if (version != supportedVersion)
        failDictionary(prefix + " has version " + std::to_string(version) + ", expected " + std::to_string(supportedVersion));
    // Held in 64 bits so that adding the section sizes cannot wrap around and match a wrong file
    // size by accident.
    const std::uint64_t lexiconSize = u32(data, 12), left = u32(data, 16), right = u32(data, 20);
    const std::uint64_t trie = u32(data, 24), tokens = u32(data, 28), features = u32(data, 32);
    // Trie units take 8 bytes and token records 16, so other lengths would leave a partial record
    // at the end of a section.
    if (tokens % 16 != 0 || trie % 8 != 0 || features == 0 || tokens == 0 || trie == 0 || right == 0 || left == 0 ||
        lexiconSize == 0)
        failDictionary(prefix + " has an empty section");
    // The size must match exactly, so both a cut-off file and one with extra bytes are refused.
    const std::uint64_t implied = headerSize + trie + tokens + features;
    if (data.size() != implied)
        failDictionary(prefix + " is " + std::to_string(data.size()) + " bytes, header implies " + std::to_string(implied));
}

void JapaneseMecabDictionary::validateCharCategories(std::span<const std::byte> data) {
    if (data.size() < 4) failDictionary("MeCab char.bin is truncated");
    const std::uint64_t count = u32(data, 0);
    // The file holds a 4-byte count, 32 bytes for each category name and 0xFFFF words of 4 bytes;
    // 4 + 4 * 0xFFFF is 0x40000.
    if (count == 0 || data.size() != 32 * count + 0x40000)
        failDictionary("MeCab char.bin is " + std::to_string(data.size()) + " bytes with " + std::to_string(count) +
             " categories");
}

void JapaneseMecabDictionary::validateConnectionMatrix(std::span<const std::byte> data) {
    if (data.size() < 4) failDictionary("MeCab matrix.bin is truncated");
    const std::uint64_t left = u16(data, 0), right = u16(data, 2);
    // Two 16-bit counts come first, then one 16-bit cost per pair: 2 by 3 contexts need 4 + 12 =
    // 16 bytes.
    if (left == 0 || right == 0 || data.size() != 4 + 2 * left * right)
        failDictionary("MeCab matrix.bin is " + std::to_string(data.size()) + " bytes for " + std::to_string(left) + "×" +
             std::to_string(right) + " contexts");
}

// Checks one file alone, without building a dictionary, so the agreement of context counts between
// files is not tested here. Names outside the four MeCab files need only be non-empty.
void JapaneseMecabDictionary::validateAsset(std::string_view name, const std::filesystem::path& url) {
    const auto file = platform::foundation::MappedData::readMappedIfSafe(url);
    if (name == "sys.dic" || name == "unk.dic") {
        validateLexicon(file->bytes(), name);
    } else if (name == "char.bin") {
        validateCharCategories(file->bytes());
    } else if (name == "matrix.bin") {
        validateConnectionMatrix(file->bytes());
    } else if (file->size() == 0) {
        failDictionary("Japanese G2P asset " + std::string(name) + " is empty");
    }
}

// `data_` is a view of the bytes that `file_` holds, so it is valid only as long as `file_` is.
// The section offsets are taken from the header only after validation.
JapaneseMecabDictionary::Lexicon::Lexicon(const std::filesystem::path& url)
    : file_(platform::foundation::MappedData::readMappedIfSafe(url)), data_(file_->bytes()) {
    validateLexicon(data_, url.filename().string());
    const std::size_t trie = u32(data_, 24), tokens = u32(data_, 28);
    leftSize_ = u32(data_, 16);
    rightSize_ = u32(data_, 20);
    dartsUnits_ = trie / 8;
    // The sections lie back to back: trie, tokens, features.
    tokensOffset_ = dartsOffset_ + trie;
    tokenCount_ = tokens / 16;
    featuresOffset_ = tokensOffset_ + tokens;
    featuresLength_ = u32(data_, 32);
}

JapaneseMecabDictionary::Unit JapaneseMecabDictionary::Lexicon::unit(std::size_t index) const {
    const std::size_t offset = dartsOffset_ + 8 * index;
    return {static_cast<std::int32_t>(u32(data_, offset)), u32(data_, offset + 4)};
}

// Finds the keys that begin at `start`, shortest first, in a double-array trie. From a node with
// base b, byte c leads to unit b + c + 1, which belongs to the node only if its check equals b.
// The extra 1 keeps unit b itself free for the marker that a key ends here.
std::vector<JapaneseMecabDictionary::TrieHit>
JapaneseMecabDictionary::Lexicon::commonPrefixSearch(std::span<const std::uint8_t> bytes, std::size_t start) const {
    std::vector<TrieHit> hits;
    if (dartsUnits_ < 1) return hits;
    const auto units = static_cast<std::int64_t>(dartsUnits_);
    // Indices are kept in 64 bits and checked before every read: a damaged
    // trie (a negative base, a transition past the array) then only ends the
    // walk early instead of reading outside the file.
    const auto recordIfTerminal = [&](std::int64_t b, std::size_t i) {
        if (b < 0 || b >= units) return;
        const Unit terminal = unit(static_cast<std::size_t>(b));
        // A key's value is stored as a negative base: -1 stands for 0 and -6 for 5. Negating in 64
        // bits avoids overflow for the smallest 32-bit value.
        if (terminal.check == static_cast<std::uint64_t>(b) && terminal.base < 0)
            hits.push_back({static_cast<std::uint32_t>(-static_cast<std::int64_t>(terminal.base) - 1),
                            static_cast<int>(i - start)});
    };
    std::int64_t b = unit(0).base;
    std::size_t i = start;
    for (; i < bytes.size(); ++i) {
        // Runs before byte i is consumed, so the recorded length covers only the bytes before it.
        recordIfTerminal(b, i);
        const std::int64_t p = b + bytes[i] + 1;
        if (p < 0 || p >= units) return hits;
        const Unit next = unit(static_cast<std::size_t>(p));
        if (b < 0 || next.check != static_cast<std::uint64_t>(b)) return hits;
        b = next.base;
    }
    // Catches a key that ends exactly where the input ends, which the loop does not test.
    recordIfTerminal(b, i);
    return hits;
}

// Reads only the fields the callers need from the 16-byte record; bytes 4 to 5 and 12 to 15 are
// skipped.
JapaneseMecabDictionary::Token JapaneseMecabDictionary::Lexicon::token(std::size_t index) const {
    const std::size_t offset = tokensOffset_ + 16 * index;
    return {u16(data_, offset), u16(data_, offset + 2), i16(data_, offset + 6), u32(data_, offset + 8)};
}

std::vector<JapaneseMecabDictionary::Entry>
JapaneseMecabDictionary::Lexicon::entries(std::span<const std::uint8_t> bytes, std::size_t start) const {
    std::vector<Entry> found;
    for (const TrieHit& hit : commonPrefixSearch(bytes, start)) {
        // A trie value packs a token range, with the first index above the low byte and the count
        // in it: 0x0502 means tokens 5 and 6. Homographs share one key this way.
        const std::size_t first = hit.value >> 8;
        const std::size_t count = hit.value & 0xFF;
        for (std::size_t index = first; index < first + count; ++index) {
            // A range that runs past the token section is cut short instead of being read.
            if (index >= tokenCount_) continue;
            const Token record = token(index);
            found.push_back({hit.length, record.leftID, record.rightID, record.cost, record.featureOffset});
        }
    }
    return found;
}

// Runs the prefix search and keeps only hits as long as the whole key, so shorter words inside it
// are left out.
std::vector<JapaneseMecabDictionary::Entry> JapaneseMecabDictionary::Lexicon::entries(std::string_view exactKey) const {
    const std::span<const std::uint8_t> key(reinterpret_cast<const std::uint8_t*>(exactKey.data()), exactKey.size());
    std::vector<Entry> found;
    for (const Entry& entry : entries(key, 0))
        if (static_cast<std::size_t>(entry.byteLength) == exactKey.size()) found.push_back(entry);
    return found;
}

JapaneseMecabDictionary::Feature JapaneseMecabDictionary::Lexicon::feature(std::int64_t offset) const {
    // An offset outside the section gives an empty feature and not an error.
    if (offset < 0 || static_cast<std::uint64_t>(offset) >= featuresLength_) return {};
    const auto section = data_.subspan(featuresOffset_, featuresLength_);
    const auto from = section.subspan(static_cast<std::size_t>(offset));
    // The text ends at a zero byte, or at the end of the section if there is none.
    std::size_t length = 0;
    while (length < from.size() && from[length] != std::byte{0}) ++length;
    const std::string text = decoded(from.first(length));

    std::vector<std::string_view> fields;
    std::string_view rest = text;
    // Only the first three comma-separated fields are used. The loop stores at least one, even for
    // empty text, so fields[0] exists. The views point into `text`, so they are copied into the
    // result.
    while (fields.size() < 3) {
        const auto comma = rest.find(',');
        fields.push_back(rest.substr(0, comma));
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    Feature result;
    result.head = std::string(fields[0]);
    if (fields.size() > 1) result.pron = std::string(fields[1]);
    // "*" marks a missing kana, which is left empty.
    if (fields.size() > 2 && fields[2] != "*") result.kana = std::string(fields[2]);
    return result;
}

JapaneseMecabDictionary::JapaneseMecabDictionary(const std::filesystem::path& directory)
    : system_(directory / "sys.dic"), unknown_(directory / "unk.dic") {
    charFile_ = platform::foundation::MappedData::readMappedIfSafe(directory / "char.bin");
    charData_ = charFile_->bytes();
    validateCharCategories(charData_);
    const std::size_t count = u32(charData_, 0);
    categoryNames_.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        // A name shorter than its 32-byte slot ends at the first zero byte; one that fills the
        // slot has no terminator.
        const auto slot = charData_.subspan(4 + 32 * i, 32);
        std::size_t length = 0;
        while (length < slot.size() && slot[length] != std::byte{0}) ++length;
        categoryNames_.push_back(decoded(slot.first(length)));
    }
    charMapOffset_ = 4 + 32 * count;

    matrixFile_ = platform::foundation::MappedData::readMappedIfSafe(directory / "matrix.bin");
    matrix_ = matrixFile_->bytes();
    validateConnectionMatrix(matrix_);
    leftSize_ = u16(matrix_, 0);
    rightSize_ = u16(matrix_, 2);

    // Token context ids index the matrix, so a lexicon built for other counts would make
    // connectionCost read wrong or outside cells.
    for (const Lexicon* lexicon : {&system_, &unknown_}) {
        if (lexicon->leftSize() != leftSize_ || lexicon->rightSize() != rightSize_)
            failDictionary("MeCab dictionary contexts " + std::to_string(lexicon->leftSize()) + "×" +
                 std::to_string(lexicon->rightSize()) + " do not match matrix.bin " + std::to_string(leftSize_) + "×" +
                 std::to_string(rightSize_));
    }
}

JapaneseMecabDictionary::CharInfo JapaneseMecabDictionary::charInfo(char32_t scalar) const {
    // The map has no entry from U+FFFF up, so such scalars, emoji among them, share the entry of
    // code point 0.
    const std::size_t codePoint = scalar < charWordCount ? scalar : 0;
    const std::uint32_t word = u32(charData_, charMapOffset_ + 4 * codePoint);
    // The word splits into fields of 18, 8, 4, 1 and 1 bits from the lowest up, which together
    // fill all 32.
    return {word & 0x3FFFF, static_cast<int>((word >> 18) & 0xFF), static_cast<int>((word >> 26) & 0xF),
            ((word >> 30) & 1) != 0, ((word >> 31) & 1) != 0};
}

// `right` moves within a row of leftSize_ cells and `left` picks the row: with leftSize_ 3, right
// 1 and left 2 select cell 7, at byte 18. Nothing is checked here, so `right` must be below
// leftSize_ and `left` below rightSize_, and neither may be negative.
int JapaneseMecabDictionary::connectionCost(int right, int left) const {
    return i16(matrix_, 4 + 2 * (static_cast<std::size_t>(right) + static_cast<std::size_t>(leftSize_) * left));
}

} // namespace korvane
