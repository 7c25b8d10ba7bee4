#pragma once

#include "Velmora/Audio/AudioCaptureStartupPolicy.h"
#include "Velmora/Audio/AudioEngineConfigurationChangeMonitor.h"
#include "Velmora/Audio/AudioRecording.h"
#include "Velmora/Audio/BoundedAudioFileWriter.h"
#include "Velmora/Domain/ApplicationWaitConstants.h"

#include "platform/audio/AudioCaptureEngine.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/DispatchTimer.h"
#include "platform/dispatch/SerialQueue.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

namespace velmora {

// The microphone recorder: taps the capture engine's input, hands every
// buffer that counts to a BoundedAudioFileWriter, reports levels for every
// third buffer, and tells the controller once per capture when the input
// stays silent, stalls or changes.
class AudioRecorder final : public AudioRecording, public std::enable_shared_from_this<AudioRecorder> {
public:
    // The waits are the application's (ApplicationWaitConstants::Capture).
    struct AudioRecorderConstants {
        static constexpr uint32_t tapBufferFrames = 1'024;
        static constexpr double writerFinishTimeout = ApplicationWaitConstants::Capture::writerFinishSeconds;
        static constexpr double watchdogInterval = ApplicationWaitConstants::Capture::watchdogIntervalSeconds;
        static constexpr double silenceLimit = ApplicationWaitConstants::Capture::silenceLimitSeconds;
        static constexpr double lateTickLimit = ApplicationWaitConstants::Capture::lateTickSeconds;
        static constexpr int64_t levelEveryNthBuffer = 3;
        // How long a capture ahead waits for its start, keeping everything
        // it hears meanwhile, within the memory of one writer's pool: the
        // start writes it all.
        static constexpr double aheadLimit = ApplicationWaitConstants::Capture::aheadLimitSeconds;
    };

    // A recorder on the user's own sound server.
    static std::shared_ptr<AudioRecorder> make();
    static std::shared_ptr<AudioRecorder>
    make(std::shared_ptr<platform::audio::AudioCaptureEngine> engine,
         std::shared_ptr<platform::dispatch::Clock> clock = platform::dispatch::Clock::system());
    ~AudioRecorder() override;

    bool isRunning() const override;
    bool isDraining() const override;
    double currentCapturedDuration() const override;
    void start(const std::filesystem::path& writingTo, int64_t maximumBytes, LevelCallback onLevel,
               ErrorCallback onCaptureInterrupted) override;
    AudioRecordingSummary stop() override;
    void notifyWhenDrainCompletes(ErrorCallback completion) override;
    bool copyDrainingRecording(const std::filesystem::path& copy) override;
    void observeHeldInMemory(std::function<void(bool)> observer) override;
    void captureAhead() override;
    void dropCaptureAhead() override;
    void endCaptureAhead() override;
    bool holdsCaptureAhead() const override;
    void captureAheadInBackground() override;
    void dropCaptureAheadInBackground() override;
    void startInBackground(const std::filesystem::path& writingTo, int64_t maximumBytes, LevelCallback onLevel,
                           ErrorCallback onCaptureInterrupted, ErrorCallback started) override;
    void startInMemoryInBackground(const std::filesystem::path& writingTo, int64_t maximumBytes, LevelCallback onLevel,
                                   ErrorCallback onCaptureInterrupted, ErrorCallback started) override;

    // The queue on which watchdog ticks and device-change notices are
    // handled; waiting on it (sync) lets notices already posted settle.
    const std::shared_ptr<platform::dispatch::SerialQueue>& livenessWatchdogQueue() const {
        return livenessWatchdogQueue_;
    }
    // The thread of the work asked for in the background; waiting on it
    // (sync) lets that work settle.
    const std::shared_ptr<platform::dispatch::SerialQueue>& captureStartQueue() const { return captureStartQueue_; }

private:
    enum class InterruptionSource { writerError, deviceChange, watchdogTick };
    using WriterReference = std::shared_ptr<BoundedAudioFileWriter>;
    struct Ahead;

    AudioRecorder(std::shared_ptr<platform::audio::AudioCaptureEngine> engine,
                  std::shared_ptr<platform::dispatch::Clock> clock);
    // start(), the file made as it hears or, with `fileAtTheEnd`, at the stop.
    void startWriting(const std::filesystem::path& writingTo, int64_t maximumBytes, LevelCallback onLevel,
                      ErrorCallback onCaptureInterrupted, bool fileAtTheEnd);
    void startWritingInBackground(const std::filesystem::path& writingTo, int64_t maximumBytes, LevelCallback onLevel,
                                  ErrorCallback onCaptureInterrupted, ErrorCallback started, bool fileAtTheEnd);
    platform::audio::AudioCaptureEngine::TapBlock tap();
    void handleTapBuffer(const platform::audio::PcmBuffer& buffer);
    void keepAheadLocked(const platform::audio::PcmBuffer& buffer);
    void reportHeldInMemory(const WriterReference& writer, bool held);
    // With the engine lock held.
    void dropCaptureAheadLocked();
    void reportInterruption(const WriterReference& writer, InterruptionSource source, std::exception_ptr error,
                            double uptime);
    std::unique_ptr<platform::dispatch::DispatchTimer> armWatchdogLocked(const WriterReference& writer);
    void clearWriterState();

    std::shared_ptr<platform::audio::AudioCaptureEngine> engine_;
    std::shared_ptr<platform::dispatch::Clock> clock_;
    // Taken before the state lock by whatever starts or stops the engine,
    // which must not wait for the engine's delivery under the state lock.
    std::mutex engineLock_;
    mutable std::mutex stateLock_;
    std::shared_ptr<platform::dispatch::SerialQueue> livenessWatchdogQueue_;
    // Where the engine is started for callers that must not wait for the
    // sound server. A job stuck on a server that does not answer holds only
    // this thread, which the process's end does not wait for.
    std::shared_ptr<platform::dispatch::SerialQueue> captureStartQueue_;
    AudioEngineConfigurationChangeMonitor configurationChangeMonitor_;
    WriterReference writer_;
    std::optional<std::chrono::system_clock::time_point> startedAt_;
    std::optional<std::filesystem::path> activeURL_;
    bool isRunning_ = false;
    // Between a stop and the engine's end: buffers from before the stop
    // still arrive and belong in the file.
    bool takingTail_ = false;
    // The stop came before the start: the capture holds only what was heard
    // ahead of it.
    bool liveInputEnded_ = false;
    bool isDraining_ = false;
    ErrorCallback configurationChangeHandler_;
    std::exception_ptr latchedCaptureInterruption_;
    AudioCaptureStartupPolicy startupPolicy_;
    std::unique_ptr<platform::dispatch::DispatchTimer> livenessWatchdog_;
    double recordingStartedUptime_ = 0;
    std::optional<double> lastBufferUptime_;
    double lastWatchdogTickUptime_ = 0;
    // Silence is judged from here at the earliest: the end of a pause of
    // the program itself.
    double watchedSinceUptime_ = 0;
    int64_t levelTick_ = 0;
    // An accepted buffer of the capture held something other than silence.
    bool heardSound_ = false;
    std::function<void(bool)> heldInMemoryObserver_;
    // What the observer last heard of the running capture.
    bool reportedHeldInMemory_ = false;
    std::unique_ptr<Ahead> ahead_;
};

} // namespace velmora
