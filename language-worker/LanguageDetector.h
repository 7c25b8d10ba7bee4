#pragma once

#include "language-worker/WhisperEngine.h"
#include "platform/audio/AudioFileReader.h"
#include "platform/audio/PcmBuffer.h"
#include "platform/audio/PcmConverter.h"
#include "worker-protocol/AutomaticLanguageIDAudioWindow.h"
#include "worker-protocol/AutomaticLanguageIDRequest.h"
#include "worker-protocol/AutomaticLanguageIDWindowResult.h"
#include "worker-protocol/AutomaticLanguageIDWorkerResult.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmora::langworker {

// What one analysis window gave: the part that goes into the response, and
// every ranked language for the aggregate.
struct WindowDetection {
    ipc::AutomaticLanguageIDWindowResult response;
    // Empty when the window was not analysed.
    std::vector<ipc::AutomaticLanguageIDProbability> allProbabilities;
};

// Feeds the converter one window of the file, at most one input buffer at a
// time, and keeps the first read error for the caller.
class LanguageWorkerConverterInput {
public:
    LanguageWorkerConverterInput(platform::audio::AudioFileReader& audioFile, platform::audio::PcmBuffer& inputBuffer,
                                 std::uint32_t remainingSourceFrames);

    const platform::audio::PcmBuffer* provide(std::uint32_t requestedPackets,
                                              platform::audio::PcmConverter::InputStatus& status);

    const std::optional<std::string>& readFailure() const { return readFailure_; }

private:
    platform::audio::AudioFileReader& audioFile_;
    platform::audio::PcmBuffer& inputBuffer_;
    std::uint32_t remainingSourceFrames_;
    std::optional<std::string> readFailure_;
};

// Turns one recording into per-language probabilities: up to three windows,
// each converted to 16 kHz mono, measured for voiced time and, when voiced
// enough, given to the library's language detection; the windows merge into
// one ranking weighted by voiced time.
class LanguageDetector {
public:
    static constexpr double outputSampleRate = 16000;
    static constexpr std::size_t voicedFrameLength = 320;
    static constexpr std::size_t shortestVoicedFrameLength = 160;
    static constexpr float voicedDeviationThreshold = 0.006f;
    static constexpr float voicedPeakThreshold = 0.012f;
    static constexpr std::uint32_t converterHeadroomFrames = 4096;
    static constexpr std::uint32_t maximumReadFrames = 8192;
    static constexpr double minimumSampleRate = 8000;
    static constexpr double maximumSampleRate = 384000;
    static constexpr std::uint32_t maximumChannelCount = 32;
    static constexpr int largestLanguageID = 1023;

    LanguageDetector(ipc::AutomaticLanguageIDRequest request, WhisperEngine& engine);

    // Throws LanguageWorkerError.
    ipc::AutomaticLanguageIDWorkerResult analyze();

    // Throws LanguageWorkerError::audioConversion.
    static std::vector<float> convertToMono16k(platform::audio::AudioFileReader& audioFile,
                                               const ipc::AutomaticLanguageIDAudioWindow& window);
    static double voicedDuration(const std::vector<float>& samples);
    // Throws LanguageWorkerError::inference.
    std::vector<ipc::AutomaticLanguageIDProbability> detect(const std::vector<float>& samples, WhisperContext* context,
                                                            std::int32_t threadCount);
    // `limit` must not be negative.
    static std::vector<ipc::AutomaticLanguageIDProbability>
    aggregateProbabilities(const std::vector<WindowDetection>& detections, std::int64_t limit);

    // A rate within 8 to 384 kHz and 1 to 32 channels.
    static bool isSupportedFormat(const platform::audio::AudioFormat& format);
    // Two processors stay free, and at most four work.
    static std::int32_t threadCount(int processorCount);
    // ceil(frames * 16000 / rate) + head-room.
    static std::uint64_t outputCapacity(std::uint64_t frames, double inputSampleRate);
    // Adds one window's decoded samples to `total`; throws
    // LanguageWorkerError::audioConversion once it exceeds the contract's cap.
    static void countDecodedSamples(std::int64_t& total, std::size_t windowSamples);
    // Higher probability first; equal ones by language code.
    static void rank(std::vector<ipc::AutomaticLanguageIDProbability>& entries);

    const ipc::AutomaticLanguageIDRequest& request() const { return request_; }

private:
    ipc::AutomaticLanguageIDRequest request_;
    WhisperEngine& engine_;
};

} // namespace velmora::langworker
