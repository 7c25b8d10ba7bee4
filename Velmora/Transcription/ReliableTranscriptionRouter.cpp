/*
 * Decides which recognizer transcribes a recording, which one takes over when it fails, and what
 * the result says about that. An automatic request first has its language identified and then
 * follows the same routes as a fixed locale. Failures are held as exception pointers until the
 * second attempt ends, so they can become a fallback reason on success or part of a combined
 * error. A cancellation doesn't lead to another engine; it ends the request as CancellationError.
 * After construction the routing only reads the members, and each call keeps its progress in local
 * variables.
 */
#include "Velmora/Transcription/ReliableTranscriptionRouter.h"

#include "Velmora/Diagnostics/RuntimeDiagnostics.h"
#include "Velmora/Domain/CancellationError.h"
#include "Velmora/Domain/CombinedTranscriptionError.h"
#include "Velmora/Domain/TranscriptionError.h"
#include "Velmora/Domain/TranscriptionFailureCause.h"
#include "Velmora/LanguageWorker/AutomaticLanguageIdentificationError.h"
#include "Velmora/Parakeet/ParakeetTranscriptionError.h"
#include "platform/foundation/Locale.h"
#include "platform/unicode/UnicodeText.h"
#include "worker-protocol/ParakeetLanguageCode.h"
#include "worker-protocol/ParakeetTranscriptionLanguageMode.h"

#include <algorithm>

namespace velmora {

namespace {

using ipc::ParakeetWorkerFailureKind;

// Text of whitespace and newlines alone counts as no speech, so callers treat it like an empty
// result.
bool isBlank(std::string_view text) {
    return platform::unicode::trimmingWhitespacesAndNewlines(text).empty();
}

std::string trimmed(std::string_view text) {
    return std::string(platform::unicode::trimmingWhitespacesAndNewlines(text));
}

// An exception pointer can only be examined by throwing it again, so this and the similar helpers
// need a pointer that isn't null.
bool isCancellation(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const CancellationError&) {
        return true;
    } catch (...) {
        return false;
    }
}

// Parakeet reports a stop with a case of its own error type, which isCancellation doesn't
// recognize. Callers that may hold a Parakeet error check both.
bool isParakeetCancelled(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const ParakeetTranscriptionError& parakeet) {
        return parakeet.errorCase() == ParakeetTranscriptionError::Case::cancelled;
    } catch (...) {
        return false;
    }
}

// Other cases give no value, and a comparison with any particular kind is then simply false.
std::optional<ParakeetWorkerFailureKind> workerFailureKind(const ParakeetTranscriptionError& error) {
    if (error.errorCase() != ParakeetTranscriptionError::Case::workerFailure || !error.failure()) return std::nullopt;
    return error.failure()->kind;
}

TranscriptionFailureCause causeOf(TranscriptionEngine engine, const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& failure) {
        return TranscriptionFailureCause(engine, failure);
    } catch (...) {
        // Reached by thrown objects that don't derive from std::exception and so have no message
        // to read.
        return TranscriptionFailureCause(engine, "unknown", TranscriptionFailureCause::normalizedMessage(""));
    }
}

// The Parakeet model a failure is about: the larger one where its service
// said so, the configured one otherwise.
TranscriptionEngine parakeetEngineOf(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const ParakeetTranscriptionError& parakeet) {
        return parakeet.modelVariant() == ipc::ParakeetModelVariant::ultraInt8 ? TranscriptionEngine::parakeetUltra
                                                                               : TranscriptionEngine::parakeetV3;
    } catch (...) {
        // This includes the empty result made here for blank text, which doesn't say which model
        // it came from.
        return TranscriptionEngine::parakeetV3;
    }
}

void throwIfCancelled(const std::stop_token& stop) {
    if (stop.stop_requested()) throw CancellationError();
}

// Lets blank text take the same path as an engine that throws an empty result.
std::exception_ptr emptyResultError() {
    return std::make_exception_ptr(TranscriptionError::emptyResult());
}

