// Speed of a vocabulary boosting session's `rescore` on 15 s and 60 s of
// audio with vocabularies of 10 and 100 terms, over a CTC model set of
// realistic size with random weights (CtcEncoderGraphs.h). The transcript
// has 2.5 words a second, every fifth a misspelling of a term, with one
// token per word. The same graphs run directly in libtorch over the same
// windows for comparison.
//
// Prints, for each case, the real-time factor of `rescore` (run time / audio
// length) and that of the libtorch graphs.
//
//   korvane_vocabulary_boosting_benchmark [--blocks N] [--repeats N]

#include "CtcEncoderGraphs.h"
#include "RunOptions.h"
#include "Korvane/VocabularyBoosting/CtcModels.h"
#include "Korvane/VocabularyBoosting/CustomVocabularyContext.h"
#include "Korvane/VocabularyBoosting/VocabularyBoostingSession.h"
#include "platform/testing/TemporaryDirectory.h"

#include <ATen/ATen.h>
#include <c10/core/InferenceMode.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

using bench::Program;
using bench::Random;
using bench::windowSamples;
using korvane::CtcModels;
using korvane::CustomVocabularyContext;
using korvane::CustomVocabularyTerm;
using korvane::TokenTiming;
using korvane::VocabularyBoostingSession;
using Clock = std::chrono::steady_clock;
using bench::seconds;

constexpr double wordsPerSecond = 2.5;
// The windows the spotter runs: 15 s, 13 s apart.
constexpr std::int64_t windowStride = 208000;


std::string randomWord(Random& random, int length) {
    std::string word;
    for (int k = 0; k < length; ++k) word += static_cast<char>('a' + static_cast<int>((random.next() + 1.0f) * 12.99f));
    return word;
}

// One token per letter, the word mark and "<unk>", as the rescorer's own
// tokenizer of the folder.
void writeTokenizer(const std::filesystem::path& folder) {
    std::ofstream stream(folder / "tokenizer.json");
    stream << R"({"model": {"type": "BPE", "vocab": {"<unk>": 0, "\u2581": 1)";
    for (char letter = 'a'; letter <= 'z'; ++letter) stream << ", \"" << letter << "\": " << (2 + letter - 'a');
    stream << R"(}, "merges": []}, "normalizer": {"type": "Lowercase"}})";
}

} // namespace

int main(int argc, char** argv) {
    int blocks = 4;
    int repeats = 3;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        const int value = std::atoi(argv[i + 1]);
        if (flag == "--blocks") blocks = value;
        if (flag == "--repeats") repeats = value;
    }

    platform::testing::TemporaryDirectory folder;
    Program mel;
    Program encoder;
    encoder.constant("zero", "fp32", "fp32(0x0p+0)");
    bench::writeMel(mel, folder.path());
    bench::writeEncoder(encoder, folder.path(), blocks);
    {
        // The head's last token is the blank, which the vocabulary leaves out.
        std::ofstream vocab(folder.path() / "vocab.json");
        vocab << "{";
        for (int id = 0; id + 1 < bench::vocabulary; ++id)
            vocab << (id > 0 ? "," : "") << "\"" << id << "\":\"t" << id << "\"";
        vocab << "}";
    }
    writeTokenizer(folder.path());
    const CtcModels models = CtcModels::loadDirect(folder.path());

    Random random(5);
    std::vector<float> audio(static_cast<std::size_t>(60 * 16000));
    for (float& sample : audio) sample = random.next() * 0.3f;

    std::printf("Vocabulary boosting session, %d feed-forward blocks\n", blocks);
    for (int termCount : {10, 100}) {
        CustomVocabularyContext vocabulary;
        for (int t = 0; t < termCount; ++t) vocabulary.terms.emplace_back(randomWord(random, 6 + t % 5));
        const VocabularyBoostingSession session(vocabulary, models);

        for (double audioSeconds : {15.0, 60.0}) {
            const std::vector<float> samples(audio.begin(),
                                             audio.begin() + static_cast<std::ptrdiff_t>(audioSeconds * 16000));
            std::vector<TokenTiming> tokens;
            std::string text;
            const int wordCount = static_cast<int>(audioSeconds * wordsPerSecond);
            for (int w = 0; w < wordCount; ++w) {
                std::string word = randomWord(random, 3 + w % 6);
                if (w % 5 == 0) {
                    word = session.vocabulary()
                               .terms[static_cast<std::size_t>(w / 5) % session.vocabulary().terms.size()]
                               .textLowercased();
                    word[word.size() / 2] = word[word.size() / 2] == 'a' ? 'e' : 'a';
                }
                const double start = w / wordsPerSecond;
                tokens.push_back({"\u2581" + word, w, start, start + 0.9 / wordsPerSecond, 0.9f});
                text += (w > 0 ? " " : "") + word;
            }

            double best = 1e30;
            std::size_t replaced = 0;
            for (int r = 0; r < repeats; ++r) {
                const auto start = Clock::now();
                const auto output = session.rescore(text, tokens, samples);
                best = std::min(best, seconds(start));
                replaced = output ? output->replacements.size() : 0;
            }

            c10::InferenceMode inference;
            double torchBest = 1e30;
            for (int r = 0; r < repeats; ++r) {
                const auto start = Clock::now();
                for (std::int64_t offset = 0; offset == 0 || offset + 32000 < static_cast<std::int64_t>(samples.size());
                     offset += windowStride) {
                    at::Tensor window = at::zeros({1, windowSamples});
                    const std::int64_t count =
                        std::min<std::int64_t>(windowSamples, static_cast<std::int64_t>(samples.size()) - offset);
                    std::memcpy(window.data_ptr<float>(), samples.data() + offset,
                                static_cast<std::size_t>(count) * sizeof(float));
                    bench::torchWindow(mel, encoder, window, blocks);
                }
                torchBest = std::min(torchBest, seconds(start));
            }

            std::printf("  %3d terms, %2.0f s, %3d words: rescore %7.3f s  real-time factor %.4f  (%zu replaced)\n",
                        termCount, audioSeconds, wordCount, best, best / audioSeconds, replaced);
            std::printf("  %26s libtorch %7.3f s  real-time factor %.4f\n", "", torchBest, torchBest / audioSeconds);
        }
    }
    return 0;
}
