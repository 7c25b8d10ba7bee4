#pragma once

#include "Korvane/ASR/TranscribeLite/NemotronTranscribeLiteModels.h"
#include "Korvane/ASR/TranscribeLite/NemotronTranscribeLiteResult.h"
#include "Korvane/Audio/AudioMelSpectrogram.h"
#include "Korvane/ModelHub/DownloadProgress.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

namespace platform::coreml {
class MLFeatureProvider;
class MLModel;
class MLMultiArray;
} // namespace platform::coreml

namespace korvane {

// Offline recognition with Nemotron 3.5 Transcribe Lite: log-mel features
// from the model's own tables, normalised over the whole recording, an
// encoder over overlapping windows of 4800 mel frames (keeping 4000-frame
// cores), a CTC head over overlapping windows of 600 encoder frames (keeping
// 500) and a greedy CTC collapse into timed words.
//
// Operations run one at a time.
class NemotronTranscribeLiteManager {
public:
    // The model set's loader guarantees the table sizes; tables of other
    // sizes throw std::invalid_argument here.
    explicit NemotronTranscribeLiteManager(NemotronTranscribeLiteModels models);

    // Fetches and loads the model set (with the hub's recovery).
    static std::unique_ptr<NemotronTranscribeLiteManager>
    load(platform::coreml::MLComputeUnits computeUnits = platform::coreml::MLComputeUnits::all,
         const DownloadProgressHandler& progressHandler = {});

    // An audio file converted to 16 kHz mono first.
    NemotronTranscribeLiteResult transcribe(const std::filesystem::path& audioURL);
    // 16 kHz mono samples, at least 320 (ASRError(invalidAudioData)
    // otherwise). ASRError(processingFailed) when a model lacks its output or
    // answers with fewer values than asked for; Core ML errors are passed on.
    NemotronTranscribeLiteResult transcribe(std::span<const float> audio);

    // Transcription with a speaker label (0 to 7) on every word, from the
    // Nemotron-3 diarizer, which is loaded (downloaded when missing) and run
    // on its own thread while the recording is transcribed. A failed
    // transcription stops the diarization, waits for it and throws its own
    // error; a failed diarization throws once the transcription is done. A
    // stop requested through `stopToken` reaches the diarization too, which
    // then ends with CancellationError, thrown once the transcription is done.
    NemotronTranscribeLiteResult transcribeWithSpeakers(std::span<const float> audio,
                                                        platform::coreml::MLComputeUnits diarizerComputeUnits,
                                                        std::stop_token stopToken = {});

    struct Diarization {
        // Frame-major, eight speakers per 10 ms frame.
        std::vector<float> probabilities;
        std::int64_t frames = 0;
        double seconds = 0;
    };
    // Diarizes the samples; gives up early (by throwing) once a stop is
    // requested.
    using Diarize = std::function<Diarization(std::span<const float> audio, std::stop_token stopToken)>;
    // The same with the diarization step given, which is asked to stop when
    // the transcription fails or the caller asks to stop.
    NemotronTranscribeLiteResult transcribeWithSpeakers(std::span<const float> audio, const Diarize& diarize,
                                                        std::stop_token stopToken = {});

    // Runs each model once on zeros so that the first transcription does
    // not pay for their preparation. Prediction errors are passed on.
    void warmup();

    const NemotronTranscribeLiteModels& models() const { return models_; }

    // The first two steps of a transcription on their own, serialised with
    // the other operations.

    // Channel-major encoder states of the recording (channel c, frame e at
    // [c × frames + e]) and the encoder frame count.
    std::pair<std::vector<float>, std::int64_t> encode(std::span<const float> audio);
    // One id per 40 ms CTC frame, two per encoder frame.
    std::vector<std::int32_t> runCtcHead(const std::vector<float>& states, std::int64_t frames);

    // Frame-major features (frame f, bin m at [f × nMels + m]) to bin-major
    // rows of `frames` values; each bin normalised over the first `valid`
    // frames, the frames after those left 0.
    static std::vector<float> normalizePerFeature(std::span<const float> frameMajor, std::int64_t frames,
                                                  std::int64_t valid, std::int64_t nMels);

    struct TimedText {
        double start = 0;
        std::string text;
        friend bool operator==(const TimedText&, const TimedText&) = default;
    };
    // Greedy CTC collapse: repeats merge (a blank between them separates),
    // blanks, unknown ids and special pieces ("<…>") give nothing, a piece
    // starting with "▁" opens a word.
    static std::vector<TimedText> greedyWords(std::span<const std::int32_t> tokenIds,
                                              const std::vector<std::string>& vocabulary);

private:
    // The steps themselves, with the lock already held.
    std::pair<std::vector<float>, std::int64_t> encodeLocked(std::span<const float> audio);
    std::vector<std::int32_t> runCtcHeadLocked(const std::vector<float>& states, std::int64_t frames) const;

    using Inputs = std::map<std::string, std::shared_ptr<platform::coreml::MLMultiArray>>;
    static std::unique_ptr<platform::coreml::MLFeatureProvider> predict(const platform::coreml::MLModel& model,
                                                                        const Inputs& inputs);
    static std::shared_ptr<platform::coreml::MLMultiArray> int32Array(std::int64_t value);

    NemotronTranscribeLiteModels models_;
    AudioMelSpectrogram mel_;
    std::mutex mutex_;
};

} // namespace korvane
