/*
 * Builds diarizer errors, turning a kind and an optional message into the text that `what()`
 * reports.
 */
#include "Korvane/Diarizer/Core/DiarizerError.h"

#include <utility>

namespace korvane {

// The base class is initialised before the members, so `describe` reads `message` before it is
// moved into `message_`. For kinds other than `processingFailed` the message is dropped.
DiarizerError::DiarizerError(Kind kind, std::string message)
    : Error(describe(kind, message)), kind_(kind),
      message_(kind == Kind::processingFailed ? std::move(message) : std::string()) {}

DiarizerError DiarizerError::processingFailed(std::string message) {
    return DiarizerError(Kind::processingFailed, std::move(message));
}

std::string DiarizerError::describe(Kind kind, const std::string& message) {
    switch (kind) {
    case Kind::processingFailed:
        return "Processing failed: " + message;
    case Kind::notInitialized:
        return "Diarization system not initialized. Call initialize() first.";
    case Kind::modelDownloadFailed:
        return "Failed to download required models.";
    case Kind::modelCompilationFailed:
        return "Failed to compile CoreML models.";
    case Kind::embeddingExtractionFailed:
        return "Failed to extract speaker embedding from audio.";
    case Kind::invalidAudioData:
        return "Invalid audio data provided.";
    case Kind::memoryAllocationFailed:
        return "Failed to allocate ANE-aligned memory.";
    case Kind::invalidArrayBounds:
        // Leaves the switch for the shared return below, which also gives the function a result
        // for a value outside the enumeration.
        break;
    }
    return "Array bounds exceeded for zero-copy view.";
}

} // namespace korvane
