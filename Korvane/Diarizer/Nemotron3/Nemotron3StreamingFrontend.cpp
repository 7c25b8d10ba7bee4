/*
 * Streams raw samples through pre-emphasis and the mel extractor into a cache of frames, then cuts
 * fixed-size windows out of that cache. appendAudio only stores samples; the work happens in
 * nextChunk, which first lets computeMel catch up and then returns at most one window, so a caller
 * repeats it until it gets nullopt. Sample and frame positions count from the start of the stream,
 * and audioStart and melCacheStart say which position sits at index 0 of each trimmed buffer.
 */
#include "Korvane/Diarizer/Nemotron3/Nemotron3StreamingFrontend.h"

#include "Korvane/Audio/AudioMelSpectrogram.h"

#include <algorithm>
#include <cstddef>
#include <utility>

namespace korvane {

namespace {
constexpr int fftSize = 512;
constexpr int hopLength = 160;
constexpr int windowLength = 400;
// 2^-24: the smallest energy that still changes a float's logarithm.
constexpr float logFloor = 5.9604645e-8f;

using Offset = std::ptrdiff_t;
} // namespace

std::shared_ptr<AudioMelSpectrogram> Nemotron3StreamingFrontend::makeMelExtractor() {
    return std::make_shared<AudioMelSpectrogram>(Nemotron3Config::sampleRate, 128, fftSize, hopLength, windowLength,
                                                 0.0f, 1, logFloor, AudioMelSpectrogram::LogFloorMode::additive, false,
                                                 std::nullopt, std::nullopt);
}

// Inside the initializers `mel` means the parameter, not the member; a null one is replaced by the
// default extractor, so the member is never null after construction.
Nemotron3StreamingFrontend::Nemotron3StreamingFrontend(Nemotron3Config config, std::shared_ptr<AudioMelSpectrogram> mel,
                                                       float preemph)
    : config(std::move(config)), mel(mel ? std::move(mel) : makeMelExtractor()), preemph(preemph) {}

void Nemotron3StreamingFrontend::appendAudio(std::span<const float> samples) {
    audio.insert(audio.end(), samples.begin(), samples.end());
    samplesReceived += static_cast<std::int64_t>(samples.size());
}

void Nemotron3StreamingFrontend::reset() {
    audio.clear();
    melCache.clear();
    audioStart = 0;
    samplesReceived = 0;
    melCacheStart = 0;
    melFramesComputed = 0;
    nextCoreMel = 0;
}

// Frame t is centred on sample t × hop and reaches half an FFT to either side. With FFT 512, hop
// 160 and window 400, 1000 samples give (1000 − 256) / 160 + 1 = 5 frames while the stream runs
// and (1000 + 512 − 400) / 160 + 1 = 7 at its end, the last two reaching into zero padding.
void Nemotron3StreamingFrontend::computeMel(bool final) {
    const std::int64_t half = mel->nFFT() / 2;
    const std::int64_t hop = mel->hopLength();
    const std::int64_t window = mel->winLength();
    std::int64_t target = 0;
    if (final) {
        target = samplesReceived > 0 ? (samplesReceived + 2 * half - window) / hop + 1 : 0;
    } else if (samplesReceived >= half) {
        // Only frames whose whole FFT span has arrived; the rest wait for
        // more audio or for the end padding.
        target = (samplesReceived - half) / hop + 1;
    }
    if (melFramesComputed >= target) {
        return;
    }

    // Negative for the first frame, whose span begins before the stream does; those buffer entries
    // stay 0, as do the ones past samplesReceived.
    const std::int64_t first = melFramesComputed * hop - half;
    const std::int64_t last = half + hop * (target - 1);
    std::vector<float> buffer(static_cast<std::size_t>(last - first), 0.0f);
    const std::int64_t from = std::max<std::int64_t>(first, 0);
    const std::int64_t to = std::min(samplesReceived, last);
    for (std::int64_t n = from; n < to; ++n) {
        const float x = audio[static_cast<std::size_t>(n - audioStart)];
        // The stream's first sample has no predecessor.
        const float previous = n > 0 ? audio[static_cast<std::size_t>(n - 1 - audioStart)] : 0.0f;
        buffer[static_cast<std::size_t>(n - first)] = n > 0 ? x - preemph * previous : x;
    }

    const std::int64_t newFrames = target - melFramesComputed;
    const AudioMelSpectrogram::FlatResult result = mel->computeFlatTransposed(
        buffer, 0.0f, AudioMelSpectrogram::PaddingMode::prePadded, static_cast<int>(newFrames));
    const std::size_t values = static_cast<std::size_t>(newFrames) * static_cast<std::size_t>(config.melFeatures);
    melCache.insert(melCache.end(), result.mel.begin(), result.mel.begin() + static_cast<Offset>(values));
    melFramesComputed = target;

    // Keep one sample before the next frame's span: its pre-emphasis needs it.
    const std::int64_t keepFrom = std::min(samplesReceived, std::max<std::int64_t>(target * hop - half - 1, 0));
    // The cap at samplesReceived matters at the end of a stream: with the sizes above, 1008
    // samples give 8 frames, and 8 × 160 − 256 − 1 = 1023 would erase past the buffer's end.
    if (keepFrom > audioStart) {
        audio.erase(audio.begin(), audio.begin() + static_cast<Offset>(keepFrom - audioStart));
        audioStart = keepFrom;
    }
}

std::optional<Nemotron3StreamingFrontend::Window> Nemotron3StreamingFrontend::nextChunk(bool final) {
    computeMel(final);
    const std::int64_t sub = config.subsamplingFactor;
    const std::int64_t lcMel = sub * config.chunkLeftContext;
    const std::int64_t rcMel = sub * config.chunkRightContext;
    const std::int64_t coreMel = sub * config.chunkLen;
    const std::size_t features = static_cast<std::size_t>(config.melFeatures);

    // Example with lcMel 8, coreMel 48 and rcMel 16: the first window waits for 64 frames and
    // holds 0 to 63, the second waits for 112 and holds 40 to 111. If the stream ends at 100
    // frames instead, the second holds 40 to 99 and a third, with core 96 to 99, holds 88 to 99.
    std::int64_t end = nextCoreMel + coreMel;
    if (final) {
        if (nextCoreMel >= melFramesComputed) {
            return std::nullopt;
        }
    } else if (melFramesComputed < end + rcMel) {
        return std::nullopt;
    }
    end = std::min(end, melFramesComputed);
    Window window;
    window.rightOffset = static_cast<int>(std::min(melFramesComputed - end, rcMel));
    window.leftOffset = static_cast<int>(std::min(nextCoreMel, lcMel));
    const std::int64_t begin = nextCoreMel - window.leftOffset;
    window.length = static_cast<int>(end + window.rightOffset - begin);

    window.features.assign(static_cast<std::size_t>(config.chunkMelFrames()) * features, 0.0f);
    const auto source =
        melCache.begin() + static_cast<Offset>(static_cast<std::size_t>(begin - melCacheStart) * features);
    // The copy has to come before the trim below, because erasing from melCache invalidates
    // `source`.
    std::copy_n(source, static_cast<Offset>(static_cast<std::size_t>(window.length) * features),
                window.features.begin());
    nextCoreMel = end;

    // The next window reaches back only its left context.
    const std::int64_t keepFrom = end - lcMel;
    if (keepFrom > melCacheStart) {
        melCache.erase(melCache.begin(),
                       melCache.begin() +
                           static_cast<Offset>(static_cast<std::size_t>(keepFrom - melCacheStart) * features));
        melCacheStart = keepFrom;
    }
    return window;
}

} // namespace korvane
