#pragma once

#include "Korvane/Audio/AudioSampleSource.h"

#include <vector>

namespace korvane {

// A sample source over samples already in memory.
class ArrayAudioSampleSource : public AudioSampleSource {
public:
    explicit ArrayAudioSampleSource(std::vector<float> samples) : samples_(std::move(samples)) {}

    const std::vector<float>& samples() const { return samples_; }

    int64_t sampleCount() const override { return static_cast<int64_t>(samples_.size()); }
    // The destination may overlap the samples.
    void copySamples(float* destination, int64_t offset, int64_t count) const override;

private:
    std::vector<float> samples_;
};

} // namespace korvane
