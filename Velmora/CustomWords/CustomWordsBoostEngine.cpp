/*
 * Transcribes audio files in a separate worker process that is started on demand and kept for
 * later jobs. A job is a request file in the session folder plus its id sent to the process; the
 * engine then polls for the response file until it appears, the worker exits, time runs out or the
 * caller cancels. Startups run on background threads and are shared by all who wait for them.
 * mutex_ guards the session, startup task, threads and last results, and is released before
 * waiting for a startup or terminating a worker, because both paths need it again.
 */
#include "Velmora/CustomWords/CustomWordsBoostEngine.h"

#include "Velmora/Domain/CancellationError.h"
#include "Velmora/LanguageWorker/ManagedAutomaticLanguageIDProcess.h"
#include "Velmora/LanguageWorker/WorkerProgramLocation.h"
#include "Velmora/LanguageWorker/WorkerSessionFolders.h"
#include "platform/audio/AudioFileReader.h"
#include "platform/foundation/FileContents.h"
#include "platform/foundation/ProcessProgressWatch.h"
#include "worker-protocol/AudioFileIdentity.h"
#include "worker-protocol/AutomaticLanguageIDRuntimeContract.h"
#include "worker-protocol/CustomWordsBoostContract.h"
#include "worker-protocol/CustomWordsBoostJobRequest.h"
#include "worker-protocol/CustomWordsBoostSessionLayout.h"
#include "worker-protocol/CustomWordsBoostStartRequest.h"
#include "worker-protocol/ParakeetIPCJSON.h"
#include "worker-protocol/ParakeetProcessIdentity.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>

namespace velmora {

namespace fs = std::filesystem;
using platform::foundation::itemExists;
using Layout = ipc::CustomWordsBoostSessionLayout;
using Reason = CustomWordsBoostUnavailableReason;
using Outcome = CustomWordsBoostOutcome;

// One launch attempt that several callers can wait for. Its own mutex lets them wait without
// holding the engine's. The result stays null when the launch failed.
struct CustomWordsBoostEngine::StartupTask {
    std::stop_source stop;
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    std::shared_ptr<Session> result;

