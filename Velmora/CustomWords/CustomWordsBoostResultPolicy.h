#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

// Whether a re-decoded text may replace the fast transcript: it must stay
// close to it, word by word, and should bring in a custom word.
struct CustomWordsBoostResultPolicy {
    static constexpr double maximumWordEditRatio = 0.65;

    // Both texts have words; from four fast-transcript words on the word
    // count may at most halve or double; the word edit distance is at most
    // 0.65 of the longer word list.
    static bool accepts(std::string_view refined, std::string_view original);
    // Whether some term occurs (as a contiguous run of words) more often in
    // the re-decoded text than in the fast transcript.
    static bool addsCustomWord(std::string_view refined, std::string_view original,
                               const std::vector<std::string>& terms);

    // NFC, lower-cased, "ß" as "ss", split into runs of letters and numbers.
    static std::vector<std::string> words(std::string_view text);
    static std::size_t editDistance(const std::vector<std::string>& first, const std::vector<std::string>& second);
};

} // namespace velmora
