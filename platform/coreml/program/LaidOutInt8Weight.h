#pragma once

// What an int8 weight laid out at load for one of the processor's int8 dot
// products has, whichever the layout. Private to the runtime.

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

namespace platform::coreml::program {

// The weight of a matrix product, [outputs, inputs] int8, rearranged into
// panels of `panelWidth` outputs and steps of `depthStep` inputs; outputs
// and inputs are padded with zeros to whole panels and steps. The layout
// within a panel is the deriving kind's.
class LaidOutInt8Weight {
public:
    std::int64_t outputs() const { return outputs_; }
    std::int64_t inputs() const { return inputs_; }
    std::int64_t panels() const { return paddedOutputs_ / panelWidth_; }
    std::int64_t paddedOutputs() const { return paddedOutputs_; }
    std::int64_t paddedInputs() const { return paddedInputs_; }

protected:
    // Room for a weight of [outputs, inputs], aligned for 512-bit loads;
    // `kind` names it in errors.
    LaidOutInt8Weight(std::int64_t outputs, std::int64_t inputs, std::int64_t panelWidth, std::int64_t depthStep,
                      const char* kind);

    // Throws unless outputs [firstOutput, endOutput) are whole panels of
    // the weight (the last one may end with the weight).
    void checkPart(std::int64_t firstOutput, std::int64_t endOutput) const;
    // The panels that hold outputs below `endOutput`.
    std::int64_t panelsUpTo(std::int64_t endOutput) const { return (endOutput + panelWidth_ - 1) / panelWidth_; }

    std::int8_t* packed() { return packed_.get(); }
    const std::int8_t* packed() const { return packed_.get(); }

private:
    struct Free {
        void operator()(std::int8_t* p) const { std::free(p); }
    };

    std::string kind_;
    std::int64_t outputs_ = 0;
    std::int64_t inputs_ = 0;
    std::int64_t panelWidth_ = 0;
    std::int64_t paddedOutputs_ = 0;
    std::int64_t paddedInputs_ = 0;
    std::unique_ptr<std::int8_t[], Free> packed_;
};

} // namespace platform::coreml::program
