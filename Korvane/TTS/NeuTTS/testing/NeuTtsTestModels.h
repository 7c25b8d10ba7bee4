#pragma once

#include "Korvane/TTS/NeuTTS/NeuTtsModels.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

// Tiny NeuTTS model sets for tests: a tokenizer of single letters with the
// family's special tokens, speaker references, and scripted prefill, decode
// and codec bundles.
namespace korvane::testing {

// Ids of the test tokenizer: letters "a" to "z" 10 to 35 (and "Ġ" 36 for
// the space), the special tokens from 100, the emotion tags from 110 in the
// order of NeuTtsConstants::emotions (no tag for "neutral"), and the speech
// token of code c at 200 + c.
struct NeuTtsTestIds {
    static constexpr std::int64_t space = 36;
    static constexpr std::int64_t textStart = 100;
    static constexpr std::int64_t textEnd = 101;
    static constexpr std::int64_t generationStart = 102;
    static constexpr std::int64_t generationEnd = 103;
    static constexpr std::int64_t speech0 = 200;
    // Logits cover the speech tokens of codes 0 to 63.
    static constexpr std::int64_t vocab = 264;
    static std::int64_t emotionTag(std::string_view emotion);
};

void writeNeuTtsTokenizer(const std::filesystem::path& path);

// What the scripted decoders answer: row 0 for the prefill; a decode step
// the row of the token it is fed (row 0 for tokens without one).
struct NeuTtsScript {
    std::vector<std::map<std::int64_t, float>> rows = {{}};
    std::map<std::int64_t, std::int64_t> rowOfToken;
};

struct NeuTtsModelOptions {
    NeuTtsStateLayout layout = {2, 8};
    NeuTtsScript script;
    // Prefill caches in half precision.
    bool halfCaches = false;
    // A prefill that needs an input nobody gives: running it fails.
    bool trapPrefill = false;
};

std::filesystem::path writeNeuTtsPrefill(const std::filesystem::path& folder, const NeuTtsModelOptions& options);
std::filesystem::path writeNeuTtsDecode(const std::filesystem::path& folder, const NeuTtsModelOptions& options);
// "codes" [1, n] in, "audio" [1, n] out: the codes as numbers.
std::filesystem::path writeEchoCodec(const std::filesystem::path& folder);

// A complete "neutts-2e" folder with the four speakers' references (codes
// 1, 2, 3 and the transcript "hi").
void writeNeuTtsRepository(const std::filesystem::path& repoDir, const NeuTtsModelOptions& options);

} // namespace korvane::testing
