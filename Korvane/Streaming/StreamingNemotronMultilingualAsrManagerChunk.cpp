/*
 * Takes one chunk of samples through the silence gate, mel extraction, encoder and token decoding,
 * then adds its tokens and timings to the running transcript. Caches, decoder state and new tokens
 * stay in locals until decoding has succeeded; if it throws, the commit is never reached, and the
 * encoder state and bias tail, which change in place, are put back. While a chunk decodes, the
 * encoder may already work on the next one, whose output is kept for the following call. Chunks
 * must therefore arrive in order, as each starts from the caches, last token and frame base left
 * before it.
 */
#include "Korvane/ASR/ASRError.h"
#include "Korvane/Shared/PlatformSupport.h"
#include "Korvane/Streaming/NemotronVocabularyBias.h"
#include "Korvane/Streaming/StreamingNemotronMultilingualAsrManager.h"
#include "platform/coreml/MLDictionaryFeatureProvider.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLState.h"
#include "Korvane/Streaming/StreamingModelValues.h"
#include "Korvane/Streaming/NemotronStreamingShared.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <utility>

namespace korvane {

using nemotronstreaming::frameSeconds;
using nemotronstreaming::maxSymbolsPerFrame;
using nemotronstreaming::noDecodePath;

using streamingvalues::outputArray;
using streamingvalues::int32Array;
using streamingvalues::optionsOr;

using platform::coreml::MLFeatureProvider;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;
using platform::coreml::MLPredictionOptions;

namespace {

using Arrays = std::map<std::string, std::shared_ptr<MLMultiArray>>;

std::uint64_t nanosSince(std::chrono::steady_clock::time_point start) {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count());
}

// Compares the root mean square of the samples with the threshold. For 0.3 and -0.4 the mean
// square is 0.125 and its root about 0.354: quiet under a threshold of 0.4, not under 0.3. An
// exact tie is not quiet; an empty chunk is, which also avoids a division by zero.
bool quiet(std::span<const float> chunk, float threshold) {
    if (chunk.empty()) return true;
    double sum = 0;
    for (const float sample : chunk) sum += static_cast<double>(sample) * sample;
    return std::sqrt(sum / static_cast<double>(chunk.size())) < threshold;
}

// The encoder's state buffers as they were before a chunk: the encoder
// writes them during its prediction, so a chunk that fails afterwards puts
// them back, and a retry runs the encoder from the same caches.
class StateSnapshot {
public:
    // A null pointer, as for an encoder without state, saves nothing and leaves restore() nothing
    // to do.
    explicit StateSnapshot(platform::coreml::MLState* state) : state_(state) {
        if (!state_) return;
        for (const std::string& name : state_->bufferNames())
            state_->withMultiArray(name, [&](MLMultiArray& buffer) {
                // Copies the bytes themselves, since the encoder later writes into this same
                // storage.
                const auto bytes = buffer.storageBytes();
                buffers_.emplace_back(name, std::vector<std::byte>(bytes.begin(), bytes.end()));
            });
    }
    void restore() const {
        for (const auto& [name, saved] : buffers_)
            state_->withMultiArray(name, [&](MLMultiArray& buffer) {
                const auto bytes = buffer.storageBytes();
                std::copy(saved.begin(),
                          saved.begin() + static_cast<std::ptrdiff_t>(std::min(saved.size(), bytes.size())),
                          bytes.begin());
            });
    }

private:
    // Borrowed: the state must outlive the snapshot.
    platform::coreml::MLState* state_;
    std::vector<std::pair<std::string, std::vector<std::byte>>> buffers_;
};

} // namespace

