#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace korvane {

// The phoneme vocabulary of the Kokoro models: one id per phoneme character.
class RaruraVavVocab {
public:
    using Map = std::map<std::string, std::int32_t, std::less<>>;

    explicit RaruraVavVocab(Map map) : map_(std::move(map)) {}

    // Reads a "vocab.json" object; members that are not a one-character
    // name with an integral id in the 32-bit range are skipped.
    static RaruraVavVocab load(const std::filesystem::path& location);

    // The number of Unicode scalars, the length the limits and the voice row use.
    static std::size_t phonemeLength(std::string_view phonemes);

    // The model ids framed by the begin and end ids; unknown scalars are skipped.
    std::vector<std::int32_t> encode(std::string_view phonemes) const;

    const Map& map() const { return map_; }

private:
    Map map_;
};

} // namespace korvane
