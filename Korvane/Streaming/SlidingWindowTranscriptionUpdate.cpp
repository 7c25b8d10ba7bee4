/*
 * Copies the token texts out of the timings, so the result does not depend on the update's
 * lifetime.
 */
#include "Korvane/Streaming/SlidingWindowTranscriptionUpdate.h"

namespace korvane {

std::vector<std::string> SlidingWindowTranscriptionUpdate::tokens() const {
    std::vector<std::string> texts;
    texts.reserve(tokenTimings.size());
    for (const TokenTiming& timing : tokenTimings) texts.push_back(timing.token);
    return texts;
}

} // namespace korvane
