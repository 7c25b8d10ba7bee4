/*
 * Guesses the spoken language of a recording from a few time windows of it. analyze plans the
 * windows and loads the model once, then takes each window through conversion to mono samples, a
 * loudness test and, if enough of it is voiced, whisper's language detection. The windows share
 * one file reader and one whisper context, so they run one after another, and each conversion
 * seeks before it reads. The windows' probabilities are finally merged into one ranking, weighted
 * by voiced time. Failures turned into LanguageWorkerError end the whole analysis; a quiet window
 * merely adds no probabilities.
 */
#include "language-worker/LanguageDetector.h"

#include "language-worker/LanguageWorkerError.h"
#include "platform/audio/AudioFileError.h"
#include "platform/foundation/HostInfo.h"
#include "worker-protocol/AutomaticLanguageIDFrameWindowPlanner.h"
#include "worker-protocol/AutomaticLanguageIDRuntimeContract.h"
#include "worker-protocol/AutomaticLanguageIDWindowPlanner.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

namespace velmora::langworker {

namespace {

using platform::audio::AudioFileReader;
using platform::audio::AudioFormat;
using platform::audio::PcmBuffer;
using platform::audio::PcmConverter;

// Changes only the bytes A to Z, independent of the locale; bytes of multi-byte characters pass
// through untouched.
std::string asciiLowercased(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

} // namespace

LanguageWorkerConverterInput::LanguageWorkerConverterInput(AudioFileReader& audioFile, PcmBuffer& inputBuffer,
                                                           std::uint32_t remainingSourceFrames)
    : audioFile_(audioFile), inputBuffer_(inputBuffer), remainingSourceFrames_(remainingSourceFrames) {}

// Pull callback for the converter: each call reads the next piece from the reader's current
// position into the same buffer, so a piece is overwritten by the following call.
// remainingSourceFrames_ keeps the reads inside the window even when the file goes on after it.
const PcmBuffer* LanguageWorkerConverterInput::provide(std::uint32_t requestedPackets,
                                                       PcmConverter::InputStatus& status) {
    if (remainingSourceFrames_ == 0) {
        status = PcmConverter::InputStatus::endOfStream;
        return nullptr;
    }
    // The smallest of three limits wins: with 4096 packets requested, a buffer of 1024 frames and
    // 300 frames left, 300 are read. A request for 0 is raised to 1, so an empty read can be taken
    // as the end of the file.
    const std::uint32_t frames =
        std::min({std::max<std::uint32_t>(requestedPackets, 1), inputBuffer_.frameCapacity(), remainingSourceFrames_});
    try {
        audioFile_.read(inputBuffer_, frames);
    } catch (const platform::audio::AudioFileError& error) {
        // The failure is kept as text for convertToMono16k to pick up after the conversion.
        // Reporting noDataNow instead of endOfStream keeps a broken read distinct from a window
        // that was read to its end.
        readFailure_ = error.what();
        status = PcmConverter::InputStatus::noDataNow;
        return nullptr;
    }
    // The file delivered fewer frames than planned. Clearing the remainder makes every later call
    // report the end of the stream without reading again.
    if (inputBuffer_.frameLength() == 0) {
        remainingSourceFrames_ = 0;
        status = PcmConverter::InputStatus::endOfStream;
        return nullptr;
    }
    // A short read lowers the count by what actually arrived, and the min keeps the unsigned count
    // from wrapping below zero.
    remainingSourceFrames_ -= std::min(inputBuffer_.frameLength(), remainingSourceFrames_);
    status = PcmConverter::InputStatus::haveData;
    return &inputBuffer_;
}

LanguageDetector::LanguageDetector(ipc::AutomaticLanguageIDRequest request, WhisperEngine& engine)
    : request_(std::move(request)), engine_(engine) {}

// analyze runs this before it divides by the sample rate, so the duration and the window planning
// rest on a finite rate within the limits.
bool LanguageDetector::isSupportedFormat(const AudioFormat& format) {
    return std::isfinite(format.sampleRate) && format.sampleRate >= minimumSampleRate &&
           format.sampleRate <= maximumSampleRate && format.channelCount >= 1 &&
           format.channelCount <= maximumChannelCount;
}

// Leaves two processors free where possible: 8 processors give 4 threads, 4 give 2, and 1 or 2
// still give 1.
std::int32_t LanguageDetector::threadCount(int processorCount) {
    return std::clamp(processorCount - 2, 1, 4);
}

// Rounds up so that a fractional last frame still has room, then adds the headroom. At an output
// rate of 16000, 1000 frames at 44100 Hz come to 362.8, so 363 plus the headroom.
std::uint64_t LanguageDetector::outputCapacity(std::uint64_t frames, double inputSampleRate) {
    return static_cast<std::uint64_t>(std::ceil(static_cast<double>(frames) * outputSampleRate / inputSampleRate)) +
           converterHeadroomFrames;
}

ipc::AutomaticLanguageIDWorkerResult LanguageDetector::analyze() {
    std::optional<AudioFileReader> audioFile;
    try {
        audioFile.emplace(request_.audioPath);
    } catch (const std::exception& error) {
        throw LanguageWorkerError::audioUnavailable(error.what());
    }
    const AudioFormat format = audioFile->processingFormat();
    if (!isSupportedFormat(format)) throw LanguageWorkerError::audioUnavailable("Nicht unterstütztes Audioformat.");
    const double duration = static_cast<double>(audioFile->length()) / format.sampleRate;
    const auto windows = ipc::AutomaticLanguageIDWindowPlanner::windows(duration, request_.maximumAnalysisSeconds,
                                                                        request_.maximumWindowSeconds);
    // Nothing to analyse is a valid, empty result, returned before the model is loaded.
    if (windows.empty()) return {};

    WhisperContextParameters parameters = engine_.contextDefaultParameters();
    parameters.useGPU = false;
    parameters.flashAttention = false;
    parameters.dtwTokenTimestamps = false;
    WhisperContextOwner context(engine_, engine_.initFromFile(request_.modelPath, parameters));
    if (context.get() == nullptr) throw LanguageWorkerError::modelLoad();
    const std::int32_t threads = threadCount(platform::foundation::processorCount());

    std::vector<WindowDetection> detections;
    std::int64_t decodedSamples = 0;
    for (const auto& window : windows) {
        const std::vector<float> samples = convertToMono16k(*audioFile, window);
        // The total runs across all windows, so several windows that are each acceptable can still
        // exceed the limit together.
        countDecodedSamples(decodedSamples, samples.size());
        const double voiced = voicedDuration(samples);
        WindowDetection detection;
        detection.response.startMilliseconds = window.startMilliseconds;
        detection.response.endMilliseconds = window.endMilliseconds;
        detection.response.voicedDurationSeconds = voiced;
        // A window below this limit keeps its times and voiced duration in the result but has no
        // probabilities, and detection is not run for it.
        if (voiced >= request_.minimumVoicedWindowSeconds) {
            detection.allProbabilities = detect(samples, context.get(), threads);
            // The full list stays in allProbabilities for the merge; only the reported copy is
            // cut. A negative count becomes 0 before the cast, which would otherwise turn it into
            // a huge number and select the whole list.
            const auto count =
                std::min<std::size_t>(detection.allProbabilities.size(),
                                      static_cast<std::size_t>(std::max<std::int64_t>(request_.topCandidateCount, 0)));
            detection.response.topProbabilities.assign(detection.allProbabilities.begin(),
                                                       detection.allProbabilities.begin() +
                                                           static_cast<std::ptrdiff_t>(count));
        }
        detections.push_back(std::move(detection));
    }

    ipc::AutomaticLanguageIDWorkerResult result;
    result.aggregateTopProbabilities = aggregateProbabilities(detections, request_.topCandidateCount);
    // Quiet windows count here too: this is the time looked at, while voicedDurationSeconds is the
    // part of it that passed the loudness test.
    for (const auto& window : windows) result.analyzedDurationSeconds += window.durationSeconds();
    for (auto& detection : detections) {
        result.voicedDurationSeconds += detection.response.voicedDurationSeconds;
        result.windows.push_back(std::move(detection.response));
    }
    return result;
}

// Adds first and compares afterwards, so a total exactly at the limit is still accepted.
void LanguageDetector::countDecodedSamples(std::int64_t& total, std::size_t windowSamples) {
    total += static_cast<std::int64_t>(windowSamples);
    if (total > ipc::AutomaticLanguageIDRuntimeContract::maximumDecodedSampleCount) {
        throw LanguageWorkerError::audioConversion("Analyse-Samplegrenze überschritten.");
    }
}

std::vector<float> LanguageDetector::convertToMono16k(AudioFileReader& audioFile,
                                                      const ipc::AutomaticLanguageIDAudioWindow& window) {
    const AudioFormat inputFormat = audioFile.processingFormat();
    const AudioFormat outputFormat = AudioFormat::standard(outputSampleRate, 1);
    auto converter = PcmConverter::make(inputFormat, outputFormat);
    if (!converter) throw LanguageWorkerError::audioConversion("AVAudioConverter konnte nicht erstellt werden.");

    const auto range =
        ipc::AutomaticLanguageIDFrameWindowPlanner::frameRange(window, inputFormat.sampleRate, audioFile.length());
    // The count is checked before it is narrowed to 32 bits; a larger one would wrap and convert
    // only part of the window.
    if (!range || range->count() > std::numeric_limits<std::uint32_t>::max()) {
        throw LanguageWorkerError::audioConversion("Das angeforderte Audiofenster liegt außerhalb der Datei.");
    }
    const auto frames = static_cast<std::uint32_t>(range->count());
    // convert is called once for the whole window, so the output buffer has to hold all of its
    // samples, whereas the input buffer is refilled piece by piece.
    const std::uint64_t capacity = outputCapacity(frames, inputFormat.sampleRate);
    if (capacity > static_cast<std::uint64_t>(ipc::AutomaticLanguageIDRuntimeContract::maximumDecodedSampleCount)) {
        throw LanguageWorkerError::audioConversion("Audio-Puffergrenze ist ungültig.");
    }
    auto output = PcmBuffer::make(outputFormat, static_cast<std::uint32_t>(capacity));
    if (!output) throw LanguageWorkerError::audioConversion("Audio-Puffergrenze ist ungültig.");
    // An empty range still gets a buffer of one frame; provide then reports the end of the stream
    // at once without using it.
    auto inputBuffer = PcmBuffer::make(inputFormat, frames == 0 ? 1 : std::min(frames, maximumReadFrames));
    if (!inputBuffer) throw LanguageWorkerError::audioConversion("Audio-Puffergrenze ist ungültig.");

    try {
        // The reader still stands where the previous window left it, and provide reads on from the
        // current position, so the seek has to come before convert.
        audioFile.seek(range->lowerBound);
    } catch (const std::exception& error) {
        throw LanguageWorkerError::audioConversion(error.what());
    }
    LanguageWorkerConverterInput input(audioFile, *inputBuffer, frames);
    const PcmConverter::Result conversion =
        converter->convert(*output, [&input](std::uint32_t requested, PcmConverter::InputStatus& status) {
            return input.provide(requested, status);
        });

    // Checked ahead of the converter's own outcome: provide told it only that no data was
    // available, so samples from before the failed read could otherwise pass as the complete
    // window.
    if (input.readFailure()) throw LanguageWorkerError::audioConversion(*input.readFailure());
    if (conversion.error) throw LanguageWorkerError::audioConversion(conversion.error->what());
    const float* channel = output->floatChannelData(0);
    if (conversion.status != PcmConverter::OutputStatus::error && output->frameLength() >= 1 && channel != nullptr) {
        return std::vector<float>(channel, channel + output->frameLength());
    }
    throw LanguageWorkerError::audioConversion("AVAudioConverter lieferte keine Samples.");
}

// Cuts the samples into fixed frames and adds up the length of those that are loud enough in both
// deviation and peak. Counting whole frames makes the result a coarse measure: 32000 voiced
// samples give 2.0 seconds.
double LanguageDetector::voicedDuration(const std::vector<float>& samples) {
    if (samples.empty()) return 0;
    std::size_t voicedSamples = 0;
    for (std::size_t start = 0; start < samples.size(); start += voicedFrameLength) {
        const std::size_t length = std::min(voicedFrameLength, samples.size() - start);
        // Only the last frame can be shorter than the others; a tail below this length is left out
        // of the voiced time.
        if (length < shortestVoicedFrameLength) break;
        float sum = 0;
        float peak = 0;
        for (std::size_t i = start; i < start + length; ++i) {
            sum += samples[i];
            // A NaN never compares greater, so it never raises the peak.
            const float magnitude = std::fabs(samples[i]);
            if (magnitude > peak) peak = magnitude;
        }
        const float count = static_cast<float>(length);
        const float mean = sum / count;
        float squares = 0;
        for (std::size_t i = start; i < start + length; ++i) {
            // Measured around the mean, so a constant offset does not count as sound: a frame
            // holding 0.5 throughout has a peak of 0.5 but a deviation of 0.
            const float difference = samples[i] - mean;
            squares += difference * difference;
        }
        const float deviation = std::sqrt(squares / count);
        // A NaN sample makes the deviation NaN, the comparison fails and the frame counts as
        // unvoiced.
        if (deviation >= voicedDeviationThreshold && peak >= voicedPeakThreshold) voicedSamples += length;
    }
    return static_cast<double>(voicedSamples) / 16000.0;
}

std::vector<ipc::AutomaticLanguageIDProbability>
LanguageDetector::detect(const std::vector<float>& samples, WhisperContext* context, std::int32_t threads) {
    if (samples.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
        throw LanguageWorkerError::inference("Zu viele Samples.");
    }
    const int count = static_cast<int>(samples.size());
    // The mel spectrogram is stored in the context, where languageAutoDetect reads it, so this
    // call has to come first for each window.
    const int melResult = engine_.pcmToMel(context, samples.data(), count, threads);
    if (melResult != 0) throw LanguageWorkerError::inference("Mel-Konvertierung: " + std::to_string(melResult));
    const int maxID = engine_.languageMaxID();
    if (maxID < 0 || maxID > largestLanguageID) throw LanguageWorkerError::inference("Sprachkatalog ist ungültig.");
    // Language ids start at 0 and maxID is itself a valid id, hence the extra slot: a maxID of 3
    // needs 4 entries. The range check above bounds this allocation.
    std::vector<float> probabilities(static_cast<std::size_t>(maxID) + 1, 0.0f);
    const int detected = engine_.languageAutoDetect(context, 0, threads, probabilities.data());
    // The returned id serves only as an error check; the ranking comes from the probabilities
    // written to the array.
    if (detected < 0) throw LanguageWorkerError::inference("Auto-Detect: " + std::to_string(detected));

    std::vector<ipc::AutomaticLanguageIDProbability> entries;
    for (int id = 0; id <= maxID; ++id) {
        const float p = probabilities[static_cast<std::size_t>(id)];
        // Dropping NaN and infinity here also keeps the order in rank consistent, because a NaN
        // compares as neither greater nor smaller.
        if (!std::isfinite(p) || p < 0) continue;
        const auto code = engine_.languageString(id);
        if (!code) continue;
        // A negative zero passes the check above and becomes a plain 0.0 here.
        const double probability = p <= 0 ? 0.0 : std::min(1.0, static_cast<double>(p));
        ipc::AutomaticLanguageIDProbability entry;
        entry.languageCode = asciiLowercased(*code);
        entry.probability = probability;
        entries.push_back(std::move(entry));
    }
    rank(entries);
    return entries;
}

// Averages each language over the windows, weighted by voiced seconds. With 0.9 over 6 seconds and
// 0.5 over 2 seconds, a language gets (5.4 + 1.0) / 8 = 0.8. A language absent from one window
// counts as 0 there, since that window's weight still enters the total.
std::vector<ipc::AutomaticLanguageIDProbability>
LanguageDetector::aggregateProbabilities(const std::vector<WindowDetection>& detections, std::int64_t limit) {
    double totalWeight = 0;
    std::map<std::string, double> scores;
    for (const auto& detection : detections) {
        const double weight = detection.response.voicedDurationSeconds;
        if (detection.allProbabilities.empty() || !(weight > 0)) continue;
        totalWeight += weight;
        for (const auto& entry : detection.allProbabilities) scores[entry.languageCode] += entry.probability * weight;
    }
    // Without a window that has both probabilities and voiced time there is nothing to divide by,
    // so the list stays empty.
    if (!(totalWeight > 0)) return {};
    std::vector<ipc::AutomaticLanguageIDProbability> entries;
    for (const auto& [code, score] : scores) {
        ipc::AutomaticLanguageIDProbability entry;
        entry.languageCode = asciiLowercased(code);
        entry.probability = std::clamp(score / totalWeight, 0.0, 1.0);
        entries.push_back(std::move(entry));
    }
    rank(entries);
    if (static_cast<std::int64_t>(entries.size()) > limit) entries.resize(static_cast<std::size_t>(limit));
    return entries;
}

// Highest probability first; equal ones go by language code, so de comes before en at 0.4 each and
// the order, including which entries survive a cut, is repeatable.
void LanguageDetector::rank(std::vector<ipc::AutomaticLanguageIDProbability>& entries) {
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        if (a.probability != b.probability) return a.probability > b.probability;
        return a.languageCode < b.languageCode;
    });
}

} // namespace velmora::langworker
