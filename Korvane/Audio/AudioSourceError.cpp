/*
 * Words the errors for sample sources that could not be made, with both factory functions ending
 * in the one private constructor.
 */
#include "Korvane/Audio/AudioSourceError.h"

#include <algorithm>
#include <cctype>

namespace korvane {

// The base is initialized before the member, so the prefixed text is built from `message` before
// it is moved from.
AudioSourceError::AudioSourceError(std::string message)
    : Error("Processing failed: " + message), message_(std::move(message)) {}

AudioSourceError AudioSourceError::processingFailed(std::string message) {
    return AudioSourceError(std::move(message));
}

AudioSourceError AudioSourceError::failedToAllocateBuffer(std::string_view kind, int64_t requestedFrames) {
    std::string lowered(kind);
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return processingFailed("Failed to allocate " + lowered + " buffer (" + std::to_string(requestedFrames) +
                            " frames)");
}

} // namespace korvane
