// The text normalizer's three sentence paths over a realistic mixed English
// text (fifty sentences with amounts, dates, times, measures, numbers,
// telephone numbers and addresses): the written-to-spoken sentence search,
// the spoken-to-written sentence search over the same sentences spoken out,
// and the English grammar path. Reported per sentence. Also the time one
// load of each language's built-in grammars takes (inflating and reading),
// and, through the C entry point, each language's first call (which loads
// its grammars) and its sentences per second.

#include "fst/BuiltInGrammars.h"
#include "lib/SpokenToWritten.h"
#include "lib/WrittenToSpoken.h"
#include "text_normalization.h"

#include <benchmark/benchmark.h>

#include <array>
#include <string>
#include <vector>

namespace {

// Codes by their order in FstLanguage.
constexpr std::array<const char*, 7> languageCodes{"en", "es", "fr", "de", "zh", "ja", "hi"};

// The first call for a language through the C interface: it loads the
// language's grammars, so it runs once, and only before anything else in
// this process has loaded them. Registered first for that reason.
void firstCallThroughC(benchmark::State& state) {
    const auto language = static_cast<textnorm::FstLanguage>(state.range(0));
    for (const textnorm::BuiltInGrammar& stored : textnorm::builtInGrammars) {
        if (stored.language == language &&
            textnorm::grammarLoadState(stored.id) != textnorm::GrammarLoadState::notLoaded) {
            state.SkipWithError("the language's grammars are loaded already in this process");
            return;
        }
    }
    for (auto _ : state) {
        char* result = nemo_tn_fst("1", languageCodes[static_cast<std::size_t>(state.range(0))]);
        benchmark::DoNotOptimize(result);
        nemo_free_string(result);
    }
}
BENCHMARK(firstCallThroughC)->DenseRange(0, 6)->ArgName("language")->Iterations(1)->Unit(benchmark::kMillisecond);

const std::vector<std::string>& writtenSentences() {
    static const std::vector<std::string> sentences = [] {
        const std::vector<std::string> openings = {"The fee is $5.",
                                                   "It costs $5.50.",
                                                   "We met on January 5, 2020.",
                                                   "Be there at 10:30 am.",
                                                   "I ran 5 km today.",
                                                   "It was the 5th time.",
                                                   "Call 555-123-4567 now.",
                                                   "Write to john.smith@example.com soon.",
                                                   "It was -3 outside.",
                                                   "Music of the 1990s played."};
        const std::vector<std::string> endings = {"Mr. Smith agreed.", "The bag weighs 12 kg.",
                                                  "Prices rose 10% in 2019.", "She paid $1.01 for it.",
                                                  "We left at 7:05 pm on May 3."};
        std::vector<std::string> all;
        for (const std::string& opening : openings) {
            for (const std::string& ending : endings) all.push_back(opening + " " + ending);
        }
        return all;
    }();
    return sentences;
}

const std::vector<std::string>& spokenSentences() {
    static const std::vector<std::string> sentences = [] {
        std::vector<std::string> spoken;
        for (const std::string& sentence : writtenSentences()) {
            spoken.push_back(textnorm::tnNormalizeSentenceWithMaxSpan(sentence, 16));
        }
        return spoken;
    }();
    return sentences;
}

void writtenToSpokenSentenceSearch(benchmark::State& state) {
    for (auto _ : state) {
        for (const std::string& sentence : writtenSentences()) {
            benchmark::DoNotOptimize(textnorm::tnNormalizeSentenceWithMaxSpan(sentence, 16));
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(writtenSentences().size()));
}
BENCHMARK(writtenToSpokenSentenceSearch)->Unit(benchmark::kMillisecond);

void spokenToWrittenSentenceSearch(benchmark::State& state) {
    for (auto _ : state) {
        for (const std::string& sentence : spokenSentences()) {
            benchmark::DoNotOptimize(textnorm::normalizeSentenceInner(sentence, 16, false, false));
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(spokenSentences().size()));
}
BENCHMARK(spokenToWrittenSentenceSearch)->Unit(benchmark::kMillisecond);

void englishGrammarPath(benchmark::State& state) {
    // The first call loads the grammars; that is measured apart below.
    benchmark::DoNotOptimize(textnorm::normalizeWithGrammars(textnorm::FstLanguage::en, "warm up"));
    for (auto _ : state) {
        for (const std::string& sentence : writtenSentences()) {
            benchmark::DoNotOptimize(textnorm::normalizeWithGrammars(textnorm::FstLanguage::en, sentence));
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(writtenSentences().size()));
}
BENCHMARK(englishGrammarPath)->Unit(benchmark::kMillisecond);

void grammarLoad(benchmark::State& state) {
    const auto language = static_cast<textnorm::FstLanguage>(state.range(0));
    for (auto _ : state) {
        for (const textnorm::BuiltInGrammar& stored : textnorm::builtInGrammars) {
            if (stored.language != language) continue;
            benchmark::DoNotOptimize(textnorm::loadGz(textnorm::embeddedGrammarBytes(stored.fileName)));
        }
    }
}
BENCHMARK(grammarLoad)->DenseRange(0, 6)->ArgName("language")->Unit(benchmark::kMillisecond);

// Ten sentences of each language with numbers among ordinary words.
const std::vector<std::string>& languageSentences(std::size_t language) {
    static const std::array<std::vector<std::string>, 7> sentences = [] {
        const std::array<std::vector<std::string>, 7> bases{{
            {"I have 5 apples and 3 pears.", "The meeting is in room 214.", "She was born in 1987."},
            {"Tengo 5 manzanas y 3 peras.", "La reunión es en la sala 214.", "Nació en 1987."},
            {"J'ai 5 pommes et 3 poires.", "La réunion est dans la salle 214.", "Elle est née en 1987."},
            {"Ich habe 5 Äpfel und 3 Birnen.", "Das Treffen ist in Raum 214.", "Sie wurde 1987 geboren."},
            {"我有5个苹果和3个梨。", "会议在214号房间。", "她出生于1987年。"},
            {"りんごが5個と梨が3個あります。", "会議は214号室です。", "彼女は1987年に生まれました。"},
            {"मेरे पास 5 सेब और 3 नाशपाती हैं।", "बैठक कमरा 214 में है।", "उसका जन्म 1987 में हुआ।"},
        }};
        std::array<std::vector<std::string>, 7> all;
        for (std::size_t index = 0; index < bases.size(); ++index) {
            for (int round = 0; round < 10; ++round) {
                const std::string& base = bases[index][static_cast<std::size_t>(round) % bases[index].size()];
                all[index].push_back(base + (index == 4 || index == 5 ? "" : " ") + std::to_string(round * 37 + 12));
            }
        }
        return all;
    }();
    return sentences[language];
}

void sentencesThroughC(benchmark::State& state) {
    const auto language = static_cast<std::size_t>(state.range(0));
    const char* code = languageCodes[language];
    nemo_free_string(nemo_tn_fst("warm up", code));
    for (auto _ : state) {
        for (const std::string& sentence : languageSentences(language)) {
            char* result = nemo_tn_fst(sentence.c_str(), code);
            benchmark::DoNotOptimize(result);
            nemo_free_string(result);
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(languageSentences(language).size()));
}
BENCHMARK(sentencesThroughC)->DenseRange(0, 6)->ArgName("language")->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