// "<engine>: <message>" for a failed attempt whose work another engine or
// model took over.
std::string fallbackReason(const TranscriptionFailureCause& cause) {
    return std::string(displayName(cause.engine)) + ": " + cause.message;
}

// The reasons of a result, the earliest first: the present ones, trimmed,
// joined with " | "; none when nothing remains.
std::optional<std::string> joinedReasons(const std::vector<std::optional<std::string>>& reasons) {
    std::string joined;
    for (const auto& reason : reasons) {
        if (!reason) continue;
        const std::string part = trimmed(*reason);
        if (part.empty()) continue;
        if (!joined.empty()) joined += " | ";
        joined += part;
    }
    if (joined.empty()) return std::nullopt;
    return joined;
}

// Why a Parakeet transcript comes from v3 although Ultra was chosen.
std::optional<std::string> ultraFallbackReason(const EngineTranscript& transcript) {
    if (!transcript.ultraFailure) return std::nullopt;
    return fallbackReason(causeOf(TranscriptionEngine::parakeetUltra, transcript.ultraFailure));
}

// Looks the value up in its table of names; one without an entry is reported as "invalidResult".
std::string reasonName(ipc::AutomaticLanguageDecisionReason reason) {
    for (const auto& [value, name] : jsonNames(reason)) {
        if (value == reason) return std::string(name);
    }
    return "invalidResult";
}

} // namespace

ReliableTranscriptionRouter::ReliableTranscriptionRouter(
    std::shared_ptr<ParakeetTranscribing> primary, std::shared_ptr<TranscriptionServing> fallback,
    std::shared_ptr<AutomaticLanguageIdentifying> languageIdentifier,
    std::optional<std::string> automaticFallbackLocaleIdentifier,
    const std::set<std::string>& applePreferredLocaleIdentifiers)
    : primary_(std::move(primary)), fallback_(std::move(fallback)), languageIdentifier_(std::move(languageIdentifier)),
      automaticFallbackLocaleIdentifier_(automaticFallbackLocaleIdentifier
                                             ? *automaticFallbackLocaleIdentifier
                                             : systemAutomaticFallbackLocaleIdentifier()) {
    // Stored in normalized form because lookups use the same form. A raw "de_DE" would never
    // match.
    for (const auto& identifier : applePreferredLocaleIdentifiers) {
        applePreferredLocaleIdentifiers_.insert(localeKey(identifier));
    }
}

// Both "de_DE" and "de-DE" become "de-de". This form is for comparing; the recognizers get the
// identifier as it was.
std::string ReliableTranscriptionRouter::localeKey(const std::string& identifier) {
    std::string key = identifier;
    std::replace(key.begin(), key.end(), '_', '-');
    return platform::unicode::lowercased(key);
}

// Returns the first part of an identifier in lower case if it has two or three letters from a to
// z: "de_DE" gives "de", while "x-foo" gives nothing because its first part is too short.
std::optional<std::string> ReliableTranscriptionRouter::languageCode(const std::string& identifier) {
    std::string text = identifier;
    std::replace(text.begin(), text.end(), '_', '-');
    // Leading separators are skipped, so "_en" is still read as "en".
    const auto start = text.find_first_not_of('-');
    if (start == std::string::npos) return std::nullopt;
    const auto end = text.find('-', start);
    // Without a second separator the end is npos, which makes substr take the rest of the text.
    std::string piece = platform::unicode::lowercased(text.substr(start, end == std::string::npos ? end : end - start));
    if (piece.size() < 2 || piece.size() > 3) return std::nullopt;
    if (!std::all_of(piece.begin(), piece.end(), [](char c) { return c >= 'a' && c <= 'z'; })) return std::nullopt;
    return piece;
}

std::string ReliableTranscriptionRouter::systemAutomaticFallbackLocaleIdentifier(
    const std::vector<std::string>& preferredLanguages) {
    for (const auto& language : preferredLanguages) {
        if (language.empty()) continue;
        // The identifier of the automatic mode names no language, so it can't stand in when
        // detection fails.
        if (platform::unicode::caseInsensitiveEquals(
                language, ipc::ParakeetTranscriptionLanguageMode::automaticLocaleIdentifier)) {
            continue;
        }
        return language;
    }
    return "en-US";
}

