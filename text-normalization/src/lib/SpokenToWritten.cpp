#include "lib/SpokenToWritten.h"

#include "custom_rules/CustomRules.h"
#include "itn/en/Cardinal.h"
#include "itn/en/Date.h"
#include "itn/en/Decimal.h"
#include "itn/en/Electronic.h"
#include "itn/en/Fraction.h"
#include "itn/en/Measure.h"
#include "itn/en/Money.h"
#include "itn/en/Ordinal.h"
#include "itn/en/Punctuation.h"
#include "itn/en/Telephone.h"
#include "itn/en/Time.h"
#include "itn/en/Whitelist.h"
#include "itn/en/Word.h"
#include "lib/Pretoken.h"
#include "lib/SpanShape.h"
#include "lib/TextUtilities.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace textnorm {

namespace {

using ClassParse = std::optional<std::string> (*)(std::string_view text);

std::optional<std::string> standardCardinal(std::string_view text) {
    return itn::en::cardinal::parseWithReading(text, itn::en::cardinal::wordsToNumber);
}

std::optional<std::string> aviationCardinal(std::string_view text) {
    return itn::en::cardinal::parseWithReading(text, itn::en::cardinal::wordsToNumberAviation);
}

bool equalsIgnoringAsciiCase(std::string_view typed, std::string_view expected) {
    if (typed.size() != expected.size()) return false;
    return std::equal(typed.begin(), typed.end(), expected.begin(),
                      [](char t, char e) { return (t >= 'A' && t <= 'Z' ? t - 'A' + 'a' : t) == e; });
}

// The value of a number word below a hundred, or nothing for any other word.
std::optional<int> smallNumberValue(std::string_view word) {
    static constexpr std::array<std::string_view, 20> ones = {
        "zero", "one",    "two",    "three",    "four",     "five",    "six",     "seven",     "eight",    "nine",
        "ten",  "eleven", "twelve", "thirteen", "fourteen", "fifteen", "sixteen", "seventeen", "eighteen", "nineteen"};
    static constexpr std::array<std::string_view, 8> tens = {"twenty", "thirty",  "forty",  "fifty",
                                                             "sixty",  "seventy", "eighty", "ninety"};
    for (std::size_t index = 0; index < ones.size(); ++index) {
        if (equalsIgnoringAsciiCase(word, ones[index])) return static_cast<int>(index);
    }
    for (std::size_t index = 0; index < tens.size(); ++index) {
        if (equalsIgnoringAsciiCase(word, tens[index])) return static_cast<int>(20 + 10 * index);
    }
    return std::nullopt;
}

bool isDigitWord(std::string_view word) {
    if (equalsIgnoringAsciiCase(word, "oh") || equalsIgnoringAsciiCase(word, "o")) return true;
    const auto value = smallNumberValue(word);
    return value && *value <= 9;
}

// Two number words side by side that no speaker says for their sum:
// "twenty twenty" is a year or a score, "ten thirty" a time, never 40.
// "twenty five" is one number, and single digits in a row are read digit
// by digit.
bool isPairOfNumbers(std::string_view first, std::string_view second) {
    const auto left = smallNumberValue(first);
    const auto right = smallNumberValue(second);
    if (!left || !right) return false;
    if (*left <= 9 && *right <= 9) return false;
    if (*left >= 20 && *left % 10 == 0 && *right >= 1 && *right <= 9) return false;
    return true;
}

// The standard cardinal reading sums the words it is given; where the span,
// or a span together with the word just before or after it, holds such a
// pair, the words are left as spoken rather than added or read apart.
bool touchesPairOfNumbers(const std::vector<std::string_view>& words, std::string_view before, std::string_view after) {
    if (words.empty()) return false;
    if (!before.empty() && isPairOfNumbers(before, words.front())) return true;
    if (!after.empty() && isPairOfNumbers(words.back(), after)) return true;
    for (std::size_t index = 0; index + 1 < words.size(); ++index) {
        if (isPairOfNumbers(words[index], words[index + 1])) return true;
    }
    return false;
}

bool isAddressConnector(std::string_view word) {
    static constexpr std::array<std::string_view, 7> connectors = {"at",         "dot",   "dash", "hyphen",
                                                                   "underscore", "slash", "colon"};
    return std::any_of(connectors.begin(), connectors.end(),
                       [&](std::string_view connector) { return equalsIgnoringAsciiCase(word, connector); });
}

bool isSpelledWord(std::string_view word) {
    if (isDigitWord(word)) return true;
    if (word.size() != 1) return false;
    const char c = word.front();
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Whether every word of the span spells part of the address: the electronic
// class joins whatever words it is given, so in a sentence a label between
// two connecting words ("dot", "at", ...) may only be one word, a run of
// spelled letters and digits, or a letter with the word it belongs to
// ("g mail"), and the span starts and ends with a label. "write to john dot
// smith" is then never one label.
bool spellsAnAddress(const std::vector<std::string_view>& words, std::string_view written) {
    if (std::any_of(written.begin(), written.end(), [](char c) { return c == ' ' || c == '\t' || c == '\n'; })) {
        return false;
    }
    // "at john at example dot com" would glue the first "at" to the name.
    if (words.empty() || isAddressConnector(words.front()) || isAddressConnector(words.back())) return false;
    std::size_t index = 0;
    while (index < words.size()) {
        if (isAddressConnector(words[index])) {
            ++index;
            continue;
        }
        std::size_t end = index;
        while (end < words.size() && !isAddressConnector(words[end])) ++end;
        const std::size_t count = end - index;
        const bool spelled = std::all_of(words.begin() + static_cast<std::ptrdiff_t>(index),
                                         words.begin() + static_cast<std::ptrdiff_t>(end), isSpelledWord);
        const bool letterAndWord = count == 2 && words[index].size() == 1 && !isDigitWord(words[index]);
        if (count > 1 && !spelled && !letterAndWord) return false;
        index = end;
    }
    return true;
}

bool isLoneSecond(std::string_view span) {
    static constexpr std::string_view word = "second";
    if (span.size() != word.size()) return false;
    return std::equal(span.begin(), span.end(), word.begin(), [](char typed, char expected) {
        return (typed >= 'A' && typed <= 'Z' ? typed - 'A' + 'a' : typed) == expected;
    });
}

// Digits spoken one by one, five or more of them: one number in the
// telephone class's grouping, or the plain digits when it has none. Read
// piece by piece they would come out split ("5551 234").
std::optional<std::string> digitRun(std::string_view span) {
    const std::vector<std::string_view> words = splitWhitespace(span);
    if (words.size() < 5 || !std::all_of(words.begin(), words.end(), isDigitWord)) return std::nullopt;
    if (auto grouped = itn::en::telephone::parse(span)) return grouped;
    std::string digits;
    for (std::string_view word : words) {
        const auto value = smallNumberValue(word);
        digits.push_back(static_cast<char>('0' + (value ? *value : 0)));
    }
    return digits;
}

char asciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool endsWithIgnoringAsciiCase(std::string_view text, std::string_view ending) {
    return text.size() >= ending.size() && equalsIgnoringAsciiCase(text.substr(text.size() - ending.size()), ending);
}

bool containsIgnoringAsciiCase(std::string_view text, std::string_view part) {
    const auto found = std::search(text.begin(), text.end(), part.begin(), part.end(),
                                   [](char typed, char expected) { return asciiLower(typed) == expected; });
    return found != text.end();
}

// What a span of ASCII text must hold for a class to have any chance of
// reading it, after the class's own first checks; spans with other
// characters are always asked, as lowercasing them may give letters of
// ASCII. Only the money, ordinal, fraction and address classes say so:
// the others read number words wherever they stand.
struct SpokenRuledOut {
    bool money = false;
    bool ordinal = false;
    bool fraction = false;
    bool electronic = false;
};

SpokenRuledOut ruledOut(std::string_view span, const SpanShape& shape) {
    if (!shape.ascii) return {};
    const std::string_view last = span.substr(span.rfind(' ') + 1);
    const auto endsWithOrdinal = [](std::string_view word) {
        return endsWithIgnoringAsciiCase(word, "st") || endsWithIgnoringAsciiCase(word, "nd") ||
               endsWithIgnoringAsciiCase(word, "rd") || endsWithIgnoringAsciiCase(word, "th");
    };
    SpokenRuledOut out;
    // Every amount ends in its currency ("dollars", "cents", "million
    // yen"), or holds " dollars " before its cents.
    out.money = !containsIgnoringAsciiCase(span, "dollar") && !endsWithIgnoringAsciiCase(last, "cent") &&
                !endsWithIgnoringAsciiCase(last, "cents") && !equalsIgnoringAsciiCase(last, "won") &&
                !equalsIgnoringAsciiCase(last, "yen") && !equalsIgnoringAsciiCase(last, "yuan");
    // The last word is an ordinal ("first", "second", "third", "...th").
    out.ordinal = !endsWithOrdinal(last);
    // A numerator, then "half", "quarter" or an ordinal, perhaps plural.
    std::string_view singular = last;
    if (endsWithIgnoringAsciiCase(singular, "s")) singular.remove_suffix(1);
    out.fraction = shape.spaces == 0 || (!endsWithOrdinal(singular) && !equalsIgnoringAsciiCase(last, "half") &&
                                         !equalsIgnoringAsciiCase(last, "halves") &&
                                         !equalsIgnoringAsciiCase(singular, "quarter"));
    // A domain with its " dot " (also after a user "at"), or a spoken
    // scheme or "w w w" at the start.
    out.electronic = !containsIgnoringAsciiCase(span, " dot ") &&
                     !(shape.first == 'h' || shape.first == 'H' || shape.first == 'w' || shape.first == 'W');
    return out;
}

// The classes in the order they are tried on a span; the score ranks a
// span's result, and a class that takes part only under some options says
// so. Telephone numbers and bare words stay out: both would swallow the
// ordinary words around a number. `before` and `after` are the tokens next
// to the span, empty at the edges of the sentence.
std::optional<WrittenSpan> convertSpan(std::string_view span, std::string_view before, std::string_view after,
                                          bool aviation, bool keepLoneSecond, const SpanShape* shape) {
    namespace en = itn::en;
    const SpokenRuledOut skip = shape != nullptr ? ruledOut(span, *shape) : SpokenRuledOut{};
    const std::vector<std::string_view> words = splitWhitespace(span);
    const std::size_t wordCount = words.size();
    struct Row {
        ClassParse parse;
        std::uint8_t score;
        bool tried;
    };
    const std::array<Row, 14> rows = {{
        {custom_rules::parse, 110, true},
        // A phrase inside a longer span would carry the other words along
        // unread.
        {en::whitelist::parse, 100, en::whitelist::isPhrase(span)},
        {en::punctuation::parse, 98, true},
        {en::money::parse, 95, !skip.money},
        {en::measure::parse, 90, true},
        {aviationCardinal, 89, aviation},
        {en::date::parse, 88, true},
        {en::time::parse, 85, true},
        {en::electronic::parse, 82, !skip.electronic},
        {en::decimal::parse, 80, true},
        {en::fraction::parse, 78, !skip.fraction},
        {en::ordinal::parse, 75, !skip.ordinal && !(keepLoneSecond && wordCount == 1 && isLoneSecond(span))},
        // Five or more words are left to the classes above: read as one
        // number they would join numbers the speaker meant apart.
        {standardCardinal, 70, !aviation && wordCount < 5 && !touchesPairOfNumbers(words, before, after)},
        // Five digit words or more.
        {digitRun, 65, wordCount >= 5},
    }};
    for (const Row& row : rows) {
        if (!row.tried) continue;
        auto result = row.parse(span);
        if (!result) continue;
        if (row.parse == en::electronic::parse && !spellsAnAddress(words, trimmed(*result))) continue;
        return WrittenSpan{std::move(*result), row.score};
    }
    return std::nullopt;
}

struct Candidate {
    std::size_t end = 0;
    std::string text;
    std::uint8_t score = 0;
};

} // namespace

std::string normalizeInner(std::string_view text) {
    namespace en = itn::en;
    const std::string_view expression = trimmed(text);
    static constexpr std::array<ClassParse, 14> classes = {
        custom_rules::parse,   en::whitelist::parse, en::punctuation::parse, en::word::parse,    en::time::parse,
        en::date::parse,       en::money::parse,     en::measure::parse,     en::decimal::parse, en::telephone::parse,
        en::electronic::parse, en::fraction::parse,  en::ordinal::parse,     standardCardinal,
    };
    for (ClassParse parse : classes) {
        if (auto result = parse(expression)) return std::move(*result);
    }
    return std::string(expression);
}

std::optional<WrittenSpan> itnParseSentenceSpan(std::string_view span, std::string_view before, std::string_view after,
                                                bool aviation, bool keepLoneSecond) {
    return convertSpan(span, before, after, aviation, keepLoneSecond, nullptr);
}

std::optional<WrittenSpan> itnParseSentenceSpan(std::string_view span, const SpanShape& shape, std::string_view before,
                                                std::string_view after, bool aviation, bool keepLoneSecond) {
    return convertSpan(span, before, after, aviation, keepLoneSecond, &shape);
}

std::string normalizeSentenceInner(std::string_view text, std::size_t maxSpanTokens, bool aviation,
                                   bool keepLoneSecond) {
    const std::string_view sentence = trimmed(text);
    if (sentence.empty()) return {};
    const std::vector<Pretoken> tokens = pretokenize(sentence);
    const std::size_t limit = std::max<std::size_t>(maxSpanTokens, 1);
    std::string out;
    SpanRun run;
    std::size_t start = 0;
    while (start < tokens.size()) {
        const std::size_t last = std::min(start + limit, tokens.size());
        std::optional<Candidate> best;
        run.reset(tokens, start, last);
        for (std::size_t end = last; end > start; --end) {
            const std::string_view span = run.span(end);
            const std::string_view before = start > 0 ? std::string_view(tokens[start - 1].text) : std::string_view();
            const std::string_view after =
                end < tokens.size() ? std::string_view(tokens[end].text) : std::string_view();
            auto result = convertSpan(span, before, after, aviation, keepLoneSecond, &run.shape(end));
            if (!result) continue;
            // A result that only adds or drops white space changes nothing.
            const std::string_view written = trimmed(result->text);
            if (written.empty() || written == span) continue;
            // Spans are tried from the longest down and only a longer one
            // could replace a candidate, so the first candidate stands.
            best = Candidate{end, std::move(result->text), result->score};
            break;
        }
        if (best) {
            pushDetokenized(out, tokens[start].separator, best->text);
            start = best->end;
        } else {
            pushDetokenized(out, tokens[start].separator, tokens[start].text);
            ++start;
        }
    }
    return out;
}

} // namespace textnorm
