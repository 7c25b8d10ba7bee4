/*
 * Runs one worker process per identification: it checks the worker program, the recording and the
 * model, writes a request into a fresh session folder, starts the worker on that folder and polls
 * for a response file. The wait ends when the response appears, the worker exits, the deadline
 * passes or a stop is requested. A response counts only when it matches the request and the worker
 * has then exited with status 0; the decision policy turns its result and the system locale into
 * the answer. Calls share the constant configuration and, under modelMutex_, the last model
 * identity that passed. A stop request reaches the worker through a Control that belongs to one
 * call.
 */
#include "Velmora/LanguageWorker/AutomaticLanguageIdentificationService.h"

#include "Velmora/LanguageWorker/AutomaticLanguageIdentificationError.h"
#include "Velmora/LanguageWorker/ManagedAutomaticLanguageIDProcess.h"
#include "Velmora/LanguageWorker/WorkerProgramLocation.h"
#include "Velmora/LanguageWorker/WorkerSessionFolders.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/PosixError.h"
#include "platform/foundation/Uuid.h"
#include "worker-protocol/AutomaticLanguageIDArtifactDigest.h"
#include "worker-protocol/AutomaticLanguageIDIPCJSON.h"
#include "worker-protocol/AutomaticLanguageIDRequest.h"
#include "worker-protocol/AutomaticLanguageIDResponse.h"
#include "worker-protocol/AutomaticLanguageIDRuntimeContract.h"
#include "worker-protocol/ParakeetProcessIdentity.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <memory>