std::string ReliableTranscriptionRouter::systemAutomaticFallbackLocaleIdentifier() {
    return systemAutomaticFallbackLocaleIdentifier(platform::foundation::Locale::preferredLanguages());
}

// Matches the full locale, not just the language: with only "de-DE" preferred, a plain "de" is
// not.
bool ReliableTranscriptionRouter::isApplePreferred(const std::string& identifier) const {
    return applePreferredLocaleIdentifiers_.count(localeKey(identifier)) > 0;
}

// An empty result comes as one of two error types, depending on the engine. Any other error, a
// cancellation included, is not one.
bool ReliableTranscriptionRouter::isEmptyRecognitionResult(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const TranscriptionError& transcription) {
        return transcription.errorCase() == TranscriptionError::Case::emptyResult;
    } catch (const ParakeetTranscriptionError& parakeet) {
        return workerFailureKind(parakeet) == ParakeetWorkerFailureKind::emptyResult;
    } catch (...) {
        return false;
    }
}

std::string ReliableTranscriptionRouter::transcribe(const std::filesystem::path& audioURL,
                                                    const std::string& localeIdentifier,
                                                    const std::vector<std::string>& vocabulary, std::stop_token stop) {
    return transcribeWithProvenance(audioURL, localeIdentifier, vocabulary, stop).rawTranscript;
}

TranscriptionResult ReliableTranscriptionRouter::transcribeWithProvenance(const std::filesystem::path& audioURL,
                                                                          const std::string& localeIdentifier,
                                                                          const std::vector<std::string>& vocabulary,
                                                                          std::stop_token stop) const {
    const auto mode = ipc::ParakeetTranscriptionLanguageMode::fromLocaleIdentifier(localeIdentifier);
    // Has to come first, because the checks below expect a real locale.
    if (mode && mode->kind() == ipc::ParakeetTranscriptionLanguageMode::Kind::automatic) {
        return transcribeAutomatically(audioURL, vocabulary, stop);
    }
    // Checked before the language: a preferred locale goes to the platform
    // recognizer first even where Parakeet serves its language.
    if (isApplePreferred(localeIdentifier)) {
        return transcribePreferringApple(audioURL, localeIdentifier, vocabulary, std::nullopt, stop);
    }
    // Parakeet has no mode for this locale, so there is no second engine and the recognizer's
    // errors go straight to the caller.
    if (!mode) {
        const auto text = fallback_->transcribe(audioURL, localeIdentifier, vocabulary, stop);
        if (isBlank(text)) throw TranscriptionError::emptyResult();
        return {text, TranscriptionEngine::appleSpeech, std::nullopt, std::nullopt};
    }
    return transcribeWithParakeet(audioURL, localeIdentifier, vocabulary, std::nullopt, stop);
}

