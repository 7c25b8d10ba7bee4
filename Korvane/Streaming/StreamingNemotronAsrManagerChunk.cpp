/*
 * Turns one chunk of audio into tokens: mel features, then the encoder, then a greedy transducer
 * loop over the encoder frames. The helpers carry arrays between those models, reading through
 * strides and writing dense float32 copies. Mel frames, encoder caches, decoder state and the last
 * token pass from each chunk to the next, so chunks must be processed in order, one at a time.
 * processChunkLocked works on local copies of that state and stores them in the members at the
 * end.
 */
#include "Korvane/ASR/ASRError.h"
#include "Korvane/Streaming/StreamingNemotronAsrManager.h"
#include "platform/coreml/Float16.h"
#include "platform/coreml/MLDictionaryFeatureProvider.h"
#include "Korvane/Streaming/StreamingModelValues.h"
#include "Korvane/Streaming/NemotronStreamingShared.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace korvane {

using nemotronstreaming::frameSeconds;
using nemotronstreaming::maxSymbolsPerFrame;

using streamingvalues::outputArray;
using streamingvalues::int32Array;

using platform::coreml::MLFeatureProvider;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

namespace {

// Element (0, i, j) of a rank-3 float array through its strides; a Float16
// array is widened.
class FloatView {
public:
    // The view holds a reference, so the array must outlive it. Rank and type are checked once
    // here so that at() need not check them per element; indices are not checked.
    FloatView(const MLMultiArray& array, const char* what) : array_(array) {
        if (array.shape().size() != 3 || array.shape()[0] < 1)
            throw ASRError::processingFailed(std::string(what) + " is not a [1, channels, frames] array");
        if (array.dataType() != MLMultiArrayDataType::float32 && array.dataType() != MLMultiArrayDataType::float16)
            throw ASRError::processingFailed(std::string(what) + " is not a 32- or 16-bit float array");
    }
    std::int64_t channels() const { return array_.shape()[1]; }
    std::int64_t frames() const { return array_.shape()[2]; }
    // Strides count elements, not bytes, because the offset indexes a typed pointer. In a dense
    // [1, 80, 100] array they are 8000, 100 and 1, so (2, 5) is read at 2 * 100 + 5 = 205.
    float at(std::int64_t i, std::int64_t j) const {
        const std::int64_t offset = i * array_.strides()[1] + j * array_.strides()[2];
        if (array_.dataType() == MLMultiArrayDataType::float32)
            return static_cast<const float*>(array_.dataPointer())[offset];
        return platform::coreml::halfBitsToFloat(static_cast<const std::uint16_t*>(array_.dataPointer())[offset]);
    }

private:
    const MLMultiArray& array_;
};

// Index of the largest score in the array's logical order: the first of
// equal maxima wins, and a NaN never does.
std::int64_t argmax(const MLMultiArray& logits) {
    // Other types are refused before the pointer is cast, since the loop would read their bytes as
    // floats.
    if (logits.dataType() != MLMultiArrayDataType::float32 && logits.dataType() != MLMultiArrayDataType::float16)
        throw ASRError::processingFailed("Joint logits are not 32- or 16-bit floats");
    std::int64_t best = 0;
    // The comparison against this start is strict, so an empty array, or one holding only negative
    // infinity, gives index 0.
    float bestValue = -std::numeric_limits<float>::infinity();
    const bool wide = logits.dataType() == MLMultiArrayDataType::float32;
    // In a dense array the logical index is also the memory offset, which spares a lookup per
    // score. Otherwise only the read follows the strides; best stays a logical index, which the
    // caller uses as the token id.
    const bool dense = logits.isContiguous();
    for (std::int64_t i = 0; i < logits.count(); ++i) {
        const std::int64_t offset = dense ? i : logits.elementOffset(i);
        const float value =
            wide ? static_cast<const float*>(logits.dataPointer())[offset]
                 : platform::coreml::halfBitsToFloat(static_cast<const std::uint16_t*>(logits.dataPointer())[offset]);
        if (value > bestValue) {
            bestValue = value;
            best = i;
        }
    }
    return best;
}

} // namespace

// Lays out the encoder input as cached frames followed by the chunk's frames. With preEncodeCache
// 9 and totalMelFrames 65, the cache fills columns 0 to 8 and at most 56 chunk frames fill columns
// 9 to 64; frames beyond that are left out.
StreamingNemotronAsrManager::Array StreamingNemotronAsrManager::prependMelCache(const MLMultiArray& mel) const {
    const FloatView source(mel, "Mel features");
    const std::int64_t bins = config_.melFeatures, total = config_.totalMelFrames, pre = config_.preEncodeCache;
    auto input =
        std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, bins, total}, MLMultiArrayDataType::float32);
    auto* out = static_cast<float*>(input->dataPointer());
    // Zeros remain wherever nothing is copied: the cache columns on the first chunk, the end of a
    // short chunk, and bins the source lacks.
    std::fill(out, out + input->count(), 0.0f);
    const std::int64_t sourceBins = std::min(bins, source.channels());
    if (melCache_) {
        const FloatView cache(*melCache_, "Mel cache");
        const std::int64_t cacheFrames = std::min(cache.frames(), total);
        for (std::int64_t i = 0; i < std::min(bins, cache.channels()); ++i)
            for (std::int64_t j = 0; j < cacheFrames; ++j) out[i * total + j] = cache.at(i, j);
    }
    // The chunk's frames start after the cache positions, whether or not
    // a cache is there yet.
    const std::int64_t count = std::min(total - pre, source.frames());
    // Each bin is a row of total floats. With total 65 and pre 9, frame 0 of bin 2 lands at 2 * 65
    // + 9 = 139.
    for (std::int64_t i = 0; i < sourceBins; ++i)
        for (std::int64_t j = 0; j < count; ++j) out[i * total + pre + j] = source.at(i, j);
    return input;
}

