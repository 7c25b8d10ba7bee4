// The lexical tagger's first question, which maps the WordNet word classes
// and makes ICU's word-break iterator, against a question to a tagger that
// has both; and the first question without the lexicon. The first case runs
// once, first in the process, as a program meets it (ICU's break rules
// loaded then too).

#include "platform/text/LexicalTagger.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

namespace {

const std::string sentence = "I need to dash home before the meeting period";
const std::size_t dash = sentence.find("dash");

void firstQuestion(benchmark::State& state) {
    for (auto _ : state) {
        const platform::text::LexicalTagger tagger(std::filesystem::path(VELMORA_WORD_CLASSES_FILE));
        benchmark::DoNotOptimize(tagger.wordTag(sentence, dash));
    }
}
BENCHMARK(firstQuestion)->Name("firstQuestionInProcess")->Iterations(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(firstQuestion)->Unit(benchmark::kMicrosecond);

void firstQuestionWithoutLexicon(benchmark::State& state) {
    for (auto _ : state) {
        const platform::text::LexicalTagger tagger(std::filesystem::path("/nonexistent/english-word-classes.tsv"));
        benchmark::DoNotOptimize(tagger.wordTag(sentence, dash));
    }
}
BENCHMARK(firstQuestionWithoutLexicon)->Unit(benchmark::kMicrosecond);

void laterQuestion(benchmark::State& state) {
    const platform::text::LexicalTagger tagger(std::filesystem::path(VELMORA_WORD_CLASSES_FILE));
    benchmark::DoNotOptimize(tagger.wordTag(sentence, dash));
    for (auto _ : state) benchmark::DoNotOptimize(tagger.wordTag(sentence, dash));
}
BENCHMARK(laterQuestion)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
