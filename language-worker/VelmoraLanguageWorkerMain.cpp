/*
 * Starts the worker process, picks one of its two modes and carries an identification from command
 * line to response file. The run has two phases. The first proves that folder, parent, request and
 * paths belong together, and a failure there yields only a standard-error line and the exit code.
 * The second checks runtime, model and audio, analyses the recording, and answers success and
 * failure alike with a response in the session folder. A watchdog runs from before the first read
 * in that folder until the outcome is settled.
 */
#include "language-worker/VelmoraLanguageWorkerMain.h"

#include "language-worker/CustomWordsBoostWorker.h"
#include "language-worker/LanguageDetector.h"
#include "language-worker/LanguageWorkerArguments.h"
#include "language-worker/LanguageWorkerError.h"
#include "language-worker/LanguageWorkerParentWatchdog.h"
#include "platform/foundation/JsonCodingError.h"
#include "platform/foundation/PosixError.h"
#include "platform/unicode/PrintableText.h"
#include "worker-protocol/AudioFileIdentity.h"
#include "worker-protocol/AutomaticLanguageIDArtifactDigest.h"
#include "worker-protocol/AutomaticLanguageIDIPCJSON.h"
#include "worker-protocol/AutomaticLanguageIDResponse.h"
#include "worker-protocol/AutomaticLanguageIDRuntimeContract.h"
#include "worker-protocol/CustomWordsBoostSessionLayout.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <ctime>
#include <optional>

namespace velmora::langworker {

namespace {

using platform::foundation::PosixError;

// Looks at the item itself, so a link in the last path component shows up as a link and not as its
// target.
struct stat lstatOrThrow(const std::string& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) throw PosixError::fromErrno();
    return status;
}

// The path with "." and ".." resolved as text and no trailing separator,
// the way a file URL standardises it.
std::string standardized(const std::string& path) {
    // Example: "/tmp/./a/../x/" becomes "/tmp/x/" here and "/tmp/x" after the loop; "/" alone
    // stays.
    std::string normal = std::filesystem::path(path).lexically_normal().string();
    while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
    return normal;
}

// Nothing when the path cannot be resolved. An empty optional compares unequal to every string, so
// the callers' `!=` refuses that case too.
std::optional<std::string> resolvedPath(const std::string& path) {
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) == nullptr) return std::nullopt;
    return std::string(resolved);
}

// A trailing separator would make `lstat` follow a link to a folder, make the path differ from its
// standardised form and leave `filename()` empty.
std::string withoutTrailingSeparators(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// Repeats the request's IDs, model and audio identity so that the answer can be matched to its
// request. The duration is taken at this moment, before the file is written.
ipc::AutomaticLanguageIDResponse makeResponse(const ipc::AutomaticLanguageIDRequest& request,
                                              const ipc::ParakeetProcessIdentity& workerIdentity, WhisperEngine& engine,
                                              double startUptime, ipc::AutomaticLanguageIDWorkerOutcome outcome) {
    return ipc::AutomaticLanguageIDResponse(
        ipc::AutomaticLanguageIDResponse::currentSchemaVersion, request.sessionID, request.requestID, workerIdentity,
        engine.version(), request.whisperFrameworkArtifactSHA256, request.model, request.audioIdentity,
        VelmoraLanguageWorkerMain::systemUptime() - startUptime, std::move(outcome));
}

} // namespace

void VelmoraLanguageWorkerMain::main(const std::vector<std::string>& arguments, WhisperEngine& engine,
                                     const ipc::AutomaticLanguageIDModelDescriptor& customWordsModel) {
    // `setpgid` fails for a session leader, which already leads its own group; the second test
    // lets that case pass.
    if (::setpgid(0, 0) != 0 && ::getpgrp() != ::getpid()) {
        writeStandardError("Worker-Prozessgruppe konnte nicht isoliert werden.");
        std::exit(failureExitCode);
    }
    // The size is tested before `arguments[1]` is read. Any other command line goes to the
    // identification run, which refuses what it does not know.
    if (arguments.size() == 3 && arguments[1] == ipc::CustomWordsBoostSessionLayout::workerArgument) {
        CustomWordsBoostWorker::run(arguments[2], engine, {customWordsModel});
    }
    // Taken before the checks, so the reported duration includes them and the hashing of the
    // model.
    const double startUptime = systemUptime();
    std::exit(runIdentification(arguments, engine, startUptime));
}