void StreamingNemotronMultilingualAsrManager::processChunk(std::span<const float> chunk,
                                                           std::optional<std::span<const float>> nextChunk) {
    if (!melExtractor_ || !encoder_ || !cacheChannel_ || !cacheTime_ || !cacheLen_ || !hState_ || !cState_ ||
        !tokenizer_)
        throw ASRError::notInitialized();
    ++chunkCount_;

    // Counted in a local and stored on a skip or at the commit, so a chunk that fails and is
    // retried does not count twice.
    std::int64_t lowRun = vadConsecutiveLowChunks_;
    if (const float threshold = vadRmsThreshold(); threshold > 0) {
        // With a hangover of 3, two quiet chunks after speech are still decoded, and the third and
        // each quiet one after it are skipped until a loud chunk resets the run.
        if (!quiet(chunk, threshold)) {
            lowRun = 0;
        } else if (++lowRun >= vadHangoverChunks()) {
            vadConsecutiveLowChunks_ = lowRun;
            ++vadSkipCount_;
            // Skipped audio still takes up time: 17920 samples move the base by 14 frames, so
            // later tokens keep their place. A remainder below 1280 samples is dropped.
            absoluteFrameBase_ += static_cast<std::int64_t>(chunk.size()) / 1280;
            return;
        }
    }

    auto started = std::chrono::steady_clock::now();
    const bool stateful = encoderState_ && PlatformSupport::hasIOS18Runtime();
    // The encoder writes its state buffers during the prediction; a chunk
    // that fails afterwards puts them back.
    const StateSnapshot before(stateful ? encoderState_.get() : nullptr);
    const std::u32string tailBefore = vocabularyBias_ ? vocabularyBias_->tail() : std::u32string();
    // What the chunk leaves behind: caches and mel cache after it, unless
    // its encoder output was computed ahead, when they stand there already.
    Array cacheChannel = cacheChannel_, cacheTime = cacheTime_, cacheLen = cacheLen_, melCache = melCache_;
    // Set when the previous call computed this chunk's encoder output ahead. The samples passed
    // now then serve the silence gate alone, so they must be the ones given as nextChunk last
    // time; nothing here compares them.
    const bool fromPrefetch = prefetchedEncoded_ != nullptr;
    std::int64_t frames = 0;
    ChunkState state{lastToken_, hState_, cState_, {}, {}, firstDetectedLanguage_};
    // Runs while this chunk decodes; any way out of the call joins it.
    std::shared_ptr<PrefetchTask> prefetch;
    try {
        Array encoded, encoderProj;
        if (fromPrefetch) {
            encoded = prefetchedEncoded_;
            encoderProj = prefetchedEncoderProj_;
            prepNanos_ += nanosSince(started);
        } else {
            const Array mel = melExtractor_->melSpectrogram(chunk);
            prepNanos_ += nanosSince(started);
            started = std::chrono::steady_clock::now();
            const Array input = prependMelCachePure(melCache_, *mel, config_.totalMelFrames, config_.melFeatures,
                                                    config_.preEncodeCache);
            Arrays inputs{{"mel", input},
                          {"mel_length", int32Array({1}, static_cast<std::int32_t>(config_.totalMelFrames))},
                          {"cache_len", cacheLen_},
                          {"prompt_id", int32Array({1}, currentPromptId_)}};
            // A stateful encoder keeps these two caches in encoderState_; cache_len is an ordinary
            // input either way.
            if (!stateful) {
                inputs.emplace("cache_channel", cacheChannel_);
                inputs.emplace("cache_time", cacheTime_);
            }
            const platform::coreml::MLDictionaryFeatureProvider provider(inputs);
            const auto output = stateful ? encoder_->prediction(provider, *encoderState_, optionsOr(encoderOptions_))
                                         : encoder_->prediction(provider, optionsOr(encoderOptions_));
            // An output the model does not return leaves the present cache in force.
            auto nextOr = [&](std::string_view name, const Array& current) {
                Array next = outputArray(*output, name);
                return next ? next : current;
            };
            if (!stateful) {
                cacheChannel = nextOr("cache_channel_out", cacheChannel_);
                cacheTime = nextOr("cache_time_out", cacheTime_);
            }
            cacheLen = nextOr("cache_len_out", cacheLen_);
            encoded = outputArray(*output, "encoded");
            if (!encoded) throw ASRError::processingFailed("Encoder failed to produce output");
            encoderProj = outputArray(*output, "encoder_proj");
            encNanos_ += nanosSince(started);
            // Cut from this chunk's own mel, not from the joined input, to be put before the mel
            // of the next chunk.
            melCache = extractMelCachePure(*mel, config_.melFeatures, config_.preEncodeCache);
        }
        // Guards the read of shape()[2], the frame count, for prefetched output as well.
        if (encoded->shape().size() < 3) throw ASRError::processingFailed("Encoder failed to produce output");

        // Has to wait until the caches after this chunk are known, and comes before decoding so
        // that both run side by side. Null means no prefetch, as with a stateful encoder or no
        // next chunk.
        prefetch = startPrefetch(nextChunk, stateful, cacheChannel, cacheTime, cacheLen, melCache);

        started = std::chrono::steady_clock::now();
        frames = encoded->shape()[2];
        try {
            // The speculative path needs the encoder's projection and two separate models; the
            // greedy path also copes with a null projection.
            if (encoderProj && decoder_ && jointNoEncProjBatched_ && smartSpeculativeEnabled())
                runSpeculative(state, *encoded, *encoderProj, frames, decoder_, jointNoEncProjBatched_);
            else
                decodeGreedy(state, *encoded, encoderProj, frames);
        } catch (...) {
            decNanos_ += nanosSince(started);
            throw;
        }
        decNanos_ += nanosSince(started);
    } catch (...) {
        before.restore();
        if (vocabularyBias_) vocabularyBias_->restoreTail(tailBefore);
        throw;
    }

    cacheChannel_ = cacheChannel;
    cacheTime_ = cacheTime;
    cacheLen_ = cacheLen;
    melCache_ = melCache;
    // Cleared before a new prefetch is taken: if none follows, the next call would otherwise
    // decode this chunk's output again.
    prefetchedEncoded_.reset();
    prefetchedEncoderProj_.reset();
    if (fromPrefetch) ++prefetchedChunkCount_;
    vadConsecutiveLowChunks_ = lowRun;
    lastToken_ = state.token;
    hState_ = std::move(state.h);
    cState_ = std::move(state.c);
    accumulatedTokenIds_.insert(accumulatedTokenIds_.end(), state.newTokens.begin(), state.newTokens.end());
    accumulatedTokenTimings_.insert(accumulatedTokenTimings_.end(), state.newTimings.begin(), state.newTimings.end());
    firstDetectedLanguage_ = std::move(state.firstDetectedLanguage);
    if (!state.newTokens.empty()) publishPartialTranscript(false);
    if (prefetch) {
        // Waits for the prefetch thread. With a result, the members jump to the caches after the
        // next chunk, which is why that call leaves them as they are; without one they stay at
        // this chunk, and the next call runs the encoder itself.
        if (std::optional<PrefetchResult> next = takePrefetch(*prefetch)) {
            prefetchedEncoded_ = std::move(next->encoded);
            prefetchedEncoderProj_ = std::move(next->encoderProj);
            cacheChannel_ = std::move(next->cacheChannel);
            cacheTime_ = std::move(next->cacheTime);
            cacheLen_ = std::move(next->cacheLen);
            melCache_ = std::move(next->melCache);
        }
    }
    // Moved on only after decoding, because token times add this base to the frame within the
    // chunk. With a base of 56, a token at frame 3 lands on frame 59, and after 14 frames the next
    // chunk starts at 70.
    absoluteFrameBase_ += frames;
    ++processedChunks_;
}

