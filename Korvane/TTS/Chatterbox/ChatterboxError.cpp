/*
 * Builds Chatterbox errors whose message is complete at construction. Each named factory passes
 * its kind and payload to the private constructor, which has describe render the text for the
 * Error base and then stores the raw values for the accessors. Kinds that carry text leave both
 * numbers at zero, and kinds that carry numbers leave the text empty.
 */
#include "Korvane/TTS/Chatterbox/ChatterboxError.h"

#include "Korvane/TTS/Chatterbox/ChatterboxConstants.h"

#include <cstdio>
#include <utility>

namespace korvane {

// The base class is initialised before the members, so describe reads the text before it is moved
// into text_. describe is static because the object does not exist fully at that point.
ChatterboxError::ChatterboxError(Kind kind, std::string text, std::int64_t tokens, std::int64_t max)
    : Error(describe(kind, text, tokens, max)), kind_(kind), text_(std::move(text)), tokens_(tokens), max_(max) {}

ChatterboxError ChatterboxError::downloadFailed(std::string text) {
    return ChatterboxError(Kind::downloadFailed, std::move(text), 0, 0);
}
ChatterboxError ChatterboxError::modelNotFound(std::string text) {
    return ChatterboxError(Kind::modelNotFound, std::move(text), 0, 0);
}
ChatterboxError ChatterboxError::malformedAsset(std::string text) {
    return ChatterboxError(Kind::malformedAsset, std::move(text), 0, 0);
}
ChatterboxError ChatterboxError::unsupportedLanguage(std::string code) {
    return ChatterboxError(Kind::unsupportedLanguage, std::move(code), 0, 0);
}
ChatterboxError ChatterboxError::textTooLong(std::int64_t tokens, std::int64_t max) {
    return ChatterboxError(Kind::textTooLong, {}, tokens, max);
}
ChatterboxError ChatterboxError::generationTooLong(std::int64_t tokens, std::int64_t max) {
    return ChatterboxError(Kind::generationTooLong, {}, tokens, max);
}
ChatterboxError ChatterboxError::processingFailed(std::string text) {
    return ChatterboxError(Kind::processingFailed, std::move(text), 0, 0);
}

std::string ChatterboxError::describe(Kind kind, const std::string& text, std::int64_t tokens, std::int64_t max) {
    switch (kind) {
    case Kind::downloadFailed:
        return "Chatterbox download failed: " + text;
    case Kind::modelNotFound:
        return "Chatterbox model not found: " + text;
    case Kind::malformedAsset:
        return "Chatterbox asset is malformed: " + text;
    case Kind::unsupportedLanguage: {
        // The set is ordered, so the list reads sorted whatever the order
        // the codes were written in.
        std::string list;
        // The separator goes before every code but the first, giving "ar, da, de" with no trailing
        // comma.
        for (const auto& code : ChatterboxConstants::supportedLanguages()) list += (list.empty() ? "" : ", ") + code;
        return "Chatterbox language '" + text + "' is not supported by the Korvane frontend yet " +
               "(needs language-specific text preprocessing). Supported: " + list;
    }
    case Kind::textTooLong:
        return "Text tokenizes to " + std::to_string(tokens) + " BPE tokens but the usable budget is " +
               std::to_string(max) + " (the prefill window minus the voice's conditioning); split the text";
    case Kind::generationTooLong: {
        char seconds[64];
        // Converts the budget, not the generated count, at 25 tokens per second: a max of 250
        // prints as 10.0. The buffer is long enough for any 64-bit value.
        std::snprintf(seconds, sizeof seconds, "%.1f", static_cast<double>(max) / 25.0);
        return "Generated " + std::to_string(tokens) + " speech tokens but the usable budget is " +
               std::to_string(max) + " \u2248 " + seconds + " s of audio " +
               "(the flow bucket minus the voice's prompt tokens); split the text " +
               "or load ChatterboxNanoOutputCapacity.extended (Nano only)";
    }
    case Kind::processingFailed:
        return "Chatterbox synthesis failed: " + text;
    }
    // Reached only by a value outside the enumerators. The switch has no default label, so
    // compilers can warn when a new kind lacks a message.
    return "Chatterbox synthesis failed: " + text;
}

} // namespace korvane
