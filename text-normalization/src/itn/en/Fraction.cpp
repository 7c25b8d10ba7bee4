/*
 * Turns a spoken fraction into numerator, slash and denominator, reading it from the end. The last
 * word goes through denominatorWord, which tells its value and whether it is plural; the words
 * before it go as a whole to the cardinal reader and become the numerator. parse then checks that
 * the two agree in number before writing them, so "three quarters" gives "3/4" and "three quarter"
 * gives nothing.
 */
#include "itn/en/Fraction.h"

#include "itn/en/Cardinal.h"
#include "lib/TextUtilities.h"

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace textnorm::itn::en::fraction {

namespace {

struct Denominator {
    std::int64_t value = 0;
    // False where the singular is refused and just the plural counts: "three hundredths" is
    // "3/100", while "one hundredth" gives nothing.
    bool singularAccepted = true;
};

// "first", "second" and "zeroth" are no denominators: "one second" is a
// time and "first" an ordinal.
std::optional<Denominator> singularDenominator(std::string_view word) {
    static const std::unordered_map<std::string_view, Denominator> words = {
        {"third", {3}},
        {"fourth", {4}},
        {"fifth", {5}},
        {"sixth", {6}},
        {"seventh", {7}},
        {"eighth", {8}},
        {"ninth", {9}},
        {"tenth", {10}},
        {"eleventh", {11}},
        {"twelfth", {12}},
        {"thirteenth", {13}},
        {"fourteenth", {14}},
        {"fifteenth", {15}},
        {"sixteenth", {16}},
        {"seventeenth", {17}},
        {"eighteenth", {18}},
        {"nineteenth", {19}},
        {"twentieth", {20}},
        {"thirtieth", {30}},
        {"fortieth", {40}},
        {"fiftieth", {50}},
        {"sixtieth", {60}},
        {"seventieth", {70}},
        {"eightieth", {80}},
        {"ninetieth", {90}},
        // "one hundredth" is left to the ordinal class.
        {"hundredth", {100, false}},
        {"thousandth", {1000, false}},
        {"millionth", {1'000'000, false}},
        {"billionth", {1'000'000'000, false}}};
    const auto found = words.find(word);
    if (found == words.end()) return std::nullopt;
    return found->second;
}

struct DenominatorWord {
    Denominator denominator;
    bool plural = false;
};

std::optional<DenominatorWord> denominatorWord(std::string_view word) {
    if (word == "half") return DenominatorWord{{2}, false};
    if (word == "halves") return DenominatorWord{{2}, true};
    if (word == "quarter") return DenominatorWord{{4}, false};
    if (word == "quarters") return DenominatorWord{{4}, true};
    // The table holds singulars, so one final "s" is cut before the lookup and remembered as the
    // plural: "thirds" is looked up as "third".
    const bool plural = word.ends_with('s');
    if (plural) word.remove_suffix(1);
    const auto denominator = singularDenominator(word);
    if (!denominator) return std::nullopt;
    return DenominatorWord{*denominator, plural};
}

} // namespace

std::optional<std::string> parse(std::string_view text) {
    const std::string lower = lowercased(text);
    const std::vector<std::string_view> words = splitWhitespace(lower);
    if (words.size() < 2) return std::nullopt;
    const auto last = denominatorWord(words.back());
    if (!last || (!last->plural && !last->denominator.singularAccepted)) return std::nullopt;

    const auto numerator = cardinal::wordsToNumber(joinWords(words, 0, words.size() - 1));
    if (!numerator || *numerator < 1) return std::nullopt;
    // A singular denominator goes with a numerator of one: "one third" passes, "two third" does
    // not. The plural takes any count from 1 up, so "one thirds" is "1/3" too.
    if (!last->plural && *numerator != 1) return std::nullopt;
    return decimalString(*numerator) + "/" + std::to_string(last->denominator.value);
}

} // namespace textnorm::itn::en::fraction
