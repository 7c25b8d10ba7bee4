#include "VelmoraParakeetWorker/ParakeetWorkerMain.h"

#include "Korvane/ASR/AsrManager.h"
#include "Korvane/ASR/AsrModels.h"
#include "Korvane/ModelHub/ModelHub.h"
#include "VelmoraParakeetWorker/FileSystemSupport.h"
#include "VelmoraParakeetWorker/ParentDeathWatchdog.h"
#include "VelmoraParakeetWorker/WorkerArguments.h"
#include "VelmoraParakeetWorker/WorkerFlavour.h"
#include "VelmoraParakeetWorker/WorkerLease.h"
#include "VelmoraParakeetWorker/WorkerMainError.h"
#include "VelmoraParakeetWorker/WorkerRecords.h"
#include "VelmoraParakeetWorker/WorkerRequestLoop.h"
#include "VelmoraParakeetWorker/WorkerSessionLayout.h"
#include "platform/coreml/IntraOpThreads.h"
#include "platform/crypto/FileDigest.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/DomainError.h"
#include "platform/foundation/FileContents.h"
#include "platform/foundation/PosixError.h"
#include "platform/log/SystemLog.h"
#include "platform/net/ConnectionFailure.h"
#include "worker-protocol/AudioFileIdentityError.h"
#include "worker-protocol/ParakeetDownloadRangeError.h"
#include "worker-protocol/ParakeetIPCJSON.h"
#include "worker-protocol/ParakeetIPCTextCoding.h"
#include "worker-protocol/ParakeetModelReadyMarker.h"
#include "worker-protocol/ParakeetModelSetupProgress.h"
#include "worker-protocol/ParakeetRuntimeContract.h"
#include "worker-protocol/ParakeetTranscriptionRequest.h"
#include "worker-protocol/ParakeetWorkerBootstrap.h"
#include "worker-protocol/ParakeetWorkerHello.h"
#include "worker-protocol/ParakeetWorkerReady.h"
#include "worker-protocol/ParakeetWorkerSessionLayout.h"
#include "worker-protocol/ParakeetWorkerStartupFailure.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>

