/*
 * Builds the message from the kind's position in its enumeration, so bufferTooSmall reads as error
 * 0 and reordering kinds changes texts.
 */
#include "Korvane/Audio/AudioStreamError.h"

#include <string>

namespace korvane {

AudioStreamError::AudioStreamError(Kind kind)
    : Error("The operation couldn\u2019t be completed. (Korvane.AudioStreamError error " +
            std::to_string(static_cast<int>(kind)) + ".)"),
      kind_(kind) {}

} // namespace korvane
