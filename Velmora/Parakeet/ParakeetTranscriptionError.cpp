/*
 * Builds each error through a factory that fixes the case, composes the German message for the
 * user and fills the fields belonging to that case; other fields keep their defaults. The private
 * constructor takes case and message together, so a factory has to finish the text first and may
 * move its arguments into the fields afterwards.
 */
#include "Velmora/Parakeet/ParakeetTranscriptionError.h"

#include "platform/unicode/PrintableText.h"

#include <cmath>

namespace velmora {

using E = ParakeetTranscriptionError;

namespace {

std::string decimal(std::int64_t value) {
    return std::to_string(value);
}

// Seconds as a whole number; a value that is no number at all reads 0.
std::int64_t wholeSeconds(double seconds, bool roundUp) {
    // Converting NaN or an infinity to an integer is undefined behaviour, so both are caught
    // before the cast.
    if (!std::isfinite(seconds)) return 0;
    // 12.3 seconds reads 13 for a startup limit, which is rounded up, and 12 for a run that was
    // ended, which is cut.
    return static_cast<std::int64_t>(roundUp ? std::ceil(seconds) : std::trunc(seconds));
}

// What of a worker's standard error a message shows: its last few
// characters on one line, controls and format characters as symbols. A
// worker may write anything there, and a message is read by a person.
std::string printableTail(std::string_view text) {
    constexpr std::size_t shownCodePoints = 240;
    // The end is kept rather than the beginning, so of a longer text the last 240 code points are
    // shown.
    return platform::unicode::printableLine(text, shownCodePoints, platform::unicode::KeptEnd::end);
}

} // namespace

E::ParakeetTranscriptionError(Case errorCase, const std::string& description) : Error(description), case_(errorCase) {}

E E::unsupportedLanguage(std::string identifier, std::string_view modelName) {
    E error(Case::unsupportedLanguage, std::string(modelName) + " unterstützt " + identifier + " nicht.");
    error.detail_ = std::move(identifier);
    return error;
}

E E::invalidAudio(std::string detail) {
    E error(Case::invalidAudio, "Die Aufnahme konnte nicht sicher an Parakeet übergeben werden: " + detail);
    // The message was composed from a copy of the text, so the move has to come after it; moved
    // earlier, the message could lose its detail.
    error.detail_ = std::move(detail);
    return error;
}

E E::insufficientScratchStorage(std::int64_t requiredBytes, std::optional<std::int64_t> availableBytes) {
    // Megabytes are decimal and cut, not rounded: 70948864 bytes read 70 MB. An absent available
    // amount means the volume gave no answer, which gets its own text without figures.
    E error(Case::insufficientScratchStorage,
            availableBytes ? "Für die speicherschonende Langtranskription werden vorübergehend " +
                                 decimal(requiredBytes / 1000000) + " MB benötigt, verfügbar sind " +
                                 decimal(*availableBytes / 1000000) + " MB. Audio bleibt erhalten."
                           : "Freier temporärer Speicher für die Langtranskription konnte nicht zuverlässig geprüft "
                             "werden. Audio bleibt erhalten.");
    error.requiredBytes_ = requiredBytes;
    error.availableBytes_ = availableBytes;
    return error;
}

E E::workerStartupTimedOut(double seconds) {
    E error(Case::workerStartupTimedOut, "Der Parakeet-Worker antwortete beim Start nicht innerhalb von " +
                                             decimal(wholeSeconds(seconds, true)) +
                                             " Sekunden. Audio bleibt erhalten und die Offline-Spracherkennung wird "
                                             "versucht.");
    error.seconds_ = seconds;
    return error;
}

E E::timedOut(double seconds, bool includedInitialModelSetup) {
    std::string text = "Parakeet wurde nach " + decimal(wholeSeconds(seconds, false));
    text += includedInitialModelSetup
                ? " Sekunden beendet. Der erstmalige Modell-Download war nicht rechtzeitig fertig. "
                  "Internetverbindung und mindestens 1,5 GB freien Speicher prüfen; Audio bleibt erhalten."
                : " Sekunden hart beendet. Audio bleibt erhalten und die Offline-Spracherkennung wird versucht.";
    E error(Case::timedOut, text);
    error.seconds_ = seconds;
    error.includedInitialModelSetup_ = includedInitialModelSetup;
    return error;
}

E E::ipcSetup(std::string detail) {
    E error(Case::ipcSetup, "Der sichere Worker-Kanal konnte nicht eingerichtet werden: " + detail);
    error.detail_ = std::move(detail);
    return error;
}

E E::workerExited(std::int32_t status, std::optional<std::string> stderrTail) {
    // A tail that is absent or has nothing to show selects the shorter message with the status
    // alone. The field below still receives the tail unshortened, so detail() can hold more than
    // the message does.
    const std::string shown = stderrTail ? printableTail(*stderrTail) : std::string();
    E error(Case::workerExited,
            !shown.empty() ? "Der Parakeet-Worker endete unerwartet (" + std::to_string(status) + "): " + shown
                           : "Der Parakeet-Worker endete unerwartet mit Status " + std::to_string(status) + ".");
    error.status_ = status;
    error.detail_ = std::move(stderrTail);
    // Status -1: the program could not be started at all.
    error.workerNeverStarted_ = status == -1;
    return error;
}

E E::workerExitedBeforeHello(std::int32_t status, std::optional<std::string> stderrTail) {
    // Message and fields are those of workerExited; only the flag differs. A worker that ends with
    // status 1 before its hello thus counts as never started, though its status is not -1.
    E error = workerExited(status, std::move(stderrTail));
    error.workerNeverStarted_ = true;
    return error;
}

E E::invalidResponse(std::string detail) {
    E error(Case::invalidResponse, "Der Parakeet-Worker lieferte keine gültige Antwort: " + detail);
    error.detail_ = std::move(detail);
    return error;
}

E E::workerFailure(ipc::ParakeetWorkerFailure failure) {
    // The failure's own message becomes the description unchanged, without a German sentence
    // around it. It is copied here before the whole failure is moved into its field.
    E error(Case::workerFailure, failure.message);
    error.failure_ = std::move(failure);
    return error;
}

E E::workerNotFound() {
    return E(Case::workerNotFound, "Der isolierte Parakeet-Worker fehlt in dieser App-Version.");
}

E E::cancelled() {
    return E(Case::cancelled, "Die Parakeet-Transkription wurde abgebrochen.");
}

} // namespace velmora