namespace velmora::worker {

namespace fs = std::filesystem;
using ipc::ParakeetModelSetupPhase;
using ipc::ParakeetModelVariant;
using ipc::ParakeetWorkerFailureKind;
using platform::foundation::PosixError;
using platform::foundation::Uuid;

namespace {

constexpr int exitCodeStartupFailure = 20;
constexpr int exitCodeRestart = 21;
constexpr int exitCodeInvalidArguments = 64;
constexpr int exitCodeUntrustedBootstrap = 65;
constexpr int exitCodeNoProcessGroup = 70;
constexpr int exitCodeUnreportable = 74;

// Each follows the name of the model concerned. The advice about the
// connection and the free space goes only with the causes it can mend.
constexpr std::string_view installationPrefix =
    " konnte nicht vollständig geladen werden. Internetverbindung und mindestens 1,5 GB freien "
    "Speicher prüfen; danach erneut versuchen. Details: ";
constexpr std::string_view installationPlainPrefix =
    " konnte nicht vollständig geladen werden. Später erneut versuchen. Details: ";
constexpr std::string_view loadingPrefix =
    " konnte nicht geöffnet werden. Bei wiederholtem Fehler den Modellordner entfernen und neu laden. "
    "Das Aufnahme-Audio bleibt erhalten. Details: ";

std::string modelName(ParakeetModelVariant variant) {
    return variant == ParakeetModelVariant::ultraInt8 ? "Parakeet Ultra INT8" : "Parakeet v3 INT8";
}

constexpr std::string_view vocabularyFileName = "parakeet_vocab.json";
constexpr std::string_view legacyVocabularyFileName = "parakeet_v3_vocab.json";

// Ends the process without running destructors: the watchdog thread and
// the speech package's threads may still be at work.
[[noreturn]] void exitProcess(int code) {
    ::_exit(code);
}

korvane::AsrModelVersion asrModelVersion(ParakeetModelVariant variant) {
    return variant == ParakeetModelVariant::ultraInt8 ? korvane::AsrModelVersion::ultra : korvane::AsrModelVersion::v3;
}

// The folder as a path without trailing slashes, as a folder URL's path reads.
fs::path folderPath(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return fs::path(path);
}

// Everything the startup establishes for the rest of the run.
struct WorkerRun {
    WorkerSessionLayout layout;
    ipc::ParakeetWorkerBootstrap bootstrap;
    Uuid workerInstanceID;
    fs::path modelFolder;
    std::int64_t total = 0;
    std::unique_ptr<WorkerLease> lease;
    std::unique_ptr<ParentDeathWatchdog> watchdog;
    bool modelWasAlreadyInstalled = false;
    std::optional<korvane::AsrModels> models;
    std::unique_ptr<korvane::AsrManager> recognizer;
};

// Publishes the failure as the session's startup-failure record and ends
// with 20, or with 74 after one standard-error line when even that record
// cannot be written. The watchdog stops and the lease goes first, so a
// successor can take the model folder as soon as the record is there.
[[noreturn]] void reportFailureAndExit(WorkerRun& run, const std::exception_ptr& error, WorkerStage stage) {
    run.recognizer.reset();
    run.models.reset();
    if (run.watchdog) run.watchdog->stop();
    run.lease.reset();
    const ipc::ParakeetWorkerStartupFailure record{
        ipc::ParakeetWorkerStartupFailure::currentSchemaVersion,
        run.bootstrap.sessionID,
        run.workerInstanceID,
        {ParakeetWorkerMain::failureKind(error, stage),
         ParakeetWorkerMain::actionableMessage(error, stage, run.bootstrap.modelVariant),
         ParakeetWorkerMain::failureCause(error, stage)}};
    try {
        publishWorkerRecord(record, run.layout.startupFailureURL());
    } catch (...) {
        ParakeetWorkerMain::writeStandardError(platform::foundation::localizedDescription(std::current_exception()));
        exitProcess(exitCodeUnreportable);
    }
    exitProcess(exitCodeStartupFailure);
}

void writeProgress(const WorkerRun& run, ParakeetModelSetupPhase phase, std::int64_t completedBytes) {
    publishModelSetupProgress(run.layout.modelSetupProgressURL(), run.bootstrap.sessionID, run.workerInstanceID, phase,
                              completedBytes, run.total);
}

// Which file made the folder fail its proof, and how, before the download
// replaces it: a wrongly pinned build or a damaged file would otherwise only
// show the advice of a failed download. To the journal and to standard
// error, whose tail the application keeps for its messages.
void logUnprovenModelFolder(const fs::path& modelFolder,
                            const std::optional<ParakeetWorkerMain::UnapprovedArtifact>& unapproved) {
    std::string line;
    if (unapproved) {
        line = "Model file \"" + unapproved->relativePath + "\" in " + ipc::readableText(modelFolder.string()) +
               " failed its proof (" + unapproved->problem + "); installing the model again.";
    } else {
        line =
            "Model folder " + ipc::readableText(modelFolder.string()) + " is incomplete; installing the model again.";
    }
    // Never destroyed: a thread still running as the process exits may log.
    static const platform::log::SystemLog* const log =
        new platform::log::SystemLog("com.velmora.app", "parakeet-worker");
    log->log(platform::log::LogType::error, line);
    ParakeetWorkerMain::writeStandardError(line);
}

void deleteMarkers(const std::vector<fs::path>& markers) {
    for (const fs::path& marker : markers) FileSystemSupport::removeItemQuietly(marker);
}

// Decides whether the model folder holds the approved model or must be
// installed, and leaves it ready for loading: the hub offline and
// "preparing" published. A folder that failed its proof has lost its ready
// markers; one that proved itself keeps them through the load, so that a
// worker stopped or killed while it loads (a time-out, a quit, memory
// pressure) never makes intact files look as if they needed a setup; a
// load that fails removes them itself. `stage` follows the steps, so a
// failure is reported for the step that raised it. Returns whether the
// model was already installed.
bool runModelSetupDecision(const WorkerRun& run, WorkerStage& stage) {
    const ParakeetModelVariant variant = run.bootstrap.modelVariant;
    stage = WorkerStage::validation;
    if (variant == ParakeetModelVariant::v3Int8) ParakeetWorkerMain::repairLegacyVocabularyIfPossible(run.modelFolder);

    const bool present = korvane::AsrModels::modelsExist(run.modelFolder, asrModelVersion(variant),
                                                         korvane::ParakeetEncoderPrecision::int8);
    const std::vector<fs::path> markers = ParakeetWorkerMain::compatibleReadyMarkerURLs(run.modelFolder, variant);

    bool alreadyInstalled = false;
    bool proven = false;
    std::optional<ParakeetWorkerMain::UnapprovedArtifact> unapproved;
    if (present) {
        // A folder that does not prove itself is not an error: it is installed afresh.
        unapproved = ParakeetWorkerMain::firstUnapprovedArtifact(run.modelFolder, variant);
        proven = !unapproved;
        if (proven) {
            // Neither is a proven folder whose "verifying" cannot be told:
            // it takes the same road, unreported.
            try {
                writeProgress(run, ParakeetModelSetupPhase::verifying, run.total);
                alreadyInstalled = true;
            } catch (...) {
            }
        }
    } else {
        // Incomplete anyway: name the first file that is plainly not there,
        // without hashing the rest.
        unapproved = ParakeetWorkerMain::firstUnapprovedArtifact(run.modelFolder, variant, false);
    }
    if (!alreadyInstalled) {
        if (!proven) logUnprovenModelFolder(run.modelFolder, unapproved);
        deleteMarkers(markers);
        ParakeetWorkerMain::requireModelDownloadHeadroom(run.modelFolder, variant);
        stage = WorkerStage::installation;
        ParakeetWorkerMain::downloadApprovedModelArtifacts(run.modelFolder, variant, run.bootstrap.sessionID,
                                                           run.workerInstanceID, run.layout.modelSetupProgressURL());
        writeProgress(run, ParakeetModelSetupPhase::verifying, run.total);
        ParakeetWorkerMain::verifyApprovedModelArtifacts(run.modelFolder, variant);
    }

    // Loading must never reach the network once the files are proven.
    korvane::ModelHub::setOfflineMode(true);
    stage = WorkerStage::loading;
    writeProgress(run, ParakeetModelSetupPhase::preparing, run.total);
    return alreadyInstalled;
}

// From the accepted bootstrap to the published ready record.
void startUp(WorkerRun& run) {
    WorkerStage stage = WorkerStage::validation;
    try {
        run.workerInstanceID = Uuid::random();
        run.modelFolder = folderPath(run.bootstrap.modelDirectoryPath);
        run.total = ParakeetWorkerMain::approvedModelByteCount(run.bootstrap.modelVariant);

        ParakeetWorkerMain::requireApprovedModelFolder(run.modelFolder, run.bootstrap.modelVariant);

        platform::foundation::createPrivateDirectories(run.modelFolder);
        ::chmod(run.modelFolder.c_str(), 0700); // best effort

        run.lease = std::make_unique<WorkerLease>(run.modelFolder);

        const auto identity = ipc::ParakeetProcessIdentity::capture(::getpid());
        if (!identity || ::getpgrp() != ::getpid()) throw WorkerMainError::invalidBootstrap();

        WorkerFlavour::spinBeforeHelloIfAsked();
        publishWorkerRecord(ipc::ParakeetWorkerHello{ipc::ParakeetWorkerHello::currentSchemaVersion,
                                                     run.bootstrap.sessionID, run.workerInstanceID, *identity,
                                                     ::getpgrp(),
                                                     ipc::ParakeetTranscriptionRequest::currentSchemaVersion},
                            run.layout.helloURL());

        run.watchdog = std::make_unique<ParentDeathWatchdog>(run.bootstrap.parentIdentity, run.layout.rootURL);
        run.watchdog->start();

        run.modelWasAlreadyInstalled = runModelSetupDecision(run, stage);
        if (WorkerFlavour::stopsBeforeLoading()) ::raise(SIGSTOP);

        stage = WorkerStage::loading;
        try {
            run.models.emplace(korvane::AsrModels::load(run.modelFolder, std::nullopt,
                                                        asrModelVersion(run.bootstrap.modelVariant),
                                                        korvane::ParakeetEncoderPrecision::int8, std::nullopt));
            run.recognizer =
                std::make_unique<korvane::AsrManager>(ParakeetWorkerMain::recognizerConfiguration(), *run.models);
        } catch (...) {
            // Files that prove themselves and still do not load: no marker
            // may say they are ready.
            deleteMarkers(ParakeetWorkerMain::compatibleReadyMarkerURLs(run.modelFolder, run.bootstrap.modelVariant));
            throw;
        }
        // The marker is in place for the application at once; the dictation
        // waiting for this worker does not wait for the drive to keep it.
        ParakeetWorkerMain::writeReadyMarker(run.modelFolder, run.bootstrap.modelVariant,
                                             platform::foundation::FileFlush::deferred);
        ParakeetWorkerMain::resetScratchDirectory(run.layout.scratchURL());
        publishWorkerRecord(ipc::ParakeetWorkerReady{ipc::ParakeetWorkerReady::currentSchemaVersion,
                                                     run.bootstrap.sessionID, run.workerInstanceID,
                                                     run.modelWasAlreadyInstalled},
                            run.layout.readyURL());
        ParakeetWorkerMain::makeDurableLater(
            ParakeetWorkerMain::compatibleReadyMarkerURLs(run.modelFolder, run.bootstrap.modelVariant).front());
    } catch (...) {
        reportFailureAndExit(run, std::current_exception(), stage);
    }
}

// Serves requests until the input, a restart or a fatal failure ends the worker.
[[noreturn]] void serve(WorkerRun& run) {
    korvane::AsrManager& recognizer = *run.recognizer;
    WorkerRequestLoop loop(WorkerRequestLoop::Session{run.layout, run.bootstrap.sessionID, run.workerInstanceID,
                                                      run.bootstrap.modelVariant, run.modelWasAlreadyInstalled},
                           [&recognizer](const fs::path& audio, korvane::TdtDecoderState& decoderState,
                                         std::optional<korvane::Language> language) {
                               return recognizer.transcribe(audio, decoderState, language);
                           });
    const WorkerRequestLoop::End end = loop.run();
    switch (end.kind) {
    case WorkerRequestLoop::End::Kind::shutdown:
        exitProcess(0);
    case WorkerRequestLoop::End::Kind::endOfInput:
        ParentDeathWatchdog::removeSessionAndExit(run.layout.rootURL);
    case WorkerRequestLoop::End::Kind::restart:
        exitProcess(exitCodeRestart);
    case WorkerRequestLoop::End::Kind::fatal:
        break;
    }
    reportFailureAndExit(run, end.error, WorkerStage::validation);
}

// The bootstrap the command line names, when it can be trusted: readable,
// of this schema and of its variant's contract, written by this worker's
// living parent, naming an absolute model folder, and lying under its own
// name in the folder of its own session. Nothing is written anywhere before.
ipc::ParakeetWorkerBootstrap acceptBootstrap(const fs::path& bootstrapURL) {
    ipc::ParakeetWorkerBootstrap bootstrap;
    try {
        bootstrap = ipc::ParakeetIPCJSON::read<ipc::ParakeetWorkerBootstrap>(bootstrapURL);
    } catch (...) {
        ParakeetWorkerMain::writeStandardError(platform::foundation::localizedDescription(std::current_exception()));
        exitProcess(exitCodeUntrustedBootstrap);
    }
    if (!bootstrap.isAcceptedByWorker(bootstrapURL, ::getppid()) ||
        bootstrapURL.filename() != ipc::ParakeetWorkerSessionLayout::bootstrapFileName) {
        ParakeetWorkerMain::writeStandardError(WorkerMainError::invalidBootstrap().localizedDescription());
        exitProcess(exitCodeUntrustedBootstrap);
    }
    return bootstrap;
}

} // namespace

void ParakeetWorkerMain::main(int argc, char** argv) {
    // Recognition shares the machine with whatever the user runs: threads
    // that spin long after each kernel, two thread pools taking turns, or
    // more kernel threads than there are idle cores made dictation slower
    // than one thread, and so did a thread for every idle core once other
    // tasks woke up. The spin and the BLAS build must be in the
    // environment before the loader and libgomp start, hence the restart.
    platform::coreml::restartWithThreadPolicy(argv);
    if (std::getenv(std::string(platform::coreml::IntraOpThreads::environmentVariable).c_str()) == nullptr)
        platform::coreml::setIntraOpThreadCount(platform::coreml::defaultKernelThreadCount());

    // A vanished reader of standard error must not end the worker.
    ::signal(SIGPIPE, SIG_IGN);

    // The application signals the worker's whole group once it has seen the hello.
    if (::setpgid(0, 0) != 0 && ::getpgrp() != ::getpid()) {
        writeStandardError("Worker-Prozessgruppe konnte nicht isoliert werden.");
        exitProcess(exitCodeNoProcessGroup);
    }

    const std::vector<std::string_view> words(argv + std::min(argc, 1), argv + argc);
    const std::optional<WorkerArguments> arguments = WorkerArguments::parse(words);
    if (!arguments) {
        writeStandardError(WorkerMainError::invalidArguments().localizedDescription());
        exitProcess(exitCodeInvalidArguments);
    }

    WorkerRun run;
    run.layout = WorkerSessionLayout::containing(arguments->bootstrapURL);
    run.bootstrap = acceptBootstrap(arguments->bootstrapURL);
    startUp(run);
    serve(run);
}

void ParakeetWorkerMain::writeStandardError(std::string_view text) {
    std::string line(text);
    line += '\n';
    std::size_t written = 0;
    while (written < line.size()) {
        const ssize_t count = ::write(STDERR_FILENO, line.data() + written, line.size() - written);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) return;
        written += static_cast<std::size_t>(count);
    }
}

