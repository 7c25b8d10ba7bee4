#pragma once

#include "Korvane/Error.h"

#include <cstddef>
#include <string>

namespace korvane {

// Failures of the speech enhancement family.
class LocalVqeError : public Error {
public:
    enum class Kind { modelLoadingFailed, lengthMismatch, modelProcessingFailed, notInitialized };

    static LocalVqeError modelLoadingFailed(std::string detail);
    static LocalVqeError lengthMismatch(std::size_t mic, std::size_t reference);
    static LocalVqeError modelProcessingFailed(std::string detail);
    static LocalVqeError notInitialized();

    Kind kind() const { return kind_; }
    // The text a loading or processing failure carries; empty otherwise.
    const std::string& detail() const { return detail_; }
    // The two counts of a length mismatch; 0 otherwise.
    std::size_t mic() const { return mic_; }
    std::size_t reference() const { return reference_; }
    std::string errorDescription() const { return what(); }
    std::string_view typeName() const noexcept override { return "LocalVqeError"; }

private:
    LocalVqeError(Kind kind, std::string detail, std::size_t mic, std::size_t reference);

    Kind kind_;
    std::string detail_;
    std::size_t mic_ = 0;
    std::size_t reference_ = 0;
};

} // namespace korvane
