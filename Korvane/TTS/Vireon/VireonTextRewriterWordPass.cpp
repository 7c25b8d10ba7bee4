/*
 * Runs a whole text through the rewriting rules and returns it as words to be spoken. rewriteText
 * cuts the text at spaces and, at each place, tries the rules that look at several words before
 * handing the single word to rewriteWord. What no rule takes goes to spellSymbols, which breaks it
 * at slashes, '+' or '@' and sends the pieces through rewriteWord once more. Each rewrite reports
 * how many words it used, and that count moves the loop on.
 */
#include "Korvane/TTS/Vireon/VireonStringAppender.h"
#include "Korvane/TTS/Vireon/VireonTextRewriter.h"

#include "Korvane/TTS/Vireon/VireonScalar.h"
#include "platform/unicode/UnicodeText.h"

#include <algorithm>

namespace korvane::VireonTextRewriter {

using platform::unicode::fromScalars;

namespace {

// ASCII punctuation that may close a slash pair ("he/she,").
bool isPairTailPunctuation(char32_t scalar) {
    // The slash is left out so that trimming the tail cannot eat the separator that splitSlash is
    // about to cut at.
    return scalar != U'/' && VireonScalar::isAsciiPunctuation(scalar);
}

// Text that is not ASCII yields no string and so is never a unit.
bool isSlashUnit(std::u32string_view part) {
    const std::optional<std::string> text = VireonScalar::ascii(part);
    return text && std::find(slashUnits.begin(), slashUnits.end(), *text) != slashUnits.end();
}

// Calls rewriteWord and not spellSymbols, so a piece is not broken up again and the recursion ends
// here.
std::string rewrittenOrAsWritten(std::u32string_view word) {
    if (std::optional<std::string> spoken = rewriteWord(word)) return std::move(*spoken);
    return fromScalars(word);
}

template <typename Pieces>
std::string piecesRewrittenAndJoined(const Pieces& pieces) {
    std::string text;
    // A flag instead of a test for empty text, so that an empty first piece still gets its space.
    bool first = true;
    for (const auto& piece : pieces) {
        if (!first) text.push_back(' ');
        first = false;
        text.append(rewrittenOrAsWritten(piece));
    }
    return text;
}

} // namespace

// The first rule that answers wins, so the order is part of the behaviour. A rule that accepts
// more words can hide the ones behind it when it is moved forward.
std::optional<std::string> rewriteWord(std::u32string_view word) {
    using Rule = std::optional<std::string> (*)(std::u32string_view);
    static constexpr Rule chain[] = {numbers, currency, dashedDigits, emails, urls, abbreviations, elongations};
    for (Rule rule : chain) {
        if (std::optional<std::string> spoken = rule(word)) return spoken;
    }
    return std::nullopt;
}

std::string rewriteText(std::u32string_view text) {
    const std::vector<std::u32string> words = VireonScalar::split(text, U' ');
    // The spans handed to the rules point into words, which must therefore stay unchanged during
    // the loop.
    const std::span<const std::u32string> all(words);
    std::vector<std::string> output;
    output.reserve(words.size());
    std::size_t index = 0;
    while (index < words.size()) {
        const std::span<const std::u32string> rest = all.subspan(index);
        const bool hasNext = rest.size() >= 2;
        std::optional<WordsRewrite> spoken;
        // Two-word amounts go first; otherwise "$5" would be read alone and "million" would follow
        // behind the currency word.
        if (hasNext) spoken = scaled(rest);
        if (!spoken) spoken = digitRun(rest);
        if (!spoken) {
            // The previous word is passed as already rewritten, not as written. The view points
            // into output and is used only before the next push_back.
            const std::optional<std::string_view> previous =
                output.empty() ? std::nullopt : std::optional<std::string_view>(output.back());
            spoken = endingIn(previous, rest);
        }
        // "Lt Col." becomes "Lieutenant Colonel." as one step. Before any other word "Lt" goes
        // through the single-word rules.
        if (!spoken && hasNext && rest[0] == U"Lt") {
            const WordParts next = splitSuffix(rest[1]);
            if (next.body == U"Col") spoken = WordsRewrite{"Lieutenant Colonel" + fromScalars(next.suffix), 2};
        }
        if (!spoken) {
            std::optional<std::string> word = rewriteWord(rest[0]);
            spoken = WordsRewrite{word ? std::move(*word) : spellSymbols(rest[0]), 1};
        }
        output.push_back(std::move(spoken->text));
        // Each rule has to report at least one word used, or the loop would stay at the same
        // place.
        index += spoken->wordsUsed;
    }

    std::string joined;
    for (std::size_t position = 0; position < output.size(); ++position) {
        // Tests the position and not the text, so an entry that is empty still keeps its space.
        if (position > 0) joined.push_back(' ');
        joined.append(output[position]);
    }
    return joined;
}

// Splits pairs like "he/she," into "he" and "she,". The closing punctuation is set aside first,
// because the letter test would otherwise reject the last part.
std::optional<std::vector<std::u32string>> splitSlash(std::u32string_view word) {
    std::size_t end = word.size();
    while (end > 0 && isPairTailPunctuation(word[end - 1])) --end;
    const std::u32string_view tail = word.substr(end);
    std::vector<std::u32string> parts = VireonScalar::split(word.substr(0, end), U'/');
    if (parts.size() < 2) return std::nullopt;
    for (const std::u32string& part : parts) {
        // Each part needs two letters or more and nothing else, so "1/2" and "a/b" stay whole. One
        // part that is a unit is enough to decline the word.
        if (part.size() < 2 || !std::all_of(part.begin(), part.end(), platform::unicode::isAlphabetic)) return std::nullopt;
        if (isSlashUnit(part)) return std::nullopt;
    }
    parts.back().append(tail);
    return parts;
}

// The last resort for a single word: "rock+roll" becomes "rock plus roll". A slash pair is tried
// first and, if it fits, returns without looking at '+' or '@'.
std::string spellSymbols(std::u32string_view word) {
    if (std::optional<std::vector<std::u32string>> parts = splitSlash(word)) return piecesRewrittenAndJoined(*parts);

    if (word.find_first_of(U"@+") == std::u32string_view::npos) return fromScalars(word);
    VireonStringAppender buffer;
    for (char32_t scalar : word) {
        if (scalar == U'+' || scalar == U'@') {
            buffer.pushWhitespace();
            buffer.pushString(scalar == U'+' ? "plus" : "at");
            buffer.pushWhitespace();
        } else {
            buffer.push(scalar);
        }
    }
    // A word ending in '+' or '@' leaves whitespace behind the spoken symbol, which could
    // otherwise turn into an extra piece in the split.
    buffer.removeTrailingWhitespace();
    return piecesRewrittenAndJoined(VireonScalar::split(buffer.scalars, U' '));
}

} // namespace korvane::VireonTextRewriter
