// The text side of the 512-position budget: cleaning and normalising
// chunks, and cutting a text into chunks that fit.

#include "Korvane/TTS/PocketTTS/PocketTTSError.h"
#include "Korvane/TTS/PocketTTS/PocketTtsConstants.h"
#include "Korvane/TTS/PocketTTS/PocketTtsSynthesizer.h"
#include "platform/unicode/UnicodeText.h"

#include <cmath>
#include <limits>
#include <set>

namespace korvane {

namespace unicode = platform::unicode;
using Characters = std::vector<std::string>;

namespace {

// Cuts a text into chunks meant to fit the room the voice leaves in the cache, and prepares a
// chunk for speaking. chunkTextWithMetadata drives the cutting: it cleans the text, tries it
// whole, then falls back to sentences, clauses and word groups, and finally merges neighbours.
// Candidates are measured in normalised form while chunks keep their cleaned text, so
// normalisation is still due on what is returned. No state survives a call; Budget carries one
// call's limits. The splitters look for U+0020 only, so they rely on cleaned having turned other
// white space into it.
const std::set<std::string>& closingPunctuation() {
    static const std::set<std::string> set = {"\"", "'", ")", "]", "\u00BB", "\u201D", "\u2019"};
    return set;
}

// Entries are lower case and lack the final stop, because splitSentences looks up the lowercased
// word before the stop. "e.g" keeps its inner stop for the same reason.
const std::set<std::string>& abbreviations() {
    static const std::set<std::string> set = {
        "dr",  "mr",   "mrs", "ms",  "prof", "sr",     "jr",  "st",  "vs",  "etc", "inc", "ltd", "co",
        "corp", "dept", "univ", "govt", "approx", "avg", "est", "gen", "gov", "hon", "sgt", "cpl", "pvt",
        "capt", "lt",   "col", "maj", "cmdr", "adm",    "rev", "sen", "rep", "e.g", "i.e"};
    return set;
}

// Used for french24L only. One-letter entries such as "p" are needed because the initials rule in
// splitSentences covers upper-case letters only, so "p. 12" would otherwise be cut.
const std::set<std::string>& frenchAbbreviations() {
    static const std::set<std::string> set = {
        "m",   "mm",  "mme", "mmes", "mlle", "mlles", "mtre", "mtres", "dr",  "drs", "pr",   "prs", "me",
        "mes", "st",  "ste", "sts",  "stes", "etc",   "cf",   "ibid",  "op",  "cit", "ndlr", "nb",  "p",
        "pp",  "vol", "chap", "tome", "fig", "av",    "bd",   "bld",   "rte", "no",  "nos"};
    return set;
}

// Matches only characters made of exactly one scalar. A mark followed by a combining scalar or
// variation selector is a cluster of two and does not count as a member of the group.
bool isIn(const std::string& character, std::string_view group) {
    if (character.empty()) return false;
    std::u32string scalars = unicode::unicodeScalars(character);
    if (scalars.size() != 1) return false;
    return unicode::unicodeScalars(group).find(scalars.front()) != std::u32string::npos;
}

// The first scalar decides for the whole cluster, so a letter written as base plus combining
// accent still counts as a letter.
bool firstScalarIs(const std::string& character, bool (*test)(unicode::GeneralCategory)) {
    std::u32string scalars = unicode::unicodeScalars(character);
    return !scalars.empty() && test(unicode::generalCategory(scalars.front()));
}

bool isLetterCategory(unicode::GeneralCategory category) {
    using C = unicode::GeneralCategory;
    return category == C::uppercaseLetter || category == C::lowercaseLetter || category == C::titlecaseLetter ||
           category == C::modifierLetter || category == C::otherLetter;
}

bool isNumberCategory(unicode::GeneralCategory category) {
    using C = unicode::GeneralCategory;
    return category == C::decimalNumber || category == C::letterNumber || category == C::otherNumber;
}

bool isLetter(const std::string& character) {
    return firstScalarIs(character, isLetterCategory);
}

bool isNumber(const std::string& character) {
    return firstScalarIs(character, isNumberCategory);
}

bool isWhiteSpaceCharacter(const std::string& character) {
    std::u32string scalars = unicode::unicodeScalars(character);
    return !scalars.empty() && unicode::isWhiteSpace(scalars.front());
}

std::string joined(const Characters& characters, std::size_t from = 0, std::size_t to = std::string::npos) {
    std::string text;
    to = std::min(to, characters.size());
    for (std::size_t i = from; i < to; ++i) text += characters[i];
    return text;
}

// `from` must not be empty, as an empty pattern matches at every position and the loop would not
// end. The search resumes after the inserted text, so a replacement that contains the pattern is
// not replaced again.
std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
    std::size_t at = 0;
    while ((at = text.find(from, at)) != std::string::npos) {
        text.replace(at, from.size(), to);
        at += to.size();
    }
    return text;
}

// Trims, unifies typographic quotes (and, for French, guillemets and
// no-break spaces) and collapses every white-space run to one space.
std::string cleaned(std::string_view text, PocketTtsLanguage language) {
    std::string result(unicode::trimmingWhitespacesAndNewlines(text));
    result = replaceAll(replaceAll(result, "\u2018", "'"), "\u2019", "'");
    result = replaceAll(replaceAll(result, "\u201C", "\""), "\u201D", "\"");
    if (language == PocketTtsLanguage::french24L) {
        result = replaceAll(replaceAll(result, "\u00AB", "\""), "\u00BB", "\"");
        result = replaceAll(replaceAll(result, "\u00A0", " "), "\u202F", " ");
    }
    // Newlines and tabs also become U+0020 here. Later code compares with " " directly when it
    // counts words and looks for spaced dashes, so a white-space character left as it was would
    // hide a word boundary.
    std::u32string collapsed;
    bool inSpace = false;
    for (char32_t scalar : unicode::unicodeScalars(result)) {
        if (unicode::isWhiteSpace(scalar)) {
            if (!inSpace) collapsed.push_back(U' ');
            inSpace = true;
        } else {
            collapsed.push_back(scalar);
            inSpace = false;
        }
    }
    return unicode::fromScalars(collapsed);
}

// Pieces between spaces (U+0020 only), empty pieces left out.
std::vector<std::string> spaceSeparated(std::string_view text) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find(' ', start);
        if (end == std::string_view::npos) end = text.size();
        if (end > start) pieces.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return pieces;
}

