#pragma once

#include "Velmora/Audio/AudioRecordingSummary.h"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>

namespace velmora {

// The application's microphone recording, as the controller drives it: one
// start and one stop per dictation, and a wait for the writer when a stop
// could not finish writing in time.
class AudioRecording {
public:
    using LevelCallback = std::function<void(float)>;
    using ErrorCallback = std::function<void(std::exception_ptr)>;

    virtual ~AudioRecording() = default;

    // From a successful start until the next stop.
    virtual bool isRunning() const = 0;
    // A stop timed out and its writer is still writing.
    virtual bool isDraining() const = 0;
    // Seconds of input accepted by the current writer; 0 without one.
    virtual double currentCapturedDuration() const = 0;

    // Starts capturing into `writingTo` (a ".caf" file) within `maximumBytes`.
    // `onLevel` gets levels in 0…1; `onCaptureInterrupted` gets the one
    // interruption of this capture. Both are called on the recorder's own
    // threads. Throws AudioRecorderError, or the audio system's error.
    virtual void start(const std::filesystem::path& writingTo, int64_t maximumBytes, LevelCallback onLevel,
                       ErrorCallback onCaptureInterrupted) = 0;
    // Stops and finishes the file. Throws AudioRecorderError (or a latched
    // interruption, with the file kept for recovery); onlySilenceReceived,
    // with the file finished, when the input gave nothing but silence.
    virtual AudioRecordingSummary stop() = 0;
    // Calls `completion` once a timed-out stop's writer has drained, with its
    // first error (null when none); at once, with none, when nothing drains.
    virtual void notifyWhenDrainCompletes(ErrorCallback completion) = 0;
    // While a timed-out stop's writer drains: writes the whole recording as
    // stored (what its file has taken and what still waits in memory) to a
    // new file `copy`, and answers true; false when nothing drains. Throws
    // the audio library's error.
    virtual bool copyDrainingRecording(const std::filesystem::path& copy) {
        (void)copy;
        return false;
    }
    // Called with true when the drive falls so far behind a running capture
    // that what is heard waits in memory (the capture goes on), and with
    // false once the file has taken it; on the recorder's own threads. A
    // recorder without such a wait never calls it.
    virtual void observeHeldInMemory(std::function<void(bool)> observer) { (void)observer; }

    // Starts hearing the microphone ahead of a start whose file does not
    // exist yet (a shortcut's press: the target and the session come
    // first), keeping the last moments in memory only; the next start
    // writes them first, so that the recording begins at the press.
    // `dropCaptureAhead()` forgets them and lets the microphone go, as does a
    // start that never comes, after a while. A recorder without it starts at
    // `start()`.
    virtual void captureAhead() {}
    virtual void dropCaptureAhead() {}
    // The user asked for the stop before the start could write: what is
    // heard from now on is no part of the recording. What was heard until
    // now still waits for the start.
    virtual void endCaptureAhead() {}
    // Audio heard ahead waits for a start.
    virtual bool holdsCaptureAhead() const { return false; }

    // captureAhead, dropCaptureAhead and start for a caller that must never
    // wait for the sound server (the main thread, whose window, tray and
    // shortcuts would freeze while a server that does not answer keeps it
    // for seconds): they return at once, the recorder does the work in order
    // on a thread of its own, and `started` gets the start's outcome there
    // (null for a running recording). A recorder without such a thread does
    // the work in the call.
    virtual void captureAheadInBackground() { captureAhead(); }
    virtual void dropCaptureAheadInBackground() { dropCaptureAhead(); }
    virtual void startInBackground(const std::filesystem::path& writingTo, int64_t maximumBytes, LevelCallback onLevel,
                                   ErrorCallback onCaptureInterrupted, ErrorCallback started) {
        try {
            start(writingTo, maximumBytes, std::move(onLevel), std::move(onCaptureInterrupted));
        } catch (...) {
            return started(std::current_exception());
        }
        started(nullptr);
    }
    // startInBackground for a recording that lives in memory only, within
    // the bound of what a drive may keep waiting, and whose file is made at
    // `writingTo` once it is stopped: for a place that cannot take a growing
    // file meanwhile (a runtime folder too small for it). A recorder without
    // it writes the file as it hears.
    virtual void startInMemoryInBackground(const std::filesystem::path& writingTo, int64_t maximumBytes,
                                           LevelCallback onLevel, ErrorCallback onCaptureInterrupted,
                                           ErrorCallback started) {
        startInBackground(writingTo, maximumBytes, std::move(onLevel), std::move(onCaptureInterrupted),
                          std::move(started));
    }
};

} // namespace velmora
