/*
 * Sizes a pool of audio buffers, as a buffer count and a frame capacity, so that it holds at most
 * 32 MiB. The overload for a format works out the bytes per frame over all channels and passes
 * them to the numeric one, which answers nullopt outside 1 to 2048 bytes. Only narrow frames use
 * the sample rate, through frameCapacity.
 */
#include "Velmora/Audio/AudioBufferPoolPolicy.h"

#include <algorithm>
#include <cmath>

namespace velmora {
namespace {

constexpr double largestBufferFrames = 262'144;
constexpr double smallestBufferFrames = 4'096;
constexpr int64_t largestBytesPerFrame = 2'048;
constexpr int64_t widestSmallFrame = 64;
constexpr int64_t bufferCountForSmallFrames = 128;
// Wide frames get buffers of the smallest size and as many as keep the pool
// at 32 MiB: count × bytes per frame ≤ this.
constexpr int64_t poolBytesPerBufferFrame = 8'192;

} // namespace

uint32_t AudioBufferPoolPolicy::frameCapacity(double sampleRate) {
    double frames = std::ceil(sampleRate * 0.25);
    // Written as a negation so that NaN is caught along with zero and negative rates.
    if (!(frames >= 1)) frames = 1;
    if (frames > largestBufferFrames) frames = largestBufferFrames;
    return static_cast<uint32_t>(std::max(frames, smallestBufferFrames));
}

std::optional<AudioBufferPoolPolicy::Configuration> AudioBufferPoolPolicy::configuration(double sampleRate,
                                                                                         int64_t totalBytesPerFrame) {
    int64_t n = totalBytesPerFrame;
    if (n < 1 || n > largestBytesPerFrame) return std::nullopt;
    Configuration result;
    if (n > widestSmallFrame) {
        result.bufferCount = poolBytesPerBufferFrame / n;
        result.frameCapacity = static_cast<uint32_t>(smallestBufferFrames);
    } else {
        result.bufferCount = bufferCountForSmallFrames;
        // At 192000 Hz and 8 bytes per frame, 48000 frames are cut to 262144 / 8 = 32768.
        result.frameCapacity =
            std::min(static_cast<uint32_t>(static_cast<int64_t>(largestBufferFrames) / n), frameCapacity(sampleRate));
    }
    result.totalBytes = n * int64_t{result.frameCapacity} * result.bufferCount;
    return result;
}

std::optional<AudioBufferPoolPolicy::Configuration>
AudioBufferPoolPolicy::configuration(const platform::audio::AudioFormat& format) {
    int64_t bytesPerFrame = format.bytesPerFrame();
    int64_t channels = format.channelCount;
    if (bytesPerFrame == 0 || channels == 0) return std::nullopt;
    // Without interleaving, the format's figure is multiplied by the channel count.
    int64_t n = format.interleaved ? bytesPerFrame : bytesPerFrame * channels;
    return configuration(format.sampleRate, n);
}

} // namespace velmora
