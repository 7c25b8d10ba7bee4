/*
 * Turns a spoken ordinal into digits with their ending, such as "twenty first" into "21st". parse
 * looks up the last word in the table of ordinalWord and reads the words before it together as a
 * cardinal. The two are multiplied when the last word is a scale such as "hundredth", and
 * otherwise added, provided the cardinal leaves room for the last word. written joins the digits
 * with the ending that suffix picks, and isOrdinalWord asks the same table about a single word.
 */
#include "itn/en/Ordinal.h"

#include "itn/en/Cardinal.h"
#include "lib/TextUtilities.h"

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace textnorm::itn::en::ordinal {

namespace {

struct OrdinalWord {
    std::int64_t value = 0;
    // Set for words that multiply what stands before them; the others are added to it.
    bool isScale = false;
};

std::optional<OrdinalWord> ordinalWord(std::string_view word) {
    // Built once, on the first call; the keys are views of string literals and stay valid.
    static const std::unordered_map<std::string_view, OrdinalWord> words = [] {
        std::unordered_map<std::string_view, OrdinalWord> built = {{"zeroth", {0}},
                                                                   {"first", {1}},
                                                                   {"second", {2}},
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
                                                                   {"hundredth", {100, true}},
                                                                   {"thousandth", {1000, true}},
                                                                   {"millionth", {1'000'000, true}},
                                                                   {"billionth", {1'000'000'000, true}}};
        return built;
    }();
    const auto found = words.find(word);
    if (found == words.end()) return std::nullopt;
    return found->second;
}

std::string_view suffix(std::int64_t number) {
    // The last two digits are tested first because 11, 12 and 13 end in 1, 2 and 3 yet take "th":
    // 112 is "112th", while 122 is "122nd". A negative number has remainders of zero or below, so
    // it takes "th".
    const std::int64_t lastTwo = number % 100;
    if (lastTwo == 11 || lastTwo == 12 || lastTwo == 13) return "th";
    switch (number % 10) {
    case 1:
        return "st";
    case 2:
        return "nd";
    case 3:
        return "rd";
    default:
        return "th";
    }
}

std::string written(std::int64_t number) {
    return std::to_string(number) + std::string(suffix(number));
}

// Words before the ordinal word may read past the 64-bit range; the product
// or sum then wraps instead of overflowing.
std::int64_t wrapping(std::uint64_t value) {
    // A value from 2^63 up comes out negative.
    return static_cast<std::int64_t>(value);
}

} // namespace

bool isOrdinalWord(std::string_view word) {
    return ordinalWord(word).has_value();
}

std::optional<std::string> parse(std::string_view text) {
    const std::string lower = lowercased(text);
    const std::vector<std::string_view> words = splitWhitespace(lower);
    if (words.empty()) return std::nullopt;
    const auto last = ordinalWord(words.back());
    if (!last) return std::nullopt;
    // A lone scale word stands for itself: "hundredth" is "100th".
    if (words.size() == 1) return written(last->value);

    const auto cardinal = cardinal::wordsToNumber(joinWords(words, 0, words.size() - 1));
    if (!cardinal) return std::nullopt;
    // As unsigned values the product and the sum wrap by definition; signed overflow would be
    // undefined.
    const auto count = static_cast<std::uint64_t>(*cardinal);
    const auto value = static_cast<std::uint64_t>(last->value);
    // "two hundred thousandth" is 200 * 1000, written "200000th".
    if (last->isScale) return written(wrapping(count * value));

    // The last word must complete the number: "twenty first", never
    // "twenty eleventh" or "two first".
    const std::int64_t lead = wrapping(count);
    // The cardinal must end in enough zeros to take the last word: one for words below 10, two for
    // the rest. "twenty first" passes because 20 % 10 is 0, "twenty eleventh" fails because 20 %
    // 100 is 20, and "one hundred eleventh" passes as "111th".
    const std::int64_t step = last->value < 10 ? 10 : 100;
    if (lead % step != 0) return std::nullopt;
    return written(wrapping(count + value));
}

} // namespace textnorm::itn::en::ordinal
