/*
 * Samples wait in the audio queue until a whole chunk is there, processMel() moves them as
 * normalised frames into the mel queue, and emitNextChunk() copies one mel window into the shared
 * input. The queues, the running mean and the mask position describe one point in the stream, so
 * snapshots, rollback and reset treat them together. The mask makes the first emitted chunks
 * report warm-up rows, which LSEENDModel::predict() leaves out of its result.
 */
#include "Korvane/Diarizer/LSEEND/LSEENDFeatureProvider.h"

#include "Korvane/Audio/AudioConverter.h"
#include "Korvane/Audio/AudioMelSpectrogram.h"
#include "Korvane/Diarizer/LSEEND/LSEENDError.h"
#include "platform/coreml/MLMultiArray.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace korvane {

namespace {

// Sizes are in samples. The three together span exactly chunkSize * subsampling analysis windows:
// with chunkSize 10, subsampling 10, hop 80 and nFFT 256 they are 8000 + 128 + 48 = 8176, and
// (8176 - 256) / 80 + 1 = 100 frames.
StreamingChunkQueue audioQueueFor(const LSEENDMetadata& m) {
    return StreamingChunkQueue(m.chunkSize * m.subsampling * m.hopLength, m.nFFT() / 2, m.nFFT() / 2 - m.hopLength, 1);
}

// Sizes are in mel frames and add up to LSEENDMetadata::melFrames(), the length of the model's
// input array. With chunkSize 10, subsampling 10 and contextSize 15 that is 100 + 15 + 6 = 121.
StreamingChunkQueue melQueueFor(const LSEENDMetadata& m) {
    return StreamingChunkQueue(m.chunkSize * m.subsampling, m.contextSize, m.contextSize - m.subsampling + 1, m.nMels);
}

// The lengths must match exactly, because memcpy checks nothing; the array has to hold packed
// float32 values.
void copyChecked(platform::coreml::MLMultiArray& array, std::span<const float> values) {
    if (static_cast<std::int64_t>(values.size()) != array.count())
        throw LSEENDError::invalidInputSize("Input size mismatch: new=" + std::to_string(values.size()) +
                                            " expected=" + std::to_string(array.count()));
    if (!values.empty()) std::memcpy(array.dataPointer(), values.data(), values.size() * sizeof(float));
}

} // namespace

const float LSEENDFeatureProvider::log10Scale = std::bit_cast<float>(0x3EDE5BD8u);

LSEENDFeatureProvider::LSEENDFeatureProvider(const LSEENDMetadata& m, std::optional<Snapshot> restoringFrom)
    : melSpectrogram_(std::make_unique<AudioMelSpectrogram>(
          static_cast<int>(m.sampleRate), static_cast<int>(m.nMels), static_cast<int>(m.nFFT()),
          static_cast<int>(m.hopLength), static_cast<int>(m.winLength), 0.0f, 1, 1e-10f,
          AudioMelSpectrogram::LogFloorMode::clamped, true, std::nullopt, std::nullopt)),
      converter_(std::make_unique<AudioConverter>(static_cast<double>(m.sampleRate), false)),
      melQueue_(restoringFrom ? restoringFrom->melQueue : melQueueFor(m)),
      audioQueue_(restoringFrom ? restoringFrom->audioQueue : audioQueueFor(m)),
      cmnMean_(restoringFrom ? restoringFrom->cmnMean : std::vector<float>(static_cast<std::size_t>(m.nMels), 0.0f)),
      cmnCount_(restoringFrom ? restoringFrom->cmnCount : 0),
      decoderMaskEnd_(restoringFrom ? restoringFrom->decoderMaskEnd : 0), chunkFrames_(m.chunkSize), nMels_(m.nMels) {
    // convDelay zeros, then chunkSize ones. emitNextChunk() slides a chunk-long view along this
    // and stays on the ones at the end.
    decoderMask_.assign(static_cast<std::size_t>(m.convDelay), 0.0f);
    decoderMask_.resize(static_cast<std::size_t>(m.convDelay + m.chunkSize), 1.0f);
    // Zeros needed after the last real sample: the convolution delay and mel context in hops, plus
    // half an analysis window. Hop 80, delay 9, subsampling 10, context 15 and nFFT 256 give 80 *
    // 105 + 128 = 8528.
    flushSampleCount_ = m.hopLength * (m.convDelay * m.subsampling + m.contextSize) + m.nFFT() / 2;
    input_ = std::make_unique<LSEENDInput>(m, restoringFrom ? std::optional<LSEENDState>(restoringFrom->state)
                                                            : std::nullopt);
}

LSEENDFeatureProvider::~LSEENDFeatureProvider() = default;

void LSEENDFeatureProvider::enqueueAudio(std::span<const float> samples, std::optional<double> sampleRate,
                                         bool eagerPreprocessing) {
    const std::lock_guard guard(lock_);
    if (sampleRate) {
        const std::vector<float> converted = converter_->resample(samples, *sampleRate);
        audioQueue_.append(converted);
    } else {
        audioQueue_.append(samples);
    }
    if (eagerPreprocessing) processMel();
}

// The file's samples go through the mel step at once, and the count returned is taken after
// resampling, so it can differ from the file's own.
std::int64_t LSEENDFeatureProvider::enqueueAudioFile(const std::filesystem::path& url) {
    const std::vector<float> samples = converter_->resampleAudioFile(url);
    const std::lock_guard guard(lock_);
    audioQueue_.append(samples);
    processMel();
    return static_cast<std::int64_t>(samples.size());
}