// Greedy transducer search: each frame is asked for tokens again and again, every one fed back as
// input for the next step, until the model answers blank.
void StreamingNemotronMultilingualAsrManager::decodeGreedy(ChunkState& state, const MLMultiArray& encoded,
                                                           const Array& encoderProj, std::int64_t frames) {
    for (std::int64_t t = 0; t < frames; ++t) {
        Array encoderStep = encoderStepBuf_;
        if (encoderStep)
            fillEncoderStep(*encoderStep, encoded, t);
        else
            encoderStep = extractEncoderStep(encoded, t);
        Array projectionStep;
        if (encoderProj && decoderJointNoEncProj_) {
            projectionStep = encoderProjStepBuf_;
            if (projectionStep)
                fillEncoderProjStep(*projectionStep, *encoderProj, t);
            else
                projectionStep = extractEncoderProjStep(*encoderProj, t);
        }
        const bool freshTokenInputs = std::getenv("KORVANE_DISABLE_TOKEN_PREALLOC") != nullptr;

        // The cap ends a frame whose steps never answer blank, which would otherwise loop forever.
        for (int emitted = 0; emitted < maxSymbolsPerFrame;) {
            Array token;
            if (tokenInputBuf_ && !freshTokenInputs) {
                token = tokenInputBuf_;
                token->setValue(0, state.token);
            } else {
                token = int32Array({1, 1}, state.token);
            }
            const Array length = tokenLenBuf_ && !freshTokenInputs ? tokenLenBuf_ : int32Array({1}, 1);

            // The path table, read afresh at every step: with a vocabulary
            // bias the argmax step gives way to a step with logits.
            StepOutput step;
            // Tried in order: the projection step, the fused argmax step, the fused logits step,
            // then separate decoder and joint. A projection model is passed over when the encoder
            // gave no projection. If the bias rules out argmax and neither later path is loaded,
            // decoding fails.
            if (decoderJointNoEncProj_ && projectionStep) {
                step = runProjectionStep(token, length, state.h, state.c, projectionStep,
                                         "B3+B1 fused decoder_joint_noencproj failed");
            } else if (decoderJointArgmax_ && !vocabularyBiasPrefersLogitsLocked()) {
                step = runArgmaxStep(token, length, state.h, state.c, encoderStep,
                                     "Triple-fused decoder_joint_argmax failed");
            } else if (decoderJoint_) {
                step = runLogitsStep(token, length, state.h, state.c, encoderStep, "Fused decoder_joint failed");
            } else if (decoder_ && joint_) {
                step = runSeparateStep(decoder_, token, length, state.h, state.c, encoderStep, "Decoder failed",
                                       "Joint failed");
            } else {
                throw ASRError::processingFailed(std::string(noDecodePath));
            }
            // The h and c of a blank step are dropped, so the decoder state moves on with real
            // tokens only. If a frame yields 12, 40 and blank, the next frame starts from token 40
            // and the state returned along with it.
            if (step.token == config_.blankIdx) break;
            emitToken(state, step.token, t, std::move(step.h), std::move(step.c));
            ++emitted;
        }
    }
}

