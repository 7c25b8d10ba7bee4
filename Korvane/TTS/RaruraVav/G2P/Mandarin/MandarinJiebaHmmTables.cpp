/*
 * Converts the scores of the word-position model between three little-endian single-precision byte
 * tables and in-memory doubles. Loading reads the three files and hands their bytes to the parsing
 * constructor, which checks each table's size before it touches the contents. Encoding walks the
 * same layout in the other direction, so the offsets used by the reader and the append order used
 * by the writer must change together. Bad contents surface as LoadError, built only through its
 * two factories.
 */
#include "Korvane/TTS/RaruraVav/G2P/Mandarin/MandarinJiebaHmmTables.h"

#include "platform/foundation/MappedData.h"
#include "platform/unicode/UnicodeText.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <sstream>
#include <utility>

namespace korvane {

namespace {

// One record is a 4-byte code point followed by four 4-byte floats, one per state: 4 + 4 * 4 = 20.
constexpr std::size_t emitRecordSize = 20;

// Has no bounds check of its own, so the caller must know that four bytes remain at the offset.
std::uint32_t readUInt32(std::span<const std::byte> data, std::size_t offset) {
    std::uint32_t value = 0;
    // Runs from the highest byte down, so the first byte ends up lowest whatever the host's byte
    // order: 01 02 00 00 gives 0x0201, which is 513.
    for (int index = 3; index >= 0; --index)
        value = value << 8 | static_cast<std::uint8_t>(data[offset + static_cast<std::size_t>(index)]);
    return value;
}

double readFloat(std::span<const std::byte> data, std::size_t offset) {
    return static_cast<double>(std::bit_cast<float>(readUInt32(data, offset)));
}

void appendUInt32(std::vector<std::byte>& out, std::uint32_t value) {
    for (int index = 0; index < 4; ++index) out.push_back(static_cast<std::byte>(value >> (8 * index) & 0xFF));
}

// Rounds to the nearest float as IEEE arithmetic does, overflow included:
// a plain cast of a double beyond the float range is undefined.
float nearestFloat(double value) {
    constexpr double largest = std::numeric_limits<float>::max();
    // Halfway between the largest float and the next power of two.
    constexpr double overflowBound = 0x1.ffffffp127;
    // NaN fails every comparison below, so it is let through here together with the values a cast
    // can represent.
    if (std::isnan(value) || std::fabs(value) <= largest) return static_cast<float>(value);
    // Past the largest float but short of the halfway point the result stays finite; from the
    // halfway point on it becomes infinity. The sign is put back afterwards.
    float bound =
        std::fabs(value) < overflowBound ? std::numeric_limits<float>::max() : std::numeric_limits<float>::infinity();
    return value < 0 ? -bound : bound;
}

void appendFloat(std::vector<std::byte>& out, double value) {
    appendUInt32(out, std::bit_cast<std::uint32_t>(nearestFloat(value)));
}

} // namespace

MandarinJiebaHmmTables::LoadError::LoadError(Kind kind, std::string name, long long expected, long long actual,
                                             const std::string& description)
    : Error(description), kind_(kind), name_(std::move(name)), expected_(expected), actual_(actual) {}

MandarinJiebaHmmTables::LoadError MandarinJiebaHmmTables::LoadError::truncated(std::string text) {
    // The description must be complete before the text is moved into the error. The two sizes
    // carry no meaning for this kind and are set to 0.
    std::string description = "Jieba HMM table " + text + " is truncated";
    return LoadError(Kind::truncated, std::move(text), 0, 0, description);
}

MandarinJiebaHmmTables::LoadError MandarinJiebaHmmTables::LoadError::wrongSize(std::string name, long long expected,
                                                                               long long actual) {
    std::string description = "Jieba HMM table " + name + " has size " + std::to_string(actual) + " bytes, expected " +
                              std::to_string(expected);
    return LoadError(Kind::wrongSize, std::move(name), expected, actual, description);
}

MandarinJiebaHmmTables::MandarinJiebaHmmTables(Scores start, std::array<Scores, 4> trans,
                                               std::unordered_map<std::string, Scores> emit)
    : start(start), trans(trans), emit(std::move(emit)) {}

MandarinJiebaHmmTables::MandarinJiebaHmmTables(std::span<const std::byte> startData,
                                               std::span<const std::byte> transData,
                                               std::span<const std::byte> emitData) {
    if (startData.size() != 16) throw LoadError::wrongSize("start", 16, static_cast<long long>(startData.size()));
    // The size check above guarantees that offsets 0, 4, 8 and 12 can each be read in full.
    for (std::size_t state = 0; state < 4; ++state) start[state] = readFloat(startData, 4 * state);

    // Sixteen floats, row by row: the row is the state left and the column the state entered, so
    // trans[1][2] sits at 16 + 8 = 24.
    if (transData.size() != 64) throw LoadError::wrongSize("trans", 64, static_cast<long long>(transData.size()));
    for (std::size_t from = 0; from < 4; ++from)
        for (std::size_t to = 0; to < 4; ++to) trans[from][to] = readFloat(transData, 16 * from + 4 * to);

    // Whole records only, which lets the loop below read without further bounds checks. Empty data
    // passes and leaves the map empty.
    if (emitData.size() % emitRecordSize != 0)
        throw LoadError::truncated("emit (size not a multiple of " + std::to_string(emitRecordSize) + ")");
    emit.reserve(emitData.size() / emitRecordSize);
    for (std::size_t offset = 0; offset < emitData.size(); offset += emitRecordSize) {
        std::uint32_t codePoint = readUInt32(emitData, offset);
        // Surrogates and values above 0x10FFFF are not Unicode scalars and have no valid text form
        // to serve as a key.
        if (codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
            std::ostringstream hex;
            hex << std::hex << codePoint;
            throw LoadError::truncated("emit codepoint U+" + hex.str());
        }
        Scores scores;
        for (std::size_t state = 0; state < 4; ++state) scores[state] = readFloat(emitData, offset + 4 + 4 * state);
        // A code point that occurs twice keeps the scores of its last record.
        emit[platform::unicode::fromScalars(std::u32string(1, static_cast<char32_t>(codePoint)))] = scores;
    }
}

MandarinJiebaHmmTables MandarinJiebaHmmTables::load(const std::filesystem::path& directory) {
    using platform::foundation::MappedData;
    // All three files are read before any is parsed, so a read error in the last one wins over a
    // wrong size in the first. These locals must stay alive until the constructor has copied the
    // scores out of their bytes.
    auto start = MappedData::readMappedIfSafe(directory / "jieba_hmm_start.bin");
    auto trans = MappedData::readMappedIfSafe(directory / "jieba_hmm_trans.bin");
    auto emit = MappedData::readMappedIfSafe(directory / "jieba_hmm_emit.bin");
    return MandarinJiebaHmmTables(start->bytes(), trans->bytes(), emit->bytes());
}

MandarinJiebaHmmTables::Encoded MandarinJiebaHmmTables::encoded() const {
    Encoded out;
    for (double value : start) appendFloat(out.start, value);
    for (const Scores& row : trans)
        for (double value : row) appendFloat(out.trans, value);

    // Holds pointers into the map rather than copies of the scores, which is valid because the map
    // does not change during this call.
    std::vector<std::pair<std::uint32_t, const Scores*>> records;
    records.reserve(emit.size());
    for (const auto& [character, scores] : emit) {
        std::u32string scalars = platform::unicode::unicodeScalars(character);
        // Only the first scalar of a key is written, and an empty key is written as code point 0.
        records.emplace_back(scalars.empty() ? 0 : static_cast<std::uint32_t>(scalars.front()), &scores);
    }
    // The hash map iterates in no defined order, so the ascending order of the output comes from
    // this sort alone.
    std::stable_sort(records.begin(), records.end(),
                     [](const auto& lhs, const auto& rhs) { return lhs.first < rhs.first; });
    out.emit.reserve(records.size() * emitRecordSize);
    for (const auto& [codePoint, scores] : records) {
        appendUInt32(out.emit, codePoint);
        for (double value : *scores) appendFloat(out.emit, value);
    }
    return out;
}

} // namespace korvane
