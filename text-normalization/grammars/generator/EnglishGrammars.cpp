#include "EnglishGrammars.h"

#include "WordGrammars.h"
#include "builder/TagFormat.h"
#include "tn/en/Money.h"
#include "tn/en/NumberWords.h"

#include <string>
#include <utility>
#include <vector>

namespace textnorm::grammars::english {

using namespace builder;

namespace {

constexpr const char* whitespace = " \t\n\r\f\v";
// Marks that split off the edges of a word and stand as tokens of their own.
constexpr const char* edgeMarks = ".,!?;:()";

// Token weights: the lightest reading of a text wins, and a plain word is
// the reading of last resort.
constexpr float plainWordWeight = 10.0f;
constexpr float classWeight = 1.0f;

constexpr int largestNumber = 9999;

// Digits (without leading zeros) to the words the rule-based classes speak,
// for every number in `numbers`.
template <class Words>
Transducer numberWords(const std::vector<int>& numbers, Words words) {
    std::vector<std::pair<std::string, std::string>> pairs;
    for (int n : numbers) pairs.emplace_back(std::to_string(n), words(n));
    return optimize(stringMap(pairs));
}

std::vector<int> range(int first, int last, int except = -1) {
    std::vector<int> numbers;
    for (int n = first; n <= last; ++n) {
        if (n != except) numbers.push_back(n);
    }
    return numbers;
}

Transducer name(const Transducer& value) {
    return tokensField(stringField("name", value, TagSide::write), TagSide::write);
}

Transducer plainWords() {
    const Transducer edge = anyCharacterExcept(std::string(whitespace) + edgeMarks);
    const Transducer inner = anyCharacterExcept(whitespace);
    const Transducer word = unionOf({edge, concat({edge, closure(inner), edge})});
    return weighted(name(word), plainWordWeight);
}

Transducer marks() {
    return weighted(name(characterIn(edgeMarks)), classWeight);
}

Transducer abbreviations() {
    return weighted(name(stringMap({{"Mr.", "mister"}, {"Mrs.", "misses"}, {"Dr.", "doctor"}})), classWeight);
}

Transducer cardinals() {
    const Transducer integers = numberWords(range(0, largestNumber), [](int n) { return tn::en::numberToWords(n); });
    const Transducer negative = concat({remove(accept("-")), stringField("negative", insert("true"), TagSide::write)});
    const Transducer fields = concat({optional(negative), stringField("integer", integers, TagSide::write)});
    return weighted(tokensField(nestedField("cardinal", fields, TagSide::write), TagSide::write), classWeight);
}

Transducer money() {
    auto amount = [](int n) { return tn::en::money::amountWords(n); };
    auto cents = [](int n) { return tn::en::numberToWords(n); };
    const std::pair<Transducer, const char*> dollars[] = {
        {numberWords({1}, amount), "dollar"},
        {numberWords(range(0, largestNumber, 1), amount), "dollars"},
    };
    std::vector<std::pair<std::string, std::string>> centPairs[2];
    for (int n = 1; n <= 99; ++n) {
        const std::string digits = (n < 10 ? "0" : "") + std::to_string(n);
        centPairs[n == 1 ? 0 : 1].emplace_back(digits, cents(n));
    }
    const std::pair<Transducer, const char*> fractions[] = {
        {optimize(stringMap(centPairs[0])), "cent"},
        {optimize(stringMap(centPairs[1])), "cents"},
    };
    std::vector<Transducer> amounts;
    for (const auto& [integer, major] : dollars) {
        // A whole amount keeps the order it is written in, currency first;
        // the verbalizer puts the words in speaking order.
        amounts.push_back(concat({remove(accept("$")), stringField("currency_maj", insert(major), TagSide::write),
                                  stringField("integer_part", integer, TagSide::write)}));
        for (const auto& [fraction, minor] : fractions) {
            amounts.push_back(
                concat({remove(accept("$")), stringField("integer_part", integer, TagSide::write),
                        stringField("currency_maj", insert(major), TagSide::write), remove(accept(".")),
                        stringField("fractional_part", fraction, TagSide::write),
                        stringField("currency_min", insert(minor), TagSide::write), orderFlag(TagSide::write)}));
        }
    }
    return weighted(tokensField(nestedField("money", unionOf(amounts), TagSide::write), TagSide::write), classWeight);
}

// A field's value as the verbalizer reads it.
Transducer spokenValue() {
    return plus(anyCharacterExcept("\""));
}

Transducer readField(const char* fieldName, const Transducer& value) {
    return stringField(fieldName, value, TagSide::read);
}

} // namespace

Transducer classify() {
    return sentenceOf(unionOf({plainWords(), marks(), abbreviations(), cardinals(), money()}));
}

Transducer verbalize() {
    const Transducer cardinal =
        nestedField("cardinal",
                    concat({optional(concat({readField("negative", cross("true", "minus")), insert(" ")})),
                            readField("integer", spokenValue())}),
                    TagSide::read);
    const Transducer wholeMoney = nestedField(
        "money",
        concat({readField("integer_part", spokenValue()), insert(" "), readField("currency_maj", spokenValue())}),
        TagSide::read);
    const Transducer moneyWithCents = nestedField(
        "money",
        concat({readField("integer_part", spokenValue()), insert(" "), readField("currency_maj", spokenValue()),
                insert(" "), readField("fractional_part", spokenValue()), insert(" "),
                readField("currency_min", spokenValue()), orderFlag(TagSide::read)}),
        TagSide::read);
    return optimize(
        unionOf({nameVerbalizer(), tokensField(unionOf({cardinal, wholeMoney, moneyWithCents}), TagSide::read)}));
}

Transducer post() {
    // ``word" becomes "word"; everything else passes.
    const Transducer quoted =
        concat({cross("``", "\""), plus(anyCharacterExcept(std::string(whitespace) + "\"`")), accept("\"")});
    const Transducer other = anyCharacterExcept("");
    return optimize(closure(unionOf({weighted(other, 1.0f), quoted})));
}

} // namespace textnorm::grammars::english