std::string trimmedKeepingNewlines(std::string_view text) {
    return std::string(unicode::trimmingWhitespaces(text));
}

std::int64_t tokenCount(const SentencePieceTokenizer& tokenizer, std::string_view text) {
    return static_cast<std::int64_t>(tokenizer.encode(text).size());
}

// The limits of one splitting call. The tokenizer is held by reference, so a Budget must not
// outlive the call that built it.
struct Budget {
    const SentencePieceTokenizer& tokenizer;
    std::int64_t maxTokens;
    std::optional<std::int64_t> voiceCachePosition;
    PocketTtsLanguage language;
    std::int64_t cacheLen;

    // Measures the normalised text, since the capital, the full stop and the padding can change
    // the token count. Example with a voice at 300, a cache of 512 and 50 tokens allowed: 30 words
    // in 40 tokens pass the first test, but need ceil((15 + 2) * 12.5) = 213 frames, and 300 + 40
    // + 213 = 553 fails the second. Without a voice position only the token limit applies. The
    // splitters leave isMidSentence at its default, so they measure pieces as sentence starts.
    bool fits(std::string_view candidate, bool isMidSentence = false) const {
        const std::string normalized = PocketTtsSynthesizer::normalizeText(candidate, isMidSentence, language).text;
        const std::int64_t tokens = tokenCount(tokenizer, normalized);
        if (tokens > maxTokens) return false;
        if (voiceCachePosition &&
            *voiceCachePosition + tokens + PocketTtsSynthesizer::estimateRequiredCacheFrames(normalized) > cacheLen)
            return false;
        return true;
    }
};

// Joins the half-open range from ..< to with single spaces; an empty range gives an empty text.
std::string wordsText(const std::vector<std::string>& words, std::size_t from, std::size_t to) {
    std::string text;
    for (std::size_t i = from; i < to; ++i) {
        if (i > from) text += ' ';
        text += words[i];
    }
    return text;
}

} // namespace

