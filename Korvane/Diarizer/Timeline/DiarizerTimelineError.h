/*
 * Carries which kind of prediction block was misaligned and the two numbers that clashed, so a
 * handler can branch on values instead of parsing text; the named factories pick the kind, and the
 * constructor derives the message from the same arguments.
 */
#pragma once

#include "Korvane/Error.h"

#include <string>

namespace korvane {

// Prediction blocks that do not hold a whole number of frames.
class DiarizerTimelineError : public Error {
public:
    enum class Kind {
        misalignedFinalizedPredictions,
        misalignedTentativePredictions,
    };

    DiarizerTimelineError(Kind kind, long long count, int speakerCount);

    static DiarizerTimelineError misalignedFinalizedPredictions(long long count, int speakerCount);
    static DiarizerTimelineError misalignedTentativePredictions(long long count, int speakerCount);

    Kind kind() const { return kind_; }
    long long count() const { return count_; }
    int speakerCount() const { return speakerCount_; }
    std::string errorDescription() const { return what(); }
    std::string_view typeName() const noexcept override { return "DiarizerTimelineError"; }

    // Static because the constructor calls it for the base class's message, before this object's
    // own members are initialised.
    static std::string describe(Kind kind, long long count, int speakerCount);

private:
    Kind kind_;
    long long count_;
    int speakerCount_;
};

} // namespace korvane
