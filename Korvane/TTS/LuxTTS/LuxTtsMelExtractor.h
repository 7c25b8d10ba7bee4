#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace korvane {

// The prompt's log-mel front end of LuxTTS: 24 kHz mono audio to frames of
// 100 natural-log HTK mel magnitudes, one frame per 256 samples, centred
// with reflected edges. The window and filterbank are made once per process
// and shared; each extractor has its own transform plan, and an extraction
// works in buffers of its own, so one extractor may serve several threads.
class LuxTtsMelExtractor {
public:
    LuxTtsMelExtractor();
    ~LuxTtsMelExtractor();
    LuxTtsMelExtractor(const LuxTtsMelExtractor&) = delete;
    LuxTtsMelExtractor& operator=(const LuxTtsMelExtractor&) = delete;

    const std::int64_t nFFT = 1024;
    const std::int64_t hop = 256;
    const std::int64_t nMels = 100;
    const std::int64_t sampleRate = 24000;

    // (sampleCount + 128) / 256: one frame per hop, centred.
    static std::int64_t frameCount(std::int64_t sampleCount);

    // frameCount(audio.size()) rows of 100 values, in time order; nothing for
    // fewer than 128 samples or when the transform could not be planned.
    std::vector<std::vector<float>> extract(std::span<const float> audio) const;

    // The shared tables: 1024 window values, and 100 rows of 513 weights.
    const std::vector<float>& hannWindow() const;
    const std::vector<float>& melFilterbankFlat() const;

private:
    struct Tables;
    struct Plan;

    static std::vector<float> periodicHannWindow(std::int64_t length);
    static std::vector<float> htkMelFilterbank(std::int64_t nFFT, std::int64_t nMels, std::int64_t sampleRate);
    static const Tables& sharedTables();

    const Tables& tables_;
    std::unique_ptr<Plan> fftSetup_;
};

} // namespace korvane
