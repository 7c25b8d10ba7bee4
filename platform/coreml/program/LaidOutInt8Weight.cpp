/*
 * Sizes and allocates the padded buffer that the deriving layouts fill, and checks the output
 * ranges they are given.
 */
#include "platform/coreml/program/LaidOutInt8Weight.h"

#include "platform/coreml/program/ProgramError.h"

#include <new>

namespace platform::coreml::program {
namespace {

// For positive values: 40 outputs in panels of 16 give (40 + 15) / 16 * 16 = 48.
std::int64_t roundUp(std::int64_t value, std::int64_t multiple) {
    return (value + multiple - 1) / multiple * multiple;
}

} // namespace

LaidOutInt8Weight::LaidOutInt8Weight(std::int64_t outputs, std::int64_t inputs, std::int64_t panelWidth,
                                     std::int64_t depthStep, const char* kind)
    : kind_(kind), outputs_(outputs), inputs_(inputs), panelWidth_(panelWidth),
      paddedOutputs_(roundUp(outputs, panelWidth)), paddedInputs_(roundUp(inputs, depthStep)) {
    if (outputs <= 0 || inputs <= 0) throw ProgramError("a " + kind_ + " weight needs at least one element");
    const auto bytes = static_cast<std::size_t>(paddedOutputs_ * paddedInputs_);
    // The bytes start uninitialised, so the deriving kind must write the padding's zeros as well
    // as the data.
    packed_.reset(static_cast<std::int8_t*>(std::aligned_alloc(64, bytes)));
    if (!packed_) throw std::bad_alloc();
}

void LaidOutInt8Weight::checkPart(std::int64_t firstOutput, std::int64_t endOutput) const {
    // With 40 outputs in panels of 16, [16, 40) passes and [16, 30) throws.
    if (firstOutput % panelWidth_ != 0 || (endOutput % panelWidth_ != 0 && endOutput != outputs_) || firstOutput < 0 ||
        endOutput > outputs_ || firstOutput > endOutput)
        throw ProgramError("a " + kind_ + " weight is laid out in whole panels");
}

} // namespace platform::coreml::program
