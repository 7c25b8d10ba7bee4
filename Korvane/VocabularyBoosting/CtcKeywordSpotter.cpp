/*
 * Finds the terms of a custom vocabulary in audio by running a mel-spectrogram model and an
 * encoder with a CTC head, then aligning each term's token ids with the resulting
 * log-probabilities. Audio longer than one model window is cut into overlapping chunks whose
 * shared frames are averaged. The encoder output is read through its strides, normalised by a log
 * softmax and cut to the frames that cover real audio. The search needs only these frames, so
 * callers that already have log-probabilities can enter there and skip the models.
 */
#include "Korvane/VocabularyBoosting/CtcKeywordSpotter.h"

#include "Korvane/ASR/ASRError.h"
#include "Korvane/ML/CompatPrediction.h"
#include "Korvane/ML/MLMultiArrayExtensions.h"
#include "Korvane/ML/ModelOutputNumbers.h"
#include "Korvane/Shared/ShapeText.h"
#include "Korvane/VocabularyBoosting/CtcDPAlgorithm.h"
#include "platform/coreml/Float16.h"
#include "platform/coreml/MLDictionaryFeatureProvider.h"
#include "platform/coreml/MLPredictionOptions.h"
#include "platform/unicode/UnicodeText.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace korvane {

using platform::coreml::MLDictionaryFeatureProvider;
using platform::coreml::MLFeatureProvider;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;
using platform::coreml::MLPredictionOptions;

namespace {

// ln 2 as the single-precision constant the probability average uses.
constexpr float ln2 = 0.6931472f;

// Lengths are handed to the models as one-element int32 arrays, so the value has to fit in 32
// bits.
std::shared_ptr<MLMultiArray> scalarInt32(std::int64_t value) {
    auto array = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1}, MLMultiArrayDataType::int32);
    array->setValue(0, static_cast<double>(value));
    return array;
}

// Gives null when the provider has no output of that name, which lets the caller try another name
// or raise its own error.
std::shared_ptr<MLMultiArray> multiArrayOutput(const MLFeatureProvider& provider, std::string_view name) {
    const auto value = provider.featureValue(name);
    if (!value) return nullptr;
    return value->multiArrayValue();
}

// The average of two log-probabilities in the probability domain.
float averageLogProbability(float a, float b) {
    const float m = std::max(a, b);
    // With both sides at minus infinity the subtraction below would give NaN, so this case returns
    // early. Otherwise the log of the sum less ln 2 is the mean: ln 0.2 and ln 0.4 give ln 0.3.
    if (m == -std::numeric_limits<float>::infinity()) return m;
    return m + std::log(std::exp(a - m) + std::exp(b - m)) - ln2;
}

} // namespace

CtcKeywordSpotter::CtcKeywordSpotter(CtcModels models, std::int64_t blankId)
    : models_(std::move(models)), blankId_(blankId) {}

CtcKeywordSpotter::SpotKeywordsResult
CtcKeywordSpotter::spotKeywordsWithLogProbs(const std::vector<float>& audioSamples,
                                            const CustomVocabularyContext& customVocabulary,
                                            std::optional<float> minScore) const {
    if (audioSamples.empty()) return {};
    const auto sampleCount = static_cast<std::int64_t>(audioSamples.size());
    CtcLogProbResult computed = sampleCount > maxModelSamples
                                    ? computeLogProbsChunked(audioSamples)
                                    : computeWithStagedModels(audioSamples.data(), sampleCount);
    if (computed.logProbs.empty()) return {};
    SpotKeywordsResult result;
    // The search has to come before the move below, which takes the log-probabilities away.
    result.detections = searchTerms(computed.logProbs, computed.frameDuration, customVocabulary, minScore);
    result.frameDuration = computed.frameDuration;
    result.totalFrames = computed.totalFrames;
    result.logProbs = std::move(computed.logProbs);
    return result;
}

CtcKeywordSpotter::SpotKeywordsResult
CtcKeywordSpotter::spotKeywordsFromLogProbs(const LogProbFrames& logProbs, double frameDuration,
                                            const CustomVocabularyContext& customVocabulary,
                                            std::optional<float> minScore) const {
    if (logProbs.empty()) return {};
    SpotKeywordsResult result;
    result.detections = searchTerms(logProbs, frameDuration, customVocabulary, minScore);
    // The frames are copied into the result. The detection times are right only if frameDuration,
    // in seconds, belongs to these very frames.
    result.logProbs = logProbs;
    result.frameDuration = frameDuration;
    result.totalFrames = static_cast<std::int64_t>(logProbs.size());
    return result;
}

