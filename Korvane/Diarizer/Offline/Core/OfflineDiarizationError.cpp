/*
 * Pairs each kind of diarization failure with a readable text. Callers get an error from a factory
 * named after its kind; the constructor passes the finished text to the base class and keeps the
 * kind and the bare detail message separately.
 */
#include "Korvane/Diarizer/Offline/Core/OfflineDiarizationError.h"

#include <utility>

namespace korvane {

// The base class is initialised before the members, so describe reads message before it is moved
// into message_. Changing that order would lose the detail from the text. For noSpeechDetected any
// message is dropped.
OfflineDiarizationError::OfflineDiarizationError(Kind kind, std::string message)
    : Error(describe(kind, message)), kind_(kind), message_(kind == Kind::noSpeechDetected ? "" : std::move(message)) {}

std::string OfflineDiarizationError::describe(Kind kind, const std::string& message) {
    switch (kind) {
    case Kind::modelNotLoaded:
        return "Model not loaded: " + message;
    case Kind::invalidConfiguration:
        return "Invalid configuration: " + message;
    case Kind::invalidBatchSize:
        return "Invalid batch size: " + message;
    case Kind::processingFailed:
        return "Processing failed: " + message;
    case Kind::exportFailed:
        return "Failed to export data: " + message;
    case Kind::invalidSpan:
        return "Invalid span: " + message;
    case Kind::noSpeechDetected:
        // Leaves the switch for the fixed text below, which carries no detail. Without a default
        // label, compilers can warn about a kind that has no case.
        break;
    }
    return "No speech detected in audio";
}

OfflineDiarizationError OfflineDiarizationError::modelNotLoaded(std::string message) {
    return {Kind::modelNotLoaded, std::move(message)};
}

OfflineDiarizationError OfflineDiarizationError::invalidConfiguration(std::string message) {
    return {Kind::invalidConfiguration, std::move(message)};
}

OfflineDiarizationError OfflineDiarizationError::invalidBatchSize(std::string message) {
    return {Kind::invalidBatchSize, std::move(message)};
}

OfflineDiarizationError OfflineDiarizationError::processingFailed(std::string message) {
    return {Kind::processingFailed, std::move(message)};
}

OfflineDiarizationError OfflineDiarizationError::exportFailed(std::string message) {
    return {Kind::exportFailed, std::move(message)};
}

OfflineDiarizationError OfflineDiarizationError::invalidSpan(std::string message) {
    return {Kind::invalidSpan, std::move(message)};
}

OfflineDiarizationError OfflineDiarizationError::noSpeechDetected() {
    return {Kind::noSpeechDetected, ""};
}

} // namespace korvane
