// Word-level reasoning over vocabulary pieces for the streaming window path:
// where words start and end, what a word compares as, how much of a token
// list is final, and the decision at the seam between the accumulated tokens
// and a newly decoded window.

#include "Korvane/ASR/AsrManager.h"

#include "Korvane/Shared/StringUtils.h"
#include "platform/unicode/UnicodeText.h"
#include "Korvane/ASR/AsrManagerTuning.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace korvane {

using asrtuning::japaneseStabilityMarginFrames;

namespace unicode = platform::unicode;

namespace {

constexpr std::string_view wordMark = ASRConstants::sentencePieceWordBoundary;
// Frames a re-spelled word may lie from the stable word it replaces.
constexpr std::int64_t alignmentToleranceFrames = 2;
// For the Japanese model, tokens this many frames older than the newest are
// final.

bool isPunctuationScalar(char32_t scalar) {
    // Symbol categories are not listed, so "$" or "+" counts as word text and can start or
    // continue a word.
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

// Horizontal space only: line breaks are not white space here.
bool isHorizontalSpace(char32_t scalar) {
    return scalar == U'\t' || unicode::generalCategory(scalar) == unicode::GeneralCategory::spaceSeparator;
}

// A plain leading space counts like the vocabulary's mark. An empty piece has neither and
// therefore reads as a continuation.
bool hasWordStartMark(std::string_view piece) {
    return piece.starts_with(wordMark) || piece.starts_with(" ");
}

std::string_view pieceCore(std::string_view piece) {
    if (piece.starts_with(wordMark)) piece.remove_prefix(wordMark.size());
    return unicode::trimmingWhitespaces(piece);
}

bool isJoiner(std::string_view text) {
    return text == "'" || text == "\xE2\x80\x99" || text == "-";
}

// The search resumes behind the inserted text, so a replacement that contains the searched text
// cannot loop. The searched text must not be empty, as that would match at every position.
std::string replacingAll(std::string text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// A continuation piece that belongs to the word before it on its own.
bool continuesWord(std::string_view piece) {
    return !hasWordStartMark(piece) && (pieceCore(piece).empty() || !AsrManager::isPunctuationPiece(piece));
}

// A continuation piece that is a word's own text, not punctuation.
bool isPlainContinuation(std::string_view piece) {
    return !hasWordStartMark(piece) && !AsrManager::isPunctuationPiece(piece);
}

// Canonical equivalence lets a precomposed "é" equal "e" followed by a combining accent, which a
// byte comparison would tell apart.
bool sameText(std::string_view first, std::string_view second) {
    return first == second || unicode::canonicallyEquivalent(first, second);
}

// Character by character, canonically equivalent characters counting as
// equal.
bool hasPrefix(const std::vector<std::string>& text, const std::vector<std::string>& prefix) {
    if (prefix.size() > text.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (!sameText(text[i], prefix[i])) return false;
    return true;
}

// Works on whole characters, so "e" is no prefix of "e" with a combining accent. An empty prefix
// matches any text, which is why the seam code tests for empty words before it calls this.
bool hasPrefix(std::string_view text, std::string_view prefix) {
    return hasPrefix(unicode::graphemeClusters(text), unicode::graphemeClusters(prefix));
}

std::int64_t distance(std::int64_t first, std::int64_t second) {
    return first > second ? first - second : second - first;
}

std::int64_t sizeOf(auto&& list) {
    return static_cast<std::int64_t>(list.size());
}

template <class T>
const T& at(std::span<const T> list, std::int64_t index) {
    return list[static_cast<std::size_t>(index)];
}

} // namespace

// Every scalar must be punctuation: "..." qualifies, "'s" does not. A bare word mark has an empty
// core and is not punctuation, so startsWordPiece takes it as the start of a word.
bool AsrManager::isPunctuationPiece(std::string_view piece) {
    const std::u32string scalars = unicode::unicodeScalars(pieceCore(piece));
    return !scalars.empty() && std::all_of(scalars.begin(), scalars.end(), isPunctuationScalar);
}

bool AsrManager::startsWordPiece(std::span<const std::string> pieces, std::int64_t index) {
    const std::string& piece = at(pieces, index);
    if (!hasWordStartMark(piece)) return false;
    if (!isPunctuationPiece(piece)) return true;
    // A marked apostrophe or hyphen opens a word such as 's or -ish when the
    // word's own text follows.
    const std::string bare = replacingAll(piece, wordMark, "");
    // The next piece must be unmarked text. A marked hyphen at the end of the list, or before
    // another marked piece, therefore opens no word.
    return isJoiner(unicode::trimmingWhitespaces(bare)) && index + 1 < sizeOf(pieces) &&
           isPlainContinuation(at(pieces, index + 1));
}

// Returns the index just past the word. The piece at index is taken as given, without a check that
// it starts a word. For a marked "don", then "'", "t" and ",", the joiner and the "t" are taken
// together and the comma ends the word, so the extent from 0 is 3. A joiner with no text behind it
// stays outside.
std::int64_t AsrManager::wordExtent(std::span<const std::string> pieces, std::int64_t index) {
    const std::int64_t total = sizeOf(pieces);
    std::int64_t j = index + 1;
    while (j < total) {
        const std::string& piece = at(pieces, j);
        if (continuesWord(piece)) {
            j += 1;
        } else if (!hasWordStartMark(piece) && isJoiner(piece) && j + 1 < total &&
                   isPlainContinuation(at(pieces, j + 1))) {
            j += 2;
        } else {
            break;
        }
    }
    return j;
}

// Gives the form in which words are compared: lower case, straight apostrophes, and no space or
// punctuation at either end. "Don’t," becomes "don't", because inner punctuation stays.
std::string AsrManager::wordCore(std::span<const std::string> pieces) {
    std::string joined;
    for (const std::string& piece : pieces) joined += piece;
    joined = replacingAll(std::move(joined), wordMark, " ");
    joined = replacingAll(std::move(joined), "\xE2\x80\x99", "'");
    const std::u32string scalars = unicode::unicodeScalars(unicode::lowercased(joined));
    const auto trimmed = [](char32_t scalar) { return isHorizontalSpace(scalar) || isPunctuationScalar(scalar); };
    const auto first = std::find_if_not(scalars.begin(), scalars.end(), trimmed);
    // The backward search stops at first, so a word made up of punctuation yields an empty string
    // instead of a negative length.
    const auto last = std::find_if_not(scalars.rbegin(), std::make_reverse_iterator(first), trimmed).base();
    return unicode::fromScalars(std::u32string_view(scalars).substr(static_cast<std::size_t>(first - scalars.begin()),
                                                                     static_cast<std::size_t>(last - first)));
}

// Lists the words that start before limit, each with its core, the frame of its first piece and
// its index. Pieces outside a word, such as punctuation or an opening fragment, are passed over,
// and lists of unequal length are read up to the shorter one.
std::vector<AsrManager::WordEntry> AsrManager::words(std::span<const std::string> pieces,
                                                     std::span<const std::int64_t> timestamps, std::int64_t limit) {
    const std::int64_t end = std::min({sizeOf(pieces), sizeOf(timestamps), limit});
    std::vector<WordEntry> found;
    for (std::int64_t i = 0; i < end;) {
        if (!startsWordPiece(pieces, i)) {
            i += 1;
            continue;
        }
        // A word that runs over the end is cut there, so a limit at the trailing word keeps that
        // word's pieces out of the stable words.
        const std::int64_t e = std::min(end, wordExtent(pieces, i));
        found.push_back({wordCore(pieces.subspan(static_cast<std::size_t>(i), static_cast<std::size_t>(e - i))),
                         at(timestamps, i), i});
        i = e;
    }
    return found;
}

// Accepts a prefix of at least two characters, or an edit distance of at most half the longer
// word. "be" and "before" agree as a prefix; "color" and "colour" agree with 1 edit against 6
// characters; "cat" and "dog" need 3 edits where 3 characters allow 1.
bool AsrManager::spellingsAgree(std::string_view first, std::string_view second) {
    if (first.empty() || second.empty()) return false;
    const std::vector<std::string> a = unicode::graphemeClusters(first);
    const std::vector<std::string> b = unicode::graphemeClusters(second);
    if (std::min(a.size(), b.size()) >= 2 && (hasPrefix(a, b) || hasPrefix(b, a))) return true;
    const int edits = StringUtils::levenshteinDistance(first, second);
    return static_cast<std::int64_t>(std::max(a.size(), b.size())) >= 2 * static_cast<std::int64_t>(edits);
}

std::vector<std::string> AsrManager::firstWordPieces(std::span<const std::string> pieces) {
    for (std::int64_t r = 0; r < sizeOf(pieces); ++r) {
        if (!startsWordPiece(pieces, r)) continue;
        const auto begin = pieces.begin() + r;
        return {begin, pieces.begin() + wordExtent(pieces, r)};
    }
    return {};
}

// Goes by the mark alone, so a marked punctuation piece counts here although startsWordPiece may
// reject it. A start at index 0 gives no value, since nothing would lie before it; a result is
// therefore above 0, as reconcileFinalWindowSeam requires.
std::optional<std::int64_t> AsrManager::trailingWordStartIndex(std::span<const std::string> pieces) {
    for (std::int64_t i = sizeOf(pieces) - 1; i >= 0; --i) {
        if (!hasWordStartMark(at(pieces, i))) continue;
        if (i == 0) return std::nullopt;
        return i;
    }
    return std::nullopt;
}

bool AsrManager::opensMidWord(std::span<const std::string> pieces, std::optional<AsrModelVersion> modelVersion) {
    // Japanese text has no word marks to go by.
    if (modelVersion == AsrModelVersion::tdtJa) return false;
    // Empty and unknown pieces say nothing about word position, so the first other piece decides.
    for (const std::string& piece : pieces) {
        if (piece.empty() || piece == ASRConstants::sentencePieceUnknownToken) continue;
        return !hasWordStartMark(piece);
    }
    return false;
}

// Counts the leading tokens that can be treated as final. With word marks, that is everything
// before the last marked piece, or 0 if there is just one word. For Japanese, the prefix ends at
// the first token within the margin: frames 10, 20, 30 and 38 put the bound at 26, so 2 tokens are
// stable.
std::int64_t AsrManager::stableTokenCount(std::span<const std::string> pieces,
                                          std::span<const std::int64_t> timestamps,
                                          std::optional<AsrModelVersion> modelVersion) {
    if (modelVersion != AsrModelVersion::tdtJa) return trailingWordStartIndex(pieces).value_or(0);
    if (timestamps.size() != pieces.size() || timestamps.empty()) return 0;
    const std::int64_t newest = *std::max_element(timestamps.begin(), timestamps.end());
    for (std::int64_t i = 0; i < sizeOf(timestamps); ++i)
        if (at(timestamps, i) >= newest - japaneseStabilityMarginFrames) return i;
    return 0;
}

// Compares against the last kept token alone, and the window is lopsided: the copy may lie
// frameTolerance frames earlier but no more than jitterFrames later. With a last frame of 50, a
// tolerance of 3 and a jitter of 1, frames 47 to 51 count as a copy.
bool AsrManager::isUnspacedJitterCopy(std::span<const std::int64_t> keptTokens,
                                      std::span<const std::int64_t> keptTimestamps, std::int64_t token,
                                      std::int64_t timestamp, std::int64_t jitterFrames, std::int64_t frameTolerance) {
    if (keptTokens.empty() || keptTokens.size() != keptTimestamps.size()) return false;
    const std::int64_t lastFrame = keptTimestamps.back();
    return token == keptTokens.back() && distance(timestamp, lastFrame) <= frameTolerance &&
           timestamp <= lastFrame + jitterFrames;
}

// Decides how two overlapping token lists join. The result holds the number of tokens to drop from
// the end of the previous list and the number to skip at the start of the current one. The steps
// depend on each other: the walk finds a cut or the place where it stops, the tail rule applies
// only without a cut, and the last loop compares against what those two have left. With 10
// previous tokens, a cut at 8 drops 2.
AsrManager::SeamReconciliation AsrManager::reconcileFinalWindowSeam(
    std::span<const std::int64_t> previousTokens, std::span<const std::int64_t> previousTimestamps,
    std::int64_t trailingWordStart, std::span<const std::int64_t> currentTokens,
    std::span<const std::int64_t> currentTimestamps, std::span<const std::string> currentPieces,
    std::span<const std::string> previousPieces, std::span<const std::string> suppressedPieces,
    std::span<const std::int64_t> suppressedTimestamps, std::int64_t stableTokenFloor, std::int64_t jitterFrames,
    std::int64_t frameTolerance) {
    const std::int64_t n = sizeOf(previousTokens);
    const std::int64_t m = sizeOf(currentTokens);
    const std::int64_t k = trailingWordStart;
    const std::int64_t J = jitterFrames;
    const std::int64_t T = frameTolerance;
    // The trailing word needs at least one token before it, and the parallel lists must match in
    // length. Otherwise nothing is dropped or skipped.
    if (!(0 < k && k < n) || sizeOf(previousTimestamps) != n || sizeOf(previousPieces) != n ||
        sizeOf(currentTimestamps) != m || sizeOf(currentPieces) != m || m == 0)
        return {0, 0};

    const auto CP = currentPieces;
    const auto CT = currentTimestamps;
    const std::int64_t seamFrame = at(previousTimestamps, k);
    const std::int64_t lastPreviousFrame = at(previousTimestamps, n - 1);
    // Without new audio beyond the old end by more than the jitter, the window may not replace
    // previous tokens: both the cut and the tail drop depend on this.
    const bool extends = *std::max_element(CT.begin(), CT.end()) > lastPreviousFrame + J;

    // The pieces at the window's start that finish a word begun before it.
    std::int64_t openingFragment = 0;
    // The scan follows the same rules as wordExtent. Later indices start from here and only grow,
    // so these pieces are always part of the skipped count.
    while (openingFragment < m) {
        const std::string& piece = at(CP, openingFragment);
        if (continuesWord(piece)) {
            openingFragment += 1;
        } else if (!hasWordStartMark(piece) && isJoiner(piece) && openingFragment + 1 < m &&
                   isPlainContinuation(at(CP, openingFragment + 1))) {
            openingFragment += 2;
        } else {
            break;
        }
    }

    const std::vector<WordEntry> stableWords = words(previousPieces, previousTimestamps, k);
    const std::string tail = wordCore(previousPieces.subspan(static_cast<std::size_t>(k)));
    const std::vector<WordEntry> currentWords = words(CP, CT, m);
    const auto slice = [&](std::int64_t begin, std::int64_t end) {
        return CP.subspan(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
    };
    const auto strayPunctuationBeforeSeam = [&](std::int64_t i) {
        return !startsWordPiece(CP, i) && isPunctuationPiece(at(CP, i)) && at(CT, i) <= seamFrame;
    };

    // Walk the new window's first words: repeats of stable words are passed
    // over; a re-spelling of a stable word may move the cut back to it.
    std::int64_t i = openingFragment;
    std::int64_t matchedStart = -1;
    std::optional<std::int64_t> cut;
    while (i < m) {
        if (strayPunctuationBeforeSeam(i)) {
            i += 1;
            continue;
        }
        if (!startsWordPiece(CP, i)) break;
        const std::int64_t e = wordExtent(CP, i);
        const std::string core = wordCore(slice(i, e));
        const std::int64_t f = at(CT, i);
        if (f > seamFrame + J || core.empty()) break;

        // Searching from the back picks the latest matching stable word. matchedStart remembers
        // how far the repeats reach, so that a later cut cannot remove a word already matched.
        const auto repeated = std::find_if(stableWords.rbegin(), stableWords.rend(), [&](const WordEntry& word) {
            return sameText(word.core, core) && distance(word.frame, f) <= T;
        });
        if (repeated != stableWords.rend()) {
            matchedStart = std::max(matchedStart, repeated->start);
            i = e;
            continue;
        }
        // The old tail decoded again; the tail rule below decides about it.
        if (!tail.empty() && (hasPrefix(core, tail) || hasPrefix(tail, core))) break;

        std::optional<std::int64_t> candidate;
        {
            // Align the words after this one with the stable words (and the
            // tail); the stable word just before the alignment is the one
            // this word re-spells.
            std::vector<const WordEntry*> lookahead;
            for (const WordEntry& word : currentWords)
                if (word.start >= e && word.frame <= seamFrame + T) lookahead.push_back(&word);
            std::vector<std::pair<std::string_view, std::int64_t>> reference;
            for (const WordEntry& word : stableWords) reference.emplace_back(word.core, word.frame);
            // The tail goes last, so the index one or more places before a match always points
            // into stableWords.
            reference.emplace_back(tail, seamFrame);
            for (std::int64_t a = 0; a < sizeOf(lookahead); ++a) {
                const WordEntry& ahead = *lookahead[static_cast<std::size_t>(a)];
                std::optional<std::int64_t> q;
                for (std::int64_t r = sizeOf(reference) - 1; r >= 0; --r) {
                    const auto& [refCore, refFrame] = reference[static_cast<std::size_t>(r)];
                    if (sameText(refCore, ahead.core) && distance(refFrame, ahead.frame) <= T) {
                        q = r;
                        break;
                    }
                }
                if (!q) continue;
                // Each lookahead word that failed to align is counted as one word, hence the extra
                // step back by a. Take stable words "a" at frame 10 and "their" at 14, with the
                // tail "house" at 18. If the window holds "there" at 14 and "house" at 18, the
                // match is q = 2 with a = 0, so x = 1 and "there" re-spells "their".
                const std::int64_t x = *q - 1 - a;
                if (x >= 0 && distance(stableWords[static_cast<std::size_t>(x)].frame, f) <= alignmentToleranceFrames)
                    candidate = stableWords[static_cast<std::size_t>(x)].start;
                break;
            }
        }
        if (!candidate) {
            if (stableWords.empty()) break;
            // When no following word gives an alignment, position and spelling decide. The nearest
            // stable word must lie within the jitter, be closer than the seam and have a similar
            // spelling; on a tie the later word wins.
            const WordEntry* nearest = nullptr;
            for (const WordEntry& word : stableWords)
                if (nearest == nullptr || distance(word.frame, f) <= distance(nearest->frame, f)) nearest = &word;
            const std::int64_t away = distance(nearest->frame, f);
            if (away <= J && away < distance(seamFrame, f) && spellingsAgree(core, nearest->core))
                candidate = nearest->start;
            else
                break;
        }
        if (*candidate <= matchedStart) break;
        // A cut at 0 would drop every previous token, and one below the floor would reach tokens
        // that must stay. In these cases the old spelling is kept and the new word is passed over.
        if (*candidate <= 0 || *candidate < stableTokenFloor || !extends) {
            i = e;
            continue;
        }
        cut = candidate;
        break;
    }
    // After a cut this still points at the re-spelled word, so the new spelling is taken over in
    // place of the dropped one.
    const std::int64_t walkEnd = i;

    // The old tail goes when the window reaches past it and re-decodes it as
    // a different, usually longer word right where it was.
    std::optional<std::int64_t> w;
    for (std::int64_t p = walkEnd; p < m; ++p) {
        if (startsWordPiece(CP, p)) {
            w = p;
            break;
        }
    }
    const std::string firstWord = w ? wordCore(slice(*w, wordExtent(CP, *w))) : std::string();
    // A tail "hel" gives way to "hello" at the same place. A first word that does not extend the
    // tail replaces it only if the window has no opening fragment or begins before the seam;
    // otherwise the fragment may be the rest of the tail itself.
    const bool tailDropped = !cut && extends && w && at(CT, *w) <= lastPreviousFrame + J && !firstWord.empty() &&
                             !tail.empty() && !sameText(firstWord, tail) &&
                             (hasPrefix(firstWord, tail) || openingFragment == 0 || at(CT, 0) < seamFrame);

    std::int64_t keptCount = n;
    if (cut) {
        keptCount = *cut;
    } else if (tailDropped) {
        keptCount = k;
    }
    const std::int64_t droppedPrevious = n - keptCount;
    const auto keptTokens = previousTokens.first(static_cast<std::size_t>(keptCount));
    const auto keptFrames = previousTimestamps.first(static_cast<std::size_t>(keptCount));
    const std::int64_t lastKeptFrame = keptCount > 0 ? keptFrames.back() : -1;

    // The tail word counts as withheld when the decoder decoded it again
    // before its emission start: then the visible copy is not a duplicate.
    bool tailWithheld = false;
    if (suppressedPieces.size() == suppressedTimestamps.size()) {
        for (const WordEntry& word : words(suppressedPieces, suppressedTimestamps, sizeOf(suppressedPieces))) {
            if (sameText(word.core, tail) && distance(word.frame, seamFrame) <= T) {
                tailWithheld = true;
                break;
            }
        }
    }
    std::int64_t x = walkEnd;
    // The window repeats the kept tail, so its copy is skipped. Punctuation behind the copy is
    // skipped too if the previous list already ends in punctuation, which prevents a doubled full
    // stop.
    if (!cut && !tailDropped && w && sameText(firstWord, tail) && !tailWithheld &&
        distance(at(CT, *w), seamFrame) <= T) {
        x = wordExtent(CP, *w);
        if (isPunctuationPiece(at(previousPieces, n - 1))) {
            while (x < m && !startsWordPiece(CP, x) && isPunctuationPiece(at(CP, x))) x += 1;
        }
    }

    // Leading words the kept tokens already hold.
    while (x < m) {
        if (strayPunctuationBeforeSeam(x)) {
            x += 1;
            continue;
        }
        if (at(CT, x) > lastKeptFrame + J) break;
        const std::int64_t unitEnd = startsWordPiece(CP, x) ? wordExtent(CP, x) : x + 1;
        if (keptTokens.empty()) break;
        bool allKept = true;
        // A word is skipped only if each of its tokens has a kept token with the same id within
        // the tolerance. One missing token keeps the whole word, so no word is taken over in part.
        for (std::int64_t u = x; u < unitEnd && allKept; ++u) {
            bool found = false;
            for (std::size_t kIndex = 0; kIndex < keptTokens.size() && !found; ++kIndex)
                found = keptTokens[kIndex] == at(currentTokens, u) && distance(keptFrames[kIndex], at(CT, u)) <= T;
            allKept = found;
        }
        if (!allKept) break;
        x = unitEnd;
    }
    return {droppedPrevious, x};
}

} // namespace korvane
