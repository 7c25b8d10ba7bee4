#pragma once

#include "Korvane/Diarizer/Nemotron3/Nemotron3Config.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace korvane {

class AudioMelSpectrogram;

// Turns audio that arrives in pieces into the network's chunk windows of
// log-mel frames. Each mel frame is computed once, as soon as its whole FFT
// span has arrived; audio is kept only back to the next frame's pre-emphasis
// predecessor and mel frames only back to the next window's left context, so
// memory stays bounded however long the stream runs. The result does not
// depend on how the audio was cut into pieces.
struct Nemotron3StreamingFrontend {
    // One window, time-major, zero-padded to chunkMelFrames frames.
    struct Window {
        std::vector<float> features;
        // Valid frames, contexts included.
        int length = 0;
        // Context frames the window holds on each side, in mel frames.
        int leftOffset = 0;
        int rightOffset = 0;
    };

    Nemotron3Config config;
    // Shared with nobody else in practice, but a copy of the front end keeps
    // using the same prepared FFT plan and filterbank.
    std::shared_ptr<AudioMelSpectrogram> mel;
    float preemph = 0.97f;
    std::vector<float> audio;
    std::int64_t audioStart = 0;
    std::int64_t samplesReceived = 0;
    std::vector<float> melCache;
    std::int64_t melCacheStart = 0;
    std::int64_t melFramesComputed = 0;
    std::int64_t nextCoreMel = 0;

    // The extractor the diarizer uses: 16 kHz, FFT 512, hop 160, symmetric
    // Hann window of 400, 128 bands up to 8 kHz, floor 2^-24 added before the
    // logarithm. Its own pre-emphasis is off: the front end applies it once
    // over the stream, so frames never depend on where a piece started.
    static std::shared_ptr<AudioMelSpectrogram> makeMelExtractor();

    explicit Nemotron3StreamingFrontend(Nemotron3Config config, std::shared_ptr<AudioMelSpectrogram> mel = nullptr,
                                        float preemph = 0.97f);

    void appendAudio(std::span<const float> samples);
    // Starts a new stream; storage is kept.
    void reset();
    // The next window once its core and full right context are computed; with
    // `final`, after the stream has ended, whatever is left.
    std::optional<Window> nextChunk(bool final);

private:
    void computeMel(bool final);
};

} // namespace korvane