// Copies the newest mel frames, which prependMelCache puts in front of the next chunk. With 56
// frames and preEncodeCache 9, columns 47 to 55 are kept; a chunk shorter than the cache gives all
// its frames.
StreamingNemotronAsrManager::Array StreamingNemotronAsrManager::extractMelCache(const MLMultiArray& mel) const {
    const FloatView source(mel, "Mel features");
    const std::int64_t frames = source.frames();
    const std::int64_t kept = std::min(frames, config_.preEncodeCache);
    auto cache = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, source.channels(), kept},
                                                MLMultiArrayDataType::float32);
    auto* out = static_cast<float*>(cache->dataPointer());
    for (std::int64_t i = 0; i < source.channels(); ++i)
        for (std::int64_t j = 0; j < kept; ++j) out[i * kept + j] = source.at(i, frames - kept + j);
    return cache;
}

// Copies one encoder frame into the [1, channels, 1] shape fed to the joint. timeIndex must be
// below the frame count, which the caller's loop bound ensures.
StreamingNemotronAsrManager::Array StreamingNemotronAsrManager::extractEncoderStep(const MLMultiArray& encoded,
                                                                                   std::int64_t timeIndex) {
    const FloatView source(encoded, "Encoder output");
    auto step = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, source.channels(), 1},
                                               MLMultiArrayDataType::float32);
    auto* out = static_cast<float*>(step->dataPointer());
    for (std::int64_t i = 0; i < source.channels(); ++i) out[i] = source.at(i, timeIndex);
    return step;
}

// The decoder is given one token per call, so frame 0 is the one used. An output without frames
// throws before anything is read from it.
StreamingNemotronAsrManager::Array StreamingNemotronAsrManager::sliceDecoderOutput(const MLMultiArray& decoderOut) {
    const FloatView source(decoderOut, "Decoder output");
    if (source.frames() < 1) throw ASRError::processingFailed("Decoder failed");
    auto step = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, source.channels(), 1},
                                               MLMultiArrayDataType::float32);
    auto* out = static_cast<float*>(step->dataPointer());
    for (std::int64_t i = 0; i < source.channels(); ++i) out[i] = source.at(i, 0);
    return step;
}

