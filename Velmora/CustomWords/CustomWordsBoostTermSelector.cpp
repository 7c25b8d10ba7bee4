/*
 * Turns the transcript and the vocabulary into rough sound spellings and scores each term by its
 * closest stretch of transcript words. `select` is a cut-off on top of `rank`, which does the
 * work: it filters the vocabulary, encodes terms and word windows with one shared alphabet,
 * compares them and sorts what reaches the minimum score. Characters become integers first, so the
 * many distance calculations compare numbers instead of strings. The alphabet and the scratch rows
 * live for one `rank` call, so calls share no state.
 */
#include "Velmora/CustomWords/CustomWordsBoostTermSelector.h"

#include "platform/unicode/UnicodeText.h"
#include "worker-protocol/CustomWordsBoostContract.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>

namespace velmora {

namespace {

using platform::unicode::GeneralCategory;

bool isLetterOrNumber(std::string_view character) {
    // The first scalar decides for the whole cluster, so a letter followed by combining accents
    // still counts as a letter. The categories cover every script, not just Latin.
    const auto scalars = platform::unicode::unicodeScalars(character);
    if (scalars.empty()) return false;
    switch (platform::unicode::generalCategory(scalars.front())) {
    case GeneralCategory::uppercaseLetter:
    case GeneralCategory::lowercaseLetter:
    case GeneralCategory::titlecaseLetter:
    case GeneralCategory::modifierLetter:
    case GeneralCategory::otherLetter:
    case GeneralCategory::decimalNumber:
    case GeneralCategory::letterNumber:
    case GeneralCategory::otherNumber:
        return true;
    default:
        return false;
    }
}

void replaceAll(std::string& text, std::string_view from, std::string_view to) {
    std::string result;
    std::size_t at = 0;
    // The search runs over the original text and resumes behind each match, so inserted text is
    // not searched again in the same pass. `from` must not be empty, or the position would stop
    // advancing.
    for (auto found = text.find(from); found != std::string::npos; found = text.find(from, at)) {
        result.append(text, at, found - at);
        result.append(to);
        at = found + from.size();
    }
    result.append(text, at, std::string::npos);
    text = std::move(result);
}

// Codes for characters in order of first appearance, shared by every sound
// form of one selection so equal characters always compare equal.
class SoundAlphabet {
public:
    std::vector<int> encode(const std::vector<std::string>& characters) {
        std::vector<int> codes;
        codes.reserve(characters.size());
        for (const auto& character : characters) {
            // `emplace` leaves an existing entry alone and returns it, so a known character gets
            // its old code and a new one gets the next free number. On a fresh table "abba"
            // becomes 0, 1, 1, 0.
            const auto [entry, added] = table_.emplace(character, static_cast<int>(table_.size()));
            codes.push_back(entry->second);
        }
        return codes;
    }

private:
    std::map<std::string, int> table_;
};

// Two reusable rows for every distance of one selection.
class LevenshteinScratch {
public:
    std::size_t distance(const std::vector<int>& first, const std::vector<int>& second) {
        const std::size_t width = second.size() + 1;
        // The rows grow but do not shrink. After a longer word they hold old values past `width`,
        // which no loop below reads.
        if (previous_.size() < width) {
            previous_.resize(width);
            current_.resize(width);
        }
        for (std::size_t column = 0; column < width; ++column) previous_[column] = column;
        for (std::size_t row = 1; row <= first.size(); ++row) {
            current_[0] = row;
            for (std::size_t column = 1; column < width; ++column) {
                const std::size_t substitution = first[row - 1] == second[column - 1] ? 0 : 1;
                current_[column] =
                    std::min({previous_[column - 1] + substitution, current_[column - 1] + 1, previous_[column] + 1});
            }
            std::swap(previous_, current_);
        }
        // The swap after each row leaves the finished row in `previous_`; with an empty `first` it
        // is still the starting row, which gives the length of `second`.
        return previous_[second.size()];
    }

private:
    std::vector<std::size_t> previous_;
    std::vector<std::size_t> current_;
};

struct Candidate {
    std::string term;
    std::size_t wordCount;
    std::vector<int> sound;
};

// Counts the non-empty pieces between spaces, so doubled spaces add nothing. The result is at
// least 1, which `rank` relies on when it subtracts one from it.
std::size_t spaceSeparatedWordCount(std::string_view term) {
    std::size_t count = 0;
    std::size_t at = 0;
    while (at <= term.size()) {
        const auto space = term.find(' ', at);
        const auto end = space == std::string_view::npos ? term.size() : space;
        if (end > at) ++count;
        if (space == std::string_view::npos) break;
        at = space + 1;
    }
    return std::max<std::size_t>(count, 1);
}

} // namespace

std::vector<std::string> CustomWordsBoostTermSelector::wordRuns(std::string_view text) {
    std::vector<std::string> words;
    std::string current;
    for (const auto& character : platform::unicode::graphemeClusters(text)) {
        if (isLetterOrNumber(character)) {
            current += character;
        } else if (!current.empty()) {
            // A moved-from string has no guaranteed content, so it is cleared before the next word
            // is collected.
            words.push_back(std::move(current));
            current.clear();
        }
    }
    if (!current.empty()) words.push_back(std::move(current));
    return words;
}

std::vector<std::string> CustomWordsBoostTermSelector::soundForm(std::string_view text) {
    // Diacritics folded, then the locale-independent lower case: unlike full
    // case folding this keeps "ß" a sound of its own.
    const std::string folded = platform::unicode::lowercased(platform::unicode::folded(text, {false, true, false}));
    std::string kept;
    for (const auto& character : platform::unicode::graphemeClusters(folded)) {
        // Spaces and punctuation drop out here, so "Quark Pro" and "Quarkpro" get the same sound
        // form. That lets a term match a transcript that splits or joins its words differently.
        if (isLetterOrNumber(character)) kept += character;
    }
    static constexpr std::pair<std::string_view, std::string_view> replacements[] = {
        {"ph", "f"}, {"ck", "k"}, {"qu", "kw"}, {"q", "k"}, {"c", "k"}, {"w", "v"}, {"z", "ts"}, {"y", "i"},
    };
    // The order of the table matters, since each rule works on the output of those before it. "ck"
    // and "qu" must come before the single "c" and "q", or "ck" would end as "kk". "Quark" goes
    // from "quark" to "kwark" and then, by the later "w" rule, to "kvark".
    for (const auto& [from, to] : replacements) replaceAll(kept, from, to);
    // The text is split again after the replacements because they change the number of characters:
    // one "z" is now "t" and "s".
    return platform::unicode::graphemeClusters(kept);
}

std::vector<std::string> CustomWordsBoostTermSelector::select(std::string_view transcript,
                                                              const std::vector<std::string>& vocabulary,
                                                              std::size_t maximum) {
    if (maximum < 1) return {};
    std::vector<std::string> chosen;
    // `rank` returns its terms best first, so stopping at `maximum` drops the weakest. Its result
    // is a temporary that lives as long as the loop, so the terms can be moved out.
    for (auto& scored : rank(transcript, vocabulary)) {
        if (chosen.size() == maximum) break;
        chosen.push_back(std::move(scored.term));
    }
    return chosen;
}

std::vector<CustomWordsBoostTermSelector::ScoredTerm>
CustomWordsBoostTermSelector::rank(std::string_view transcript, const std::vector<std::string>& vocabulary) {
    using Score = ScoredTerm;
    const auto words = wordRuns(transcript);
    if (words.empty()) return {};

    // Terms and windows must go through this one alphabet; codes from two alphabets could not be
    // compared.
    SoundAlphabet alphabet;
    std::set<std::string> seen;
    std::vector<Candidate> candidates;
    for (const auto& term : vocabulary) {
        if (!ipc::CustomWordsBoostContract::isValidTerm(term)) continue;
        // Duplicates are found by exact bytes, so "Quark" and "quark" both stay and are scored
        // separately.
        if (!seen.insert(term).second) continue;
        candidates.push_back({term, spaceSeparatedWordCount(term), alphabet.encode(soundForm(term))});
    }

    std::size_t longest = 1;
    for (const auto& candidate : candidates) longest = std::max(longest, candidate.wordCount);
    // Windows may be one word longer than the longest term, to catch a term that the transcript
    // breaks into more words. With terms of up to two words, ten transcript words give a longest
    // window of 3, while two transcript words limit it to 2.
    longest = std::min(longest + 1, words.size());

    // windows[length - 1]: every run of `length` consecutive words.
    std::vector<std::vector<std::vector<int>>> windows(longest);
    // The windows are encoded once here and reused for every candidate. Five words give five
    // windows of length 1 and four of length 2.
    for (std::size_t length = 1; length <= longest; ++length) {
        for (std::size_t start = 0; start + length <= words.size(); ++start) {
            std::string joined = words[start];
            for (std::size_t index = start + 1; index < start + length; ++index) joined += " " + words[index];
            windows[length - 1].push_back(alphabet.encode(soundForm(joined)));
        }
    }

    LevenshteinScratch scratch;
    std::vector<Score> scores;
    for (const auto& candidate : candidates) {
        // A term without any letter or number has no sound to compare and gets no score.
        if (candidate.sound.empty()) continue;
        double best = 0;
        // A term is compared with windows from one word shorter to one word longer than itself:
        // two words meet windows of 1 to 3. The limits of the loop match those used for `longest`,
        // so `windows[length - 1]` exists for each length tried.
        const std::size_t shortest = std::max<std::size_t>(1, candidate.wordCount - 1);
        for (std::size_t length = shortest; length <= candidate.wordCount + 1 && length <= words.size(); ++length) {
            for (const auto& window : windows[length - 1]) {
                // A window can lose all its characters in the sound form; it has nothing to
                // compare.
                if (window.empty()) continue;
                const double longer = static_cast<double>(std::max(window.size(), candidate.sound.size()));
                const double lengthSimilarity =
                    1.0 -
                    std::abs(static_cast<double>(window.size()) - static_cast<double>(candidate.sound.size())) / longer;
                // A window whose length alone rules out beating the best
                // cannot change the score.
                if (lengthSimilarity < 0.5 || lengthSimilarity <= best) continue;
                // The distance is at least the difference in length, so `lengthSimilarity` is an
                // upper bound for this value. Lengths 4 and 10 allow at most 0.4 and are skipped
                // above. For "Quark" against "Quart", "kvark" and "kvart" differ in one of five
                // characters, which gives 0.8.
                const double similarity = 1.0 - static_cast<double>(scratch.distance(window, candidate.sound)) / longer;
                if (best <= similarity) best = similarity;
            }
        }
        scores.push_back({candidate.term, best});
    }

    std::erase_if(scores, [](const Score& score) { return score.score < minimumScore; });
    // The texts are compared in NFC, so a composed and a decomposed spelling of one term tie. Both
    // can get this far because duplicates were found by bytes, and the stable sort then keeps
    // their vocabulary order.
    std::stable_sort(scores.begin(), scores.end(), [](const Score& first, const Score& second) {
        if (first.score != second.score) return first.score > second.score;
        return platform::unicode::normalized(first.term, platform::unicode::NormalizationForm::nfc) <
               platform::unicode::normalized(second.term, platform::unicode::NormalizationForm::nfc);
    });
    return scores;
}

} // namespace velmora
