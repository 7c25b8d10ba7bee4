#pragma once

#include <string>

namespace korvane {

// One tag with its probability among the tags of its kind.
struct SenseVoiceTagScore {
    std::string tag;
    float probability = 0;

    bool operator==(const SenseVoiceTagScore&) const = default;
};

} // namespace korvane
