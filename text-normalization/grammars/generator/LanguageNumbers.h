#pragma once

#include <string>

// How each language beside English speaks a whole number from 0 to 9999,
// in the words a reader would say it with: Spanish, French and Hindi with
// spaces between words, German as one compound word, Mandarin and Japanese
// in characters with no spaces.
namespace textnorm::grammars::numbers {

std::string spanish(int n);
std::string french(int n);
std::string german(int n);
std::string mandarin(int n);
std::string japanese(int n);
std::string hindi(int n);

} // namespace textnorm::grammars::numbers
