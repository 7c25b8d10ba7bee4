/*
 * Builds each name list once, on the first call, and returns it by reference, so all callers share
 * one copy that is never changed.
 */
#include "Korvane/TTS/NeuTTS/NeuTtsConstants.h"

namespace korvane {

const std::vector<std::string>& NeuTtsConstants::speakers() {
    static const std::vector<std::string> names = {"emily", "paul", "sophie", "steven"};
    return names;
}

const std::vector<std::string>& NeuTtsConstants::emotions() {
    static const std::vector<std::string> names = {"angry", "disgusted", "fearful", "happy",
                                                   "neutral", "sad", "surprised"};
    return names;
}

} // namespace korvane
