// The text normalizer's three sentence paths over a realistic mixed English
// text (fifty sentences with amounts, dates, times, measures, numbers,
// telephone numbers and addresses): the written-to-spoken sentence search,
// the spoken-to-written sentence search over the same sentences spoken out,
// and the English grammar path. Reported per sentence. Also the time one
// load of each language's built-in grammars takes (inflating and reading).

#include "fst/BuiltInGrammars.h"
#include "lib/SpokenToWritten.h"
#include "lib/WrittenToSpoken.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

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

} // namespace

BENCHMARK_MAIN();
