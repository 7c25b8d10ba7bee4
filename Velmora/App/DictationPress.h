#pragma once

namespace velmora {

// Where the user's gesture has taken the dictation, and so what the next
// press or release means. One value instead of a flag per question: a stop
// pressed while the start still waits, a start that waited out the drive
// and a press after a recording that ended on its own are all read here.
enum class DictationPress {
    // Nothing in hand: a press starts a dictation.
    none,
    // A start is in flight; a push-to-talk key that began it is still held.
    starting,
    // The stop (a second toggle press, the push-to-talk key going up) came
    // while the start was in flight: the start records what was heard up to
    // it and stops at once.
    stopAwaited,
    // The recorder runs; a press (or the key's release) stops it.
    recording,
    // The user's stop, or the quit's, is being carried out.
    stopping,
    // The recording ended on its own (a stalled stream, a switched source, a
    // full memory) and is being finished; a toggle press now is its stop.
    endingOnItsOwn,
    // ... and that press came.
    endingOnItsOwnStopTaken,
    // The recording that ended on its own is finished: the next toggle press
    // is the stop the user meant, not a new recording.
    endedOnItsOwn,
};

inline bool pressIsStopping(DictationPress press) {
    return press == DictationPress::stopping || press == DictationPress::endingOnItsOwn ||
           press == DictationPress::endingOnItsOwnStopTaken;
}

} // namespace velmora