std::int64_t PocketTtsSynthesizer::effectiveMaxTokensPerChunk(std::int64_t requested, std::int64_t voiceCachePosition,
                                                              std::int64_t cacheLen) {
    if (requested < 1) throw PocketTTSError::processingFailed("PocketTTS maxTokensPerChunk must be greater than zero");
    if (voiceCachePosition < 0)
        throw PocketTTSError::processingFailed("PocketTTS voice cache position cannot be negative");
    // One position is held back so that a full text budget still leaves a row for generation. With
    // a cache of 512 and a voice at 126, 385 remain and a request of 50 stays 50; a voice at 511
    // leaves 0 and throws.
    const std::int64_t available = cacheLen - voiceCachePosition - 1;
    if (available > 0) return std::min(available, requested);
    throw PocketTTSError::processingFailed("PocketTTS voice conditioning uses " + std::to_string(voiceCachePosition) +
                                           " of " + std::to_string(cacheLen) +
                                           " cache positions, leaving too little room for generation");
}

std::int64_t PocketTtsSynthesizer::voiceCachePosition(const PocketTtsVoiceData& voiceData) {
    // A snapshot takes precedence over the prompt length. Without layers there is no offset to
    // read, so the full sequence length is assumed, which makes the voice count as filling that
    // many positions. Otherwise the largest offset counts, since the layer that is furthest along
    // has the least room.
    if (voiceData.cacheSnapshot) {
        const auto& layers = voiceData.cacheSnapshot->layers;
        if (layers.empty()) return voiceData.cacheSnapshot->cacheSeqLen;
        std::int64_t largest = layers.front().offset;
        for (const auto& layer : layers) largest = std::max(largest, layer.offset);
        return largest;
    }
    return voiceData.promptLength <= 0 ? 0 : voiceData.promptLength + 1;
}

std::int64_t PocketTtsSynthesizer::estimateRequiredCacheFrames(std::string_view text) {
    const auto words = static_cast<double>(unicode::splitAtWhitespacesAndNewlines(text).size());
    const double frames = std::ceil((words * 0.5 + 2.0) * 12.5);
    // Converting a double beyond the 64-bit range is undefined, so huge estimates are replaced
    // before the cast. A quarter of the maximum is still far above a real cache length, yet leaves
    // headroom for callers that add the voice position and token count. Ordinary values: 10 words
    // give ceil(87.5) = 88, no words give 25.
    if (!std::isfinite(frames) || frames > 9.0e18) return std::numeric_limits<std::int64_t>::max() / 4;
    return std::max<std::int64_t>(1, static_cast<std::int64_t>(frames));
}

std::string PocketTtsSynthesizer::withTerminalPunctuation(std::string_view text) {
    const Characters characters = unicode::graphemeClusters(text);
    std::size_t coreEnd = characters.size();
    // Looks past closing quotes, brackets and spaces for the character that really ends the text,
    // so a text ending in a full stop and a quote is not given a second stop. A text of nothing
    // but such characters is returned unchanged.
    while (coreEnd > 0 && (characters[coreEnd - 1] == " " || closingPunctuation().contains(characters[coreEnd - 1])))
        --coreEnd;
    if (coreEnd == 0) return std::string(text);
    const std::string& last = characters[coreEnd - 1];
    if (isIn(last, ".!?\u2026")) return std::string(text);
    if (isIn(last, ",;:\u2014\u2013-")) {
        // The whole run of comma-like marks and spaces is removed, not just the last one, and the
        // closers behind it are put back after the stop: (well, -) becomes (well.). A text made
        // only of such marks becomes empty.
        std::size_t strippedEnd = coreEnd;
        while (strippedEnd > 0 && (characters[strippedEnd - 1] == " " || isIn(characters[strippedEnd - 1], ",;:\u2014\u2013-")))
            --strippedEnd;
        if (strippedEnd == 0) return "";
        std::string result = joined(characters, 0, strippedEnd) + ".";
        for (std::size_t i = strippedEnd; i < characters.size(); ++i)
            if (closingPunctuation().contains(characters[i])) result += characters[i];
        return result;
    }
    return std::string(text) + ".";
}

