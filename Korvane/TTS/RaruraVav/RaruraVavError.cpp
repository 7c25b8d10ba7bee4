/*
 * Turns each error case into the sentence handed to the Error base. The constructor sends the case
 * through describe(), which visits the variant with one lambda per alternative, and then stores
 * the case itself. A caught exception enters through predictionFailed(), which takes its text at
 * once and keeps it beside the pointer, so describe() works on plain strings and never has to
 * rethrow.
 */
#include "Korvane/TTS/RaruraVav/RaruraVavError.h"

#include "Korvane/Shared/Overloaded.h"
#include "Korvane/TTS/RaruraVav/RaruraVavConstants.h"

#include <utility>

namespace korvane {

namespace {

// An exception_ptr cannot be inspected directly, so it is rethrown here and caught by type. The
// null check comes first because rethrowing a null pointer is undefined. Anything not derived from
// std::exception has no what() and gives the same text as null.
std::string describeException(const std::exception_ptr& failure) {
    if (!failure) return "unknown error";
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "unknown error";
    }
}

// The separator goes before each name but the first: {"a", "b"} gives "a, b", and an empty list
// gives an empty string.
std::string commaJoined(const std::vector<std::string>& names) {
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i) text += (i > 0 ? ", " : "") + names[i];
    return text;
}

} // namespace

// The base is built before case_, so describe() reads errorCase while it is still whole and the
// move comes afterwards.
RaruraVavError::RaruraVavError(Case errorCase) : Error(describe(errorCase)), case_(std::move(errorCase)) {}

RaruraVavError RaruraVavError::predictionFailed(std::string stage, std::exception_ptr underlying) {
    // Taken before the braces below move the pointer away, since a moved-from pointer no longer
    // gives access to the failure.
    std::string description = describeException(underlying);
    return RaruraVavError(PredictionFailed{std::move(stage), std::move(underlying), std::move(description)});
}

std::string RaruraVavError::describe(const Case& errorCase) {
    // The visit compiles only if each alternative of Case has a lambda that accepts it, so a case
    // added to the variant needs its message here too.
    return std::visit(
        Overloaded{
            [](const ModelNotLoaded& c) {
                return "RaruraVav model '" + c.name + "' not loaded. Call initialize() first.";
            },
            [](const DownloadFailed& c) { return "RaruraVav download failed: " + c.reason; },
            [](const VocabMissing& c) { return "RaruraVav vocab.json not found at " + c.location.string() + "."; },
            [](const VocabParseFailed& c) {
                return "RaruraVav vocab.json at " + c.location.string() + " is malformed: " + c.reason;
            },
            [](const VoicePackMissing& c) { return "RaruraVav voice pack not found at " + c.location.string() + "."; },
            [](const VoiceNotFound& c) {
                return "RaruraVav voice '" + c.voice + "' is not available for the " +
                       std::string(RaruraVavVariants::rawValue(c.variant)) +
                       " variant. Available: " + commaJoined(c.available);
            },
            [](const InvalidVoicePack& c) { return "RaruraVav voice pack is invalid: " + c.reason; },
            [](const PhonemeSequenceTooLong& c) {
                // The limit comes from the constants while the case carries just the count, unlike
                // the frame cap below, which travels inside its case.
                return "RaruraVav phoneme sequence has " + std::to_string(c.count) + " characters (max " +
                       std::to_string(RaruraVavConstants::maxPhonemeLength) + ").";
            },
            [](const InputProcessingFailed& c) { return "RaruraVav input processing failed: " + c.reason; },
            [](const AcousticFramesExceedCap& c) {
                return "RaruraVav PostAlbert produced T_a=" + std::to_string(c.have) +
                       " frames > MAX_FRAMES=" + std::to_string(c.cap) + ". Chunk the input.";
            },
            [](const PredictionFailed& c) {
                return "RaruraVav stage '" + c.stage + "' failed: " + c.underlyingDescription;
            },
            [](const UnexpectedOutputShape& c) {
                return "RaruraVav stage '" + c.stage + "' returned unexpected shape (expected " + c.expected +
                       ", got " + c.got + ").";
            },
            [](const NonFiniteModelOutput& c) {
                return "RaruraVav stage '" + c.stage + "' returned non-finite values in '" + c.output +
                       "'. The CoreML runtime mis-executed the model on this OS (seen on iOS 27 betas, "
                       "see the speech package's report of the runtime fault).";
            },
            [](const AudioConversionFailed& c) { return "RaruraVav audio conversion failed: " + c.reason; },
        },
        errorCase);
}

} // namespace korvane
