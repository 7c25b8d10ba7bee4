#pragma once

// Batch normalisation at inference, a fixed affine map per channel, over
// single-precision values laid out with the channels first (each channel's
// positions one after another) or innermost (each position's channels one
// after another, as a pointwise product leaves a sequence), sixteen values at
// a time where the processor has 512-bit vectors. Written as libtorch
// operations the map took five passes over the values, each into a new
// array: 0.3 ms for 1024 channels of 188 frames in a conformer's convolution
// module, against a few hundredths for one pass. Private to the runtime.

#include <cstdint>

namespace platform::coreml::program::batchnorm {

// Whether the kernels can run here; without them the caller takes its
// libtorch operations.
bool available();

// Each channel's parameters, `channels` values each; gamma and beta may be
// null (1 and 0). `deviation` is sqrt(variance + epsilon), worked out once.
struct Channels {
    const float* mean = nullptr;
    const float* deviation = nullptr;
    const float* gamma = nullptr;
    const float* beta = nullptr;
    std::int64_t count = 0;
};

// out = (x - mean) / deviation · gamma + beta, the steps in that order and
// each rounded to single precision as libtorch's operations round them, so
// that the values are those operations' to the bit. x and out hold `items`
// items of `channels.count` channels of `positions` values each. out may be x.
void normalizeChannelsFirst(const float* x, float* out, std::int64_t items, std::int64_t positions,
                            const Channels& channels);

// The same over `rows` rows of `channels.count` values, one per channel.
void normalizeChannelsInnermost(const float* x, float* out, std::int64_t rows, const Channels& channels);

} // namespace platform::coreml::program::batchnorm