PocketTtsSynthesizer::NormalizedText PocketTtsSynthesizer::normalizeText(std::string_view text, bool isMidSentence,
                                                                         PocketTtsLanguage language) {
    std::string result = cleaned(text, language);
    if (!isMidSentence) {
        // Works on grapheme clusters so that a first letter with combining marks is upper-cased as
        // one unit. Text starting with a quote, bracket or digit is left alone.
        Characters characters = unicode::graphemeClusters(result);
        if (!characters.empty() && isLetter(characters.front())) {
            characters.front() = unicode::uppercased(characters.front());
            result = joined(characters);
        }
        result = withTerminalPunctuation(result);
    }
    // Words are counted after the punctuation step and before padding. "hi" becomes "Hi." behind
    // eight spaces and gets the short-text tail. Mid-sentence text is not padded however short it
    // is. Passing padded text in again does not add more spaces, because cleaned trims them first.
    const auto words = static_cast<std::int64_t>(spaceSeparated(result).size());
    if (!isMidSentence && words < PocketTtsConstants::shortTextWordThreshold)
        return {"        " + result, PocketTtsConstants::shortTextPadFrames};
    return {result, PocketTtsConstants::longTextExtraFrames};
}

std::vector<std::string> PocketTtsSynthesizer::splitSentences(std::string_view text, PocketTtsLanguage language) {
    const auto& known = language == PocketTtsLanguage::french24L ? frenchAbbreviations() : abbreviations();
    const Characters characters = unicode::graphemeClusters(text);
    std::vector<std::string> sentences;
    std::string current;
    // Index of the first character not yet consumed. Closing quotes and brackets are pulled into
    // the sentence ahead of the loop, and without this mark they would be added again at the start
    // of the next one.
    std::size_t takenUpTo = 0;
    auto finish = [&] {
        std::string sentence = trimmedKeepingNewlines(current);
        if (!sentence.empty()) sentences.push_back(std::move(sentence));
        current.clear();
    };
    for (std::size_t i = 0; i < characters.size(); ++i) {
        if (i < takenUpTo) continue;
        const std::string& character = characters[i];
        current += character;
        if (!isIn(character, ".!?")) continue;
        const bool hasNext = i + 1 < characters.size();
        // "?!" and "..." end at their last mark.
        if (hasNext && isIn(characters[i + 1], ".!?")) continue;
        // Only a full stop is ambiguous; "!" and "?" end the sentence without these checks. The
        // stop is passed over after a known abbreviation ("Dr."), after a single capital ("J.
        // Smith") and directly before a letter or digit ("3.5"). In "e.g. this" the first stop is
        // skipped because a letter follows, the second because "e.g" is listed.
        if (character == ".") {
            const Characters sentence = unicode::graphemeClusters(trimmedKeepingNewlines(current));
            const std::string withoutStop = sentence.empty() ? "" : joined(sentence, 0, sentence.size() - 1);
            const auto words = spaceSeparated(withoutStop);
            const std::string word = words.empty() ? "" : words.back();
            if (known.contains(unicode::lowercased(word))) continue;
            const Characters wordCharacters = unicode::graphemeClusters(word);
            if (wordCharacters.size() == 1 && unicode::isUppercaseCharacter(wordCharacters.front())) continue;
            if (hasNext && (isLetter(characters[i + 1]) || isNumber(characters[i + 1]))) continue;
        }
        std::size_t j = i + 1;
        while (j < characters.size() && closingPunctuation().contains(characters[j])) current += characters[j++];
        takenUpTo = j;
        finish();
    }
    // Keeps a last sentence that has no end mark, or whose final stop was taken for an
    // abbreviation.
    finish();
    return sentences;
}

