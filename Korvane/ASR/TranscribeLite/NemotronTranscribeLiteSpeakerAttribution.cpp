// Transcription with speakers: the Nemotron-3 diarizer runs on its own
// thread beside the transcription, and its speaker activity labels the words.

#include "Korvane/ASR/TranscribeLite/NemotronTranscribeLiteConfig.h"
#include "Korvane/ASR/TranscribeLite/NemotronTranscribeLiteManager.h"
#include "Korvane/ASR/TranscribeLite/NemotronTranscribeLiteSpeakers.h"
#include "Korvane/Diarizer/Nemotron3/Nemotron3Config.h"
#include "Korvane/Diarizer/Nemotron3/Nemotron3Diarizer.h"
#include "Korvane/Diarizer/Nemotron3/Nemotron3Models.h"
#include "Korvane/Shared/CancellationError.h"

#include <chrono>
#include <exception>
#include <thread>

namespace korvane {
namespace {

// Values per diarizer frame. speakers() reads the probabilities with this stride, so a Diarize
// callback has to return at least frames × 8 of them.
constexpr std::int64_t diarizerSpeakers = 8;

double secondsFrom(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Loads the models anew on every call; the time includes loading and any
// download. A stop reaches the download and the diarizer's chunk loop.
NemotronTranscribeLiteManager::Diarization
diarize(std::span<const float> audio, platform::coreml::MLComputeUnits computeUnits, std::stop_token stopToken) {
    const auto t1 = std::chrono::steady_clock::now();
    const Nemotron3Config& config = Nemotron3Config::offline();
    Nemotron3Models models = Nemotron3Models::loadFromHuggingFace(config, std::nullopt, computeUnits, {}, stopToken);
    // Catches a stop that came too late to interrupt loading, before the diarizer is built and
    // run.
    if (stopToken.stop_requested()) throw CancellationError();
    Nemotron3Diarizer diarizer(config, std::move(models));
    auto [probabilities, frames] = diarizer.processComplete(audio, std::nullopt, stopToken);
    return {std::move(probabilities), frames, secondsFrom(t1)};
}

} // namespace

NemotronTranscribeLiteResult NemotronTranscribeLiteManager::transcribeWithSpeakers(
    std::span<const float> audio, platform::coreml::MLComputeUnits diarizerComputeUnits, std::stop_token stopToken) {
    return transcribeWithSpeakers(
        audio,
        [diarizerComputeUnits](std::span<const float> samples, std::stop_token childStop) {
            // Passes on the child's token rather than the caller's, so a failed transcription also
            // ends the model download.
            return diarize(samples, diarizerComputeUnits, std::move(childStop));
        },
        std::move(stopToken));
}

// Runs diarize on a child thread and transcribe on the calling one, then joins before reading
// anything the child wrote. When both fail, the transcription's error wins. transcribe gets no
// token, so a stop does not cut it short: it shows up as whatever diarize throws, after the
// transcription is done.
NemotronTranscribeLiteResult NemotronTranscribeLiteManager::transcribeWithSpeakers(std::span<const float> audio,
                                                                                   const Diarize& diarize,
                                                                                   std::stop_token stopToken) {
    const auto t0 = std::chrono::steady_clock::now();
    // The child writes these two by reference, so they are declared before it and outlive it. The
    // join orders its writes before the reads below, which is why no lock is needed.
    Diarization diarization;
    std::exception_ptr diarizationError;
    std::jthread child([&](std::stop_token childStop) {
        // An exception leaving a thread's function would end the process, so it is stored and
        // rethrown on the calling thread.
        try {
            diarization = diarize(audio, std::move(childStop));
        } catch (...) {
            diarizationError = std::current_exception();
        }
    });
    // The caller's stop is the child's too, also one asked before the call.
    std::stop_callback forwardStop(stopToken, [&child] { child.request_stop(); });

    NemotronTranscribeLiteResult transcription;
    try {
        transcription = transcribe(audio);
    } catch (...) {
        // Without this request the join would wait for the whole diarization. An error the child
        // throws on the way out is dropped.
        child.request_stop();
        child.join();
        throw;
    }
    child.join();
    if (diarizationError) std::rethrow_exception(diarizationError);

    const auto samples = static_cast<std::int64_t>(audio.size());
    const std::int64_t melFrames = samples / 160;
    // Rounds up so that a partial group of 8 mel frames still gets an encoder frame: 640160
    // samples are 4001 mel frames and 501 encoder frames.
    const std::int64_t encoderFrames = (melFrames + 7) / 8;
    const std::vector<std::int64_t> labels = NemotronTranscribeLiteSpeakers::speakers(
        transcription.words, diarization.probabilities, diarization.frames, encoderFrames, diarizerSpeakers);

    NemotronTranscribeLiteResult result;
    // speakers() returns exactly one label per word, which keeps labels[i] in range.
    for (std::size_t i = 0; i < transcription.words.size(); ++i)
        result.words.push_back({transcription.words[i].text, transcription.words[i].start, labels[i]});
    result.durationSeconds = transcription.durationSeconds;
    result.timings.encoderSeconds = transcription.timings.encoderSeconds;
    result.timings.ctcSeconds = transcription.timings.ctcSeconds;
    result.timings.diarizerSeconds = diarization.seconds;
    // Both sides overlap in time, so the total can be less than the sum of the parts.
    result.timings.totalSeconds = secondsFrom(t0);
    return result;
}

} // namespace korvane
