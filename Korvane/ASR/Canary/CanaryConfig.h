#pragma once

#include "Korvane/ASR/Canary/CanaryLanguage.h"
#include "Korvane/VAD/VadSegmentationConfig.h"

#include <array>
#include <cstdint>
#include <vector>

namespace korvane::CanaryConfig {

// Fixed dimensions and tokens of the Canary 1B v2 encoder-decoder model.
inline constexpr std::int64_t sampleRate = 16000;
// One model window: 15 s.
inline constexpr std::int64_t maxSamples = 240000;
inline constexpr double chunkOverlapSeconds = 3.0;
inline constexpr std::int64_t chunkOverlapSamples = 48000;
inline constexpr std::int64_t melDim = 128;
inline constexpr std::int64_t melFrames = 1501;
// Width of an encoder frame and of a decoder hidden state.
inline constexpr std::int64_t encoderHidden = 1024;
inline constexpr std::int64_t encoderFrames = 188;
// Decoder sequence length when the decoder model declares none.
inline constexpr std::int64_t maxDecoderSteps = 128;
inline constexpr std::int64_t vocabSize = 16384;
inline constexpr std::int64_t eosId = 3;
// The vocabulary's padding token; the decoder input is padded with 0.
inline constexpr std::int64_t padId = 2;
inline constexpr std::int64_t bosId = 4;
inline constexpr std::int64_t promptSourceLangIndex = 4;
inline constexpr std::int64_t promptTargetLangIndex = 5;
// English speech to English text with punctuation and capitalisation.
inline constexpr std::array<std::int32_t, 10> promptEnTranscribePnc = {16053, 7, 4, 16, 64, 64, 5, 9, 11, 13};

// The ten-token decoder prompt for speech in `source` written as text in
// `target`, with or without punctuation and capitalisation. The model was
// trained on transcription in every language and on translation to or from
// English only; any other pair throws ASRError(processingFailed).
std::vector<std::int32_t> makePrompt(CanaryLanguage source, CanaryLanguage target, bool pnc);

// Segmentation for transcribing speech segments: no length limit on a
// segment, since packing already bounds what one window sees. A negative
// `minSilence` is refused by the segmentation record (std::invalid_argument).
VadSegmentationConfig vadSegmentation(double minSilence);

} // namespace korvane::CanaryConfig
