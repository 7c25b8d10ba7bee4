#pragma once

#include "platform/coreml/testing/TestBundleWriter.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Tiny StyleTTS2 stage bundles with the feature names, output orders and
// shapes of the real models, whose outputs follow from their inputs by
// simple rules:
// - text encoder: [1, 2, N], channel 0 the token ids, channel 1 ten times
//   them;
// - BERT (57, 64, 128 or 256 tokens, fixed): "bert_dur" [1, T, 1] the
//   attention mask, "d_en" [1, 2, T] the masked ids and twice them;
// - reference encoder: [1, 256], value i is i plus the mean of the mel;
// - diffusion sampler (fixed T): "noise_init" as [1, 256];
// - duration predictor: "d" [1, N, 2] the transposed d_en, and logits
//   [1, N, logitsPerToken] all `durationLogit`, so every token lasts
//   round(logitsPerToken * sigmoid(durationLogit)) frames, at least one;
// - F0/N/harmonic source: "f0_pred" [1, F] the channel sum of en, "n_pred"
//   half of it, "source_har" [1, 1, F] the same as f0_pred;
// - decoder front: [1, 512, 2F], the channel sum of asr repeated;
// - decoder upsampling: [1, 300F]: the row of x_pre's channel means plus
//   the first value of "ref" (the acoustic style), 150 times over.
namespace korvane::testing {

struct StyleTTS2TestStages {
    float durationLogit = -20.0f;
    int logitsPerToken = 4;
    // The sampler returns noise_init then noises_aux, 1280 values.
    bool echoNoiseSampler = false;
    // The upsampler returns this many samples (0, 1, 2, ...) instead.
    std::optional<int> fixedWaveformSamples;
    // Every BERT gives a third output.
    bool bertWithThirdOutput = false;
    // Values of the reference style (the real encoder gives 256).
    int referenceStyleValues = 256;
    // The stage ("text_encoder", "ref_encoder", ...) of this file stem
    // declares an input nobody gives, so predicting with it fails.
    std::optional<std::string> trappedStage;
    // The stage of this file stem takes its usual inputs but answers these
    // constants instead, as a damaged model might.
    using CannedOutput = platform::coreml::testing::TestBundleWriter::CannedOutput;
    std::optional<std::pair<std::string, std::vector<CannedOutput>>> cannedStage;
};

// What the stages above give for `ids` when every token lasts
// `framesPerToken` frames and the acoustic style begins with `ref0`, tail
// trimmed: 11 times each frame's token id (the text encoder's channel sum),
// one frame later, plus ref0.
std::vector<float> expectedStageWaveform(const std::vector<std::int32_t>& ids, int framesPerToken, float ref0);

// The eight default bundles and the six bucket bundles in `folder`.
void writeStyleTTS2Stages(const std::filesystem::path& folder, const StyleTTS2TestStages& stages = {});

} // namespace korvane::testing
