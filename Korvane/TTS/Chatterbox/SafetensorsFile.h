#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace korvane {

struct ChatterboxTableData;

// A file of the safetensors layout (an 8-byte little-endian header length,
// a JSON header naming each tensor's type, shape and byte range, then the
// data), read whole into memory and checked strictly: every malformed
// entry or request fails with ChatterboxError::malformedAsset naming the
// file and key, or the tensor. Chatterbox's own reader.
class SafetensorsFile {
public:
    struct Entry {
        std::string dtype;
        std::vector<std::int64_t> shape;
        // Byte offsets relative to `dataStart`, begin..<end.
        std::int64_t begin = 0;
        std::int64_t end = 0;

        bool operator==(const Entry&) const = default;
    };

    // A read failure passes through as PosixError; a header the JSON parser
    // rejects (an empty one included) as its JsonDecodingError.
    explicit SafetensorsFile(const std::filesystem::path& url);

    const Entry& entry(const std::string& name) const;
    // "F32" copied, "F16" widened exactly; any other type fails.
    std::vector<float> floatValues(const std::string& name) const;
    // "I32" only.
    std::vector<std::int32_t> int32Values(const std::string& name) const;
    // The last dimension as columns, the product of the others (leading ones
    // of size 1 skipped) as rows; "F32" or "F16".
    ChatterboxTableData table(const std::string& name) const;

    const std::map<std::string, Entry>& entries() const { return entries_; }
    std::int64_t dataStart() const { return dataStart_; }

private:
    // The tensor's bytes inside `data_`.
    std::string_view bytes(const Entry& entry) const;

    std::string data_;
    std::map<std::string, Entry> entries_;
    std::int64_t dataStart_ = 0;
};

// One table read from a tensor: rows x cols 32-bit floats, row-major.
struct ChatterboxTableData {
    std::int64_t rows = 0;
    std::int64_t cols = 0;
    std::vector<float> values;

    bool operator==(const ChatterboxTableData&) const = default;

    const float* row(std::int64_t index) const { return values.data() + index * cols; }
};

} // namespace korvane