platform::foundation::Uuid VelmoraLanguageWorkerMain::validateSession(const std::filesystem::path& sessionURL) {
    const std::string path = withoutTrailingSeparators(sessionURL.string());
    // The resource values and the attributes, both read from the item
    // itself, never through a link.
    const struct stat status = lstatOrThrow(path);
    if (path.empty() || path.front() != '/') throw LanguageWorkerError::invalidSession();
    // Text check and file-system check complement each other: this one refuses "." and ".." parts,
    // the next refuses a link anywhere in the path.
    if (standardized(path) != path) throw LanguageWorkerError::invalidSession();
    if (resolvedPath(path) != path) throw LanguageWorkerError::invalidSession();
    if (!S_ISDIR(status.st_mode) || S_ISLNK(status.st_mode)) throw LanguageWorkerError::invalidSession();
    if (status.st_uid != ::geteuid()) throw LanguageWorkerError::invalidSession();
    const std::string name = std::filesystem::path(path).filename().string();
    static constexpr std::string_view prefix = "session-";
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    if (name.rfind(prefix, 0) != 0) throw LanguageWorkerError::invalidSession();
    // What follows the eight characters of the prefix must parse as a UUID; "session-" alone is
    // refused.
    const auto uuid = platform::foundation::Uuid::parse(std::string_view(name).substr(prefix.size()));
    if (!uuid) throw LanguageWorkerError::invalidSession();
    return *uuid;
}

// Looks at the file first, so a missing one ends in a PosixError before its path is judged.
// Example: an existing "/a/../b.wav" standardises to "/b.wav", differs, and is refused as unsafe.
void VelmoraLanguageWorkerMain::validateSafeRegularFilePath(const std::string& path) {
    const struct stat status = lstatOrThrow(path);
    const bool readable = ::access(path.c_str(), R_OK) == 0;
    if (path.empty() || path.front() != '/') throw LanguageWorkerError::unsafePath(path);
    if (standardized(path) != path) throw LanguageWorkerError::unsafePath(path);
    if (resolvedPath(path) != path) throw LanguageWorkerError::unsafePath(path);
    if (!readable || !S_ISREG(status.st_mode) || S_ISLNK(status.st_mode)) throw LanguageWorkerError::unsafePath(path);
}

// Compares the size first, so a file of the wrong length is refused without hashing all of it.
void VelmoraLanguageWorkerMain::validateModel(const ipc::AutomaticLanguageIDRequest& request) {
    const auto identity = ipc::AudioFileIdentity::capture(request.modelPath);
    if (identity.byteCount != request.model.byteCount) {
        throw LanguageWorkerError::modelInvalid("Dateigröße stimmt nicht.");
    }
    if (ipc::AutomaticLanguageIDArtifactDigest::sha256Hex(request.modelPath) != request.model.sha256) {
        throw LanguageWorkerError::modelInvalid("SHA-256 stimmt nicht.");
    }
}

// The decoding error is recognised by its dynamic type, so callers can pass whatever they caught
// as `std::exception`.
std::string VelmoraLanguageWorkerMain::describe(const std::exception& error) {
    if (dynamic_cast<const platform::foundation::JsonDecodingError*>(&error) != nullptr) {
        return undecodableRecordDescription;
    }
    return error.what();
}

std::string VelmoraLanguageWorkerMain::printableLine(std::string_view text) {
    // Room for a long path and the failure's own words.
    constexpr std::size_t maximumCodePoints = 2'000;
    return platform::unicode::printableLine(text, maximumCodePoints);
}

void VelmoraLanguageWorkerMain::writeStandardError(std::string_view text) {
    // The application shows the line to the user: a path or a peer's text
    // in it must not break it or pass terminal controls along.
    std::string line = printableLine(text);
    // Added after the text was made printable, because that step would turn a line feed into a
    // space.
    line.push_back('\n');
    const char* bytes = line.data();
    std::size_t left = line.size();
    // A write may take only part of the line: if 50 of 120 bytes go out, the loop goes on with the
    // remaining 70. An interrupted call is repeated; any other error drops the rest, as there is
    // nowhere left to report it.
    while (left > 0) {
        const ssize_t written = ::write(STDERR_FILENO, bytes, left);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        bytes += written;
        left -= static_cast<std::size_t>(written);
    }
}

// A monotonic clock, so setting the wall clock cannot distort a difference of two readings.
// Example: 12 s and 500,000,000 ns give 12.5.
double VelmoraLanguageWorkerMain::systemUptime() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

