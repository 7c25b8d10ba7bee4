/*
 * Reads spoken digits in four forms, which parse tries in a fixed order: dotted numbers, identity
 * numbers, letter codes and telephone numbers. Three of them share one word-by-word digit reader,
 * while letter codes have their own loop because they keep the words that have no value. Values
 * above single digits come from the cardinal reader and are appended as decimal text, so leading
 * zeros survive. The word tests compare exact lower-case words, so callers lower-case first.
 */
#include "itn/en/Telephone.h"

#include "itn/en/Cardinal.h"
#include "lib/TextUtilities.h"

#include <algorithm>
#include <array>
#include <vector>

namespace textnorm::itn::en::telephone {

namespace {

constexpr std::array<std::string_view, 10> teenWords = {"ten",     "eleven",  "twelve",    "thirteen", "fourteen",
                                                        "fifteen", "sixteen", "seventeen", "eighteen", "nineteen"};
constexpr std::array<std::string_view, 8> tensWords = {"twenty", "thirty",  "forty",  "fifty",
                                                       "sixty",  "seventy", "eighty", "ninety"};
constexpr std::array<std::string_view, 10> scaleWords = {"hundred",  "thousand",    "million",     "billion",
                                                         "trillion", "quadrillion", "quintillion", "sextillion",
                                                         "lakh",     "crore"};
// Entries are lower case because spelled letters are gathered in lower case before the lookup.
// Letters not listed here stay small, as in "4k".
constexpr std::array<std::string_view, 8> capitalAbbreviations = {"rx",  "hdmi", "rtx", "gtx",
                                                                  "amd", "cpu",  "gpu", "usb"};

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& list, std::string_view word) {
    return std::find(list.begin(), list.end(), word) != list.end();
}

// One such word is enough for parse to try the telephone reading. "double" and "triple" count
// although they hold no digit themselves.
bool isPhoneWord(std::string_view word) {
    return wordToDigit(word) || word == "double" || word == "triple" || isTeenWord(word) || isTensWord(word);
}

// Plain range checks do not depend on the locale, and they accept any char value, including the
// negative ones that bytes of non-ASCII text may have.
bool isAsciiLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

char asciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

char asciiUpper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Bytes outside ASCII pass unchanged, so the result has the same length as the input.
std::string asciiLowercased(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(), asciiLower);
    return lower;
}

// Joins two words with one space and reads them as one cardinal. A result does not prove that the
// second word added anything, so most callers compare it with the value of the first word or check
// its range.
std::optional<Int128> readPair(std::string_view first, std::string_view second) {
    std::string pair(first);
    pair.push_back(' ');
    pair.append(second);
    return cardinal::wordsToNumber(pair);
}

// Dotted numbers ("one nine two dot one six eight") read each part a little
// differently from a telephone number: "triple" means nothing there, and two
// words that read as one value always do ("twenty five" is 25).
enum class Reading { telephone, dotted };

// Walks the words once from left to right and takes the longest form that fits at each position.
// "double five twenty one" becomes "55" and then "21", so "5521". Nothing is returned for empty
// text or when no word gave a digit, so a returned string has at least one digit.
std::optional<std::string> readDigits(std::string_view text, Reading reading) {
    const std::vector<std::string_view> words = splitWhitespace(text);
    if (words.empty()) return std::nullopt;
    std::string digits;
    std::size_t index = 0;
    while (index < words.size()) {
        const std::string_view word = words[index];
        const bool hasNext = index + 1 < words.size();
        // A single digit is doubled as a character ("double oh" is "00"), a larger value as a
        // whole ("double twenty" is "2020"). If the next word is neither, "double" falls through
        // to the checks below and only one word is consumed.
        if (word == "double" && hasNext) {
            if (const auto digit = wordToDigit(words[index + 1])) {
                digits.append(2, *digit);
                index += 2;
                continue;
            }
            if (const auto value = cardinal::wordsToNumber(words[index + 1])) {
                digits += decimalString(*value) + decimalString(*value);
                index += 2;
                continue;
            }
        }
        if (reading == Reading::telephone && word == "triple" && hasNext) {
            if (const auto digit = wordToDigit(words[index + 1])) {
                digits.append(3, *digit);
                index += 2;
                continue;
            }
        }
        // Single digits are taken before pairs are tried, so a digit never joins the word after
        // it: "one twenty" is "1" and "20", giving "120".
        if (const auto digit = wordToDigit(word)) {
            digits.push_back(*digit);
            ++index;
            continue;
        }
        const auto value = cardinal::wordsToNumber(word);
        if (!value) {
            // "dash", "my", "number": filler between the digits.
            ++index;
            continue;
        }
        if (hasNext) {
            const auto pair = readPair(word, words[index + 1]);
            // In a telephone number, a pair worth no more than its first word is not taken as a
            // pair. Were "twenty zero" to read as 20, taking it would lose the zero; left alone,
            // the second word gets its own turn and the digits are "200".
            if (pair && (reading == Reading::dotted || *pair != *value)) {
                digits += decimalString(*pair);
                index += 2;
                continue;
            }
        }
        digits += decimalString(*value);
        ++index;
    }
    if (digits.empty()) return std::nullopt;
    return digits;
}

