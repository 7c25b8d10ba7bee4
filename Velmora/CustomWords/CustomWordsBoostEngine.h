#pragma once

#include "Velmora/CustomWords/CustomWordsBoostOutcome.h"
#include "Velmora/CustomWords/CustomWordsBoostWorkerConfiguration.h"
#include "platform/dispatch/Clock.h"
#include "platform/foundation/Uuid.h"
#include "worker-protocol/CustomWordsBoostJobResponse.h"
#include "worker-protocol/CustomWordsBoostReady.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace velmora {

class ManagedAutomaticLanguageIDProcess;

// Why a startup ended without a session; never reaches the engine's callers.
enum class CustomWordsBoostEngineError { setup, startup };

// The client of the language worker's long-lived custom-words session. It
// keeps at most one worker, starts it in the background, and runs one
// re-decoding job per call. Everything that prevents a text is an outcome;
// only a stop request is thrown (CancellationError).
//
// The engine's state sits under one lock that no operation holds while it
// waits: a job polls for its response, a startup polls for the ready file
// on a thread of its own, and `shutdown()` can always cancel a startup or
// end the session in between. Dropping the engine does not end its worker;
// its owner calls `shutdown()` first.
class CustomWordsBoostEngine {
public:
    static constexpr double startupCoolDownSeconds = 30;
    static constexpr double startupPollSeconds = 0.02;
    // Past its start-up time a worker is waited for while it has shown a
    // sign of life within this long: processor time, or reads and faults
    // as while its large model comes in from a slow home
    // (platform::foundation::ProcessProgressWatch). One stopped, asleep, or
    // held by a drive that answers nothing still ends at that time.
    static constexpr double startupStallSeconds = ApplicationWaitConstants::Workers::helloStallSeconds;
    // Processor time that counts as a sign of life within that window.
    static constexpr std::uint64_t startupActivityMicroseconds = 10000;

    explicit CustomWordsBoostEngine(
        CustomWordsBoostWorkerConfiguration configuration,
        std::shared_ptr<platform::dispatch::Clock> clock = platform::dispatch::Clock::system());
    ~CustomWordsBoostEngine();
    CustomWordsBoostEngine(const CustomWordsBoostEngine&) = delete;
    CustomWordsBoostEngine& operator=(const CustomWordsBoostEngine&) = delete;

    // `languageCode`: two or three letters a-z; `terms`: 1 to 40, best first.
    CustomWordsBoostOutcome transcribe(const std::filesystem::path& audioURL, const std::string& languageCode,
                                       const std::vector<std::string>& terms, std::stop_token stop = {});
    // Starts the session if needed and waits for its startup.
    void prewarm();
    // Cancels a running startup (and waits until it has ended its worker),
    // then ends the current session.
    void shutdown();

    const CustomWordsBoostWorkerConfiguration& configuration() const { return configuration_; }
    int startupCount() const;
    std::optional<ipc::CustomWordsBoostReady> lastReady() const;
    std::optional<ipc::CustomWordsBoostJobResponse> lastJobResponse() const;
    // The running worker's process id, for diagnostics.
    std::optional<pid_t> workerProcessID() const;
    // Threads the engine holds: those running, and those that ended since
    // the last one was started.
    std::size_t backgroundThreadCount() const;

    struct Session {
        std::shared_ptr<ManagedAutomaticLanguageIDProcess> process;
        std::filesystem::path sessionURL;
        platform::foundation::Uuid sessionID;
        ipc::CustomWordsBoostReady ready;
    };

    // Starts a worker session and waits for its ready file. Throws
    // CustomWordsBoostEngineError.
    static std::shared_ptr<Session> launch(const CustomWordsBoostWorkerConfiguration& configuration,
                                           std::stop_token stop, const platform::dispatch::Clock& clock);
    // Length in seconds, absent when the file cannot be read as audio.
    static std::optional<double> audioDuration(const std::filesystem::path& of);

private:
    struct StartupTask;
    struct BackgroundThread {
        std::jthread thread;
        std::shared_ptr<std::atomic<bool>> finished;
    };

    std::shared_ptr<Session> activeSession();
    std::shared_ptr<Session> runningSessionOrStartInBackground();
    std::shared_ptr<StartupTask> beginStartup(std::unique_lock<std::mutex>& lock);
    void stop(const std::shared_ptr<Session>& session);
    // Under `mutex_`: runs `work` on a thread of its own, joining first the
    // ones that have ended.
    void startThreadLocked(std::function<void()> work);

    const CustomWordsBoostWorkerConfiguration configuration_;
    const std::shared_ptr<platform::dispatch::Clock> clock_;

    mutable std::mutex mutex_;
    std::shared_ptr<Session> session_;
    std::shared_ptr<StartupTask> startupTask_;
    std::optional<double> lastStartupFailure_;
    std::optional<ipc::CustomWordsBoostReady> lastReady_;
    std::optional<ipc::CustomWordsBoostJobResponse> lastJobResponse_;
    int startupCount_ = 0;
    // Set when the engine goes: no new startup begins.
    bool closing_ = false;
    // Startups and background starts; an ended one is joined when the next
    // starts, the rest when the engine goes.
    std::vector<BackgroundThread> threads_;
};

} // namespace velmora
