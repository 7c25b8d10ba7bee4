/*
 * Turns a whole number into words by splitting it into thousands, hundreds and a rest, or into
 * single digits, and looking the parts up in constant tables. The public function of each language
 * handles the thousands or the whole number, with helpers for the smaller parts where the language
 * needs them. The tables are indexed without a check, so callers must stay within 0 to 9999.
 * Nothing is kept between calls. The grammar builder also relies on the words of 1000 to 9999
 * being those of the thousands followed by a rest that is the same after every thousand, and
 * throws when a change breaks this.
 */
#include "LanguageNumbers.h"

#include <array>
#include <string_view>

namespace textnorm::grammars::numbers {

namespace {

// The separator appears just when both sides have words, so an exact thousand such as 2000 ends as
// "dos mil" with no trailing space.
std::string joined(std::string first, const std::string& second, std::string_view separator = " ") {
    if (first.empty()) return second;
    if (second.empty()) return first;
    return first + std::string(separator) + second;
}

// Indexed by the number itself: up to 29 Spanish uses single words, and from 30 on it joins tens
// and units with "y".
constexpr std::array<std::string_view, 30> spanishBelowThirty{
    "cero",         "uno",         "dos",        "tres",        "cuatro",     "cinco",      "seis",      "siete",
    "ocho",         "nueve",       "diez",       "once",        "doce",       "trece",      "catorce",   "quince",
    "dieciséis",    "diecisiete",  "dieciocho",  "diecinueve",  "veinte",     "veintiuno",  "veintidós", "veintitrés",
    "veinticuatro", "veinticinco", "veintiséis", "veintisiete", "veintiocho", "veintinueve"};
// The first three entries are placeholders that keep the index equal to the tens digit; numbers
// below 30 come from the table above.
constexpr std::array<std::string_view, 10> spanishTens{"",          "",        "",        "treinta", "cuarenta",
                                                       "cincuenta", "sesenta", "setenta", "ochenta", "noventa"};
constexpr std::array<std::string_view, 10> spanishHundreds{
    "",           "ciento",      "doscientos",  "trescientos", "cuatrocientos",
    "quinientos", "seiscientos", "setecientos", "ochocientos", "novecientos"};

std::string spanishBelowHundred(int n) {
    if (n < 30) return std::string(spanishBelowThirty[n]);
    std::string words(spanishTens[n / 10]);
    // 45 gives "cuarenta y cinco", while 40 stops at the tens so that "cero" is not added.
    return n % 10 == 0 ? words : words + " y " + std::string(spanishBelowThirty[n % 10]);
}

std::string spanishBelowThousand(int n) {
    // Exactly 100 has its own form; the table's "ciento" serves 101 to 199, as in "ciento cinco".
    if (n == 100) return "cien";
    if (n < 100) return spanishBelowHundred(n);
    return joined(std::string(spanishHundreds[n / 100]), n % 100 ? spanishBelowHundred(n % 100) : "");
}

constexpr std::array<std::string_view, 20> frenchBelowTwenty{
    "zéro", "un",   "deux",  "trois",  "quatre",   "cinq",   "six",   "sept",     "huit",     "neuf",
    "dix",  "onze", "douze", "treize", "quatorze", "quinze", "seize", "dix-sept", "dix-huit", "dix-neuf"};
// Ends at sixty because seventy to ninety-nine are built from "soixante" and "quatre-vingt".
constexpr std::array<std::string_view, 7> frenchTens{"", "", "vingt", "trente", "quarante", "cinquante", "soixante"};

std::string frenchBelowHundred(int n) {
    if (n < 20) return std::string(frenchBelowTwenty[n]);
    // Seventy and ninety count on from sixty and eighty with the teens.
    const int tens = n / 10;
    // The rest runs from 0 to 19, so 91 takes 11 and gives "quatre-vingt-onze". This branch
    // returns before the "et" rule below, as 81 is "quatre-vingt-un", and only a bare 80 carries
    // the plural s.
    if (tens >= 8) {
        const int rest = n - 80;
        if (rest == 0) return "quatre-vingts";
        return "quatre-vingt-" + std::string(frenchBelowTwenty[rest]);
    }
    const std::string base(tens == 7 ? frenchTens[6] : frenchTens[tens]);
    // For the seventies the rest is 10 to 19: 71 gives 11 and "soixante et onze", 75 gives 15 and
    // "soixante-quinze".
    const int rest = tens == 7 ? n - 60 : n % 10;
    if (rest == 0) return base;
    if (rest == 1 || rest == 11) return base + " et " + std::string(frenchBelowTwenty[rest]);
    return base + "-" + std::string(frenchBelowTwenty[rest]);
}

std::string frenchBelowThousand(int n) {
    if (n < 100) return frenchBelowHundred(n);
    const int hundreds = n / 100;
    const int rest = n % 100;
    // A single hundred is plain "cent", without "un" before it.
    std::string words = hundreds == 1 ? "cent" : std::string(frenchBelowTwenty[hundreds]) + " cent";
    // "Cents" takes its plural only when nothing follows it.
    if (hundreds > 1 && rest == 0) words += "s";
    return rest ? words + " " + frenchBelowHundred(rest) : words;
}

constexpr std::array<std::string_view, 20> germanBelowTwenty{
    "null", "eins", "zwei",  "drei",     "vier",     "fünf",     "sechs",    "sieben",   "acht",     "neun",
    "zehn", "elf",  "zwölf", "dreizehn", "vierzehn", "fünfzehn", "sechzehn", "siebzehn", "achtzehn", "neunzehn"};
constexpr std::array<std::string_view, 10> germanTens{"",        "",        "zwanzig", "dreißig", "vierzig",
                                                      "fünfzig", "sechzig", "siebzig", "achtzig", "neunzig"};

// One as the first part of a compound is "ein": einhundert, einundzwanzig.
std::string germanLeading(int digit) {
    // Meant for a one with more of the word after it; a final one goes through germanBelowHundred
    // and stays "eins", so 101 is "einhunderteins".
    return digit == 1 ? "ein" : std::string(germanBelowTwenty[digit]);
}

std::string germanBelowHundred(int n) {
    if (n < 20) return std::string(germanBelowTwenty[n]);
    const std::string tens(germanTens[n / 10]);
    // Units come before tens: 34 is "vier", "und", "dreißig" in one word.
    return n % 10 == 0 ? tens : germanLeading(n % 10) + "und" + tens;
}

constexpr std::array<std::string_view, 10> chineseDigits{"零", "一", "二", "三", "四", "五", "六", "七", "八", "九"};
// Indexed by the power of ten; the ones place has no unit character. Mandarin and Japanese share
// this table and the digits above.
constexpr std::array<std::string_view, 4> chineseUnits{"", "十", "百", "千"};

// Indexed by the number itself. Each number below 100 has its own entry, so nothing is composed
// from tens and units, and the order of the entries must not change.
constexpr std::array<std::string_view, 100> hindiBelowHundred{
    "शून्य",   "एक",      "दो",     "तीन",    "चार",    "पाँच",    "छह",      "सात",    "आठ",      "नौ",
    "दस",    "ग्यारह",   "बारह",   "तेरह",    "चौदह",   "पंद्रह",   "सोलह",    "सत्रह",   "अठारह",   "उन्नीस",
    "बीस",   "इक्कीस",   "बाईस",   "तेईस",    "चौबीस",  "पच्चीस",  "छब्बीस",   "सत्ताईस", "अट्ठाईस",  "उनतीस",
    "तीस",   "इकतीस",   "बत्तीस",  "तैंतीस",   "चौंतीस",  "पैंतीस",   "छत्तीस",   "सैंतीस",   "अड़तीस",   "उनतालीस",
    "चालीस", "इकतालीस", "बयालीस", "तैंतालीस", "चवालीस", "पैंतालीस", "छियालीस", "सैंतालीस", "अड़तालीस", "उनचास",
    "पचास",  "इक्यावन",  "बावन",   "तिरपन",  "चौवन",   "पचपन",   "छप्पन",    "सत्तावन", "अट्ठावन",  "उनसठ",
    "साठ",   "इकसठ",    "बासठ",   "तिरसठ",  "चौंसठ",   "पैंसठ",    "छियासठ",  "सड़सठ",   "अड़सठ",    "उनहत्तर",
    "सत्तर",  "इकहत्तर",  "बहत्तर",  "तिहत्तर", "चौहत्तर", "पचहत्तर", "छिहत्तर",  "सतहत्तर", "अठहत्तर",  "उन्यासी",
    "अस्सी",  "इक्यासी",  "बयासी",  "तिरासी", "चौरासी", "पचासी",  "छियासी",  "सत्तासी", "अट्ठासी",  "नवासी",
    "नब्बे",   "इक्यानबे",  "बानबे",   "तिरानबे", "चौरानबे", "पंचानबे",  "छियानबे",  "सत्तानबे", "अट्ठानबे",  "निन्यानबे"};

} // namespace

std::string spanish(int n) {
    if (n < 1000) return spanishBelowThousand(n);
    const int thousands = n / 1000;
    // One thousand is "mil" alone. For larger numbers the count is a single digit from 2 to 9, so
    // 2345 starts with "dos mil".
    const std::string head = thousands == 1 ? "mil" : spanishBelowThousand(thousands) + " mil";
    // The remainder is tested first because zero would be spoken as "cero" after an exact
    // thousand.
    return joined(head, n % 1000 ? spanishBelowThousand(n % 1000) : "");
}

std::string french(int n) {
    if (n < 1000) return frenchBelowThousand(n);
    const int thousands = n / 1000;
    // "Mille" takes no plural, unlike "cent": 2200 is "deux mille deux cents".
    const std::string head = thousands == 1 ? "mille" : std::string(frenchBelowTwenty[thousands]) + " mille";
    return joined(head, n % 1000 ? frenchBelowThousand(n % 1000) : "");
}

std::string german(int n) {
    // Also the path for 0, which gives "null"; past this line a zero part adds no words.
    if (n < 100) return germanBelowHundred(n);
    std::string words;
    if (n >= 1000) words += germanLeading(n / 1000) + "tausend";
    // The hundreds digit alone: 1234 / 100 is 12, and 12 % 10 is 2, giving
    // "eintausendzweihundertvierunddreißig".
    if (n / 100 % 10) words += germanLeading(n / 100 % 10) + "hundert";
    if (n % 100) words += germanBelowHundred(n % 100);
    return words;
}

std::string mandarin(int n) {
    if (n == 0) return std::string(chineseDigits[0]);
    // Ten to nineteen drop the leading one (十五); inside a larger number it
    // stays (一百一十). A run of zeros between digits is read as one 零.
    if (n >= 10 && n < 20) return "十" + (n % 10 ? std::string(chineseDigits[n % 10]) : std::string());
    std::string words;
    bool pendingZero = false;
    for (int place = 3; place >= 0; --place) {
        int divisor = 1;
        for (int i = 0; i < place; ++i) divisor *= 10;
        const int digit = n / divisor % 10;
        if (digit == 0) {
            // Zeros before the first digit are ignored, and zeros at the end stay pending without
            // being written. So 1005 sets the flag twice but gets one 零, 一千零五, and 1100 is 一千一百.
            pendingZero = !words.empty();
            continue;
        }
        if (pendingZero) words += chineseDigits[0];
        pendingZero = false;
        words += std::string(chineseDigits[digit]) + std::string(chineseUnits[place]);
    }
    return words;
}

std::string japanese(int n) {
    if (n == 0) return "零";
    // Zeros are silent, and a one before ten, hundred or thousand is not
    // read: 百五, 千二十.
    std::string words;
    int divisor = 1000;
    for (int place = 3; place >= 0; --place, divisor /= 10) {
        const int digit = n / divisor % 10;
        if (digit == 0) continue;
        // A one in the last place is still read, since no unit stands for it: 1011 is 千十一.
        if (digit != 1 || place == 0) words += chineseDigits[digit];
        words += chineseUnits[place];
    }
    return words;
}

std::string hindi(int n) {
    if (n < 100) return std::string(hindiBelowHundred[n]);
    std::string words;
    if (n >= 1000) words = std::string(hindiBelowHundred[n / 1000]) + " हज़ार";
    // Below 1000 the words are still empty here, and joined then adds no leading space: 105 is "एक
    // सौ पाँच". A one is spoken before both hundred and thousand.
    if (n / 100 % 10) words = joined(words, std::string(hindiBelowHundred[n / 100 % 10]) + " सौ");
    if (n % 100) words = joined(words, std::string(hindiBelowHundred[n % 100]));
    return words;
}

} // namespace textnorm::grammars::numbers
