/*
 * Reads a whole text as an amount of money by trying a fixed chain of patterns. parse trims and
 * lower-cases the text and hands it to one reader after another: scaled won, yen and yuan, scaled
 * dollars, dollars with a point, dollars with cents, and last plain dollars or plain cents. An
 * empty result sends the text on to the next reader, whether the pattern did not fit or its number
 * words could not be read. The readers find the currency words, cut them off and leave the number
 * to readAmount, parseMoneyNumber or pointAmount.
 */
#include "itn/en/Money.h"

#include "itn/en/Cardinal.h"
#include "lib/TextUtilities.h"

#include <algorithm>
#include <array>
#include <vector>

namespace textnorm::itn::en::money {

namespace {

constexpr std::array<std::string_view, 3> scaleWords = {"trillion", "billion", "million"};

// Amounts are 64-bit; a reading past that range keeps its low bits.
std::optional<std::int64_t> readAmount(std::string_view words) {
    const auto value = cardinal::wordsToNumber(words);
    if (!value) return std::nullopt;
    return low64Bits(*value);
}

// Removes the suffix as often as it stands at the end, so a repeated " cents cents" goes too. An
// empty suffix is ruled out because it would match forever.
std::string_view strippingAll(std::string_view text, std::string_view suffix) {
    while (!suffix.empty() && text.ends_with(suffix)) text.remove_suffix(suffix.size());
    return text;
}

// Cents take at least two digits: five cents are ".05".
std::string centDigits(std::int64_t cents) {
    std::string digits = std::to_string(cents);
    if (digits.size() < 2) digits.insert(0, 2 - digits.size(), '0');
    return digits;
}

// "<whole> point <digit words>" as "<whole>.<digits>".
std::optional<std::string> pointAmount(std::string_view whole, std::string_view fraction) {
    const auto amount = readAmount(whole);
    if (!amount) return std::nullopt;
    // The fraction is kept as text and not as a number, so its zeros survive: "five" and "oh five"
    // make "5.05".
    const auto digits = parseDecimalDigits(fraction);
    if (!digits) return std::nullopt;
    return std::to_string(*amount) + "." + *digits;
}

// The pieces of a text between every occurrence of a separator.
std::vector<std::string_view> splitAtEvery(std::string_view text, std::string_view separator) {
    // Gives one piece more than there are separators, so two pieces mean a single "point". The
    // separator must not be empty: it would be found at `start` again and again.
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (true) {
        const auto found = text.find(separator, start);
        if (found == std::string_view::npos) break;
        pieces.push_back(text.substr(start, found - start));
        start = found + separator.size();
    }
    pieces.push_back(text.substr(start));
    return pieces;
}

// Won, yen and yuan count as money only with a scale word.
std::optional<std::string> scaledForeignAmount(std::string_view lower) {
    struct Currency {
        std::string_view word;
        std::string_view sign;
    };
    // Yuan has no sign here; the empty one selects the form with the word at the end: "five point
    // two million yuan" is "5.2 million yuan".
    static constexpr std::array<Currency, 3> currencies = {{{"won", "₩"}, {"yen", "¥"}, {"yuan", ""}}};
    for (const Currency& currency : currencies) {
        for (std::string_view scale : scaleWords) {
            const std::string suffix = " " + std::string(scale) + " " + std::string(currency.word);
            if (!lower.ends_with(suffix)) continue;
            const std::string_view number = strippingAll(lower, suffix);
            if (!currency.sign.empty()) {
                const auto amount = readAmount(number);
                if (!amount) return std::nullopt;
                return std::string(currency.sign) + std::to_string(*amount) + " " + std::string(scale);
            }
            if (number.find(" point ") != std::string_view::npos) {
                const auto pieces = splitAtEvery(number, " point ");
                if (pieces.size() == 2) {
                    const auto amount = pointAmount(pieces[0], pieces[1]);
                    if (!amount) return std::nullopt;
                    return *amount + " " + std::string(scale) + " yuan";
                }
            }
            const auto amount = readAmount(number);
            if (!amount) return std::nullopt;
            return std::to_string(*amount) + " " + std::string(scale) + " yuan";
        }
    }
    return std::nullopt;
}

std::optional<std::string> scaledDollars(std::string_view typed, std::string_view lower) {
    for (std::string_view scale : scaleWords) {
        const std::string suffix = " " + std::string(scale) + " dollars";
        if (!lower.ends_with(suffix)) continue;
        const std::string_view number = lower.substr(0, lower.size() - suffix.size());
        // The scale word keeps the case it was typed in ("$5 Million").
        const std::size_t scaleBegin = lower.size() - suffix.size() + 1;
        // Positions are counted in `lower`, past the blank that opens the suffix. "five Million
        // dollars" has 20 characters and the suffix 16, so the slice runs from 5 to 12 and gives
        // "Million".
        const std::string scaleWord(typedSlice(typed, lower, scaleBegin, scaleBegin + scale.size()));
        if (number.find(" point ") != std::string_view::npos) {
            const auto pieces = splitAtEvery(number, " point ");
            if (pieces.size() != 2) return std::nullopt;
            const auto amount = pointAmount(pieces[0], pieces[1]);
            if (!amount) return std::nullopt;
            return "$" + *amount + " " + scaleWord;
        }
        const auto amount = readAmount(number);
        if (!amount) return std::nullopt;
        return "$" + std::to_string(*amount) + " " + scaleWord;
    }
    return std::nullopt;
}

std::optional<std::string> pointDollars(std::string_view lower) {
    if (lower.size() >= 8 && lower.ends_with(" dollars") && lower.find(" point ") != std::string_view::npos) {
        const std::string_view number = strippingAll(lower, " dollars");
        // Looked up again in the shortened text: in "five point dollars" the blank after "point"
        // went with the suffix, so there is no split to make.
        const auto point = number.find(" point ");
        if (point != std::string_view::npos) {
            const auto amount = pointAmount(number.substr(0, point), number.substr(point + 7));
            if (!amount) return std::nullopt;
            return "$" + *amount;
        }
    }
    // 14 is the length of "point " plus that of " dollars". "point dollars" passes both text tests
    // by sharing one blank but has 13 characters, and the length computed below would wrap.
    if (lower.starts_with("point ") && lower.ends_with(" dollars") && lower.size() >= 14) {
        if (const auto digits = parseDecimalDigits(lower.substr(6, lower.size() - 14))) return "$." + *digits;
    }
    return std::nullopt;
}

std::optional<std::string> dollarsAndCents(std::string_view lower) {
    // The longest separator comes first, since " dollars and " also matches inside it and would
    // leave "united states" among the dollar words.
    static constexpr std::array<std::string_view, 3> separators = {" united states dollars and ", " dollar and ",
                                                                   " dollars and "};
    for (std::string_view separator : separators) {
        const auto found = lower.find(separator);
        if (found == std::string_view::npos) continue;
        const std::string_view cents = lower.substr(found + separator.size());
        if (!cents.ends_with(" cents") && !cents.ends_with(" cent")) continue;
        const auto dollars = readAmount(lower.substr(0, found));
        // Both endings are cut in turn, so "five dollars and one cent" reads "one" and gives
        // "$5.01".
        const auto centCount = readAmount(strippingAll(strippingAll(cents, " cents"), " cent"));
        if (!dollars || !centCount) return std::nullopt;
        return "$" + std::to_string(*dollars) + "." + centDigits(*centCount);
    }

    const auto found = lower.find(" dollars ");
    if (found == std::string_view::npos) return std::nullopt;
    const std::string_view cents = lower.substr(found + 9);
    const std::string_view dollarWords = lower.substr(0, found);
    if (cents.ends_with(" cents")) {
        const auto dollars = readAmount(dollarWords);
        const auto centCount = readAmount(strippingAll(cents, " cents"));
        if (!dollars || !centCount) return std::nullopt;
        return "$" + std::to_string(*dollars) + "." + centDigits(*centCount);
    }
    // Bare cent words after the dollars must be cents: "five dollars one
    // hundred" is no amount.
    const auto centCount = readAmount(cents);
    // The range keeps the cents at two digits: "five dollars twenty" is "$5.20".
    if (!centCount || *centCount < 1 || *centCount > 99) return std::nullopt;
    const auto dollars = readAmount(dollarWords);
    if (!dollars) return std::nullopt;
    return "$" + std::to_string(*dollars) + "." + centDigits(*centCount);
}

std::optional<std::string> plainDollarsOrCents(std::string_view lower) {
    if (lower == "one dollar") return "$1";
    const std::string_view suffix = lower.ends_with(" dollar") ? " dollar" : " dollars";
    if (lower.ends_with(suffix)) {
        // Uses parseMoneyNumber and not readAmount, so that the price readings count: "twelve
        // hundred dollars" is "$1200".
        if (const auto amount = parseMoneyNumber(strippingAll(lower, suffix))) return "$" + std::to_string(*amount);
    }
    // The singular is accepted for exactly one cent; the rule below asks for "cents".
    if (lower == "one cent") return "$0.01";
    if (lower.ends_with(" cents")) {
        if (const auto cents = readAmount(strippingAll(lower, " cents"))) return "$0." + centDigits(*cents);
    }
    return std::nullopt;
}

} // namespace

std::optional<std::int64_t> parseMoneyNumber(std::string_view text) {
    const std::vector<std::string_view> words = splitWhitespace(text);
    if (words.size() >= 2 && words.back() == "hundred") {
        // "twelve hundred" is 1200, but "two thousand five hundred" is read
        // as a whole: multiplying 2005 by 100 would invent a sum.
        bool holdsLargeScale = false;
        // The last word is left out of the search: it is the "hundred" just tested.
        for (std::size_t index = 0; index + 1 < words.size(); ++index) {
            const auto scale = cardinal::scaleValue(words[index]);
            if (scale && *scale >= 1000) holdsLargeScale = true;
        }
        if (holdsLargeScale) return readAmount(text);
        if (const auto hundreds = readAmount(joinWords(words, 0, words.size() - 1))) {
            return wrappingMultiply64(*hundreds, 100);
        }
    }
    static constexpr std::array<std::string_view, 9> digitWords = {"one", "two",   "three", "four", "five",
                                                                   "six", "seven", "eight", "nine"};
    if (words.size() >= 2 && std::find(digitWords.begin(), digitWords.end(), words.front()) != digitWords.end()) {
        const auto dollars = readAmount(words.front());
        const auto cents = readAmount(joinWords(words, 1, words.size()));
        // A digit word followed by a number from 10 to 99 is read the way prices are spoken: "one
        // twenty five" is 1 * 100 + 25 = 125. Outside that range the words are read as one plain
        // number.
        if (dollars && cents && *cents >= 10 && *cents <= 99) return *dollars * 100 + *cents;
    }
    return readAmount(text);
}

std::optional<std::string> parseDecimalDigits(std::string_view text) {
    std::string digits;
    for (std::string_view word : splitWhitespace(text)) {
        const auto digit = cardinal::singleDigitChar(word);
        // A single word that is no digit rejects the whole fraction, not just the rest of it.
        if (!digit) return std::nullopt;
        digits.push_back(*digit);
    }
    return digits;
}

std::optional<std::string> parse(std::string_view text) {
    const std::string_view typed = trimmed(text);
    const std::string lowerText = lowercased(typed);
    const std::string_view lower = lowerText;
    // A slip of the recognizer that no price is spoken as.
    if (lower == "one dollars") return std::nullopt;
    if (auto amount = scaledForeignAmount(lower)) return amount;
    // Has to come before the plain reader, which would take the scale word into the number and
    // lose the short form "$5 million".
    if (auto amount = scaledDollars(typed, lower)) return amount;
    if (auto amount = pointDollars(lower)) return amount;
    if (auto amount = dollarsAndCents(lower)) return amount;
    return plainDollarsOrCents(lower);
}

} // namespace textnorm::itn::en::money
