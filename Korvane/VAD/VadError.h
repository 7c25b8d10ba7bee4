#pragma once

#include "Korvane/Error.h"

#include <string>

namespace korvane {

// Failures of the recurrent voice activity detector.
class VadError : public Error {
public:
    enum class Kind { notInitialized, modelLoadingFailed, modelProcessingFailed };

    static VadError notInitialized();
    static VadError modelLoadingFailed();
    static VadError modelProcessingFailed(std::string detail);

    Kind kind() const { return kind_; }
    // The text a processing failure carries; empty for the other cases.
    const std::string& detail() const { return detail_; }
    std::string errorDescription() const { return what(); }
    std::string_view typeName() const noexcept override { return "VadError"; }

private:
    VadError(Kind kind, std::string detail);

    Kind kind_;
    std::string detail_;
};

} // namespace korvane
