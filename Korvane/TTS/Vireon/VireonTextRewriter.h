#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace korvane {

// The word rules of the Vireon normaliser. Numbers are not spelled out:
// the model reads digit strings, so a number becomes digits with scale
// words ("1 million 234 thousand 567"), while codes and phone numbers are
// read digit by digit ("zero eight zero zero"). Every rule takes Unicode
// scalars and gives the spoken text, or nothing when the word is not its
// kind; none fails. A word keeps its trailing punctuation, which each rule
// hands back after its text.
namespace VireonTextRewriter {

// --- shared word utilities ----------------------------------------------

// '!', '?', '.', ':', ',', ';' and U+2026.
inline constexpr std::array<char32_t, 7> punctuation = {U'!', U'?', U'.', U':', U',', U';', U'\u2026'};
bool isPunctuation(char32_t scalar);

inline constexpr std::array<std::string_view, 10> digitNames = {
    "zero", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine"};

// A word cut before its trailing punctuation; both halves view the word.
struct WordParts {
    std::u32string_view body;
    std::u32string_view suffix;
};
// The suffix is the longest tail of `punctuation` ("well?!" gives "well"
// and "?!"; "..." gives an empty body).
WordParts splitSuffix(std::u32string_view word);

// The scalars themselves when every one is in `punctuation` (empty in,
// empty out).
std::optional<std::u32string> suffix(std::u32string_view scalars);

// Digit by digit: '-' dropped, digits named, anything else as itself, one
// space between ("A-12" gives "A one two").
std::string spell(std::u32string_view scalars);

// A rule that read more than one word.
struct WordsRewrite {
    std::string text;
    std::size_t wordsUsed = 0;

    bool operator==(const WordsRewrite&) const = default;
};

// --- numbers ------------------------------------------------------------

// A number read with scale words, and the punctuation that followed it.
struct NumberWords {
    std::string text;
    std::u32string rest;

    bool operator==(const NumberWords&) const = default;
};

// One word that is a number: an optional '-', digits with commas anywhere,
// an optional fraction, then only punctuation. Numbers below a thousand
// and the years 1900 to 2099 stay as digits; others get "billion",
// "million" and "thousand" ("2 thousand 100"); a fraction is read as
// " point " and its digits as written. Nothing for leading zeros ("05")
// and for a trillion or more.
std::optional<NumberWords> numberWords(std::u32string_view word);

// A code with leading zeros spelled ("007"), a range ("10-20"), a number,
// or a number joined to a word ("5-year").
std::optional<std::string> numbers(std::u32string_view word);

// "10-20", "2019-20" and "1990-1995" read with "to"; nothing unless the
// second end lies above the first.
std::optional<std::string> range(std::u32string_view body);

// Digit groups written as separate words ("+1 555 123 4567", "0800 123"),
// read digit by digit with a comma between groups. Two groups need a '+'
// or a leading zero; a run of years ("1999 2000 2001") is left alone.
std::optional<WordsRewrite> digitRun(std::span<const std::u32string> words);

// "in -4821" after "ending", "ends" or "ended": the card digits spelled.
std::optional<WordsRewrite> endingIn(std::optional<std::string_view> previous, std::span<const std::u32string> words);

// --- words --------------------------------------------------------------

// Titles, months, weekdays and a few shorthands, keys matched exactly.
const std::unordered_map<std::string, std::string>& abbreviationTable();
// A full stop right after the word belongs to the abbreviation ("Mar."
// gives "March", "Jan.," gives "January,").
std::optional<std::string> abbreviations(std::u32string_view word);

// Stretched words: a run of three or more of a, e, i, o, u, y, h or w is
// cut to one ("sooo" gives "so", "Yeees!" gives "Yes!").
std::optional<std::string> elongations(std::u32string_view word);

// --- money --------------------------------------------------------------

enum class Currency { dollar, euro, pound, yen, cent };

char32_t sign(Currency currency);
std::string_view singularWord(Currency currency);
std::string_view pluralWord(Currency currency);

// (suffix, scale word), tried in order and matched case-sensitively.
inline constexpr std::array<std::pair<std::u32string_view, std::string_view>, 14> scaleSuffixes = {{
    {U"thousand", "thousand"},
    {U"million", "million"},
    {U"billion", "billion"},
    {U"trillion", "trillion"},
    {U"bn", "billion"},
    {U"BN", "billion"},
    {U"mn", "million"},
    {U"tn", "trillion"},
    {U"k", "thousand"},
    {U"K", "thousand"},
    {U"m", "million"},
    {U"M", "million"},
    {U"b", "billion"},
    {U"B", "billion"},
}};

// An amount with its sign before or after the number; `number` views the
// argument.
struct SignedAmount {
    Currency currency;
    std::u32string_view number;
};
std::optional<SignedAmount> splitSymbol(std::u32string_view scalars);

// A number with a scale suffix ("2.5m", "5mn"); `number` views the argument.
struct ScaledNumber {
    std::u32string_view number;
    std::string_view scale;
};
std::optional<ScaledNumber> splitScale(std::u32string_view number);

// "5 million dollars", "2 point 5 billion euros".
std::optional<std::string> withScale(std::u32string_view number, std::string_view scale, Currency currency);

// An amount with exactly two decimals: "1 dollar and 50 cents", "99 cents",
// "5 dollars" for ".00". The whole part must be plain digits or correct
// thousands groups.
std::optional<std::string> withCents(std::u32string_view number, Currency currency);

// One word of money: "$5", "5€", "£1,250.99", "$2.5m", "-$5".
std::optional<std::string> currency(std::u32string_view word);

// An amount followed by a scale word ("$5 million."); uses two words.
std::optional<WordsRewrite> scaled(std::span<const std::u32string> words);

// --- dashed digits and addresses -----------------------------------------

// Digit groups joined by '-' or '_' ("555-123-4567"), at least two joiners:
// groups of four or more digits are read digit by digit, and '_' is
// spoken. Nothing for dates ("2024-01-15", "31-12-99").
std::optional<std::string> dashedDigits(std::u32string_view word);
// Three parts that read as a day and a month, with a year of four digits
// first or of two or four digits last.
bool looksLikeDate(std::span<const std::u32string_view> parts);

// An e-mail address read as dictated ("john dot doe at example dot com").
// The domain needs two labels; its last label need not be a known
// top-level domain.
std::optional<std::string> emails(std::u32string_view word);

// A web address read as dictated ("H-T-T-P-S colon slash slash W-W-W dot
// example dot com slash docs"). The last host label must be a top-level
// domain, and one in mixed case only with a scheme or "www" in front, so
// that "hello.World" (a missing space) stays text. Addresses with a query,
// a port or a file name are left alone.
std::optional<std::string> urls(std::u32string_view word);
// Appends the words of one part of an address: runs of letters through
// spellShort(), digits one by one, "dash" and "slash" for the separators.
void speakAddressPart(std::u32string_view part, std::vector<std::string>& words);
// "www" as "W-W-W" and two-scalar labels letter by letter ("uk" gives
// "U-K"); anything else as written.
std::string spellShort(std::u32string_view label);

// --- word pass ----------------------------------------------------------

// Units written with a slash that are read as they stand ("km/h" is not
// "km h"); matched case-sensitively.
inline constexpr std::array<std::string_view, 30> slashUnits = {
    "km", "kg",  "mg",  "ml",  "mL", "dL", "mol", "kJ", "kW", "kWh", "Hz", "min", "hr",   "hrs", "sec",
    "ft", "lb",  "lbs", "oz",  "mi", "mph", "kph", "yd", "cm", "mm",  "yr", "wk",  "mo",  "kcal", "rpm"};

// The single-word rules in order (numbers, money, dashed digits, e-mail
// and web addresses, abbreviations, elongations); the first that reads the
// word wins.
std::optional<std::string> rewriteWord(std::u32string_view word);

// The whole text, word by word at single spaces. Multi-word rules come
// first at every word; runs of spaces survive as they were.
std::string rewriteText(std::u32string_view text);

// Alternatives written with a slash ("and/or,"): the parts, the trailing
// punctuation on the last one. Nothing for units ("km/h"), for a part of
// fewer than two letters ("a/b") or without a slash.
std::optional<std::vector<std::u32string>> splitSlash(std::u32string_view word);

// The last resort for a word no rule read: slash pairs as separate words,
// '+' and '@' spoken; otherwise the word as written.
std::string spellSymbols(std::u32string_view word);

} // namespace VireonTextRewriter

} // namespace korvane
