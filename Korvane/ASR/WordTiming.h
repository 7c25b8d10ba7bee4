#pragma once

#include "Korvane/ASR/TokenTiming.h"
#include "platform/foundation/JsonCoding.h"

#include <string>
#include <tuple>
#include <vector>

namespace korvane {

// One word with its time span in the audio.
struct WordTiming {
    std::string word;
    // Seconds.
    double startTime = 0;
    double endTime = 0;

    bool operator==(const WordTiming&) const = default;

    static constexpr auto jsonFields() {
        using platform::foundation::jsonField;
        return std::tuple{jsonField("word", &WordTiming::word), jsonField("startTime", &WordTiming::startTime),
                          jsonField("endTime", &WordTiming::endTime)};
    }
};

// Joins token timings into words: a token whose text begins with the
// word-start mark U+2581 or a space starts a word, any other token continues
// the word before it. Empty, "<blank>" and "<pad>" tokens are skipped. Words
// are trimmed of spaces and tabs; a word left empty is dropped.
std::vector<WordTiming> buildWordTimings(const std::vector<TokenTiming>& tokenTimings);

} // namespace korvane
