// The whole clean-up of one finished dictation: a 300-word transcript with
// fillers, spoken line breaks and snippet shortcuts, a full vocabulary (250
// entries, the most the settings accept, some with spoken forms) and a full
// snippet list (100). Reported per transcript, with voice commands and
// filler removal on, as a user with everything switched on meets it.

#include "Velmora/Cleanup/DictationVoiceCommands.h"
#include "Velmora/Cleanup/InsertionContextPolicy.h"
#include "Velmora/Cleanup/TextSnippets.h"
#include "WordMaker.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace {

using velmora::CustomVocabulary;
using velmora::DictationVoiceCommands;

struct Fixture {
    std::vector<std::string> vocabulary;
    CustomVocabulary::Pronunciations pronunciations;
    std::map<std::string, std::string> snippets;
    std::string transcript;

    Fixture() {
        WordMaker maker;
        for (int index = 0; index < 200; ++index) vocabulary.push_back(maker.capitalised(2 + index % 3));
        for (int index = 0; index < 50; ++index) vocabulary.push_back(maker.capitalised(2) + " " + maker.word(3));
        for (int index = 0; index < 30; ++index)
            pronunciations[vocabulary[index * 5]] = maker.word(2) + " " + maker.word(1);

        std::vector<std::string> shortcuts;
        while (snippets.size() < velmora::TextSnippets::maximumSnippetCount) {
            std::string shortcut = snippets.size() % 4 == 0 ? maker.word(2) + " " + maker.word(2) : maker.word(3);
            if (snippets.emplace(shortcut, "Snippet text " + maker.word(2) + "\nsecond line").second) {
                shortcuts.push_back(std::move(shortcut));
            }
        }

        // Ordinary words with vocabulary words (every tenth, some misheard),
        // snippet shortcuts, spoken commands and fillers among them.
        const std::vector<std::string> commands = {"new line", "new paragraph", "neuer Absatz", "um", "uh"};
        int words = 0;
        while (words < 300) {
            std::string piece;
            if (words % 10 == 0) {
                piece = vocabulary[maker.next() % 200];
                if (words % 20 == 0) piece.back() = 'x';
            } else if (words % 17 == 0) {
                piece = shortcuts[maker.next() % shortcuts.size()];
            } else if (words % 23 == 0) {
                piece = commands[maker.next() % commands.size()];
            } else {
                piece = (words % 7 == 0 ? maker.capitalised(2) : maker.word(1 + words % 3));
                if (words % 13 == 0) piece += ",";
                if (words % 29 == 0) piece += ".";
            }
            words += 1 + static_cast<int>(std::count(piece.begin(), piece.end(), ' '));
            if (!transcript.empty()) transcript.push_back(' ');
            transcript += piece;
        }
    }
};

const Fixture& fixture() {
    static const Fixture made;
    return made;
}

void cleanTranscript(benchmark::State& state) {
    const Fixture& data = fixture();
    std::size_t length = 0;
    for (auto _ : state) {
        const std::string cleaned = DictationVoiceCommands::clean(data.transcript, data.vocabulary, "en-US",
                                                                  data.pronunciations, data.snippets, true, true);
        length = cleaned.size();
        benchmark::DoNotOptimize(cleaned.data());
    }
    state.counters["words"] = 300;
    state.counters["entries"] = static_cast<double>(data.vocabulary.size());
    state.counters["snippets"] = static_cast<double>(data.snippets.size());
    state.counters["outputBytes"] = static_cast<double>(length);
}

// The rule list alone, which every finished dictation builds first.
void buildRules(benchmark::State& state) {
    const Fixture& data = fixture();
    for (auto _ : state) {
        benchmark::DoNotOptimize(DictationVoiceCommands::buildRules(data.snippets, true).size());
    }
}

// The adaptation at insertion time, for comparison: it must stay far below
// the chain.
void adaptToSurroundings(benchmark::State& state) {
    const Fixture& data = fixture();
    const velmora::InsertionSurroundings surroundings{"Ich glaube, ", "ab"};
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            velmora::InsertionContextPolicy::adapt("Die " + data.transcript, surroundings, "de-DE", data.vocabulary)
                .size());
    }
}

} // namespace

BENCHMARK(cleanTranscript)->Unit(benchmark::kMillisecond);
BENCHMARK(buildRules)->Unit(benchmark::kMicrosecond);
BENCHMARK(adaptToSurroundings)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