void LSEENDFeatureProvider::drainRightContextWithSilence(bool flush) {
    const std::lock_guard guard(lock_);
    audioQueue_.append(std::vector<float>(static_cast<std::size_t>(flushSampleCount_), 0.0f));
    const std::int64_t chunk = audioQueue_.chunkFloats;
    if (chunk > 0) {
        // The clamp covers a queue with less than its context unread. With a chunk of 8000, a
        // context of 128 and 10128 unread, the rest is 2000 and 6000 zeros follow; the outer
        // modulo turns a rest of 0 into no padding instead of a whole chunk.
        const std::int64_t rest =
            std::max<std::int64_t>(0, audioQueue_.unreadFloats() - audioQueue_.contextFloats) % chunk;
        audioQueue_.append(std::vector<float>(static_cast<std::size_t>((chunk - rest) % chunk), 0.0f));
    }
    if (flush) processMel();
}

// Must be called with lock_ held; it takes no lock itself, as the mutex is not recursive. Without
// a whole audio chunk it changes nothing.
void LSEENDFeatureProvider::processMel() {
    const auto slice = audioQueue_.popAllChunks();
    if (!slice) return;
    auto result =
        melSpectrogram_->computeFlatTransposed(*slice, 0.0f, AudioMelSpectrogram::PaddingMode::prePadded, std::nullopt);
    std::vector<float>& mel = result.mel;
    const std::size_t mels = static_cast<std::size_t>(nMels_);
    const std::size_t values = std::min(mel.size(), static_cast<std::size_t>(result.melLength) * mels);
    for (std::size_t i = 0; i < values; ++i) mel[i] *= log10Scale;
    for (std::size_t frame = 0; frame + mels <= values; frame += mels) {
        // The mean takes in the current frame before it is subtracted. The first frame has weight
        // 1 and so becomes all zeros; values 2 then 4 in one bin give means 2 and 3 and outputs 0
        // and 1. Frames must therefore pass once and in order.
        ++cmnCount_;
        const float weight = 1.0f / static_cast<float>(cmnCount_);
        for (std::size_t m = 0; m < mels; ++m) {
            cmnMean_[m] = std::lerp(cmnMean_[m], mel[frame + m], weight);
            mel[frame + m] -= cmnMean_[m];
        }
    }
    melQueue_.append(std::span<const float>(mel.data(), values));
}

LSEENDInput* LSEENDFeatureProvider::emitNextChunk() {
    const std::lock_guard guard(lock_);
    // Picks up audio that was enqueued without eager preprocessing.
    processMel();
    const auto window = melQueue_.popNextChunk();
    if (!window) return nullptr;
    const auto maskCount = static_cast<std::int64_t>(decoderMask_.size());
    // With convDelay 9 and chunkSize 10 the mask has 19 entries. The first chunk ends at 10 and
    // sees nine zeros and a one, with 9 warm-up rows; the second ends at 19, sees ones and has
    // none, and so do later chunks.
    const std::int64_t end = std::min(maskCount, decoderMaskEnd_ + chunkFrames_);
    decoderMaskEnd_ = end;
    if (chunkFrames_ != input_->decoderMask()->count())
        throw LSEENDError::invalidInputSize("Input size mismatch: new=" + std::to_string(chunkFrames_) +
                                            " expected=" + std::to_string(input_->decoderMask()->count()));
    copyChecked(*input_->decoderMask(), std::span<const float>(decoderMask_.data() + (end - chunkFrames_),
                                                               static_cast<std::size_t>(chunkFrames_)));
    copyChecked(*input_->melFeatures(), *window);
    input_->warmupFrames = std::min(chunkFrames_, maskCount - end);
    return input_.get();
}

// Counts mel chunks; audio still waiting for processMel() is not included.
std::int64_t LSEENDFeatureProvider::readyChunks() const {
    const std::lock_guard guard(lock_);
    return melQueue_.readyChunks();
}

LSEENDFeatureProvider::Snapshot LSEENDFeatureProvider::takeSnapshot() const {
    const std::lock_guard guard(lock_);
    // The state goes through copy() because predictions write into the live arrays in place.
    return Snapshot{input_->state().copy(), melQueue_, audioQueue_, cmnMean_, cmnCount_, decoderMaskEnd_};
}

void LSEENDFeatureProvider::rollback(Snapshot snapshot, bool keepingState) {
    const std::lock_guard guard(lock_);
    // With keepingState the recurrent state stays as it is while the stream position goes back.
    if (!keepingState) input_->setState(std::move(snapshot.state));
    melQueue_ = std::move(snapshot.melQueue);
    audioQueue_ = std::move(snapshot.audioQueue);
    cmnMean_ = std::move(snapshot.cmnMean);
    cmnCount_ = snapshot.cmnCount;
    decoderMaskEnd_ = snapshot.decoderMaskEnd;
}

void LSEENDFeatureProvider::reset() {
    const std::lock_guard guard(lock_);
    std::fill(cmnMean_.begin(), cmnMean_.end(), 0.0f);
    // A count of zero gives the next frame full weight, so no trace of the old mean remains.
    cmnCount_ = 0;
    decoderMaskEnd_ = 0;
    melQueue_.reset();
    audioQueue_.reset();
    input_->resetState();
}

} // namespace korvane
