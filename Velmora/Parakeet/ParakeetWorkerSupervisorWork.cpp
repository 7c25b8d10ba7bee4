// The supervisor's work queue with its pump, cancellation, release and
// shutdown, and the executions of a preparation and of a transcription job.
#include "Velmora/Parakeet/ParakeetWorkerSupervisor.h"

#include "worker-protocol/ParakeetIPCJSON.h"

#include <signal.h>

#include <algorithm>
#include <exception>
#include <future>

namespace velmora {

namespace fs = std::filesystem;
using platform::foundation::Uuid;

namespace {

// How many completed ids a late cancellation is checked against.
constexpr std::size_t completedMemoryLimit = 64;

// The reference points into the given item, so it must not be used after that item is moved.
// enqueue reads it before its push_back for that reason.
const Uuid& jobIDOf(const PendingParakeetWork& work) {
    return std::visit([](const auto& item) -> const Uuid& { return item.jobID; }, work);
}

// A promise takes a result once, and a second one throws std::future_error. Callers therefore take
// the item off the queue, or keep it from entering, before they resume it.
void resumeCancelled(const PendingParakeetWork& work) {
    std::visit([](const auto& item) { item.resumeCancelled(); }, work);
}

// The cast drops whatever is finer than one tick of the clock.
ParakeetWorkerSupervisor::Clock::time_point after(ParakeetWorkerSupervisor::Clock::time_point start, double seconds) {
    return start + std::chrono::duration_cast<ParakeetWorkerSupervisor::Clock::duration>(
                       std::chrono::duration<double>(seconds));
}

// Works on the text of the path alone: "/a/b/../c.wav" becomes "/a/c.wav", and symbolic links are
// not resolved. A trailing slash leaves an empty file name, so "/a/b/" is cut to "/a/b", while the
// root "/" stays as it is.
std::string standardizedAudioPath(const fs::path& url) {
    fs::path path = url.lexically_normal();
    if (!path.has_filename() && path.has_parent_path() && path != path.root_path()) path = path.parent_path();
    return path.string();
}

// Uses the overload that reports through an error code, because it runs in a destructor, where a
// throw during unwinding would end the program. A file that does not exist is no error.
void removeFileQuietly(const fs::path& url) {
    std::error_code ignored;
    fs::remove(url, ignored);
}

} // namespace

// The pump must have been joined before the members go: destroying a joinable std::thread
// terminates the program.
ParakeetWorkerSupervisor::~ParakeetWorkerSupervisor() {
    shutdown();
}

// Limits the recognition part first and adds the setup allowance afterwards, so the total may
// exceed the maximum. With a minimum of 30, a maximum of 600, a multiplier of 2 and an overhead of
// 10, 60 seconds of audio give 130, 5 seconds give 20 and so 30, and 1000 seconds give 2010 and so
// 600. If the minimum were above the maximum, the maximum would win.
double ParakeetWorkerSupervisor::jobTimeout(const ParakeetWorkerDeadlinePolicy& policy, double audioDuration,
                                            bool includesInitialModelSetup) {
    const double recognition =
        std::min(policy.maximumRecognitionSeconds,
                 std::max(policy.minimumRecognitionSeconds,
                          audioDuration * policy.audioDurationMultiplier + policy.recognitionOverheadSeconds));
    return recognition + (includesInitialModelSetup ? policy.initialModelSetupAllowance : 0);
}

// With no audio, the recognition part comes from the overhead and the policy's limits. The hello
// timeout is a lower bound, so a short policy cannot cut off the wait for the worker's hello.
double ParakeetWorkerSupervisor::preparationTimeout(const ParakeetWorkerConfiguration& configuration,
                                                    bool includesInitialModelSetup) {
    return std::max(jobTimeout(configuration.deadlinePolicy, 0, includesInitialModelSetup),
                    configuration.helloTimeoutSeconds);
}

// Blocks the calling thread until the item's promise is resumed, by the pump, a cancellation or a
// shutdown. A failure of the job is rethrown here by get().
ipc::ParakeetTranscriptionResponse
ParakeetWorkerSupervisor::submit(const fs::path& executableURL, const fs::path& audioURL,
                                 const ipc::AudioFileIdentity& audioIdentity, double audioDuration,
                                 const ipc::ParakeetTranscriptionLanguageMode& languageMode,
                                 bool includesInitialModelSetup, std::stop_token stop) {
    PendingParakeetJob job;
    job.jobID = Uuid::random();
    job.executableURL = executableURL;
    job.audioURL = audioURL;
    job.audioIdentity = audioIdentity;
    job.audioDuration = audioDuration;
    job.languageMode = languageMode;
    job.includesInitialModelSetup = includesInitialModelSetup;
    job.continuation = std::make_shared<std::promise<ipc::ParakeetTranscriptionResponse>>();
    // Taken before the item is handed over, since the move leaves the local continuation empty.
    auto result = job.continuation->get_future();
    const Uuid jobID = job.jobID;
    // A stop that is already requested runs the cancellation right here,
    // before the item arrives: the id then waits for it.
    std::stop_callback onStop(stop, [this, jobID] { cancel(jobID); });
    enqueue(std::move(job));
    return result.get();
}

// Takes the same way through the queue as submit. If a usable worker already exists when its turn
// comes, it returns without a single call of the progress handler.
void ParakeetWorkerSupervisor::prepare(const fs::path& executableURL, bool includesInitialModelSetup,
                                       ProgressHandler progressHandler, std::stop_token stop) {
    PendingParakeetPreparation preparation;
    preparation.jobID = Uuid::random();
    preparation.executableURL = executableURL;
    preparation.includesInitialModelSetup = includesInitialModelSetup;
    preparation.progressHandler = std::move(progressHandler);
    preparation.continuation = std::make_shared<std::promise<void>>();
    auto result = preparation.continuation->get_future();
    const Uuid jobID = preparation.jobID;
    // The callback's destructor waits for a cancellation still running on another thread, so none
    // started by this token uses the supervisor after prepare returns.
    std::stop_callback onStop(stop, [this, jobID] { cancel(jobID); });
    enqueue(std::move(preparation));
    result.get();
}

void ParakeetWorkerSupervisor::enqueue(PendingParakeetWork work) {
    std::unique_lock lock(stateMutex_);
    const Uuid& jobID = jobIDOf(work);
    const auto waiting = std::find(cancelledBeforeEnqueue_.begin(), cancelledBeforeEnqueue_.end(), jobID);
    const bool cancelledEarlier = waiting != cancelledBeforeEnqueue_.end();
    // The remembered id has done its work with this one match, and removing it frees its place in
    // the bounded memory.
    if (cancelledEarlier) cancelledBeforeEnqueue_.erase(waiting);
    if (isShuttingDown_ || cancelledEarlier) {
        lock.unlock();
        resumeCancelled(work);
        return;
    }
    queue_.push_back(std::move(work));
    startPumpIfNeeded(lock);
}

// The caller must hold stateMutex_; the lock parameter is there to show it. A running pump needs
// no wake-up: it looks at the queue under the same mutex before it ends, so it finds an item added
// just before. During a release nothing starts, and releaseIdleSession calls this again when it is
// done.
void ParakeetWorkerSupervisor::startPumpIfNeeded(std::unique_lock<std::mutex>& stateLock) {
    (void)stateLock;
    if (isShuttingDown_ || isReleasingIdleSession_ || queue_.empty() || pumpRunning_) return;
    // The previous pump has given up the lock for good; only its return is left.
    if (pumpThread_.joinable()) pumpThread_.join();
    pumpRunning_ = true;
    pumpThread_ = std::thread([this] { pump(); });
}

// Runs the items one at a time in queue order and ends when the queue is empty, so the thread
// exists only while there is work; the worker session outlives it.
void ParakeetWorkerSupervisor::pump() {
    for (;;) {
        PendingParakeetWork item;
        {
            std::lock_guard lock(stateMutex_);
            if (queue_.empty() || isShuttingDown_ || isReleasingIdleSession_) {
                pumpRunning_ = false;
                pumpEnded_.notify_all();
                return;
            }
            item = std::move(queue_.front());
            queue_.pop_front();
            // Set in the same locked section that takes the item off the queue. Otherwise a
            // cancellation in between would find the id in neither place and store it as one that
            // is yet to arrive.
            currentJobID_ = jobIDOf(item);
            currentItemIsPreparation_ = std::holds_alternative<PendingParakeetPreparation>(item);
            currentJobWasCancelled = false;
        }

        std::exception_ptr failure;
        std::optional<ipc::ParakeetTranscriptionResponse> response;
        {
            // Held for the whole item, so a release or shutdown cannot stop the session under a
            // running job. The item's code locks stateMutex_ while this is held, so sessionMutex_
            // must never be requested by a thread that holds stateMutex_, or the two could
            // deadlock.
            std::lock_guard operation(sessionMutex_);
            try {
                if (const auto* job = std::get_if<PendingParakeetJob>(&item))
                    response = runJob(*job);
                else
                    runPreparation(std::get<PendingParakeetPreparation>(item));
            } catch (...) {
                // Kept for the waiting caller; an exception leaving the thread function would
                // terminate the program.
                failure = std::current_exception();
            }
        }

        {
            std::lock_guard lock(stateMutex_);
            // Recorded before the caller is resumed, so a cancellation arriving after the result
            // is recognised as late. The 65th id pushes out the oldest.
            recentlyCompleted_.push_back(*currentJobID_);
            if (recentlyCompleted_.size() > completedMemoryLimit) recentlyCompleted_.pop_front();
            currentJobID_.reset();
            currentItemIsPreparation_ = false;
            currentJobWasCancelled = false;
        }
        // Resumed last and without a lock: a caller that continues from here no longer finds its
        // own job marked as current, and can release the idle session at once.
        std::visit(
            [&](const auto& work) {
                if (failure)
                    work.continuation->set_exception(failure);
                else if constexpr (std::is_same_v<std::decay_t<decltype(work)>, PendingParakeetJob>)
                    work.continuation->set_value(std::move(*response));
                else
                    work.continuation->set_value();
            },
            item);
    }
}

// Looks for the id in order as queued, running, completed and already remembered. An id found
// nowhere is stored for enqueue, which then refuses the item.
void ParakeetWorkerSupervisor::cancel(const Uuid& jobID) {
    std::unique_lock lock(stateMutex_);
    const auto queued =
        std::find_if(queue_.begin(), queue_.end(), [&](const auto& work) { return jobIDOf(work) == jobID; });
    if (queued != queue_.end()) {
        PendingParakeetWork item = std::move(*queued);
        queue_.erase(queued);
        lock.unlock();
        resumeCancelled(item);
        return;
    }
    if (currentJobID_ == jobID) {
        // The flag, not the signal, makes the job end as cancelled. Without a published process
        // there is nothing to signal yet, and ensureSession finds the flag after the start.
        currentJobWasCancelled = true;
        if (liveProcess_) liveProcess_->signal(SIGTERM);
        return;
    }
    if (std::find(recentlyCompleted_.begin(), recentlyCompleted_.end(), jobID) != recentlyCompleted_.end()) return;
    if (std::find(cancelledBeforeEnqueue_.begin(), cancelledBeforeEnqueue_.end(), jobID) !=
        cancelledBeforeEnqueue_.end())
        return;
    cancelledBeforeEnqueue_.push_back(jobID);
    // Ids whose item never arrives would otherwise pile up; the oldest is forgotten first.
    if (cancelledBeforeEnqueue_.size() > cancellationMemoryLimit) cancelledBeforeEnqueue_.pop_front();
}

std::size_t ParakeetWorkerSupervisor::pendingCancellationCount() const {
    std::lock_guard lock(stateMutex_);
    return cancelledBeforeEnqueue_.size();
}

// Leaves out the item the pump is working on, which has already left the queue.
std::size_t ParakeetWorkerSupervisor::queuedWorkCount() const {
    std::lock_guard lock(stateMutex_);
    return queue_.size();
}

// May be called repeatedly: later calls skip the draining but still wait for the pump. It must not
// be called on the pump's own thread, which would wait for itself.
void ParakeetWorkerSupervisor::shutdown() {
    std::unique_lock lock(stateMutex_);
    if (!isShuttingDown_) {
        isShuttingDown_ = true;
        std::deque<PendingParakeetWork> drained;
        drained.swap(queue_);
        if (currentJobID_) {
            currentJobWasCancelled = true;
            if (liveProcess_) liveProcess_->signal(SIGTERM);
        }
        lock.unlock();
        for (const auto& item : drained) resumeCancelled(item);
        lock.lock();
    }
    // The wait gives up the mutex, which the pump needs to finish its item and clear pumpRunning_.
    pumpEnded_.wait(lock, [&] { return !pumpRunning_; });
    // Moved out under the lock, so of several simultaneous calls just one gets the thread to join.
    std::thread finished = std::move(pumpThread_);
    lock.unlock();
    if (finished.joinable()) finished.join();

    std::lock_guard operation(sessionMutex_);
    stopSession(true);
}

// Returns false if work is running or queued, or if a shutdown or another release is under way.
// The check and the flag share one locked section, so no item can start in between; items that
// arrive during the stop stay queued until the pump is started below.
bool ParakeetWorkerSupervisor::releaseIdleSession() {
    {
        std::lock_guard lock(stateMutex_);
        if (isShuttingDown_ || isReleasingIdleSession_ || currentJobID_ || !queue_.empty()) return false;
        isReleasingIdleSession_ = true;
    }
    {
        std::lock_guard operation(sessionMutex_);
        stopSession(true);
    }
    std::unique_lock lock(stateMutex_);
    isReleasingIdleSession_ = false;
    startPumpIfNeeded(lock);
    return true;
}

// Copies the process from the session, which sessionMutex_ guards, to a place guarded by
// stateMutex_. A cancellation can then signal it without waiting for the running job to give up
// sessionMutex_.
void ParakeetWorkerSupervisor::publishLiveProcess() {
    std::lock_guard lock(stateMutex_);
    liveProcess_ = session ? session->process : nullptr;
}

// A shutdown counts as a cancellation too. Must not be called with stateMutex_ held, as it locks
// that mutex itself.
bool ParakeetWorkerSupervisor::runningItemIsCancelled() const {
    if (currentJobWasCancelled.load()) return true;
    std::lock_guard lock(stateMutex_);
    return isShuttingDown_;
}

// Other preparations in the queue do not count, nor does a transcription that is waiting behind
// another transcription.
bool ParakeetWorkerSupervisor::dictationWaitsForPreparation() const {
    std::lock_guard lock(stateMutex_);
    return currentItemIsPreparation_ &&
           std::any_of(queue_.begin(), queue_.end(),
                       [](const PendingParakeetWork& work) { return std::holds_alternative<PendingParakeetJob>(work); });
}

bool ParakeetWorkerSupervisor::isUsable() const {
    return session && session->process && !session->process->exitStatus();
}

// The start is charged to the item's own budget, as the deadline counts from startedAt: with a
// timeout of 130 seconds and a start that takes 40, a job has 90 left for recognition.
PersistentWorkerSession& ParakeetWorkerSupervisor::ensureSession(const fs::path& executableURL,
                                                                 Clock::time_point startedAt, double timeout,
                                                                 bool includesInitialModelSetup,
                                                                 const ProgressHandler& progressHandler) {
    if (isUsable()) return *session;
    if (session) stopSession(false);
    session =
        startSession(executableURL, after(startedAt, timeout), includesInitialModelSetup, timeout, progressHandler);
    publishLiveProcess();
    // Checked after publishing, in this order: a cancellation either finds the published process
    // and signals it, or has set its flag before and is seen here.
    if (runningItemIsCancelled()) {
        stopSession(false);
        throw ParakeetTranscriptionError::cancelled();
    }
    if (!session) throw ParakeetTranscriptionError::invalidResponse("Worker-Session wurde nicht gestartet.");
    return *session;
}

void ParakeetWorkerSupervisor::runPreparation(const PendingParakeetPreparation& preparation) {
    const auto startedAt = now_();
    if (runningItemIsCancelled()) throw ParakeetTranscriptionError::cancelled();
    if (isUsable()) return;
    ensureSession(preparation.executableURL, startedAt,
                  preparationTimeout(configuration_, preparation.includesInitialModelSetup),
                  preparation.includesInitialModelSetup, preparation.progressHandler);
}

ipc::ParakeetTranscriptionResponse ParakeetWorkerSupervisor::runJob(const PendingParakeetJob& job) {
    const auto startedAt = now_();
    const double timeout = jobTimeout(configuration_.deadlinePolicy, job.audioDuration, job.includesInitialModelSetup);
    const auto deadline = after(startedAt, timeout);
    if (runningItemIsCancelled()) throw ParakeetTranscriptionError::cancelled();

    PersistentWorkerSession& live =
        ensureSession(job.executableURL, startedAt, timeout, job.includesInitialModelSetup, {});
    ipc::ParakeetTranscriptionRequest request;
    request.sessionID = live.sessionID;
    request.workerInstanceID = live.workerInstanceID;
    request.sequence = live.nextSequence;
    // Advanced before anything is written: a request that fails still used
    // its number, and the worker never sees one twice.
    live.nextSequence += 1;
    request.requestID = Uuid::random();
    request.audioPath = standardizedAudioPath(job.audioURL);
    request.audioIdentity = job.audioIdentity;
    request.languageMode = job.languageMode;
    request.modelVariant = configuration_.modelVariant;

    const fs::path requestURL = live.inboxURL / request.fileName();
    ipc::ParakeetTranscriptionResponse expected;
    expected.sequence = request.sequence;
    expected.requestID = request.requestID;
    const fs::path responseURL = live.outboxURL / expected.fileName();
    // Own share of the process, because its exit status and error output are still read after
    // stopSession.
    const std::shared_ptr<ManagedParakeetProcess> process = live.process;

    // Clears both files on every way out, exceptions included. It holds references, so the two
    // paths must be declared before it.
    struct RemoveExchangeFiles {
        const fs::path& requestURL;
        const fs::path& responseURL;
        ~RemoveExchangeFiles() {
            removeFileQuietly(requestURL);
            removeFileQuietly(responseURL);
        }
    } removeExchangeFiles{requestURL, responseURL};

    try {
        ipc::ParakeetIPCJSON::writeMessage(request, requestURL);
    } catch (const std::exception& failure) {
        stopSession(false);
        throw ParakeetTranscriptionError::invalidResponse(
            std::string("Request konnte nicht atomar veröffentlicht werden: ") + failure.what());
    }
    try {
        // The name is sent after the file has been written, so the worker does not look for a
        // request that is not there yet.
        process->send(request.fileName());
    } catch (...) {
        // Read before stopSession, which could otherwise change the answer. If the worker has not
        // ended, -1 is reported.
        const auto status = process->exitStatus();
        stopSession(false);
        // The worker may have ended by the SIGTERM of a cancellation.
        if (runningItemIsCancelled()) throw ParakeetTranscriptionError::cancelled();
        throw ParakeetTranscriptionError::workerExited(status.value_or(-1), process->stderrBuffer().tail());
    }

    auto accept = [&](ResponseRead read) -> ipc::ParakeetTranscriptionResponse {
        if (auto* error = std::get_if<ParakeetTranscriptionError>(&read)) {
            stopSession(false);
            throw *error;
        }
        return std::get<ipc::ParakeetTranscriptionResponse>(std::move(read));
    };
    std::optional<ipc::ParakeetTranscriptionResponse> response;
    // At least 5 milliseconds, so an interval of zero or less does not turn the loop into a busy
    // one.
    const auto sleepInterval = std::chrono::duration<double>(std::max(configuration_.pollIntervalSeconds, 0.005));
    while (!response) {
        // The response is looked for before the cancellation, so a job whose answer is already
        // there succeeds even if it was cancelled meanwhile.
        if (auto read = tryReadValidatedResponse(responseURL, request)) {
            response = accept(std::move(*read));
            break;
        }
        if (runningItemIsCancelled()) {
            stopSession(false);
            throw ParakeetTranscriptionError::cancelled();
        }
        if (const auto status = process->exitStatus()) {
            // A worker may write its response and end at once.
            if (auto read = tryReadValidatedResponse(responseURL, request)) {
                response = accept(std::move(*read));
                stopSession(false);
                break;
            }
            stopSession(false);
            // A cancellation between the check above and this one ends the
            // worker by its SIGTERM: it is still a cancellation.
            if (runningItemIsCancelled()) throw ParakeetTranscriptionError::cancelled();
            throw ParakeetTranscriptionError::workerExited(*status, process->stderrTailAfterExit());
        }
        // One last look for an answer that came since the check above. If it is there and valid,
        // the session is kept; otherwise it is stopped, so the next job does not meet a worker
        // still busy with this request.
        if (now_() >= deadline) {
            if (auto read = tryReadValidatedResponse(responseURL, request)) {
                response = accept(std::move(*read));
                break;
            }
            stopSession(false);
            throw ParakeetTranscriptionError::timedOut(timeout, job.includesInitialModelSetup);
        }
        std::this_thread::sleep_for(sleepInterval);
    }
    // The response is still delivered; the next item finds no usable session and starts a new
    // worker.
    if (response->disposition == ipc::ParakeetWorkerDisposition::restart) stopSession(false);
    return *response;
}

} // namespace velmora