// Expects at least one digit, which the digit reader ensures. Seven digits give "123-4567", ten
// give "123-456-7890", and eleven set the first digit apart, as in "1 234-567-8901".
std::string groupDigits(const std::string& digits) {
    const std::size_t count = digits.size();
    switch (count) {
    case 1:
    case 2:
    case 3:
        return digits;
    case 7:
        return digits.substr(0, 3) + "-" + digits.substr(3);
    case 10:
        return digits.substr(0, 3) + "-" + digits.substr(3, 3) + "-" + digits.substr(6);
    case 11:
        return digits.substr(0, 1) + " " + digits.substr(1, 3) + "-" + digits.substr(4, 3) + "-" + digits.substr(7);
    default:
        break;
    }
    // Four to six, eight and nine digits arrive here and split after the third, so "12345" is
    // "123-45". From twelve on, the first seven and last four digits have fixed places and the
    // third group takes the other count - 11: one digit for twelve, two for thirteen.
    if (count < 12) return digits.substr(0, 3) + "-" + digits.substr(3);
    return digits.substr(0, 3) + " " + digits.substr(3, 4) + " " + digits.substr(7, count - 11) + " " +
           digits.substr(count - 4);
}

// Splits at the separator and reads the parts one by one, so "one nine two dot one six eight" is
// "192.168". One part without digits makes the whole text fail.
std::optional<std::string> parseDotted(std::string_view lower) {
    // The blanks on both sides keep the split at word edges, so letters inside a longer word
    // cannot match.
    static constexpr std::string_view separator = " dot ";
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const auto found = lower.find(separator, start);
        if (found == std::string_view::npos) {
            parts.push_back(lower.substr(start));
            break;
        }
        parts.push_back(lower.substr(start, found - start));
        start = found + separator.size();
    }
    if (parts.size() < 2) return std::nullopt;
    std::string written;
    for (std::size_t index = 0; index < parts.size(); ++index) {
        const auto digits = readDigits(parts[index], Reading::dotted);
        if (!digits) return std::nullopt;
        if (index > 0) written.push_back('.');
        written += *digits;
    }
    return written;
}

// `typed` is the text as passed in, `lower` its lower-cased copy and `t` the
// trimmed part of `lower`; the keyword keeps the capitals it was typed with.
std::optional<std::string> parseIdentityNumber(std::string_view typed, std::string_view lower, std::string_view t) {
    // The caller has already found the keyword in the text, so the position is valid and the
    // arithmetic on it needs no check.
    const std::size_t keyword = t.find("ssn");
    // `t` is trimmed already, so trimming the rest only drops what leads it.
    std::string_view numberText = trimmed(t.substr(keyword + 3));
    // The output adds its own "is", so a spoken one is skipped here. "ssn is one two three four
    // five six seven eight nine" gives "ssn is 123-45-6789", the same as without the "is".
    if (numberText.starts_with("is ")) numberText.remove_prefix(3);
    const auto digits = parseDigitSequenceWithDouble(numberText);
    // The slices below need nine digits; fewer would give a number with short or empty groups.
    if (!digits || digits->size() < 9) return std::nullopt;
    const std::string number = digits->substr(0, 3) + "-" + digits->substr(3, 2) + "-" + digits->substr(5, 4);

    // The pointer difference works only because `t` is a view into `lower`. It turns the position
    // in the trimmed text into one in the whole text, which typedSlice needs to find the typed
    // keyword.
    const std::size_t keywordInLower = static_cast<std::size_t>(t.data() - lower.data()) + keyword;
    const std::string keywordTyped(typedSlice(typed, lower, keywordInLower, keywordInLower + 3));
    if (keyword == 0) return keywordTyped + " is " + number;
    return std::string(trimmed(t.substr(0, keyword))) + " " + keywordTyped + " is " + number;
}

// The letter "o" is left out in both cases because wordToDigit reads it as zero.
bool isCodeLetter(std::string_view word) {
    return word.size() == 1 && isAsciiLetter(word.front()) && asciiLower(word.front()) != 'o';
}

