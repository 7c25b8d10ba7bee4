#pragma once

#include <array>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>

namespace korvane {

// A model vocabulary: token id to its SentencePiece text.
using TokenVocabulary = std::unordered_map<int, std::string>;

// Frame geometry, window sizes, vocabulary marks and punctuation of the
// transducer recognizers.
struct ASRConstants {
    static constexpr int sampleRate = 16000;
    static constexpr double maxDurationSeconds = 15.0;
    static constexpr int maxModelSamples = 240000;
    static constexpr double minimumAudioDurationSeconds = 0.3;
    static constexpr int melHopSize = 160;
    static constexpr int encoderSubsampling = 8;
    static constexpr int samplesPerEncoderFrame = 1280;
    static constexpr double secondsPerEncoderFrame = 0.08;
    static constexpr int encoderHiddenSize = 1024;
    static constexpr int decoderHiddenSize = 640;
    static constexpr int standardOverlapFrames = 25;
    static constexpr int duplicateFrameTolerance = 25;
    static constexpr double highWERThreshold = 0.15;
    static constexpr float minConfidence = 0.1f;
    static constexpr float maxConfidence = 1.0f;
    // U+2581 LOWER ONE EIGHTH BLOCK, one character.
    static constexpr std::string_view sentencePieceWordBoundary = "\xE2\x96\x81";
    static constexpr std::string_view sentencePieceUnknownToken = "<unk>";
    static constexpr std::array<int, 3> punctuationTokens = {7883, 7956, 8020};
    // . ? ! and their ideographic and fullwidth forms U+3002, U+FF1F, U+FF01.
    static constexpr std::array<std::string_view, 6> sentenceFinalPunctuation = {
        ".", "?", "!", "\xE3\x80\x82", "\xEF\xBC\x9F", "\xEF\xBC\x81"};

    // Encoder frames that cover the samples (rounded up).
    static int calculateEncoderFrames(int sampleCount);
    // Samples in the shortest recognisable audio at the given rate.
    static int minimumRequiredSamples(int sampleRate);
    // Ids whose piece, after one leading word mark or space, is a sentence end.
    static std::set<int> punctuationTokenIds(const TokenVocabulary& vocabulary);
};

} // namespace korvane
