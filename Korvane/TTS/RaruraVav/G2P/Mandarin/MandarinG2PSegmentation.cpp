/*
 * Splits Mandarin text into an ordered list of typed segments and decides which of them get a word
 * separator. normalizeTracingPunctuation yields characters, each with the mark it was mapped from,
 * if any. segment takes characters and marks as two parallel vectors and walks them once, trying
 * the custom lexicon, then dictionary phrases, and collecting what is left into runs that are read
 * character by character or through jiebaHmm. Its wordStarts run parallel to its segments, and
 * wordSeparators needs both to put the words back together. Characters with several readings are
 * also listed as targets.
 */
#include "Korvane/TTS/RaruraVav/G2P/Mandarin/MandarinBopomofoMap.h"
#include "Korvane/TTS/RaruraVav/G2P/Mandarin/MandarinG2P.h"
#include "Korvane/TTS/RaruraVav/G2P/Mandarin/MandarinWordBoundaries.h"

#include "platform/unicode/UnicodeText.h"

#include <algorithm>

namespace korvane {

using platform::unicode::firstScalar;

namespace {
bool startsWithWhiteSpace(std::string_view character) {
    // The empty check comes first because firstScalar needs a scalar to read.
    return !character.empty() && platform::unicode::isWhiteSpace(firstScalar(character));
}

// Wide on purpose: accented letters, kana and symbols take the Han road too
// and come out as literal text when no dictionary reads them.
bool countsAsHan(const std::string& character) {
    return !MandarinBopomofoMap::allowedPunctuation().contains(character) && firstScalar(character) > 0x7F;
}

std::string joinedRange(const std::vector<std::string>& chars, std::size_t from, std::size_t count) {
    std::string text;
    for (std::size_t index = from; index < from + count; ++index) text += chars[index];
    return text;
}

} // namespace

// Maps full-width marks to their replacements, with the spacing held in the value: opening marks
// carry a space before, closing marks and stops a space after, and the slash none.
// normalizeTracingPunctuation splits each value again, so these spaces are merged with those
// already in the text.
const std::map<std::string, std::string, std::less<>>& MandarinG2P::punctuationMap() {
    static const std::map<std::string, std::string, std::less<>> table = {
        {"，", ", "}, {"、", ", "}, {"。", ". "}, {"．", ". "}, {"！", "! "}, {"？", "? "}, {"；", "; "},
        {"：", ": "}, {"（", " ("}, {"）", ") "}, {"／", "/"},  {"«", " “"},  {"《", " “"}, {"「", " “"},
        {"『", " “"}, {"【", " “"}, {"»", "” "},  {"》", "” "}, {"」", "” "}, {"』", "” "}, {"】", "” "},
    };
    return table;
}

// Leaves no leading or trailing whitespace and no two spaces in a row. "（你好）" becomes "(", "你",
// "好", ")": the space before "(" is dropped because the result is still empty, and the one after
// ")" is trimmed at the end. A replacement keeps its original mark as source, while spaces and
// unmapped characters have none.
std::vector<MandarinG2P::TracedCharacter> MandarinG2P::normalizeTracingPunctuation(std::string_view text) {
    std::vector<TracedCharacter> result;
    auto appendSpace = [&] {
        if (!result.empty() && !startsWithWhiteSpace(result.back().character)) result.push_back({" ", std::nullopt});
    };
    for (const std::string& character : platform::unicode::graphemeClusters(text)) {
        if (auto mapped = punctuationMap().find(character); mapped != punctuationMap().end()) {
            for (const std::string& replacement : platform::unicode::graphemeClusters(mapped->second)) {
                if (replacement == " ")
                    appendSpace();
                else
                    result.push_back({replacement, character});
            }
        } else if (startsWithWhiteSpace(character)) {
            appendSpace();
        } else {
            result.push_back({character, std::nullopt});
        }
    }
    while (!result.empty() && startsWithWhiteSpace(result.back().character)) result.pop_back();
    return result;
}

// Groups neighbouring tokens of one kind, keeping their order. Two syllables, a bopomofo token and
// a syllable give Syllables, Literal, Syllables.
std::vector<MandarinG2P::Segment>
MandarinG2P::lexiconSegments(const std::string& word, const std::vector<MandarinCustomLexicon::Token>& tokens) {
    std::vector<Segment> segments;
    std::vector<MandarinPinyinNormalizer::Syllable> pending;
    std::string bopomofo;
    auto flushSyllables = [&] {
        if (pending.empty()) return;
        // The word's text goes to a Syllables segment that opens the list, and later ones get an
        // empty string, so the characters are not counted again when wordSeparators gathers the
        // text of the word.
        segments.push_back(Syllables{std::move(pending), segments.empty() ? word : std::string()});
        // A moved-from container has no promised content, so clear() makes it empty before it is
        // filled again.
        pending.clear();
    };
    auto flushBopomofo = [&] {
        if (bopomofo.empty()) return;
        segments.push_back(Literal{std::move(bopomofo)});
        bopomofo.clear();
    };
    for (const auto& token : tokens) {
        if (token.kind == MandarinCustomLexicon::Token::Kind::syllable) {
            flushBopomofo();
            pending.push_back(token.syllable);
        } else {
            flushSyllables();
            bopomofo += token.bopomofo;
        }
    }
    // At most one of the two buffers is filled here, since each token flushes the other kind
    // first, so the order of these calls does not matter.
    flushSyllables();
    flushBopomofo();
    return segments;
}

// When literal and hanRun are both pending, the literal text is the earlier one: a non-Han
// character flushes the run before it adds to literal. Each path that emits a segment must flush
// the run and then the literal, or segments would leave text order.
MandarinG2P::SegmentResult
MandarinG2P::segment(const std::vector<std::string>& chars,
                     const std::vector<std::optional<std::string>>& punctuationSources) const {
    SegmentResult result;
    std::string literal;
    std::vector<std::string> hanRun;
    // Index in chars of the run's first character, meaningful only while hanRun is not empty.
    std::size_t hanRunStart = 0;
    // Longest phrase to try, and at least 2, the shortest length looked up as a phrase.
    const std::size_t window = static_cast<std::size_t>(std::max(dict->maxPhraseCharCount, 2));

    auto add = [&](Segment segment, bool wordStart) {
        result.segments.push_back(std::move(segment));
        result.wordStarts.push_back(wordStart);
    };
    auto flushLiteral = [&] {
        if (literal.empty()) return;
        add(Literal{std::move(literal)}, false);
        literal.clear();
    };
    // Reads the characters that neither the lexicon nor a phrase claimed. Pending literal text
    // goes out first because it stands before the run.
    auto flushHanRun = [&] {
        if (hanRun.empty()) return;
        flushLiteral();
        std::vector<std::string> words;
        if (jiebaHmm) {
            words = jiebaHmm->segment(joinedRange(hanRun, 0, hanRun.size()));
        } else {
            words = hanRun;
        }
        std::size_t offset = 0;
        for (const std::string& word : words) {
            std::vector<std::string> characters = platform::unicode::graphemeClusters(word);
            auto phrase = characters.size() >= 2 ? dict->phrases.find(word) : dict->phrases.end();
            if (phrase != dict->phrases.end()) {
                add(Pinyin{phrase->second, word}, true);
            } else {
                for (std::size_t k = 0; k < characters.size(); ++k) {
                    auto single = dict->singles.find(static_cast<std::uint32_t>(firstScalar(characters[k])));
                    if (single == dict->singles.end() || single->second.empty()) {
                        literal += characters[k];
                        // Flushed at once, so that the character keeps its place before the next
                        // Pinyin segment and segments.size() is right for a target recorded after
                        // it.
                        flushLiteral();
                        continue;
                    }
                    // Must run before add, while segments.size() is still the index the new
                    // segment will get. The second number is the position in chars: a run starting
                    // at 3, with offset 2 and k 1, gives 6. The first reading stands in the
                    // segment meanwhile.
                    if (single->second.size() >= 2)
                        result.targets.push_back(
                            {static_cast<int>(result.segments.size()), static_cast<int>(hanRunStart + offset + k)});
                    add(Pinyin{{single->second.front()}, characters[k]}, k == 0);
                }
            }
            // Counts clusters, not bytes, to stay in step with chars. This relies on the words
            // together splitting into the same clusters as the run.
            offset += characters.size();
        }
        hanRun.clear();
    };

    for (std::size_t j = 0; j < chars.size();) {
        const std::string& character = chars[j];
        if (!countsAsHan(character)) {
            flushHanRun();
            if (MandarinBopomofoMap::allowedPunctuation().contains(character)) {
                flushLiteral();
                // Without a matching entry in punctuationSources the mark has no source, so a
                // shorter vector is allowed.
                add(Punctuation{character, j < punctuationSources.size() ? punctuationSources[j] : std::nullopt},
                    false);
            } else {
                literal += character;
            }
            ++j;
            continue;
        }
        // A lexicon match wins over the phrase dictionary, even where a longer phrase starts at
        // the same character.
        if (auto match = customLexicon.longestMatch(chars, j)) {
            flushHanRun();
            flushLiteral();
            auto segments = lexiconSegments(joinedRange(chars, j, static_cast<std::size_t>(match->length)), match->tokens);
            for (std::size_t index = 0; index < segments.size(); ++index) add(std::move(segments[index]), index == 0);
            j += static_cast<std::size_t>(match->length);
            continue;
        }
        bool matchedPhrase = false;
        if (chars.size() - j >= 2) {
            // Longest first, so a phrase is not cut short by a shorter one inside it. With a
            // window of 4 and three characters left, lengths 3 and 2 are tried.
            for (std::size_t length = std::min(window, chars.size() - j); length >= 2; --length) {
                std::string text = joinedRange(chars, j, length);
                auto phrase = dict->phrases.find(text);
                if (phrase == dict->phrases.end()) continue;
                flushHanRun();
                flushLiteral();
                add(Pinyin{phrase->second, std::move(text)}, true);
                j += length;
                matchedPhrase = true;
                break;
            }
        }
        if (matchedPhrase) continue;
        if (hanRun.empty()) hanRunStart = j;
        hanRun.push_back(character);
        ++j;
    }
    flushHanRun();
    flushLiteral();
    return result;
}

// Returns one flag per segment, set on the first segment of a word that MandarinWordBoundaries
// marks. Words are judged in unbroken groups: a segment without a reading, such as a literal or
// punctuation, ends the group.
std::vector<bool> MandarinG2P::wordSeparators(const std::vector<Segment>& segments,
                                              const std::vector<bool>& wordStarts) {
    std::vector<bool> result(segments.size(), false);
    std::vector<MandarinWordBoundaries::Word> words;
    std::vector<std::size_t> firstSegments;
    MandarinWordBoundaries::Word current;

    auto closeWord = [&] {
        if (current.text.empty() && current.tones.empty()) return;
        words.push_back(std::move(current));
        current = {};
    };
    // Both lists are cleared together, because flag number n belongs to the word that opened at
    // firstSegments[n].
    auto applyBoundaries = [&] {
        closeWord();
        auto flags = MandarinWordBoundaries::separators(words);
        for (std::size_t index = 0; index < flags.size() && index < firstSegments.size(); ++index)
            if (flags[index]) result[firstSegments[index]] = true;
        words.clear();
        firstSegments.clear();
    };
    auto openWordIfNeeded = [&](std::size_t index) {
        // Opening a word adds to firstSegments and closing it adds to words, so equal sizes mean
        // that no word is open. Starts of true, false, true over three Pinyin segments give
        // firstSegments 0 and 2, and the second word's flag lands on result[2].
        if ((index < wordStarts.size() && wordStarts[index]) || firstSegments.size() == words.size()) {
            closeWord();
            firstSegments.push_back(index);
        }
    };
    auto addCharacters = [&](const std::string& text) {
        for (std::string& character : platform::unicode::graphemeClusters(text))
            current.text.push_back(std::move(character));
    };

    for (std::size_t index = 0; index < segments.size(); ++index) {
        const Segment& segment = segments[index];
        if (const auto* pinyin = std::get_if<Pinyin>(&segment)) {
            openWordIfNeeded(index);
            addCharacters(pinyin->word);
            for (const std::string& reading : pinyin->readings)
                current.tones.push_back(MandarinPinyinNormalizer::normalize(reading).tone);
        } else if (const auto* syllables = std::get_if<Syllables>(&segment)) {
            openWordIfNeeded(index);
            addCharacters(syllables->word);
            for (const auto& syllable : syllables->syllables) current.tones.push_back(syllable.tone);
        } else if (const auto* disambiguated = std::get_if<Disambiguated>(&segment)) {
            openWordIfNeeded(index);
            addCharacters(disambiguated->hanzi);
            current.tones.push_back(disambiguated->syllable.tone);
        } else {
            applyBoundaries();
        }
    }
    // The last group has no segment after it to close it.
    applyBoundaries();
    return result;
}

} // namespace korvane