std::vector<CtcKeywordSpotter::KeywordDetection>
CtcKeywordSpotter::searchTerms(const LogProbFrames& logProbs, double frameDuration,
                               const CustomVocabularyContext& customVocabulary, std::optional<float> minScore) const {
    std::vector<KeywordDetection> detections;
    const auto totalFrames = static_cast<std::int64_t>(logProbs.size());
    for (const CustomVocabularyTerm& term : customVocabulary.terms) {
        // Length is counted in grapheme clusters, so a letter with a combining accent is one. A
        // term whose length cannot be determined is skipped like a short one.
        const std::optional<std::size_t> length = platform::unicode::graphemeCount(term.text());
        if (!length || static_cast<std::int64_t>(*length) < customVocabulary.minTermLength) {
            if (debugMode) logger_.debug("Skipping short term '" + term.text() + "'");
            continue;
        }
        // The general ids are used only when the CTC ids are absent; a CTC list that is present
        // but empty skips the term.
        const std::optional<std::vector<std::int64_t>>& ids = term.ctcTokenIds() ? term.ctcTokenIds() : term.tokenIds();
        if (!ids || ids->empty()) {
            if (debugMode) logger_.debug("Skipping term without token ids '" + term.text() + "'");
            continue;
        }
        float threshold = ContextBiasingConstants::defaultMinSpotterScore;
        // Longer terms get a lower threshold, reduced for each id above the baseline. If the
        // baseline were 3 and the relaxation 1, five ids would turn a minScore of -10 into -12.
        // Without a minScore the default applies whatever the length.
        if (minScore) {
            const auto extraTokens = std::max<std::int64_t>(
                0, static_cast<std::int64_t>(ids->size()) - ContextBiasingConstants::baselineTokenCountForThreshold);
            threshold =
                *minScore - static_cast<float>(extraTokens) * ContextBiasingConstants::thresholdRelaxationPerToken;
        }
        // Overlapping hits of one term are merged, but hits of different terms may cover the same
        // frames.
        for (const korvane::KeywordDetection& found :
             CtcDPAlgorithm::ctcWordSpotMultiple(logProbs, *ids, threshold, true, blankId_)) {
            detections.push_back({term, found.score, totalFrames, found.startFrame, found.endFrame,
                                  static_cast<double>(found.startFrame) * frameDuration,
                                  static_cast<double>(found.endFrame) * frameDuration});
        }
    }
    return detections;
}

