#pragma once

#include "Velmora/Domain/ApplicationWaitConstants.h"
#include "Velmora/Parakeet/ParakeetTranscriptionError.h"
#include "Velmora/Parakeet/ParakeetWorkerConfiguration.h"
#include "Velmora/Parakeet/PendingParakeetWork.h"
#include "Velmora/Parakeet/PersistentWorkerSession.h"
#include "worker-protocol/ParakeetModelSetupProgress.h"
#include "worker-protocol/ParakeetTranscriptionRequest.h"
#include "worker-protocol/ParakeetTranscriptionResponse.h"
#include "worker-protocol/ParakeetWorkerBootstrap.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <variant>

namespace velmora {

// Keeps at most one long-lived Parakeet worker session for one model and
// runs all work for it, preparations and transcriptions, one at a time in
// arrival order on a pump thread of its own. It starts the worker (private
// session folder, bootstrap, launch, hello and ready handshake), hands it
// requests, reads its responses, stops it and removes the folders that
// earlier runs left behind.
//
// Two locks: `stateMutex_` guards the queue, the flags and the worker being
// started, and is only ever held briefly, so `cancel`, `shutdown` and the
// loading question never wait for a running job; `sessionMutex_` is held by
// whoever uses or stops `session` (the pump for the length of one item, or a
// release or shutdown once no item runs).
class ParakeetWorkerSupervisor {
public:
    using Clock = std::chrono::steady_clock;
    // Where the supervisor reads the time its deadlines are measured on.
    using TimeSource = std::function<Clock::time_point()>;
    using ProgressHandler = std::function<void(const ipc::ParakeetModelSetupProgress&)>;
    // A response that passed the checks, or the error that replaces it.
    using ResponseRead = std::variant<ipc::ParakeetTranscriptionResponse, ParakeetTranscriptionError>;

    // Ids of cancellations whose job never arrived are kept at most this many.
    static constexpr std::size_t cancellationMemoryLimit = 64;
    // A worker loading its proven model that has shown no sign of life for
    // this long is stuck (stopped, or blocked for good). A load keeps a core
    // busy, or, on a slow drive, its main thread's reads and faults move as
    // the model comes in (platform::foundation::ProcessProgressWatch).
    static constexpr double loadStallSeconds = ApplicationWaitConstants::Workers::loadStallSeconds;
    // Processor time that counts as a sign of life within that window.
    static constexpr std::uint64_t loadActivityMicroseconds = 10000;
    // A starting worker whose hello is late is waited for, up to the job's
    // deadline, while it has shown a sign of life (processor time, or reads,
    // writes and memory faults of its main thread that moved, as while it
    // reads its program from a slow drive) within this long: on a crowded
    // processor the start takes as long as the worker's share of it allows.
    // A worker held in the kernel with nothing moving ends this long after
    // the hello time.
    static constexpr double helloStallSeconds = ApplicationWaitConstants::Workers::helloStallSeconds;
    // Told, on the supervisor's thread and once per start, that a worker's
    // hello is late while the worker is alive: the computer is busy.
    using SlowStartHandler = std::function<void()>;

    // `now` is the steady clock in the program; tests hand in a clock of
    // their own to see the deadlines without waiting for them.
    explicit ParakeetWorkerSupervisor(ParakeetWorkerConfiguration configuration, TimeSource now = Clock::now);
    // Cancels all work and stops the worker: the pump thread must not outlive
    // the supervisor, and a worker without its supervisor would be orphaned.
    ~ParakeetWorkerSupervisor();
    ParakeetWorkerSupervisor(const ParakeetWorkerSupervisor&) = delete;
    ParakeetWorkerSupervisor& operator=(const ParakeetWorkerSupervisor&) = delete;

    const ParakeetWorkerConfiguration& configuration() const { return configuration_; }

    // The worker's response to one recording, whatever its outcome. Blocks
    // until the job has run; a stop request on `stop` cancels it (queued:
    // at once; running: the worker gets SIGTERM). Throws
    // ParakeetTranscriptionError or the file system's error.
    ipc::ParakeetTranscriptionResponse submit(const std::filesystem::path& executableURL,
                                              const std::filesystem::path& audioURL,
                                              const ipc::AudioFileIdentity& audioIdentity, double audioDuration,
                                              const ipc::ParakeetTranscriptionLanguageMode& languageMode,
                                              bool includesInitialModelSetup, std::stop_token stop = {});

    // Returns once a live, ready worker session exists. Throws like `submit`.
    void prepare(const std::filesystem::path& executableURL, bool includesInitialModelSetup,
                 ProgressHandler progressHandler, std::stop_token stop = {});

    // Cancels all work and stops the worker for good (gracefully once the
    // running item has ended); later work is cancelled at once. A second
    // call waits for the pump and returns. Never fails.
    void shutdown();

    // Stops the worker gracefully when nothing runs or waits; false (and
    // nothing stopped) otherwise. True also without a session. Work that
    // arrives meanwhile waits and starts once the release has finished.
    bool releaseIdleSession();

    // Hands in one work item under its own job id; completes it with
    // `cancelled` at once after a shutdown or when its cancellation came
    // first.
    void enqueue(PendingParakeetWork work);
    // Cancels the item with this id: queued, it completes with `cancelled`
    // at once; running, it is flagged and its worker gets SIGTERM; not yet
    // arrived, the id waits for it (a bounded number of ids; ids of items
    // that already completed are not kept).
    void cancel(const platform::foundation::Uuid& jobID);
    // Cancellations kept for items that have not arrived.
    std::size_t pendingCancellationCount() const;
    // Items waiting behind the one that runs.
    std::size_t queuedWorkCount() const;

