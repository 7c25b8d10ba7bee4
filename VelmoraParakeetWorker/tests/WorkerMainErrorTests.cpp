/*
 * Pins down how the worker's errors are worded, classified and explained. The first test compares
 * each WorkerMainError with its exact German text. The others pass exceptions as exception_ptr,
 * together with a WorkerStage, to the static functions of ParakeetWorkerMain: failureKind and
 * shouldRestart decide how a failure is reported, failureCause names a cause for installations,
 * and actionableMessage puts the model's name and some advice before the error's own text. The
 * stage matters throughout, because the same exception can give another kind, restart decision or
 * message in another stage.
 */
#include "VelmoraParakeetWorker/ParakeetWorkerMain.h"
#include "VelmoraParakeetWorker/WorkerMainError.h"

#include "platform/foundation/DomainError.h"
#include "platform/foundation/PosixError.h"
#include "worker-protocol/AudioFileIdentityError.h"
#include "worker-protocol/ParakeetDownloadRangeError.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

namespace velmora::worker {
namespace {

using ipc::ParakeetWorkerFailureKind;
using Kind = ParakeetWorkerFailureKind;

// What follows the name of the model concerned.
constexpr const char* installationPrefix =
    " konnte nicht vollständig geladen werden. Internetverbindung und mindestens 1,5 GB freien "
    "Speicher prüfen; danach erneut versuchen. Details: ";
// Used where neither the connection nor the free space is the likely cause. It parts from the
// longer prefix right after the first sentence, so a comparison with one never accepts the other.
constexpr const char* installationPlainPrefix =
    " konnte nicht vollständig geladen werden. Später erneut versuchen. Details: ";
// Begins with a space, like the two above, because the model's name is put directly in front.
constexpr const char* loadingPrefix =
    " konnte nicht geöffnet werden. Bei wiederholtem Fehler den Modellordner entfernen und neu laden. "
    "Das Aufnahme-Audio bleibt erhalten. Details: ";

TEST(WorkerMainError, EveryCaseHasItsGermanText) {
    // The numbers sit on edges. 1499999999 bytes are cut down to 1499 MB; rounding would show 1500
    // MB, which looks like enough beside the required 1,5 GB. Likewise 999999 gives 0 MB. The
    // sequence 18446744073709551615 is the largest 64-bit value and would turn negative if printed
    // as signed. invalidSequence takes the expected number first, although the text names the
    // received one first. A stall limit of 120 prints without decimals and 0.5 prints with a
    // German comma.
    const std::vector<std::pair<WorkerMainError, std::string>> cases = {
        {WorkerMainError::unsupportedSchema(2), "Die IPC-Schemaversion 2 wird von diesem Worker nicht unterstützt."},
        {WorkerMainError::unsupportedModelVariant("parakeet-ultra-int8"),
         "Die Modellvariante parakeet-ultra-int8 wird von diesem Worker nicht unterstützt."},
        {WorkerMainError::invalidPath("/a/b"), "Ein Worker-Pfad ist ungültig oder nicht absolut: /a/b"},
        // A path that is no UTF-8 is shown with its ill-formed bytes replaced.
        {WorkerMainError::invalidPath("/home/caf\xff/x\xc3"),
         "Ein Worker-Pfad ist ungültig oder nicht absolut: /home/caf\uFFFD/x\uFFFD"},
        {WorkerMainError::invalidSequence(3, 5), "Ungültige Worker-Sequenz 5; erwartet wurde 3."},
        {WorkerMainError::invalidSequence(1, 18446744073709551615ull),
         "Ungültige Worker-Sequenz 18446744073709551615; erwartet wurde 1."},
        {WorkerMainError::insufficientStorage(1499999999),
         "Für das lokale Parakeet-Modell ist zu wenig Speicher frei (1499 MB verfügbar). Mindestens 1,5 GB freigeben "
         "und erneut versuchen."},
        {WorkerMainError::insufficientStorage(999999),
         "Für das lokale Parakeet-Modell ist zu wenig Speicher frei (0 MB verfügbar). Mindestens 1,5 GB freigeben "
         "und erneut versuchen."},
        {WorkerMainError::insufficientStorage(std::nullopt),
         "Freier Speicher für das lokale Parakeet-Modell konnte nicht geprüft werden."},
        {WorkerMainError::invalidModelArtifact("Encoder.mlmodelc/model.mil"),
         "Das geladene Parakeet-Modell stimmt nicht mit dem geprüften INT8-Manifest überein: "
         "Encoder.mlmodelc/model.mil"},
        {WorkerMainError::modelDownloadHTTP(404, "parakeet_vocab.json"),
         "Das gepinnte Modell-Artefakt parakeet_vocab.json konnte nicht geladen werden (HTTP 404)."},
        {WorkerMainError::modelDownloadHTTP(-1, "x"),
         "Das gepinnte Modell-Artefakt x konnte nicht geladen werden (HTTP -1)."},
        {WorkerMainError::modelDownloadIgnoredRange("a/b.bin"),
         "Der Modellserver hat den angeforderten Byte-Bereich für a/b.bin nicht korrekt beantwortet."},
        {WorkerMainError::unsafePartialDownload("/m/.x.partial"),
         "Der fortsetzbare Modelldownload ist keine sichere reguläre Datei: /m/.x.partial"},
        {WorkerMainError::scratchCleanup("/s/Scratch"),
         "Temporäre Transkriptionsdaten konnten nicht sicher entfernt werden: /s/Scratch"},
        {WorkerMainError::unsafePartialDownload("/m\xe9/.x.partial"),
         "Der fortsetzbare Modelldownload ist keine sichere reguläre Datei: /m\uFFFD/.x.partial"},
        {WorkerMainError::scratchCleanup("/s\xc0\xaf/Scratch"),
         "Temporäre Transkriptionsdaten konnten nicht sicher entfernt werden: /s\uFFFD\uFFFD/Scratch"},
        {WorkerMainError::invalidArguments(), "Erwartet: --bootstrap <absolute JSON-Datei>."},
        {WorkerMainError::invalidBootstrap(), "Die Worker-Session oder ihr Runtime-Vertrag ist ungültig."},
        {WorkerMainError::workerAlreadyRunning(), "Für dieses Parakeet-Modell läuft bereits ein Worker."},
        {WorkerMainError::sourceAudioChanged(), "Die Audio-Datei wurde während der Transkription verändert. Sie "
                                                "bleibt unverändert im Recovery-Bereich."},
        {WorkerMainError::modelDownloadOversizedAnswer("a/b.bin"),
         "Der Modellserver hat für a/b.bin mehr Daten gesendet als angefordert; die Antwort wurde verworfen."},
        {WorkerMainError::modelDownloadStalled("a/b.bin", 1048576, 120),
         "Der Modellserver hat a/b.bin zu langsam geliefert (weniger als 1048576 Bytes in 120 Sekunden)."},
        {WorkerMainError::modelDownloadStalled("a/b.bin", 20, 0.5),
         "Der Modellserver hat a/b.bin zu langsam geliefert (weniger als 20 Bytes in 0,5 Sekunden)."},
    };
    // The vector copied these errors out of its initializer list, so both texts are also shown to
    // survive a copy. Ill-formed UTF-8 is replaced piece by piece: \xe9 before a slash gives one
    // U+FFFD and keeps the slash, while \xc0\xaf gives two.
    for (const auto& [error, text] : cases) {
        EXPECT_EQ(error.localizedDescription(), text);
        EXPECT_STREQ(error.what(), text.c_str());
    }
    // The path itself keeps every byte.
    EXPECT_EQ(WorkerMainError::invalidPath("/home/caf\xff").text(), "/home/caf\xff");
}

// One row of the table below: an exception, the stage it arises in, and the kind and restart
// decision expected for that pair.
struct Classification {
    // Names the row in a failed expectation, since an exception_ptr cannot be printed.
    const char* what;
    std::exception_ptr error;
    WorkerStage stage;
    Kind kind;
    bool restart;
};

// Stands for a system error that is no WorkerMainError and therefore says nothing about its own
// kind, which leaves the stage to decide.
std::exception_ptr fileSystemError() {
    return std::make_exception_ptr(platform::foundation::PosixError(ENOENT));
}

// E has to be the concrete error class. make_exception_ptr stores the static type, so passing a
// reference to a base would slice the error and a handler for the derived class would no longer
// match.
template <class E>
std::exception_ptr errorOf(E error) {
    return std::make_exception_ptr(std::move(error));
}

TEST(ParakeetWorkerMainClassification, KindAndRestartFollowTheCaseAndOtherwiseTheStage) {
    using S = WorkerStage;
    // Both pointers serve several rows. Copies of an exception_ptr share one exception, so the
    // rows differ in nothing but the stage.
    const auto artifact = errorOf(WorkerMainError::invalidModelArtifact("parakeet_vocab.json"));
    const auto audio = errorOf(ipc::AudioFileIdentityError::notReadableRegularFile("/a.wav"));
    // Most WorkerMainError rows have a fixed kind. The artifact error is the exception: it counts
    // as modelLoad while loading and as modelDownload in the other stages. Plain system errors
    // take their kind from the stage and ask for a restart only during recognition; with ENOENT,
    // loading gives modelLoad without one, and recognition gives transcription with one. Missing
    // storage and both audio errors ask for no restart. The int 42 is not a std::exception, so it
    // also shows that classification copes with foreign types.
    const std::vector<Classification> cases = {
        {"schema", errorOf(WorkerMainError::unsupportedSchema(2)), S::validation, Kind::invalidRequest, true},
        {"variant", errorOf(WorkerMainError::unsupportedModelVariant("v")), S::validation, Kind::invalidRequest, true},
        {"path while installing", errorOf(WorkerMainError::invalidPath("p")), S::installation, Kind::invalidRequest,
         true},
        {"sequence", errorOf(WorkerMainError::invalidSequence(3, 5)), S::validation, Kind::invalidRequest, true},
        {"arguments", errorOf(WorkerMainError::invalidArguments()), S::validation, Kind::invalidRequest, true},
        {"bootstrap", errorOf(WorkerMainError::invalidBootstrap()), S::validation, Kind::invalidRequest, true},
        {"lease", errorOf(WorkerMainError::workerAlreadyRunning()), S::validation, Kind::invalidRequest, true},
        {"storage", errorOf(WorkerMainError::insufficientStorage(1)), S::validation, Kind::insufficientStorage, false},
        {"artifact while validating", artifact, S::validation, Kind::modelDownload, true},
        {"artifact while installing", artifact, S::installation, Kind::modelDownload, true},
        {"artifact while loading", artifact, S::loading, Kind::modelLoad, true},
        {"artifact while recognising", artifact, S::recognition, Kind::modelDownload, true},
        {"HTTP", errorOf(WorkerMainError::modelDownloadHTTP(503, "p")), S::installation, Kind::modelDownload, true},
        {"ignored range", errorOf(WorkerMainError::modelDownloadIgnoredRange("p")), S::installation,
         Kind::modelDownload, true},
        {"partial file", errorOf(WorkerMainError::unsafePartialDownload("p")), S::installation, Kind::modelDownload,
         true},
        {"overlong answer", errorOf(WorkerMainError::modelDownloadOversizedAnswer("p")), S::installation,
         Kind::modelDownload, true},
        {"stalled answer", errorOf(WorkerMainError::modelDownloadStalled("p", 1, 1)), S::installation,
         Kind::modelDownload, true},
        {"scratch while loading", errorOf(WorkerMainError::scratchCleanup("s")), S::loading, Kind::internalFailure,
         true},
        {"scratch before a request", errorOf(WorkerMainError::scratchCleanup("s")), S::validation,
         Kind::internalFailure, true},
        {"audio changed", errorOf(WorkerMainError::sourceAudioChanged()), S::recognition, Kind::audioChanged, false},
        {"audio identity while validating", audio, S::validation, Kind::audioUnavailable, false},
        {"audio identity after recognition", audio, S::recognition, Kind::audioUnavailable, false},
        {"file system while validating", fileSystemError(), S::validation, Kind::invalidRequest, false},
        {"file system while installing", fileSystemError(), S::installation, Kind::modelDownload, false},
        {"file system while loading", fileSystemError(), S::loading, Kind::modelLoad, false},
        {"file system after recognition", fileSystemError(), S::recognition, Kind::transcription, true},
        {"anything else while recognising", std::make_exception_ptr(42), S::recognition, Kind::transcription, true},
    };
    // Kind and restart are checked apart because neither follows from the other: modelDownload
    // restarts for a wrong artifact but not for a file system error.
    for (const Classification& c : cases) {
        EXPECT_EQ(ParakeetWorkerMain::failureKind(c.error, c.stage), c.kind) << c.what;
        EXPECT_EQ(ParakeetWorkerMain::shouldRestart(c.error, c.stage), c.restart) << c.what;
    }
}

// An installation's or a load's message names the model it is about.
TEST(ParakeetWorkerMainClassification, MessagesCarryThePrefixOfTheirStageWithTheModelsName) {
    // This error has advice of its own, so the prefixed messages show that the whole text is kept
    // behind the prefix and not shortened.
    const auto storage = errorOf(WorkerMainError::insufficientStorage(1499999999));
    const std::string text = "Für das lokale Parakeet-Modell ist zu wenig Speicher frei (1499 MB verfügbar). "
                             "Mindestens 1,5 GB freigeben und erneut versuchen.";
    // Taken from the exception at run time, because the wording of a system error belongs to the
    // platform.
    const std::string system = platform::foundation::PosixError(ENOENT).what();
    for (const auto& [variant, name] : {std::pair{ipc::ParakeetModelVariant::v3Int8, "Parakeet v3 INT8"},
                                        std::pair{ipc::ParakeetModelVariant::ultraInt8, "Parakeet Ultra INT8"}}) {
        // name is a plain character pointer, and two of those cannot be added; one side has to be
        // a std::string.
        const std::string model = name;
        // Validation and recognition add neither prefix nor model name, so the variant makes no
        // difference there.
        EXPECT_EQ(ParakeetWorkerMain::actionableMessage(storage, WorkerStage::validation, variant), text);
        EXPECT_EQ(ParakeetWorkerMain::actionableMessage(storage, WorkerStage::recognition, variant), text);
        // Installation uses the longer prefix here because too little space is one of the causes
        // its advice is about.
        EXPECT_EQ(ParakeetWorkerMain::actionableMessage(storage, WorkerStage::installation, variant),
                  model + installationPrefix + text);
        EXPECT_EQ(ParakeetWorkerMain::actionableMessage(storage, WorkerStage::loading, variant),
                  model + loadingPrefix + text);
        EXPECT_EQ(ParakeetWorkerMain::actionableMessage(fileSystemError(), WorkerStage::loading, variant),
                  model + loadingPrefix + system);
        // The bare system text again, which shows that the missing prefix depends on the stage and
        // not on the type of error.
        EXPECT_EQ(ParakeetWorkerMain::actionableMessage(fileSystemError(), WorkerStage::validation, variant), system);
    }
}

// What made an installation fail travels with its failure, for the
// application to say in the user's language; the German message advises
// checking the connection and the free space only where one of them is the
// likely cause.
TEST(ParakeetWorkerMainClassification, AnInstallationFailureNamesItsCause) {
    using Cause = ipc::ParakeetWorkerFailureCause;
    using platform::foundation::DomainError;
    // The description is just "x", so the cause can only be found from the error's domain and
    // code.
    const auto urlError = [](long code) {
        return std::make_exception_ptr(DomainError(std::string(platform::foundation::ErrorDomain::url), code, "x"));
    };
    // One installation failure with the cause it should report. The advice flag picks which of the
    // two prefixes its message must begin with.
    struct Case {
        const char* what;
        std::exception_ptr error;
        // Empty when no cause can be named. The number inside a Cause is the HTTP status or the
        // errno value; the other kinds carry none.
        std::optional<Cause> cause;
        bool advice;
    };
    // ENOSPC is singled out from the other errno values: it counts as insufficientStorage, whereas
    // EINVAL stays a systemError with its number. In the wrapped row the outer code 512 is passed
    // over and the inner ELOOP is reported, so the search has to follow the underlying error. An
    // oversized answer, an ignored range and a malformed range header all become unusableAnswer.
    // Only the connection and storage rows expect the advice.
    const Case cases[] = {
        {"cannot connect", urlError(platform::foundation::URLErrorCode::cannotConnectToHost),
         Cause{Cause::Kind::connection, std::nullopt}, true},
        {"lost connection", urlError(platform::foundation::URLErrorCode::networkConnectionLost),
         Cause{Cause::Kind::connection, std::nullopt}, true},
        {"too little space", errorOf(WorkerMainError::insufficientStorage(100)),
         Cause{Cause::Kind::insufficientStorage, std::nullopt}, true},
        {"a full disk while appending", errorOf(platform::foundation::PosixError(ENOSPC)),
         Cause{Cause::Kind::insufficientStorage, std::nullopt}, true},
        {"a server status", errorOf(WorkerMainError::modelDownloadHTTP(503, "a.bin")),
         Cause{Cause::Kind::serverStatus, 503}, false},
        {"too much", errorOf(WorkerMainError::modelDownloadOversizedAnswer("a.bin")),
         Cause{Cause::Kind::unusableAnswer, std::nullopt}, false},
        {"the whole file to a range", errorOf(WorkerMainError::modelDownloadIgnoredRange("a.bin")),
         Cause{Cause::Kind::unusableAnswer, std::nullopt}, false},
        {"other bytes than asked for",
         errorOf(ipc::ParakeetDownloadRangeError::malformedContentRange(std::string("bytes 0-9/100"))),
         Cause{Cause::Kind::unusableAnswer, std::nullopt}, false},
        {"too slowly", errorOf(WorkerMainError::modelDownloadStalled("a.bin", 1048576, 120)),
         Cause{Cause::Kind::slowTransfer, std::nullopt}, false},
        {"the wrong bytes", errorOf(WorkerMainError::invalidModelArtifact("a.bin")),
         Cause{Cause::Kind::damagedDownload, std::nullopt}, false},
        {"a refused file operation", errorOf(platform::foundation::PosixError(EINVAL)),
         Cause{Cause::Kind::systemError, EINVAL}, false},
        {"a refused file operation, wrapped",
         std::make_exception_ptr(DomainError(std::string(platform::foundation::ErrorDomain::cocoa), 512, "x",
                                             errorOf(platform::foundation::PosixError(ELOOP)))),
         Cause{Cause::Kind::systemError, ELOOP}, false},
        {"anything else", std::make_exception_ptr(std::runtime_error("x")), std::nullopt, false},
    };
    for (const Case& c : cases) {
        // Compares optionals, so a missing cause, a wrong kind and a wrong number all fail here.
        EXPECT_EQ(ParakeetWorkerMain::failureCause(c.error, WorkerStage::installation), c.cause) << c.what;
        // The same errors name no cause while loading, not even those that have one during
        // installation.
        EXPECT_EQ(ParakeetWorkerMain::failureCause(c.error, WorkerStage::loading), std::nullopt) << c.what;
        // No variant is passed, and the default has to produce the v3 name expected in the next
        // statement.
        const std::string message = ParakeetWorkerMain::actionableMessage(c.error, WorkerStage::installation);
        const std::string prefix =
            std::string("Parakeet v3 INT8") + (c.advice ? installationPrefix : installationPlainPrefix);
        // rfind from position 0 can match only at the very start, which makes this a test for a
        // prefix. The details after it are left unchecked because some come from the system.
        EXPECT_EQ(message.rfind(prefix, 0), 0u) << c.what << ": " << message;
    }
}

} // namespace
} // namespace velmora::worker