int VelmoraLanguageWorkerMain::runIdentification(const std::vector<std::string>& arguments, WhisperEngine& engine,
                                                 double startUptime) {
    using ipc::AutomaticLanguageIDIPCJSON;
    // Declared outside the first `try` because the second phase and its handler need the values
    // the first one fills in.
    ipc::AutomaticLanguageIDRequest request;
    ipc::ParakeetProcessIdentity workerIdentity;
    LanguageWorkerLayout layout;
    // Empty until the folder and the parent are known, so the first handler must test it before
    // stopping it.
    std::optional<LanguageWorkerParentWatchdog> watchdog;
    const char* const refusal = "Session, Elternprozess oder Runtime-Grenzen stimmen nicht.";
    try {
        layout.sessionURL = LanguageWorkerArguments(arguments).sessionURL;
        const auto sessionID = validateSession(layout.sessionURL);
        // Watched before anything in the folder is read, so that no read
        // there can keep this process alive once its parent has gone; the
        // proof below shows that the request names this very parent.
        const auto parent = ipc::ParakeetProcessIdentity::capture(::getppid());
        if (!parent) throw LanguageWorkerError::invalidRequest(refusal);
        watchdog.emplace(*parent, layout.sessionURL);
        watchdog->start();
        request = readSessionRecord<ipc::AutomaticLanguageIDRequest>(layout.requestURL());
        // Does not follow links, so even a dangling link under the response name counts as an
        // answer. So does a status that cannot be read, since only `not_found` lets the run go on.
        std::error_code ignored;
        const bool answered = std::filesystem::symlink_status(layout.responseURL(), ignored).type() !=
                              std::filesystem::file_type::not_found;
        // The folder's UUID must be the request's, and the parent is asked for again: if it has
        // ended meanwhile, `getppid()` names another process and the request is refused.
        if (request.sessionID != sessionID || !request.matchesRuntimeBounds() ||
            request.parentIdentity.processID != ::getppid() || !request.parentIdentity.isCurrent() || answered) {
            throw LanguageWorkerError::invalidRequest(refusal);
        }
        validateSafeRegularFilePath(request.audioPath);
        validateSafeRegularFilePath(request.modelPath);
        // The path check accepts any regular file, so the name is compared with the model
        // description separately.
        if (std::filesystem::path(request.modelPath).filename() != request.model.fileName) {
            throw LanguageWorkerError::modelInvalid("Dateiname stimmt nicht mit dem Modellvertrag überein.");
        }
        const auto identity = ipc::ParakeetProcessIdentity::capture(::getpid());
        if (!identity) throw LanguageWorkerError::invalidRequest("Worker-Identität fehlt.");
        workerIdentity = *identity;
    } catch (const std::exception& error) {
        // Not yet known to belong to its request: no response.
        if (watchdog) watchdog->stop();
        writeStandardError(describe(error));
        return failureExitCode;
    }

    // From here the request is proven to be this session's, so a failure can be answered in its
    // folder.
    try {
        // The request must name both the library version the engine reports and the framework
        // digest this program was built with.
        if (engine.version() != request.whisperCPPVersion ||
            request.whisperFrameworkArtifactSHA256 !=
                ipc::AutomaticLanguageIDRuntimeContract::whisperFrameworkArtifactSHA256) {
            throw LanguageWorkerError::invalidRequest("whisper.cpp-Version oder Framework-SHA stimmt nicht.");
        }
        validateModel(request);
        // Compared before and after the analysis: the first look refuses a file that differs from
        // the requested one, the second discards a result whose audio changed while it was being
        // read.
        if (ipc::AudioFileIdentity::capture(request.audioPath) != request.audioIdentity) {
            throw LanguageWorkerError::audioChanged();
        }
        const auto result = LanguageDetector(request, engine).analyze();
        if (ipc::AudioFileIdentity::capture(request.audioPath) != request.audioIdentity) {
            throw LanguageWorkerError::audioChanged();
        }
        // Thrown inside the `try`, so a result outside the protocol's bounds is answered as a
        // failure.
        if (!result.isValid()) throw LanguageWorkerError::inference("Ergebnis verletzt die IPC-Grenzen.");
        AutomaticLanguageIDIPCJSON::writeAtomically(
            makeResponse(request, workerIdentity, engine, startUptime, ipc::AutomaticLanguageIDWorkerSuccess{result}),
            layout.responseURL());
        // Stopped only once the response is written, so a parent that goes away during the
        // analysis or the write still ends the process.
        watchdog->stop();
        return successExitCode;
    } catch (const std::exception& error) {
        // Stopped first, so the watchdog cannot remove the folder while the failure response is
        // written.
        watchdog->stop();
        ipc::AutomaticLanguageIDWorkerFailure failure;
        const auto* workerError = dynamic_cast<const LanguageWorkerError*>(&error);
        if (workerError != nullptr) {
            failure = {workerError->failureKind(), workerError->what()};
        } else {
            // Errors of other types, such as a PosixError, carry no response kind and are reported
            // as inference failures with that kind's German opening.
            failure = {ipc::AutomaticLanguageIDWorkerFailureKind::inference,
                       LanguageWorkerError::inference(describe(error)).what()};
        }
        // A second exception must not leave the handler, or the line and exit code below would be
        // lost.
        try {
            AutomaticLanguageIDIPCJSON::writeAtomically(makeResponse(request, workerIdentity, engine, startUptime,
                                                                     ipc::AutomaticLanguageIDWorkerFailed{failure}),
                                                        layout.responseURL());
        } catch (...) {
            // The exit code and the standard-error line still tell the failure.
        }
        // Gives the error's own description, without the inference opening that the response adds
        // for other error types.
        writeStandardError(describe(error));
        return failureExitCode;
    }
}

} // namespace velmora::langworker
