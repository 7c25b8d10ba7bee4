#pragma once

#include "Korvane/Diarizer/Timeline/DiarizerSpeaker.h"

#include <stdexcept>

namespace korvane::testing {

// A speaker of the caller's whose bookkeeping fails once told to: a
// timeline that holds it then refuses every frame it is given.
class RefusingSpeaker : public DiarizerSpeaker {
public:
    static constexpr const char* refusal = "the speaker refused the frames";

    void clearTentative(bool keepingCapacity) override {
        if (refuses) throw std::runtime_error(refusal);
        DiarizerSpeaker::clearTentative(keepingCapacity);
    }

    bool refuses = false;
};

} // namespace korvane::testing
