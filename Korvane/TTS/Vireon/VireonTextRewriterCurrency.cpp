/*
 * Reads amounts of money aloud, either from one word such as "$3.50" or from two such as "$5
 * million". Both entry points, currency and scaled, first take the sign off with splitSymbol and
 * then try the readings from special to general: a scale, units with cents, a plain number. The
 * digits themselves are turned into text by numberWords, and each step answers nullopt when the
 * form does not fit. Trailing characters split off at the start are appended again to the finished
 * text.
 */
#include "Korvane/TTS/Vireon/VireonTextRewriter.h"

#include "Korvane/TTS/Vireon/VireonScalar.h"
#include "platform/unicode/UnicodeText.h"

#include <algorithm>

namespace korvane::VireonTextRewriter {

using platform::unicode::fromScalars;

namespace {

// currencyOfSign searches this list, so a new currency has to be added here as well as to the
// three switches below. The signs differ from one another, so the order has no effect on the
// result.
constexpr std::array<Currency, 5> currencies = {Currency::dollar, Currency::euro, Currency::pound, Currency::yen,
                                                Currency::cent};

// The reverse of sign, found by trying each candidate, so the signs themselves are written down in
// one place only.
std::optional<Currency> currencyOfSign(char32_t scalar) {
    for (Currency candidate : currencies) {
        if (sign(candidate) == scalar) return candidate;
    }
    return std::nullopt;
}

// The words that scaled accepts as the second word of an amount; they are spoken as found.
constexpr std::array<std::string_view, 4> scaleWords = {"thousand", "million", "billion", "trillion"};

// Plain digits, or thousands groups: 1 to 3 digits, then groups of exactly 3.
bool isWholeAmount(std::u32string_view integer) {
    if (integer.empty()) return false;
    // Digits without commas pass at any length.
    if (std::all_of(integer.begin(), integer.end(), VireonScalar::isAsciiDigit)) return true;
    const std::vector<std::u32string> groups = VireonScalar::split(integer, U',');
    for (std::size_t index = 0; index < groups.size(); ++index) {
        const std::u32string& group = groups[index];
        if (group.empty() || !std::all_of(group.begin(), group.end(), VireonScalar::isAsciiDigit)) return false;
        // The first group may be shorter than the others but not longer than 3: "1,234" and
        // "12,345,678" pass, "1234,567" and "12,34" do not.
        if (index == 0 ? group.size() > 3 : group.size() != 3) return false;
    }
    return true;
}

} // namespace

char32_t sign(Currency currency) {
    switch (currency) {
    case Currency::dollar:
        return U'$';
    case Currency::euro:
        return U'\u20AC';
    case Currency::pound:
        return U'\u00A3';
    case Currency::yen:
        return U'\u00A5';
    case Currency::cent:
        return U'\u00A2';
    }
    // Reached only by a value without a case of its own, which is then treated as a dollar, here
    // and in the two functions below.
    return U'$';
}

std::string_view singularWord(Currency currency) {
    switch (currency) {
    case Currency::dollar:
        return "dollar";
    case Currency::euro:
        return "euro";
    case Currency::pound:
        return "pound";
    case Currency::yen:
        return "yen";
    case Currency::cent:
        return "cent";
    }
    return "dollar";
}

// The word for yen is the same in both numbers, so "1" and "5" get the same word there.
std::string_view pluralWord(Currency currency) {
    switch (currency) {
    case Currency::dollar:
        return "dollars";
    case Currency::euro:
        return "euros";
    case Currency::pound:
        return "pounds";
    case Currency::yen:
        return "yen";
    case Currency::cent:
        return "cents";
    }
    return "dollars";
}

// The sign may stand at either end, and the front is tried first: "$5" and "5$" both leave "5",
// while "$5$" leaves "5$". A lone sign gives an empty number, which is left for the later steps to
// judge.
std::optional<SignedAmount> splitSymbol(std::u32string_view scalars) {
    if (scalars.empty()) return std::nullopt;
    if (std::optional<Currency> leading = currencyOfSign(scalars.front())) return SignedAmount{*leading, scalars.substr(1)};
    if (std::optional<Currency> trailing = currencyOfSign(scalars.back())) {
        return SignedAmount{*trailing, scalars.substr(0, scalars.size() - 1)};
    }
    return std::nullopt;
}

// Goes through scaleSuffixes in table order, and the first suffix with a digit right before it
// wins.
std::optional<ScaledNumber> splitScale(std::u32string_view number) {
    for (const auto& [scaleSuffix, scale] : scaleSuffixes) {
        if (!number.ends_with(scaleSuffix)) continue;
        const std::u32string_view amount = number.substr(0, number.size() - scaleSuffix.size());
        // The digit test keeps out words whose ending merely looks like a scale. A failed match
        // does not end the search, since another entry may still fit.
        if (!amount.empty() && VireonScalar::isAsciiDigit(amount.back())) return ScaledNumber{amount, scale};
    }
    return std::nullopt;
}

// The currency word is plural even after 1, as in "1 million dollars".
std::optional<std::string> withScale(std::u32string_view number, std::string_view scale, Currency currency) {
    std::optional<NumberWords> amount = numberWords(number);
    // numberWords may stop early and report what it did not read; an amount counts here only if
    // nothing is left over.
    if (!amount || !amount->rest.empty()) return std::nullopt;
    return amount->text + " " + std::string(scale) + " " + std::string(pluralWord(currency));
}

// Reads an amount with exactly two decimals. "1.05" splits into "1" and "05" and becomes "1 dollar
// and 5 cents"; "2.5" and "2.505" are declined and left to the plain reading in currency.
std::optional<std::string> withCents(std::u32string_view number, Currency currency) {
    const std::size_t point = number.rfind(U'.');
    if (point == std::u32string_view::npos) return std::nullopt;
    const std::u32string_view integer = number.substr(0, point);
    const std::u32string_view cents = number.substr(point + 1);
    if (!isWholeAmount(integer)) return std::nullopt;
    if (cents.size() != 2 || !VireonScalar::isAsciiDigit(cents[0]) || !VireonScalar::isAsciiDigit(cents[1])) {
        return std::nullopt;
    }
    const std::optional<NumberWords> whole = numberWords(integer);
    if (!whole) return std::nullopt;
    const std::string& units = whole->text;
    // The singular depends on the text made by numberWords, not on the digits as written.
    const std::string unitWord(units == "1" ? singularWord(currency) : pluralWord(currency));
    // Has to come before the test for zero units: "0.00" is to be read as "0 dollars", not as a
    // count of cents.
    if (cents == U"00") return units + " " + unitWord;

    // Drops one leading zero, so "05" is read as "5" and "01" gets the singular "cent".
    const std::string centsText = fromScalars(cents[0] == U'0' ? cents.substr(1) : cents);
    const std::string centWord = centsText == "1" ? "cent" : "cents";
    // Without whole units only the cents are spoken: "0.50" becomes "50 cents".
    if (units == "0") return centsText + " " + centWord;
    return units + " " + unitWord + " and " + centsText + " " + centWord;
}

// Tries the scale, then units with cents, then the bare number, and puts the suffix back behind
// whichever reading fits.
std::optional<std::string> currency(std::u32string_view word) {
    const auto [body, wordSuffix] = splitSuffix(word);
    // "-$5" is read as "$-5": the sign of the amount goes with the number.
    if (body.size() >= 2 && body[0] == U'-' && currencyOfSign(body[1])) {
        std::u32string moved;
        moved.reserve(word.size());
        moved.push_back(body[1]);
        moved.push_back(U'-');
        moved.append(body.substr(2));
        moved.append(wordSuffix);
        // The rebuilt word starts with the currency sign instead of the minus, so this branch is
        // not taken a second time. The result is an owned string and does not depend on the local
        // buffer.
        return currency(moved);
    }

    const std::optional<SignedAmount> amount = splitSymbol(body);
    if (!amount) return std::nullopt;
    const std::string trailing = fromScalars(wordSuffix);
    // Once a scale suffix is found the decision is final: if its number cannot be read, the word
    // is declined without trying the readings below.
    if (std::optional<ScaledNumber> scaledNumber = splitScale(amount->number)) {
        std::optional<std::string> spoken = withScale(scaledNumber->number, scaledNumber->scale, amount->currency);
        if (!spoken) return std::nullopt;
        return *spoken + trailing;
    }
    // An amount already in cents has no smaller unit, so two decimals behind it must not be read
    // as cents.
    if (amount->currency != Currency::cent) {
        if (std::optional<std::string> spoken = withCents(amount->number, amount->currency)) return *spoken + trailing;
    }
    const std::optional<NumberWords> plain = numberWords(amount->number);
    if (!plain) return std::nullopt;
    // Compares the number as written, so only a bare "1" gets the singular and "1.0" gets the
    // plural.
    const std::string_view unitWord = amount->number == U"1" ? singularWord(amount->currency) : pluralWord(amount->currency);
    return plain->text + " " + std::string(unitWord) + trailing;
}

// Handles a scale standing in the next word: "$5" and "million," become "5 million dollars,". The
// suffix is taken from the second word, because that one ends the phrase.
std::optional<WordsRewrite> scaled(std::span<const std::u32string> words) {
    if (words.size() < 2) return std::nullopt;
    const std::optional<SignedAmount> amount = splitSymbol(words[0]);
    if (!amount) return std::nullopt;
    const auto [nextBody, nextSuffix] = splitSuffix(words[1]);
    const std::optional<std::string> scaleWord = VireonScalar::ascii(nextBody);
    if (!scaleWord || std::find(scaleWords.begin(), scaleWords.end(), *scaleWord) == scaleWords.end()) return std::nullopt;
    std::optional<std::string> spoken = withScale(amount->number, *scaleWord, amount->currency);
    if (!spoken) return std::nullopt;
    // The 2 tells rewriteText to step over both words, so the scale word is not spoken again.
    return WordsRewrite{*spoken + fromScalars(nextSuffix), 2};
}

} // namespace korvane::VireonTextRewriter
