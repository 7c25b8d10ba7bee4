// The grammar path as the engine runs it (the search that settles the text
// piece by piece) against the whole-text composition it replaced, on a
// corpus of long mixed texts in every language: both must give the same
// result on every text. Prints the number of texts compared and agreeing,
// each disagreement in full, and the time both paths took.
//
//   text_normalization_path_comparison [texts per language]
//
// Exits 1 when any text disagrees.

#include "fst/BuiltInGrammars.h"
#include "fst/Driver.h"
#include "fst/Engine.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using textnorm::FstLanguage;

// A xorshift generator whose sequence depends only on the seed, so a text that disagrees can be
// produced again by another run. The state must start nonzero, because shifts and exclusive-ors of
// zero stay zero for good.
struct Random {
    std::uint64_t state;
    std::uint64_t next() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    }
    // Gives 0 to count - 1, so below(7) ends at 6. The count must not be zero, as it is the
    // divisor.
    std::size_t below(std::size_t count) { return static_cast<std::size_t>(next() % count); }
};

std::string number(Random& random) {
    // Up to seven digits: numbers past the grammars' tables are read in
    // several equally weighted ways, which is where two searches could part.
    const std::size_t digits = 1 + random.below(7);
    // The first digit is drawn from 1 to 9, so there is no leading zero and the value lies between
    // 1 and 9999999.
    std::string text(1, static_cast<char>('1' + random.below(9)));
    while (text.size() < digits) text += static_cast<char>('0' + random.below(10));
    return text;
}

// Fills one of the sentence templates below with drawn values. The number, day and year are drawn
// before the template is picked, so they advance the generator even when the chosen sentence uses
// none of them.
std::string englishPiece(Random& random) {
    const std::string n = number(random);
    const std::string day = std::to_string(1 + random.below(31));
    const std::string year = std::to_string(1000 + random.below(1100));
    switch (random.below(24)) {
    case 0:
        return "The fee is $" + n + ".";
    case 1:
        // Cents start at 10, which keeps them at two digits without padding: the amounts run from
        // $0.10 to $9999.99.
        return "It costs $" + std::to_string(random.below(10000)) + "." + std::to_string(10 + random.below(90)) + ".";
    case 2:
        return "We met on January " + day + ", " + year + ".";
    case 3:
        return "on May " + day + " at " + std::to_string(1 + random.below(12)) + ":" +
               std::to_string(10 + random.below(50)) + (random.below(2) ? " pm" : "am");
    case 4:
        return "I ran " + n + " km, then " + n + "kg and " + n + "% more";
    case 5:
        // The suffix is fixed whatever the number, so forms such as 2th and 21th occur beside 4th.
        return "the " + std::to_string(1 + random.below(9999)) + "th time";
    case 6:
        return "Call 555-123-4567 or (555) 123-4567 now.";
    case 7:
        return "Write to john.smith@example.com or visit https://www.example.org soon.";
    case 8:
        return "It was -" + n + " outside in the " + std::to_string(1000 + 10 * random.below(110)) + "s.";
    case 9:
        return "Mr. Smith, Dr. Brown and Prof. Lee (etc.) agreed!";
    case 10:
        // The numerator is 1 to 20 and the denominator 2 to 20, so zero never divides, while
        // improper fractions such as 20/3 do occur.
        return "About " + std::to_string(1 + random.below(20)) + "/" + std::to_string(2 + random.below(19)) +
               " of them said ``yes\" quietly.";
    case 11:
        return year;
    case 12:
        // Joins the digits to themselves, 123 becoming 123123, which gives runs of up to 14
        // digits.
        return n + n;
    case 13:
        return "x-ray " + n + "-" + n + " ... wait?!";
    case 14:
        return "Grüße aus Köln, 日本 " + n + " und so.";
    case 15:
        // Splits a date with a newline and a tab, so white space other than blanks falls inside a
        // single expression.
        return "January\n" + day + ",\t" + year;
    case 16:
        return "3.5 and 10.25 and ." + n + " and " + n + ".";
    case 17:
        return "at 10:30 am and 7:00pm and 12:00 a.m. sharp";
    case 18:
        return "\"quoted\" [bracketed] {braced} 'single' `tick`";
    case 19:
        return "w w w dot example dot com";
    case 20:
        return "$1 and $1.01 and $0.99";
    case 21:
        return "Sept " + day + " or Dec " + day + ", " + year;
    // Picks 22 and 23 both land here, making the sentence without any number twice as likely as
    // each other template.
    default:
        return "the quick brown fox jumps over the lazy dog";
    }
}

// Picks 2 and 3 share the last branch of each conditional, so the third form of a language makes
// up about half of its pieces.
std::string otherPiece(FstLanguage language, Random& random) {
    const std::string n = number(random);
    const std::size_t pick = random.below(4);
    switch (language) {
    case FstLanguage::es:
        return pick == 0 ? "Tengo " + n + " manzanas y 3 peras." : pick == 1 ? "La sala " + n + ", ¿verdad?" : n + n;
    case FstLanguage::fr:
        return pick == 0 ? "J'ai " + n + " pommes." : pick == 1 ? "La salle " + n + " est là." : "l'an " + n;
    case FstLanguage::de:
        return pick == 0 ? "Ich habe " + n + " Äpfel." : pick == 1 ? "Raum " + n + "." : "Sie wurde " + n + " geboren.";
    case FstLanguage::zh:
        return pick == 0 ? "我有" + n + "个苹果。" : pick == 1 ? "会议在" + n + "号房间。" : n + "年";
    case FstLanguage::ja:
        return pick == 0 ? "りんごが" + n + "個あります。" : pick == 1 ? "午後" + n + "時に会いましょう" : n;
    case FstLanguage::hi:
        return pick == 0 ? "मेरे पास " + n + " सेब हैं।" : pick == 1 ? "बैठक कमरा " + n + " में है।" : n;
    // textOf sends English to englishPiece, so this case only completes the switch; it would fall
    // through to the bare number.
    case FstLanguage::en:
        break;
    }
    return n;
}

