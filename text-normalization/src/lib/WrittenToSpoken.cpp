#include "lib/WrittenToSpoken.h"

#include "lib/Pretoken.h"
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

// The order decides which class reads a span, and the score travels with
// its result. Scores do not fall with the order: roman numerals are tried
// before money but score below it, fractions before addresses but below them.
std::optional<SpokenSpan> tnParseSpan(std::string_view span) {
    if (span.empty()) return std::nullopt;
    namespace en = tn::en;
    struct Row {
        ClassParse parse;
        std::uint8_t score;
    };
    static constexpr std::array<Row, 17> rows = {{
        {en::whitelist::parse, 100},
        {en::math::parse, 96},
        {en::roman::parse, 94},
        {en::money::parse, 95},
        {en::measure::parse, 90},
        {en::address::parse, 89},
        {en::date::parse, 88},
        {en::time::parse, 85},
        {en::fraction::parse, 81},
        {en::electronic::parse, 82},
        {en::range::parse, 79},
        {en::telephone::parse, 78},
        {en::ordinal::parse, 75},
        {en::decimal::parse, 73},
        {en::cardinal::parse, 70},
        {en::serial::parse, 65},
        {en::word::parse, 60},
    }};
    for (const Row& row : rows) {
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
    std::size_t start = 0;
    while (start < tokens.size()) {
        const std::size_t last = std::min(start + limit, tokens.size());
        std::optional<WrittenCandidate> best;
        for (std::size_t end = last; end > start; --end) {
            if (isClausePunctuation(tokens[start].text) || isClausePunctuation(tokens[end - 1].text)) continue;
            std::string span = tokens[start].text;
            for (std::size_t index = start + 1; index < end; ++index) {
                span.append(tokens[index].separator);
                span += tokens[index].text;
            }
            auto result = tnParseSpan(span);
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
