// Word-level rules at window seams: where a list may be cut, which pieces
// are case variants of each other, duplicated seam words, and the words
// around a gap that a re-decoded window may fill.

#include "Korvane/ASR/ChunkProcessor.h"
#include "Korvane/ASR/ChunkProcessorFrames.h"

#include "platform/unicode/UnicodeText.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <map>
#include <stdexcept>

namespace korvane {

using chunkframes::frameSeconds;

namespace unicode = platform::unicode;

namespace {

using unicode::GeneralCategory;

// Groups decoded tokens into words and applies the seam rules to those words. The id set and the
// case table are derived from the vocabulary, and isWordStart combines the set with the vocabulary
// to tell where a word begins. neighborWord reduces a word beside a gap to a folded spelling and a
// frame, and spliceCandidate uses such words to strip from a re-decoded window what the
// surrounding list already holds. collapseSeamWordDuplicates groups by word mark alone and needs
// no id set. An absent set or empty vocabulary loosens the rules rather than raising an error.
constexpr char32_t wordMarkScalar = U'\u2581';
constexpr float confidentSpliceMedian = 0.7f;
// Frames within which a re-decoded word is taken for the neighbour word
// itself: always when closer than the first, when spelled alike up to the
// second.
constexpr std::int64_t neighborSameFrames = 3;
constexpr std::int64_t neighborSpelledAlikeFrames = 6;

bool isPunctuation(char32_t scalar) {
    switch (unicode::generalCategory(scalar)) {
    case GeneralCategory::connectorPunctuation:
    case GeneralCategory::dashPunctuation:
    case GeneralCategory::openPunctuation:
    case GeneralCategory::closePunctuation:
    case GeneralCategory::initialPunctuation:
    case GeneralCategory::finalPunctuation:
    case GeneralCategory::otherPunctuation:
        return true;
    default:
        return false;
    }
}

bool isSymbol(char32_t scalar) {
    switch (unicode::generalCategory(scalar)) {
    case GeneralCategory::mathSymbol:
    case GeneralCategory::currencySymbol:
    case GeneralCategory::modifierSymbol:
    case GeneralCategory::otherSymbol:
        return true;
    default:
        return false;
    }
}

// The tab is named because Unicode files it under control characters, not space separators. Line
// breaks are controls too, so they do not count as whitespace here.
bool isWhitespace(char32_t scalar) {
    return scalar == U'\t' || unicode::generalCategory(scalar) == GeneralCategory::spaceSeparator;
}

// At least one scalar that is neither punctuation nor a symbol.
bool hasContent(std::string_view piece) {
    // An empty piece has no content, since any_of over nothing is false; callers that must tell it
    // from punctuation test for empty first. U+2581 is itself a symbol, so a bare word mark has no
    // content while the mark plus a letter has.
    const std::u32string scalars = unicode::unicodeScalars(piece);
    return std::any_of(scalars.begin(), scalars.end(),
                       [](char32_t scalar) { return !isPunctuation(scalar) && !isSymbol(scalar); });
}

bool isWordStartPiece(std::string_view piece) {
    const std::string_view first = unicode::firstGraphemeCluster(piece);
    return first == ASRConstants::sentencePieceWordBoundary || first == " ";
}

const std::string* vocabularyPiece(const TokenVocabulary& vocabulary, std::int64_t id) {
    // Ids are 64-bit but the vocabulary is keyed by int. Without the range check the cast would
    // wrap, and 4294967301 would find the piece of id 5.
    if (id < INT_MIN || id > INT_MAX) return nullptr;
    const auto found = vocabulary.find(static_cast<int>(id));
    return found == vocabulary.end() ? nullptr : &found->second;
}

// Whether a token begins a word as far as the splice-safe set tells: a
// safe piece made only of punctuation or symbols does not.
bool isWordStart(std::int64_t id, const std::optional<ChunkProcessor::TokenIdSet>& safeIds,
                 const TokenVocabulary& vocabulary) {
    // With no set nothing is known about word boundaries, so each token counts as a word of its
    // own. A set that is present but empty means the opposite: no token starts a word.
    if (!safeIds) return true;
    if (safeIds->empty() || !safeIds->contains(id)) return false;
    if (vocabulary.empty()) return true;
    const std::string* piece = vocabularyPiece(vocabulary, id);
    if (piece == nullptr || piece->empty()) return true;
    // The set holds word starts and contentless pieces alike, so membership alone is not enough: a
    // marked "the" passes, a comma is in the set but fails here, and "ing" was already turned away
    // as not in the set.
    return hasContent(*piece);
}

// Unknown ids and empty pieces give false, so only a token known to be punctuation or symbols is
// skipped or dropped by the callers.
bool isContentlessPiece(const TokenVocabulary& vocabulary, std::int64_t id) {
    const std::string* piece = vocabularyPiece(vocabulary, id);
    return piece != nullptr && !piece->empty() && !hasContent(*piece);
}

// Text without case, such as digits or an empty string, equals its own lower-case form and so
// counts as lower case.
bool isLowercase(const std::string& text) {
    return unicode::canonicallyEquivalent(text, unicode::lowercased(text));
}

// A run of tokens read as one word. The core is the joined text without outer punctuation and is
// used only for comparison; the tokens keep everything, so a surviving word goes back into the
// list unchanged.
struct Word {
    std::vector<DecodedToken> tokens;
    std::string core;
    std::int64_t startTimestamp = 0;
    bool endsSentence = false;
};

// The token list must not be empty, because the start time is read from its first element. Pieces
// "Hel" (marked), "lo" and "," give the core "Hello" with endsSentence false; "end" and "." give
// the core "end" with endsSentence true.
Word makeWord(std::vector<DecodedToken> tokens, const TokenVocabulary& vocabulary) {
    std::string text;
    for (const DecodedToken& token : tokens) {
        const std::string* piece = vocabularyPiece(vocabulary, token.token);
        // An unknown id adds no text but stays in the word's tokens. A word made only of such ids
        // has an empty core, which keeps it from being collapsed.
        if (piece == nullptr) continue;
        std::string_view part = *piece;
        if (isWordStartPiece(part)) part.remove_prefix(unicode::firstGraphemeCluster(part).size());
        text += part;
    }
    const std::u32string scalars = unicode::unicodeScalars(text);
    const auto trimmed = [](char32_t scalar) { return isPunctuation(scalar) || isWhitespace(scalar); };
    const auto first = std::find_if_not(scalars.begin(), scalars.end(), trimmed);
    // The backward search stops at first, so text made only of punctuation yields last equal to
    // first and an empty core. Searching on to the start of the text could put last before first
    // and make the length below wrap.
    const auto last = std::find_if_not(scalars.rbegin(), std::make_reverse_iterator(first), trimmed).base();
    // Taken from the untrimmed text, since trimming removes the very marks that end a sentence.
    // Only the final character counts, so a closing quote after a full stop leaves endsSentence
    // false.
    const std::string_view lastCharacter = unicode::lastGraphemeCluster(text);

    Word word;
    word.core = unicode::fromScalars(std::u32string_view(scalars).substr(
        static_cast<std::size_t>(first - scalars.begin()), static_cast<std::size_t>(last - first)));
    word.startTimestamp = tokens.front().timestamp;
    word.endsSentence = lastCharacter == "." || lastCharacter == "?" || lastCharacter == "!" || lastCharacter == ":";
    // The move comes last because the start time above is still read from the tokens.
    word.tokens = std::move(tokens);
    return word;
}

std::vector<std::int64_t> idsOf(const std::vector<DecodedToken>& tokens, std::size_t begin, std::size_t end) {
    std::vector<std::int64_t> ids;
    for (std::size_t i = begin; i < end; ++i) ids.push_back(tokens[i].token);
    return ids;
}

} // namespace

bool ChunkProcessor::pieceHasContent(std::string_view piece) {
    return hasContent(piece);
}

// A cut in front of such a piece does not split a word. The empty check is needed because an empty
// piece has no content and would otherwise pass.
bool ChunkProcessor::isSpliceSafePiece(std::string_view piece) {
    return !piece.empty() && (isWordStartPiece(piece) || !hasContent(piece));
}

std::optional<ChunkProcessor::TokenIdSet> ChunkProcessor::spliceSafeTokenIds(const TokenVocabulary& vocabulary) {
    // An absent set and an empty set mean different things to isWordStart, so an empty vocabulary
    // has to give nullopt and not an empty set.
    if (vocabulary.empty()) return std::nullopt;
    TokenIdSet ids;
    for (const auto& [id, piece] : vocabulary) {
        if (isSpliceSafePiece(piece)) ids.insert(id);
    }
    return ids;
}

// Maps every id that has case variants to one representative, which also maps to itself. If ids
// 12, 40 and 77 spell "The", "the" and "THE", all three map to 40; without the lower-case piece,
// 12 and 77 both map to 12.
std::optional<ChunkProcessor::CaseVariantIds>
ChunkProcessor::caseVariantCanonicalIds(const TokenVocabulary& vocabulary) {
    if (vocabulary.empty()) return std::nullopt;
    // Keyed by the decomposed lower-case piece, so canonically equivalent
    // spellings land in one group.
    struct Group {
        std::vector<int> ids;
        std::optional<int> lowercaseId;
    };
    std::map<std::string, Group> groups;
    for (const auto& [id, piece] : vocabulary) {
        const std::string lower = unicode::lowercased(piece);
        Group& group = groups[unicode::normalized(lower, unicode::NormalizationForm::nfd)];
        group.ids.push_back(id);
        // Taking the smallest id among several lower-case spellings makes the choice independent
        // of the order in which the vocabulary is walked.
        if (unicode::canonicallyEquivalent(piece, lower) && (!group.lowercaseId || id < *group.lowercaseId))
            group.lowercaseId = id;
    }
    CaseVariantIds canonical;
    for (const auto& [key, group] : groups) {
        // A piece with no variant is left out, so a lookup that finds nothing means the id stands
        // for itself. If no group has two members, the result is nullopt, the same as for an empty
        // vocabulary.
        if (group.ids.size() < 2) continue;
        const int target =
            group.lowercaseId ? *group.lowercaseId : *std::min_element(group.ids.begin(), group.ids.end());
        for (int id : group.ids) canonical[id] = target;
    }
    if (canonical.empty()) return std::nullopt;
    return canonical;
}

// Splits the list into words, then drops one of two successive words that differ only in case and
// start within the overlap's length of each other. With a limit of 25 frames, "The" at 100
// followed by "the" at 104 leaves "the". Exact repeats such as "the the" are both kept, as they
// may have been spoken.
std::vector<DecodedToken> ChunkProcessor::collapseSeamWordDuplicates(const std::vector<DecodedToken>& tokens,
                                                                     const TokenVocabulary& vocabulary) const {
    if (vocabulary.empty() || tokens.size() < 2) return tokens;
    const auto maxGap = static_cast<std::int64_t>(std::round(overlapSeconds_ / frameSeconds));

    std::vector<Word> words;
    std::vector<DecodedToken> current{tokens.front()};
    for (std::size_t i = 1; i < tokens.size(); ++i) {
        const std::string* piece = vocabularyPiece(vocabulary, tokens[i].token);
        // Tokens without a word mark, including unknown ids and unmarked punctuation, join the
        // word before them. The first token opens a word whatever its piece is.
        if (piece != nullptr && isWordStartPiece(*piece)) {
            words.push_back(makeWord(std::move(current), vocabulary));
            current.clear();
        }
        current.push_back(tokens[i]);
    }
    words.push_back(makeWord(std::move(current), vocabulary));

    std::vector<bool> kept(words.size(), true);
    std::optional<std::size_t> anchor;
    for (std::size_t c = 0; c < words.size(); ++c) {
        const Word& word = words[c];
        bool variantOfAnchor = false;
        if (anchor) {
            const Word& previous = words[*anchor];
            // The test for empty cores must precede the alphabetic test, which reads the first
            // scalar of the core. A previous word that ends a sentence blocks the match, because a
            // capital after it may be genuine.
            variantOfAnchor =
                !previous.core.empty() && !word.core.empty() &&
                !unicode::canonicallyEquivalent(previous.core, word.core) &&
                unicode::canonicallyEquivalent(unicode::lowercased(previous.core), unicode::lowercased(word.core)) &&
                unicode::isAlphabetic(unicode::unicodeScalars(word.core).front()) && !previous.endsSentence &&
                word.startTimestamp - previous.startTimestamp <= maxGap;
        }
        if (!variantOfAnchor) {
            // A word with an empty core, such as a dash standing alone, also becomes the anchor,
            // so variants on either side of it are not compared with each other.
            anchor = c;
            continue;
        }
        // Of two case variants of one word at a seam, the lower-case one is
        // the likelier reading: a capital there is usually an artefact of the
        // window starting mid-sentence.
        if (isLowercase(word.core) && !isLowercase(words[*anchor].core)) {
            // The anchor moves to the survivor, and a third variant is then measured from the
            // survivor's start time.
            kept[*anchor] = false;
            anchor = c;
        } else {
            // If neither or both are lower case, or only the earlier one is, the later word goes:
            // "THE" followed by "The" leaves "THE".
            kept[c] = false;
        }
    }

    std::vector<DecodedToken> result;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (kept[i]) result.insert(result.end(), words[i].tokens.begin(), words[i].tokens.end());
    }
    return result;
}