std::string separator(Random& random, FstLanguage language) {
    // Half of the Chinese and Japanese draws stop here with no separator. With the empty entry of
    // the table below, 1/2 + 1/16, or about 9 in 16, of their pieces join directly.
    if ((language == FstLanguage::zh || language == FstLanguage::ja) && random.below(2)) return "";
    const char* separators[] = {" ", " ", " ", "  ", "\n", "\t", " \n ", ""};
    // The bound must equal the number of entries in the table. The repeated single space makes it
    // the likeliest choice, 3 in 8.
    return separators[random.below(8)];
}

// A text of about `bytes` bytes, with white space at its edges now and then.
std::string textOf(FstLanguage language, Random& random, std::size_t bytes) {
    std::string text = random.below(5) == 0 ? " " : "";
    // The size is tested before a piece is added, so the text may pass the target by up to one
    // piece and its separator. It counts UTF-8 bytes: a Chinese character usually takes three.
    while (text.size() < bytes) {
        text += language == FstLanguage::en ? englishPiece(random) : otherPiece(language, random);
        text += separator(random, language);
    }
    return text;
}

const char* codeOf(FstLanguage language) {
    // Indexed by the enumerator's value, so the order here must follow that of FstLanguage, and a
    // new language needs its entry.
    constexpr const char* codes[] = {"en", "es", "fr", "de", "zh", "ja", "hi"};
    return codes[static_cast<std::size_t>(language)];
}

} // namespace

int main(int argc, char** argv) {
    // An argument that is not a number parses as 0; no text is then compared and the exit status
    // is 0.
    const std::size_t perLanguage = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 40;
    std::size_t compared = 0;
    std::size_t agreeing = 0;
    double searchSeconds = 0;
    double compositionSeconds = 0;
    std::size_t totalBytes = 0;
    for (const FstLanguage language : {FstLanguage::en, FstLanguage::es, FstLanguage::fr, FstLanguage::de,
                                       FstLanguage::zh, FstLanguage::ja, FstLanguage::hi}) {
        // Slots are indexed by the grammar's kind. The first two are required, while the third may
        // stay null and is handed on as a pointer.
        const textnorm::Grammar* grammars[3] = {nullptr, nullptr, nullptr};
        for (const textnorm::BuiltInGrammar& stored : textnorm::builtInGrammars) {
            if (stored.language == language)
                grammars[static_cast<std::size_t>(stored.kind)] = textnorm::loadedBuiltInGrammar(stored.id);
        }
        if (!grammars[0] || !grammars[1]) {
            std::fprintf(stderr, "%s: grammars failed to load\n", codeOf(language));
            return 1;
        }
        const std::string_view joiner = language == FstLanguage::zh || language == FstLanguage::ja ? "" : " ";
        // Each language seeds its own generator, so its texts do not depend on the other
        // languages, and a larger count keeps the earlier texts and adds new ones after them.
        Random random{0x9E3779B97F4A7C15ull + static_cast<std::uint64_t>(language)};
        for (std::size_t index = 0; index < perLanguage; ++index) {
            // From a few words to a few paragraphs; the whole-text
            // composition takes milliseconds per byte, which bounds them.
            const std::size_t bytes = 20 + random.below(language == FstLanguage::en ? 900 : 1500);
            const std::string text = textOf(language, random, bytes);
            const auto start = std::chrono::steady_clock::now();
            const std::string searched =
                textnorm::driver::normalize(*grammars[0], *grammars[1], grammars[2], text, joiner);
            const auto middle = std::chrono::steady_clock::now();
            // Only the last argument differs from the call above, so a different result comes from
            // how the grammars are applied.
            const std::string composed = textnorm::driver::normalize(*grammars[0], *grammars[1], grammars[2], text,
                                                                     joiner, textnorm::engine::applyByComposition);
            const auto end = std::chrono::steady_clock::now();
            searchSeconds += std::chrono::duration<double>(middle - start).count();
            compositionSeconds += std::chrono::duration<double>(end - middle).count();
            totalBytes += text.size();
            ++compared;
            if (searched == composed) {
                ++agreeing;
            } else {
                // The brackets make white space at the edges visible, which a disagreement may
                // consist of.
                std::printf("DIFFERS (%s): [%s]\n  search:      [%s]\n  composition: [%s]\n", codeOf(language),
                            text.c_str(), searched.c_str(), composed.c_str());
            }
        }
        // Progress goes to stderr, leaving the report on stdout free of it.
        std::fprintf(stderr, "%s done\n", codeOf(language));
    }
    std::printf("%zu texts (%zu bytes) compared, %zu agree, %zu differ\n", compared, totalBytes, agreeing,
                compared - agreeing);
    std::printf("search %.2f s, whole-text composition %.2f s\n", searchSeconds, compositionSeconds);
    return agreeing == compared ? 0 : 1;
}
