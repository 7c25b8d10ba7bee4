#pragma once

#include "platform/accessibility/AtspiAccessibility.h"
#include "platform/audio/PulseAudioCaptureEngine.h"

#include <algorithm>

namespace velmora {

// Every wait of the application program, in seconds: what each bounds and
// how they add up, so that a change to one is read beside those it must
// fit. The layers below the application (the sound server's stream, the
// accessibility helper) keep their own bounds, named here; everything of
// the application's own takes its value from here. The relations that
// hold by these values are checked below as the program is built; those
// that depend on what runs (the workers' configurations) are tested.
//
// The workers are programs of their own and keep their waits: the Parakeet
// worker looks for the application every quarter of a second and the
// language worker every tenth (their parent-death watchdogs), so a worker
// that the quit's bounded stop leaves running ends by itself within that
// look of the application's end, and none of the quit's waits below counts
// on it.
struct ApplicationWaitConstants {
    // The microphone: the recorder's look at the stream, the sound server's
    // answers, the writer's file.
    struct Capture {
        // How often the recorder looks whether buffers still come.
        static constexpr double watchdogIntervalSeconds = 0.5;
        // No buffer for this long: the input delivers nothing, or stalled.
        static constexpr double silenceLimitSeconds = 2.0;
        // A look this long after the one before woke far behind its period:
        // the program itself was not running, and silence is judged from
        // the end of that pause.
        static constexpr double lateTickSeconds = 3 * watchdogIntervalSeconds;
        // What the microphone heard from a press on waits this long for its
        // start, in memory (within one writer's pool).
        static constexpr double aheadLimitSeconds = 30;
        // One request to the sound server: a connection, a stream's start,
        // the input's format.
        static constexpr double serverAnswerSeconds = platform::audio::PulseAudioCaptureConstants::serverAnswerSeconds;
        // The stop's wait for what the server captured before it; within
        // it, the server's answer to how much that is.
        static constexpr double stopCollectSeconds = platform::audio::PulseAudioCaptureConstants::stopCollectSeconds;
        static constexpr double stopQuestionSeconds = platform::audio::PulseAudioCaptureConstants::stopQuestionSeconds;
        // The stop's wait for the writer to finish the file; past it the
        // writer drains on its own and the stop goes on without it.
        static constexpr double writerFinishSeconds = 5;
        // What a drive that does not answer leaves waiting beyond the
        // writer's pool: long enough for a network home to come back, small
        // enough for any machine that records.
        static constexpr double heldInMemorySeconds = 600;
    };

    // From the press to the running recorder.
    struct Start {
        // One look at the microphone's standing (a new connection to the
        // sound server).
        static constexpr double microphoneProbeSeconds = 5;
        // A request for the microphone stays open this long.
        static constexpr double microphoneRequestSeconds = 15;
        // The history has made the session's folder by then, or the
        // recording goes on outside it with what the press heard ahead.
        static constexpr double sessionFolderSeconds = 28;
        // A recording outside the history lasts as long as a stalled drive
        // may keep one waiting in memory.
        static constexpr double keptRecordingSeconds = Capture::heldInMemorySeconds;
    };

    // From the stop's press to the words.
    struct Stop {
        // The recorder's stop: what the server still holds, then the writer.
        static constexpr double recorderStopSeconds = Capture::stopCollectSeconds + Capture::writerFinishSeconds;
        // A recording kept outside the history whose writer the stop did
        // not see finish is waited for as long again before it is taken.
        static constexpr double keptRecordingDrainSeconds = Capture::writerFinishSeconds;
        // The copy of a recording whose writer the drive keeps waiting comes
        // from memory within this; one that does not (a recording longer
        // than memory keeps, on a drive that answers no read) leaves the
        // session to wait for the drive.
        static constexpr double heldCopySeconds = 5;
        // The longest the stop of a dictation waits before its words are
        // transcribed from what the program holds.
        static constexpr double longestSeconds =
            recorderStopSeconds + std::max(keptRecordingDrainSeconds, heldCopySeconds);
    };

