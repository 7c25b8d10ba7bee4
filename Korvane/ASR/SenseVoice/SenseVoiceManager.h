#pragma once

#include "Korvane/ASR/SenseVoice/SenseVoiceModels.h"
#include "Korvane/ASR/SenseVoice/SenseVoiceTagScoring.h"
#include "Korvane/ASR/SenseVoice/SenseVoiceTranscription.h"
#include "Korvane/Shared/AppLogger.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace platform::coreml {
class MLModel;
class MLMultiArray;
} // namespace platform::coreml

namespace korvane {

// Offline recognition with SenseVoice-Small in one encoder pass: features
// from the waveform, CTC logits from the encoder under a language and a
// text-normalisation prompt, greedy decoding, and the language, emotion and
// event tags of the first output frames separated from the text and scored.
//
// The encoder runs on one of the frame counts it declares for "speech"
// (its enumerated shapes; the default counts 128 … 1800 otherwise). Audio
// with more feature frames than the largest of them is cut there, with one
// warning, not split: callers cut longer recordings themselves.
//
// Operations run one at a time.
class SenseVoiceManager {
public:
    SenseVoiceManager(SenseVoiceModels models, std::int32_t language, std::int32_t textNorm);

    // Fetches and loads the model set (with the hub's recovery), with the
    // default prompts.
    static std::unique_ptr<SenseVoiceManager>
    load(SenseVoiceEncoderPrecision precision = SenseVoiceEncoderPrecision::fp16,
         const DownloadProgressHandler& progressHandler = {});

    // An audio file converted to 16 kHz mono first.
    std::string transcribe(const std::filesystem::path& audioURL);
    // 16 kHz mono samples.
    std::string transcribe(std::span<const float> audio);
    // ASRError(processingFailed) when a model lacks its output; Core ML
    // errors are passed on.
    SenseVoiceTranscription transcribeDetailed(std::span<const float> audio);

    const SenseVoiceModels& models() const { return models_; }
    const SenseVoiceTagScoring::Candidates& tagCandidates() const { return tagCandidates_; }
    // Rising, never empty.
    const std::vector<std::int64_t>& encoderFrameCounts() const { return encoderFrameCounts_; }

    // The "speech" frame counts the encoder declares.
    static std::vector<std::int64_t> acceptedFrameCounts(const platform::coreml::MLModel& encoder);

private:
    std::shared_ptr<platform::coreml::MLMultiArray> runPreprocessor(std::span<const float> audio) const;
    std::pair<std::shared_ptr<platform::coreml::MLMultiArray>, std::int64_t>
    runEncoder(const platform::coreml::MLMultiArray& features) const;
    std::string decodeRaw(const platform::coreml::MLMultiArray& logits, std::int64_t validFrames) const;

    SenseVoiceModels models_;
    std::int32_t language_;
    std::int32_t textNorm_;
    SenseVoiceTagScoring::Candidates tagCandidates_;
    std::vector<std::int64_t> encoderFrameCounts_;
    std::unordered_map<std::int64_t, std::string> ctcVocabulary_;
    AppLogger logger_{"SenseVoiceManager"};
    std::mutex mutex_;
};

} // namespace korvane