// Tries Parakeet first and the platform recognizer second. An empty result, a cancellation or a
// problem with the audio ends the request after the first attempt; other failures move on to the
// second. The decision is only passed through into the result.
TranscriptionResult ReliableTranscriptionRouter::transcribeWithParakeet(
    const std::filesystem::path& audioURL, const std::string& localeIdentifier,
    const std::vector<std::string>& vocabulary, const std::optional<TranscriptionLanguageDecision>& decision,
    std::stop_token stop) const {
    std::exception_ptr primaryFailure;
    try {
        auto transcript = primary_->transcribeWithEngine(audioURL, localeIdentifier, vocabulary, stop);
        if (!isBlank(transcript.text))
            return {transcript.text, transcript.engine, ultraFallbackReason(transcript), decision};
        primaryFailure = emptyResultError();
    } catch (...) {
        primaryFailure = std::current_exception();
    }

    // Sorts the failure by type. A handler that doesn't throw falls through to the fallback
    // attempt below.
    try {
        std::rethrow_exception(primaryFailure);
    } catch (const CancellationError&) {
        throw;
    } catch (const TranscriptionError& error) {
        if (error.errorCase() == TranscriptionError::Case::emptyResult) throw TranscriptionError::emptyResult();
    } catch (const ParakeetTranscriptionError& error) {
        // The fallback would be given the same audio file, so this error goes to the caller
        // unchanged.
        if (error.errorCase() == ParakeetTranscriptionError::Case::invalidAudio) throw;
        if (error.errorCase() == ParakeetTranscriptionError::Case::cancelled) throw CancellationError();
        const auto kind = workerFailureKind(error);
        if (kind == ParakeetWorkerFailureKind::audioUnavailable || kind == ParakeetWorkerFailureKind::audioChanged) {
            throw;
        }
        // Parakeet's empty result is turned into the general one, so callers have a single error
        // to check for silence.
        if (kind == ParakeetWorkerFailureKind::emptyResult) throw TranscriptionError::emptyResult();
    } catch (...) {
    }

    // The engine is taken from the error, so that the reason names the model that really failed.
    const auto primaryCause = causeOf(parakeetEngineOf(primaryFailure), primaryFailure);
    // A stop can arrive while the first attempt fails for another reason; without this check the
    // fallback would still start.
    throwIfCancelled(stop);
    std::exception_ptr fallbackFailure;
    try {
        auto text = fallback_->transcribe(audioURL, localeIdentifier, vocabulary, stop);
        if (!isBlank(text)) {
            return {text, TranscriptionEngine::appleSpeech, fallbackReason(primaryCause), decision};
        }
        // Ends up in the combined error, not as a plain empty result, because the first engine
        // failed for a reason other than silence.
        fallbackFailure = emptyResultError();
    } catch (...) {
        fallbackFailure = std::current_exception();
    }
    if (isCancellation(fallbackFailure)) throw CancellationError();
    throw CombinedTranscriptionError(primaryCause, causeOf(TranscriptionEngine::appleSpeech, fallbackFailure),
                                     primaryFailure, fallbackFailure);
}

// The reverse order of transcribeWithParakeet. It is also less strict about the first attempt:
// everything but a cancellation, even an empty result, gives Parakeet a try.
TranscriptionResult ReliableTranscriptionRouter::transcribePreferringApple(
    const std::filesystem::path& audioURL, const std::string& localeIdentifier,
    const std::vector<std::string>& vocabulary, const std::optional<TranscriptionLanguageDecision>& decision,
    std::stop_token stop) const {
    std::exception_ptr platformFailure;
    try {
        auto text = fallback_->transcribe(audioURL, localeIdentifier, vocabulary, stop);
        if (!isBlank(text)) return {text, TranscriptionEngine::appleSpeech, std::nullopt, decision};
        platformFailure = emptyResultError();
    } catch (...) {
        platformFailure = std::current_exception();
    }
    if (isCancellation(platformFailure)) throw CancellationError();
    // Remembered because silence is reported only when both engines heard nothing. If the platform
    // result is empty but Parakeet's worker breaks down, the caller gets the combined error
    // instead.
    const bool platformWasEmpty = isEmptyRecognitionResult(platformFailure);
    const auto platformCause = causeOf(TranscriptionEngine::appleSpeech, platformFailure);
    throwIfCancelled(stop);

    std::exception_ptr primaryFailure;
    try {
        auto transcript = primary_->transcribeWithEngine(audioURL, localeIdentifier, vocabulary, stop);
        if (!isBlank(transcript.text)) {
            // Up to two reasons in the order they happened: the platform's failure, then Ultra's
            // if v3 had to answer for it.
            return {transcript.text, transcript.engine,
                    joinedReasons({fallbackReason(platformCause), ultraFallbackReason(transcript)}), decision};
        }
        primaryFailure = emptyResultError();
    } catch (...) {
        primaryFailure = std::current_exception();
    }
    // Must come before the combined error, or a stopped request would look like two failed
    // engines.
    if (isCancellation(primaryFailure) || isParakeetCancelled(primaryFailure)) throw CancellationError();
    if (platformWasEmpty && isEmptyRecognitionResult(primaryFailure)) throw TranscriptionError::emptyResult();
    throw CombinedTranscriptionError(platformCause, causeOf(parakeetEngineOf(primaryFailure), primaryFailure),
                                     platformFailure, primaryFailure);
}