ParakeetWorkerFailureKind ParakeetWorkerMain::failureKind(const std::exception_ptr& error, WorkerStage stage) {
    using Kind = WorkerMainError::Kind;
    try {
        std::rethrow_exception(error);
    } catch (const WorkerMainError& workerError) {
        switch (workerError.kind()) {
        case Kind::unsupportedSchema:
        case Kind::unsupportedModelVariant:
        case Kind::invalidPath:
        case Kind::invalidSequence:
        case Kind::invalidArguments:
        case Kind::invalidBootstrap:
        case Kind::workerAlreadyRunning:
            return ParakeetWorkerFailureKind::invalidRequest;
        case Kind::insufficientStorage:
            return ParakeetWorkerFailureKind::insufficientStorage;
        case Kind::invalidModelArtifact:
            return stage == WorkerStage::loading ? ParakeetWorkerFailureKind::modelLoad
                                                 : ParakeetWorkerFailureKind::modelDownload;
        case Kind::modelDownloadHTTP:
        case Kind::modelDownloadIgnoredRange:
        case Kind::unsafePartialDownload:
        case Kind::modelDownloadOversizedAnswer:
        case Kind::modelDownloadStalled:
            return ParakeetWorkerFailureKind::modelDownload;
        case Kind::scratchCleanup:
            return ParakeetWorkerFailureKind::internalFailure;
        case Kind::sourceAudioChanged:
            return ParakeetWorkerFailureKind::audioChanged;
        }
    } catch (const ipc::AudioFileIdentityError&) {
        return ParakeetWorkerFailureKind::audioUnavailable;
    } catch (...) {
    }
    switch (stage) {
    case WorkerStage::validation:
        return ParakeetWorkerFailureKind::invalidRequest;
    case WorkerStage::installation:
        return ParakeetWorkerFailureKind::modelDownload;
    case WorkerStage::loading:
        return ParakeetWorkerFailureKind::modelLoad;
    case WorkerStage::recognition:
        return ParakeetWorkerFailureKind::transcription;
    }
    return ParakeetWorkerFailureKind::internalFailure;
}

