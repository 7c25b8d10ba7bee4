/*
 * Compares two texts as lists of normalized words to judge a re-decoded transcript. `words` is the
 * common ground: both tests run their texts, and the custom terms too, through it, so case,
 * punctuation and "ß" against "ss" do not count as differences. `accepts` then measures closeness
 * with `editDistance`, while `addsCustomWord` counts runs of words. The two tests are independent,
 * share no state and can be called in either order.
 */
#include "Velmora/CustomWords/CustomWordsBoostResultPolicy.h"

#include "Velmora/CustomWords/CustomWordsBoostTermSelector.h"
#include "platform/unicode/UnicodeText.h"

#include <algorithm>

namespace velmora {

std::vector<std::string> CustomWordsBoostResultPolicy::words(std::string_view text) {
    std::string prepared =
        platform::unicode::lowercased(platform::unicode::normalized(text, platform::unicode::NormalizationForm::nfc));
    std::string expanded;
    for (std::size_t at = 0; at < prepared.size();) {
        // "ß" is two bytes in UTF-8, hence the step of two. Copying the rest byte by byte is sound
        // because a lead byte cannot turn up inside another character, so the comparison matches
        // at character starts alone. At the last byte `compare` sees a shorter piece and finds no
        // match.
        if (prepared.compare(at, 2, "ß") == 0) {
            expanded += "ss";
            at += 2;
        } else {
            expanded += prepared[at++];
        }
    }
    return CustomWordsBoostTermSelector::wordRuns(expanded);
}

std::size_t CustomWordsBoostResultPolicy::editDistance(const std::vector<std::string>& first,
                                                       const std::vector<std::string>& second) {
    if (first.empty()) return second.size();
    if (second.empty()) return first.size();
    // Two rows are enough, as each cell needs its left, upper and upper-left neighbours. Turning
    // "wir sehen quark" into "wir sehen den quark" costs one insertion and gives 1.
    std::vector<std::size_t> previous(second.size() + 1);
    std::vector<std::size_t> current(second.size() + 1);
    for (std::size_t column = 0; column <= second.size(); ++column) previous[column] = column;
    for (std::size_t row = 1; row <= first.size(); ++row) {
        current[0] = row;
        for (std::size_t column = 1; column <= second.size(); ++column) {
            const std::size_t substitution = first[row - 1] == second[column - 1] ? 0 : 1;
            current[column] =
                std::min({previous[column - 1] + substitution, current[column - 1] + 1, previous[column] + 1});
        }
        std::swap(previous, current);
    }
    return previous[second.size()];
}

bool CustomWordsBoostResultPolicy::accepts(std::string_view refined, std::string_view original) {
    const auto refinedWords = words(refined);
    const auto originalWords = words(original);
    if (refinedWords.empty() || originalWords.empty()) return false;
    // Short transcripts skip this test, as a few words more or less shift the ratio strongly.
    // Three words that grow to seven, all three kept, have distance 4 and pass below with 4/7,
    // about 0.57.
    if (originalWords.size() >= 4) {
        const double ratio = static_cast<double>(refinedWords.size()) / static_cast<double>(originalWords.size());
        if (ratio < 0.5 || ratio > 2.0) return false;
    }
    const double longer = static_cast<double>(std::max(refinedWords.size(), originalWords.size()));
    // With four words on each side, two replaced give 0.5 and pass, three replaced give 0.75 and
    // fail. `longer` is at least 1 because empty lists were turned away above.
    return static_cast<double>(editDistance(originalWords, refinedWords)) / longer <= maximumWordEditRatio;
}

namespace {

std::size_t occurrences(const std::vector<std::string>& words, const std::vector<std::string>& term) {
    if (words.size() < term.size()) return 0;
    std::size_t count = 0;
    // Overlapping runs count separately: "a a a" holds "a a" twice.
    for (std::size_t start = 0; start + term.size() <= words.size(); ++start) {
        if (std::equal(term.begin(), term.end(), words.begin() + static_cast<std::ptrdiff_t>(start))) ++count;
    }
    return count;
}

} // namespace

bool CustomWordsBoostResultPolicy::addsCustomWord(std::string_view refined, std::string_view original,
                                                  const std::vector<std::string>& terms) {
    const auto refinedWords = words(refined);
    const auto originalWords = words(original);
    for (const auto& term : terms) {
        const auto termWords = words(term);
        // An empty term would match at every position, so any longer text would seem to have
        // gained it.
        if (termWords.empty()) continue;
        // Counts are compared, not mere presence: a term the fast transcript already had once must
        // occur twice in the new text to count as added.
        if (occurrences(refinedWords, termWords) > occurrences(originalWords, termWords)) return true;
    }
    return false;
}

} // namespace velmora
