/*
 * Loads a whole safetensors file in the constructor and hands out its tensors from memory
 * afterwards. The constructor decodes the header length, parses the JSON and checks each entry's
 * byte range against the data behind the header, so the readers can slice the buffer without
 * testing bounds again. A request goes from entry() to bytes() and then into a typed copy, and
 * table() additionally compares the shape with the number of elements. No method changes the
 * buffer or the index after construction.
 */
#include "Korvane/TTS/Chatterbox/SafetensorsFile.h"

#include "Korvane/Shared/ModelFileContents.h"
#include "Korvane/TTS/Chatterbox/ChatterboxError.h"
#include "platform/coreml/Float16.h"
#include "platform/coreml/HalfConversion.h"
#include "platform/foundation/JsonCodingError.h"
#include "platform/foundation/JsonReader.h"
#include "platform/foundation/JsonValue.h"

#include <cstring>
#include <limits>
#include <optional>

namespace korvane {

namespace {

using platform::foundation::JsonValue;

// A JSON integer that fits a signed 64-bit value; fractions and texts are
// no integers.
std::optional<std::int64_t> integerOf(const JsonValue& value) {
    // The parsed number may be held as signed or as unsigned, so both are tried. An unsigned
    // 9223372036854775807 still converts, while 9223372036854775808 gives no value instead of
    // wrapping to a negative size.
    if (const auto* signedValue = value.asSignedInteger()) return *signedValue;
    if (const auto* unsignedValue = value.asUnsignedInteger())
        if (*unsignedValue <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return static_cast<std::int64_t>(*unsignedValue);
    return std::nullopt;
}

// Gives no value for a missing key or a wrong JSON type and leaves it to the constructor to name
// the file and key. The shape is not compared with the byte range here; table() does that on
// request.
std::optional<SafetensorsFile::Entry> entryOf(const JsonValue& value, std::int64_t dataLength) {
    const auto* object = value.asObject();
    if (object == nullptr) return std::nullopt;
    const auto* dtype = value.find("dtype");
    const auto* shape = value.find("shape");
    const auto* offsets = value.find("data_offsets");
    if (dtype == nullptr || dtype->asString() == nullptr) return std::nullopt;
    if (shape == nullptr || shape->asArray() == nullptr) return std::nullopt;
    if (offsets == nullptr || offsets->asArray() == nullptr || offsets->asArray()->size() != 2) return std::nullopt;

    SafetensorsFile::Entry entry;
    entry.dtype = *dtype->asString();
    for (const auto& dimension : *shape->asArray()) {
        auto size = integerOf(dimension);
        // A size of 0 is accepted and describes an empty tensor.
        if (!size || *size < 0) return std::nullopt;
        entry.shape.push_back(*size);
    }
    auto begin = integerOf((*offsets->asArray())[0]);
    auto end = integerOf((*offsets->asArray())[1]);
    // Establishes 0 <= begin <= end <= dataLength, on which bytes() relies. With 1000 data bytes,
    // [0, 1000] passes, [1000, 1000] is an empty tensor and [996, 1004] is refused.
    if (!begin || !end || *begin < 0 || *end < *begin || *end > dataLength) return std::nullopt;
    entry.begin = *begin;
    entry.end = *end;
    return entry;
}

std::string quoted(const std::string& name) {
    return "tensor '" + name + "'";
}

} // namespace

SafetensorsFile::SafetensorsFile(const std::filesystem::path& url) : data_(readModelFile(url, ModelFileLimits::tensorBytes)) {
    const std::string file = url.filename().string();
    if (data_.size() < 8) throw ChatterboxError::malformedAsset(file + ": truncated header");

    std::uint64_t raw = 0;
    // Byte 7 goes in first and byte 0 ends up lowest, whatever the host's byte order: 10 01 and
    // six zero bytes give 0x0110 = 272. The cast to unsigned char keeps a byte such as 0x80 from
    // being sign-extended over the higher ones.
    for (int i = 7; i >= 0; --i) raw = (raw << 8) | static_cast<unsigned char>(data_[static_cast<std::size_t>(i)]);
    const auto headerLength = static_cast<std::int64_t>(raw);
    const auto available = static_cast<std::int64_t>(data_.size()) - 8;
    // A raw length of 2^63 or more turns negative in the signed cast, hence the first test.
    // Comparing with the bytes left, instead of adding 8 to the length, cannot overflow.
    if (headerLength < 0 || available < headerLength) throw ChatterboxError::malformedAsset(file + ": bad JSON header");

    const JsonValue header =
        platform::foundation::parseJson(std::string_view(data_).substr(8, static_cast<std::size_t>(headerLength)));
    if (header.asArray() != nullptr) throw ChatterboxError::malformedAsset(file + ": bad JSON header");
    // Only an object or an array may stand at the top of a header, as the
    // parser of the format's reference readers demands.
    if (header.asObject() == nullptr)
        throw platform::foundation::JsonDecodingError("The top-level JSON value is neither an object nor an array");

    // A header of 272 bytes in a file of 1280 puts the data at offset 280 and leaves 1000 bytes
    // for the ranges.
    dataStart_ = 8 + headerLength;
    const std::int64_t dataLength = static_cast<std::int64_t>(data_.size()) - dataStart_;
    for (const auto& [key, value] : *header.asObject()) {
        if (key == "__metadata__") continue;
        auto parsed = entryOf(value, dataLength);
        if (!parsed) throw ChatterboxError::malformedAsset(file + ": entry " + key);
        entries_.emplace(key, std::move(*parsed));
    }
}

const SafetensorsFile::Entry& SafetensorsFile::entry(const std::string& name) const {
    auto found = entries_.find(name);
    if (found == entries_.end()) throw ChatterboxError::malformedAsset("missing tensor '" + name + "'");
    return found->second;
}

std::string_view SafetensorsFile::bytes(const Entry& entry) const {
    return std::string_view(data_).substr(static_cast<std::size_t>(dataStart_ + entry.begin),
                                          static_cast<std::size_t>(entry.end - entry.begin));
}

std::vector<float> SafetensorsFile::floatValues(const std::string& name) const {
    const Entry& found = entry(name);
    const std::string_view raw = bytes(found);
    const std::size_t elementSize = found.dtype == "F32" ? 4 : 2;
    // The alignment is told before the type, so a type of any other name
    // with an odd byte count reports its length.
    if (raw.size() % elementSize != 0)
        throw ChatterboxError::malformedAsset(quoted(name) + ": " + std::to_string(raw.size()) + " bytes not " +
                                              std::to_string(elementSize) + "-aligned");
    if (found.dtype == "F32") {
        std::vector<float> values(raw.size() / 4);
        // An empty vector may have a null data pointer, which memcpy must not be given. Copying,
        // unlike a pointer cast, also works when the tensor starts at an address not aligned for
        // float.
        if (!values.empty()) std::memcpy(values.data(), raw.data(), raw.size());
        return values;
    }
    if (found.dtype == "F16") {
        std::vector<float> values(raw.size() / 2);
        std::vector<std::uint16_t> halves(values.size());
        if (!halves.empty()) std::memcpy(halves.data(), raw.data(), raw.size());
        platform::coreml::convertHalfToFloat(halves.data(), values.data(), values.size());
        return values;
    }
    throw ChatterboxError::malformedAsset(quoted(name) + ": unsupported dtype " + found.dtype);
}

std::vector<std::int32_t> SafetensorsFile::int32Values(const std::string& name) const {
    const Entry& found = entry(name);
    // The type is told before the alignment here, the reverse of floatValues.
    if (found.dtype != "I32") throw ChatterboxError::malformedAsset(quoted(name) + ": expected I32, got " + found.dtype);
    const std::string_view raw = bytes(found);
    if (raw.size() % 4 != 0)
        throw ChatterboxError::malformedAsset(quoted(name) + ": " + std::to_string(raw.size()) + " bytes not 4-aligned");
    std::vector<std::int32_t> values(raw.size() / 4);
    if (!values.empty()) std::memcpy(values.data(), raw.data(), raw.size());
    return values;
}

ChatterboxTableData SafetensorsFile::table(const std::string& name) const {
    const Entry& found = entry(name);
    // Shape [1, 5, 8] skips the leading 1 and gives 5 rows of 8; [1, 1, 192] gives 1 row of 192.
    // An empty shape, or one of ones only, runs off the end and becomes 1 x 1.
    std::size_t first = 0;
    while (first < found.shape.size() && found.shape[first] == 1) ++first;
    ChatterboxTableData table;
    table.cols = first == found.shape.size() ? 1 : found.shape.back();
    table.rows = 1;
    for (std::size_t i = first; i + 1 < found.shape.size(); ++i)
        if (__builtin_mul_overflow(table.rows, found.shape[i], &table.rows))
            throw ChatterboxError::malformedAsset(quoted(name) + ": shape overflow");
    std::int64_t count = 0;
    if (__builtin_mul_overflow(table.rows, table.cols, &count))
        throw ChatterboxError::malformedAsset(quoted(name) + ": shape overflow");
    // The element count comes from the bytes and may differ from the shape: [5, 8] needs 160 bytes
    // as F32 or 80 as F16. The test below ensures that row() stays inside values for each index
    // under rows.
    table.values = floatValues(name);
    if (static_cast<std::int64_t>(table.values.size()) != count)
        throw ChatterboxError::malformedAsset(quoted(name) + " shape/data mismatch");
    return table;
}

} // namespace korvane
