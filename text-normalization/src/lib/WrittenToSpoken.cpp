#include "lib/WrittenToSpoken.h"

#include "lib/Pretoken.h"
#include "lib/SpanShape.h"
#include "lib/TextUtilities.h"
#include "tn/en/Address.h"
#include "tn/en/Cardinal.h"
#include "tn/en/Date.h"
#include "tn/en/Decimal.h"
#include "tn/en/Electronic.h"
#include "tn/en/Fraction.h"
#include "tn/en/Math.h"
#include "tn/en/Measure.h"
#include "tn/en/Money.h"
#include "tn/en/Ordinal.h"
#include "tn/en/Range.h"
#include "tn/en/Roman.h"
#include "tn/en/Serial.h"
#include "tn/en/Telephone.h"
#include "tn/en/Time.h"
#include "tn/en/Whitelist.h"
#include "tn/en/Word.h"

#include <algorithm>
#include <array>
#include <vector>

namespace textnorm {

namespace {

using ClassParse = std::optional<std::string> (*)(std::string_view text);

struct WrittenCandidate {
    std::size_t end = 0;
    std::string text;
    std::uint8_t score = 0;
};

std::string replaceDoubleBackticks(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t index = 0; index < text.size(); ++index) {
        if (text[index] == '`' && index + 1 < text.size() && text[index + 1] == '`') {
            out += '"';
            ++index;
        } else {
            out += text[index];
        }
    }
    return out;
}

// A comma, semicolon or colon standing alone as a token belongs to the
// sentence, not to the number or date beside it: a class reading it along
// would drop it ("In 2024, prices rose" losing its comma).
bool isClausePunctuation(std::string_view token) {
    return token == "," || token == ";" || token == ":";
}

} // namespace

std::string tnNormalize(std::string_view text) {
    namespace en = tn::en;
    const std::string_view expression = trimmed(text);
    static constexpr std::array<ClassParse, 14> classes = {
        en::whitelist::parse, en::math::parse,    en::roman::parse,    en::money::parse,      en::measure::parse,
        en::date::parse,      en::time::parse,    en::fraction::parse, en::electronic::parse, en::range::parse,
        en::telephone::parse, en::ordinal::parse, en::decimal::parse,  en::cardinal::parse,
    };
    for (ClassParse parse : classes) {
        if (auto result = parse(expression)) return std::move(*result);
    }
    return std::string(expression);
}

