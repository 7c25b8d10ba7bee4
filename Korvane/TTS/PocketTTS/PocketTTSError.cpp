/*
 * Builds the text of each error case, which the constructor hands to the base class.
 */
#include "Korvane/TTS/PocketTTS/PocketTTSError.h"

namespace korvane {

// The base is initialized first, so describe() reads the message before the last initializer moves
// it away.
PocketTTSError::PocketTTSError(Kind kind, std::string message)
    : Error(describe(kind, message)), kind_(kind), message_(std::move(message)) {}

std::string PocketTTSError::describe(Kind kind, const std::string& message) {
    switch (kind) {
    case Kind::downloadFailed:
        return "Download failed: " + message;
    case Kind::corruptedModel:
        return "Model " + message + " is corrupted";
    case Kind::modelNotFound:
        return "Model " + message + " not found";
    case Kind::processingFailed:
        return "Processing failed: " + message;
    }
    // Reached only by a value outside the enumerators.
    return "Processing failed: " + message;
}

} // namespace korvane
