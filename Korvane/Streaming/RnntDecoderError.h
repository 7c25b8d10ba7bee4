#pragma once

#include "Korvane/Error.h"

#include <string>

namespace korvane {

// A model of the RNNT decoder answered without an output it must give.
class RnntDecoderError : public Error {
public:
    static RnntDecoderError missingOutput(std::string name);

    const std::string& outputName() const { return outputName_; }
    std::string_view typeName() const noexcept override { return "RnntDecoderError"; }

private:
    explicit RnntDecoderError(std::string name);

    std::string outputName_;
};

} // namespace korvane
