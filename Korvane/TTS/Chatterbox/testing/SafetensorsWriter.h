#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace korvane::testing {

// Writes files of the safetensors layout for tests: tensors given as values
// or raw bytes, laid out one after another, and entries given as raw JSON
// for the malformed cases.
class SafetensorsWriter {
public:
    SafetensorsWriter& addFloat32(const std::string& name, std::vector<std::int64_t> shape,
                                  const std::vector<float>& values);
    SafetensorsWriter& addFloat16(const std::string& name, std::vector<std::int64_t> shape,
                                  const std::vector<float>& values);
    SafetensorsWriter& addInt32(const std::string& name, std::vector<std::int64_t> shape,
                                const std::vector<std::int32_t>& values);
    // Any dtype text, the bytes as given.
    SafetensorsWriter& addBytes(const std::string& name, const std::string& dtype, std::vector<std::int64_t> shape,
                                std::string bytes);
    // An all-zero half-precision table, written without a value list.
    SafetensorsWriter& addZeroFloat16(const std::string& name, std::int64_t rows, std::int64_t cols);
    // The entry's JSON value written as it stands.
    SafetensorsWriter& addRawEntry(const std::string& name, const std::string& json);

    // The 8-byte length, the header and the data.
    std::string bytes() const;
    void write(const std::filesystem::path& path) const;

    // A file of `header` (any text) and `data` behind an exact length prefix.
    static std::string file(const std::string& header, const std::string& data);

private:
    struct Item {
        std::string name;
        std::string json;
        std::string data;
        bool raw = false;
    };
    std::vector<Item> items_;
};

} // namespace korvane::testing