void StreamingNemotronMultilingualAsrManager::emitToken(ChunkState& state, std::int64_t id, std::int64_t frameInChunk,
                                                        Array h, Array c) {
    state.newTokens.push_back(id);
    appendTokenTiming(state, id, frameInChunk);
    state.token = static_cast<std::int32_t>(id);
    state.h = std::move(h);
    state.c = std::move(c);
    // Only the first tag that yields a name counts; one that decodes to nothing leaves the
    // language open for a later tag.
    if (config_.langTagTokenIds.contains(id) && !state.firstDetectedLanguage) {
        // The tag's own piece names the language: "<de>" → "de".
        const NemotronMultilingualDecoded alone = tokenizer_->decode(std::vector<std::int64_t>{id});
        std::optional<std::string> piece;
        if (alone.detectedLanguage)
            piece = "<" + *alone.detectedLanguage + ">";
        else if (!alone.text.empty())
            piece = alone.text;
        if (piece) state.firstDetectedLanguage = NemotronMultilingualTokenizer::stripAngleBrackets(*piece);
    }
}

// The bias sees language tags too, but they get no timing, so newTimings can be shorter than
// newTokens and the two must not be paired by index.
void StreamingNemotronMultilingualAsrManager::appendTokenTiming(ChunkState& state, std::int64_t tokenId,
                                                                std::int64_t frameInChunk) {
    if (vocabularyBias_) vocabularyBias_->observe(tokenId);
    if (config_.langTagTokenIds.contains(tokenId)) return;
    TokenTiming timing;
    timing.token = tokenizer_->rawToken(tokenId).value_or("");
    timing.tokenId = tokenId;
    // Each token spans exactly one frame, and tokens from the same frame share the same times.
    timing.startTime = static_cast<double>(frameInChunk + absoluteFrameBase_) * frameSeconds;
    timing.endTime = timing.startTime + frameSeconds;
    timing.confidence = 1.0f;
    state.newTimings.push_back(std::move(timing));
}

} // namespace korvane
