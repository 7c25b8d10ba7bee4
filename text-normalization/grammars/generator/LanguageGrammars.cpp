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

// The numbers 0 to 9999 as the language speaks them. Every language here
// speaks a number of thousands as the words of its thousands followed by
// words that depend only on the last three digits, so the table is built
// from those two parts: a tenth of the pairs, and a tenth of the time.
Transducer numberTable(NumberSpeaker speak) {
    std::vector<std::pair<std::string, std::string>> belowThousand;
    for (int n = 0; n < 1000; ++n) belowThousand.emplace_back(std::to_string(n), speak(n));
    std::vector<std::pair<std::string, std::string>> thousands;
    for (int d = 1; d <= 9; ++d) thousands.emplace_back(std::to_string(d), speak(d * 1000));
    std::vector<std::pair<std::string, std::string>> rests;
    const std::string oneThousand = speak(1000);
    for (int r = 0; r < 1000; ++r) {
        const std::string whole = speak(1000 + r);
        if (whole.compare(0, oneThousand.size(), oneThousand) != 0)
            throw GrammarBuildError("the words of " + std::to_string(1000 + r) + " do not begin with those of 1000");
        const std::string rest = whole.substr(oneThousand.size());
        for (int d = 2; d <= 9; ++d) {
            if (speak(d * 1000 + r) != speak(d * 1000) + rest)
                throw GrammarBuildError("the words of " + std::to_string(d * 1000 + r) +
                                        " are not those of its thousands and its rest");
        }
        std::string lastThree = std::to_string(r);
        lastThree.insert(0, 3 - lastThree.size(), '0');
        rests.emplace_back(lastThree, rest);
    }
    return optimize(unionOf({stringMap(belowThousand), concat({stringMap(thousands), stringMap(rests)})}));
}

} // namespace

Transducer classify(NumberSpeaker speak, bool spacedWords) {
    std::vector<std::pair<std::string, std::string>> digitPairs;
    for (int n = 0; n <= 9; ++n) digitPairs.emplace_back(std::to_string(n), speak(n));
    const Transducer digit = stringMap(digitPairs);
    const Transducer digitByDigit = concat({digit, closure(concat({insert(spacedWords ? " " : ""), digit}))});
    const Transducer name = weighted(
        tokensField(stringField("name", plus(anyCharacterExcept(std::string(whitespace) + digits)), TagSide::write),
                    TagSide::write),
        nameWeight);
    return sentenceOf(
        unionOf({name, cardinal(numberTable(speak), tableNumberWeight), cardinal(digitByDigit, digitRunWeight)}));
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
