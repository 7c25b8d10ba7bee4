#pragma once

#include <set>
#include <string>
#include <vector>

namespace korvane {

// The fixed numbers and language lists of the Supertonic3 family. The
// suggested step count, speed and silence are offered to callers; synthesis
// itself takes every value explicitly.
struct Supertonic3Constants {
    Supertonic3Constants() = delete;

    static constexpr int maxChunkLengthLatin = 70;
    static constexpr int maxChunkLengthCJK = 57;
    static constexpr int sampleRate = 44100;
    static constexpr int baseChunkSize = 512;
    static constexpr int chunkCompressFactor = 6;
    static constexpr int latentDim = 24;
    static constexpr int ttlStyleTokens = 50;
    static constexpr int ttlStyleDim = 256;
    static constexpr int dpStyleTokens = 8;
    static constexpr int dpStyleDim = 16;
    static constexpr int textEmbDim = 256;
    static constexpr int textTFixed = 128;
    static constexpr int defaultTotalSteps = 8;
    static constexpr float defaultSpeed = 1.05f;
    static constexpr float defaultSilenceDuration = 0.05f;

    // The 32 accepted codes, in the order the unsupported-language message
    // lists them. Compared exactly: "EN" is not "en".
    static const std::vector<std::string>& availableLanguages();
    // "ko" and "ja": the scripts that get the shorter chunk limit.
    static const std::set<std::string>& cjkLanguages();
};

} // namespace korvane