// There is no second attempt here, so the result has no fallback reason and errors pass through
// for the caller to handle.
TranscriptionResult ReliableTranscriptionRouter::transcribeWithPlatformAlone(
    const std::filesystem::path& audioURL, const std::string& localeIdentifier,
    const std::vector<std::string>& vocabulary, const std::optional<TranscriptionLanguageDecision>& decision,
    std::stop_token stop) const {
    auto text = fallback_->transcribe(audioURL, localeIdentifier, vocabulary, stop);
    if (isBlank(text)) throw TranscriptionError::emptyResult();
    return {text, TranscriptionEngine::appleSpeech, std::nullopt, decision};
}

// Replaces a bare language by the user's regional locale. With the fallback "de-DE" preferred,
// "de" becomes "de-DE"; "de-AT" is left alone because it already names a region, and "fr" because
// the languages differ.
std::optional<std::string>
ReliableTranscriptionRouter::preferredRegionalAppleLocaleIdentifier(const std::string& resolved) const {
    const auto code = languageCode(resolved);
    // The key equals the code only when the identifier is nothing but a language.
    if (!code || localeKey(resolved) != *code) return std::nullopt;
    if (!isApplePreferred(automaticFallbackLocaleIdentifier_)) return std::nullopt;
    if (languageCode(automaticFallbackLocaleIdentifier_) != code) return std::nullopt;
    return automaticFallbackLocaleIdentifier_;
}