namespace velmora {

namespace fs = std::filesystem;
using IDError = AutomaticLanguageIdentificationError;

// Shared by the identifying thread and the stop callback, which may run on another thread. The
// lock orders the two: either the callback finds the process here and signals it, or the
// identifying thread finds isCancelled set when it publishes the process and signals it itself.
struct AutomaticLanguageIdentificationService::Control {
    std::mutex lock;
    std::shared_ptr<ManagedAutomaticLanguageIDProcess> process;
    bool isCancelled = false;
};

namespace {

// In bytes, 256 * 1024. The limit is applied to the file's size, before its contents are read.
constexpr std::int64_t maximumResponseByteCount = 262144;

std::string lowerCased(std::string_view text) {
    std::string result(text);
    // std::tolower is undefined for negative values other than EOF, so each char passes through
    // unsigned char first.
    std::transform(result.begin(), result.end(), result.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return result;
}

void checkCancelled(const std::stop_token& stop) {
    if (stop.stop_requested()) throw IDError::cancelled();
}

// lstat does not follow a link at the end of the path, so a link to a program is refused as
// invalid even when its target could run. Whatever makes lstat itself fail is reported as a worker
// that was not found.
void validateWorkerExecutable(const fs::path& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) throw IDError::workerNotFound();
    const std::string text = path.string();
    // The path must be absolute and free of detours: "/opt/../usr/worker" differs from its normal
    // form "/usr/worker" and is refused.
    const bool standardized = !text.empty() && text.front() == '/' && path == path.lexically_normal();
    if (!standardized || !S_ISREG(status.st_mode) || ::access(path.c_str(), R_OK) != 0 ||
        ::access(path.c_str(), X_OK) != 0) {
        throw IDError::invalidWorker(text);
    }
}

// Ties a response to this request and to the very process that was started for it, so an answer
// written by another process does not count. The framework digest is compared with the contract's
// in lower case, so a response that spells it in capitals fails. A processing time that is NaN,
// infinite or negative fails too.
bool responseMatches(const ipc::AutomaticLanguageIDResponse& response, const ipc::AutomaticLanguageIDRequest& request,
                     pid_t workerID) {
    using Contract = ipc::AutomaticLanguageIDRuntimeContract;
    return response.schemaVersion == 1 && response.sessionID == request.sessionID &&
           response.requestID == request.requestID && response.workerIdentity.processID == workerID &&
           response.whisperCPPVersion == Contract::whisperCPPVersion &&
           response.whisperFrameworkArtifactSHA256 == lowerCased(Contract::whisperFrameworkArtifactSHA256) &&
           response.model == request.model && response.audioIdentity == request.audioIdentity &&
           std::isfinite(response.processingSeconds) && response.processingSeconds >= 0;
}

// Five candidates are the most allowed, in the aggregate and in each window; a sixth rejects the
// whole result instead of being cut off.
bool withinCandidateBounds(const ipc::AutomaticLanguageIDWorkerResult& result) {
    if (!result.isValid() || result.aggregateTopProbabilities.size() > 5) return false;
    return std::all_of(result.windows.begin(), result.windows.end(),
                       [](const auto& window) { return window.topProbabilities.size() <= 5; });
}

// Sleeps `seconds` unless `stop` is requested first.
void pause(double seconds, const std::stop_token& stop) {
    // Nobody notifies the condition and its predicate stays false, so the wait ends by time or by
    // the stop token alone. The mutex guards nothing; the wait merely needs one.
    std::mutex mutex;
    std::condition_variable_any condition;
    std::unique_lock lock(mutex);
    condition.wait_for(lock, stop, std::chrono::duration<double>(seconds), [] { return false; });
}

} // namespace

AutomaticLanguageIdentificationService::AutomaticLanguageIdentificationService(
    AutomaticLanguageIDWorkerConfiguration configuration)
    : configuration_(std::move(configuration)) {}

AutomaticLanguageIdentification AutomaticLanguageIdentificationService::identifyLanguage(
    const fs::path& audioURL, const std::string& systemLocaleIdentifier, std::stop_token stop) {
    Control control;
    // When a stop was requested beforehand, the callback runs right here and just sets the flag,
    // as there is no process yet. Declared after control, onCancel is destroyed first, and its
    // destructor waits for a callback still running on another thread, so the callback never uses
    // a dead Control.
    std::stop_callback onCancel(stop, [&control] {
        std::shared_ptr<ManagedAutomaticLanguageIDProcess> process;
        {
            std::lock_guard lock(control.lock);
            control.isCancelled = true;
            process = control.process;
        }
        // Signalled without holding the lock; the copied pointer keeps the process object alive
        // meanwhile.
        if (process) process->signal(SIGTERM);
    });
    return identify(audioURL, systemLocaleIdentifier, stop, control);
}

fs::path AutomaticLanguageIdentificationService::resolvedExecutable() const {
    // A configured program is taken as it stands and the usual places are not searched;
    // validateWorkerExecutable judges it afterwards.
    if (configuration_.executableURL) return *configuration_.executableURL;
    const auto executable = platform::foundation::Bundle::mainExecutablePath();
    if (!executable) throw IDError::workerNotFound();
    // Where no place holds the program, the first one is checked and named.
    const auto found = WorkerProgramLocation::find(WorkerProgramLocation::languageWorkerName, *executable);
    // candidates returns three paths whatever it is given, so front() has an element.
    return found ? *found
                 : WorkerProgramLocation::candidates(WorkerProgramLocation::languageWorkerName, *executable).front();
}

// Goes from cheap to costly: contract, file identity, size, and the digest of the whole file last.
// The digest is skipped while the file's identity equals the one that last passed.
void AutomaticLanguageIdentificationService::validateModel() {
    const auto& model = configuration_.model;
    if (!model.isStructurallyValid()) throw IDError::invalidModel("Modellvertrag ist unvollständig.");
    if (configuration_.requiresRecommendedModelContract &&
        model != ipc::AutomaticLanguageIDRuntimeContract::recommendedModel()) {
        throw IDError::invalidModel("Modell entspricht nicht dem freigegebenen Verkaufs-Build.");
    }
    ipc::AudioFileIdentity identity;
    try {
        identity = ipc::AudioFileIdentity::capture(configuration_.modelURL);
    } catch (const std::exception& error) {
        throw IDError::modelUnavailable(error.what());
    }
    if (identity.byteCount != model.byteCount) throw IDError::invalidModel("Dateigröße stimmt nicht.");

    // Held while hashing, so of several first calls at once one computes the digest and the others
    // wait, then find the identity stored.
    std::lock_guard lock(modelMutex_);
    if (validatedModelIdentity_ && *validatedModelIdentity_ == identity) return;
    std::string digest;
    try {
        digest = ipc::AutomaticLanguageIDArtifactDigest::sha256Hex(configuration_.modelURL);
    } catch (const std::exception& error) {
        throw IDError::invalidModel(error.what());
    }
    if (digest != lowerCased(model.sha256)) throw IDError::invalidModel("SHA-256 stimmt nicht.");
    // Reached only after a match. A mismatch throws above and stores nothing, so the next call
    // hashes the file again.
    validatedModelIdentity_ = identity;
}

fs::path AutomaticLanguageIdentificationService::createSessionDirectory(const std::string& sessionFolderName) const {
    const fs::path& root = configuration_.ipcRootURL;
    try {
        WorkerSessionFolders::secureRoot(root);
        struct stat status {};
        // lstat also reports a dangling link, so anything at all under this name stops the call
        // here.
        if (::lstat((root / sessionFolderName).c_str(), &status) == 0) {
            throw IDError::ipcSetup("Session existiert bereits.");
        }
        return WorkerSessionFolders::createSession(root, sessionFolderName);
    } catch (const IDError&) {
        // Keeps the error thrown above as it is, rather than letting a handler below wrap it a
        // second time.
        throw;
    } catch (const UnsafeWorkerFolderError& error) {
        throw IDError::ipcSetup(error.what());
    } catch (const std::exception& error) {
        throw IDError::ipcSetup(error.what());
    }
}

AutomaticLanguageIdentification AutomaticLanguageIdentificationService::identify(const fs::path& audioURL,
                                                                                 const std::string& systemLocale,
                                                                                 std::stop_token stop,
                                                                                 Control& control) {
    using Contract = ipc::AutomaticLanguageIDRuntimeContract;
    // Comes first, so that a call cancelled in advance touches no file.
    checkCancelled(stop);
    const fs::path executable = resolvedExecutable();
    validateWorkerExecutable(executable);

    ipc::AudioFileIdentity audioIdentity;
    try {
        audioIdentity = ipc::AudioFileIdentity::capture(audioURL);
    } catch (const std::exception& error) {
        throw IDError::invalidAudio(error.what());
    }
    validateModel();

    const auto parent = ipc::ParakeetProcessIdentity::capture(::getpid());
    if (!parent) throw IDError::ipcSetup("Elternprozess-Identität fehlt.");

    const auto sessionID = platform::foundation::Uuid::random();
    const auto requestID = platform::foundation::Uuid::random();
    // Worker, recording and model have been checked by now, so a bad one leaves no folder behind.
    // The random id gives parallel calls separate folders.
    const fs::path session = createSessionDirectory("session-" + sessionID.uuidString());

    // Stays null until the launch succeeds; if writing the request or launching fails, Cleanup has
    // no worker to end and just removes the folder.
    std::shared_ptr<ManagedAutomaticLanguageIDProcess> process;
    // Ends the worker before its folder goes, on every way out.
    struct Cleanup {
        const fs::path& session;
        std::shared_ptr<ManagedAutomaticLanguageIDProcess>& process;
        double grace;
        ~Cleanup() {
            if (process) process->terminate(grace);
            // The overload with an error code is needed because an exception leaving a destructor
            // would end the program.
            std::error_code ignored;
            fs::remove_all(session, ignored);
        }
    } cleanup{session, process, configuration_.terminationGraceSeconds};

    // Both paths are made absolute, so they mean the same file whatever folder the worker runs in.
    const ipc::AutomaticLanguageIDRequest request(
        1, sessionID, requestID, *parent, fs::absolute(audioURL).lexically_normal().string(), audioIdentity,
        fs::absolute(configuration_.modelURL).lexically_normal().string(), configuration_.model,
        std::string(Contract::whisperCPPVersion), std::string(Contract::whisperFrameworkArtifactSHA256), 30.0, 10.0,
        configuration_.decisionPolicy.minimumVoicedWindowSeconds, 5);
    try {
        // Written before the launch, so the worker finds its request as soon as it starts.
        ipc::AutomaticLanguageIDIPCJSON::writeAtomically(request, session / "request.v1.json");
    } catch (const std::exception& error) {
        throw IDError::ipcSetup(error.what());
    }

    // An override replaces the whole list, so the worker then learns the session folder only if
    // the override names it.
    const auto arguments =
        configuration_.workerArgumentsOverride.value_or(std::vector<std::string>{"--session", session.string()});
    try {
        // The status -1 below marks a worker that could not be started.
        process = ManagedAutomaticLanguageIDProcess::launch(executable, arguments, configuration_.environmentOverrides);
    } catch (const std::exception& error) {
        throw IDError::workerExited(-1, std::string(error.what()));
    }
    bool cancelledBefore;
    {
        std::lock_guard lock(control.lock);
        control.process = process;
        cancelledBefore = control.isCancelled;
    }
    // A stop that came before the process was published found nothing to signal, so this thread
    // does it. For a later stop the callback has the process.
    if (cancelledBefore) process->signal(SIGTERM);

    // Waiting for the response.
    const fs::path responsePath = session / "response.v1.json";
    // Returns nothing only while the file does not exist yet; any other obstacle throws and ends
    // the wait.
    const auto readResponse = [&]() -> std::optional<ipc::AutomaticLanguageIDResponse> {
        struct stat status {};
        if (::lstat(responsePath.c_str(), &status) != 0) {
            if (errno == ENOENT) return std::nullopt;
            throw platform::foundation::PosixError::fromErrno();
        }
        // Only a regular file has a size worth reading.
        const std::int64_t size = S_ISREG(status.st_mode) ? static_cast<std::int64_t>(status.st_size) : -1;
        // Also catches the -1 given to a folder or a link, since lstat looks at the link itself.
        if (size < 1 || size > maximumResponseByteCount) {
            throw IDError::invalidResponse("Antwortgröße " + std::to_string(size) + " ist unzulässig.");
        }
        try {
            return ipc::AutomaticLanguageIDIPCJSON::read<ipc::AutomaticLanguageIDResponse>(responsePath);
        } catch (const std::exception& error) {
            throw IDError::invalidResponse(error.what());
        }
    };
    const auto start = std::chrono::steady_clock::now();
    // The steady clock is unaffected by changes to the system time. A deadline of zero or less
    // becomes 0.01 seconds.
    const auto deadline = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                      std::chrono::duration<double>(std::max(0.01, configuration_.deadlineSeconds)));
    ipc::AutomaticLanguageIDResponse response;
    // The order within a round matters: the response is looked for before the exit status and the
    // deadline, so an answer that is already there wins over both.
    for (;;) {
        checkCancelled(stop);
        if (auto found = readResponse()) {
            response = std::move(*found);
            break;
        }
        if (const auto status = process->exitStatus()) {
            // The worker may have written its answer and exited between the
            // two looks: its answer counts.
            if (auto found = readResponse()) {
                response = std::move(*found);
                break;
            }
            throw IDError::workerExited(*status, process->stderrTailAfterExit());
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            // Starts the worker's end; Cleanup then calls terminate, which allows the grace
            // period.
            process->signal(SIGTERM);
            throw IDError::timedOut(configuration_.deadlineSeconds);
        }
        pause(std::max(0.005, configuration_.pollIntervalSeconds), stop);
    }

