/*
 * Builds the English grammars: classify turns written text into weighted, tagged tokens, verbalize
 * reads those tags and writes the spoken words, and post rewrites one form of quotation. The
 * vocabulary is mostly enumerated number by number or symbol by symbol, with the words asked of
 * the rule-based tn::en classes and the sentence search. The two sides are joined by class names,
 * field names, field order and the order flag, so a change to what a classifier helper writes
 * needs the matching change in verbalize. Weights settle which reading of a text wins.
 */
#include "EnglishGrammars.h"

#include "WordGrammars.h"
#include "builder/TagFormat.h"
#include "lib/WrittenToSpoken.h"
#include "tn/en/Date.h"
#include "tn/en/Measure.h"
#include "tn/en/Money.h"
#include "tn/en/NumberWords.h"
#include "tn/en/Ordinal.h"
#include "tn/en/Whitelist.h"

#include <string>
#include <utility>
#include <vector>

namespace textnorm::grammars::english {

using namespace builder;

namespace {

constexpr const char* whitespace = " \t\n\r\f\v";
// Marks that split off the edges of a word and stand as tokens of their own.
constexpr const char* edgeMarks = ".,!?;:()";

// Token weights: the lightest reading of a text wins, and a plain word is
// the reading of last resort.
constexpr float plainWordWeight = 10.0f;
// Weights add along a path and the smallest sum wins. "23" costs 1 as a cardinal and 10 as a plain
// word, so the class reading is taken whenever one exists.
constexpr float classWeight = 1.0f;

// Bounds cardinals, ordinals, dollar amounts, measure counts and the integer part of decimals;
// "10000" has no path through any of them. Raising it enlarges each of those tables.
constexpr int largestNumber = 9999;

// Digits (without leading zeros) to the words the rule-based classes speak,
// for every number in `numbers`.
template <class Words>
Transducer numberWords(const std::vector<int>& numbers, Words words) {
    std::vector<std::pair<std::string, std::string>> pairs;
    for (int n : numbers) pairs.emplace_back(std::to_string(n), words(n));
    // A string map over thousands of numbers repeats the same beginnings and endings; optimizing
    // here lets them share states before the table is copied into larger grammars.
    return optimize(stringMap(pairs));
}

// Both ends are included. The default -1 excludes nothing from a range of non-negative numbers;
// range(0, 9999, 1) gives 9999 numbers, 0 and then 2 to 9999.
std::vector<int> range(int first, int last, int except = -1) {
    std::vector<int> numbers;
    for (int n = first; n <= last; ++n) {
        if (n != except) numbers.push_back(n);
    }
    return numbers;
}

// The cardinal words of 0 to largestNumber, and of the same numbers but 1;
// several classes share them, and they are the largest tables to build.
const Transducer& cardinalWords() {
    // Built on the first call and kept for the life of the program, so the returned reference
    // stays valid and later callers pay nothing.
    static const Transducer words =
        numberWords(range(0, largestNumber), [](int n) { return tn::en::numberToWords(n); });
    return words;
}

// Leaving out 1 keeps "1 km" from also pairing with a plural unit in measures, where 1 has a
// branch of its own.
const Transducer& cardinalWordsButOne() {
    static const Transducer words =
        numberWords(range(0, largestNumber, 1), [](int n) { return tn::en::numberToWords(n); });
    return words;
}

Transducer name(const Transducer& value) {
    return tokensField(stringField("name", value, TagSide::write), TagSide::write);
}

Transducer plainWords() {
    const Transducer edge = anyCharacterExcept(std::string(whitespace) + edgeMarks);
    const Transducer inner = anyCharacterExcept(whitespace);
    // A word of one character needs its own branch, because the longer form reads two separate
    // edge characters. Marks are allowed inside but not at either end: "a.b" is one word, while
    // the dot of "end." is left for marks.
    const Transducer word = unionOf({edge, concat({edge, closure(inner), edge})});
    return weighted(name(word), plainWordWeight);
}

Transducer marks() {
    return weighted(name(characterIn(edgeMarks)), classWeight);
}

// Abbreviations the whitelist class expands, asked of that class so that
// both paths speak them alike.
Transducer abbreviations() {
    const char* candidates[] = {"Mr.",   "Mrs.", "Ms.",  "Dr.",  "St.",     "Prof.", "Jr.",  "Sr.",
                                "e.g.",  "i.e.", "etc.", "vs.",  "approx.", "Ave.",  "Inc.", "Ltd.",
                                "Corp.", "Co.",  "No.",  "Gov.", "Sen.",    "Rep.",  "Gen.", "Capt."};
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const char* written : candidates) {
        const std::optional<std::string> spoken = tn::en::whitelist::parse(written);
        // A candidate that the class does not know, or speaks exactly as written, gets no path
        // here.
        if (spoken && *spoken != written) pairs.emplace_back(written, *spoken);
    }
    // The dot belongs to the key, so "Mr." costs 1 as one token, against 10 + 1 for the plain word
    // "Mr" followed by a mark.
    return weighted(name(stringMap(pairs)), classWeight);
}

Transducer cardinals() {
    const Transducer& integers = cardinalWords();
    // The sign itself is dropped and becomes the field negative: "true", which verbalize turns
    // into "minus". It is written ahead of the integer, the order in which verbalize reads the
    // two.
    const Transducer negative = concat({remove(accept("-")), stringField("negative", insert("true"), TagSide::write)});
    const Transducer fields = concat({optional(negative), stringField("integer", integers, TagSide::write)});
    return weighted(tokensField(nestedField("cardinal", fields, TagSide::write), TagSide::write), classWeight);
}

Transducer money() {
    auto amount = [](int n) { return tn::en::money::amountWords(n); };
    auto cents = [](int n) { return tn::en::numberToWords(n); };
    // One dollar is kept apart from all other amounts so that each table can be tied to its own
    // form of the currency word.
    const std::pair<Transducer, const char*> dollars[] = {
        {numberWords({1}, amount), "dollar"},
        {numberWords(range(0, largestNumber, 1), amount), "dollars"},
    };
    std::vector<std::pair<std::string, std::string>> centPairs[2];
    // Cents need exactly two digits: 5 is keyed as "05", so "$3.05" matches and "$3.5" does not.
    // Slot 0 holds just "01", for the singular "cent", and slot 1 holds "02" to "99".
    for (int n = 1; n <= 99; ++n) {
        const std::string digits = (n < 10 ? "0" : "") + std::to_string(n);
        centPairs[n == 1 ? 0 : 1].emplace_back(digits, cents(n));
    }
    const std::pair<Transducer, const char*> fractions[] = {
        {optimize(stringMap(centPairs[0])), "cent"},
        {optimize(stringMap(centPairs[1])), "cents"},
    };
    std::vector<Transducer> amounts;
    for (const auto& [integer, major] : dollars) {
        // A whole amount keeps the order it is written in, currency first;
        // the verbalizer puts the words in speaking order.
        amounts.push_back(concat({remove(accept("$")), stringField("currency_maj", insert(major), TagSide::write),
                                  stringField("integer_part", integer, TagSide::write)}));
        std::vector<Transducer> centForms;
        for (const auto& [fraction, minor] : fractions) {
            centForms.push_back(concat({stringField("fractional_part", fraction, TagSide::write),
                                        stringField("currency_min", insert(minor), TagSide::write)}));
        }
        // With cents, the fields are written in speaking order, and the flag records that this
        // order must stay. The currency word is inserted after the integer, although its "$" was
        // read before it. The flag comes last because moneyWithCents reads it last.
        amounts.push_back(concat({remove(accept("$")), stringField("integer_part", integer, TagSide::write),
                                  stringField("currency_maj", insert(major), TagSide::write), remove(accept(".")),
                                  unionOf(centForms), orderFlag(TagSide::write)}));
    }
    return weighted(tokensField(nestedField("money", unionOf(amounts), TagSide::write), TagSide::write), classWeight);
}

// Wraps finished fields as one token of the given class, at the weight shared by all classes. The
// name has to match the one verbalize uses, or the token cannot be read back.
Transducer token(const char* className, const Transducer& fields) {
    return weighted(tokensField(nestedField(className, fields, TagSide::write), TagSide::write), classWeight);
}

Transducer field(const char* fieldName, const Transducer& value) {
    return stringField(fieldName, value, TagSide::write);
}

Transducer digitWord() {
    std::vector<std::pair<std::string, std::string>> pairs;
    for (int n = 0; n <= 9; ++n) pairs.emplace_back(std::to_string(n), tn::en::numberToWords(n));
    return stringMap(pairs);
}

// Digits spelled one by one, "123" as "one two three".
Transducer spelledDigits() {
    // The first digit stands outside the closure, so spaces fall between digits and never at an
    // end. Each further round reads a digit, which closure requires.
    return concat({digitWord(), closure(concat({insert(" "), digitWord()}))});
}

Transducer ordinals() {
    std::vector<std::pair<std::string, std::string>> pairs;
    for (int n = 1; n <= largestNumber; ++n) {
        // The last two digits are tested before the last one, because 11 to 13 take "th" in every
        // hundred: 112 gives 12 and "th", while 122 gives 22, then 2, and "nd". A mismatched form
        // such as "2th" has no path.
        const int tens = n % 100;
        const char* suffix = tens >= 11 && tens <= 13 ? "th"
                             : n % 10 == 1            ? "st"
                             : n % 10 == 2            ? "nd"
                             : n % 10 == 3            ? "rd"
                                                      : "th";
        pairs.emplace_back(std::to_string(n) + suffix, tn::en::ordinal::numberToOrdinalWords(n));
    }
    return token("ordinal", field("integer", optimize(stringMap(pairs))));
}

Transducer decimals() {
    const Transducer& integers = cardinalWords();
    // Both sides of the dot need a digit, so ".5" has no path. The fraction is spelled digit by
    // digit and may be of any length: "3.14" gives "one four" after the point.
    return token("decimal", concat({field("integer_part", integers), remove(accept(".")),
                                    field("fractional_part", spelledDigits())}));
}

// Unit symbols the measure class knows, each with its singular and plural
// words as that class speaks them.
Transducer measures() {
    const char* symbols[] = {"km",  "m", "cm", "mm",  "mi", "ft",  "kg", "g",  "mg", "lb",
                             "lbs", "l", "ml", "mph", "hr", "min", "GB", "MB", "%"};
    std::vector<Transducer> singularUnits;
    std::vector<Transducer> pluralUnits;
    for (const char* symbol : symbols) {
        const std::optional<std::string> one = tn::en::measure::parse(std::string("1 ") + symbol);
        const std::optional<std::string> two = tn::en::measure::parse(std::string("2 ") + symbol);
        // The unit words are found by cutting the count off a spoken sample, "one " or "two ",
        // each 4 characters long. A symbol whose samples fail to parse or do not start that way is
        // left out, since the cut would fall in the wrong place.
        if (!one || !two || one->rfind("one ", 0) != 0 || two->rfind("two ", 0) != 0) continue;
        const std::string singular = one->substr(4);
        const std::string plural = two->substr(4);
        // "5km" and "5 km" both match, and the space is dropped; a percent sign has to follow its
        // number directly.
        const Transducer spacing = std::string_view(symbol) == "%" ? accept("") : optional(remove(accept(" ")));
        singularUnits.push_back(concat({spacing, field("units", cross(symbol, singular))}));
        pluralUnits.push_back(concat({spacing, field("units", cross(symbol, plural))}));
    }
    auto count = [](const Transducer& integers) {
        return nestedField("cardinal", field("integer", integers), TagSide::write);
    };
    // The count 1 goes with singular units and every other count with plural ones, so each number
    // has just one form of the unit.
    return token("measure", unionOf({concat({count(cross("1", "one")), unionOf(singularUnits)}),
                                     concat({count(cardinalWordsButOne()), unionOf(pluralUnits)})}));
}

Transducer monthNames() {
    std::vector<std::pair<std::string, std::string>> pairs;
    const char* written[] = {"January",   "February", "March",    "April",    "May",  "June", "July", "August",
                             "September", "October",  "November", "December", "Jan",  "Feb",  "Mar",  "Apr",
                             "Jun",       "Jul",      "Aug",      "Sep",      "Sept", "Oct",  "Nov",  "Dec"};
    for (const char* month : written) {
        // Names that parseMonth does not know are skipped. Keys match exactly, with their capital
        // and without a dot after an abbreviation.
        if (const auto spoken = tn::en::date::parseMonth(month)) pairs.emplace_back(month, std::string(*spoken));
    }
    return optimize(stringMap(pairs));
}

Transducer dates() {
    std::vector<std::pair<std::string, std::string>> days;
    for (int day = 1; day <= 31; ++day) days.emplace_back(std::to_string(day), tn::en::date::ordinalWord(day));
    std::vector<std::pair<std::string, std::string>> years;
    for (int year = 1000; year <= 2099; ++year)
        years.emplace_back(std::to_string(year), tn::en::date::verbalizeYear(year));
    const Transducer monthDay =
        concat({field("month", monthNames()), remove(accept(" ")), field("day", optimize(stringMap(days)))});
    const Transducer withYear = concat({monthDay, remove(accept(", ")), field("year", optimize(stringMap(years)))});

    // A bare number or decade that the sentence search reads as a year.
    std::vector<std::pair<std::string, std::string>> yearsAlone;
    for (int year = 1000; year <= 2099; ++year) {
        const std::string digits = std::to_string(year);
        const std::string spoken = tn::en::date::verbalizeYear(year);
        // A year whose reading equals its cardinal words is left to cardinals, which covers all
        // years up to 2099. The comparison comes first, so the sentence search runs just for the
        // years where the readings differ.
        if (spoken != tn::en::numberToWords(year) && tnNormalizeSentenceWithMaxSpan(digits, 16) == spoken) {
            yearsAlone.emplace_back(digits, spoken);
        }
        if (year % 10 == 0) {
            const std::string decade = digits + "s";
            const std::string reading = tnNormalizeSentenceWithMaxSpan(decade, 16);
            // Text returned unchanged means that the search has no reading for the decade, so no
            // path is added for it.
            if (reading != decade) yearsAlone.emplace_back(decade, reading);
        }
    }
    // The three forms pair with fullDate, monthDay and year in verbalize. A lone year has a single
    // field and so carries no order flag.
    return token("date",
                 unionOf({concat({withYear, orderFlag(TagSide::write)}), concat({monthDay, orderFlag(TagSide::write)}),
                          field("year", optimize(stringMap(yearsAlone)))}));
}

Transducer times() {
    std::vector<std::pair<std::string, std::string>> hours;
    for (int hour = 1; hour <= 12; ++hour) hours.emplace_back(std::to_string(hour), tn::en::numberToWords(hour));
    std::vector<std::pair<std::string, std::string>> minutes;
    // Minutes start at 1: "05" becomes "oh five", and "00" is left to the second branch below,
    // which drops ":00" and writes no minutes field.
    for (int minute = 1; minute <= 59; ++minute) {
        minutes.emplace_back((minute < 10 ? "0" : "") + std::to_string(minute),
                             (minute < 10 ? "oh " : "") + tn::en::numberToWords(minute));
    }
    const Transducer suffix =
        stringMap({{"am", "AM"}, {"pm", "PM"}, {"AM", "AM"}, {"PM", "PM"}, {"a.m.", "AM"}, {"p.m.", "PM"}});
    const Transducer hourField = field("hours", optimize(stringMap(hours)));
    // The suffix is required, with or without a space before it, so "3:30" alone has no path here
    // while "3:30pm" and "3:30 p.m." both have one.
    const Transducer suffixField = concat({optional(remove(accept(" "))), field("suffix", suffix)});
    return token(
        "time",
        unionOf({concat({hourField, remove(accept(":")), field("minutes", optimize(stringMap(minutes))), suffixField}),
                 concat({hourField, remove(accept(":00")), suffixField})}));
}

Transducer telephones() {
    // Reads exactly `count` digits and writes their words with a space between neighbours;
    // digits(3) turns "123" into "one two three". The hyphens between groups become ", " in the
    // callers below.
    auto digits = [](int count) {
        std::vector<Transducer> parts;
        for (int index = 0; index < count; ++index) {
            if (index > 0) parts.push_back(insert(" "));
            parts.push_back(digitWord());
        }
        return concat(parts);
    };
    const Transducer number = concat({digits(3), cross("-", ", "), digits(3), cross("-", ", "), digits(4)});
    const Transducer bracketed =
        concat({remove(accept("(")), digits(3), cross(") ", ", "), digits(3), cross("-", ", "), digits(4)});
    return token("telephone", field("number_part", unionOf({number, bracketed})));
}

// Fractions with small terms, split into the words of the numerator and
// of the denominator as the fraction class speaks them ("3/4" is "three
// quarters", "1/2" "one half").
Transducer fractions() {
    std::vector<Transducer> pairs;
    for (int numerator = 1; numerator <= 20; ++numerator) {
        for (int denominator = 2; denominator <= 20; ++denominator) {
            const std::string written = std::to_string(numerator) + "/" + std::to_string(denominator);
            const std::optional<SpokenSpan> spoken = tnParseSpan(written);
            const std::string numeratorWords = tn::en::numberToWords(numerator);
            // The split works when the spoken form opens with the numerator's words and a space;
            // any other pair is skipped. For "3/4", "three" has 5 characters, so cutting at 5 + 1
            // = 6 leaves "quarters" as the denominator.
            if (!spoken || spoken->text.rfind(numeratorWords + " ", 0) != 0) continue;
            pairs.push_back(
                concat({field("numerator", cross(std::to_string(numerator), numeratorWords)), remove(accept("/")),
                        field("denominator",
                              cross(std::to_string(denominator), spoken->text.substr(numeratorWords.size() + 1)))}));
        }
    }
    return token("fraction", optimize(unionOf(pairs)));
}

Transducer electronicAddresses() {
    const Transducer letters = plus(characterIn("abcdefghijklmnopqrstuvwxyz"));
    const Transducer dotted = concat({letters, closure(concat({cross(".", " dot "), letters}))});
    // The last label must be one of the four listed endings. Any labels before it go through the
    // closure, so "a.b.com" becomes "a dot b dot com".
    const Transducer domain = concat({letters, closure(concat({cross(".", " dot "), letters})), cross(".", " dot "),
                                      stringMap({{"com", "com"}, {"org", "org"}, {"net", "net"}, {"edu", "edu"}})});
    const Transducer email = concat({field("username", dotted), remove(accept("@")), field("domain", domain)});
    // Web addresses: an optional scheme, spelled out, and a host name.
    const Transducer protocol =
        field("protocol", stringMap({{"https://", "HTTPS colon slash slash"}, {"http://", "HTTP colon slash slash"}}));
    // "www" also matches as an ordinary label of letters. The -0.5 brings the token to 0.5 against
    // 1.0, so the spelled-out "WWW dot" wins over "www dot".
    const Transducer host = field("domain", concat({optional(cross("www.", "WWW dot ", -0.5f)), domain}));
    return token("electronic", unionOf({email, concat({optional(protocol), host})}));
}

// A field's value as the verbalizer reads it.
Transducer spokenValue() {
    // Stopping at the quote keeps the value inside its own field, and needing at least one
    // character means that an empty field is not read.
    return plus(anyCharacterExcept("\""));
}

Transducer readField(const char* fieldName, const Transducer& value) {
    return stringField(fieldName, value, TagSide::read);
}

} // namespace