// Expects lower-case letters. The group changes as a whole or not at all: "rtx" becomes "RTX", "k"
// stays "k".
std::string lettersAsWritten(const std::string& letters) {
    if (!shouldUppercaseAbbrev(letters)) return letters;
    std::string upper = letters;
    std::transform(upper.begin(), upper.end(), upper.begin(), asciiUpper);
    return upper;
}

void appendSpaceIfNeeded(std::string& out) {
    if (!out.empty() && out.back() != ' ') out.push_back(' ');
}

// Spelled letters mixed with number words: model names, short codes.
std::optional<std::string> parseLetterCode(std::string_view text) {
    const std::vector<std::string_view> words = splitWhitespace(text);
    // A code needs a letter and a number word, so one word can never be enough. The two tests
    // further down check for both, and when they fail parse goes on to the telephone reading.
    if (words.size() < 2) return std::nullopt;
    std::vector<std::string> lower;
    lower.reserve(words.size());
    for (std::string_view word : words) lower.push_back(asciiLowercased(word));
    const auto isNumberWord = [](std::string_view word) {
        return wordToDigit(word).has_value() || isTeenWord(word) || isTensWord(word);
    };
    if (std::none_of(words.begin(), words.end(), isCodeLetter)) return std::nullopt;
    if (std::none_of(lower.begin(), lower.end(), [&](const std::string& word) { return isNumberWord(word); })) {
        return std::nullopt;
    }
    // A code is compact when it starts with a digit word and holds nothing but letters and number
    // words, as "four k" does. Its letters get no blanks around them: "4k".
    bool compact = wordToDigit(lower.front()).has_value();
    for (std::size_t index = 0; compact && index < words.size(); ++index) {
        compact = isCodeLetter(words[index]) || isNumberWord(lower[index]);
    }

    std::string out;
    // Letters wait here until another kind of word ends the run, because only the whole run shows
    // whether it is an abbreviation.
    std::string letters;
    bool lastWasNumber = false;
    std::size_t index = 0;
    while (index < words.size()) {
        if (isCodeLetter(words[index])) {
            letters.push_back(asciiLower(words[index].front()));
            ++index;
            continue;
        }
        if (!letters.empty()) {
            // Letters right after a number bind to it, so "four k monitor" starts with "4k". The
            // blank before "monitor" is added where that word is appended.
            const bool spaced = !lastWasNumber && !compact;
            if (spaced) appendSpaceIfNeeded(out);
            out += lettersAsWritten(letters);
            // "model x four" is "model x4": a lone "x" binds to its number.
            if (spaced && letters != "x") out.push_back(' ');
            letters.clear();
        }
        const std::string& word = lower[index];
        if (index + 1 < words.size()) {
            const std::string& next = lower[index + 1];
            std::optional<Int128> number;
            // Two words can name a number in hundreds. "forty ninety" is 40 / 10 * 1000 + 90 =
            // 4090, and "sixteen fifty" is 16 * 100 + 50 = 1650.
            if (isTensWord(word) && isTensWord(next)) {
                const auto first = cardinal::wordsToNumber(word);
                const auto second = cardinal::wordsToNumber(next);
                if (first && second) number = (*first / 10) * 1000 + *second;
            } else if (isTeenWord(word) && isTensWord(next)) {
                const auto first = cardinal::wordsToNumber(word);
                const auto second = cardinal::wordsToNumber(next);
                if (first && second) number = *first * 100 + *second;
            } else if (isTensWord(word)) {
                const auto pair = readPair(word, next);
                const Int128 alone = cardinal::wordsToNumber(word).value_or(0);
                // The pair counts only when the second word adds to the first: "forty five" is 45,
                // above 40. Otherwise the next word is left for its own round.
                if (pair && *pair > alone) number = pair;
            }
            if (number) {
                out += decimalString(*number);
                index += 2;
                lastWasNumber = true;
                continue;
            }
        }
        if (const auto digit = wordToDigit(word)) {
            out.push_back(*digit);
            ++index;
            lastWasNumber = true;
            continue;
        }
        // Single digits were handled above, so this takes lone teens and tens. A word with a
        // larger value is kept as a word below.
        if (const auto value = cardinal::wordsToNumber(words[index]); value && *value >= 10 && *value <= 99) {
            out += decimalString(*value);
            ++index;
            lastWasNumber = true;
            continue;
        }
        // Words without a number come from the typed text, so they keep their capitals.
        appendSpaceIfNeeded(out);
        out.append(words[index]);
        lastWasNumber = false;
        ++index;
    }
    // No later word ends a run of letters at the end of the text, so it is written here; the "k"
    // of "four k" gets out only this way.
    out += lettersAsWritten(letters);
    // A result equal to the input counts as no match, which lets parse try the telephone reading.
    if (out.empty() || out == text) return std::nullopt;
    return out;
}

} // namespace