std::optional<ipc::ParakeetWorkerFailureCause> ParakeetWorkerMain::failureCause(const std::exception_ptr& error,
                                                                                WorkerStage stage) {
    using Cause = ipc::ParakeetWorkerFailureCause;
    using Kind = WorkerMainError::Kind;
    if (stage != WorkerStage::installation) return std::nullopt;
    try {
        std::rethrow_exception(error);
    } catch (const WorkerMainError& workerError) {
        switch (workerError.kind()) {
        case Kind::insufficientStorage:
            return Cause{Cause::Kind::insufficientStorage, std::nullopt};
        case Kind::modelDownloadHTTP:
            return Cause{Cause::Kind::serverStatus, workerError.number()};
        case Kind::modelDownloadIgnoredRange:
        case Kind::modelDownloadOversizedAnswer:
            return Cause{Cause::Kind::unusableAnswer, std::nullopt};
        case Kind::modelDownloadStalled:
            return Cause{Cause::Kind::slowTransfer, std::nullopt};
        case Kind::invalidModelArtifact:
            return Cause{Cause::Kind::damagedDownload, std::nullopt};
        default:
            return std::nullopt;
        }
    } catch (const ipc::ParakeetDownloadRangeError&) {
        // The answer named other bytes, or another length, than asked for.
        return Cause{Cause::Kind::unusableAnswer, std::nullopt};
    } catch (...) {
    }
    // A refused file operation, also when a domain error wraps it.
    std::optional<long> posixCode;
    platform::foundation::domainErrorChainContains(error, [&](const platform::foundation::DomainErrorView& view) {
        if (view.domain != platform::foundation::ErrorDomain::posix) return false;
        posixCode = view.code;
        return true;
    });
    if (posixCode) {
        if (*posixCode == ENOSPC || *posixCode == EDQUOT) return Cause{Cause::Kind::insufficientStorage, std::nullopt};
        return Cause{Cause::Kind::systemError, *posixCode};
    }
    const auto view = platform::foundation::domainErrorView(error);
    if (!view || view->domain != platform::foundation::ErrorDomain::url) return std::nullopt;
    if (view->code == platform::foundation::URLErrorCode::badServerResponse)
        return Cause{Cause::Kind::unusableAnswer, std::nullopt};
    if (platform::net::isConnectionFailure(view->code)) return Cause{Cause::Kind::connection, std::nullopt};
    return std::nullopt;
}

