#pragma once

#include <algorithm>
#include <array>

namespace korvane {

// The fixed numbers of the StyleTTS2 family: rates, the reference mel front
// end, the diffusion schedule, the style layout, the token-length buckets
// and the chunking of long phoneme strings.
struct StyleTTS2Constants {
    StyleTTS2Constants() = delete;

    static constexpr int sampleRate = 24000;
    // Audio samples per acoustic frame (80 frames a second).
    static constexpr int hopSamples = 300;
    // Taken off the end of every synthesized result.
    static constexpr int tailTrimSamples = 50;
    // Token length of the bucket-free BERT and diffusion sampler.
    static constexpr int defaultBertTokens = 57;
    // Smallest first.
    static constexpr std::array<int, 3> bucketTokenSizes = {64, 128, 256};
    // One chunk and the leading pad id fill the largest bucket exactly.
    static constexpr int maxPhonemeChunkChars =
        std::max(64, *std::max_element(bucketTokenSizes.begin(), bucketTokenSizes.end())) - 1;

    // The filterbank is laid out for 16 kHz (0 to 8000 Hz) although it is
    // applied to 24 kHz audio; the reference encoder was trained that way.
    static constexpr int melFilterSampleRate = 16000;
    static constexpr int melNFFT = 2048;
    static constexpr int melWinLength = 1200;
    static constexpr int melHopLength = 300;
    static constexpr int melNMels = 80;
    static constexpr float melLogEpsilon = 1e-5f;
    static constexpr float melLogMean = -4.0f;
    static constexpr float melLogStd = 4.0f;

    // The Karras schedule the fused sampler carries inside.
    static constexpr int diffusionSteps = 5;
    static constexpr double sigmaMin = 0.0001;
    static constexpr double sigmaMax = 3.0;
    static constexpr double rhoSchedule = 9.0;

    // Weight of the sampled style in the acoustic and the prosodic half.
    static constexpr float defaultAlpha = 0.3f;
    static constexpr float defaultBeta = 0.7f;
    static constexpr int styleDim = 256;
    // Values below it are the acoustic half, the rest the prosodic half.
    static constexpr int refSplit = 128;
    static constexpr bool applyHifiganAsrShift = true;
};

} // namespace korvane