void StreamingNemotronAsrManager::processChunkLocked(std::span<const float> chunk) {
    // The separate decoder and joint must be present even when decoderJoint_ does the decoding.
    if (!melExtractor_ || !encoder_ || !decoder_ || !joint_ || !cacheChannel_ || !cacheTime_ || !cacheLen_ ||
        !hState_ || !cState_)
        throw ASRError::notInitialized();
    // The geometry was checked at load; the extractor must still match it
    // before anything is copied.
    if (melExtractor_->nMels != config_.melFeatures)
        throw ASRError::processingFailed("Mel front end does not match the model geometry");

    const Array mel = melExtractor_->melSpectrogram(chunk);
    const Array input = prependMelCache(*mel);
    // mel_length gives the full padded width, so zero-filled columns count as input too.
    const platform::coreml::MLDictionaryFeatureProvider encoderInput(Arrays{
        {"mel", input},
        {"mel_length", int32Array({1}, static_cast<std::int32_t>(config_.totalMelFrames))},
        {"cache_channel", cacheChannel_},
        {"cache_time", cacheTime_},
        {"cache_len", cacheLen_},
    });
    const auto output = encoder_->prediction(encoderInput);

    // Everything below is kept in locals and taken only when the whole
    // chunk has decoded: a chunk that fails leaves the stream as it was, so
    // the chunk, still buffered, decodes the same on a retry.
    auto nextOr = [&](std::string_view name, const Array& current) {
        // An encoder that does not return a cache output leaves the present array in use for the
        // next chunk.
        Array next = outputArray(*output, name);
        return next ? next : current;
    };
    Array cacheChannel = nextOr("cache_channel_out", cacheChannel_);
    Array cacheTime = nextOr("cache_time_out", cacheTime_);
    Array cacheLen = nextOr("cache_len_out", cacheLen_);
    const Array encoded = outputArray(*output, "encoded");
    if (!encoded) throw ASRError::processingFailed("Encoder failed to produce output");
    // Taken from the chunk's own mel rather than the padded input, so frames that came from the
    // old cache are not cached again.
    Array melCache = extractMelCache(*mel);
    const std::int64_t frames = FloatView(*encoded, "Encoder output").frames();

    if (onEncoderOutput_) {
        Arrays observed;
        for (const std::string& name : output->featureNames()) {
            if (encoderCacheOutputNames().contains(name)) continue;
            if (Array array = outputArray(*output, name)) observed.emplace(name, std::move(array));
        }
        // Runs before absoluteFrameBase_ advances, so the base passed is the stream position of
        // this chunk's frame 0. If decoding fails afterwards, a retry reports the same chunk
        // again.
        onEncoderOutput_(observed, {0, frames}, absoluteFrameBase_);
    }

    std::int32_t token = lastToken_;
    Array h = hState_, c = cState_;
    std::vector<std::int64_t> newTokens;
    std::vector<TokenTiming> newTimings;
    for (std::int64_t t = 0; t < frames; ++t) {
        const Array step = extractEncoderStep(*encoded, t);
        // Only an emitted token counts towards the limit; a blank leaves the loop. The limit moves
        // decoding on to the next frame when the model keeps producing tokens without a blank.
        for (int symbols = 0; symbols < maxSymbolsPerFrame;) {
            Arrays inputs{
                {"token", int32Array({1, 1}, token)}, {"token_length", int32Array({1}, 1)}, {"h_in", h}, {"c_in", c}};
            Array logits, hOut, cOut;
            // Both branches must leave logits, hOut and cOut filled. The fused model does in one
            // call what the decoder and joint do in two.
            if (decoderJoint_) {
                inputs.emplace("encoder", step);
                const auto fused = decoderJoint_->prediction(platform::coreml::MLDictionaryFeatureProvider(inputs));
                logits = outputArray(*fused, "logits");
                hOut = outputArray(*fused, "h_out");
                cOut = outputArray(*fused, "c_out");
                if (!logits || !hOut || !cOut) throw ASRError::processingFailed("Fused decoder_joint failed");
            } else {
                const auto decoded = decoder_->prediction(platform::coreml::MLDictionaryFeatureProvider(inputs));
                const Array decoderOut = outputArray(*decoded, "decoder_out");
                hOut = outputArray(*decoded, "h_out");
                cOut = outputArray(*decoded, "c_out");
                if (!decoderOut || !hOut || !cOut) throw ASRError::processingFailed("Decoder failed");
                const auto joined = joint_->prediction(platform::coreml::MLDictionaryFeatureProvider(
                    Arrays{{"encoder", step}, {"decoder", sliceDecoderOutput(*decoderOut)}}));
                logits = outputArray(*joined, "logits");
                if (!logits) throw ASRError::processingFailed("Joint failed");
            }
            const std::int64_t id = argmax(*logits);
            // On a blank hOut and cOut are dropped, so the next frame starts from the same token
            // and state. Transducer decoding advances the decoder only on real tokens.
            if (id == config_.blankIdx) break;
            // The id is fed back as a 32-bit input, and narrowing a larger one would select a
            // different token.
            if (id > std::numeric_limits<std::int32_t>::max())
                throw ASRError::processingFailed("Joint logits name a token id beyond 32 bits");
            newTokens.push_back(id);
            TokenTiming timing;
            if (tokenizer_) timing.token = tokenizer_->piece(id).value_or("");
            timing.tokenId = id;
            // Times count from the start of the stream: with a base of 112 and t = 3 the token
            // starts at 115 * frameSeconds and ends one frame later. Tokens from the same frame
            // share both times.
            timing.startTime = static_cast<double>(absoluteFrameBase_ + t) * frameSeconds;
            timing.endTime = timing.startTime + frameSeconds;
            // A fixed value, not derived from the logits.
            timing.confidence = 1.0f;
            newTimings.push_back(std::move(timing));
            token = static_cast<std::int32_t>(id);
            h = std::move(hOut);
            c = std::move(cOut);
            ++symbols;
        }
    }

    // No model runs from here on, so a failed prediction above has left these members untouched.
    cacheChannel_ = std::move(cacheChannel);
    cacheTime_ = std::move(cacheTime);
    cacheLen_ = std::move(cacheLen);
    melCache_ = std::move(melCache);
    accumulatedTokenIds_.insert(accumulatedTokenIds_.end(), newTokens.begin(), newTokens.end());
    accumulatedTokenTimings_.insert(accumulatedTokenTimings_.end(), newTimings.begin(), newTimings.end());
    // Advances by encoder frames, tokens or not, so that silent chunks still move later timings
    // forward.
    absoluteFrameBase_ += frames;
    lastToken_ = token;
    hState_ = std::move(h);
    cState_ = std::move(c);
    // Called after the new ids are stored, so that the transcript text can include them. A chunk
    // without tokens does not trigger it.
    if (!newTokens.empty() && partialCallback_ && tokenizer_) partialCallback_(transcriptText());
    ++processedChunks_;
}

} // namespace korvane
