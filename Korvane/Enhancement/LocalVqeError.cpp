/*
 * Turns each failure of the enhancement code into one error object: a factory fills in the values
 * its kind uses and leaves the others empty or zero, and the private constructor composes the
 * message from them.
 */
#include "Korvane/Enhancement/LocalVqeError.h"

#include <utility>

namespace korvane {

namespace {

// Reads only the values that belong to the kind, so the placeholders passed by the factories never
// show up in a message.
std::string describe(LocalVqeError::Kind kind, const std::string& detail, std::size_t mic, std::size_t reference) {
    switch (kind) {
    case LocalVqeError::Kind::modelLoadingFailed:
        return "Failed to load LocalVQE model: " + detail;
    case LocalVqeError::Kind::lengthMismatch:
        return "LocalVQE mic (" + std::to_string(mic) + ") and reference (" + std::to_string(reference) +
               ") sample counts differ";
    case LocalVqeError::Kind::modelProcessingFailed:
        return "LocalVQE processing failed: " + detail;
    case LocalVqeError::Kind::notInitialized:
        return "LocalVQE not initialized";
    }
    // Each named kind has returned by now; only a value outside the enum gets here, and its
    // message is empty.
    return {};
}

} // namespace

// The base is initialised before the members, so `describe` reads `detail` before it is moved into
// `detail_`.
LocalVqeError::LocalVqeError(Kind kind, std::string detail, std::size_t mic, std::size_t reference)
    : Error(describe(kind, detail, mic, reference)), kind_(kind), detail_(std::move(detail)), mic_(mic),
      reference_(reference) {}

LocalVqeError LocalVqeError::modelLoadingFailed(std::string detail) {
    return LocalVqeError(Kind::modelLoadingFailed, std::move(detail), 0, 0);
}

LocalVqeError LocalVqeError::lengthMismatch(std::size_t mic, std::size_t reference) {
    return LocalVqeError(Kind::lengthMismatch, {}, mic, reference);
}

LocalVqeError LocalVqeError::modelProcessingFailed(std::string detail) {
    return LocalVqeError(Kind::modelProcessingFailed, std::move(detail), 0, 0);
}

LocalVqeError LocalVqeError::notInitialized() {
    return LocalVqeError(Kind::notInitialized, {}, 0, 0);
}

} // namespace korvane
