#include "Korvane/Diarizer/LSEEND/LSEENDError.h"

#include <utility>

namespace korvane {

namespace {
// The case without a message still needs some text to show; it names the
// type and case number the way an undescribed error of the platform does.
std::string describe(LSEENDError::Kind kind, const std::string& message) {
    if (kind == LSEENDError::Kind::notInitialized)
        return "The operation couldn\u2019t be completed. (Korvane.LSEENDError error 3.)";
    return message;
}
} // namespace

LSEENDError::LSEENDError(Kind kind, std::string message)
    : Error(describe(kind, message)), kind_(kind),
      message_(kind == Kind::notInitialized ? std::string() : std::move(message)) {}

LSEENDError LSEENDError::initializationFailed(std::string message) {
    return {Kind::initializationFailed, std::move(message)};
}

LSEENDError LSEENDError::inferenceFailed(std::string message) {
    return {Kind::inferenceFailed, std::move(message)};
}

LSEENDError LSEENDError::invalidInputSize(std::string message) {
    return {Kind::invalidInputSize, std::move(message)};
}

LSEENDError LSEENDError::notInitialized() {
    return {Kind::notInitialized, {}};
}

} // namespace korvane
