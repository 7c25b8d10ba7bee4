#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace korvane {

// A key/value-snapshot voice of a small pack: per transformer layer the
// cached keys and values of the positions the voice fills, row-major over
// [position, head, channel].
struct PocketTtsSmallVoice {
    // As used for the file, every "/" removed.
    std::string name;
    std::vector<std::vector<float>> kLayers;
    std::vector<std::vector<float>> vLayers;
    std::int64_t promptLength = 0;

    bool operator==(const PocketTtsSmallVoice&) const = default;
};

} // namespace korvane