std::string ParakeetWorkerMain::actionableMessage(const std::exception_ptr& error, WorkerStage stage,
                                                  ParakeetModelVariant variant) {
    const std::string description = platform::foundation::localizedDescription(error);
    switch (stage) {
    case WorkerStage::installation: {
        const auto cause = failureCause(error, stage);
        const bool connectionOrSpace =
            cause && (cause->kind == ipc::ParakeetWorkerFailureCause::Kind::connection ||
                      cause->kind == ipc::ParakeetWorkerFailureCause::Kind::insufficientStorage);
        return modelName(variant) + std::string(connectionOrSpace ? installationPrefix : installationPlainPrefix) +
               description;
    }
    case WorkerStage::loading:
        return modelName(variant) + std::string(loadingPrefix) + description;
    case WorkerStage::validation:
    case WorkerStage::recognition:
        break;
    }
    return description;
}

bool ParakeetWorkerMain::shouldRestart(const std::exception_ptr& error, WorkerStage stage) {
    try {
        std::rethrow_exception(error);
    } catch (const WorkerMainError& workerError) {
        return workerError.kind() != WorkerMainError::Kind::insufficientStorage &&
               workerError.kind() != WorkerMainError::Kind::sourceAudioChanged;
    } catch (const ipc::AudioFileIdentityError&) {
        return false;
    } catch (...) {
        return stage == WorkerStage::recognition;
    }
}

