/*
 * Words the message for each kind of error and hands it to the base class, while the bare text is
 * kept beside it.
 */
#include "Korvane/TTS/Shared/TTSError.h"

#include <utility>

namespace korvane {

// The base is built first, so describe reads the text before it is moved away.
TTSError::TTSError(Kind kind, std::string message)
    : Error(describe(kind, message)), kind_(kind), message_(std::move(message)) {}

std::string TTSError::describe(Kind kind, const std::string& message) {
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
    return message;
}

} // namespace korvane