    // The quit, from its request to the process's end. The preparation
    // waits for a busy runtime (a transcription ending, audio still being
    // written, cancelled background work) in `maximumWaits` steps of
    // `waitSeconds` and is refused past them; a recording it stops takes the
    // recorder's stop and the finalizing of its file, which waits for the
    // storage queue. Once the runtime is
    // safe, the saves still waiting get `storageDrainSeconds` beside the
    // workers' stop (at most `workersStopSeconds`), and the quit is agreed.
    // The process ends within `processEndSeconds` of that, whatever the
    // drive does; the launch's repair finishes what the drive did not take.
    struct Quit {
        static constexpr double waitSeconds = 0.1;
        static constexpr int maximumWaits = 600;
        static constexpr double preparationWaitsSeconds = waitSeconds * maximumWaits;
        static constexpr double storageDrainSeconds = 1.5;
        // Above the workers' own graceful stop (Workers::gracefulStopSeconds),
        // which ends by itself: only a stop held by the drive meets it.
        static constexpr double workersStopSeconds = 11;
        // What remains after the drain on a drive that answers is the
        // storage queue's renames and the threads' returns, milliseconds:
        // the rest is room for a crowded machine. A sanitized build's is
        // its slowdown times longer.
        static constexpr double processEndSeconds = 5;
        // What only memory or the runtime folder holds (a recording the
        // history has not taken, a copy whose writer the drive keeps
        // waiting) is written to the lasting folder for the next launch
        // within this, beside the drain and the workers' stop.
        static constexpr double keepForTheNextLaunchSeconds = 5;
        // From the runtime found safe to the agreed quit: the drain, then
        // the records it left kept for the next launch, beside the workers'
        // stop and the recordings kept for the next launch.
        static constexpr double agreedSeconds = std::max(
            {storageDrainSeconds + keepForTheNextLaunchSeconds, workersStopSeconds, keepForTheNextLaunchSeconds});
        // The longest a quit lasts from its request to its refusal or to
        // the process's end: the preparation's waits, a recording's stop,
        // the drain beside the workers' stop,
        // the end. An idle quit on a drive that answers nothing ends within
        // agreedSeconds + processEndSeconds.
        static constexpr double boundSeconds =
            preparationWaitsSeconds + Stop::recorderStopSeconds + agreedSeconds + processEndSeconds;
    };

    // The speech workers, as the application starts and stops them.
    struct Workers {
        // A starting worker's hello (a sanitized build's is its slowdown
        // times longer).
        static constexpr double helloSeconds = 5;
        // Past the hello time a worker is waited for while it shows a sign
        // of life within this long; one held in the kernel with nothing
        // moving ends this long after its last move, at the hello time at
        // the earliest.
        static constexpr double helloStallSeconds = 3;
        // A worker loading its proven model that used next to no processor
        // time for this long is stuck.
        static constexpr double loadStallSeconds = 3;
        // The Parakeet worker's wait after its shutdown command, and again
        // after SIGTERM; the custom-words worker's after SIGTERM.
        static constexpr double parakeetTerminationGraceSeconds = 2;
        static constexpr double customWordsTerminationGraceSeconds = 1;
        // The speech model's upgrade record's last change is waited for
        // this long at the workers' stop: as long as the quit's drain.
        static constexpr double upgradeRecordSeconds = Quit::storageDrainSeconds;
        // The workers' stop at the quit when none answers at once: the v3
        // and the Ultra Parakeet worker one after the other, the upgrade
        // record, the custom-words worker.
        static constexpr double gracefulStopSeconds =
            2 * (2 * parakeetTerminationGraceSeconds) + upgradeRecordSeconds + customWordsTerminationGraceSeconds;
    };

    // A launch that finds the history held.
    struct Launch {
        // How long it keeps looking for the holder's channel: a holder
        // listens right after its claim.
        static constexpr double retrySeconds = 2;
        static constexpr double retryIntervalSeconds = 0.1;
        // A holder that has only just claimed the history, or ends within
        // moments, is waited for without a word.
        static constexpr double quittingNoticeSeconds = 0.5;
        // How long it waits for a holder of its session that no longer
        // listens: that one is quitting (it stops listening as its quit
        // begins) and lets go of the history once its recording is safe. An
        // idle quit on a drive that does not answer ends within it; one held
        // longer by a busy runtime is told to the user as still quitting.
        static constexpr double quittingHolderSeconds = Quit::agreedSeconds + Quit::processEndSeconds;
    };

    // The line between the running instance and a later launch.
    struct Channel {
        // The instance gives one connection this long to ask and be
        // answered.
        static constexpr double connectionSeconds = 2;
        // A launch's wait to be connected, and then for the answer: the
        // instance answers or closes the line within its own deadline.
        static constexpr double connectSeconds = 1;
        static constexpr double answerSeconds = 4;
        // The instance makes its socket again at most this often.
        static constexpr double relistenSeconds = 1;
    };