Transducer classify() {
    // Adding a class takes a branch here and one in verbalize that reads the same fields; without
    // the second, its tokens cannot be spoken.
    return sentenceOf(unionOf({plainWords(), marks(), abbreviations(), cardinals(), money(), ordinals(), decimals(),
                               measures(), dates(), times(), telephones(), electronicAddresses(), fractions()}));
}

Transducer verbalize() {
    // The space is tied to the sign inside the optional part, so a positive number starts without
    // one.
    const Transducer cardinal =
        nestedField("cardinal",
                    concat({optional(concat({readField("negative", cross("true", "minus")), insert(" ")})),
                            readField("integer", spokenValue())}),
                    TagSide::read);
    // Reads the integer before the currency, the reverse of what money writes for whole amounts.
    // Those tokens carry no order flag, and this branch matches once their fields are put in this
    // order.
    const Transducer wholeMoney = nestedField(
        "money",
        concat({readField("integer_part", spokenValue()), insert(" "), readField("currency_maj", spokenValue())}),
        TagSide::read);
    const Transducer moneyWithCents = nestedField(
        "money",
        concat({readField("integer_part", spokenValue()), insert(" "), readField("currency_maj", spokenValue()),
                insert(" "), readField("fractional_part", spokenValue()), insert(" "),
                readField("currency_min", spokenValue()), orderFlag(TagSide::read)}),
        TagSide::read);
    // Puts one space between neighbouring fields and none at the ends. It reads no order flag, so
    // it suits just the token forms that are written without one.
    auto speak = [](const char* className, std::vector<Transducer> fields) {
        std::vector<Transducer> spaced;
        for (Transducer& part : fields) {
            if (!spaced.empty()) spaced.push_back(insert(" "));
            spaced.push_back(std::move(part));
        }
        return nestedField(className, concat(spaced), TagSide::read);
    };
    const Transducer any = spokenValue();
    const Transducer ordinal = speak("ordinal", {readField("integer", any)});
    const Transducer decimal = nestedField(
        "decimal", concat({readField("integer_part", any), insert(" point "), readField("fractional_part", any)}),
        TagSide::read);
    const Transducer measure =
        speak("measure", {nestedField("cardinal", readField("integer", any), TagSide::read), readField("units", any)});
    // The flag is read at the end, where dates writes it; without that step a token carrying the
    // flag would not match.
    const Transducer fullDate = nestedField("date",
                                            concat({readField("month", any), insert(" "), readField("day", any),
                                                    insert(", "), readField("year", any), orderFlag(TagSide::read)}),
                                            TagSide::read);
    const Transducer monthDay = nestedField(
        "date", concat({readField("month", any), insert(" "), readField("day", any), orderFlag(TagSide::read)}),
        TagSide::read);
    const Transducer year = speak("date", {readField("year", any)});
    const Transducer time =
        speak("time", {readField("hours", any), readField("minutes", any), readField("suffix", any)});
    // Serves times on the full hour, whose tokens have no minutes field.
    const Transducer hourTime = speak("time", {readField("hours", any), readField("suffix", any)});
    const Transducer telephone = speak("telephone", {readField("number_part", any)});
    const Transducer email = nestedField(
        "electronic", concat({readField("username", any), insert(" at "), readField("domain", any)}), TagSide::read);
    const Transducer web = nestedField(
        "electronic", concat({optional(concat({readField("protocol", any), insert(" ")})), readField("domain", any)}),
        TagSide::read);
    // Joins the two halves that fractions split: "three" and "quarters" become "three quarters".
    const Transducer fraction = speak("fraction", {readField("numerator", any), readField("denominator", any)});
    return optimize(unionOf({nameVerbalizer(), tokensField(unionOf({cardinal, wholeMoney, moneyWithCents, ordinal,
                                                                    decimal, measure, fullDate, monthDay, year, time,
                                                                    hourTime, telephone, email, web, fraction}),
                                                           TagSide::read)}));
}

Transducer post() {
    // ``word" becomes "word"; everything else passes.
    const Transducer quoted =
        concat({cross("``", "\""), plus(anyCharacterExcept(std::string(whitespace) + "\"`")), accept("\"")});
    const Transducer other = anyCharacterExcept("");
    // Each character passed through costs 1, while a rewritten quotation costs nothing, so the
    // rewrite wins wherever it fits. For ``word" that is 0 against 7. Whitespace is excluded
    // inside the quotation, so one that spans several words passes unchanged, and empty text is
    // accepted as it is.
    return optimize(closure(unionOf({weighted(other, 1.0f), quoted})));
}

} // namespace textnorm::grammars::english
