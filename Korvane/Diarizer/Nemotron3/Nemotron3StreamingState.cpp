/*
 * Allocates the four zero-filled buffers of a stream at their full configured size, while the used
 * lengths and the compressed flag keep their defaults of 0 and false.
 */
#include "Korvane/Diarizer/Nemotron3/Nemotron3StreamingState.h"

#include <cstddef>

namespace korvane {

Nemotron3StreamingState::Nemotron3StreamingState(const Nemotron3Config& config)
    : spkcache(static_cast<std::size_t>(config.spkcacheLen) * Nemotron3Config::preEncoderDims, 0.0f),
      spkcachePreds(static_cast<std::size_t>(config.spkcacheLen) * Nemotron3Config::numSpeakers, 0.0f),
      fifo(static_cast<std::size_t>(config.fifoLen) * Nemotron3Config::preEncoderDims, 0.0f),
      fifoPreds(static_cast<std::size_t>(config.fifoLen) * Nemotron3Config::numSpeakers, 0.0f) {}

} // namespace korvane
