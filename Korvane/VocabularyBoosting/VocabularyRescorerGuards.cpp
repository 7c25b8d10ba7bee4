/*
 * Holds the checks that stand between a proposed vocabulary replacement and the transcript, plus
 * the text repairs a replacement needs. recognizedVocabularySpans first finds where the transcript
 * already spells terms; its result then feeds preservesRecognizedSpans, which rejects candidates
 * that would damage those places, and protectedSearchWindow, which keeps the audio search out of
 * them. The possessive and punctuation helpers carry the heard word's ending and edge marks over
 * to the replacement. The stopword and length rules work on thresholds: they raise the similarity
 * a candidate must reach, or tell the caller to skip it. Word ranges are half-open throughout.
 */
#include "Korvane/VocabularyBoosting/VocabularyRescorer.h"
#include "Korvane/VocabularyBoosting/VocabularyRescorerText.h"

#include "Korvane/Shared/StringUtils.h"
#include "platform/unicode/UnicodeText.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <utility>

namespace korvane {

namespace {

namespace unicode = platform::unicode;
using namespace rescoring;

using CharacterSet = std::set<std::string_view>;

// Entries are whole characters as UTF-8 text, because callers compare grapheme clusters, not
// bytes. The views point at string literals, so they stay valid for the whole run. The straight
// double quote is in this set and in the opening one, since it has no direction of its own.
const CharacterSet& closingPunctuation() {
    static const CharacterSet set{".", ",", "!", "?", ";", ":", "\u2026", ")", "]", "}", "\"", "\u201D", "\u00BB"};
    return set;
}

const CharacterSet& openingPunctuation() {
    static const CharacterSet set{"(", "[", "{", "\"", "\u201C", "\u00AB", "\u00BF", "\u00A1"};
    return set;
}

// Word times this close count as touching: less is rounding, not shared or
// separating audio.
constexpr double timeTolerance = 0.001;

// Half-open test: [2,4) and [4,5) touch but do not overlap, while [2,4) and [3,5) do. An empty
// range overlaps nothing, even when it lies inside the other one.
bool overlaps(IndexRange first, IndexRange second) {
    return !first.isEmpty() && !second.isEmpty() && first.lowerBound < second.upperBound &&
           second.lowerBound < first.upperBound;
}

// Needs a non-empty spanIndices, so callers test for that first. The indices are taken as
// ascending and without gaps: {3,4,5} becomes [3,6), and a gap in the list would be covered as
// well.
IndexRange candidateRange(const CTCMatchCandidate& candidate) {
    return {candidate.spanIndices.front(), candidate.spanIndices.back() + 1};
}

// Goes by Unicode general category, so symbols such as a dollar or plus sign are not punctuation
// here and survive the trimming in preservingPossessive.
bool isPunctuation(char32_t scalar) {
    switch (unicode::generalCategory(scalar)) {
    case unicode::GeneralCategory::connectorPunctuation:
    case unicode::GeneralCategory::dashPunctuation:
    case unicode::GeneralCategory::openPunctuation:
    case unicode::GeneralCategory::closePunctuation:
    case unicode::GeneralCategory::initialPunctuation:
    case unicode::GeneralCategory::finalPunctuation:
    case unicode::GeneralCategory::otherPunctuation:
        return true;
    default:
        return false;
    }
}

// The size test has to come first, because std::equal reads as many elements from words as prefix
// has. An empty prefix matches any list.
bool startsWith(const std::vector<std::string>& words, const std::vector<std::string>& prefix) {
    return prefix.size() <= words.size() && std::equal(prefix.begin(), prefix.end(), words.begin());
}

// Walks both lists backwards from their last words, with the same size precondition as startsWith.
bool endsWith(const std::vector<std::string>& words, const std::vector<std::string>& suffix) {
    return suffix.size() <= words.size() && std::equal(suffix.rbegin(), suffix.rend(), words.rbegin());
}

} // namespace

// Slides a window of each term length over the transcript and looks the folded window text up
// among the terms of that length. Grouping by length means one pass per distinct length, not one
// per term. The result is stored twice: as a plain sorted list of ranges and as ranges keyed by
// the folded term.
RecognizedVocabularySpans
VocabularyRescorer::recognizedVocabularySpans(const std::vector<WordTiming>& wordTimings,
                                              const std::vector<CustomVocabularyTerm>& canonicalTerms) {
    const std::size_t wordCount = wordTimings.size();
    std::map<std::size_t, std::set<std::string, std::less<>>> formsByLength;
    for (const CustomVocabularyTerm& term : canonicalTerms) {
        std::string folded = foldedForm(term.text());
        const std::size_t length = foldedWords(folded).size();
        // A term that folds to no words could match nothing meaningful, and one longer than the
        // transcript has no window to fit in.
        if (length == 0 || length > wordCount) continue;
        formsByLength[length].insert(std::move(folded));
    }
    std::vector<std::string> words;
    words.reserve(wordCount);
    for (const WordTiming& timing : wordTimings) words.push_back(foldedForm(timing.word));

    RecognizedVocabularySpans spans;
    // A set of pairs removes duplicates and sorts by start, then end. A range can be hit twice
    // when the vocabulary has both a term and its possessive; spans.ranges then lists it once,
    // while rangesByTerm lists it under both keys.
    std::set<std::pair<int, int>> found;
    for (const auto& [length, forms] : formsByLength) {
        for (std::size_t start = 0; start + length <= wordCount; ++start) {
            std::vector<std::string> pieces;
            for (std::size_t index = start; index < start + length; ++index) {
                // A word that folds to nothing adds no text, which avoids doubled spaces in the
                // phrase, yet the recorded range still counts its index.
                if (!words[index].empty()) pieces.push_back(words[index]);
            }
            const std::string phrase = joined(pieces, " ");
            std::vector<std::string> variants{phrase};
            // With at least three characters something remains once the ending is cut, so a bare
            // 's never turns into an empty variant.
            if (characterCount(phrase) >= 3) {
                // A possessive still spells the term.
                if (phrase.ends_with("'s")) {
                    // Cuts the apostrophe and the s: "kate's" also looks up "kate". The branch
                    // below cuts just the apostrophe, so "james'" also looks up "james".
                    variants.push_back(phrase.substr(0, phrase.size() - 2));
                } else if (phrase.ends_with("s'")) {
                    variants.push_back(phrase.substr(0, phrase.size() - 1));
                }
            }
            const IndexRange range{static_cast<int>(start), static_cast<int>(start + length)};
            for (const std::string& variant : variants) {
                if (!forms.contains(variant)) continue;
                found.emplace(range.lowerBound, range.upperBound);
                // Keyed by the variant that matched, not by the phrase heard, so "kate's" is filed
                // under "kate". protectedSearchWindow relies on this when it compares keys with
                // the folded term.
                spans.rangesByTerm[variant].push_back(range);
            }
        }
    }
    for (const auto& [lower, upper] : found) spans.ranges.push_back({lower, upper});
    return spans;
}

// Accepts a candidate if each recognized range it touches lies wholly inside it and its text still
// appears in the replacement at the matching place. Take candidate words [3,5) with "new"
// recognized at [3,4): compact text "newyork" passes, since "new" starts at 0 and does not reach
// the end. Replacement "new" fails, because it would also fill the end, which the recognized word
// did not.
bool VocabularyRescorer::preservesRecognizedSpans(const CTCMatchCandidate& candidate,
                                                  const RecognizedVocabularySpans& recognizedSpans,
                                                  const std::vector<WordTiming>& wordTimings) {
    // Without word indices there is no range to compare, and candidateRange would read the front
    // of an empty list.
    if (candidate.spanIndices.empty()) return false;
    const IndexRange candidateWords = candidateRange(candidate);
    // The possessive is applied before comparing, so the check sees the replacement with the
    // ending it takes from the original phrase. Both sides use the compact form, so they are
    // compared under the same normalization.
    const std::string replacement = compactForm(preservingPossessive(candidate.vocabTerm, candidate.originalPhrase));
    for (const IndexRange& range : recognizedSpans.ranges) {
        if (!overlaps(range, candidateWords)) continue;
        // A recognized term that sticks out on either side would be cut in two by the replacement,
        // so the candidate is refused whatever its text.
        if (range.lowerBound < candidateWords.lowerBound || range.upperBound > candidateWords.upperBound) return false;
        std::string spanText;
        for (int index = range.lowerBound; index < range.upperBound; ++index) {
            if (index >= 0 && static_cast<std::size_t>(index) < wordTimings.size()) {
                spanText += wordTimings[static_cast<std::size_t>(index)].word;
            }
        }
        const std::string recognized = compactForm(spanText);
        // A span with no compact text has nothing to preserve and sets no condition. The order
        // matters: an empty replacement is refused only once there is real text it would lose.
        if (recognized.empty()) continue;
        if (replacement.empty()) return false;
        const bool atStart = range.lowerBound == candidateWords.lowerBound;
        const bool atEnd = range.upperBound == candidateWords.upperBound;
        bool fits = false;
        // Overlapping occurrences count: each search resumes one byte after
        // the previous start, and a match can only begin on a lead byte.
        for (std::size_t found = replacement.find(recognized); found != std::string::npos;
             found = replacement.find(recognized, found + 1)) {
            // Both edges must agree in both directions. A term at the candidate's start has to
            // open the replacement, and one that is not at the start must not open it; the same
            // goes for the end.
            if ((found == 0) == atStart && (found + recognized.size() == replacement.size()) == atEnd) {
                fits = true;
                break;
            }
        }
        if (!fits) return false;
    }
    return true;
}

// Turns the candidate's times plus a margin into a frame range, then pulls its edges in so that
// the search cannot score audio of a neighbouring occurrence of the term. With frames of 0.125 s,
// a span from 2.0 to 2.5 s and a margin of 0.25 s, the window starts as frames 14 to 22. The flag
// reports that a replacement would stand right next to text it repeats.
VocabularyRescorer::ProtectedSearchWindow VocabularyRescorer::protectedSearchWindow(
    const CTCMatchCandidate& candidate, const std::vector<WordTiming>& wordTimings,
    const RecognizedVocabularySpans& recognizedSpans, double frameDuration, int frameCount, double marginSeconds) {
    const int marginFrames = frameIndex(marginSeconds / frameDuration);
    int start = std::max(0, frameIndex(candidate.spanStartTime / frameDuration) - marginFrames);
    int end = std::min(frameCount, frameIndex(candidate.spanEndTime / frameDuration) + marginFrames);
    // Clamping can leave start beyond end, for instance when the span lies past the last frame.
    // Taking the larger value gives an empty window instead of a negative length.
    if (candidate.spanIndices.empty()) return {{start, std::max(start, end)}, false};

    const IndexRange candidateWords = candidateRange(candidate);
    const std::string foldedTerm = foldedForm(candidate.vocabTerm);
    const std::vector<std::string> termWords = foldedWords(foldedTerm);
    std::vector<std::string> spanWords;
    for (int index = candidateWords.lowerBound; index < candidateWords.upperBound; ++index) {
        if (index < 0 || static_cast<std::size_t>(index) >= wordTimings.size()) continue;
        // One timed word may fold into several words, so the results are flattened. The prefix and
        // suffix tests below then compare like with like.
        for (std::string& word : foldedWords(foldedForm(wordTimings[static_cast<std::size_t>(index)].word))) {
            spanWords.push_back(std::move(word));
        }
    }

    std::vector<IndexRange> protectedRanges;
    for (const auto& [key, ranges] : recognizedSpans.rangesByTerm) {
        if (key == foldedTerm) {
            // The term is already there: nothing to search for.
            for (const IndexRange& range : ranges) {
                if (overlaps(range, candidateWords)) return {{start, start}, false};
            }
            // Occurrences elsewhere are protected on both sides, whatever the prefix and suffix
            // tests would say, since a match there would find the existing term again.
            protectedRanges.insert(protectedRanges.end(), ranges.begin(), ranges.end());
            continue;
        }
        const std::vector<std::string> keyWords = foldedWords(key);
        // Only a key with fewer words than the term can be a proper beginning or ending of it.
        if (keyWords.size() >= termWords.size()) continue;
        // A shorter recognised term that begins (or ends) this one, when the
        // replaced words do not bring it along themselves.
        const bool prefix = startsWith(termWords, keyWords) && !startsWith(spanWords, keyWords);
        const bool suffix = endsWith(termWords, keyWords) && !endsWith(spanWords, keyWords);
        for (const IndexRange& range : ranges) {
            if (overlaps(range, candidateWords)) continue;
            const bool before = range.upperBound <= candidateWords.lowerBound;
            const bool after = range.lowerBound >= candidateWords.upperBound;
            // Direction matters: a shared beginning is a risk to the left of the candidate, a
            // shared ending to the right.
            if ((before && prefix) || (after && suffix)) protectedRanges.push_back(range);
        }
    }

    bool createsAdjacentDuplicate = false;
    for (const IndexRange& range : protectedRanges) {
        if (range.isEmpty() || range.lowerBound < 0 ||
            static_cast<std::size_t>(range.upperBound) > wordTimings.size()) {
            continue;
        }
        const double rangeStart = wordTimings[static_cast<std::size_t>(range.lowerBound)].startTime;
        const double rangeEnd = wordTimings[static_cast<std::size_t>(range.upperBound - 1)].endTime;
        // Positive when the two share audio, negative when they lie apart. With shared audio
        // beyond the tolerance no clean boundary exists, so such a range neither trims the window
        // nor sets the flag.
        const double timeOverlap =
            std::min(rangeEnd, candidate.spanEndTime) - std::max(rangeStart, candidate.spanStartTime);
        if (timeOverlap > timeTolerance) continue;
        if (range.upperBound == candidateWords.lowerBound || range.lowerBound == candidateWords.upperBound) {
            // When the two lie apart, one difference is positive and the other negative, so the
            // larger is the silence between them. A range ending at 1.9 s before a candidate
            // starting at 2.0 s gives 0.1 s.
            const double gap = std::max(rangeStart - candidate.spanEndTime, candidate.spanStartTime - rangeEnd);
            if (gap <= marginSeconds + timeTolerance) createsAdjacentDuplicate = true;
        }
        if (range.lowerBound >= candidateWords.upperBound) {
            // Rounds inward, and the tolerance stops a tiny timing error from costing a frame.
            // With 0.125 s frames, a range starting at 2.625 s caps end at 21. A range ending at
            // 1.875 s, in the branch below, lifts start to 15. With several ranges the tightest
            // limit wins.
            end = std::min(end, frameIndex(std::floor((rangeStart + timeTolerance) / frameDuration)));
        } else if (range.upperBound <= candidateWords.lowerBound) {
            start = std::max(start, frameIndex(std::ceil((rangeEnd - timeTolerance) / frameDuration)));
        }
    }
    return {{start, std::max(start, end)}, createsAdjacentDuplicate};
}

// Returns the replacement with the possessive ending of the original text where that ending
// belongs to it, and otherwise unchanged. "Kate" for "cate's," becomes "Kate's": the comma is
// trimmed, the ending is found, the base is "cate", and the ending is appended as heard.
std::string VocabularyRescorer::preservingPossessive(std::string_view replacement, std::string_view original) {
    const std::string plainReplacement(replacement);
    // Trim punctuation scalars at both ends, apostrophes excepted: they may
    // be the possessive itself.
    const std::u32string scalars = unicode::unicodeScalars(original);
    auto trimmable = [](char32_t scalar) { return isPunctuation(scalar) && scalar != U'\'' && scalar != U'\u2019'; };
    std::size_t first = 0;
    std::size_t last = scalars.size();
    while (first < last && trimmable(scalars[first])) ++first;
    while (last > first && trimmable(scalars[last - 1])) --last;
    const std::string trimmed = unicode::fromScalars(std::u32string_view(scalars).substr(first, last - first));

    std::string lowered = trimmed;
    // Maps curly apostrophes to straight ones in this copy, so the ending tests need one spelling.
    // The copy is for testing; trimmed keeps the original apostrophe and case for the output.
    for (std::size_t found = lowered.find("\u2019"); found != std::string::npos;
         found = lowered.find("\u2019", found)) {
        lowered.replace(found, std::string_view("\u2019").size(), "'");
    }
    lowered = unicode::lowercased(lowered);
    // Counted in characters to drop from the end: two for an apostrophe with s, one for the
    // apostrophe after an s.
    std::size_t endingLength = 0;
    if (lowered.ends_with("'s")) {
        endingLength = 2;
    } else if (lowered.ends_with("s'")) {
        endingLength = 1;
    } else {
        return plainReplacement;
    }
    if (characterCount(trimmed) < 3) return plainReplacement;

    const std::string folded = foldedForm(replacement);
    // A replacement that is possessive already must not receive a second ending.
    if (folded.ends_with("'s") || folded.ends_with("'")) return plainReplacement;
    const std::string base = foldedForm(droppingLastCharacters(trimmed, endingLength));

    std::vector<std::string> baseWords = foldedWords(base);
    if (baseWords.size() >= 2) {
        // "kate smith's" for "Kate": the possessive is Smith's, not Kate's.
        const std::string compactReplacement = compactForm(replacement);
        const float toWhole = stringSimilarity(compactReplacement, compactForm(base));
        baseWords.pop_back();
        const float toLeading = stringSimilarity(compactReplacement, compactForm(joined(baseWords, " ")));
        // The ending belongs to the last word, so it is kept only if the replacement resembles the
        // whole phrase more than the phrase without that word. "Kate Smith" for "kate smith's" is
        // closer to the whole and goes on; a tie counts against the ending.
        if (toWhole <= toLeading) return plainReplacement;
    }

    if (endingLength == 2) {
        if (folded.ends_with("s")) {
            // "Kates" from "kate's": its final s already is the possessive.
            const std::string withoutS = folded.substr(0, folded.size() - 1);
            // Asks whether the original without its ending is nearer to the replacement with or
            // without the final s. For "Kates" from "kate's" the distances are 0 and 1, so nothing
            // is added. For "Chris" from "chriss's" they are 2 and 1, so the s is part of the name
            // and the result is "Chris's".
            if (StringUtils::levenshteinDistance(base, withoutS) < StringUtils::levenshteinDistance(base, folded)) {
                return plainReplacement;
            }
        }
        // The replaced text's own ending, apostrophe and letter case as heard.
        return plainReplacement + std::string(trimmed.substr(droppingLastCharacters(trimmed, 2).size()));
    }
    // A plural-style ending suits only a replacement that itself ends in s: "James" for "jams'"
    // becomes "James'", while "Kate" for "cates'" stays "Kate".
    return folded.ends_with("s") ? plainReplacement + "'" : plainReplacement;
}

// Copies opening marks from the first heard word and closing marks from the last one onto the
// replacement, without doubling marks it already has. "New York" for "(new" and "yorc)," becomes
// "(New York),".
std::string VocabularyRescorer::preservingBoundaryPunctuation(std::string_view replacement,
                                                              const std::vector<std::string>& spanWords) {
    std::vector<std::string> words;
    for (const std::string& word : spanWords) {
        if (!word.empty()) words.push_back(word);
    }
    std::string result(replacement);
    if (words.empty() || result.empty()) return result;

    // Splits into grapheme clusters so that a multi-byte mark such as an ellipsis is compared as
    // one character.
    const std::vector<std::string> lastCharacters = unicode::graphemeClusters(words.back());
    const std::vector<std::string> firstCharacters = unicode::graphemeClusters(words.front());
    std::size_t trailingStart = lastCharacters.size();
    while (trailingStart > 0 && closingPunctuation().contains(lastCharacters[trailingStart - 1])) --trailingStart;
    std::size_t leadingEnd = 0;
    while (leadingEnd < firstCharacters.size() && openingPunctuation().contains(firstCharacters[leadingEnd])) {
        ++leadingEnd;
    }
    // A word of punctuation only says nothing about the replacement's edges.
    if (trailingStart == 0 || leadingEnd == firstCharacters.size()) return result;

    const std::vector<std::string> trailing(lastCharacters.begin() + static_cast<std::ptrdiff_t>(trailingStart),
                                            lastCharacters.end());
    const std::vector<std::string> leading(firstCharacters.begin(),
                                           firstCharacters.begin() + static_cast<std::ptrdiff_t>(leadingEnd));
    // Looks for the longest run of the trailing marks that already ends the replacement and
    // appends the rest. With marks "." and "," and the replacement "Inc.", keeping two fails,
    // keeping one fits, and "," is added to give "Inc.,". Keeping zero matches any text, so the
    // loop always ends by adding what is needed.
    for (std::size_t kept = trailing.size() + 1; kept-- > 0;) {
        std::string head;
        for (std::size_t index = 0; index < kept; ++index) head += trailing[index];
        if (!result.ends_with(head)) continue;
        for (std::size_t index = kept; index < trailing.size(); ++index) result += trailing[index];
        break;
    }
    // Mirror image for the opening marks: the overlap is sought at the inner end of the leading
    // run, and the outer marks are put in front. For a quote and a bracket before "(Foo", only the
    // quote is added.
    for (std::size_t kept = leading.size() + 1; kept-- > 0;) {
        std::string tail;
        for (std::size_t index = leading.size() - kept; index < leading.size(); ++index) tail += leading[index];
        if (!result.starts_with(tail)) continue;
        std::string prefix;
        for (std::size_t index = 0; index < leading.size() - kept; ++index) prefix += leading[index];
        result = prefix + result;
        break;
    }
    return result;
}

// Tells whether the text already spells the term, allowing for a possessive. "kate's" matches
// "kate" and "james'" matches "james", but "jame's" does not match "james". It is one-sided:
// "kate" does not match the key "kate's". Both arguments must be folded the same way beforehand.
bool VocabularyRescorer::isCanonicalMatch(std::string_view lexical, std::string_view canonicalKey) {
    if (lexical == canonicalKey) return true;
    if (lexical.ends_with("'s") && !canonicalKey.ends_with("'s") &&
        lexical.substr(0, lexical.size() - 2) == canonicalKey) {
        return true;
    }
    if (lexical.ends_with("s'") && canonicalKey.ends_with("s")) {
        return lexical.substr(0, lexical.size() - 1) == canonicalKey;
    }
    return false;
}

// Indices out of range and empty words are skipped without notice, so the phrase may have fewer
// words than there are indices.
std::string VocabularyRescorer::lexicalPhrase(const std::vector<std::string>& words, const std::vector<int>& indices) {
    std::vector<std::string> picked;
    for (int index : indices) {
        if (index < 0 || static_cast<std::size_t>(index) >= words.size()) continue;
        const std::string& word = words[static_cast<std::size_t>(index)];
        if (!word.empty()) picked.push_back(word);
    }
    return joined(picked, " ");
}

// The value passed as currentSimilarity serves as the threshold in force, and the returned number
// is the threshold to use next. A single stopword is refused unless it is one of the term's own
// forms. A longer span is not refused; its first stopword raises the threshold, never lowers it.
VocabularyRescorer::StopwordDecision
VocabularyRescorer::checkStopwordRules(std::string_view normalizedWord, int spanLength,
                                       const std::vector<std::string>& spanWords, std::string_view vocabTerm,
                                       const StringSet& termForms, float currentSimilarity) const {
    if (spanLength == 1) {
        if (stopwords().contains(normalizedWord) && !termForms.contains(normalizedWord)) {
            debugLog("    [STOPWORD] '" + std::string(normalizedWord) + "' is a stopword, skipping replacement with '" +
                     std::string(vocabTerm) + "'");
            return {true, currentSimilarity};
        }
    } else if (spanLength >= 2) {
        for (const std::string& word : spanWords) {
            if (!multiWordStopwords().contains(word)) continue;
            const float adjusted = std::max(ContextBiasingConstants::stopwordSpanSimilarity, currentSimilarity);
            debugLog("    [STOPWORD] span '" + joined(spanWords, " ") + "' contains stopword, raising threshold to " +
                     twoDecimals(adjusted));
            return {false, adjusted};
        }
    }
    return {false, currentSimilarity};
}

// Demands more similarity from a word that is both short in itself and short beside the term,
// where a chance resemblance is likelier. "no" against "Nokia" has the ratio 2/5 = 0.4. Both
// conditions must hold, and the result is never below minSimilarity.
float VocabularyRescorer::checkLengthRatioRules(std::string_view normalizedWord, std::string_view vocabTerm,
                                                float currentSimilarity, float minSimilarity) const {
    const std::size_t wordLength = characterCount(normalizedWord);
    const float ratio = static_cast<float>(wordLength) / static_cast<float>(characterCount(vocabTerm));
    if (ratio < ContextBiasingConstants::lengthRatioThreshold &&
        wordLength <= static_cast<std::size_t>(ContextBiasingConstants::shortWordMaxLength)) {
        const float raised = std::max(ContextBiasingConstants::shortWordSimilarity, minSimilarity);
        // Logs only when the word would have met the old threshold; for one that fails anyway the
        // raise changes nothing.
        if (minSimilarity <= currentSimilarity) {
            debugLog("    [LENGTH] '" + std::string(normalizedWord) + "' too short (ratio=" + twoDecimals(ratio) +
                     "), raising threshold to " + twoDecimals(raised));
        }
        return raised;
    }
    return minSimilarity;
}

} // namespace korvane