void ParakeetWorkerMain::resetScratchDirectory(const fs::path& scratchURL) {
    struct stat status {};
    if (::stat(scratchURL.c_str(), &status) != 0) {
        if (errno != ENOENT) throw PosixError::fromErrno();
        platform::foundation::createPrivateDirectories(scratchURL);
        FileSystemSupport::setPermissions(scratchURL, 0700);
        return;
    }
    // A link would let the emptying reach into the folder it points at.
    if (::lstat(scratchURL.c_str(), &status) != 0) throw PosixError::fromErrno();
    if (!S_ISDIR(status.st_mode)) throw WorkerMainError::scratchCleanup(scratchURL.string());

    std::error_code error;
    std::vector<fs::path> items;
    for (fs::directory_iterator entry(scratchURL, error), end; !error && entry != end; entry.increment(error))
        items.push_back(entry->path());
    if (error) throw PosixError(error.value());
    for (const fs::path& item : items) FileSystemSupport::removeItem(item);
    FileSystemSupport::setPermissions(scratchURL, 0700);
}

std::int64_t ParakeetWorkerMain::approvedModelByteCount(ParakeetModelVariant variant) {
    std::int64_t total = 0;
    for (const ModelArtifact& artifact : ModelArtifact::approvedManifest(variant)) total += artifact.byteCount;
    return total;
}