    // The desktop's accessibility, through the helper program.
    struct Accessibility {
        // The library's own bound on each of its messages, and the one the
        // insertion sets for all of the application's calls.
        static constexpr double defaultMessagingSeconds =
            platform::accessibility::AtspiAccessibilityConstants::defaultMessagingTimeout;
        static constexpr double insertionMessagingSeconds = 0.15;
        // A call's bound, its messages' and a walk's beyond them.
        static constexpr double callSeconds(double messagingSeconds) {
            return platform::accessibility::AtspiAccessibilityConstants::callBound(messagingSeconds);
        }
        // After a helper overran, the calls of this long do not wait for its
        // successor's start: the press that met the overrun waits for one
        // call's bound.
        static constexpr double overrunBurstSeconds =
            platform::accessibility::AtspiAccessibilityConstants::overrunBurstSeconds;
    };

    // The press's look-up of the field a dictation is for, which runs beside
    // the start and the recording.
    struct Target {
        // A look-up still under way when the recording has stopped is waited
        // for this long before anything heard is transcribed, so that a
        // password field found late ends the dictation unheard; past it the
        // field counts as unknown and the text goes to the clipboard. The
        // look-up asks a few questions in a row, each within its call's
        // bound at the insertion's messaging timeout, and after a helper
        // that stopped answering the questions of the overrun's burst do not
        // wait: one that met such a helper is over after one bound.
        static constexpr double lookUpSeconds = 2 * platform::accessibility::AtspiAccessibilityConstants::callBound(
                                                        Accessibility::insertionMessagingSeconds);
    };
};

namespace application_wait_relations {

using W = ApplicationWaitConstants;

// A look on time is no pause of the program, and any pause long enough to
// pass for silence is one.
static_assert(W::Capture::watchdogIntervalSeconds < W::Capture::lateTickSeconds);
static_assert(W::Capture::lateTickSeconds <= W::Capture::silenceLimitSeconds);
// The stop's question to the server is part of its wait, not added to it.
static_assert(W::Capture::stopQuestionSeconds < W::Capture::stopCollectSeconds);

// The start gives up on the history a little before what the press heard
// is let go.
static_assert(W::Start::sessionFolderSeconds < W::Capture::aheadLimitSeconds);
// A press's look at the microphone fits within the request it is part of.
static_assert(W::Start::microphoneProbeSeconds < W::Start::microphoneRequestSeconds);
// A recording kept outside the history holds no more than a stalled
// drive's recording may hold in memory.
static_assert(W::Start::keptRecordingSeconds <= W::Capture::heldInMemorySeconds);

// A quit while a dictation stops waits for that stop within its waits, so a
// stop's own waits never make the quit refused.
static_assert(W::Stop::longestSeconds < W::Quit::preparationWaitsSeconds);

// The workers' graceful stop is over before the quit stops waiting for it,
// and the upgrade record's wait is one of its steps.
static_assert(W::Workers::gracefulStopSeconds <= W::Quit::workersStopSeconds);
static_assert(W::Workers::upgradeRecordSeconds <= W::Quit::storageDrainSeconds);

// A launch does not give up on a holder whose idle quit a drive that does
// not answer keeps to its bound.
static_assert(W::Launch::quittingHolderSeconds >= W::Quit::agreedSeconds + W::Quit::processEndSeconds);

// A launch waits for the instance's answer longer than the instance gives
// the connection, so that it hears the answer or the line's end.
static_assert(W::Channel::answerSeconds > W::Channel::connectionSeconds);

// A call's bound is more than its messages': a call is never ended before
// the library's own time-out could end it.
static_assert(W::Accessibility::callSeconds(W::Accessibility::defaultMessagingSeconds) >
              W::Accessibility::defaultMessagingSeconds);
static_assert(W::Accessibility::callSeconds(W::Accessibility::insertionMessagingSeconds) >
              W::Accessibility::insertionMessagingSeconds);
// The burst after an overrun outlasts one call, so the calls of the press
// that met it go on without waiting for the new helper.
static_assert(W::Accessibility::overrunBurstSeconds >
              W::Accessibility::callSeconds(W::Accessibility::defaultMessagingSeconds));

// A look-up that met a helper which stopped answering (one call's bound, and
// its other questions let go at once within the overrun's burst) answers
// within the stop's wait for it.
static_assert(W::Target::lookUpSeconds > W::Accessibility::callSeconds(W::Accessibility::insertionMessagingSeconds));
static_assert(W::Accessibility::overrunBurstSeconds >
              W::Accessibility::callSeconds(W::Accessibility::insertionMessagingSeconds));
// A quit that waits for the look-up of the recording it keeps is never
// refused for that wait.
static_assert(W::Target::lookUpSeconds < W::Quit::preparationWaitsSeconds);

} // namespace application_wait_relations

} // namespace velmora
