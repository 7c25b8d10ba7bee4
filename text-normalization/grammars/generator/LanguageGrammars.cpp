#include "LanguageGrammars.h"

#include "WordGrammars.h"
#include "builder/TagFormat.h"

#include <string>
#include <utility>
#include <vector>

namespace textnorm::grammars::language {

using namespace builder;

namespace {

constexpr const char* whitespace = " \t\n\r\f\v";
constexpr const char* digits = "0123456789";
constexpr int largestNumber = 9999;

// Every token costs the same, so the reading with the fewest tokens wins:
// a run of letters or of digits is never cut in two. A number the table
// holds is lighter than the same digits read one by one.
constexpr float tableNumberWeight = 1.0f;
constexpr float digitRunWeight = 1.5f;
constexpr float nameWeight = 1.0f;

Transducer cardinal(const Transducer& spoken, float weight) {
    return weighted(tokensField(nestedField("cardinal", stringField("integer", spoken, TagSide::write), TagSide::write),
                                TagSide::write),
                    weight);
}

} // namespace

Transducer classify(NumberSpeaker speak, bool spacedWords) {
    std::vector<std::pair<std::string, std::string>> table;
    table.reserve(largestNumber + 1);
    for (int n = 0; n <= largestNumber; ++n) table.emplace_back(std::to_string(n), speak(n));
    std::vector<std::pair<std::string, std::string>> digitPairs;
    for (int n = 0; n <= 9; ++n) digitPairs.emplace_back(std::to_string(n), speak(n));
    const Transducer digit = stringMap(digitPairs);
    const Transducer digitByDigit = concat({digit, closure(concat({insert(spacedWords ? " " : ""), digit}))});
    const Transducer name = weighted(
        tokensField(stringField("name", plus(anyCharacterExcept(std::string(whitespace) + digits)), TagSide::write),
                    TagSide::write),
        nameWeight);
    return sentenceOf(unionOf(
        {name, cardinal(optimize(stringMap(table)), tableNumberWeight), cardinal(digitByDigit, digitRunWeight)}));
}

Transducer verbalize() {
    const Transducer spokenValue = plus(anyCharacterExcept("\""));
    const Transducer cardinal =
        nestedField("cardinal", stringField("integer", spokenValue, TagSide::read), TagSide::read);
    return optimize(unionOf({nameVerbalizer(), tokensField(cardinal, TagSide::read)}));
}

Transducer hindiPost() {
    // The separator puts a space between a word and a danda written as a
    // token of its own; Hindi sets the danda against its word.
    const Transducer danda = concat({remove(whitespaceRun()), characterIn("।॥")});
    return optimize(closure(unionOf({weighted(anyCharacterExcept(""), 1.0f), danda})));
}

} // namespace textnorm::grammars::language
