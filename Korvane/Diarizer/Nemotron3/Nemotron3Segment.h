#pragma once

namespace korvane {

// One stretch of time in which a speaker slot was active.
struct Nemotron3Segment {
    int speakerIndex = 0;
    float startSeconds = 0.0f;
    float endSeconds = 0.0f;

    bool operator==(const Nemotron3Segment&) const = default;
};

} // namespace korvane