std::string ParakeetWorkerMain::sha256(const fs::path& file) {
    return platform::crypto::FileDigest::hex(file, platform::crypto::DigestAlgorithm::sha256);
}

bool ParakeetWorkerMain::artifactIsApproved(const ModelArtifact& artifact, const fs::path& file) {
    return !artifactProblem(artifact, file);
}

std::optional<std::string> ParakeetWorkerMain::artifactProblem(const ModelArtifact& artifact, const fs::path& file,
                                                               bool checkDigest) {
    struct stat status {};
    if (::lstat(file.c_str(), &status) != 0) return errno == ENOENT || errno == ENOTDIR ? "missing" : "unreadable";
    if (S_ISLNK(status.st_mode)) return "a link";
    if (!S_ISREG(status.st_mode)) return "not a regular file";
    if (static_cast<std::int64_t>(status.st_size) != artifact.byteCount) return "size";
    if (!checkDigest) return std::nullopt;
    try {
        if (sha256(file) != artifact.sha256) return "digest";
    } catch (...) {
        return "unreadable";
    }
    return std::nullopt;
}

std::optional<ParakeetWorkerMain::UnapprovedArtifact>
ParakeetWorkerMain::firstUnapprovedArtifact(const fs::path& folder, ParakeetModelVariant variant, bool checkDigest) {
    for (const ModelArtifact& artifact : ModelArtifact::approvedManifest(variant))
        if (auto problem = artifactProblem(artifact, folder / artifact.relativePath, checkDigest))
            return UnapprovedArtifact{artifact.relativePath, std::move(*problem)};
    return std::nullopt;
}

void ParakeetWorkerMain::verifyApprovedModelArtifacts(const fs::path& folder, ParakeetModelVariant variant) {
    if (const auto unapproved = firstUnapprovedArtifact(folder, variant))
        throw WorkerMainError::invalidModelArtifact(unapproved->relativePath);
}