    // Whether a worker this supervisor is starting has proven its model
    // folder and is loading it, as that worker's own records in its session
    // folder tell: the "preparing" progress of this session and of the
    // worker whose hello is there, no start-up failure, and the worker still
    // running. A folder just installed holds no ready marker until its
    // first load has succeeded; this is what tells it, while it loads, from
    // a missing model. Never waits for running work; callable from any
    // thread.
    bool isLoadingProvenModel() const;

    // Seconds a job may take: the audio's share plus the fixed part, within
    // the policy's bounds, plus the setup allowance for a first install.
    static double jobTimeout(const ParakeetWorkerDeadlinePolicy& policy, double audioDuration,
                             bool includesInitialModelSetup);
    // A job's budget without audio, never below the hello time-out.
    static double preparationTimeout(const ParakeetWorkerConfiguration& configuration, bool includesInitialModelSetup);

    // Starts a worker and waits for its hello (the hello timeout, and past
    // it while the worker shows signs of life, never past `deadline`) and
    // its ready record (until `deadline`).
    // `timeout` and `includesInitialModelSetup` are only reported back when
    // the deadline passes. The progress handler, when given, receives each
    // valid new progress record on this thread. A stop request on `stop`
    // cancels like `currentJobWasCancelled`. Every failure after the launch
    // stops the worker without grace and removes the session folder first.
    // Throws ParakeetTranscriptionError, or the file system's error before
    // the launch.
    PersistentWorkerSession startSession(const std::filesystem::path& executableURL, Clock::time_point deadline,
                                         bool includesInitialModelSetup, double timeout,
                                         const ProgressHandler& setupProgressHandler, std::stop_token stop = {});

    // The handler of every later start's late hello (none: nobody is told).
    void setSlowStartHandler(SlowStartHandler handler);

    // Clears `session` first, then stops its worker and removes its folder.
    // Does nothing without a session.
    void stopSession(bool graceful);

    // Graceful: "shutdown.v1", up to the grace period; then SIGTERM, up to
    // the grace period, SIGKILL and a wait without limit. Returns once the
    // worker has ended and the folder removal was tried. Never fails.
    void terminate(const std::shared_ptr<ManagedParakeetProcess>& process, const std::filesystem::path& sessionRootURL,
                   bool graceful);

    // Removes session folders of earlier runs whose application and worker
    // are both gone. Throws when the IPC root cannot be made safe or listed.
    void cleanupStaleSessions();

    // Absent while no file is at `url`; otherwise the response of exactly
    // this request, or an `invalidResponse` error.
    std::optional<ResponseRead> tryReadValidatedResponse(const std::filesystem::path& url,
                                                         const ipc::ParakeetTranscriptionRequest& request) const;

    // The live session, stored by the caller of `startSession`.
    std::optional<PersistentWorkerSession> session;
    // Set when the job that is running has been cancelled.
    std::atomic<bool> currentJobWasCancelled{false};

private:
    void startPumpIfNeeded(std::unique_lock<std::mutex>& stateLock);
    void pump();
    void runPreparation(const PendingParakeetPreparation& preparation);
    ipc::ParakeetTranscriptionResponse runJob(const PendingParakeetJob& job);
    // A usable session, started when there is none or its worker has ended.
    PersistentWorkerSession& ensureSession(const std::filesystem::path& executableURL, Clock::time_point startedAt,
                                           double timeout, bool includesInitialModelSetup,
                                           const ProgressHandler& progressHandler);
    bool isUsable() const;
    bool runningItemIsCancelled() const;
    // A preparation runs and a transcription waits behind it.
    bool dictationWaitsForPreparation() const;
    void publishLiveProcess();

    // The worker `startSession` has launched and not yet handed over or
    // ended, with what its records are checked against.
    struct StartingWorker {
        ipc::ParakeetWorkerBootstrap bootstrap;
        std::filesystem::path rootURL;
        std::shared_ptr<ManagedParakeetProcess> process;
    };

    ParakeetWorkerConfiguration configuration_;
    TimeSource now_;

    std::mutex sessionMutex_;
    mutable std::mutex stateMutex_;
    std::condition_variable pumpEnded_;
    std::deque<PendingParakeetWork> queue_;
    // Insertion order, so the oldest is dropped first at the limit.
    std::deque<platform::foundation::Uuid> cancelledBeforeEnqueue_;
    // The last few items that completed: a late cancellation of one of them
    // must not wait for an arrival that never comes.
    std::deque<platform::foundation::Uuid> recentlyCompleted_;
    std::optional<platform::foundation::Uuid> currentJobID_;
    bool currentItemIsPreparation_ = false;
    // The worker that cancel and shutdown signal, without touching `session`.
    std::shared_ptr<ManagedParakeetProcess> liveProcess_;
    std::optional<StartingWorker> startingWorker_;
    SlowStartHandler slowStartHandler_;
    std::thread pumpThread_;
    bool pumpRunning_ = false;
    bool isReleasingIdleSession_ = false;
    bool isShuttingDown_ = false;
};

} // namespace velmora
