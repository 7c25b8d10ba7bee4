/*
 * Rewrites the recognised elements of a text in place and ties each phoneme pronunciation to a
 * word position in the final text. `process` takes the elements from SSMLTagParser last first,
 * replaces each one and keeps the byte positions of pending overrides up to date. Only when the
 * text is final does it turn those positions into word indexes, because every replacement can
 * change the number of words before them.
 */
#include "Korvane/TTS/SSML/SSMLProcessor.h"

#include "Korvane/TTS/SSML/SSMLTagParser.h"
#include "Korvane/TTS/SSML/SayAsInterpreter.h"
#include "platform/unicode/UnicodeText.h"

#include <algorithm>
#include <set>

namespace korvane::SSMLProcessor {

namespace {

// These marks count as part of a word, so "don't" with a plain apostrophe is one word and not two.
const std::set<std::string, std::less<>>& phoneticApostropheCharacters() {
    static const std::set<std::string, std::less<>> set = {"'", "\u02BC", "\u201B", "\u2035", "\u2032"};
    return set;
}

bool isEmoji(const std::u32string& scalars) {
    return std::any_of(scalars.begin(), scalars.end(),
                       [](char32_t scalar) { return platform::unicode::isEmoji(scalar); });
}

// Letters and digits are judged by the first scalar, so combining marks after it do not matter; an
// emoji scalar anywhere in the cluster is enough.
bool isWordCharacter(const std::string& character) {
    const std::u32string scalars = platform::unicode::unicodeScalars(character);
    if (scalars.empty()) return false;
    return platform::unicode::isAlphabetic(scalars.front()) || platform::unicode::hasNumericType(scalars.front()) ||
           phoneticApostropheCharacters().contains(character) || isEmoji(scalars);
}

// Words that end before the prefix does; a word running up to its end is
// not yet finished.
int countWordsBeforeIndex(std::string_view prefix) {
    // "Hi, my " gives 2, but "Hi, my" gives 1, because a word is counted at the first non-word
    // character after it.
    int words = 0;
    bool inWord = false;
    for (const std::string& character : platform::unicode::graphemeClusters(prefix)) {
        const bool wordCharacter = isWordCharacter(character);
        if (!wordCharacter && inWord) ++words;
        inWord = wordCharacter;
    }
    return words;
}

// Only the space character separates tokens, and runs of spaces give no empty ones. A blank
// pronunciation still gives one token, the empty string.
std::vector<std::string> tokenizePhonemes(std::string_view ph) {
    const std::string trimmed(platform::unicode::trimmingWhitespaces(ph));
    if (trimmed.find(' ') == std::string::npos) return {trimmed};
    std::vector<std::string> tokens;
    std::size_t start = 0;
    while (start <= trimmed.size()) {
        const std::size_t end = std::min(trimmed.find(' ', start), trimmed.size());
        if (end > start) tokens.push_back(trimmed.substr(start, end - start));
        start = end + 1;
    }
    return tokens;
}

struct PendingOverride {
    TtsPhoneticOverride override;
    std::size_t position; // of the content in the working text
};

} // namespace

SSMLProcessingResult process(std::string_view input) {
    if (input.find('<') == std::string_view::npos) return {std::string(input), {}};
    std::string text(input);
    std::vector<PendingOverride> pending;
    // Elements come last first, so a replacement only moves what was
    // already visited: the recorded positions after it.
    for (const SSMLParsedTag& tag : SSMLTagParser::parse(input)) {
        std::string replacement;
        if (const auto* sub = std::get_if<SSMLParsedTag::Sub>(&tag.type)) {
            replacement = sub->alias;
        } else if (const auto* sayAs = std::get_if<SSMLParsedTag::SayAs>(&tag.type)) {
            replacement = SayAsInterpreter::interpret(sayAs->content, sayAs->interpretAs, sayAs->format);
        } else {
            const auto& phoneme = std::get<SSMLParsedTag::Phoneme>(tag.type);
            replacement = phoneme.content;
            TtsPhoneticOverride override;
            override.tokens = tokenizePhonemes(phoneme.ph);
            for (const char32_t scalar : platform::unicode::unicodeScalars(phoneme.ph))
                override.scalarTokens.push_back(platform::unicode::fromScalars(std::u32string_view(&scalar, 1)));
            override.raw = phoneme.ph;
            override.word = std::string(platform::unicode::trimmingWhitespaces(phoneme.content));
            // The content takes the place of the whole element, so it starts where the start tag
            // began.
            pending.push_back({std::move(override), tag.begin});
        }
        // Signed, because a replacement is often shorter than its element. `<sub
        // alias="Doctor">Dr</sub>` at 0 shrinks from 28 bytes to 6, so a position of 29 moves by
        // -22 to 7. The strict comparison below leaves an override just added at `tag.begin` in
        // place.
        const std::ptrdiff_t shift = std::ptrdiff_t(replacement.size()) - std::ptrdiff_t(tag.end - tag.begin);
        text.replace(tag.begin, tag.end - tag.begin, replacement);
        for (PendingOverride& later : pending)
            if (later.position > tag.begin) later.position = std::size_t(std::ptrdiff_t(later.position) + shift);
    }

    SSMLProcessingResult result{std::move(text), {}};
    for (PendingOverride& entry : pending) {
        // If a sub element with alias "one two" comes before a phoneme element with content "c",
        // the final text is "one two c"; the prefix "one two " holds two finished words, so the
        // index is 2.
        entry.override.wordIndex = countWordsBeforeIndex(std::string_view(result.text).substr(0, entry.position));
        result.phoneticOverrides.push_back(std::move(entry.override));
    }
    // The overrides were gathered last first. Those with equal indexes, as when two one-word
    // elements touch, stay in that order.
    std::stable_sort(result.phoneticOverrides.begin(), result.phoneticOverrides.end(),
                     [](const auto& a, const auto& b) { return a.wordIndex < b.wordIndex; });
    return result;
}

} // namespace korvane::SSMLProcessor
