// Cost of the Kokoro manager around its synthesis chain. A phonetic
// transcription of N scalars (5100 by default: ten chunks of at most 510)
// goes through synthesizeDetailed of a Japanese manager, whose front end
// passes such text as it stands; the anchor sends the same chunks straight to
// the seven-stage synthesizer with the same voice rows. The stage bundles are
// tiny scripted ones (the test writer), so the models cost little and the
// manager's own work shows: chunking, encoding, voice rows, pause spans and
// joining. The manager runs no model work of its own, so the direct chain,
// not a libtorch graph, is the fair anchor.
//
// Prints both times, their ratio and the manager's overhead per chunk, which
// should stay below 1 ms: a chunk of real models takes hundreds of times that,
// so the ratio here, over models that cost almost nothing, is only a hint.
//
//   korvane_rarura_vav_manager_benchmark [--repeats N] [--scalars N]

#include "RunOptions.h"
#include "Korvane/TTS/RaruraVav/Assets/RaruraVavVoicePack.h"
#include "Korvane/TTS/RaruraVav/Pipeline/RaruraVavModelStore.h"
#include "Korvane/TTS/RaruraVav/Pipeline/RaruraVavSynthesizer.h"
#include "Korvane/TTS/RaruraVav/RaruraVavManager.h"
#include "Korvane/TTS/tests/RaruraVavStageModelWriter.h"
#include "platform/testing/TemporaryDirectory.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using bench::seconds;


// Words of five to nine letters between blanks, with a comma now and then.
std::string transcription(std::size_t scalars) {
    const std::string letters = "aeioukstnmr";
    std::string text;
    std::size_t word = 0;
    while (text.size() < scalars) {
        const std::size_t length = 5 + word % 5;
        for (std::size_t i = 0; i < length && text.size() < scalars; ++i)
            text += letters[(word * 7 + i * 3) % letters.size()];
        if (text.size() < scalars) text += word % 6 == 5 ? ',' : ' ';
        ++word;
    }
    return text;
}

} // namespace

int main(int argc, char** argv) {
    int repeats = 3;
    std::size_t scalars = 5100;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--repeats") repeats = std::max(1, std::atoi(argv[i + 1]));
        if (option == "--scalars") scalars = static_cast<std::size_t>(std::max(1, std::atoi(argv[i + 1])));
    }

    platform::testing::TemporaryDirectory folder;
    korvane::testing::writeStageSet(folder.path(), {.audio = korvane::testing::filledWith(6000, 0.25)});
    std::ofstream(folder.path() / "vocab.json") << R"({" ": 1, ",": 2, "a": 3, "e": 4, "i": 5, "o": 6, "u": 7,
        "k": 8, "s": 9, "t": 10, "n": 11, "m": 12, "r": 13})";
    std::ofstream(folder.path() / "af_heart.bin", std::ios::binary)
        << korvane::RaruraVavVoicePack(std::vector<float>(510 * 256, 0.25f)).binaryData();

    korvane::RaruraVavModelStore::Downloads downloads;
    downloads.ensureModels = [&](korvane::RaruraVavVariant, const std::optional<fs::path>&) { return folder.path(); };
    downloads.ensureVoicePack = [](const std::string& voice, const fs::path& repo, korvane::RaruraVavVariant) {
        return repo / (voice + ".bin");
    };
    auto store = std::make_shared<korvane::RaruraVavModelStore>(
        folder.path(), korvane::RaruraVavComputeUnits::cpuOnly(), korvane::RaruraVavVariant::english,
        korvane::RaruraVavVersion::legacy, std::move(downloads));
    korvane::RaruraVavManager manager(korvane::RaruraVavVariant::japanese, "af_heart", folder.path(),
                                      korvane::RaruraVavComputeUnits::cpuOnly(), store);
    manager.setPunctuationPauses({{",", std::chrono::milliseconds(200)}});
    store->loadIfNeeded();

    const std::string text = transcription(scalars);
    const auto chunks = korvane::RaruraVavManager::chunks(text, std::nullopt);
    const korvane::RaruraVavVocab vocab = store->vocabulary();
    const korvane::RaruraVavVoicePack pack = store->voicePack("af_heart");

    double managerBest = 1e30;
    std::size_t managerSamples = 0;
    for (int r = 0; r < repeats; ++r) {
        const auto start = Clock::now();
        const auto result = manager.synthesizeDetailed(text);
        managerBest = std::min(managerBest, seconds(start));
        managerSamples = result.samples.size();
    }

    double directBest = 1e30;
    std::size_t directSamples = 0;
    for (int r = 0; r < repeats; ++r) {
        const auto start = Clock::now();
        std::size_t samples = 0;
        for (const auto& chunk : chunks) {
            const auto ids = vocab.encode(chunk.phonemes);
            const auto style = pack.slice(korvane::RaruraVavVocab::phonemeLength(chunk.phonemes));
            const auto spans =
                korvane::RaruraVavPauses::spans(chunk.phonemes, vocab, std::nullopt, manager.punctuationPauses());
            samples +=
                korvane::RaruraVavSynthesizer::synthesize(ids, style.styleS, style.styleTimbre, 1.0f, spans, *store)
                    .samples.size();
        }
        directBest = std::min(directBest, seconds(start));
        directSamples = samples;
    }

    std::printf("Kokoro manager, %zu phoneme scalars in %zu chunks, %zu samples (direct chain: %zu)\n", text.size(),
                chunks.size(), managerSamples, directSamples);
    std::printf("  manager       %8.4f s\n", managerBest);
    std::printf("  direct chain  %8.4f s\n", directBest);
    std::printf("  manager / direct chain %.2fx; overhead %.3f ms per chunk (goal < 1 ms)\n", managerBest / directBest,
                (managerBest - directBest) * 1000.0 / static_cast<double>(std::max<std::size_t>(chunks.size(), 1)));
    return managerSamples == directSamples ? 0 : 1;
}
