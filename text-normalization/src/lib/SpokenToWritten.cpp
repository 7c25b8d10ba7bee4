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

bool holdsWhiteSpace(std::string_view written) {
    return std::any_of(written.begin(), written.end(), [](char c) { return c == ' ' || c == '\t' || c == '\n'; });
}

// Whether every word of the span spells part of an address: the electronic
// class joins whatever words it is given, so in a sentence a label between
// two connecting words ("dot", "at", ...) may only be one word, a run of
// spelled letters and digits, or a letter with the word it belongs to
// ("g mail"), and the span starts and ends with a label. "write to john dot
// smith" is then never one label.
bool spellsAnAddress(const std::vector<std::string_view>& words) {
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

// What the search marks on a token, once per sentence, beside the
// pass-over mark of the fillers "a", "and" and "the". A token with other
// characters than ASCII gets no marks: lowercasing it may give ASCII
// letters (the Kelvin sign is a "k").
constexpr std::uint8_t startsNoNumber = 2;
constexpr std::uint8_t notDot = 4;
constexpr std::uint8_t noDollar = 8;
constexpr std::uint8_t endsNoUnit = 16;
constexpr std::uint8_t startsNoDate = 32;
constexpr std::uint8_t endsNoDate = 64;
constexpr std::uint8_t endsNoMarkedTime = 128;

// Whether a lower-case word may begin a date: a quarter ("first quarter of
// ..."), "the" of "the fifth of may", a month, or the first word of a year
// ("nineteen ninety", "two thousand five").
bool mayStartDate(std::string_view word) {
    static constexpr std::array<std::string_view, 17> starts = {
        "first",  "second",   "third",    "fourth",  "the",     "one",       "two",      "twenty",  "eleven",
        "twelve", "thirteen", "fourteen", "fifteen", "sixteen", "seventeen", "eighteen", "nineteen"};
    return std::find(starts.begin(), starts.end(), word) != starts.end() || itn::en::date::findMonth(word);
}

// Whether a lower-case word may end a date read from its end: an era ("b
// c", "ad") or a decade, found by its characters ("nineteen eighties").
bool mayEndDate(std::string_view word) {
    return word == "c" || word == "bc" || word == "d" || word == "ad" || word.ends_with("ties");
}

// The time zones the time class takes off the end of a text by their
// characters, so that "fivegmt" is an hour with its zone.
constexpr std::array<std::string_view, 5> packedZones = {"gmt", "est", "pst", "cst", "mst"};

// Whether a lower-case word may begin a reading of the classes that read
// number words: a number word, an ordinal, a month, a sign, "point",
// "quarter" or "half", or a word that ends in a decade ("...ties"), a
// scale word or a time zone, which the date, decimal and time classes find
// by their characters ("tentwenties", "fivethousand", "fivegmt"). The
// number readers drop "a" and "and", so the first word after the fillers
// decides.
bool mayStartNumber(std::string_view word) {
    static constexpr std::array<std::string_view, 5> leads = {"minus", "negative", "point", "quarter", "half"};
    static constexpr std::array<std::string_view, 5> endings = {"ties", "thousand", "million", "billion", "trillion"};
    const auto endsWithAny = [&](const auto& endingsList) {
        return std::any_of(endingsList.begin(), endingsList.end(),
                           [&](std::string_view ending) { return word.ends_with(ending); });
    };
    return itn::en::cardinal::isNumberWord(word) || itn::en::ordinal::isOrdinalWord(word) ||
           itn::en::date::findMonth(word) || std::find(leads.begin(), leads.end(), word) != leads.end() ||
           endsWithAny(endings) || endsWithAny(packedZones);
}

// Whether a lower-case word may end a time that a period or zone marks ("a
// m", "pm", "in the evening", "e s t", "gmt").
bool mayEndMarkedTime(std::string_view word) {
    static constexpr std::array<std::string_view, 7> words = {"m", "am", "pm", "t", "morning", "afternoon", "evening"};
    return std::find(words.begin(), words.end(), word) != words.end() ||
           std::any_of(packedZones.begin(), packedZones.end(),
                       [&](std::string_view zone) { return word.ends_with(zone); });
}

std::uint8_t tokenMarks(std::string_view token, std::string& lower) {
    lower.clear();
    for (const char c : token) {
        if (static_cast<unsigned char>(c) >= 0x80) return 0;
        lower.push_back(asciiLower(c));
    }
    std::uint8_t marks = 0;
    if (lower == "a" || lower == "and" || lower == "the") marks |= spokenSearchPassOver;
    if (!mayStartNumber(lower)) marks |= startsNoNumber;
    if (lower != "dot") marks |= notDot;
    if (lower.find("dollar") == std::string::npos) marks |= noDollar;
    if (!itn::en::measure::isUnitEnding(lower)) marks |= endsNoUnit;
    if (!mayStartDate(lower)) marks |= startsNoDate;
    if (!mayEndDate(lower)) marks |= endsNoDate;
    if (!mayEndMarkedTime(lower)) marks |= endsNoMarkedTime;
    return marks;
}

// What a span must hold for a class to have any chance of reading it, after
// the class's own first checks. The checks on the span's text hold for
// ASCII only, as lowercasing other characters may give letters of ASCII;
// the marks hold for any span, as such tokens carry none.
struct SpokenRuledOut {
    bool money = false;
    bool ordinal = false;
    bool fraction = false;
    bool electronic = false;
    // The classes that read number words (all but the address class):
    // none reads a span whose first word after the fillers starts no
    // number, but for a time marked at its end.
    bool numbers = false;
    bool time = false;
    // A measure ends in its unit.
    bool measure = false;
    // A date starts with a quarter, "the", a month or a year, or ends in an
    // era or decade.
    bool date = false;
    // Five digit words or more, one by one.
    bool digitRun = false;
};

SpokenRuledOut ruledOut(std::string_view span, const SpanShape& shape) {
    SpokenRuledOut out;
    out.numbers = (shape.marksOfFirstToken & startsNoNumber) != 0;
    out.measure = out.numbers || (shape.marksOfLastToken & endsNoUnit) != 0;
    // Without a number first, only a period or zone at the end makes a time,
    // of minutes before "to" ("meet at ten to five p m").
    out.time = out.numbers &&
               ((shape.marksOfLastToken & endsNoMarkedTime) != 0 || (shape.marksOfEveryToken & startsNoNumber) != 0);
    out.date =
        out.numbers || ((shape.marksOfStartToken & startsNoDate) != 0 && (shape.marksOfLastToken & endsNoDate) != 0);
    if (!shape.ascii) return out;
    const std::string_view last = span.substr(span.rfind(' ') + 1);
    const std::string_view firstWord = span.substr(0, span.find(' '));
    out.digitRun = out.numbers || !isDigitWord(firstWord) || !isDigitWord(last);
    const auto endsWithOrdinal = [](std::string_view word) {
        return endsWithIgnoringAsciiCase(word, "st") || endsWithIgnoringAsciiCase(word, "nd") ||
               endsWithIgnoringAsciiCase(word, "rd") || endsWithIgnoringAsciiCase(word, "th");
    };
    // Every amount ends in its currency ("dollars", "cents", "million
    // yen"), or holds " dollars " before its cents.
    out.money = out.numbers || ((shape.marksOfEveryToken & noDollar) != 0 && !endsWithIgnoringAsciiCase(last, "cent") &&
                                !endsWithIgnoringAsciiCase(last, "cents") && !equalsIgnoringAsciiCase(last, "won") &&
                                !equalsIgnoringAsciiCase(last, "yen") && !equalsIgnoringAsciiCase(last, "yuan"));
    // The last word is an ordinal ("first", "second", "third", "...th").
    out.ordinal = out.numbers || !endsWithOrdinal(last);
    // A numerator, then "half", "quarter" or an ordinal, perhaps plural.
    std::string_view singular = last;
    if (endsWithIgnoringAsciiCase(singular, "s")) singular.remove_suffix(1);
    out.fraction = out.numbers || shape.spaces == 0 ||
                   (!endsWithOrdinal(singular) && !equalsIgnoringAsciiCase(last, "half") &&
                    !equalsIgnoringAsciiCase(last, "halves") && !equalsIgnoringAsciiCase(singular, "quarter"));
    // A domain with its " dot " (also after a user "at"), or a spoken
    // scheme or "w w w" at the start.
    out.electronic = (shape.marksOfEveryToken & notDot) != 0 && !equalsIgnoringAsciiCase(firstWord, "h") &&
                     !equalsIgnoringAsciiCase(firstWord, "w") && !equalsIgnoringAsciiCase(firstWord, "http") &&
                     !equalsIgnoringAsciiCase(firstWord, "https");
    return out;
}

// The classes in the order they are tried on a span; the score ranks a
// span's result, and a class that takes part only under some options says
// so. Telephone numbers and bare words stay out: both would swallow the
// ordinary words around a number. `before` and `after` are the tokens next
// to the span, empty at the edges of the sentence. The span is split into
// words only when a class that needs them is tried.
std::optional<WrittenSpan> convertSpan(std::string_view span, std::string_view before, std::string_view after,
                                       bool aviation, bool keepLoneSecond, const SpanShape* shape) {
    namespace en = itn::en;
    const SpokenRuledOut skip = shape != nullptr ? ruledOut(span, *shape) : SpokenRuledOut{};
    std::optional<std::vector<std::string_view>> splitWords;
    const auto words = [&]() -> const std::vector<std::string_view>& {
        if (!splitWords) splitWords = splitWhitespace(span);
        return *splitWords;
    };
    const std::size_t wordCount = shape != nullptr && shape->tokens > 0 ? shape->spaces + 1 : words().size();
    std::optional<WrittenSpan> found;
    const auto reads = [&](ClassParse parse, std::uint8_t score) {
        auto result = parse(span);
        if (!result) return false;
        found = WrittenSpan{std::move(*result), score};
        return true;
    };
    if (reads(custom_rules::parse, 110)) return found;
    // A phrase inside a longer span would carry the other words along
    // unread.
    if (en::whitelist::isPhrase(span) && reads(en::whitelist::parse, 100)) return found;
    if (reads(en::punctuation::parse, 98)) return found;
    if (!skip.money && reads(en::money::parse, 95)) return found;
    if (!skip.measure && reads(en::measure::parse, 90)) return found;
    if (aviation && !skip.numbers && reads(aviationCardinal, 89)) return found;
    if (!skip.date && reads(en::date::parse, 88)) return found;
    if (!skip.time && reads(en::time::parse, 85)) return found;
    // An address must come out without white space; the span's words are
    // checked first, as they rule out most spans before any parse.
    if (!skip.electronic && spellsAnAddress(words())) {
        if (auto result = en::electronic::parse(span); result && !holdsWhiteSpace(trimmed(*result))) {
            return WrittenSpan{std::move(*result), 82};
        }
    }
    if (!skip.numbers && reads(en::decimal::parse, 80)) return found;
    if (!skip.fraction && reads(en::fraction::parse, 78)) return found;
    if (!skip.ordinal && !(keepLoneSecond && wordCount == 1 && isLoneSecond(span)) && reads(en::ordinal::parse, 75)) {
        return found;
    }
    // Five or more words are left to the classes above: read as one
    // number they would join numbers the speaker meant apart.
    if (!aviation && !skip.numbers && wordCount < 5 && !touchesPairOfNumbers(words(), before, after) &&
        reads(standardCardinal, 70)) {
        return found;
    }
    // Five digit words or more.
    if (!skip.digitRun && wordCount >= 5 && reads(digitRun, 65)) return found;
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

std::vector<std::uint8_t> spokenSearchMarks(const std::vector<Pretoken>& tokens) {
    std::vector<std::uint8_t> marks;
    marks.reserve(tokens.size());
    std::string lower;
    for (const Pretoken& token : tokens) marks.push_back(tokenMarks(token.text, lower));
    return marks;
}

std::string normalizeSentenceInner(std::string_view text, std::size_t maxSpanTokens, bool aviation,
                                   bool keepLoneSecond) {
    const std::string_view sentence = trimmed(text);
    if (sentence.empty()) return {};
    const std::vector<Pretoken> tokens = pretokenize(sentence);
    const std::vector<std::uint8_t> marks = spokenSearchMarks(tokens);
    const std::size_t limit = std::max<std::size_t>(maxSpanTokens, 1);
    std::string out;
    SpanRun run;
    std::size_t start = 0;
    while (start < tokens.size()) {
        const std::size_t last = std::min(start + limit, tokens.size());
        std::optional<Candidate> best;
        run.reset(tokens, start, last, marks, spokenSearchPassOver);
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
