#pragma once

#include "platform/coreml/MLModel.h"

#include <memory>

namespace korvane {

// One function of a multifunction encoder bundle that takes a fixed, shorter
// mel input than the default encoder.
struct EncoderLadderFunction {
    // The window length the function covers.
    double seconds = 0;
    // Frames of its "mel" input.
    int melFrames = 0;
    // Bound to that function; the default encoder itself when the lengths
    // agree.
    std::shared_ptr<const platform::coreml::MLModel> model;
};

} // namespace korvane