CtcKeywordSpotter::CtcLogProbResult
CtcKeywordSpotter::computeLogProbsChunked(const std::vector<float>& audioSamples) const {
    const auto total = static_cast<std::int64_t>(audioSamples.size());
    // Each chunk begins chunkOverlapSamples before the end of the one before it, so speech cut at
    // one edge is seen with more context in the next chunk. The stride must stay above 0 for the
    // loop to advance.
    const std::int64_t stride = maxModelSamples - chunkOverlapSamples;

    std::vector<CtcLogProbResult> chunks;
    for (std::int64_t start = 0; start < total; start += stride) {
        const std::int64_t end = std::min(start + maxModelSamples, total);
        if (debugMode) {
            logger_.debug("CTC chunk samples " + std::to_string(start) + " to " + std::to_string(end));
        }
        chunks.push_back(computeWithStagedModels(audioSamples.data() + start, end - start));
        // Stops at the first chunk that reaches the end of the audio; another one would hold only
        // samples already covered.
        if (start + maxModelSamples >= total) break;
    }

    // The negated comparison refuses NaN as well as 0, the duration of a chunk without frames, and
    // so guards the division below.
    if (chunks.empty() || !(chunks.front().frameDuration > 0)) return {};
    const double frameDuration = chunks.front().frameDuration;
    // The overlap is rounded down to whole frames: 1 s at 0.3 s per frame gives 3. The first
    // chunk's duration stands for all chunks.
    const auto overlapFrames =
        static_cast<std::int64_t>(static_cast<double>(chunkOverlapSamples) / sampleRate / frameDuration);

    LogProbFrames merged;
    for (std::size_t index = 0; index < chunks.size(); ++index) {
        LogProbFrames& frames = chunks[index].logProbs;
        if (frames.empty()) continue;
        if (index == 0) {
            merged = std::move(frames);
            continue;
        }
        // The last merged frames cover the same audio as the first frames of the new chunk. The
        // count is limited by both sides so that no index leaves its range: with 100 merged
        // frames, an overlap of 3 and a chunk of 50, frames 97 to 99 are averaged and 47 are
        // appended.
        const auto shared = static_cast<std::size_t>(std::min(
            {static_cast<std::int64_t>(merged.size()), overlapFrames, static_cast<std::int64_t>(frames.size())}));
        const std::size_t firstShared = merged.size() - shared;
        for (std::size_t i = 0; i < shared; ++i) {
            std::vector<float>& kept = merged[firstShared + i];
            const std::vector<float>& incoming = frames[i];
            if (kept.empty() || incoming.empty()) continue;
            // Frames of unequal length are cut to the shorter one, since the extra entries have
            // nothing to be averaged with.
            const std::size_t common = std::min(kept.size(), incoming.size());
            kept.resize(common);
            for (std::size_t v = 0; v < common; ++v) kept[v] = averageLogProbability(kept[v], incoming[v]);
        }
        merged.insert(merged.end(), std::make_move_iterator(frames.begin() + static_cast<std::ptrdiff_t>(shared)),
                      std::make_move_iterator(frames.end()));
    }

    CtcLogProbResult result;
    result.totalFrames = static_cast<std::int64_t>(merged.size());
    result.logProbs = std::move(merged);
    result.frameDuration = frameDuration;
    result.audioSamplesUsed = total;
    return result;
}

std::shared_ptr<MLMultiArray> CtcKeywordSpotter::prepareAudioArray(const float* audioSamples,
                                                                   std::int64_t sampleCount) const {
    // The array follows what the model declares for its audio input: rank 2 gives [1,
    // maxModelSamples] and float16 is honoured. Otherwise the shape is flat and the type float32.
    const auto& inputs = models_.melSpectrogram()->modelDescription().inputDescriptionsByName;
    const auto audio = inputs.find("audio");
    std::vector<std::int64_t> shape{maxModelSamples};
    MLMultiArrayDataType dataType = MLMultiArrayDataType::float32;
    if (audio != inputs.end()) {
        if (audio->second.multiArrayConstraint.shape.size() == 2) shape = {1, maxModelSamples};
        if (audio->second.multiArrayConstraint.dataType == MLMultiArrayDataType::float16) {
            dataType = MLMultiArrayDataType::float16;
        }
    }
    auto array = std::make_shared<MLMultiArray>(shape, dataType);
    // The window has a fixed length, so shorter audio is followed by zeros; its real length goes
    // to the model as a separate input.
    resetData(*array, 0.0);
    const std::int64_t valid = std::min(sampleCount, maxModelSamples);
    for (std::int64_t i = 0; i < valid; ++i) array->setValue(i, audioSamples[i]);
    return array;
}

