/*
 * Holds a voice as one flat row-by-row table of floats and picks the row that fits a phoneme
 * count. Packs come from little-endian binary files or from JSON, and both ways end in the
 * constructor, which enforces the table size. The binary form can be written back, which lets the
 * downloader store a JSON voice as a binary one.
 */
#include "Korvane/TTS/RaruraVav/Assets/RaruraVavVoicePack.h"

#include "Korvane/Shared/ModelFileContents.h"
#include "Korvane/TTS/RaruraVav/RaruraVavConstants.h"
#include "Korvane/TTS/RaruraVav/RaruraVavError.h"
#include "platform/foundation/JsonReader.h"
#include "platform/foundation/JsonValue.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

namespace korvane {

namespace {

using platform::foundation::JsonValue;

constexpr std::size_t rows = RaruraVavConstants::voicePackRows;
constexpr std::size_t columns = RaruraVavConstants::voicePackCols;
constexpr std::size_t valueCount = rows * columns;

// Reverses the four bytes: 0x11223344 becomes 0x44332211.
std::uint32_t byteSwapped(std::uint32_t value) {
    return ((value & 0xFFu) << 24) | ((value & 0xFF00u) << 8) | ((value >> 8) & 0xFF00u) | (value >> 24);
}

// The file is little-endian whatever the host is.
float floatFromLittleEndian(const char* bytes) {
    // Copying the bytes avoids reading a float through a pointer that may not be aligned for it.
    std::uint32_t raw;
    std::memcpy(&raw, bytes, 4);
    if constexpr (std::endian::native == std::endian::big) raw = byteSwapped(raw);
    return std::bit_cast<float>(raw);
}

// Integers are accepted as well, because JSON may write a whole value such as 0 without a
// fraction.
std::optional<double> voicePackNumber(const JsonValue& value) {
    if (const auto* signedValue = value.asSignedInteger()) return static_cast<double>(*signedValue);
    if (const auto* unsignedValue = value.asUnsignedInteger()) return static_cast<double>(*unsignedValue);
    if (const auto* doubleValue = value.asDouble()) return *doubleValue;
    return std::nullopt;
}

} // namespace

// Every pack has exactly rows times columns values from here on, and slice relies on that when it
// computes offsets without further checks.
RaruraVavVoicePack::RaruraVavVoicePack(std::vector<float> storage) : storage_(std::move(storage)) {
    if (storage_.size() != valueCount)
        throw RaruraVavError::invalidVoicePack("expected " + std::to_string(valueCount) + " fp32 elements, got " +
                                               std::to_string(storage_.size()));
}

RaruraVavVoicePack RaruraVavVoicePack::load(const std::filesystem::path& location) {
    if (!std::filesystem::exists(location)) throw RaruraVavError::voicePackMissing(location);
    const std::string bytes = readModelFile(location, ModelFileLimits::tensorBytes);
    // Checked before the division below, which would otherwise silently drop the trailing bytes.
    if (bytes.size() % 4 != 0)
        throw RaruraVavError::invalidVoicePack("file size " + std::to_string(bytes.size()) +
                                               " is not a multiple of sizeof(Float)=4");
    std::vector<float> storage(bytes.size() / 4);
    for (std::size_t index = 0; index < storage.size(); ++index)
        storage[index] = floatFromLittleEndian(bytes.data() + index * 4);
    return RaruraVavVoicePack(std::move(storage));
}

RaruraVavVoicePack RaruraVavVoicePack::loadFromJSON(std::string_view bytes) {
    const JsonValue root = platform::foundation::parseJson(bytes);
    if (root.asObject() == nullptr) throw RaruraVavError::invalidVoicePack("JSON voice pack is not an object");
    std::vector<float> storage;
    storage.reserve(valueCount);
    // JSON rows are keyed from "1", so key "1" fills table row 0. Reading by key, not by member
    // order, keeps the rows in sequence, and other members are ignored.
    for (std::size_t row = 1; row <= rows; ++row) {
        const auto fault = [row] {
            return RaruraVavError::invalidVoicePack("JSON voice pack row " + std::to_string(row) + " missing or not " +
                                                    std::to_string(columns) + " numbers");
        };
        const JsonValue* member = root.find(std::to_string(row));
        const JsonValue::Array* values = member == nullptr ? nullptr : member->asArray();
        if (values == nullptr || values->size() != columns) throw fault();
        for (const JsonValue& value : *values) {
            const auto parsed = voicePackNumber(value);
            if (!parsed) throw fault();
            storage.push_back(static_cast<float>(*parsed));
        }
    }
    return RaruraVavVoicePack(std::move(storage));
}

// The inverse of load: four little-endian bytes for each value, in table order.
std::string RaruraVavVoicePack::binaryData() const {
    std::string bytes(storage_.size() * 4, '\0');
    for (std::size_t index = 0; index < storage_.size(); ++index) {
        std::uint32_t raw = std::bit_cast<std::uint32_t>(storage_[index]);
        if constexpr (std::endian::native == std::endian::big) raw = byteSwapped(raw);
        std::memcpy(bytes.data() + index * 4, &raw, 4);
    }
    return bytes;
}

RaruraVavVoicePack::Slice RaruraVavVoicePack::slice(std::size_t phonemeCount) const {
    // Row 0 serves a count of 1, and a count of 0 is sent there too instead of wrapping below
    // zero. Counts beyond the table use the last row.
    const std::size_t row = std::min(phonemeCount == 0 ? 0 : phonemeCount - 1, rows - 1);
    const auto start = storage_.begin() + static_cast<std::ptrdiff_t>(row * columns);
    const auto half = static_cast<std::ptrdiff_t>(columns / 2);
    // The second half of the row goes first into the result. Both halves are copies, so they stay
    // valid after the pack is gone.
    return Slice{std::vector<float>(start + half, start + 2 * half), std::vector<float>(start, start + half)};
}

} // namespace korvane
