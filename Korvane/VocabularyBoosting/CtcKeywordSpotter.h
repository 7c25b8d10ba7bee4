#pragma once

#include "Korvane/Shared/AppLogger.h"
#include "Korvane/VocabularyBoosting/ContextBiasingConstants.h"
#include "Korvane/VocabularyBoosting/CtcModels.h"
#include "Korvane/VocabularyBoosting/CustomVocabularyContext.h"
#include "Korvane/VocabularyBoosting/CustomVocabularyTerm.h"
#include "platform/coreml/MLMultiArray.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace korvane {

// Finds the terms of a custom vocabulary in 16 kHz mono audio: the CTC model
// set turns the audio into per-frame log-probabilities, 15-second windows
// overlapping by 2 seconds for longer audio, and each term's token ids are
// aligned against them. Immutable; every call runs the models anew.
class CtcKeywordSpotter {
public:
    using LogProbFrames = std::vector<std::vector<float>>;

    struct KeywordDetection {
        CustomVocabularyTerm term;
        float score = 0;
        std::int64_t totalFrames = 0;
        std::int64_t startFrame = 0;
        std::int64_t endFrame = 0;
        double startTime = 0;
        double endTime = 0;
    };

    struct SpotKeywordsResult {
        std::vector<KeywordDetection> detections;
        LogProbFrames logProbs;
        double frameDuration = 0;
        std::int64_t totalFrames = 0;
    };

    CtcKeywordSpotter(CtcModels models, std::int64_t blankId);

    std::int64_t blankId() const { return blankId_; }

    // Errors of the models and of their outputs (ASRError) propagate.
    SpotKeywordsResult spotKeywordsWithLogProbs(const std::vector<float>& audioSamples,
                                                const CustomVocabularyContext& customVocabulary,
                                                std::optional<float> minScore = std::nullopt) const;
    // The term search alone, over frames computed earlier.
    SpotKeywordsResult spotKeywordsFromLogProbs(const LogProbFrames& logProbs, double frameDuration,
                                                const CustomVocabularyContext& customVocabulary,
                                                std::optional<float> minScore = std::nullopt) const;

    // A CTC head output, [batch, frames, vocabulary] or [batch, vocabulary,
    // 1, frames], to log-probability frames of batch element 0.
    static LogProbFrames makeLogProbs(const platform::coreml::MLMultiArray& output, float temperature, float blankBias,
                                      std::int64_t blankId);
    static LogProbFrames applyLogSoftmax(const LogProbFrames& rawLogits, std::int64_t blankId,
                                         float temperature = ContextBiasingConstants::ctcTemperature,
                                         float blankBias = ContextBiasingConstants::blankBias);

    static constexpr std::int64_t sampleRate = 16000;
    static constexpr std::int64_t maxModelSamples = 240000;
    static constexpr std::int64_t chunkOverlapSamples = 32000;
    static constexpr bool debugMode = false;
    static constexpr float temperature = ContextBiasingConstants::ctcTemperature;
    static constexpr float blankBias = ContextBiasingConstants::blankBias;

private:
    struct CtcLogProbResult {
        LogProbFrames logProbs;
        double frameDuration = 0;
        std::int64_t totalFrames = 0;
        std::int64_t audioSamplesUsed = 0;
    };

    CtcLogProbResult computeLogProbsChunked(const std::vector<float>& audioSamples) const;
    CtcLogProbResult computeWithStagedModels(const float* audioSamples, std::int64_t sampleCount) const;
    std::shared_ptr<platform::coreml::MLMultiArray> prepareAudioArray(const float* audioSamples,
                                                                      std::int64_t sampleCount) const;
    static LogProbFrames trimLogProbs(LogProbFrames logProbs, std::int64_t audioSampleCount);
    static std::vector<float> logSoftmax(std::vector<float> frame, float temperature);
    std::vector<KeywordDetection> searchTerms(const LogProbFrames& logProbs, double frameDuration,
                                              const CustomVocabularyContext& customVocabulary,
                                              std::optional<float> minScore) const;

    AppLogger logger_{"CtcKeywordSpotter"};
    CtcModels models_;
    std::int64_t blankId_;
};

} // namespace korvane
