#pragma once

#include <string>
#include <vector>

namespace korvane {

// The pronunciation a phoneme element gave one word of the processed text.
struct TtsPhoneticOverride {
    // How many words of the processed text come before the word.
    int wordIndex = 0;
    // The pronunciation cut into phoneme tokens at blanks.
    std::vector<std::string> tokens;
    // Every Unicode scalar of the pronunciation as written, blanks included.
    std::vector<std::string> scalarTokens;
    std::string raw;
    std::string word;
    bool operator==(const TtsPhoneticOverride&) const = default;
};

struct SSMLProcessingResult {
    std::string text;
    // Ordered by word index.
    std::vector<TtsPhoneticOverride> phoneticOverrides;
    bool operator==(const SSMLProcessingResult&) const = default;
};

} // namespace korvane