std::vector<PocketTtsSynthesizer::ClausePart> PocketTtsSynthesizer::clauseParts(std::string_view sentence) {
    const Characters characters = unicode::graphemeClusters(sentence);
    std::vector<ClausePart> parts;
    std::string current;
    // Remembers white space seen at the end of the previous part, or in a blank stretch that made
    // no part. Parts are stored trimmed, so this flag is what lets splitOversizedSentence rejoin
    // them with the original spacing.
    bool carried = false;
    // One entry for each bracket still open, telling whether a space stood before it. A closing
    // bracket breaks only if its opener did, so "word(s) more" stays whole while "one (two) three"
    // gives "one", "(two)" and "three".
    std::vector<bool> openers;
    auto flush = [&] {
        const std::string trimmed = trimmedKeepingNewlines(current);
        if (!trimmed.empty()) {
            const Characters currentCharacters = unicode::graphemeClusters(current);
            parts.push_back({trimmed, carried || isWhiteSpaceCharacter(currentCharacters.front())});
            carried = isWhiteSpaceCharacter(currentCharacters.back());
        } else {
            // Reached for instance in "a, (b)": the comma ends the first part, then the bracket
            // flushes a lone space. No part is made, but "(b)" must still be marked as spaced.
            carried = carried || !current.empty();
        }
        current.clear();
    };
    for (std::size_t i = 0; i < characters.size(); ++i) {
        const std::string& character = characters[i];
        const bool spaceBefore = i > 0 && characters[i - 1] == " ";
        const bool spaceAfter = i + 1 < characters.size() && characters[i + 1] == " ";
        if (isIn(character, "([")) {
            openers.push_back(spaceBefore);
            if (spaceBefore) flush();
        }
        current += character;
        bool breaks = false;
        // A hyphen or en dash needs a space on both sides to break, which keeps "well-known" and
        // "10-20" whole. The em dash in the last branch breaks without spaces; the part after it
        // is then not marked as spaced.
        if (isIn(character, "\u2013-")) breaks = spaceBefore && spaceAfter;
        else if (isIn(character, ")]")) {
            if (!openers.empty()) {
                const bool opened = openers.back();
                openers.pop_back();
                breaks = opened && spaceAfter;
            }
        } else if (character == "\u2026") breaks = spaceAfter;
        else if (isIn(character, ",;:\u2014")) {
            // A thousands separator ("1,000") is no clause break.
            breaks = !(character == "," && i > 0 && i + 1 < characters.size() && isNumber(characters[i - 1]) &&
                       isNumber(characters[i + 1]));
        }
        if (breaks) flush();
    }
    flush();
    return parts;
}

