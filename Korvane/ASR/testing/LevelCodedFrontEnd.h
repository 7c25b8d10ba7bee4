#pragma once

#include "Korvane/ASR/AsrModelVersion.h"
#include "Korvane/ASR/AsrModels.h"
#include "Korvane/ASR/testing/ScriptedTdtModels.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

// Front-end bundles that let a scripted joint hear what is in the audio: the
// peak magnitude of every 1280-sample block of a window, in tenths, reaches
// the joint as that block's level. A recording made of constant-level
// blocks thus decodes to tokens fixed by the audio itself, at the same
// global frames whichever window (on the frame grid) decodes them, as a real
// model's windows agree on the words they share.
//
// The preprocessor's "mel" is [1, 1, windowSamples / 160 + 1], each value
// the peak magnitude of one 160-sample hop; "mel_length" is
// audio_length / 160 + 1. The encoder reports (mel_length + 7) / 8 frames;
// frame t holds t + 200 × level in every value, level being the largest of
// its eight hops × 10, rounded.
namespace korvane::testing {

struct LevelCodedFrame {
    // Frame index within the window.
    std::int64_t t = 0;
    // Tenths of the block's peak magnitude, 0 for silence.
    std::int64_t level = 0;

    bool operator==(const LevelCodedFrame&) const = default;
};

// Levels 0 to 10 (a full-scale block).
inline constexpr std::int64_t levelCodedFrameValues = 11 * 200;

LevelCodedFrame levelCodedFrame(std::int64_t frameValue);

struct LevelCodedPreprocessor {
    std::int64_t windowSamples = 240000;

    std::filesystem::path write(const std::filesystem::path& folder, std::string_view name = "Preprocessor") const;
};

struct LevelCodedEncoder {
    std::int64_t windowSamples = 240000;
    std::int64_t hiddenSize = 1024;

    std::filesystem::path write(const std::filesystem::path& folder, std::string_view name = "Encoder") const;
};

using LevelScript = std::function<ScriptedJointAnswer(const LevelCodedFrame& frame)>;

// Writes a level-coded preprocessor and encoder, the counting decoder and a
// joint answering `script` into `folder` and loads them as a model set of
// `version`.
AsrModels writeLevelCodedSet(const std::filesystem::path& folder, AsrModelVersion version,
                             const TokenVocabulary& vocabulary, const LevelScript& script);

// A recording of `totalSamples` silent samples with one block of 1280
// constant samples for every (frame, amplitude) given; an amplitude of
// level / 10 is heard as that level.
std::vector<float> levelCodedRecording(std::int64_t totalSamples,
                                       const std::vector<std::pair<std::int64_t, float>>& frameAmplitudes);

} // namespace korvane::testing
