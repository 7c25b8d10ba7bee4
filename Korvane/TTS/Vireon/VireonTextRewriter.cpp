/*
 * Holds the rules that turn a word, or a few words in a row, into what is spoken. Most work the
 * same way: splitSuffix() cuts off the trailing punctuation, the rule judges the body, and the
 * punctuation is put back behind the new text. An empty result means "not my kind", so a caller
 * can go on to its next rule. numbers() chains the number rules, while digitRun() and endingIn()
 * read several words and report how many they used. The one thing kept between calls is the
 * abbreviation table.
 */
#include "Korvane/TTS/Vireon/VireonTextRewriter.h"

#include "Korvane/TTS/Vireon/VireonScalar.h"
#include "platform/unicode/UnicodeText.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace korvane::VireonTextRewriter {

using VireonScalar::isAsciiDigit;
using VireonScalar::isAsciiUppercase;
using platform::unicode::fromScalars;

namespace {

// True for empty input, so the callers check the length as well.
bool allAsciiDigits(std::u32string_view scalars) {
    return std::all_of(scalars.begin(), scalars.end(), isAsciiDigit);
}

// A number of four digits beginning with '1' or "20".
bool isYear(std::u32string_view scalars) {
    // The length test comes first because it guards the indexing. "1066" and "2019" pass, "2150"
    // does not.
    return scalars.size() == 4 && allAsciiDigits(scalars) &&
           (scalars[0] == U'1' || (scalars[0] == U'2' && scalars[1] == U'0'));
}

// The value of at most a few ASCII digits.
int smallValue(std::u32string_view digits) {
    // Checks neither digits nor overflow: range() passes two or three digits that it has already
    // tested.
    int value = 0;
    for (char32_t digit : digits) value = value * 10 + static_cast<int>(digit - U'0');
    return value;
}

// 1 to 8 digits and capitals with at least one digit: a phone or code group.
bool isDigitGroup(std::u32string_view body) {
    if (body.empty() || body.size() > 8) return false;
    bool hasDigit = false;
    for (char32_t scalar : body) {
        if (isAsciiDigit(scalar)) {
            hasDigit = true;
        } else if (!isAsciiUppercase(scalar)) {
            return false;
        }
    }
    return hasDigit;
}

// Letters whose runs are stretches of the voice rather than spelling.
bool isStretchable(char32_t scalar) {
    // Setting this bit turns an ASCII capital into its small letter ('A' 0x41 into 'a' 0x61);
    // elongations() has already ruled out scalars that are not ASCII letters.
    switch (scalar | 0x20) {
    case U'a':
    case U'e':
    case U'i':
    case U'o':
    case U'u':
    case U'y':
    case U'h':
    case U'w':
        return true;
    default:
        return false;
    }
}

// Largest first, the order in which numberWords() appends the groups.
constexpr std::array<std::pair<std::int64_t, std::string_view>, 3> numberScales = {{
    {1'000'000'000, "billion"},
    {1'000'000, "million"},
    {1'000, "thousand"},
}};

constexpr std::array<std::string_view, 3> endingWords = {"ending", "ends", "ended"};

// A key with a stop matches only when the stop is written: "Jan." is read as "January" and "Jan"
// is left alone, while "Lt" and "Sgt" are listed both ways.
constexpr std::array<std::pair<std::string_view, std::string_view>, 54> abbreviationEntries = {{
    {"Lt", "Lieutenant"},      {"Lt.", "Lieutenant"},       {"Col.", "Colonel"},
    {"Sgt.", "Sergeant"},      {"Sgt", "Sergeant"},         {"Capt.", "Captain"},
    {"Cpl.", "Corporal"},      {"Gen.", "General"},         {"Adm.", "Admiral"},
    {"Sen.", "Senator"},       {"Sens.", "Senators"},       {"Rep.", "Representative"},
    {"Reps.", "Representatives"}, {"Gov.", "Governor"},     {"Pres.", "President"},
    {"Det.", "Detective"},     {"Insp.", "Inspector"},      {"Supt.", "Superintendent"},
    {"Ft.", "Fort"},           {"Mt.", "Mount"},            {"Jan.", "January"},
    {"Feb.", "February"},      {"Mar.", "March"},           {"Apr.", "April"},
    {"Jun.", "June"},          {"Jul.", "July"},            {"Aug.", "August"},
    {"Sep.", "September"},     {"Sept.", "September"},      {"Oct.", "October"},
    {"Nov.", "November"},      {"Dec.", "December"},        {"Mon.", "Monday"},
    {"Tue.", "Tuesday"},       {"Tues.", "Tuesday"},        {"Wed.", "Wednesday"},
    {"Thu.", "Thursday"},      {"Thur.", "Thursday"},       {"Thurs.", "Thursday"},
    {"Fri.", "Friday"},        {"Sat.", "Saturday"},        {"Sun.", "Sunday"},
    {"vol.", "volume"},        {"Vol.", "Volume"},          {"ed.", "edition"},
    {"approx.", "approximately"}, {"Approx.", "Approximately"}, {"dept.", "department"},
    {"Dept.", "Department"},   {"vs.", "versus"},           {"w/", "with"},
    {"W/", "With"},            {"w/o", "without"},          {"W/o", "Without"},
}};

} // namespace

bool isPunctuation(char32_t scalar) {
    return std::find(punctuation.begin(), punctuation.end(), scalar) != punctuation.end();
}

WordParts splitSuffix(std::u32string_view word) {
    std::size_t end = word.size();
    while (end > 0 && isPunctuation(word[end - 1])) --end;
    return {word.substr(0, end), word.substr(end)};
}

std::optional<std::u32string> suffix(std::u32string_view scalars) {
    if (!std::all_of(scalars.begin(), scalars.end(), isPunctuation)) return std::nullopt;
    return std::u32string(scalars);
}

std::string spell(std::u32string_view scalars) {
    std::string text;
    for (char32_t scalar : scalars) {
        // Skipped before the space is added, so "12-3" gives "one two three" with single spaces.
        if (scalar == U'-') continue;
        if (!text.empty()) text.push_back(' ');
        if (isAsciiDigit(scalar)) {
            text.append(digitNames[scalar - U'0']);
        } else {
            text.append(fromScalars(std::u32string_view(&scalar, 1)));
        }
    }
    return text;
}

std::optional<NumberWords> numberWords(std::u32string_view word) {
    if (word.empty()) return std::nullopt;
    // "0" and "0.5" pass; "05" does not, and numbers() spells such a code instead.
    if (word.size() >= 2 && word[0] == U'0' && isAsciiDigit(word[1])) return std::nullopt;
    const bool negative = word[0] == U'-';
    if (negative) word.remove_prefix(1);
    if (word.empty()) return std::nullopt;

    std::size_t integerEnd = 0;
    while (integerEnd < word.size() && (isAsciiDigit(word[integerEnd]) || word[integerEnd] == U',')) ++integerEnd;
    // Commas after the last digit are punctuation, not grouping: "1," is a
    // number at the end of a clause.
    while (integerEnd > 0 && word[integerEnd - 1] == U',') --integerEnd;
    if (integerEnd == 0) return std::nullopt;
    const std::u32string_view integer = word.substr(0, integerEnd);

    std::u32string_view fraction;
    std::size_t restStart = integerEnd;
    // A point needs a digit behind it to be a decimal point: "3.14" has the fraction "14", while
    // the stop in "5." goes to the rest.
    if (integerEnd + 1 < word.size() && word[integerEnd] == U'.' && isAsciiDigit(word[integerEnd + 1])) {
        std::size_t fractionEnd = integerEnd + 1;
        while (fractionEnd < word.size() && isAsciiDigit(word[fractionEnd])) ++fractionEnd;
        fraction = word.substr(integerEnd + 1, fractionEnd - integerEnd - 1);
        restStart = fractionEnd;
    }
    // Anything but punctuation here, as in "5th", means that the word is no plain number. An empty
    // tail is fine and gives an empty rest.
    std::optional<std::u32string> rest = suffix(word.substr(restStart));
    if (!rest) return std::nullopt;

    // Below this limit the billions group has at most three digits, so the `% 1000` further down
    // loses nothing. Ten times a value below it also fits easily in 64 bits.
    constexpr std::int64_t limit = 1'000'000'000'000;
    std::int64_t value = 0;
    for (char32_t scalar : integer) {
        if (scalar == U',') continue;
        value = value * 10 + static_cast<std::int64_t>(scalar - U'0');
        // Checked per digit, so a long run can never overflow.
        if (value >= limit) return std::nullopt;
    }

    std::string text;
    // 2024 stays "2024", 2100 becomes "2 thousand 100". Zero is taken here too, so the other
    // branch always finds something to write.
    if (value < 1000 || (value >= 1900 && value <= 2099)) {
        text = std::to_string(value);
    } else {
        for (const auto& [divisor, name] : numberScales) {
            const std::int64_t group = (value / divisor) % 1000;
            // Empty groups are left out: 5,000,120 gives "5 million 120".
            if (group == 0) continue;
            if (!text.empty()) text.push_back(' ');
            text.append(std::to_string(group)).append(" ").append(name);
        }
        const std::int64_t remainder = value % 1000;
        if (remainder != 0) {
            if (!text.empty()) text.push_back(' ');
            text.append(std::to_string(remainder));
        }
    }
    if (!fraction.empty()) text.append(" point ").append(fromScalars(fraction));
    if (negative) text.insert(0, "minus ");
    return NumberWords{std::move(text), std::move(*rest)};
}

// Codes with leading zeros are spelled first, since numberWords() refuses them. numberWords() gets
// the whole word, not the body, because it hands back the punctuation itself.
std::optional<std::string> numbers(std::u32string_view word) {
    const auto [body, wordSuffix] = splitSuffix(word);
    if (body.size() >= 2 && body[0] == U'0' && allAsciiDigits(body)) return spell(body) + fromScalars(wordSuffix);
    if (std::optional<std::string> spoken = range(body)) return *spoken + fromScalars(wordSuffix);
    if (std::optional<NumberWords> number = numberWords(word)) return number->text + fromScalars(number->rest);

    // A number joined to a word by a hyphen ("1200-page"): the number is
    // read, the rest left as written.
    const std::size_t dash = word.find(U'-');
    if (dash == std::u32string_view::npos || dash + 1 >= word.size()) return std::nullopt;
    // "1200-page" gives "1 thousand 200-page". A digit behind the hyphen ends the rule, so a
    // refused range such as "20-10" is not half read as a number.
    if (!platform::unicode::isAlphabetic(word[dash + 1])) return std::nullopt;
    std::optional<NumberWords> number = numberWords(word.substr(0, dash));
    if (!number || !number->rest.empty()) return std::nullopt;
    return number->text + fromScalars(word.substr(dash));
}

std::optional<std::string> range(std::u32string_view body) {
    const std::size_t dash = body.find(U'-');
    if (dash == std::u32string_view::npos) return std::nullopt;
    const std::u32string_view low = body.substr(0, dash);
    const std::u32string_view high = body.substr(dash + 1);
    const auto spoken = [&] { return fromScalars(low) + " to " + fromScalars(high); };

    // Two or three digits without a leading zero, so "5-6" is not read as a range.
    const auto isShortNumber = [](std::u32string_view part) {
        return part.size() >= 2 && part.size() <= 3 && allAsciiDigits(part) && part[0] != U'0';
    };
    if (isShortNumber(low) && isShortNumber(high)) {
        if (smallValue(high) > smallValue(low)) return spoken();
        return std::nullopt;
    }
    if (isYear(low) && high.size() == 2 && allAsciiDigits(high)) {
        // Digit strings of equal length compare as their numbers do: "2019-20" passes because "19"
        // is below "20", and "1999-00" does not.
        if (low.substr(2) < high) return spoken();
        return std::nullopt;
    }
    if (isYear(low) && isYear(high) && low < high) return spoken();
    return std::nullopt;
}

// "+1 555 123 4567" gives four groups and the text "plus one, five five five, one two three, four
// five six seven". The first word that is no group ends the run and is not counted as used.
std::optional<WordsRewrite> digitRun(std::span<const std::u32string> words) {
    if (words.empty()) return std::nullopt;
    const bool plus = !words[0].empty() && words[0][0] == U'+';
    std::vector<std::u32string_view> groups;
    std::u32string_view runSuffix;
    for (std::size_t index = 0; index < words.size(); ++index) {
        auto [body, wordSuffix] = splitSuffix(words[index]);
        if (index == 0 && plus && !body.empty()) body.remove_prefix(1);
        if (!isDigitGroup(body)) break;
        groups.push_back(body);
        // Punctuation closes the run: in "0800 123, 456" the last word stays out.
        if (!wordSuffix.empty()) {
            runSuffix = wordSuffix;
            break;
        }
    }

    if (groups.size() < 2) return std::nullopt;
    if (groups.size() == 2) {
        // Two bare numbers side by side, as in "20 30", may be just two numbers, so only a '+' or
        // a leading zero marks them as a code.
        if (!plus && groups[0][0] != U'0' && groups[1][0] != U'0') return std::nullopt;
    } else {
        // Narrower than isYear(): a group must begin with "19" or "20", so "1234 1555 1666" is
        // still spelled.
        const bool allYears = std::all_of(groups.begin(), groups.end(), [](std::u32string_view group) {
            return group.size() == 4 && ((group[0] == U'1' && group[1] == U'9') || (group[0] == U'2' && group[1] == U'0'));
        });
        if (allYears) return std::nullopt;
    }

    std::string text = plus ? "plus " : "";
    for (std::size_t index = 0; index < groups.size(); ++index) {
        if (index > 0) text.append(", ");
        text.append(spell(groups[index]));
    }
    text.append(fromScalars(runSuffix));
    return WordsRewrite{std::move(text), groups.size()};
}

// `previous` is only looked at and is not part of the result: after "ending", the words "in
// -4821." give "in four eight two one.". numberWords() alone would read that '-' as "minus".
std::optional<WordsRewrite> endingIn(std::optional<std::string_view> previous, std::span<const std::u32string> words) {
    if (!previous || words.size() < 2 || words[0] != U"in") return std::nullopt;
    const std::string lowered = platform::unicode::lowercased(*previous);
    if (std::find(endingWords.begin(), endingWords.end(), lowered) == endingWords.end()) return std::nullopt;

    const auto [body, wordSuffix] = splitSuffix(words[1]);
    if (body.size() < 2 || body[0] != U'-') return std::nullopt;
    const std::u32string_view digits = body.substr(1);
    const bool wellFormed = std::all_of(digits.begin(), digits.end(), [](char32_t scalar) {
        return isAsciiDigit(scalar) || isAsciiUppercase(scalar) || scalar == U'-';
    });
    // The first test alone would accept "-ABC", so at least one digit is asked for as well.
    if (!wellFormed || std::none_of(digits.begin(), digits.end(), isAsciiDigit)) return std::nullopt;
    return WordsRewrite{"in " + spell(digits) + fromScalars(wordSuffix), 2};
}

const std::unordered_map<std::string, std::string>& abbreviationTable() {
    // Built on the first call and shared after that; the language runs this initialisation once
    // even when several threads arrive together.
    static const std::unordered_map<std::string, std::string> table = [] {
        std::unordered_map<std::string, std::string> entries;
        for (const auto& [key, word] : abbreviationEntries) entries.emplace(key, word);
        return entries;
    }();
    return table;
}

std::optional<std::string> abbreviations(std::u32string_view word) {
    auto [body, rest] = splitSuffix(word);
    std::u32string key(body);
    // splitSuffix() took off every stop, but many keys carry one, so the first stop goes back into
    // the key. "Jan.," looks up "Jan." and keeps the comma; "Lt," looks up "Lt".
    if (!rest.empty() && rest[0] == U'.') {
        key.push_back(U'.');
        rest.remove_prefix(1);
    }
    const std::optional<std::string> asciiKey = VireonScalar::ascii(key);
    if (!asciiKey) return std::nullopt;
    const auto found = abbreviationTable().find(*asciiKey);
    if (found == abbreviationTable().end()) return std::nullopt;
    return found->second + fromScalars(rest);
}

std::optional<std::string> elongations(std::u32string_view word) {
    const auto [body, wordSuffix] = splitSuffix(word);
    if (body.size() < 3 || !std::all_of(body.begin(), body.end(), VireonScalar::isAsciiLetter)) return std::nullopt;
    // A word all in capitals, such as "AAA", may be an acronym and is left alone.
    if (std::all_of(body.begin(), body.end(), isAsciiUppercase)) return std::nullopt;

    // Which scalars stand in a run of three or more equal stretchable ones.
    std::vector<bool> inLongRun(body.size(), false);
    bool stretched = false;
    // Goes from run to run. Equality minds the case, so "Aaa" holds a run of two at most and is
    // not cut.
    for (std::size_t start = 0; start < body.size();) {
        std::size_t end = start + 1;
        while (end < body.size() && body[end] == body[start]) ++end;
        if (end - start >= 3 && isStretchable(body[start])) {
            stretched = true;
            std::fill(inLongRun.begin() + static_cast<std::ptrdiff_t>(start), inLongRun.begin() + static_cast<std::ptrdiff_t>(end), true);
        }
        start = end;
    }
    if (!stretched) return std::nullopt;

    std::u32string kept;
    for (std::size_t index = 0; index < body.size(); ++index) {
        // Only scalars in a long run are dropped, so "hellooo" gives "hello" with its double 'l'.
        // Two long runs in a row keep one scalar each: "ooohhh" gives "oh".
        if (index > 0 && inLongRun[index] && body[index] == body[index - 1]) continue;
        kept.push_back(body[index]);
    }
    return fromScalars(kept) + fromScalars(wordSuffix);
}

} // namespace korvane::VireonTextRewriter
