// The grammar path on long texts through the C entry point: one call of
// nemo_tn_fst on a mixed text of a given size, its time and the process's
// peak memory during the call. One measured call per process, so that what
// an earlier call left on the heap never counts; a script runs the program
// several times and alternates builds (see long-text-runs.sh).
//
//   text_normalization_long_text_benchmark <language> <bytes>
//
// where the language is a code of nemo_tn_fst, or "written" or "spoken" for
// the two sentence searches over English (nemo_tn_normalize_sentence and
// nemo_normalize_sentence).
//
// prints one line: language, bytes, seconds, peak resident megabytes during
// the call, and microseconds per byte. Only the C interface is used, so the
// same source measures any build of the engine.

#include "ProcessStatus.h"
#include "text_normalization.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Sentences with amounts, dates, times, measures, numbers, telephone
// numbers, addresses and abbreviations among ordinary words; the numbers
// change from round to round so that no two stretches of the text repeat.
std::string englishSentence(std::size_t round) {
    const std::string n = std::to_string(round % 9000 + 12);
    const std::string small = std::to_string(round % 89 + 2);
    switch (round % 12) {
    case 0:
        return "The fee is $" + small + ".";
    case 1:
        return "It costs $" + small + ".50, and Mr. Smith agreed.";
    case 2:
        return "We met on January " + std::to_string(round % 28 + 1) + ", 2020 at 10:30 am.";
    case 3:
        return "I ran " + small + " km today, and the bag weighs 12 kg.";
    case 4:
        return "It was the " + small + "th time (really) that prices rose " + small + "% in 2019.";
    case 5:
        return "Call 555-123-4567 now or write to john.smith@example.com soon.";
    case 6:
        return "It was -3 outside; music of the 1990s played while " + n + " people waited.";
    case 7:
        return "She paid $1.01 for it, then left at 7:05 pm on May 3.";
    case 8:
        return "Visit https://example.org for the 3/4 of a plan, Dr. Brown said!";
    case 9:
        return "Room " + n + " holds " + small + " chairs and 2.5 tables, doesn't it?";
    case 10:
        return "The quick brown fox jumps over the lazy dog near " + n + " Main St.";
    default:
        return "In " + std::to_string(1900 + round % 120) + " the town had " + n + " houses and 1 church.";
    }
}

std::string otherSentence(std::string_view language, std::size_t round) {
    const std::string n = std::to_string(round % 9000 + 12);
    const std::string small = std::to_string(round % 89 + 2);
    if (language == "es") {
        switch (round % 4) {
        case 0:
            return "Tengo " + small + " manzanas y 3 peras.";
        case 1:
            return "La reunión es en la sala " + n + ", ¿verdad?";
        case 2:
            return "Nació en " + std::to_string(1900 + round % 120) + " y vivió " + small + " años.";
        default:
            return "El tren sale a las " + small + " y llega con " + n + " pasajeros.";
        }
    }
    if (language == "de") {
        switch (round % 4) {
        case 0:
            return "Ich habe " + small + " Äpfel und 3 Birnen.";
        case 1:
            return "Das Treffen ist in Raum " + n + ".";
        case 2:
            return "Sie wurde " + std::to_string(1900 + round % 120) + " geboren und lebte " + small + " Jahre.";
        default:
            return "Der Zug fährt um " + small + " Uhr mit " + n + " Fahrgästen ab.";
        }
    }
    // French
    switch (round % 4) {
    case 0:
        return "J'ai " + small + " pommes et 3 poires.";
    case 1:
        return "La réunion est dans la salle " + n + ".";
    case 2:
        return "Elle est née en " + std::to_string(1900 + round % 120) + " et a vécu " + small + " ans.";
    default:
        return "Le train part à " + small + " heures avec " + n + " voyageurs.";
    }
}

// English as a recognizer writes it out, for the spoken-to-written search.
std::string spokenSentence(std::size_t round) {
    const char* numbers[] = {"twenty five", "three hundred and twelve", "seven", "forty two", "one thousand and one"};
    const std::string n = numbers[round % 5];
    switch (round % 8) {
    case 0:
        return "it costs " + n + " dollars and fifty cents";
    case 1:
        return "we met on january fifth twenty twenty at ten thirty a m";
    case 2:
        return "visit our website at w w w dot example dot com for more information";
    case 3:
        return "mail john at example dot com about the " + n + " boxes";
    case 4:
        return "she ran " + n + " kilometers in one hour period";
    case 5:
        return "call five five five one two three four five six seven now";
    case 6:
        return "it was the fifth time that prices rose ten percent comma she said";
    default:
        return "the quick brown fox jumps over the lazy dog near " + n + " main street";
    }
}

// Sentences joined by single spaces, with a line break after every eighth,
// cut at the last sentence that fits and padded with words to the size.
std::string textOf(std::string_view language, std::size_t bytes) {
    std::string text;
    for (std::size_t round = 0;; ++round) {
        const std::string sentence = language == "spoken" ? spokenSentence(round)
                                     : language == "en" || language == "written"
                                         ? englishSentence(round)
                                         : otherSentence(language, round);
        const std::string separator = text.empty() ? "" : round % 8 == 0 ? "\n" : " ";
        if (text.size() + separator.size() + sentence.size() > bytes) break;
        text += separator + sentence;
    }
    while (text.size() + 5 <= bytes) text += " word";
    while (text.size() < bytes) text += "s";
    return text;
}

void resetPeakMemory() {
    // Writing 5 sets the peak resident size back to the current one.
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <language> <bytes>\n", argv[0]);
        return 64;
    }
    const std::string language = argv[1];
    const std::size_t bytes = std::strtoull(argv[2], nullptr, 10);
    const std::string text = textOf(language, bytes);

    // The sentence searches, with their tables built by a first call: the
    // written-to-spoken one ("written") and the spoken-to-written one
    // ("spoken"). Any other name is a language of the grammar path, whose
    // first call loads the grammars; that is not measured either.
    const auto call = [&](const char* input) {
        if (language == "written") return nemo_tn_normalize_sentence(input);
        if (language == "spoken") return nemo_normalize_sentence(input);
        return nemo_tn_fst(input, language.c_str());
    };
    nemo_free_string(call("1 and one"));
    resetPeakMemory();
    const auto start = std::chrono::steady_clock::now();
    char* result = call(text.c_str());
    const auto end = std::chrono::steady_clock::now();
    const double peakMegabytes = static_cast<double>(bench::statusKilobytes("VmHWM:")) / 1024.0;
    if (!result) {
        std::fprintf(stderr, "no result\n");
        return 1;
    }
    nemo_free_string(result);
    const double seconds = std::chrono::duration<double>(end - start).count();
    std::printf("%s %zu %.4f %.1f %.3f\n", language.c_str(), text.size(), seconds, peakMegabytes,
                seconds * 1e6 / static_cast<double>(text.size()));
    return 0;
}
