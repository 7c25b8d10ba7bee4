#pragma once

#include <array>
#include <optional>
#include <string_view>
#include <unordered_map>

namespace korvane {

// The character tables of the Vireon normaliser's scalar pass.
namespace VireonCharTables {

// Precomposed Latin letters folded to their ASCII letter (Ā, ǎ, Ṥ, ỹ give
// A, a, S, y). The Latin-1 letters that western European words use every
// day (é, ñ, ü, å, ç, ...) are not in it and stay as written; only Ì, Ò, Ý
// and their small forms and ÿ are folded from Latin-1. Built on first use.
const std::unordered_map<char32_t, char32_t>& folds();

inline constexpr std::array<std::string_view, 24> greekNames = {
    "alpha", "beta", "gamma", "delta", "epsilon", "zeta",    "eta", "theta", "iota", "kappa", "lambda", "mu",
    "nu",    "xi",   "omicron", "pi",  "rho",     "sigma",   "tau", "upsilon", "phi", "chi",  "psi",    "omega"};

// The plain scalar a subscript stands for ('₂' gives '2', 'ₓ' gives 'x').
std::optional<char32_t> subscriptBase(char32_t scalar);

// The plain scalar a superscript stands for ('²' gives '2', 'ⁿ' gives 'n').
std::optional<char32_t> superscriptBase(char32_t scalar);

// Bullets, arrows, dashes, brackets and the like, which separate words
// without being spoken.
bool isSpaceLike(char32_t scalar);

// The name of a Greek letter, capital or small.
std::optional<std::string_view> greek(char32_t scalar);

// The words for a mathematical sign ('×' gives "times").
std::optional<std::string_view> symbol(char32_t scalar);

// Typographic quotes, primes and hyphens as their ASCII form.
std::optional<char32_t> quoteOrDash(char32_t scalar);

} // namespace VireonCharTables

} // namespace korvane
