#pragma once

#include "Korvane/Diarizer/Nemotron3/Nemotron3Config.h"

#include <vector>

namespace korvane {

// The speaker cache and FIFO of one Nemotron-3 stream. The buffers keep the
// network's input sizes for the stream's life, so the model set can copy them
// as they are; rows after the used ones are always zero.
struct Nemotron3StreamingState {
    // spkcacheLen × preEncoderDims values.
    std::vector<float> spkcache;
    int spkcacheLength = 0;
    // spkcacheLen × numSpeakers values.
    std::vector<float> spkcachePreds;
    bool spkcacheCompressed = false;
    // fifoLen × preEncoderDims values, oldest row first.
    std::vector<float> fifo;
    int fifoLength = 0;
    // fifoLen × numSpeakers values.
    std::vector<float> fifoPreds;

    explicit Nemotron3StreamingState(const Nemotron3Config& config);

    bool operator==(const Nemotron3StreamingState&) const = default;
};

} // namespace korvane
