/*
 * Builds the family's exceptions: the factories pick the kind, and the constructor hands the
 * prefixed text from describe() to the base class while keeping the bare message for message().
 */
#include "Korvane/Diarizer/Nemotron3/Nemotron3Error.h"

#include <utility>

namespace korvane {

// The base is initialised before the members, so describe() reads message before it is moved from.
Nemotron3Error::Nemotron3Error(Kind kind, std::string message)
    : Error(describe(kind, message)), kind_(kind), message_(std::move(message)) {}

std::string Nemotron3Error::describe(Kind kind, const std::string& message) {
    switch (kind) {
    case Kind::modelLoadFailed:
        return "Failed to load Nemotron 3 diarization model: " + message;
    case Kind::inferenceFailed:
        return "Nemotron 3 diarization inference failed: " + message;
    case Kind::invalidState:
        // Leaves the switch for the return below, so a value outside the enumerators also gets a
        // text.
        break;
    }
    return "Invalid Nemotron 3 diarization state: " + message;
}

Nemotron3Error Nemotron3Error::modelLoadFailed(std::string message) {
    return {Kind::modelLoadFailed, std::move(message)};
}
Nemotron3Error Nemotron3Error::inferenceFailed(std::string message) {
    return {Kind::inferenceFailed, std::move(message)};
}
Nemotron3Error Nemotron3Error::invalidState(std::string message) {
    return {Kind::invalidState, std::move(message)};
}

} // namespace korvane
