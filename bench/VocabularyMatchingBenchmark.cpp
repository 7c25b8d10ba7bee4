// Custom-vocabulary matching cost: compiling a full vocabulary (250 entries,
// the most the settings accept) and looking up every word of a 300-word
// transcript in its indexes, scoring the candidates each index offers and
// running the phrase expressions over the text. Reported per transcript.

#include "Velmora/Cleanup/CustomVocabularyCorrector.h"
#include "WordMaker.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using velmora::CustomVocabulary;
using velmora::CustomVocabularyCorrector;
using C = CustomVocabularyCorrector;

// Passed to compile and to normalizedWord alike, so that transcript words are normalized under the
// same locale as the vocabulary they are looked up in.
const platform::foundation::Locale locale("de_DE");

struct Fixture {
    std::vector<std::string> vocabulary;
    CustomVocabulary::Pronunciations pronunciations;
    std::string transcript;
    std::vector<std::string> words;

    // The order of the entries matters to the code below: indexes 0 to 189 hold single capitalised
    // words, followed by 40 two-word phrases, 10 entries joined by an ampersand and 10 with a
    // non-ASCII letter, 250 in all.
    Fixture() {
        WordMaker maker;
        for (int index = 0; index < 190; ++index) vocabulary.push_back(maker.capitalised(2 + index % 3));
        for (int index = 0; index < 40; ++index) vocabulary.push_back(maker.word(2) + " " + maker.word(3));
        for (int index = 0; index < 10; ++index)
            vocabulary.push_back(maker.capitalised(1) + "&" + maker.capitalised(1));
        for (int index = 0; index < 10; ++index) vocabulary.push_back("Stra\u00DFen" + maker.word(2));
        // The index times five runs from 0 to 145, so only single words are given a pronunciation.
        for (int index = 0; index < 30; ++index)
            pronunciations[vocabulary[index * 5]] = maker.word(2) + " " + maker.word(1);

        // Ordinary words with vocabulary words, some misheard, every tenth.
        for (int index = 0; index < 300; ++index) {
            std::string word;
            if (index % 10 == 0) {
                // The remainder keeps the pick among the first 190 entries, the single words;
                // phrases are not planted on purpose.
                word = vocabulary[maker.next() % 190];
                // Half of the 30 planted words, those at 0, 20, 40 up to 280, lose their last
                // letter to an x. WordMaker has no x among its letters, so such a word cannot
                // equal an entry and has to be found by one of the inexact ways.
                if (index % 20 == 0) word.back() = 'x';
            } else {
                word = (index % 7 == 0 ? maker.capitalised(2) : maker.word(1 + index % 3));
            }
            if (!transcript.empty()) transcript.push_back(' ');
            // The text must take the word before the move below empties it.
            transcript += word;
            words.push_back(std::move(word));
        }
    }
};

// Built at the first call and shared by both benchmarks. They call it ahead of their timing loops,
// so making the words is not measured.
const Fixture& fixture() {
    static const Fixture made;
    return made;
}

void compileVocabulary(benchmark::State& state) {
    const Fixture& data = fixture();
    for (auto _ : state) {
        C::CompiledVocabulary compiled = C::compile(data.vocabulary, data.pronunciations, locale);
        benchmark::DoNotOptimize(compiled.exactEntries.size());
    }
    state.counters["entries"] = static_cast<double>(data.vocabulary.size());
}

// The candidates of one transcript word from every index, as the search
// consults them.
std::optional<std::string> bestMatch(const C::CompiledVocabulary& compiled, const std::string& written) {
    // Words that normalize to nothing are passed over without touching an index.
    std::optional<std::string> source = C::normalizedWord(written, locale);
    if (!source) return std::nullopt;
    // An exact entry wins over a hint, and either one ends the search before any scoring, so only
    // words without an exact hit pay for the costlier steps below.
    if (auto exact = compiled.exactEntries.find(*source); exact != compiled.exactEntries.end()) {
        return exact->second.front().canonical;
    }
    if (auto hint = compiled.hintExactEntries.find(*source); hint != compiled.hintExactEntries.end()) {
        return hint->second.front().canonical;
    }
    const std::vector<C::Character> characters = C::characters(*source);
    std::vector<C::Candidate> candidates;
    if (auto sounds = compiled.soundEntries.find(C::soundKey(*source)); sounds != compiled.soundEntries.end()) {
        // Words with the same sound key all get one fixed score, whatever their spelling.
        for (const C::Entry& entry : sounds->second) candidates.push_back({entry, 0.08});
    }
    if (std::optional<C::ScriptBucket> script = C::scriptBucket(*source)) {
        auto bucket = compiled.fuzzyEntries.find(*C::initialBucket(*source, *script));
        if (bucket != compiled.fuzzyEntries.end()) {
            for (const C::Entry& entry : bucket->second) {
                // The three scorings are independent, so one entry can be added up to three times
                // here, besides a candidate from its sound. Choosing among them is left to
                // uniqueBestCanonical, which may also find no winner.
                if (auto candidate = C::distanceCandidate(*source, characters, entry)) candidates.push_back(*candidate);
                if (auto score = C::spokenVariantScore(*source, written, entry)) candidates.push_back({entry, *score});
                if (auto score = C::repeatedEndingTruncationScore(*source, written, entry)) {
                    candidates.push_back({entry, *score});
                }
            }
        }
    }
    return C::uniqueBestCanonical(candidates);
}

void matchTranscript(benchmark::State& state) {
    const Fixture& data = fixture();
    std::int64_t replaced = 0;
    for (auto _ : state) {
        // Compiled inside the timed loop, so the reported time covers a whole compile as well as
        // the matching.
        const C::CompiledVocabulary compiled = C::compile(data.vocabulary, data.pronunciations, locale);
        std::size_t phraseMatches = 0;
        for (const C::PhraseEntry& phrase : compiled.phraseEntries) {
            phraseMatches += phrase.expression.matches(data.transcript).size();
        }
        // Set back in each iteration, so that the counter tells the matches of one pass and does
        // not grow with the number of iterations.
        replaced = 0;
        for (const std::string& word : data.words) {
            if (bestMatch(compiled, word)) ++replaced;
        }
        // Keeps the compiler from dropping the phrase search, whose count is used nowhere else.
        benchmark::DoNotOptimize(phraseMatches);
    }
    state.counters["words"] = static_cast<double>(data.words.size());
    state.counters["matched"] = static_cast<double>(replaced);
}

} // namespace

BENCHMARK(compileVocabulary)->Unit(benchmark::kMicrosecond);
BENCHMARK(matchTranscript)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