std::vector<std::string> PocketTtsSynthesizer::splitAtWordBoundaries(std::string_view text,
                                                                     const SentencePieceTokenizer& tokenizer,
                                                                     std::int64_t maxTokens,
                                                                     std::optional<std::int64_t> voiceCachePosition,
                                                                     PocketTtsLanguage language, std::int64_t cacheLen) {
    const Budget budget{tokenizer, maxTokens, voiceCachePosition, language, cacheLen};
    const std::vector<std::string> words = spaceSeparated(text);
    const std::size_t count = words.size();
    if (count < 2) return {std::string(text)};

    // Backward pass: starts[j - 1] is the earliest word from which the
    // remaining words fit into j groups.
    std::vector<std::size_t> starts;
    // Groups are taken from the end, each extended backwards until one more word no longer fits. A
    // group takes at least one word even if that word alone is over budget, so the loop moves on.
    // With 10 words of which at most 4 fit together, starts becomes 6, 2, 0: three groups.
    for (std::size_t end = count; end > 0;) {
        std::size_t start = 0;
        if (end > 1) {
            for (std::size_t k = end - 1; k >= 1; --k) {
                if (!budget.fits(wordsText(words, k - 1, end))) {
                    start = k;
                    break;
                }
            }
        }
        starts.push_back(start);
        end = start;
    }
    const std::size_t groups = starts.size();
    if (groups == 1) return {std::string(text)};

    // Words are counted one by one, which may differ from the count of the joined text. The sums
    // only steer the balance; whether a group fits is decided by the budget.
    std::vector<std::int64_t> prefix(count + 1, 0);
    for (std::size_t i = 0; i < count; ++i) prefix[i + 1] = prefix[i] + tokenCount(tokenizer, words[i]);

    // Balanced split on the prefix sums, each cut kept inside what the
    // remaining groups can hold.
    std::vector<std::size_t> cuts = {0};
    std::size_t previous = 0;
    for (std::size_t g = 0; g + 1 < groups; ++g) {
        const std::size_t remaining = groups - 1 - g;
        // A cut before `low` would leave more words than the remaining groups can hold; one after
        // `high` would leave a group without a word. Since starts falls by at least one per entry,
        // low never exceeds high.
        const std::size_t low = std::max(previous + 1, starts[remaining - 1]);
        const std::size_t high = count - remaining;
        const double target =
            static_cast<double>(prefix[count] - prefix[previous]) / static_cast<double>(groups - g);
        auto distance = [&](std::size_t at) {
            return std::fabs(static_cast<double>(prefix[at] - prefix[previous]) - target);
        };
        // Moves right while that brings the group closer to an even share, then back while the
        // group is too large. For 10 one-token words with starts 6, 2, 0, the first target is 3.33
        // and the cut lands at 3; the second target is 3.5 and the cut stays at 6, giving groups
        // of 3, 3 and 4.
        std::size_t cut = low;
        while (cut < high && distance(cut + 1) < distance(cut)) ++cut;
        while (cut > low && !budget.fits(wordsText(words, previous, cut))) --cut;
        cuts.push_back(cut);
        previous = cut;
    }
    cuts.push_back(count);

    // A one-word group is exempt because it cannot be divided further here.
    bool valid = true;
    for (std::size_t g = 0; g + 1 < cuts.size(); ++g)
        if (cuts[g + 1] - cuts[g] > 1 && !budget.fits(wordsText(words, cuts[g], cuts[g + 1]))) valid = false;
    if (!valid) {
        // Drops the balance and fills each group from the front, taking at least one word each
        // time. Fitting is not strictly tied to length, as a group below the short-text threshold
        // gains padding, so the balanced cuts need this way out.
        cuts = {0};
        for (std::size_t start = 0; start < count;) {
            std::size_t end = start + 1;
            while (end < count && budget.fits(wordsText(words, start, end + 1))) ++end;
            cuts.push_back(end);
            start = end;
        }
    }

    std::vector<std::vector<std::string>> grouped;
    for (std::size_t g = 0; g + 1 < cuts.size(); ++g)
        grouped.emplace_back(words.begin() + static_cast<std::ptrdiff_t>(cuts[g]),
                             words.begin() + static_cast<std::ptrdiff_t>(cuts[g + 1]));
    // A lone last word borrows the word before it when both groups still fit.
    if (grouped.size() >= 2 && grouped.back().size() == 1 && grouped[grouped.size() - 2].size() >= 2) {
        // Works on copies, so the groups stay as they were unless both changed ones fit. Groups "a
        // b c" and "d" become "a b" and "c d".
        auto shortened = grouped[grouped.size() - 2];
        auto lengthened = grouped.back();
        lengthened.insert(lengthened.begin(), shortened.back());
        shortened.pop_back();
        if (budget.fits(wordsText(shortened, 0, shortened.size())) &&
            budget.fits(wordsText(lengthened, 0, lengthened.size()))) {
            grouped[grouped.size() - 2] = std::move(shortened);
            grouped.back() = std::move(lengthened);
        }
    }
    std::vector<std::string> result;
    for (const auto& group : grouped) result.push_back(wordsText(group, 0, group.size()));
    return result;
}

