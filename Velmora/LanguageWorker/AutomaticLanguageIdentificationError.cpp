/*
 * Builds each error with its German message and then stores the raw values beside it. The message
 * has to be composed first, because the payload is moved into the error afterwards and is no
 * longer usable.
 */
#include "Velmora/LanguageWorker/AutomaticLanguageIdentificationError.h"

#include "worker-protocol/ParakeetIPCTextCoding.h"

#include <cmath>

namespace velmora {

using E = AutomaticLanguageIdentificationError;

E::AutomaticLanguageIdentificationError(Case errorCase, std::string description)
    : Error(description), case_(errorCase) {}

// Only the message gets the readable form; detail() returns the path as it was passed in.
E E::invalidWorker(std::string path) {
    E error(Case::invalidWorker, "Der Spracherkennungs-Worker ist ungültig: " + ipc::readableText(path));
    error.detail_ = std::move(path);
    return error;
}

E E::invalidAudio(std::string detail) {
    E error(Case::invalidAudio, "Audio kann nicht sicher analysiert werden: " + detail);
    error.detail_ = std::move(detail);
    return error;
}

E E::modelUnavailable(std::string detail) {
    E error(Case::modelUnavailable, "Das lokale Sprachmodell fehlt: " + detail);
    error.detail_ = std::move(detail);
    return error;
}

E E::invalidModel(std::string detail) {
    E error(Case::invalidModel, "Das lokale Sprachmodell ist ungültig: " + detail);
    error.detail_ = std::move(detail);
    return error;
}

E E::ipcSetup(std::string detail) {
    E error(Case::ipcSetup, "Der sichere Sprach-Worker-Kanal konnte nicht eingerichtet werden: " + detail);
    error.detail_ = std::move(detail);
    return error;
}

E E::timedOut(double seconds) {
    // Converting NaN or infinity to an integer is undefined, so they show as 0. A limit of 30.9
    // reads as 30 in the message, while seconds() still returns 30.9.
    const double whole = std::isfinite(seconds) ? std::trunc(seconds) : 0;
    E error(Case::timedOut, "Die lokale Spracherkennung wurde nach " + std::to_string(static_cast<long long>(whole)) +
                                " Sekunden beendet.");
    error.seconds_ = seconds;
    return error;
}

E E::workerExited(std::int32_t status, std::optional<std::string> stderrTail) {
    // An empty tail is worded like an absent one, but detail() keeps them apart. Status 9 with the
    // tail "boom" ends in "(9): boom", without a tail in "mit Status 9.".
    const bool hasTail = stderrTail && !stderrTail->empty();
    E error(Case::workerExited,
            hasTail ? "Der Sprach-Worker endete unerwartet (" + std::to_string(status) + "): " + *stderrTail
                    : "Der Sprach-Worker endete unerwartet mit Status " + std::to_string(status) + ".");
    error.status_ = status;
    error.detail_ = std::move(stderrTail);
    return error;
}

E E::workerFailure(ipc::AutomaticLanguageIDWorkerFailure failure) {
    // The worker's own message is used without a prefix.
    E error(Case::workerFailure, failure.message);
    error.failure_ = std::move(failure);
    return error;
}

E E::invalidResponse(std::string detail) {
    E error(Case::invalidResponse, "Der Sprach-Worker lieferte eine ungültige Antwort: " + detail);
    error.detail_ = std::move(detail);
    return error;
}

E E::workerNotFound() {
    return E(Case::workerNotFound, "Der isolierte Spracherkennungs-Worker fehlt.");
}

E E::cancelled() {
    return E(Case::cancelled, "Die lokale Spracherkennung wurde abgebrochen.");
}

} // namespace velmora