// Runs in three stages: find a locale, route it like a fixed one, and retry once with the fallback
// locale if the platform recognizer alone had to serve it and failed. A failed detection doesn't
// fail the request.
TranscriptionResult ReliableTranscriptionRouter::transcribeAutomatically(const std::filesystem::path& audioURL,
                                                                         const std::vector<std::string>& vocabulary,
                                                                         std::stop_token stop) const {
    TranscriptionLanguageDecision decision;
    std::string routingLocale;
    try {
        const auto identification =
            languageIdentifier_->identifyLanguage(audioURL, automaticFallbackLocaleIdentifier_, stop);
        const auto& detected = identification.decision;
        decision = {
            detected.detectedLanguageCode, detected.resolvedLanguageCode, detected.confidence,        detected.margin,
            detected.windowAgreement,      detected.usedSystemFallback,   reasonName(detected.reason)};
        // Takes the fallback identifier in full, since the resolved language code may lack its
        // region.
        if (detected.usedSystemFallback) {
            routingLocale = automaticFallbackLocaleIdentifier_;
        } else {
            routingLocale = platform::foundation::Locale(detected.resolvedLanguageCode).bcp47Identifier();
            // An unusual code may give no identifier; the raw code is then still better than an
            // empty locale.
            if (routingLocale.empty()) routingLocale = detected.resolvedLanguageCode;
        }
    } catch (const CancellationError&) {
        throw;
    } catch (const AutomaticLanguageIdentificationError& error) {
        // Without this case a stop during detection would be treated as a failed detector and a
        // transcription would begin.
        if (error.errorCase() == AutomaticLanguageIdentificationError::Case::cancelled) throw CancellationError();
        RuntimeDiagnostics::transcription().log(
            platform::log::LogType::defaultType,
            std::string("Automatic language identification failed; using system locale: ") + error.what());
        // Records that nothing was detected. The fallback flag also prevents the retry further
        // down, which would use the same locale again.
        decision = {std::nullopt,     languageCode(automaticFallbackLocaleIdentifier_).value_or("en"),
                    std::nullopt,     std::nullopt,
                    std::nullopt,     true,
                    "detector-failed"};
        // The same fallback for other standard exceptions. Objects of other types are not caught
        // and leave the method.
        routingLocale = automaticFallbackLocaleIdentifier_;
    } catch (const std::exception& error) {
        RuntimeDiagnostics::transcription().log(
            platform::log::LogType::defaultType,
            std::string("Automatic language identification failed; using system locale: ") + error.what());
        decision = {std::nullopt,     languageCode(automaticFallbackLocaleIdentifier_).value_or("en"),
                    std::nullopt,     std::nullopt,
                    std::nullopt,     true,
                    "detector-failed"};
        routingLocale = automaticFallbackLocaleIdentifier_;
    }

    // The regional form serves the preference check and the platform recognizer. If it isn't
    // preferred, the routes below continue with the routing locale.
    const auto platformLocale = preferredRegionalAppleLocaleIdentifier(routingLocale).value_or(routingLocale);
    if (isApplePreferred(platformLocale)) {
        return transcribePreferringApple(audioURL, platformLocale, vocabulary, decision, stop);
    }
    // Parakeet knows the language, and transcribeWithParakeet brings its own fallback, so no retry
    // in another locale follows from here.
    if (ipc::parakeetLanguageCodeFromLocaleIdentifier(routingLocale)) {
        return transcribeWithParakeet(audioURL, routingLocale, vocabulary, decision, stop);
    }

    std::exception_ptr platformFailure;
    try {
        return transcribeWithPlatformAlone(audioURL, routingLocale, vocabulary, decision, stop);
    } catch (...) {
        platformFailure = std::current_exception();
    }
    if (isCancellation(platformFailure) || isParakeetCancelled(platformFailure)) throw CancellationError();
    // A retry would repeat the same request, so the first error stands. Comparing keys makes
    // "de_DE" and "de-DE" count as the same locale.
    if (decision.usedSystemFallback || localeKey(routingLocale) == localeKey(automaticFallbackLocaleIdentifier_)) {
        std::rethrow_exception(platformFailure);
    }

    const auto cause = causeOf(TranscriptionEngine::appleSpeech, platformFailure);
    // The copy keeps the detected language and its scores, so the result still shows what was
    // recognized before the fallback.
    auto retryDecision = decision;
    retryDecision.resolvedLanguageCode =
        languageCode(automaticFallbackLocaleIdentifier_).value_or(decision.resolvedLanguageCode);
    retryDecision.usedSystemFallback = true;
    retryDecision.reason = "detected-language-recognizer-failed";
    RuntimeDiagnostics::transcription().log(platform::log::LogType::defaultType,
                                            "No local recognizer accepted the automatically detected locale " +
                                                routingLocale + "; retrying once with " +
                                                automaticFallbackLocaleIdentifier_);
    // Doesn't detect again, so there can't be a second retry. If this attempt fails too, its error
    // reaches the caller and the first one remains only in the log data above as a locale change.
    auto retry = transcribeAutomaticFallbackLocale(audioURL, vocabulary, retryDecision, stop);

    // The failed automatic attempt comes first, then any reason of the retry, as in "Automatic
    // fr-CA: <message> | <reason>".
    return {retry.rawTranscript, retry.engine,
            joinedReasons({"Automatic " + routingLocale + ": " + cause.message, retry.fallbackReason}), retryDecision};
}

// Follows the same order of routes as transcribeAutomatically, but for the fallback locale and
// with the decision already made: preferred platform recognizer, then Parakeet where it knows the
// language, otherwise the platform alone.
TranscriptionResult ReliableTranscriptionRouter::transcribeAutomaticFallbackLocale(
    const std::filesystem::path& audioURL, const std::vector<std::string>& vocabulary,
    const TranscriptionLanguageDecision& decision, std::stop_token stop) const {
    const auto& locale = automaticFallbackLocaleIdentifier_;
    const auto platformLocale = preferredRegionalAppleLocaleIdentifier(locale).value_or(locale);
    if (isApplePreferred(platformLocale)) {
        return transcribePreferringApple(audioURL, platformLocale, vocabulary, decision, stop);
    }
    if (!ipc::parakeetLanguageCodeFromLocaleIdentifier(locale)) {
        return transcribeWithPlatformAlone(audioURL, locale, vocabulary, decision, stop);
    }
    return transcribeWithParakeet(audioURL, locale, vocabulary, decision, stop);
}

} // namespace velmora