std::vector<std::string> PocketTtsSynthesizer::splitOversizedSentence(std::string_view sentence,
                                                                      const SentencePieceTokenizer& tokenizer,
                                                                      std::int64_t maxTokens,
                                                                      std::optional<std::int64_t> voiceCachePosition,
                                                                      PocketTtsLanguage language, std::int64_t cacheLen) {
    const Budget budget{tokenizer, maxTokens, voiceCachePosition, language, cacheLen};
    std::vector<std::string> pieces;
    std::string current;
    for (const ClausePart& part : clauseParts(sentence)) {
        // The space is added only where the sentence had one, so a text cut at an unspaced em dash
        // is rejoined exactly.
        std::string candidate = current.empty() ? part.text : current + (part.spaced ? " " : "") + part.text;
        if (budget.fits(candidate)) {
            current = std::move(candidate);
            continue;
        }
        if (!current.empty()) pieces.push_back(current);
        current.clear();
        if (budget.fits(part.text)) {
            current = part.text;
        } else {
            // The word groups go straight to the result and `current` stays empty, so the next
            // clause starts a piece of its own instead of joining the last group.
            for (auto& group :
                 splitAtWordBoundaries(part.text, tokenizer, maxTokens, voiceCachePosition, language, cacheLen))
                pieces.push_back(std::move(group));
        }
    }
    if (!current.empty()) pieces.push_back(current);
    // A sentence without clause parts, such as a blank one, is handed back as it is, so callers
    // get at least one piece.
    if (pieces.empty()) pieces.emplace_back(sentence);
    return pieces;
}

std::vector<PocketTtsSynthesizer::TextChunk> PocketTtsSynthesizer::chunkTextWithMetadata(
    std::string_view text, const SentencePieceTokenizer& tokenizer, std::int64_t maxTokens,
    std::optional<std::int64_t> preferredMaxTokens, std::optional<std::int64_t> voiceCachePosition,
    PocketTtsLanguage language, std::int64_t cacheLen) {
    const Budget budget{tokenizer, maxTokens, voiceCachePosition, language, cacheLen};
    const std::int64_t preferred = preferredMaxTokens ? std::min(*preferredMaxTokens, maxTokens) : maxTokens;
    const std::string clean = cleaned(text, language);
    // The preferred limit is compared with the cleaned text, the hard limit and the cache with the
    // normalised one. Both must hold, so a text within the hard limit is still split when it
    // exceeds the preferred one.
    if (tokenCount(tokenizer, clean) <= preferred && budget.fits(clean)) return {{clean, false}};

    std::vector<TextChunk> chunks;
    for (const std::string& sentence : splitSentences(clean, language)) {
        if (budget.fits(sentence)) {
            chunks.push_back({sentence, false});
            continue;
        }
        bool first = true;
        for (auto& piece :
             splitOversizedSentence(sentence, tokenizer, maxTokens, voiceCachePosition, language, cacheLen)) {
            // Only the first piece is a sentence start. Later ones are flagged so that
            // normalizeText adds no capital, stop or padding in the middle of a sentence.
            chunks.push_back({std::move(piece), !first});
            first = false;
        }
    }
    // Blank text ends up as one chunk with empty text, not as an empty list.
    if (chunks.empty()) return {{clean, false}};

    std::vector<TextChunk> merged;
    TextChunk current = chunks.front();
    for (std::size_t i = 1; i < chunks.size(); ++i) {
        const TextChunk& next = chunks[i];
        // Chunks merge only with a neighbour of the same kind, since one flag has to describe the
        // whole merged text. For a sentence A, then B cut into three, then C, the possible merges
        // are A with the first piece of B, and the second with the third.
        if (next.isMidSentence != current.isMidSentence) {
            merged.push_back(std::move(current));
            current = next;
            continue;
        }
        const std::string candidate = current.text + " " + next.text;
        const std::string normalized = normalizeText(candidate, current.isMidSentence, language).text;
        const std::int64_t tokens = tokenCount(tokenizer, normalized);
        // Repeats the test of Budget with the chunk's own flag and adds the preferred limit. With
        // a preferred limit of 50 and sentences of about 20 tokens, two are joined and the third,
        // which would bring it to about 60, starts a new chunk.
        const bool fits = tokenCount(tokenizer, candidate) <= preferred && tokens <= maxTokens &&
                          (!voiceCachePosition ||
                           *voiceCachePosition + tokens + estimateRequiredCacheFrames(normalized) <= cacheLen);
        if (fits) {
            current.text = candidate;
        } else {
            merged.push_back(std::move(current));
            current = next;
        }
    }
    // The chunk being built is stored only when the next one cannot join it, so the last one has
    // to be added here.
    merged.push_back(std::move(current));
    return merged;
}

} // namespace korvane
