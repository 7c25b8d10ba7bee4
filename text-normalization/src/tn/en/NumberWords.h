#pragma once

#include "lib/Int128.h"

#include <cstdint>
#include <string>
#include <string_view>

// English number words for the written-to-spoken classes: every class that
// speaks a number builds its words here. Words are separated by single
// spaces and never hyphenated ("twenty three").
namespace textnorm::tn::en {

// The words of one group ("nineteen hundred ninety nine"); 0 gives the
// empty text. A hundreds count of 20 or more is itself written as a group
// ("twenty five hundred") so no value reads past the word tables.
std::string chunkToWords(std::uint32_t n);

// The plain cardinal reading ("one hundred twenty three", "minus seven").
std::string numberToWords(std::int64_t n);

// The cardinal reading with "and" after the hundreds of the last group
// ("one hundred and twenty three").
std::string numberToWordsAnd(UInt128 n);

// Each ASCII digit of the text by its word, everything else skipped
// ("1-800" gives "one eight zero zero").
std::string spellDigits(std::string_view text);

} // namespace textnorm::tn::en