namespace {

// A class of the written-to-spoken table: how it reads a span, the score its
// result carries, and what a span built by the sentence search must hold
// for the class to have any chance of reading it. The conditions follow
// each class's own first checks; a span that fails one is one the class
// would refuse, so skipping it changes no result, only the time.
struct WrittenClass {
    ClassParse parse;
    std::uint8_t score;
    bool (*mayRead)(std::string_view span, const SpanShape& shape);
};

bool startsWithCurrencySign(std::string_view span) {
    static constexpr std::array<std::string_view, 6> signs = {"US$", "$", "€", "£", "¥", "₩"};
    return std::any_of(signs.begin(), signs.end(), [&](std::string_view sign) { return span.starts_with(sign); });
}

// The order decides which class reads a span, and the score travels with
// its result. Scores do not fall with the order: roman numerals are tried
// before money but score below it, fractions before addresses but below them.
constexpr std::array<WrittenClass, 17> writtenClasses = {{
    // One listed word, or initials with their points ("J. R. R.").
    {tn::en::whitelist::parse, 100,
     [](std::string_view span, const SpanShape& shape) {
         return shape.spaces == 0 || std::all_of(span.begin(), span.end(), [](char c) {
                    return (c >= 'A' && c <= 'Z') || c == '.' || c == ' ';
                });
     }},
    {tn::en::math::parse, 96, [](std::string_view, const SpanShape& shape) { return shape.has('='); }},
    // A heading or a name, a space, and the numeral.
    {tn::en::roman::parse, 94, [](std::string_view, const SpanShape& shape) { return shape.spaces == 1; }},
    {tn::en::money::parse, 95, [](std::string_view span, const SpanShape&) { return startsWithCurrencySign(span); }},
    // A number (where ". kg" reads as zero, a point stands in for the
    // digits) with at most a scale word, the unit (at most two words) and
    // a rate's slash and second unit around it: "5 million sq km / sq m".
    // A measure ends in its unit or area code (a letter, "%", a "2" or "3"
    // or their superscripts), in the "x" of a factor, or is a rate or a
    // dashed quantity ("1.5-inch").
    {tn::en::measure::parse, 90,
     [](std::string_view span, const SpanShape& shape) {
         if ((shape.digits == 0 && !shape.has('.')) || shape.spaces > 6) return false;
         // The number comes first, perhaps signed or led by its point or
         // a group comma.
         if (!shape.startsWithDigit() && shape.first != '-' && shape.first != '.' && shape.first != ',') return false;
         const char last = span.back();
         const bool unitEnding = (last >= 'a' && last <= 'z') || (last >= 'A' && last <= 'Z') || last == '%' ||
                                 last == '2' || last == '3' || last == '\xB2' || last == '\xB3';
         return unitEnding || shape.has('/') || shape.has('-');
     }},
    // The house number is the first word.
    {tn::en::address::parse, 89,
     [](std::string_view span, const SpanShape& shape) {
         if (!shape.startsWithDigit() || shape.spaces == 0) return false;
         const std::string_view house = span.substr(0, span.find_first_of(" ,"));
         if (!std::all_of(house.begin(), house.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
         // The street ends in its suffix ("St", "Ave", "Pkwy"), and only a
         // comma or the end of the address may follow it: it is the word
         // before the first comma.
         std::string_view street = span.substr(0, span.find(','));
         while (!street.empty() && street.back() == ' ') street.remove_suffix(1);
         const std::string_view suffix = street.substr(street.rfind(' ') + 1);
         const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
         const auto ascii = [](char c) { return static_cast<unsigned char>(c) < 0x80; };
         if (!std::all_of(suffix.begin(), suffix.end(), ascii)) return true;
         return suffix.size() >= 2 && suffix.size() <= 4 && std::all_of(suffix.begin(), suffix.end(), letter);
     }},
    // Every date holds a number, and no reading of one has more than two
    // fields around each of two separators ("1 / 2 / 2020").
    // A date starts with its number, a month, "the " or a decade's
    // apostrophe (or a sign or separator the readings pass over).
    {tn::en::date::parse, 88,
     [](std::string_view span, const SpanShape& shape) {
         if (shape.digits == 0 || shape.spaces > 4) return false;
         if (span.starts_with("the ")) return true;
         const char first = shape.first >= 'A' && shape.first <= 'Z' ? static_cast<char>(shape.first - 'A' + 'a')
                                                                      : shape.first;
         return shape.startsWithDigit() || std::string_view("jfmasond'+,-").find(first) != std::string_view::npos;
     }},
    // An hour, and a colon or a period ("5 pm", "a.m."): fields of digits
    // between colons, then a period and a zone, each of them one word.
    {tn::en::time::parse, 85,
     [](std::string_view, const SpanShape& shape) {
         if (shape.digits == 0) return false;
         return shape.has(':') ? shape.spaces <= 6 : shape.hasAny("mM") && shape.spaces <= 2;
     }},
    {tn::en::fraction::parse, 81, [](std::string_view, const SpanShape& shape) { return shape.has('/'); }},
    // One word, unless it joins words with slashes.
    {tn::en::electronic::parse, 82,
     [](std::string_view, const SpanShape& shape) { return shape.spaces == 0 || shape.has('/'); }},
    // Two numbers, amounts, times or measures around a plus, an "x" or a
    // dash (or "mid-" and a date); "$." reads as an amount of zero.
    // Its left side starts the span: a number (signed before a plus or an
    // "x"), an amount, a time, a decade ("'90s") or "mid-".
    {tn::en::range::parse, 79,
     [](std::string_view span, const SpanShape& shape) {
         if (!shape.hasAny("+x-") || (shape.digits == 0 && !shape.has('.'))) return false;
         return shape.startsWithDigit() || span.starts_with("mid-") || shape.first == '-' || shape.first == '\'' ||
                startsWithCurrencySign(span);
     }},
    // Letter groups between dashes in one word, or seven digits and more.
    {tn::en::telephone::parse, 78,
     [](std::string_view, const SpanShape& shape) {
         return shape.digits >= 7 || (shape.has('-') && shape.spaces == 0);
     }},
    {tn::en::ordinal::parse, 75,
     [](std::string_view, const SpanShape& shape) { return shape.digits > 0 && shape.spaces == 0; }},
    // A number in one word, perhaps with a scale ("2.5 million").
    {tn::en::decimal::parse, 73,
     [](std::string_view, const SpanShape& shape) { return shape.digits > 0 && shape.spaces <= 1; }},
    {tn::en::cardinal::parse, 70,
     [](std::string_view, const SpanShape& shape) { return shape.digits > 0 && shape.spaces == 0; }},
    {tn::en::serial::parse, 65,
     [](std::string_view, const SpanShape& shape) { return shape.digits > 0 && shape.spaces == 0; }},
    {tn::en::word::parse, 60, [](std::string_view, const SpanShape& shape) { return shape.spaces == 0; }},
}};

} // namespace

std::optional<SpokenSpan> tnParseSpan(std::string_view span) {
    if (span.empty()) return std::nullopt;
    for (const WrittenClass& row : writtenClasses) {
        if (auto result = row.parse(span)) return SpokenSpan{std::move(*result), row.score};
    }
    return std::nullopt;
}

std::optional<SpokenSpan> tnParseSentenceSpan(std::string_view span, const SpanShape& shape) {
    if (span.empty()) return std::nullopt;
    for (const WrittenClass& row : writtenClasses) {
        if (!row.mayRead(span, shape)) continue;
        if (auto result = row.parse(span)) return SpokenSpan{std::move(*result), row.score};
    }
    return std::nullopt;
}

std::string tnNormalizeSentenceWithMaxSpan(std::string_view text, std::size_t maxSpanTokens) {
    const std::string_view sentence = trimmed(text);
    if (sentence.empty()) return {};
    const std::string quoted = replaceDoubleBackticks(sentence);
    const std::vector<Pretoken> tokens = pretokenize(quoted);
    const std::size_t limit = std::max<std::size_t>(maxSpanTokens, 1);
    std::string out;
    SpanRun run;
    std::size_t start = 0;
    while (start < tokens.size()) {
        const std::size_t last = std::min(start + limit, tokens.size());
        std::optional<WrittenCandidate> best;
        if (!isClausePunctuation(tokens[start].text)) run.reset(tokens, start, last);
        for (std::size_t end = last; end > start; --end) {
            if (isClausePunctuation(tokens[start].text) || isClausePunctuation(tokens[end - 1].text)) continue;
            const std::string_view span = run.span(end);
            auto result = tnParseSentenceSpan(span, run.shape(end));
            if (!result) continue;
            // A class that gives the span back as written converts nothing.
            const std::string_view spoken = trimmed(result->text);
            if (spoken.empty() || spoken == span) continue;
            // Spans are tried from the longest down and only a longer one
            // could replace a candidate, so the first candidate stands.
            best = WrittenCandidate{end, std::move(result->text), result->score};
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
