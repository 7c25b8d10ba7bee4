/*
 * Gives each recognizer failure its German sentence and keeps the case for callers to test. The
 * static functions are the way to create an error: each passes its case, and a locale identifier
 * where there is one, to the private constructor. That constructor has the sentence composed once
 * and hands it to the base class, so later reads of the description do no further work.
 */
#include "Velmora/Domain/TranscriptionError.h"

namespace velmora {

namespace {

// Only the first two cases use the identifier; with "de-DE" the first reads "Die lokale
// Spracherkennung unterstützt de-DE auf diesem Computer nicht."
std::string describe(TranscriptionError::Case errorCase, const std::string& identifier) {
    using C = TranscriptionError::Case;
    switch (errorCase) {
    case C::unsupportedLocale:
        return "Die lokale Spracherkennung unterstützt " + identifier + " auf diesem Computer nicht.";
    case C::onDeviceRecognitionUnavailable:
        return "Für " + identifier + " hat die Offline-Spracherkennung auf diesem Computer kein Sprachmodell.";
    case C::unavailable:
        return "Die lokale Spracherkennung ist momentan nicht verfügbar.";
    case C::emptyResult:
        return "Die Aufnahme enthielt kein erkennbares Diktat.";
    case C::timedOut:
        return "Die lokale Spracherkennung hat nicht rechtzeitig geantwortet. Die Aufnahme bleibt im Verlauf.";
    case C::assetInstallationTimedOut:
        return "Das lokale Sprachmodell konnte nicht rechtzeitig installiert werden. Die Aufnahme bleibt im Verlauf.";
    case C::previousOperationStillStopping:
        return "Das vorige Diktat wird noch abgeschlossen. Bitte versuche es gleich erneut.";
    case C::speechRecognitionPermissionDenied:
        return "Die lokale Spracherkennung ist nicht erlaubt. Erlaube sie Velmora in den Einstellungen.";
    }
    // The switch has no default and covers every enumerator; a new case needs its sentence above,
    // or its description would be empty.
    return {};
}

} // namespace

// The base class is initialised first, so the sentence is composed from localeIdentifier before
// the last initialiser moves it away.
TranscriptionError::TranscriptionError(Case errorCase, std::string localeIdentifier)
    : Error(describe(errorCase, localeIdentifier)), case_(errorCase), localeIdentifier_(std::move(localeIdentifier)) {}

TranscriptionError TranscriptionError::unsupportedLocale(std::string localeIdentifier) {
    return TranscriptionError(Case::unsupportedLocale, std::move(localeIdentifier));
}
TranscriptionError TranscriptionError::onDeviceRecognitionUnavailable(std::string localeIdentifier) {
    return TranscriptionError(Case::onDeviceRecognitionUnavailable, std::move(localeIdentifier));
}
// This and the following cases carry an empty identifier, so two such errors are equal exactly
// when their cases are.
TranscriptionError TranscriptionError::unavailable() {
    return TranscriptionError(Case::unavailable, {});
}
TranscriptionError TranscriptionError::emptyResult() {
    return TranscriptionError(Case::emptyResult, {});
}
TranscriptionError TranscriptionError::timedOut() {
    return TranscriptionError(Case::timedOut, {});
}
TranscriptionError TranscriptionError::assetInstallationTimedOut() {
    return TranscriptionError(Case::assetInstallationTimedOut, {});
}
TranscriptionError TranscriptionError::previousOperationStillStopping() {
    return TranscriptionError(Case::previousOperationStillStopping, {});
}
TranscriptionError TranscriptionError::speechRecognitionPermissionDenied() {
    return TranscriptionError(Case::speechRecognitionPermissionDenied, {});
}

} // namespace velmora
