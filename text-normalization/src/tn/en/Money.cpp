/*
 * Turns a written amount into words by working from the outside in: sentence-final points come off
 * first, then a period such as "/hr", then the currency sign. What remains is read as a number
 * with a scale ending if it has one, otherwise as a plain amount of major and minor units. A part
 * that cannot be read makes the whole result nothing, so an amount is not spoken in part. No state
 * is kept between calls; the helpers pass along views of the caller's text.
 */
#include "tn/en/Money.h"

#include "lib/TextUtilities.h"
#include "tn/en/NumberWords.h"

#include <array>
#include <charconv>

namespace textnorm::tn::en::money {

namespace {

// A currency without a separate plural repeats its word in both fields, so the code below picks a
// form by count without special cases.
struct Currency {
    std::string_view sign;
    std::string_view majorSingular;
    std::string_view majorPlural;
    std::string_view minorSingular;
    std::string_view minorPlural;
};

// Tested in this order: "US$" before "$".
constexpr std::array<Currency, 6> currencies = {{
    {"US$", "us dollar", "us dollars", "cent", "cents"},
    {"$", "dollar", "dollars", "cent", "cents"},
    {"€", "euro", "euros", "cent", "cents"},
    {"£", "pound", "pounds", "penny", "pence"},
    {"¥", "yen", "yen", "sen", "sen"},
    {"₩", "won", "won", "jeon", "jeon"},
}};

struct Period {
    std::string_view written;
    std::string_view spoken;
};

// Compared for equality, not as prefixes, so the order here carries no meaning, unlike that of the
// signs above.
constexpr std::array<Period, 7> periods = {{{"d", "day"},
                                            {"mo", "month"},
                                            {"yr", "year"},
                                            {"wk", "week"},
                                            {"hr", "hour"},
                                            {"sec", "second"},
                                            {"min", "minute"}}};

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// True for the empty text as well; readValue deals with that case before it calls this.
bool allDigits(std::string_view text) {
    for (char c : text) {
        if (!isDigit(c)) return false;
    }
    return true;
}

bool onlyAmountCharacters(std::string_view text) {
    for (char c : text) {
        if (!isDigit(c) && c != ',' && c != '.') return false;
    }
    return true;
}

std::string withoutCommas(std::string_view text) {
    std::string result;
    for (char c : text) {
        if (c != ',') result.push_back(c);
    }
    return result;
}

// Digits only (no sign) that fit a signed 64-bit value; the empty text
// fails unless allowed to read as zero.
std::optional<std::int64_t> readValue(std::string_view digits, bool emptyIsZero = false) {
    if (digits.empty()) return emptyIsZero ? std::optional<std::int64_t>(0) : std::nullopt;
    // Checked first because from_chars would accept a leading minus for a signed type.
    if (!allDigits(digits)) return std::nullopt;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // A value above 9223372036854775807 ends here as a range error, so it is refused rather than
    // wrapped or cut short.
    if (error != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

std::string_view trimmedEnd(std::string_view text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n' || text.back() == '\r' ||
                             text.back() == '\f' || text.back() == '\v')) {
        text.remove_suffix(1);
    }
    return text;
}

char asciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The number is a view into the text given to splitScale and is valid only as long as that text
// is.
struct ScaleForm {
    std::string_view number;
    std::string_view word;
};

// The scale ending of the amount and the number text it leaves, when the
// amount has one and that text could be a number.
std::optional<ScaleForm> splitScale(std::string_view rest) {
    const auto leaves = [](std::string_view number) { return !number.empty() && onlyAmountCharacters(number); };
    for (std::string_view word : {"trillion", "billion", "million", "thousand"}) {
        if (rest.size() < word.size() || !rest.ends_with(word)) continue;
        // The blank between number and word is dropped here, so "2 million" and "2million" both
        // leave "2".
        const std::string_view number = trimmedEnd(rest.substr(0, rest.size() - word.size()));
        if (leaves(number)) return ScaleForm{number, word};
    }
    std::string_view word;
    switch (asciiLower(rest.back())) {
    case 'b':
        word = "billion";
        break;
    case 'm':
        word = "million";
        break;
    case 'k':
        word = "thousand";
        break;
    case 't':
        word = "trillion";
        break;
    default:
        return std::nullopt;
    }
    const std::string_view number = trimmedEnd(rest.substr(0, rest.size() - 1));
    if (leaves(number)) return ScaleForm{number, word};
    return std::nullopt;
}

// The major plural is used even for one, because it follows the scale word: "$1 million" is "one
// million dollars".
std::optional<std::string> scaledAmount(const ScaleForm& form, const Currency& currency) {
    std::string spoken;
    const std::size_t point = form.number.find('.');
    if (point != std::string_view::npos) {
        // Group commas before a point would make "1,500.5" ambiguous.
        const auto whole = readValue(form.number.substr(0, point));
        if (!whole) return std::nullopt;
        // The decimals are spelled one by one and the scale word follows them: "1.5" with
        // "million" gives "one point five million" before the currency. The number is not
        // multiplied out.
        spoken = numberToWords(*whole) + " point " + spellDigits(form.number.substr(point + 1));
    } else {
        const auto value = readValue(withoutCommas(form.number));
        if (!value) return std::nullopt;
        spoken = numberToWords(*value);
    }
    return spoken + " " + std::string(form.word) + " " + std::string(currency.majorPlural);
}

// Reads an amount without a scale ending. Up to two significant decimals become minor units; more
// than two are spoken as a decimal number of major units. A sign or inner blank is refused by the
// character check.
std::optional<std::string> plainAmount(std::string_view rest, const Currency& currency) {
    if (!onlyAmountCharacters(rest)) return std::nullopt;
    const std::size_t point = rest.find('.');
    if (point == std::string_view::npos) {
        const auto value = readValue(withoutCommas(rest));
        if (!value) return std::nullopt;
        return amountWords(*value) + " " + std::string(*value == 1 ? currency.majorSingular : currency.majorPlural);
    }
    const std::string_view before = rest.substr(0, point);
    // Nothing before the point counts as zero, so ".50" is read as fifty minor units.
    const auto whole = readValue(withoutCommas(before), true);
    if (!whole) return std::nullopt;
    const std::string_view fraction = rest.substr(point + 1);
    // Trailing zeros are ignored only for choosing the form: "3.500" leaves "5" and is read in
    // minor units, while "3.505" keeps three digits and is read as a decimal.
    std::string_view significant = fraction;
    while (!significant.empty() && significant.back() == '0') significant.remove_suffix(1);

    if (significant.size() > 2) {
        const std::string head = before.empty() ? "point " : amountWords(*whole) + " point ";
        // Spells the untrimmed fraction, so zeros the writer put at the end are still heard:
        // "1.2340" gives "one point two three four zero".
        return head + spellDigits(fraction) + " " + std::string(currency.majorPlural);
    }
    std::int64_t cents = 0;
    if (significant.size() == 1) {
        // The fraction may still hold a comma or a second point, which the earlier character check
        // lets through.
        if (!isDigit(significant.front())) return std::nullopt;
        // A single digit stands for tenths, so "3.5" has 50 minor units, not 5.
        cents = (significant.front() - '0') * 10;
    } else if (significant.size() == 2) {
        const auto value = readValue(significant);
        if (!value) return std::nullopt;
        cents = *value;
    }
    // Both parts below are left out when zero, so without this case "0.00" would give an empty
    // text.
    if (*whole == 0 && cents == 0) return "zero " + std::string(currency.majorPlural);

    std::string spoken;
    if (*whole != 0) {
        spoken = amountWords(*whole) + " " + std::string(*whole == 1 ? currency.majorSingular : currency.majorPlural);
    }
    if (cents != 0) {
        if (!spoken.empty()) spoken.push_back(' ');
        spoken += amountWords(cents) + " " + std::string(cents == 1 ? currency.minorSingular : currency.minorPlural);
    }
    return spoken;
}

std::optional<std::string> parseTrimmed(std::string_view text) {
    if (text.empty()) return std::nullopt;

    const std::size_t slash = text.find('/');
    if (slash != std::string_view::npos) {
        const std::string_view period = trimmed(text.substr(slash + 1));
        for (const Period& candidate : periods) {
            if (period != candidate.written) continue;
            // The slash found is the first one, so the left side has none and this recursion goes
            // one level deep. When the period is unknown or the amount fails, the slash stays in
            // the text and the amount readers below refuse it.
            if (auto spoken = parseTrimmed(trimmed(text.substr(0, slash)))) {
                return *spoken + " per " + std::string(candidate.spoken);
            }
        }
    }

    const Currency* currency = nullptr;
    for (const Currency& candidate : currencies) {
        if (text.starts_with(candidate.sign)) {
            currency = &candidate;
            break;
        }
    }
    if (currency == nullptr) return std::nullopt;
    // Removes the sign by its length in bytes, since a sign such as "€" takes more than one char
    // in UTF-8.
    const std::string_view rest = trimmed(text.substr(currency->sign.size()));
    if (rest.empty()) return std::nullopt;

    // Once a scale ending is found its result is final: a refused "1,500.5k" is not tried again as
    // a plain amount.
    if (const auto form = splitScale(rest)) return scaledAmount(*form, *currency);
    return plainAmount(rest, *currency);
}

} // namespace

// numberToWordsAnd alone puts "and" only after a hundreds word and would give "one thousand five"
// for 1005. The last group is therefore split off here.
std::string amountWords(std::int64_t n) {
    if (n <= 0) return numberToWords(n);
    if (n < 1000) return numberToWordsAnd(static_cast<UInt128>(n));
    // For 1005 this is 5, giving "one thousand and five"; for 1234 it is 234, giving "one thousand
    // two hundred and thirty four".
    const std::int64_t low = n % 1000;
    const std::string high = numberToWords(n - low);
    if (low == 0) return high;
    if (low < 100) return high + " and " + numberToWords(low);
    return high + " " + numberToWordsAnd(static_cast<UInt128>(low));
}

std::optional<std::string> parse(std::string_view text) {
    const std::string_view whole = trimmed(text);
    // The sentence search offers a sentence's last amount with its full
    // stop ("$5."); the stop is the sentence's, so it is read apart and
    // kept rather than taken for a decimal point.
    std::size_t stops = 0;
    while (stops < whole.size() && whole[whole.size() - 1 - stops] == '.') ++stops;
    // A digit must stand before the stops. The size test also keeps a text made only of points
    // from indexing before its start. "$3.50." loses just the last point, and its inner one still
    // separates the cents.
    if (stops > 0 && stops < whole.size() && isDigit(whole[whole.size() - 1 - stops])) {
        if (auto spoken = parseTrimmed(trimmed(whole.substr(0, whole.size() - stops)))) {
            return *spoken + std::string(stops, '.');
        }
        return std::nullopt;
    }
    return parseTrimmed(whole);
}

} // namespace textnorm::tn::en::money
