#pragma once

#include "Korvane/Diarizer/LSEEND/LSEENDInput.h"
#include "Korvane/Diarizer/LSEEND/LSEENDMetadata.h"
#include "Korvane/Diarizer/LSEEND/StreamingChunkQueue.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

namespace korvane {

class AudioConverter;
class AudioMelSpectrogram;

// Turns a sample stream into LS-EEND model inputs a chunk at a time: audio
// chunks with their analysis context become base-10 log-mel frames with a
// running cepstral mean taken out, and every emitted chunk fills the one
// input object (which carries the model's recurrent state) with its mel
// window and mask. Every operation holds the provider's lock.
class LSEENDFeatureProvider {
public:
    struct Snapshot {
        LSEENDState state;
        StreamingChunkQueue melQueue;
        StreamingChunkQueue audioQueue;
        std::vector<float> cmnMean;
        std::int64_t cmnCount = 0;
        std::int64_t decoderMaskEnd = 0;
    };

    explicit LSEENDFeatureProvider(const LSEENDMetadata& metadata, std::optional<Snapshot> restoringFrom = {});
    ~LSEENDFeatureProvider();

    // Samples at `sampleRate` (the model's rate when absent). Throws the
    // converter's error with nothing appended.
    void enqueueAudio(std::span<const float> samples, std::optional<double> sampleRate = std::nullopt,
                      bool eagerPreprocessing = false);
    // The number of samples appended.
    std::int64_t enqueueAudioFile(const std::filesystem::path& url);
    // Silence that pushes the last real audio through, ending on a whole
    // chunk.
    void drainRightContextWithSilence(bool flush = false);
    // The shared input filled for the next chunk; the caller predicts it
    // before emitting the next one.
    LSEENDInput* emitNextChunk();
    std::int64_t readyChunks() const;

    Snapshot takeSnapshot() const;
    void rollback(Snapshot snapshot, bool keepingState = false);
    void reset();

    // 0x3EDE5BD8: turns natural logarithms into base-10 ones.
    static const float log10Scale;

    const std::vector<float>& decoderMask() const { return decoderMask_; }
    std::int64_t flushSampleCount() const { return flushSampleCount_; }

private:
    void processMel();

    std::unique_ptr<AudioMelSpectrogram> melSpectrogram_;
    std::unique_ptr<AudioConverter> converter_;
    std::unique_ptr<LSEENDInput> input_;
    StreamingChunkQueue melQueue_;
    StreamingChunkQueue audioQueue_;
    std::vector<float> cmnMean_;
    std::int64_t cmnCount_ = 0;
    std::int64_t decoderMaskEnd_ = 0;
    mutable std::mutex lock_;
    std::vector<float> decoderMask_;
    std::int64_t flushSampleCount_ = 0;
    std::int64_t chunkFrames_ = 0;
    std::int64_t nMels_ = 0;
};

} // namespace korvane
