/*
 * Turns the name of an absent decoder output into an error message and keeps the name for
 * handlers.
 */
#include "Korvane/Streaming/RnntDecoderError.h"

#include <utility>

namespace korvane {

RnntDecoderError::RnntDecoderError(std::string name)
    : Error("RNNT decoder missing expected output: " + name), outputName_(std::move(name)) {}

RnntDecoderError RnntDecoderError::missingOutput(std::string name) {
    return RnntDecoderError(std::move(name));
}

} // namespace korvane
