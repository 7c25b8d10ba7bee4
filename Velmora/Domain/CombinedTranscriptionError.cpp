/*
 * Builds one German text from two engine failures and stores it in the base class, next to the
 * causes and the original exceptions. With messages "A." and "B." it reads: first engine
 * "fehlgeschlagen: A.", then second engine "ebenfalls fehlgeschlagen: B.".
 */
#include "Velmora/Domain/CombinedTranscriptionError.h"

namespace velmora {

namespace {

std::string combinedDescription(const TranscriptionFailureCause& primary, const TranscriptionFailureCause& fallback) {
    std::string text(displayName(primary.engine));
    text += " fehlgeschlagen: ";
    text += primary.message;
    text += ' ';
    text += displayName(fallback.engine);
    text += " ebenfalls fehlgeschlagen: ";
    text += fallback.message;
    return text;
}

} // namespace

// The base is initialized before the members, so the description reads both causes while they are
// still intact; only afterwards are they moved.
CombinedTranscriptionError::CombinedTranscriptionError(TranscriptionFailureCause primary,
                                                       TranscriptionFailureCause fallback,
                                                       std::exception_ptr primaryError,
                                                       std::exception_ptr fallbackError)
    : Error(combinedDescription(primary, fallback)), primary_(std::move(primary)), fallback_(std::move(fallback)),
      primaryError_(std::move(primaryError)), fallbackError_(std::move(fallbackError)) {}

} // namespace velmora