// The position in the table is the digit itself, so the order of the names must not change.
std::optional<char> wordToDigit(std::string_view word) {
    static constexpr std::array<std::string_view, 10> names = {"zero", "one", "two",   "three", "four",
                                                               "five", "six", "seven", "eight", "nine"};
    if (word == "oh" || word == "o") return '0';
    for (std::size_t digit = 0; digit < names.size(); ++digit) {
        if (names[digit] == word) return static_cast<char>('0' + digit);
    }
    return std::nullopt;
}

bool isTeenWord(std::string_view word) {
    return contains(teenWords, word);
}

bool isTensWord(std::string_view word) {
    return contains(tensWords, word);
}

// Compares whole words. parse uses it to turn down amounts such as "five hundred", which are not
// read digit by digit.
bool hasScaleWords(std::string_view text) {
    const std::vector<std::string_view> words = splitWhitespace(text);
    return std::any_of(words.begin(), words.end(), [](std::string_view word) { return contains(scaleWords, word); });
}

bool shouldUppercaseAbbrev(std::string_view letters) {
    return contains(capitalAbbreviations, letters);
}

std::optional<std::string> parseDigitSequenceWithDouble(std::string_view text) {
    return readDigits(text, Reading::telephone);
}

// A country code is looked for only after "plus ". "plus four four one two three four five six
// seven" takes 44 as the code and groups the other seven digits, giving "+44 123-4567".
std::optional<std::string> parsePhoneNumber(std::string_view text) {
    const bool startsWithPlus = text.starts_with("plus ");
    std::string prefix;
    std::string numberText(text);
    if (startsWithPlus) {
        const std::vector<std::string_view> words = splitWhitespace(text.substr(5));
        std::optional<Int128> code;
        std::size_t used = 0;
        // The pair must be tried before the single tens word: "forty four" is code 44, while
        // "forty" alone would give 40 and push the four into the number.
        if (words.size() >= 2 && isTensWord(words[0])) {
            if (const auto value = readPair(words[0], words[1]); value && *value >= 10 && *value <= 999) {
                code = value;
                used = 2;
            }
        }
        if (!code && !words.empty()) {
            if (const auto first = wordToDigit(words[0])) {
                code = *first - '0';
                used = 1;
                // A second digit word is taken into the code whenever there is one, so a code
                // spoken in digits has one digit only if the next word is not a digit.
                if (words.size() >= 2) {
                    if (const auto second = wordToDigit(words[1])) {
                        code = *code * 10 + (*second - '0');
                        used = 2;
                    }
                }
            } else if (isTensWord(words[0])) {
                if (const auto value = cardinal::wordsToNumber(words[0]); value && *value >= 10 && *value <= 99) {
                    code = value;
                    used = 1;
                }
            }
        }
        if (code) {
            // A code with nothing after it is not a telephone number.
            if (used >= words.size()) return std::nullopt;
            prefix = "+" + decimalString(*code);
            numberText = joinWords(words, used, words.size());
        }
    }
    const auto digits = parseDigitSequenceWithDouble(numberText);
    if (!digits) return std::nullopt;
    // Without "plus", one or two digits are too few: "twenty one" gives "21" and is turned down
    // here.
    if (!startsWithPlus && digits->size() < 3) return std::nullopt;
    const std::string grouped = groupDigits(*digits);
    if (prefix.empty()) return grouped;
    return prefix + " " + grouped;
}

// The order of the tests matters. Dotted and identity numbers are final: if their reading fails,
// no other is tried. Letter codes come before telephone numbers, whose reader would drop the
// letters of "r t x forty ninety" as filler.
std::optional<std::string> parse(std::string_view text) {
    const std::string lower = lowercased(text);
    const std::string_view t = trimmed(lower);
    if (t.find(',') != std::string_view::npos) return std::nullopt;
    if (t.find(" point ") != std::string_view::npos) return std::nullopt;
    if (t.find(" dot ") != std::string_view::npos) return parseDotted(t);
    if (t.find("ssn") != std::string_view::npos) return parseIdentityNumber(text, lower, t);
    // Gets the text as typed, not `t`, so that the words kept around a code keep their capitals.
    if (auto code = parseLetterCode(text)) return code;
    const std::vector<std::string_view> words = splitWhitespace(t);
    if (std::any_of(words.begin(), words.end(), isPhoneWord)) {
        if (hasScaleWords(t)) return std::nullopt;
        return parsePhoneNumber(t);
    }
    return std::nullopt;
}

} // namespace textnorm::itn::en::telephone
