/*
 * Builds the worker's errors, one factory per kind, each pairing its kind with a finished German
 * sentence. Details that a handler may need again are also stored apart from the sentence: paths
 * and names in text_, versions, statuses and byte counts in number_, the two sequence numbers in
 * fields of their own. Factories that take a string compose the sentence first and move the string
 * into text_ afterwards; the other way round, the sentence would lose it.
 */
#include "VelmoraParakeetWorker/WorkerMainError.h"

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <sstream>

namespace velmora::worker {

WorkerMainError WorkerMainError::unsupportedSchema(std::int64_t schemaVersion) {
    WorkerMainError error(Kind::unsupportedSchema, "Die IPC-Schemaversion " + std::to_string(schemaVersion) +
                                                       " wird von diesem Worker nicht unterstützt.");
    error.number_ = schemaVersion;
    return error;
}

// Also serves for languages: the request loop passes "language-" and the code when the
// recognizer's library knows no such language.
WorkerMainError WorkerMainError::unsupportedModelVariant(std::string name) {
    WorkerMainError error(Kind::unsupportedModelVariant,
                          "Die Modellvariante " + name + " wird von diesem Worker nicht unterstützt.");
    error.text_ = std::move(name);
    return error;
}

WorkerMainError WorkerMainError::invalidPath(std::string path) {
    WorkerMainError error(Kind::invalidPath, "Ein Worker-Pfad ist ungültig oder nicht absolut: " + path);
    error.text_ = std::move(path);
    return error;
}

// The parameters and the sentence run in opposite order: invalidSequence(5, 7) reports 7 as
// received and 5 as expected.
WorkerMainError WorkerMainError::invalidSequence(std::uint64_t expected, std::uint64_t received) {
    WorkerMainError error(Kind::invalidSequence, "Ungültige Worker-Sequenz " + std::to_string(received) +
                                                     "; erwartet wurde " + std::to_string(expected) + ".");
    error.expectedSequence_ = expected;
    error.receivedSequence_ = received;
    return error;
}

// The test is for presence, not for value: 0 bytes reads as 0 MB available, while nothing selects
// the sentence saying that the space could not be checked.
WorkerMainError WorkerMainError::insufficientStorage(std::optional<std::int64_t> availableBytes) {
    // Whole megabytes, the fraction dropped, so 1499999999 bytes read as 1499.
    std::string description =
        availableBytes ? "Für das lokale Parakeet-Modell ist zu wenig Speicher frei (" +
                             std::to_string(*availableBytes / 1000000) +
                             " MB verfügbar). Mindestens 1,5 GB freigeben und erneut versuchen."
                       : std::string("Freier Speicher für das lokale Parakeet-Modell konnte nicht geprüft werden.");
    WorkerMainError error(Kind::insufficientStorage, description);
    // Stays empty when the size is unknown, so number() does not pass off a 0 as a measurement.
    error.number_ = availableBytes;
    return error;
}

// Also raised by publishModelSetupProgress(), with the record's file name as the text, when a
// progress record fails its structural check.
WorkerMainError WorkerMainError::invalidModelArtifact(std::string relativePath) {
    WorkerMainError error(Kind::invalidModelArtifact,
                          "Das geladene Parakeet-Modell stimmt nicht mit dem geprüften INT8-Manifest überein: " +
                              relativePath);
    error.text_ = std::move(relativePath);
    return error;
}

WorkerMainError WorkerMainError::modelDownloadHTTP(int status, std::string path) {
    WorkerMainError error(Kind::modelDownloadHTTP, "Das gepinnte Modell-Artefakt " + path +
                                                       " konnte nicht geladen werden (HTTP " + std::to_string(status) +
                                                       ").");
    error.text_ = std::move(path);
    // The status is kept as a number, so a handler can tell a 404 from a 503 without parsing the
    // sentence.
    error.number_ = status;
    return error;
}

WorkerMainError WorkerMainError::modelDownloadIgnoredRange(std::string relativePath) {
    WorkerMainError error(Kind::modelDownloadIgnoredRange, "Der Modellserver hat den angeforderten Byte-Bereich für " +
                                                               relativePath + " nicht korrekt beantwortet.");
    error.text_ = std::move(relativePath);
    return error;
}

WorkerMainError WorkerMainError::unsafePartialDownload(std::string path) {
    WorkerMainError error(Kind::unsafePartialDownload,
                          "Der fortsetzbare Modelldownload ist keine sichere reguläre Datei: " + path);
    error.text_ = std::move(path);
    return error;
}

WorkerMainError WorkerMainError::scratchCleanup(std::string path) {
    WorkerMainError error(Kind::scratchCleanup,
                          "Temporäre Transkriptionsdaten konnten nicht sicher entfernt werden: " + path);
    error.text_ = std::move(path);
    return error;
}

WorkerMainError WorkerMainError::invalidArguments() {
    return WorkerMainError(Kind::invalidArguments, "Erwartet: --bootstrap <absolute JSON-Datei>.");
}

// Also the answer to a single request whose session or worker instance id differs from the running
// session's.
WorkerMainError WorkerMainError::invalidBootstrap() {
    return WorkerMainError(Kind::invalidBootstrap, "Die Worker-Session oder ihr Runtime-Vertrag ist ungültig.");
}

WorkerMainError WorkerMainError::workerAlreadyRunning() {
    return WorkerMainError(Kind::workerAlreadyRunning, "Für dieses Parakeet-Modell läuft bereits ein Worker.");
}

// Raised by the request loop when the audio file's identity differs from the one in the request,
// or is no longer the same after recognition.
WorkerMainError WorkerMainError::sourceAudioChanged() {
    return WorkerMainError(Kind::sourceAudioChanged, "Die Audio-Datei wurde während der Transkription verändert. "
                                                     "Sie bleibt unverändert im Recovery-Bereich.");
}

WorkerMainError WorkerMainError::modelDownloadOversizedAnswer(std::string relativePath) {
    WorkerMainError error(Kind::modelDownloadOversizedAnswer, "Der Modellserver hat für " + relativePath +
                                                                  " mehr Daten gesendet als angefordert; die Antwort "
                                                                  "wurde verworfen.");
    error.text_ = std::move(relativePath);
    return error;
}

WorkerMainError WorkerMainError::modelDownloadStalled(std::string relativePath, std::int64_t minimumBytes,
                                                      double windowSeconds) {
    // Whole seconds, as the window is outside tests; a fraction with a
    // decimal comma.
    std::string window;
    // A window of 30.0 prints as 30, one of 2.5 as 2,5. The finite test is needed because infinity
    // equals its own truncation and must not reach the integer cast.
    if (std::isfinite(windowSeconds) && windowSeconds == std::trunc(windowSeconds)) {
        window = std::to_string(static_cast<long long>(windowSeconds));
    } else {
        std::ostringstream text;
        text << std::fixed << std::setprecision(1) << windowSeconds;
        window = text.str();
        std::replace(window.begin(), window.end(), '.', ',');
    }
    WorkerMainError error(Kind::modelDownloadStalled,
                          "Der Modellserver hat " + relativePath + " zu langsam geliefert (weniger als " +
                              std::to_string(minimumBytes) + " Bytes in " + window + " Sekunden).");
    error.text_ = std::move(relativePath);
    // Holds the minimum asked for, not the bytes that arrived; the window is found only in the
    // sentence.
    error.number_ = minimumBytes;
    return error;
}

} // namespace velmora::worker
