#pragma once

#include <cstdint>

namespace korvane {

// The fixed numbers of the Quillet family: the audio rate, the frame the
// acoustic model renders per predicted duration unit, the limits of one
// chunk and the widths of the text model's two feature outputs.
struct QuilletConstants {
    QuilletConstants() = delete;

    static constexpr std::int64_t sampleRate = 24000;
    static constexpr std::int64_t samplesPerFrame = 600;
    static constexpr std::int64_t maxFrames = 4000;
    static constexpr std::int64_t maxPhonemeLength = 510;
    static constexpr std::int64_t prosodyChannels = 224;
    static constexpr std::int64_t textChannels = 512;
    static constexpr float defaultSpeed = 1.0f;
};

} // namespace korvane