CtcKeywordSpotter::CtcLogProbResult CtcKeywordSpotter::computeWithStagedModels(const float* audioSamples,
                                                                               std::int64_t sampleCount) const {
    const std::int64_t valid = std::min(sampleCount, maxModelSamples);
    const MLDictionaryFeatureProvider melInput(std::map<std::string, std::shared_ptr<MLMultiArray>>{
        {"audio", prepareAudioArray(audioSamples, sampleCount)}, {"audio_length", scalarInt32(valid)}});
    const auto melOutput = compatPrediction(*models_.melSpectrogram(), melInput, MLPredictionOptions{});

    const std::shared_ptr<MLMultiArray> features = multiArrayOutput(*melOutput, "melspectrogram_features");
    if (!features) throw ASRError::processingFailed("Missing melspectrogram_features from CTC MelSpectrogram model");
    std::optional<std::int64_t> melLength;
    // A length that is no whole number in 64 bits (NaN, an infinity) counts
    // as none given.
    const auto length = multiArrayOutput(*melOutput, "mel_length");
    if (const auto reported = length ? ModelOutputNumbers::integerElement<std::int64_t>(*length) : std::nullopt) {
        melLength = reported;
    } else if (!features->shape().empty()) {
        melLength = features->shape().back();
    }
    // For rank 4 the third dimension overrides both the reported length and the last dimension:
    // [1, 1, 1500, 80] gives 1500.
    if (features->shape().size() == 4) melLength = features->shape()[2];

    if (!melLength && !features->shape().empty()) melLength = features->shape().back();
    if (!melLength || *melLength < 1) throw ASRError::processingFailed("Invalid mel_length for CTC encoder input");
    std::map<std::string, std::shared_ptr<MLMultiArray>> encoderArrays{{"melspectrogram_features", features},
                                                                       {"mel_length", scalarInt32(*melLength)}};
    try {
        // Only the building of this extra input is guarded; errors from the encoder run below
        // reach the caller.
        auto one = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, 1, 1, 1}, MLMultiArrayDataType::float16);
        one->setValue(0, 1.0);
        encoderArrays.emplace("input_1", std::move(one));
    } catch (const std::exception&) {
        // The encoders that take it run without it as well.
    }
    const auto encoderOutput =
        compatPrediction(*models_.encoder(), MLDictionaryFeatureProvider(encoderArrays), MLPredictionOptions{});

    std::shared_ptr<MLMultiArray> ctcOutput = multiArrayOutput(*encoderOutput, "ctc_head_raw_output");
    // Whichever output is found goes through the log softmax below. At temperature 1 that leaves
    // values which are already normalised log-probabilities unchanged, apart from rounding.
    if (!ctcOutput) ctcOutput = multiArrayOutput(*encoderOutput, "ctc_head_output");
    if (!ctcOutput) {
        throw ASRError::processingFailed(
            "Missing CTC head output from encoder model (expected ctc_head_raw_output or ctc_head_output)");
    }
    if (debugMode) logger_.debug("CTC output shape " + shapeText(ctcOutput->shape()));

    LogProbFrames frames = trimLogProbs(makeLogProbs(*ctcOutput, temperature, blankBias, blankId_), valid);
    CtcLogProbResult result;
    result.totalFrames = static_cast<std::int64_t>(frames.size());
    // The duration comes from the real samples and the kept frames, so that frames times duration
    // equals the audio length. At 16000 samples per second, 32000 samples in 25 frames would give
    // 0.08 s.
    result.frameDuration =
        frames.empty() ? 0.0 : static_cast<double>(valid) / static_cast<double>(frames.size()) / sampleRate;
    result.logProbs = std::move(frames);
    result.audioSamplesUsed = valid;
    return result;
}

CtcKeywordSpotter::LogProbFrames CtcKeywordSpotter::trimLogProbs(LogProbFrames logProbs,
                                                                 std::int64_t audioSampleCount) {
    const auto frameCount = static_cast<std::int64_t>(logProbs.size());
    // A full window has no padding to cut, and zero frames would lead to a division by zero below.
    if (frameCount == 0 || audioSampleCount >= maxModelSamples) return logProbs;
    const double samplesPerFrame = static_cast<double>(maxModelSamples) / static_cast<double>(frameCount);
    // Rounding up keeps a partly filled last frame, and at least one frame stays. If a window were
    // 1000 samples in 10 frames, 250 samples would keep ceil(2.5) = 3 frames.
    const auto validFrames = std::clamp<std::int64_t>(
        static_cast<std::int64_t>(std::ceil(static_cast<double>(audioSampleCount) / samplesPerFrame)), 1, frameCount);
    logProbs.resize(static_cast<std::size_t>(validFrames));
    return logProbs;
}