    if (!responseMatches(response, request, process->processID())) {
        throw IDError::invalidResponse("Identität oder Runtime-Vertrag stimmt nicht.");
    }
    // Absent when the worker reports a failure, so the bounds apply to a success alone.
    const auto result = response.result();
    if (result && !withinCandidateBounds(*result)) {
        throw IDError::invalidResponse("Wahrscheinlichkeiten oder Analysegrenzen sind ungültig.");
    }

    process->closeParentPipe();
    const auto exitStatus = process->waitForExit(configuration_.responseExitAllowanceSeconds, stop);
    // A stop also ends waitForExit early with no status. Checked first, it is reported as
    // cancelled and not as a worker that refused to exit.
    checkCancelled(stop);
    if (!exitStatus) throw IDError::invalidResponse("Worker schrieb eine Antwort, beendete sich aber nicht.");

    // Looked at before the exit status, so the worker's own message reaches the caller even when
    // it exits with an error status.
    if (const auto failure = response.failure()) throw IDError::workerFailure(*failure);
    if (*exitStatus != 0) throw IDError::workerExited(*exitStatus, process->stderrTailAfterExit());
    // Dereferencing result relies on a response without a failure holding one.
    return {configuration_.decisionPolicy.decide(*result, systemLocale), *result};
}

} // namespace velmora
