#pragma once

#include <set>
#include <string>
#include <string_view>

namespace korvane {

// Which English words are spoken letter by letter.
namespace EnglishInitialisms {

// Words always spelled, even when a lexicon knows a pronunciation for them
// ("US" is not the pronoun "us"); compared case-sensitively.
const std::set<std::string, std::less<>>& letterNameOverrides();

// Whether `word` looks like an initialism to spell when no lexicon knows it:
// two to five characters, all upper-case ASCII letters.
bool isCandidate(std::string_view word);

} // namespace EnglishInitialisms

} // namespace korvane
