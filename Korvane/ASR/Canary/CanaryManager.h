#pragma once

#include "Korvane/ASR/Canary/CanaryLanguage.h"
#include "Korvane/ASR/Canary/CanaryModels.h"
#include "Korvane/Shared/AppLogger.h"
#include "Korvane/VAD/VadSegment.h"
#include "Korvane/VAD/VadSegmentationConfig.h"
#include "platform/coreml/MLModelDescription.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace platform::coreml {
class MLMultiArray;
}

namespace korvane {

class VadManager;

// The Canary recognizer: one window of at most 15 s of 16 kHz mono samples
// through preprocessor, encoder, a decoder recomputed over the whole prompt
// and output so far at every step, and the vocabulary projection, decoded
// greedily. The prompt chooses transcription or translation.
//
// Operations run one at a time; members never change after creation.
class CanaryManager {
public:
    // ASRError(processingFailed) for an empty prompt: the decoder state is
    // read at the position before the first free one, so there must be one.
    CanaryManager(CanaryModels models, std::vector<std::int32_t> prompt);
    // The prompt of the language pair; an untrained pair throws the prompt's
    // error.
    CanaryManager(CanaryModels models, CanaryLanguage source, CanaryLanguage target, bool pnc);

    // Fetches the precision's models when missing, loads them, and creates
    // an English transcriber with punctuation.
    static std::unique_ptr<CanaryManager> load(CanaryPrecision precision,
                                               const DownloadProgressHandler& progressHandler = {});
    // The same for a language pair, which is checked once the models are
    // loaded.
    static std::unique_ptr<CanaryManager> load(CanaryPrecision precision, CanaryLanguage source, CanaryLanguage target,
                                               bool pnc, const DownloadProgressHandler& progressHandler = {});

    // Text of a file, converted to 16 kHz mono first.
    std::string transcribe(const std::filesystem::path& audioURL);
    // Text of 16 kHz mono samples; beyond one window, overlapping windows
    // whose token streams are merged.
    std::string transcribe(std::span<const float> audio);
    // Only the speech: segments are packed into spans of at most one window
    // (pauses between them included), each decoded alone, texts joined by a
    // space. Segments may come in any order; non-finite ones are ignored.
    std::string transcribe(std::span<const float> audio, const std::vector<VadSegment>& speechSegments);
    // The speech segments the detector finds, as above.
    std::string transcribe(const std::vector<float>& audio, VadManager& vad, const VadSegmentationConfig& segmentation);
    std::string transcribe(const std::filesystem::path& audioURL, VadManager& vad,
                           const VadSegmentationConfig& segmentation);

    // Tokens of overlapping windows (one window step apart), merged.
    std::vector<std::int64_t> transcribeOverlapping(std::span<const float> audio);

    // Half-open sample range.
    struct SampleRange {
        std::int64_t lower = 0;
        std::int64_t upper = 0;
        bool operator==(const SampleRange&) const = default;
    };
    // The windows `transcribeOverlapping` decodes for n samples.
    static std::vector<SampleRange> overlapWindows(std::int64_t sampleCount);
    // The suffix joined onto the prefix past the longest common run of the
    // prefix's tail and the suffix's head, when that run has at least
    // `minMatch` tokens; otherwise simply appended.
    static std::vector<std::int64_t> mergeTokenStreams(std::span<const std::int64_t> prefix,
                                                       std::span<const std::int64_t> suffix, std::int64_t windowTokens,
                                                       std::int64_t minMatch);
    // Ranges grouped greedily, in order of their start, into packs spanning
    // at most `maxSamples`; a longer range is a pack of its own.
    static std::vector<SampleRange> packSegments(std::vector<SampleRange> ranges, std::int64_t maxSamples);
    // Segment times as clamped sample ranges; empty, reversed and
    // non-finite segments are dropped.
    static std::vector<SampleRange> sampleRanges(const std::vector<VadSegment>& segments, std::int64_t sampleCount);

    using Array = std::shared_ptr<platform::coreml::MLMultiArray>;
    struct MelFeatures {
        Array mel;
        Array melLength;
    };
    struct EncoderOutput {
        Array encoder;
        std::int64_t encoderLength = 0;
    };
    struct DecoderContext {
        Array embeddings;
        Array encoderMask;
    };

    // Samples to generated token ids (the prompt not included). A missing
    // or malformed model output throws ASRError(processingFailed); Core ML
    // errors are passed on.
    std::vector<std::int64_t> transcribeWindow(std::span<const float> audio);
    // Audio beyond 15 s is cut off with a warning.
    MelFeatures runPreprocessor(std::span<const float> audio);
    // The valid frame count is 188 when the encoder reports none.
    EncoderOutput runEncoder(const Array& mel, const platform::coreml::MLMultiArray& melLength);
    // The first 188 frames time-major, and the mask of the valid ones (at
    // least frame 0). The encoder output must be [1, >=1024, >=188].
    static DecoderContext makeDecoderContext(const platform::coreml::MLMultiArray& encoder, std::int64_t encoderLength);
    std::vector<std::int64_t> greedyDecode(const Array& embeddings, const Array& encoderMask);

    // Index of the first largest element in row-major order; 0 when no
    // element is above the lowest finite float (NaNs never win).
    static std::int64_t argmax(const platform::coreml::MLMultiArray& scores);
    // The element at an offset from the array's data (in elements, as the
    // strides count them) as a float.
    static std::function<float(std::int64_t)> floatReader(const platform::coreml::MLMultiArray& array);
    // Token ids to text without the <|...|> special tokens.
    std::string detokenize(std::span<const std::int64_t> ids) const;

    const CanaryModels& models() const { return models_; }
    const std::vector<std::int32_t>& prompt() const { return prompt_; }

    static const AppLogger& logger();

    // The last dimension the decoder declares for "input_ids"; 128 when it
    // declares no multi-array input of that name or no shape for it.
    static std::int64_t decoderSequenceLength(const platform::coreml::MLModelDescription& decoder);

private:
    CanaryModels models_;
    std::vector<std::int32_t> prompt_;
    std::recursive_mutex mutex_;
};

} // namespace korvane
