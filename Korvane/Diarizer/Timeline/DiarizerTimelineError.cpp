/*
 * Builds the error for a prediction block whose value count does not divide evenly by the speaker
 * count, composing the message once, at construction, from the same kind and numbers that stay
 * readable afterwards.
 */
#include "Korvane/Diarizer/Timeline/DiarizerTimelineError.h"

namespace korvane {

DiarizerTimelineError::DiarizerTimelineError(Kind kind, long long count, int speakerCount)
    : Error(describe(kind, count, speakerCount)), kind_(kind), count_(count), speakerCount_(speakerCount) {}

DiarizerTimelineError DiarizerTimelineError::misalignedFinalizedPredictions(long long count, int speakerCount) {
    return DiarizerTimelineError(Kind::misalignedFinalizedPredictions, count, speakerCount);
}

DiarizerTimelineError DiarizerTimelineError::misalignedTentativePredictions(long long count, int speakerCount) {
    return DiarizerTimelineError(Kind::misalignedTentativePredictions, count, speakerCount);
}

// Every kind but the finalized one reads as tentative, so a third kind would need its own word
// here. A finalized count of 10 with 4 speakers gives "The number of finalized predictions (10)
// isn't a multiple of the speaker count (4)."
std::string DiarizerTimelineError::describe(Kind kind, long long count, int speakerCount) {
    const char* which = kind == Kind::misalignedFinalizedPredictions ? "finalized" : "tentative";
    return std::string("The number of ") + which + " predictions (" + std::to_string(count) + ") isn't a " +
           "multiple of the speaker count (" + std::to_string(speakerCount) + ").";
}

} // namespace korvane
