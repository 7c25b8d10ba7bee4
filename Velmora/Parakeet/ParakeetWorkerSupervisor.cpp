#include "Velmora/Parakeet/ParakeetWorkerSupervisor.h"

#include "Velmora/LanguageWorker/WorkerSessionFolders.h"
#include "platform/foundation/FileContents.h"
#include "platform/foundation/ProcessProgressWatch.h"
#include "worker-protocol/ParakeetIPCJSON.h"
#include "worker-protocol/ParakeetProcessIdentity.h"
#include "worker-protocol/ParakeetWorkerBootstrap.h"
#include "worker-protocol/ParakeetWorkerHello.h"
#include "worker-protocol/ParakeetWorkerReady.h"
#include "worker-protocol/ParakeetWorkerSessionLayout.h"
#include "worker-protocol/ParakeetWorkerStartupFailure.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

namespace velmora {

namespace fs = std::filesystem;
using ipc::ParakeetIPCJSON;
using ipc::ParakeetWorkerSessionLayout;
using platform::foundation::itemExists;
using Layout = ParakeetWorkerSessionLayout;

namespace {

// A record file that is missing or cannot be read or decoded counts as not
// yet written: the worker replaces its files atomically, so this only
// happens before the first write or with a foreign file, which the worker's
// next write replaces. The read is bounded, so a FIFO, a device or a huge
// file put there costs one refused open per poll until the start's deadline.
template <class Record>
std::optional<Record> readRecord(const fs::path& url) {
    try {
        if (!itemExists(url)) return std::nullopt;
        return ParakeetIPCJSON::read<Record>(url);
    } catch (...) {
        return std::nullopt;
    }
}

void removeQuietly(const fs::path& folder) {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

std::string standardizedPath(const fs::path& url) {
    fs::path path = url.lexically_normal();
    if (!path.has_filename() && path.has_parent_path() && path != path.root_path()) path = path.parent_path();
    return path.string();
}

double secondsUntil(ParakeetWorkerSupervisor::Clock::time_point deadline,
                    ParakeetWorkerSupervisor::Clock::time_point now) {
    return std::chrono::duration<double>(deadline - now).count();
}

} // namespace

ParakeetWorkerSupervisor::ParakeetWorkerSupervisor(ParakeetWorkerConfiguration configuration, TimeSource now)
    : configuration_(std::move(configuration)), now_(std::move(now)) {}

PersistentWorkerSession ParakeetWorkerSupervisor::startSession(const fs::path& executableURL,
                                                               Clock::time_point deadline,
                                                               bool includesInitialModelSetup, double timeout,
                                                               const ProgressHandler& setupProgressHandler,
                                                               std::stop_token stop) {
    cleanupStaleSessions();

    const auto ownIdentity = ipc::ParakeetProcessIdentity::capture(::getpid());
    if (!ownIdentity)
        throw ParakeetTranscriptionError::invalidResponse("Identität des App-Prozesses konnte nicht ermittelt werden.");

    PersistentWorkerSession session;
    session.sessionID = platform::foundation::Uuid::random();
    // Made exclusively, mode 0700, with the root checked to be ours alone:
    // no other user can plant or read the session's files.
    session.rootURL =
        WorkerSessionFolders::createSession(configuration_.ipcRootURL, Layout::sessionFolderName(session.sessionID));
    session.inboxURL = session.rootURL / Layout::inboxFolderName;
    session.outboxURL = session.rootURL / Layout::outboxFolderName;
    session.scratchURL = session.rootURL / Layout::scratchFolderName;
    for (const fs::path& folder : {session.inboxURL, session.outboxURL, session.scratchURL}) {
        fs::create_directory(folder);
        fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
    }

    const ipc::ParakeetWorkerBootstrap bootstrap(ipc::ParakeetWorkerBootstrap::currentSchemaVersion, session.sessionID,
                                                 *ownIdentity, standardizedPath(configuration_.modelDirectoryURL),
                                                 configuration_.modelVariant);
    const fs::path bootstrapURL = session.rootURL / Layout::bootstrapFileName;
    ParakeetIPCJSON::writeMessage(bootstrap, bootstrapURL);

    auto environment = configuration_.environmentOverrides;
    environment["TMPDIR"] = session.scratchURL.string() + "/";

    try {
        session.process = ManagedParakeetProcess::launch(
            executableURL, {std::string(Layout::bootstrapArgument), bootstrapURL.string()}, environment);
    } catch (...) {
        removeQuietly(session.rootURL);
        throw;
    }

    {
        std::lock_guard lock(stateMutex_);
        startingWorker_ = StartingWorker{bootstrap, session.rootURL, session.process};
    }
    // Once this start has ended, either way, its worker is no longer loading.
    struct ForgetStartingWorker {
        ParakeetWorkerSupervisor& supervisor;
        ~ForgetStartingWorker() {
            std::lock_guard lock(supervisor.stateMutex_);
            supervisor.startingWorker_.reset();
        }
    } forgetStartingWorker{*this};

    try {
        const auto sleepInterval = std::chrono::duration<double>(std::max(configuration_.pollIntervalSeconds, 0.005));
        auto cancelled = [&] { return currentJobWasCancelled.load() || stop.stop_requested(); };
        const pid_t workerID = session.process->processID();

        const auto helloStart = now_();
        const double helloAllowance =
            std::max(0.0, std::min(configuration_.helloTimeoutSeconds, secondsUntil(deadline, helloStart)));
        const auto helloLimit =
            helloStart + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(helloAllowance));

        auto judgeHello = [&](const ipc::ParakeetWorkerHello& hello) {
            if (!hello.isAcceptedByApplication(bootstrap, workerID, configuration_.validatesWorkerProcessIdentity))
                throw ParakeetTranscriptionError::invalidResponse(
                    "Worker-Hello stimmt nicht mit Prozess und IPC-Vertrag überein.");
            return hello;
        };
        auto sessionFailure = [&] {
            const auto failure =
                readRecord<ipc::ParakeetWorkerStartupFailure>(session.rootURL / Layout::startupFailureFileName);
            if (failure && failure->isAcceptedByApplication(bootstrap))
                throw ParakeetTranscriptionError::workerFailure(failure->failure);
        };

        // Whether the starting worker gets on, from its launch to its ready
        // record: a worker waiting for the drive does while its reads and
        // faults move; one held in the kernel with nothing moving (a drive
        // that answers nothing) is no more alive than a stopped one.
        platform::foundation::ProcessProgressWatch signsOfLife(workerID, loadActivityMicroseconds);
        // When the starting worker last showed a sign of life before its hello.
        std::optional<Clock::time_point> lastHelloActivity;
        bool toldOfSlowStart = false;
        const auto noteHelloActivity = [&](Clock::time_point now) {
            if (signsOfLife.gotOn()) lastHelloActivity = now;
        };

        std::optional<ipc::ParakeetWorkerHello> hello;
        while (!hello) {
            if (auto record = readRecord<ipc::ParakeetWorkerHello>(session.rootURL / Layout::helloFileName)) {
                hello = judgeHello(*record);
                break;
            }
            sessionFailure();
            if (cancelled()) throw ParakeetTranscriptionError::cancelled();
            if (const auto status = session.process->exitStatus()) {
                // A worker may write its hello and end at once; the record
                // still counts.
                if (auto record = readRecord<ipc::ParakeetWorkerHello>(session.rootURL / Layout::helloFileName)) {
                    hello = judgeHello(*record);
                    break;
                }
                throw ParakeetTranscriptionError::workerExitedBeforeHello(*status,
                                                                          session.process->stderrTailAfterExit());
            }
            const auto now = now_();
            noteHelloActivity(now);
            if (now >= helloLimit) {
                // Past the hello time only a worker that is still getting
                // on is waited for, and never past the job's deadline.
                const bool alive = lastHelloActivity && secondsUntil(now, *lastHelloActivity) < helloStallSeconds;
                if (!alive || now >= deadline) {
                    if (!toldOfSlowStart) throw ParakeetTranscriptionError::workerStartupTimedOut(helloAllowance);
                    if (now >= deadline) throw ParakeetTranscriptionError::timedOut(timeout, includesInitialModelSetup);
                    throw ParakeetTranscriptionError::workerStartupTimedOut(secondsUntil(now, helloStart));
                }
                if (!toldOfSlowStart) {
                    toldOfSlowStart = true;
                    SlowStartHandler handler;
                    {
                        std::lock_guard lock(stateMutex_);
                        handler = slowStartHandler_;
                    }
                    if (handler) handler();
                }
            }
            std::this_thread::sleep_for(sleepInterval);
        }
        session.process->markProcessGroupVerified();
        session.workerInstanceID = hello->workerInstanceID;

        auto judgeReady = [&](const ipc::ParakeetWorkerReady& ready) {
            if (!ready.isAcceptedByApplication(bootstrap, *hello))
                throw ParakeetTranscriptionError::invalidResponse("Worker-Ready stimmt nicht mit dem Hello überein.");
            return ready;
        };
        std::optional<ipc::ParakeetModelSetupProgress> lastForwarded;
        // When the loading worker last showed a sign of life.
        std::optional<Clock::time_point> lastLoadActivity;
        for (;;) {
            const auto progress =
                readRecord<ipc::ParakeetModelSetupProgress>(session.rootURL / Layout::modelSetupProgressFileName);
            const bool isOwnProgress = progress && progress->sessionID == session.sessionID &&
                                       progress->workerInstanceID == hello->workerInstanceID;
            if (setupProgressHandler && isOwnProgress && progress != lastForwarded &&
                progress->isValidSuccessor(lastForwarded)) {
                setupProgressHandler(*progress);
                lastForwarded = progress;
            }
            if (isOwnProgress && progress->phase == ipc::ParakeetModelSetupPhase::preparing) {
                const bool gotOn = signsOfLife.gotOn();
                const auto now = now_();
                if (!lastLoadActivity || gotOn) {
                    lastLoadActivity = now;
                } else if (secondsUntil(now, *lastLoadActivity) >= loadStallSeconds && dictationWaitsForPreparation()) {
                    // A warm-up whose load has stopped: the dictation behind
                    // it starts a worker of its own rather than waiting for
                    // this one's deadline. The folder proved itself, so its
                    // ready marker stays.
                    throw ParakeetTranscriptionError::workerStartupTimedOut(loadStallSeconds);
                }
            }
            if (auto ready = readRecord<ipc::ParakeetWorkerReady>(session.rootURL / Layout::readyFileName)) {
                session.modelWasAlreadyInstalled = judgeReady(*ready).modelWasAlreadyInstalled;
                break;
            }
            sessionFailure();
            if (cancelled()) throw ParakeetTranscriptionError::cancelled();
            if (const auto status = session.process->exitStatus()) {
                if (auto ready = readRecord<ipc::ParakeetWorkerReady>(session.rootURL / Layout::readyFileName)) {
                    session.modelWasAlreadyInstalled = judgeReady(*ready).modelWasAlreadyInstalled;
                    break;
                }
                throw ParakeetTranscriptionError::workerExited(*status, session.process->stderrTailAfterExit());
            }
            if (now_() >= deadline) throw ParakeetTranscriptionError::timedOut(timeout, includesInitialModelSetup);
            std::this_thread::sleep_for(sleepInterval);
        }
    } catch (...) {
        terminate(session.process, session.rootURL, false);
        throw;
    }
    session.nextSequence = 1;
    return session;
}

void ParakeetWorkerSupervisor::setSlowStartHandler(SlowStartHandler handler) {
    std::lock_guard lock(stateMutex_);
    slowStartHandler_ = std::move(handler);
}

bool ParakeetWorkerSupervisor::isLoadingProvenModel() const {
    std::optional<StartingWorker> starting;
    {
        std::lock_guard lock(stateMutex_);
        starting = startingWorker_;
    }
    if (!starting || starting->process->exitStatus()) return false;
    std::error_code error;
    if (fs::exists(starting->rootURL / Layout::startupFailureFileName, error)) return false;
    const auto hello = readRecord<ipc::ParakeetWorkerHello>(starting->rootURL / Layout::helloFileName);
    if (!hello || !hello->isAcceptedByApplication(starting->bootstrap, starting->process->processID(),
                                                  configuration_.validatesWorkerProcessIdentity))
        return false;
    // The worker publishes "preparing" only for a folder that has proven
    // itself (found intact or just installed and verified), and before it
    // removes the folder's markers for the load.
    const auto progress =
        readRecord<ipc::ParakeetModelSetupProgress>(starting->rootURL / Layout::modelSetupProgressFileName);
    return progress && progress->sessionID == starting->bootstrap.sessionID &&
           progress->workerInstanceID == hello->workerInstanceID && progress->isStructurallyValid() &&
           progress->phase == ipc::ParakeetModelSetupPhase::preparing;
}

void ParakeetWorkerSupervisor::stopSession(bool graceful) {
    if (!session) return;
    // Nothing may use a session that is going away.
    PersistentWorkerSession ending = std::move(*session);
    session.reset();
    publishLiveProcess();
    terminate(ending.process, ending.rootURL, graceful);
}

void ParakeetWorkerSupervisor::terminate(const std::shared_ptr<ManagedParakeetProcess>& process,
                                         const fs::path& sessionRootURL, bool graceful) {
    const double grace = std::max(configuration_.terminationGraceSeconds, 0.0);
    if (graceful && !process->exitStatus()) {
        try {
            process->send(std::string(Layout::shutdownCommand));
        } catch (...) {
            // The worker has closed its input; the signals below still end it.
        }
        process->waitForExit(grace);
    }
    if (!process->exitStatus()) {
        process->signal(SIGTERM);
        if (!process->waitForExit(grace)) {
            process->signal(SIGKILL);
            process->waitForExit();
        }
    }
    removeQuietly(sessionRootURL);
}

void ParakeetWorkerSupervisor::cleanupStaleSessions() {
    const fs::path& root = configuration_.ipcRootURL;
    WorkerSessionFolders::secureRoot(root);
    const std::string prefix = "session-";
    for (const auto& entry : fs::directory_iterator(root)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(prefix, 0) != 0) continue;
        const auto folderID = platform::foundation::Uuid::parse(name.substr(prefix.size()));
        if (!folderID) continue;
        struct stat status {};
        if (::lstat(entry.path().c_str(), &status) != 0) continue;
        if (!S_ISDIR(status.st_mode) || status.st_uid != ::geteuid()) continue;
        const auto bootstrap = readRecord<ipc::ParakeetWorkerBootstrap>(entry.path() / Layout::bootstrapFileName);
        if (!bootstrap || bootstrap->schemaVersion != 1 || bootstrap->sessionID != *folderID ||
            bootstrap->runtimeContractID != ipc::artifactManifestID(bootstrap->modelVariant))
            continue;
        const auto hello = readRecord<ipc::ParakeetWorkerHello>(entry.path() / Layout::helloFileName);
        const bool workerMayLive = hello && hello->workerIdentity.isCurrent();
        if (!bootstrap->parentIdentity.isCurrent() && !workerMayLive) removeQuietly(entry.path());
    }
}

std::optional<ParakeetWorkerSupervisor::ResponseRead>
ParakeetWorkerSupervisor::tryReadValidatedResponse(const fs::path& url,
                                                   const ipc::ParakeetTranscriptionRequest& request) const {
    // A link, even a dangling one, is no answer the worker wrote: it fails
    // the job now rather than at its deadline.
    if (!itemExists(url)) return std::nullopt;
    try {
        const auto response = ParakeetIPCJSON::read<ipc::ParakeetTranscriptionResponse>(url);
        if (response.schemaVersion == 3 && response.sessionID == request.sessionID &&
            response.workerInstanceID == request.workerInstanceID && response.sequence == request.sequence &&
            response.requestID == request.requestID)
            return ResponseRead(response);
        return ResponseRead(
            ParakeetTranscriptionError::invalidResponse("Session, Worker, Sequenz oder Request-ID stimmt nicht."));
    } catch (const std::exception& failure) {
        return ResponseRead(ParakeetTranscriptionError::invalidResponse(failure.what()));
    }
}

} // namespace velmora