// Builds a spelling for comparison only, ignoring case, accents, character width, punctuation and
// symbols, so "Café," and "cafe" come out alike. A word of punctuation alone gives an empty
// string.
std::string ChunkProcessor::comparableWord(const std::vector<std::int64_t>& tokenIds,
                                           const TokenVocabulary& vocabulary) {
    std::string text;
    for (std::int64_t id : tokenIds) {
        const std::string* piece = vocabularyPiece(vocabulary, id);
        if (piece == nullptr) {
            // An unknown id is written out as a number so that two different unknown tokens do not
            // both vanish and compare as equal.
            text += "#" + std::to_string(id);
            continue;
        }
        std::u32string scalars = unicode::unicodeScalars(*piece);
        std::erase_if(scalars,
                      [](char32_t scalar) { return scalar == wordMarkScalar || isPunctuation(scalar) || isSymbol(scalar); });
        text += unicode::fromScalars(scalars);
    }
    return unicode::folded(text, {.caseInsensitive = true, .diacriticInsensitive = true, .widthInsensitive = true});
}

// Finds the word that holds the given position and returns its folded spelling with the frame of
// its first token. Step points away from the gap, -1 for the word before it and +1 for the word
// after. For "hel", "lo", "," with position 2 and step -1, the walk moves to "lo" and the result
// is "hello" at the frame of "hel".
ChunkProcessor::NeighborWord ChunkProcessor::neighborWord(const std::vector<DecodedToken>& tokens,
                                                          std::int64_t position, int step,
                                                          const std::optional<TokenIdSet>& spliceSafeTokenIds,
                                                          const TokenVocabulary& vocabulary) {
    const auto count = static_cast<std::int64_t>(tokens.size());
    if (position < 0 || position >= count) throw std::out_of_range("neighbour word position outside the token list");
    if (step != -1 && step != 1) throw std::invalid_argument("neighbour word step must be -1 or +1");

    // The walk stops at the ends of the list, so if only punctuation lies that way, the outermost
    // mark itself becomes the anchor.
    std::int64_t p = position;
    // Punctuation next to the gap belongs to no word.
    while (p + step >= 0 && p + step < count && !vocabulary.empty() &&
           isContentlessPiece(vocabulary, tokens[static_cast<std::size_t>(p)].token))
        p += step;
    const DecodedToken& anchor = tokens[static_cast<std::size_t>(p)];
    if (!spliceSafeTokenIds) return {comparableWord({anchor.token}, vocabulary), anchor.timestamp};

    // Where the same id occurs more than once at the same frame, the earliest copy decides which
    // word is taken. The anchor itself always matches, so the loop always finds one.
    std::int64_t occurrence = p;
    for (std::int64_t i = 0; i < count; ++i) {
        const DecodedToken& token = tokens[static_cast<std::size_t>(i)];
        if (token.token == anchor.token && token.timestamp == anchor.timestamp) {
            occurrence = i;
            break;
        }
    }
    const auto startsWord = [&](std::int64_t i) {
        return isWordStart(tokens[static_cast<std::size_t>(i)].token, spliceSafeTokenIds, vocabulary);
    };
    // Token 0 opens a word even if it is a continuation, which is why the backward search stops at
    // 1 and falls back to 0.
    std::int64_t begin = 0;
    for (std::int64_t i = occurrence; i >= 1; --i) {
        if (startsWord(i)) {
            begin = i;
            break;
        }
    }
    std::int64_t end = count;
    for (std::int64_t i = begin + 1; i < count; ++i) {
        if (startsWord(i)) {
            end = i;
            break;
        }
    }
    return {comparableWord(idsOf(tokens, static_cast<std::size_t>(begin), static_cast<std::size_t>(end)), vocabulary),
            tokens[static_cast<std::size_t>(begin)].timestamp};
}

