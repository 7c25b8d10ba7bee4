#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvane {

// A Kokoro voice: 510 style rows of 256 floats, one row per input length.
class RaruraVavVoicePack {
public:
    struct Slice {
        std::vector<float> styleS;
        std::vector<float> styleTimbre;
    };

    // Throws `invalidVoicePack` unless `storage` holds exactly rows × columns values.
    explicit RaruraVavVoicePack(std::vector<float> storage);

    // The binary form: little-endian 32-bit floats, row after row, nothing else.
    static RaruraVavVoicePack load(const std::filesystem::path& location);
    // The JSON form: members "1" to "510", each an array of 256 numbers.
    static RaruraVavVoicePack loadFromJSON(std::string_view bytes);

    std::string binaryData() const;
    // The style halves of the row for an input of `phonemeCount` characters.
    Slice slice(std::size_t phonemeCount) const;

    const std::vector<float>& storage() const { return storage_; }

private:
    std::vector<float> storage_;
};

} // namespace korvane
