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

struct SentenceResult {
    std::string text;
    std::uint8_t score = 0;
};

bool isLoneSecond(std::string_view span) {
    static constexpr std::string_view word = "second";
    if (span.size() != word.size()) return false;
    return std::equal(span.begin(), span.end(), word.begin(), [](char typed, char expected) {
        return (typed >= 'A' && typed <= 'Z' ? typed - 'A' + 'a' : typed) == expected;
    });
}

// The classes in the order they are tried on a span; the score ranks a
// span's result, and a class that takes part only under some options says
// so. Telephone numbers and bare words stay out: both would swallow the
// ordinary words around a number.
std::optional<SentenceResult> convertSpan(std::string_view span, bool aviation, bool keepLoneSecond) {
    namespace en = itn::en;
    const std::size_t wordCount = splitWhitespace(span).size();
    struct Row {
        ClassParse parse;
        std::uint8_t score;
        bool tried;
    };
    const std::array<Row, 13> rows = {{
        {custom_rules::parse, 110, true},
        {en::whitelist::parse, 100, true},
        {en::punctuation::parse, 98, true},
        {en::money::parse, 95, true},
        {en::measure::parse, 90, true},
        {aviationCardinal, 89, aviation},
        {en::date::parse, 88, true},
        {en::time::parse, 85, true},
        {en::electronic::parse, 82, true},
        {en::decimal::parse, 80, true},
        {en::fraction::parse, 78, true},
        {en::ordinal::parse, 75, !(keepLoneSecond && wordCount == 1 && isLoneSecond(span))},
        // Five or more words are left to the classes above: read as one
        // number they would join numbers the speaker meant apart.
        {standardCardinal, 70, !aviation && wordCount < 5},
    }};
    for (const Row& row : rows) {
        if (!row.tried) continue;
        if (auto result = row.parse(span)) return SentenceResult{std::move(*result), row.score};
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

std::string normalizeSentenceInner(std::string_view text, std::size_t maxSpanTokens, bool aviation,
                                   bool keepLoneSecond) {
    const std::string_view sentence = trimmed(text);
    if (sentence.empty()) return {};
    const std::vector<Pretoken> tokens = pretokenize(sentence);
    const std::size_t limit = std::max<std::size_t>(maxSpanTokens, 1);
    std::string out;
    std::size_t start = 0;
    while (start < tokens.size()) {
        const std::size_t last = std::min(start + limit, tokens.size());
        std::optional<Candidate> best;
        for (std::size_t end = last; end > start; --end) {
            std::string span = tokens[start].text;
            for (std::size_t index = start + 1; index < end; ++index) {
                span.append(tokens[index].separator);
                span += tokens[index].text;
            }
            auto result = convertSpan(span, aviation, keepLoneSecond);
            if (!result) continue;
            // A result that only adds or drops white space changes nothing.
            const std::string_view written = trimmed(result->text);
            if (written.empty() || written == span) continue;
            if (!best || end > best->end || (end == best->end && result->score > best->score)) {
                best = Candidate{end, std::move(result->text), result->score};
            }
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