CtcKeywordSpotter::LogProbFrames CtcKeywordSpotter::makeLogProbs(const MLMultiArray& output, float temperature,
                                                                 float blankBias, std::int64_t blankId) {
    const std::vector<std::int64_t>& shape = output.shape();
    std::size_t frameAxis = 0;
    std::size_t vocabularyAxis = 0;
    // Rank 3 has the frames in dimension 1 and the vocabulary in 2; rank 4 has the vocabulary in 1
    // and the frames in 3. The remaining dimensions are read at index 0.
    if (shape.size() == 3) {
        frameAxis = 1;
        vocabularyAxis = 2;
    } else if (shape.size() == 4) {
        frameAxis = 3;
        vocabularyAxis = 1;
    } else {
        throw ASRError::processingFailed("Unexpected CTC output rank: " + shapeText(shape));
    }
    const std::int64_t frameCount = shape[frameAxis];
    const std::int64_t vocabularySize = shape[vocabularyAxis];
    if (frameCount < 1 || vocabularySize < 1) return {};
    const std::int64_t frameStride = output.strides()[frameAxis];
    const std::int64_t vocabularyStride = output.strides()[vocabularyAxis];

    // Half-precision storage is widened once, as a whole, before reading.
    std::vector<float> widened;
    if (output.dataType() == MLMultiArrayDataType::float16) {
        const auto bytes = output.storageBytes();
        // The whole storage is converted, gaps between rows included, so that stride-based offsets
        // fit the widened copy without change.
        widened.resize(bytes.size() / sizeof(std::uint16_t));
        for (std::size_t i = 0; i < widened.size(); ++i) {
            std::uint16_t bits = 0;
            std::memcpy(&bits, bytes.data() + i * sizeof(std::uint16_t), sizeof(bits));
            widened[i] = platform::coreml::halfBitsToFloat(bits);
        }
    }
    const auto* base = static_cast<const std::byte*>(output.dataPointer());
    const auto element = [&](std::int64_t offset) -> float {
        switch (output.dataType()) {
        case MLMultiArrayDataType::float32: {
            float value = 0;
            std::memcpy(&value, base + offset * sizeof(float), sizeof(value));
            return value;
        }
        case MLMultiArrayDataType::float16:
            return widened[static_cast<std::size_t>(offset)];
        case MLMultiArrayDataType::float64: {
            double value = 0;
            std::memcpy(&value, base + offset * sizeof(double), sizeof(value));
            return static_cast<float>(value);
        }
        case MLMultiArrayDataType::int32: {
            std::int32_t value = 0;
            std::memcpy(&value, base + offset * sizeof(std::int32_t), sizeof(value));
            return static_cast<float>(value);
        }
        }
        return 0.0f;
    };

    LogProbFrames frames(static_cast<std::size_t>(frameCount));
    for (std::int64_t f = 0; f < frameCount; ++f) {
        std::vector<float> values(static_cast<std::size_t>(vocabularySize));
        for (std::int64_t v = 0; v < vocabularySize; ++v) {
            // Going through both strides allows transposed or padded layouts: with frame stride 1
            // and vocabulary stride 50, f = 2 and v = 3 read element 152.
            values[static_cast<std::size_t>(v)] = element(f * frameStride + v * vocabularyStride);
        }
        frames[static_cast<std::size_t>(f)] = std::move(values);
    }
    return applyLogSoftmax(frames, blankId, temperature, blankBias);
}

CtcKeywordSpotter::LogProbFrames CtcKeywordSpotter::applyLogSoftmax(const LogProbFrames& rawLogits,
                                                                    std::int64_t blankId, float temperature,
                                                                    float blankBias) {
    LogProbFrames frames;
    frames.reserve(rawLogits.size());
    for (const std::vector<float>& raw : rawLogits) {
        std::vector<float> frame = logSoftmax(raw, temperature);
        // The bias is applied after normalisation, and the frame is not normalised again: a bias
        // of 0.5 turns a blank score of -0.1 into -0.6 and leaves the other scores alone. A
        // blankId outside the frame turns the bias off.
        if (blankBias != 0.0f && blankId >= 0 && blankId < static_cast<std::int64_t>(frame.size())) {
            frame[static_cast<std::size_t>(blankId)] -= blankBias;
        }
        frames.push_back(std::move(frame));
    }
    return frames;
}

std::vector<float> CtcKeywordSpotter::logSoftmax(std::vector<float> frame, float temperature) {
    if (frame.empty()) return frame;
    // A temperature above 1 flattens the distribution, and one between 0 and 1 sharpens it.
    if (temperature != 1.0f) {
        for (float& value : frame) value /= temperature;
    }
    // With the maximum subtracted, the exponents of finite scores are at most 0, so exp cannot
    // overflow and the sum is at least 1. Two equal scores of 3 give a sum of 2 and about -0.693
    // each.
    const float maximum = *std::max_element(frame.begin(), frame.end());
    float sum = 0.0f;
    for (float value : frame) sum += std::exp(value - maximum);
    const float logSum = std::log(sum);
    for (float& value : frame) value = value - maximum - logSum;
    return frame;
}

} // namespace korvane