    std::shared_ptr<Session> wait() {
        std::unique_lock lock(mutex);
        // Testing `done` covers a startup that ended before the wait began, whose notification is
        // already past.
        finished.wait(lock, [&] { return done; });
        return result;
    }
};

namespace {

// Sleeps `seconds` of real time unless `stop` is requested first.
void pause(double seconds, const std::stop_token& stop) {
    std::mutex mutex;
    std::condition_variable_any condition;
    std::unique_lock lock(mutex);
    // Nothing notifies the condition and the predicate stays false, so only the timeout or the
    // stop request ends the wait. The _any variant is used because it is the one whose waits
    // accept a stop token.
    condition.wait_for(lock, stop, std::chrono::duration<double>(seconds), [] { return false; });
}

// Used on clean-up paths, where a folder that is already gone or cannot be removed must not
// replace the result being reported.
void removeQuietly(const fs::path& path) {
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

// A configured path takes precedence over the installed worker. Either way the file has to pass
// the same checks, and every failure becomes the setup error.
fs::path resolveExecutable(const CustomWordsBoostWorkerConfiguration& configuration) {
    fs::path executable;
    if (configuration.executableURL) {
        executable = *configuration.executableURL;
    } else if (const auto installed = WorkerProgramLocation::find(WorkerProgramLocation::languageWorkerName)) {
        executable = *installed;
    } else {
        throw CustomWordsBoostEngineError::setup;
    }
    struct stat status {};
    const std::string text = executable.string();
    // The path must be absolute and name an executable regular file. lstat does not follow a final
    // symbolic link, so a link to a good executable is refused as well.
    if (text.empty() || text.front() != '/' || ::lstat(executable.c_str(), &status) != 0 || !S_ISREG(status.st_mode) ||
        ::access(executable.c_str(), X_OK) != 0) {
        throw CustomWordsBoostEngineError::setup;
    }
    return executable;
}

} // namespace

CustomWordsBoostEngine::CustomWordsBoostEngine(CustomWordsBoostWorkerConfiguration configuration,
                                               std::shared_ptr<platform::dispatch::Clock> clock)
    : configuration_(std::move(configuration)), clock_(std::move(clock)) {}

// The threads are moved out and joined without the lock, because they take mutex_ themselves
// before they end; joining under it would deadlock. Setting `closing_` first keeps activeSession
// from beginning another startup.
CustomWordsBoostEngine::~CustomWordsBoostEngine() {
    std::vector<BackgroundThread> threads;
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
        if (startupTask_) startupTask_->stop.request_stop();
        threads = std::move(threads_);
    }
    threads.clear(); // joins
    // A background start begun meanwhile found the engine closing.
    std::lock_guard lock(mutex_);
    // Locals are destroyed in reverse order, so the lock is released before `threads` joins what
    // was moved into it.
    threads = std::move(threads_);
}

int CustomWordsBoostEngine::startupCount() const {
    std::lock_guard lock(mutex_);
    return startupCount_;
}

// Describes the latest successful startup and remains after that session has been stopped.
std::optional<ipc::CustomWordsBoostReady> CustomWordsBoostEngine::lastReady() const {
    std::lock_guard lock(mutex_);
    return lastReady_;
}

std::optional<ipc::CustomWordsBoostJobResponse> CustomWordsBoostEngine::lastJobResponse() const {
    std::lock_guard lock(mutex_);
    return lastJobResponse_;
}

// May include threads that have ended, since they are only cleared away when the next one starts.
std::size_t CustomWordsBoostEngine::backgroundThreadCount() const {
    std::lock_guard lock(mutex_);
    return threads_.size();
}

// The caller holds mutex_. Joining an ended thread under it cannot deadlock, because `finished` is
// set after the work has returned and the thread takes no lock afterwards.
void CustomWordsBoostEngine::startThreadLocked(std::function<void()> work) {
    // An ended thread only has to return, so joining it here is quick; a
    // long run otherwise keeps every thread it ever started.
    std::erase_if(threads_, [](const BackgroundThread& background) { return background.finished->load(); });
    auto finished = std::make_shared<std::atomic<bool>>(false);
    threads_.push_back({std::jthread([work = std::move(work), finished] {
                            work();
                            finished->store(true);
                        }),
                        finished});
}

std::optional<pid_t> CustomWordsBoostEngine::workerProcessID() const {
    std::lock_guard lock(mutex_);
    if (!session_) return std::nullopt;
    return session_->process->processID();
}

std::optional<double> CustomWordsBoostEngine::audioDuration(const fs::path& of) {
    try {
        platform::audio::AudioFileReader reader(of);
        const double rate = reader.processingFormat().sampleRate;
        // Written as a negation so that a rate that is not a number is refused along with zero and
        // negative ones. Otherwise 480000 frames at 16000 per second give 30 seconds.
        if (!(rate > 0)) return std::nullopt;
        return static_cast<double>(reader.length()) / rate;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Starts a worker and waits until it reports ready, throwing the setup error for failures up to
// the process launch and the startup error after it. It works on its arguments alone and is called
// without mutex_, so other callers are not held up meanwhile.
std::shared_ptr<CustomWordsBoostEngine::Session>
CustomWordsBoostEngine::launch(const CustomWordsBoostWorkerConfiguration& configuration, std::stop_token stop,
                               const platform::dispatch::Clock& clock) {
    using Contract = ipc::AutomaticLanguageIDRuntimeContract;
    const fs::path executable = resolveExecutable(configuration);
    const auto parent = ipc::ParakeetProcessIdentity::capture(::getpid());
    if (!parent) throw CustomWordsBoostEngineError::setup;

    const auto sessionID = platform::foundation::Uuid::random();
    fs::path folder;
    try {
        WorkerSessionFolders::secureRoot(configuration.ipcRootURL);
        folder = WorkerSessionFolders::createSession(configuration.ipcRootURL, "session-" + sessionID.uuidString());
    } catch (const std::exception&) {
        throw CustomWordsBoostEngineError::setup;
    }

    std::shared_ptr<ManagedAutomaticLanguageIDProcess> process;
    try {
        const ipc::CustomWordsBoostStartRequest start(
            1, sessionID, *parent, fs::absolute(configuration.modelURL).lexically_normal().string(),
            configuration.model, std::string(Contract::whisperCPPVersion),
            std::string(Contract::whisperFrameworkArtifactSHA256), configuration.idleSeconds, configuration.usesGPU);
        // The start message is written before the process exists, so the worker finds it complete.
        // If writing or launching fails, the folder is removed again.
        ipc::ParakeetIPCJSON::writeMessage(start, folder / Layout::startFileName);
        // An override replaces the whole argument list, including the session folder.
        const auto arguments = configuration.workerArgumentsOverride.value_or(
            std::vector<std::string>{std::string(Layout::workerArgument), folder.string()});
        process = ManagedAutomaticLanguageIDProcess::launch(executable, arguments, configuration.environmentOverrides);
    } catch (const std::exception&) {
        removeQuietly(folder);
        throw CustomWordsBoostEngineError::setup;
    }

    // Always throws; the return type only allows `return abandon()` in the loop. The worker is
    // ended before its folder is removed, so that it does not lose its files while running.
    const auto abandon = [&]() -> std::shared_ptr<Session> {
        process->terminate(configuration.terminationGraceSeconds);
        removeQuietly(folder);
        throw CustomWordsBoostEngineError::startup;
    };
    const double deadline = clock.uptime() + configuration.startupTimeoutSeconds;
    platform::foundation::ProcessProgressWatch signsOfLife(process->processID(), startupActivityMicroseconds);
    std::optional<double> lastSignOfLife;
    for (;;) {
        if (stop.stop_requested()) return abandon();
        if (itemExists(folder / Layout::readyFileName)) {
            try {
                auto ready = ipc::ParakeetIPCJSON::read<ipc::CustomWordsBoostReady>(folder / Layout::readyFileName);
                // Both the session and the process must match. A ready file that is foreign or
                // unreadable is not read a second time but ends the startup.
                if (ready.sessionID == sessionID && ready.workerIdentity.processID == process->processID()) {
                    return std::make_shared<Session>(Session{process, folder, sessionID, std::move(ready)});
                }
            } catch (const std::exception&) {
            }
            return abandon();
        }
        if (itemExists(folder / Layout::failureFileName)) return abandon();
        if (process->exitStatus()) return abandon();
        const double now = clock.uptime();
        if (signsOfLife.gotOn()) lastSignOfLife = now;
        // Past the deadline, a worker that still shows activity gets more time. With a deadline at
        // 100 and a stall limit of 10, one last seen active at 95 is given up at 105, and one
        // never seen active at 100.
        if (now >= deadline && (!lastSignOfLife || now - *lastSignOfLife >= startupStallSeconds)) return abandon();
        pause(startupPollSeconds, stop);
    }
}

// The unused lock parameter makes the caller show that it holds mutex_, which the changes to the
// task, counter and thread list need. The new thread cannot publish its result until that lock is
// released.
std::shared_ptr<CustomWordsBoostEngine::StartupTask>
CustomWordsBoostEngine::beginStartup(std::unique_lock<std::mutex>&) {
    auto task = std::make_shared<StartupTask>();
    startupTask_ = task;
    ++startupCount_;
    startThreadLocked([this, task] {
        std::shared_ptr<Session> session;
        try {
            // Any exception leaves `session` null, which is how waiting callers learn of the
            // failure.
            session = launch(configuration_, task->stop.get_token(), *clock_);
        } catch (...) {
        }
        {
            std::lock_guard lock(mutex_);
            // The task is cleared and the session set under one lock, so no caller can find
            // neither and begin a second startup.
            if (startupTask_ == task) startupTask_.reset();
            if (session) {
                session_ = session;
                lastReady_ = session->ready;
                lastStartupFailure_.reset();
            } else {
                // A cancelled startup counts as failed too.
                lastStartupFailure_ = clock_->uptime();
            }
        }
        // Waiters are woken only after the engine's state is up to date; shutdown relies on this
        // to find the session once its wait ends.
        std::lock_guard lock(task->mutex);
        task->result = session;
        task->done = true;
        task->finished.notify_all();
    });
    return task;
}

// Returns a running session, joins a startup in progress or begins one, and blocks until that has
// ended. Null means that no worker is to be had now.
std::shared_ptr<CustomWordsBoostEngine::Session> CustomWordsBoostEngine::activeSession() {
    std::unique_lock lock(mutex_);
    // stop takes mutex_ itself, so the lock is given up around it. The condition is tested again
    // afterwards because another thread may have installed a new session in between.
    while (session_ && session_->process->exitStatus()) {
        const auto dead = session_;
        lock.unlock();
        stop(dead);
        lock.lock();
    }
    if (session_) return session_;
    if (startupTask_) {
        const auto task = startupTask_;
        lock.unlock();
        return task->wait();
    }
    if (closing_) return nullptr;
    // With a cool-down of 30 seconds, a startup that failed at uptime 200 keeps new ones from
    // beginning until 230.
    if (lastStartupFailure_ && clock_->uptime() - *lastStartupFailure_ < startupCoolDownSeconds) return nullptr;
    // A missing model is not recorded as a failed startup, so the worker can start as soon as the
    // model is there.
    if (!itemExists(configuration_.modelURL)) return nullptr;
    const auto task = beginStartup(lock);
    lock.unlock();
    return task->wait();
}

// Never waits for a worker: without a running one it returns null, and a later call can find the
// session that the background thread has brought up.
std::shared_ptr<CustomWordsBoostEngine::Session> CustomWordsBoostEngine::runningSessionOrStartInBackground() {
    std::lock_guard lock(mutex_);
    if (session_ && !session_->process->exitStatus()) return session_;
    if (startupTask_ || closing_) return nullptr;
    // Two calls may both get here before a startup is registered. Their threads still share one
    // launch, because activeSession checks again under the lock.
    startThreadLocked([this] { activeSession(); });
    return nullptr;
}

// Must be called without mutex_, which it takes at the end. The ids are compared so that stopping
// an old session does not clear a newer one.
void CustomWordsBoostEngine::stop(const std::shared_ptr<Session>& session) {
    session->process->terminate(configuration_.terminationGraceSeconds);
    removeQuietly(session->sessionURL);
    std::lock_guard lock(mutex_);
    if (session_ && session_->sessionID == session->sessionID) session_.reset();
}

// Blocks until the startup has ended. The result is discarded, so a failure shows only in later
// calls.
void CustomWordsBoostEngine::prewarm() {
    activeSession();
}

// Ends a startup first and the session second, since a launch may still succeed just as it is
// asked to stop. `closing_` stays unset, so the engine can start a worker again later.
void CustomWordsBoostEngine::shutdown() {
    std::shared_ptr<StartupTask> task;
    {
        std::lock_guard lock(mutex_);
        task = startupTask_;
    }
    if (task) {
        task->stop.request_stop();
        task->wait();
    }
    std::shared_ptr<Session> session;
    {
        std::lock_guard lock(mutex_);
        session = session_;
    }
    if (session) stop(session);
}

CustomWordsBoostOutcome CustomWordsBoostEngine::transcribe(const fs::path& audioURL, const std::string& languageCode,
                                                           const std::vector<std::string>& terms,
                                                           std::stop_token stop) {
    if (!itemExists(configuration_.modelURL)) return Outcome::unavailable(Reason::modelMissing);
    // Depending on the configuration, the first job either waits for the worker or is turned away
    // as not ready while the worker starts in the background.
    const auto session = configuration_.waitsForWorkerStartup ? activeSession() : runningSessionOrStartInBackground();
    if (!session) {
        return Outcome::unavailable(configuration_.waitsForWorkerStartup ? Reason::workerUnavailable
                                                                         : Reason::notReady);
    }

    ipc::AudioFileIdentity identity;
    try {
        identity = ipc::AudioFileIdentity::capture(audioURL);
    } catch (const std::exception&) {
        return Outcome::unavailable(Reason::rejected);
    }
    // An unknown duration counts as 0: the job passes the length check and gets the base timeout
    // alone.
    const double duration = audioDuration(audioURL).value_or(0);
    if (duration > ipc::CustomWordsBoostContract::maximumAudioSeconds) return Outcome::unavailable(Reason::rejected);

    const auto jobID = platform::foundation::Uuid::random();
    const ipc::CustomWordsBoostJobRequest request{1,        session->sessionID, jobID, audioURL.string(),
                                                  identity, languageCode,       terms};
    if (!request.isValid()) return Outcome::unavailable(Reason::rejected);

    const fs::path requestPath = session->sessionURL / Layout::requestFileName(jobID);
    const fs::path responsePath = session->sessionURL / Layout::responseFileName(jobID);
    // Removes both files on every way out, including the exception on cancelling. The references
    // stay valid because the paths are declared earlier and so destroyed later.
    struct JobFiles {
        const fs::path& request;
        const fs::path& response;
        ~JobFiles() {
            std::error_code ignored;
            fs::remove(request, ignored);
            fs::remove(response, ignored);
        }
    } jobFiles{requestPath, responsePath};

    const double start = clock_->uptime();
    try {
        // The request file has to be complete before the id is sent, since the id is what tells
        // the worker of the job.
        ipc::ParakeetIPCJSON::writeMessage(request, requestPath);
        session->process->send(jobID.uuidString());
    } catch (const std::exception&) {
        // The stop token parameter hides the member function of the same name, hence the explicit
        // `this`.
        this->stop(session);
        return Outcome::unavailable(Reason::workerFailed);
    }
    // Longer audio gets more time: 30 seconds at 2 per audio second plus a base of 10 allow 70
    // seconds, counted from before the request was written.
    const double deadline = start + std::max(duration, 0.0) * configuration_.jobTimeoutPerAudioSecond +
                            configuration_.jobBaseTimeoutSeconds;
    for (;;) {
        if (stop.stop_requested()) {
            // Cancelling ends the worker along with the job, so the next job needs a new startup.
            this->stop(session);
            throw CancellationError();
        }
        // Looked for before the worker's exit and the deadline, so an answer already written
        // counts even if the worker has just ended.
        if (itemExists(responsePath)) {
            ipc::CustomWordsBoostJobResponse response;
            try {
                response = ipc::ParakeetIPCJSON::read<ipc::CustomWordsBoostJobResponse>(responsePath);
            } catch (const std::exception&) {
                this->stop(session);
                return Outcome::unavailable(Reason::workerFailed);
            }
            // An answer for another session or job means the exchange is out of step, so the
            // worker is given up rather than asked again.
            if (response.sessionID != session->sessionID || response.jobID != jobID) {
                this->stop(session);
                return Outcome::unavailable(Reason::workerFailed);
            }
            {
                std::lock_guard lock(mutex_);
                lastJobResponse_ = response;
            }
            if (response.text && !response.failureKind) {
                return Outcome::transcribed(*response.text, clock_->uptime() - start);
            }
            // A failure the worker reports itself, or an answer without text, concerns this job
            // only; the session stays for the next one.
            return Outcome::unavailable(Reason::rejected);
        }
        if (session->process->exitStatus()) {
            this->stop(session);
            return Outcome::unavailable(Reason::workerFailed);
        }
        if (clock_->uptime() >= deadline) {
            this->stop(session);
            return Outcome::unavailable(Reason::timedOut);
        }
        // A stop request ends the pause early, so cancelling does not have to wait out the polling
        // interval.
        pause(configuration_.pollIntervalSeconds, stop);
    }
}

} // namespace velmora