// Compares the upper median with an inclusive limit, so one poor token does not reject a splice:
// 0.5 and 0.9 give 0.9 and pass, while 0.6, 0.65 and 0.9 give 0.65 and fail. An empty list is
// never confident.
bool ChunkProcessor::isConfidentSplice(const std::vector<DecodedToken>& tokens) {
    if (tokens.empty()) return false;
    std::vector<float> confidences;
    for (const DecodedToken& token : tokens) confidences.push_back(token.confidence);
    std::sort(confidences.begin(), confidences.end());
    return confidences[confidences.size() / 2] >= confidentSpliceMedian;
}

std::vector<DecodedToken> ChunkProcessor::spliceCandidate(
    const std::vector<std::int64_t>& windowTokens, const std::vector<std::int64_t>& windowTimestamps,
    const std::vector<float>& windowConfidences, const std::vector<std::int64_t>& windowDurations,
    std::int64_t gapStartFrame, std::int64_t gapEndFrame, const std::optional<NeighborWord>& leadWord,
    const NeighborWord& tailWord, const std::optional<TokenIdSet>& spliceSafeTokenIds,
    const TokenVocabulary& vocabulary) {
    // The shortest of the three lists sets how far to read. Durations may be shorter still or
    // empty; a missing one becomes 0.
    const std::size_t count = std::min({windowTokens.size(), windowTimestamps.size(), windowConfidences.size()});
    const auto windowToken = [&](std::size_t i) {
        return DecodedToken{windowTokens[i], windowTimestamps[i], windowConfidences[i],
                            i < windowDurations.size() ? windowDurations[i] : 0};
    };
    const auto startsWord = [&](std::int64_t id) { return isWordStart(id, spliceSafeTokenIds, vocabulary); };

    std::vector<DecodedToken> candidate;
    std::optional<std::size_t> lastSelected;
    for (std::size_t i = 0; i < count; ++i) {
        const std::int64_t frame = windowTimestamps[i];
        // With a lead word the gap's first frame is left out, without one it is included. For a
        // gap from 100 to 120 with a lead word, frames 101 to 118 are selected.
        const bool afterStart = leadWord ? frame > gapStartFrame : frame >= gapStartFrame;
        if (afterStart && frame < gapEndFrame - 1) {
            candidate.push_back(windowToken(i));
            lastSelected = i;
        }
    }

    // Finish the word the selection ends in, even past the gap's end.
    bool overran = false;
    if (spliceSafeTokenIds && lastSelected) {
        for (std::size_t i = *lastSelected + 1; i < count; ++i) {
            const std::int64_t id = windowTokens[i];
            // Tokens outside the set continue the word and are taken. A contentless token in the
            // set is taken only when the next token is outside the set, as with the point between
            // "3" and an unmarked "5".
            if (spliceSafeTokenIds->contains(id)) {
                if (startsWord(id)) break;
                // Trailing punctuation goes with the word unless more
                // punctuation or the window's end follows it.
                if (i + 1 == count || spliceSafeTokenIds->contains(windowTokens[i + 1])) break;
            }
            DecodedToken token = windowToken(i);
            // Must be tested before the clamp below hides the true frame. With a gap end of 120, a
            // token at 122 sets the flag and is stored at 119, while one at 119 does not set it.
            if (token.timestamp >= gapEndFrame) overran = true;
            token.timestamp = std::min(token.timestamp, gapEndFrame - 1);
            candidate.push_back(token);
        }
    }

    // Drops the tail of a word that began before the selection. If no token starts a word, the
    // whole candidate is erased.
    const auto trimHead = [&] {
        const auto firstStart = std::find_if(candidate.begin(), candidate.end(),
                                             [&](const DecodedToken& token) { return startsWord(token.token); });
        candidate.erase(candidate.begin(), firstStart);
    };
    // [begin, end) of each word: from position 0 and from every later word start.
    const auto wordRanges = [&] {
        // Built afresh on each call, because every erase shifts the positions.
        std::vector<std::pair<std::size_t, std::size_t>> ranges;
        for (std::size_t i = 0; i < candidate.size(); ++i) {
            if (i == 0 || startsWord(candidate[i].token)) {
                if (!ranges.empty()) ranges.back().second = i;
                ranges.emplace_back(i, candidate.size());
            }
        }
        return ranges;
    };
    const auto text = [&](const std::pair<std::size_t, std::size_t>& range) {
        return comparableWord(idsOf(candidate, range.first, range.second), vocabulary);
    };
    const auto isNeighbor = [&](const std::pair<std::size_t, std::size_t>& range, const NeighborWord& neighbor) {
        // Measured from the first token of the word. With a neighbour at frame 200, a word at 202
        // matches whatever its spelling, one at 205 only if spelled alike, and one at 207 not at
        // all.
        const std::int64_t distance = std::abs(candidate[range.first].timestamp - neighbor.timestamp);
        if (distance < neighborSameFrames) return true;
        return !neighbor.text.empty() && distance <= neighborSpelledAlikeFrames &&
               unicode::canonicallyEquivalent(text(range), neighbor.text);
    };
    const auto erase = [&](const std::pair<std::size_t, std::size_t>& range) {
        candidate.erase(candidate.begin() + static_cast<std::ptrdiff_t>(range.first),
                        candidate.begin() + static_cast<std::ptrdiff_t>(range.second));
    };

    trimHead();
    // A word that runs past the gap is removed whole instead of being left cut short. None of the
    // tokens added by the finishing loop starts a word, so those past the end all lie in the last
    // range.
    if (overran && !candidate.empty()) erase(wordRanges().back());
    if (leadWord) {
        // Repeated because the window may have decoded the neighbour as several words close
        // together. The tail loop does the same from the other end.
        while (!candidate.empty()) {
            const auto first = wordRanges().front();
            if (!isNeighbor(first, *leadWord)) break;
            erase(first);
        }
    }
    while (!candidate.empty()) {
        const auto last = wordRanges().back();
        if (!isNeighbor(last, tailWord)) break;
        erase(last);
    }
    // Reduces a run of trailing punctuation to its first mark: a word followed by "," and "."
    // keeps only the ",".
    while (candidate.size() >= 2 && !vocabulary.empty() && isContentlessPiece(vocabulary, candidate.back().token) &&
           isContentlessPiece(vocabulary, candidate[candidate.size() - 2].token))
        candidate.pop_back();
    trimHead();
    return candidate;
}

} // namespace korvane
