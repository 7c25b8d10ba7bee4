#pragma once

#include "Velmora/Parakeet/ParakeetTranscriptionError.h"
#include "Velmora/Parakeet/ParakeetWorkerConfiguration.h"
#include "Velmora/Parakeet/PersistentWorkerSession.h"
#include "worker-protocol/ParakeetModelSetupProgress.h"
#include "worker-protocol/ParakeetTranscriptionRequest.h"
#include "worker-protocol/ParakeetTranscriptionResponse.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <variant>

namespace velmora {

// Keeps at most one long-lived Parakeet worker session for one model:
// starts it (private session folder, bootstrap, launch, hello and ready
// handshake), reads its responses, stops it and removes the folders that
// earlier runs left behind. Its operations run one at a time on the caller's
// thread.
class ParakeetWorkerSupervisor {
public:
    using Clock = std::chrono::steady_clock;
    using ProgressHandler = std::function<void(const ipc::ParakeetModelSetupProgress&)>;
    // A response that passed the checks, or the error that replaces it.
    using ResponseRead = std::variant<ipc::ParakeetTranscriptionResponse, ParakeetTranscriptionError>;

    explicit ParakeetWorkerSupervisor(ParakeetWorkerConfiguration configuration);
    ParakeetWorkerSupervisor(const ParakeetWorkerSupervisor&) = delete;
    ParakeetWorkerSupervisor& operator=(const ParakeetWorkerSupervisor&) = delete;

    const ParakeetWorkerConfiguration& configuration() const { return configuration_; }

    // Starts a worker and waits for its hello (at most the hello timeout,
    // never past `deadline`) and its ready record (until `deadline`).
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
    ParakeetWorkerConfiguration configuration_;
};

} // namespace velmora
