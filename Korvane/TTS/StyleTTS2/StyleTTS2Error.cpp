/*
 * Turns each case of the error variant into its message. The constructor passes that message to
 * the base class and keeps the case itself, so a catcher can still read the separate values.
 */
#include "Korvane/TTS/StyleTTS2/StyleTTS2Error.h"

#include "Korvane/Shared/Overloaded.h"
#include "Korvane/TTS/StyleTTS2/StyleTTS2Constants.h"

#include <algorithm>
#include <utility>

namespace korvane {

// The base class is initialized before the member, so describe sees the case before it is moved
// from.
StyleTTS2Error::StyleTTS2Error(Case errorCase) : Error(describe(errorCase)), case_(std::move(errorCase)) {}

std::string StyleTTS2Error::describe(const Case& errorCase) {
    // std::visit needs a handler for each alternative, and all must return the same type. A case
    // added to the variant therefore does not compile until it has a message here.
    return std::visit(
        Overloaded{
            [](const ModelFileNotFound& c) { return "StyleTTS2 model file not found: " + c.name; },
            [](const CorruptedModel& c) {
                return "StyleTTS2 model appears corrupted: " + c.name + " (" + c.underlying + ")";
            },
            [](const DownloadFailed& c) { return "StyleTTS2 download failed: " + c.message; },
            [](const UnsupportedReferenceAudio& c) {
                return "StyleTTS2 reference audio could not be loaded: " + c.message;
            },
            [](const TextTooLong& c) {
                return "Text produced " + std::to_string(c.tokenCount) + " tokens; StyleTTS2 max bucket holds " +
                       std::to_string(c.maxLength) + ".";
            },
            [](const NoBucketAvailable& c) {
                const auto& sizes = StyleTTS2Constants::bucketTokenSizes;
                // Taken from the constants, so the message follows a change of the bucket sizes.
                // With sizes 64, 128 and 256, a count of 300 is reported against a largest bucket
                // of 256.
                const int largest = sizes.empty() ? 0 : *std::max_element(sizes.begin(), sizes.end());
                return "No StyleTTS2 token-axis bucket fits " + std::to_string(c.tokenCount) +
                       " tokens (max bucket = " + std::to_string(largest) + ").";
            },
            [](const PhonemizationFailed& c) { return "StyleTTS2 phonemization failed: " + c.message; },
            [](const InferenceFailed& c) { return "StyleTTS2 " + c.stage + " inference failed: " + c.underlying; },
            [](const InvalidTensorShape& c) {
                return "StyleTTS2 " + c.stage + " tensor shape mismatch: expected " + c.expected + ", got " + c.got;
            },
            [](const NotInitialized&) {
                // Made a std::string because a bare literal would give this handler a different
                // return type from the others.
                return std::string("StyleTTS2 manager has not been initialized. Call initialize() first.");
            },
        },
        errorCase);
}

} // namespace korvane