void ParakeetWorkerMain::repairLegacyVocabularyIfPossible(const fs::path& folder) {
    const auto& manifest = ModelArtifact::approvedManifest(ParakeetModelVariant::v3Int8);
    const auto entry = std::find_if(manifest.begin(), manifest.end(), [](const ModelArtifact& artifact) {
        return artifact.relativePath == vocabularyFileName;
    });
    if (entry == manifest.end()) throw WorkerMainError::invalidModelArtifact(std::string(vocabularyFileName));

    const fs::path target = folder / vocabularyFileName;
    if (artifactIsApproved(*entry, target)) return;
    const fs::path legacy = folder / legacyVocabularyFileName;
    // A missing or wrong former file is left for verification to reject.
    if (!artifactIsApproved(*entry, legacy)) return;

    platform::foundation::createPrivateDirectories(target.parent_path());
    const fs::path repairCopy = target.parent_path() / ("." + std::string(vocabularyFileName) + ".repair");
    FileSystemSupport::removeItemQuietly(repairCopy);
    try {
        std::error_code error;
        fs::copy_file(legacy, repairCopy, fs::copy_options::none, error);
        if (error) throw PosixError(error.value());
        ::chmod(repairCopy.c_str(), 0600); // best effort
        if (!artifactIsApproved(*entry, repairCopy))
            throw WorkerMainError::invalidModelArtifact(std::string(legacyVocabularyFileName));
        if (::rename(repairCopy.c_str(), target.c_str()) != 0) throw PosixError::fromErrno();
    } catch (...) {
        FileSystemSupport::removeItemQuietly(repairCopy);
        throw;
    }
}

std::vector<fs::path> ParakeetWorkerMain::compatibleReadyMarkerURLs(const fs::path& folder,
                                                                    ParakeetModelVariant variant) {
    std::vector<fs::path> urls;
    for (std::string_view name : ipc::readyMarkerFileNames(variant)) urls.push_back(folder / name);
    return urls;
}

void ParakeetWorkerMain::writeReadyMarker(const fs::path& folder, ParakeetModelVariant variant,
                                          platform::foundation::FileFlush flush) {
    const ipc::ParakeetModelReadyMarker marker{variant, std::string(ipc::ParakeetRuntimeContract::korvaneVersion),
                                               std::string(ipc::modelRepositoryRevision(variant)),
                                               std::string(ipc::artifactManifestID(variant)),
                                               platform::foundation::Date::now()};
    const std::vector<fs::path> urls = compatibleReadyMarkerURLs(folder, variant);
    ipc::ParakeetIPCJSON::writeBytesAtomically(ipc::ParakeetIPCJSON::encode(marker), urls.front(), flush);
    for (std::size_t index = 1; index < urls.size(); ++index) FileSystemSupport::removeItemQuietly(urls[index]);
}

void ParakeetWorkerMain::makeDurableLater(const fs::path& file) {
    const auto flush = [](const fs::path& path, int flags) {
        const int descriptor = ::open(path.c_str(), flags | O_CLOEXEC);
        if (descriptor < 0) return;
        ::fsync(descriptor);
        ::close(descriptor);
    };
    try {
        // A crash of the machine before it ends may lose the marker or
        // leave one that does not read, which counts as none: the next start
        // proves the folder again and writes it anew.
        std::thread([file, flush] {
            flush(file, O_RDONLY);
            flush(file.parent_path(), O_RDONLY | O_DIRECTORY);
        }).detach();
    } catch (const std::system_error&) {
        // Without a thread the marker is made durable by the drive in its
        // own time.
    }
}

bool ParakeetWorkerMain::isValidRequestFileName(std::string_view name) {
    return ipc::ParakeetWorkerSessionLayout::isValidRequestFileName(name);
}

korvane::ASRConfig ParakeetWorkerMain::recognizerConfiguration() {
    return korvane::ASRConfig(16000, korvane::TdtConfig::defaultConfig(), 1024, 2, true, 480000, false, true, true, 0.5,
                              true);
}

} // namespace velmora::worker
