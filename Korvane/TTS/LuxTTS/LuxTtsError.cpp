/*
 * Builds the English description of a LuxTTS error from its kind and the texts or counts it
 * carries.
 */
#include "Korvane/TTS/LuxTTS/LuxTtsError.h"

#include <utility>

namespace korvane {

// The base class is initialized before the members, whatever the order written, so describe()
// reads the parameters while they are still whole; only then are the texts moved into the members.
LuxTtsError::LuxTtsError(Kind kind, std::string message, std::string underlying, std::int64_t featuresLength,
                         std::int64_t tokensCount)
    : Error(describe(kind, message, underlying, featuresLength, tokensCount)), kind_(kind),
      message_(std::move(message)), underlying_(std::move(underlying)), featuresLength_(featuresLength),
      tokensCount_(tokensCount) {}

// The counts are not compared here, yet the description states that the first is below the second,
// so the caller must have established that.
LuxTtsError LuxTtsError::degenerateDuration(std::int64_t featuresLength, std::int64_t tokensCount) {
    return {Kind::degenerateDuration, std::string(), std::string(), featuresLength, tokensCount};
}

std::string LuxTtsError::describe(Kind kind, const std::string& message, const std::string& underlying,
                                  std::int64_t featuresLength, std::int64_t tokensCount) {
    switch (kind) {
    case Kind::downloadFailed:
        return "LuxTTS model download failed: " + message;
    case Kind::modelFileNotFound:
        return "LuxTTS model file not found: " + message;
    case Kind::corruptedModel:
        return "LuxTTS model " + message + " failed to load: " + underlying;
    case Kind::tokenizerFailed:
        return "LuxTTS tokenizer failure: " + message;
    case Kind::invalidPromptAudio:
        return "LuxTTS prompt audio invalid: " + message;
    case Kind::inputTooLong:
        return "LuxTTS input exceeds the fixed CoreML shape bucket: " + message;
    case Kind::degenerateDuration:
        return "LuxTTS duration estimate is degenerate: features length " + std::to_string(featuresLength) + " < " +
               "token count " + std::to_string(tokensCount) + " yields < 1 frame per token, which would collapse " +
               "every frame onto the pad slot (prompt too short or too many tokens)";
    case Kind::inferenceFailed:
        return "LuxTTS inference failed at " + message + ": " + underlying;
    case Kind::notInitialized:
        return "LuxTTS is not initialized. Call initialize() first.";
    }
    // Reached only with a value outside the enumerators. The switch has no default label, which
    // lets a compiler warn when a new kind has no text.
    return message;
}

} // namespace korvane
