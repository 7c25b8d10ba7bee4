/*
 * Builds the mode's errors, each pairing a kind with a finished German sentence, and reduces the
 * kinds to the smaller set a response can carry. Where a factory takes a text, that text is kept
 * twice: raw as the payload behind `text()`, and appended to the sentence behind `what()`. The
 * factories without a text leave the payload empty.
 */
#include "language-worker/LanguageWorkerError.h"

namespace velmora::langworker {

LanguageWorkerError LanguageWorkerError::invalidRequest(std::string text) {
    return {Kind::invalidRequest, text, "Die Language-ID-Anfrage ist ungültig: " + text};
}

LanguageWorkerError LanguageWorkerError::unsafePath(std::string path) {
    return {Kind::unsafePath, path, "Ein Worker-Pfad ist nicht sicher: " + path};
}

LanguageWorkerError LanguageWorkerError::audioUnavailable(std::string text) {
    return {Kind::audioUnavailable, text, "Audio konnte nicht gelesen werden: " + text};
}

// Example: the text "SHA-256 stimmt nicht." gives the description "Das Language-ID-Modell ist
// ungültig: SHA-256 stimmt nicht."
LanguageWorkerError LanguageWorkerError::modelInvalid(std::string text) {
    return {Kind::modelInvalid, text, "Das Language-ID-Modell ist ungültig: " + text};
}

LanguageWorkerError LanguageWorkerError::audioConversion(std::string text) {
    return {Kind::audioConversion, text, "Audio konnte nicht nach 16-kHz-Mono konvertiert werden: " + text};
}

LanguageWorkerError LanguageWorkerError::inference(std::string text) {
    return {Kind::inference, text, "whisper.cpp Language-ID ist fehlgeschlagen: " + text};
}

LanguageWorkerError LanguageWorkerError::invalidArguments() {
    return {Kind::invalidArguments, {}, "Erwartet: --session <absoluter Session-Ordner>."};
}

LanguageWorkerError LanguageWorkerError::invalidSession() {
    return {Kind::invalidSession, {}, "Der private Worker-Session-Ordner ist ungültig."};
}

LanguageWorkerError LanguageWorkerError::audioChanged() {
    return {Kind::audioChanged, {}, "Audio wurde während der Analyse verändert."};
}

LanguageWorkerError LanguageWorkerError::modelLoad() {
    return {Kind::modelLoad, {}, "whisper.cpp konnte das Language-ID-Modell nicht laden."};
}

ipc::AutomaticLanguageIDWorkerFailureKind LanguageWorkerError::failureKind() const {
    using F = ipc::AutomaticLanguageIDWorkerFailureKind;
    switch (kind_) {
    // Paths, arguments and sessions have no response kind of their own here; the description still
    // tells them apart.
    case Kind::invalidRequest:
    case Kind::unsafePath:
    case Kind::invalidArguments:
    case Kind::invalidSession:
        return F::invalidRequest;
    case Kind::audioUnavailable:
        return F::audioUnavailable;
    case Kind::audioChanged:
        return F::audioChanged;
    case Kind::modelInvalid:
        return F::modelInvalid;
    case Kind::modelLoad:
        return F::modelLoad;
    case Kind::audioConversion:
        return F::audioConversion;
    case Kind::inference:
        return F::inference;
    }
    // Reached only by a value outside the enumerators. The switch has no default label, so a
    // compiler can warn when a new kind is not mapped.
    return F::inference;
}

} // namespace velmora::langworker
