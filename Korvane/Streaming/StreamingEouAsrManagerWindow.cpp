/*
 * Carries one window of samples through mel features, encoder and transducer, then records what
 * came out. The work falls into two halves: everything up to the transducer only reads the
 * stream's state, and the caches, history and counters move on after it has succeeded. The
 * counters supply the clock for token times and for the debounce that turns an end-of-utterance
 * token followed by silence into a confirmed end. It all runs under the lock taken by the public
 * method that started the window.
 */
#include "Korvane/ASR/ASRError.h"
#include "Korvane/Streaming/StreamingAsrUtils.h"
#include "Korvane/Streaming/StreamingEouAsrManager.h"
#include "platform/coreml/MLDictionaryFeatureProvider.h"
#include "Korvane/Streaming/StreamingModelValues.h"

#include <cstring>
#include <map>
#include <utility>

namespace korvane {

using streamingvalues::outputArray;

using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

namespace {

constexpr std::int64_t windowSampleRate = 16000;
constexpr std::int64_t melBands = 128;

} // namespace

// At ms160 the second window has base frame 2, so a token at its frame 1 gets (2 + 1) × 40 = 120
// ms.
std::vector<std::int64_t> StreamingEouAsrManager::computeTokenTimestampsMs(std::int64_t baseFrame,
                                                                           std::span<const std::int64_t> tokenFrames,
                                                                           std::int64_t frameDurationMs) {
    std::vector<std::int64_t> timestamps;
    timestamps.reserve(tokenFrames.size());
    for (std::int64_t frame : tokenFrames) timestamps.push_back((baseFrame + frame) * frameDurationMs);
    return timestamps;
}

// Expects mutex_ to be held and exactly one window of samples, padded by the caller at the end of
// a stream. The samples are not removed here; that is left to the caller once this returns.
void StreamingEouAsrManager::processChunkAndDecode(std::span<const float> window) {
    if (!streamingEncoder_ || !preCache_ || !cacheLastChannel_ || !cacheLastTime_ || !cacheLastChannelLen_ ||
        !rnntDecoder_)
        throw ASRError::notInitialized();

    // Pre-emphasis starts afresh in every window.
    AudioMelSpectrogram::FlatResult features = melProcessor_.computeFlat(window, 0.0f);
    auto audioSignal = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, melBands, features.numFrames},
                                                      MLMultiArrayDataType::float32);
    // Bounded by the smaller of the two sizes, so the copy neither reads past the features nor
    // writes past the tensor.
    std::memcpy(audioSignal->dataPointer(), features.mel.data(),
                std::min<std::size_t>(features.mel.size(), static_cast<std::size_t>(audioSignal->count())) *
                    sizeof(float));
    auto audioLength = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1}, MLMultiArrayDataType::int32);
    *static_cast<std::int32_t*>(audioLength->dataPointer()) = features.melLength;

    const platform::coreml::MLDictionaryFeatureProvider input(std::map<std::string, std::shared_ptr<MLMultiArray>>{
        {"audio_signal", audioSignal},
        {"audio_length", audioLength},
        {"pre_cache", preCache_},
        {"cache_last_channel", cacheLastChannel_},
        {"cache_last_time", cacheLastTime_},
        {"cache_last_channel_len", cacheLastChannelLen_},
    });
    const auto output = streamingEncoder_->prediction(input);

    // The new state tensors are taken only once the whole window has
    // decoded: a window that fails leaves the stream as it was, so its
    // samples, still buffered, decode the same on a retry.
    auto nextOr = [&](std::string_view name, const std::shared_ptr<MLMultiArray>& current) {
        auto next = outputArray(*output, name);
        return next ? next : current;
    };
    auto preCache = nextOr("new_pre_cache", preCache_);
    auto cacheLastChannel = nextOr("new_cache_last_channel", cacheLastChannel_);
    auto cacheLastTime = nextOr("new_cache_last_time", cacheLastTime_);
    auto cacheLastChannelLen = nextOr("new_cache_last_channel_len", cacheLastChannelLen_);

    const auto encoded = outputArray(*output, "encoded_output");
    if (!encoded) throw ASRError::processingFailed("Missing encoder output");

    // The decoder commits its own state only when the call succeeds.
    const RnntDecoder::DecodeResult decoded = rnntDecoder_->decodeWithEOU(*encoded, 0, 0, validOutputLen(chunkSize_));

    preCache_ = std::move(preCache);
    cacheLastChannel_ = std::move(cacheLastChannel);
    cacheLastTime_ = std::move(cacheLastTime);
    cacheLastChannelLen_ = std::move(cacheLastChannelLen);
    if (debugFeatures_) debugFeatureBuffer_.insert(debugFeatureBuffer_.end(), features.mel.begin(), features.mel.end());

    const bool hasTokens = !decoded.tokenIds.empty();
    accumulatedTokenIds_.insert(accumulatedTokenIds_.end(), decoded.tokenIds.begin(), decoded.tokenIds.end());
    if (tokenizer_ && hasTokens)
        for (std::int64_t id : decoded.tokenIds)
            accumulatedRawTokenStrings_.push_back(tokenizer_->piece(id).value_or("<id:" + std::to_string(id) + ">"));
    if (hasTokens) {
        // Uses the number of windows before this one, so it has to run before processedChunks_ is
        // raised. The third window at ms160 starts at frame 2 × 2 = 4.
        const auto timestamps = computeTokenTimestampsMs(processedChunks_ * validOutputLen(chunkSize_),
                                                         decoded.tokenFrames, frameDurationMs(chunkSize_));
        accumulatedTokenTimestampsMs_.insert(accumulatedTokenTimestampsMs_.end(), timestamps.begin(), timestamps.end());
    }
    // Advances by the shift, as the full window would count overlapping samples twice.
    // updateEndOfUtterance reads this as the current time, so it has to be raised first.
    totalSamplesProcessed_ += shiftSamples(chunkSize_);
    const std::int64_t windowIndex = processedChunks_++;

    // Called after the history is extended, so the text includes this window's tokens. A window
    // without tokens gives no call.
    if (partialCallback_ && tokenizer_ && hasTokens) partialCallback_(transcriptText());
    updateEndOfUtterance(hasTokens, decoded.eouDetected, windowIndex);
}

// Debounces the end of utterance on stream time, not on the wall clock. The token starts the wait,
// and later windows without tokens continue it even if the token does not come again. At ms160 a
// window adds 80 ms, so a debounce of 1280 ms is met 16 windows after the first.
void StreamingEouAsrManager::updateEndOfUtterance(bool hasTokens, bool eouToken, std::int64_t windowIndex) {
    if (hasTokens) {
        // Speech goes on: a pending end is cancelled, and an end-of-utterance
        // token after this window's tokens does not count.
        eouFirstDetectedAt_.reset();
        return;
    }
    if (!eouFirstDetectedAt_ && !eouToken) return;
    const std::int64_t now = totalSamplesProcessed_;
    // On the window that starts the wait this is now itself, so the elapsed time is 0 and only a
    // debounce of zero or less confirms at once.
    const std::int64_t first = eouFirstDetectedAt_.value_or(now);
    eouFirstDetectedAt_ = first;
    if (eouDetected_ || (now - first) * 1000 / windowSampleRate < eouDebounceMs_) return;
    eouDetected_ = true;
    // The time of confirmation, which is later than the first token by at least the debounce.
    const std::int64_t at = now * 1000 / windowSampleRate;
    logger_.info("EOU confirmed at chunk " + std::to_string(windowIndex) + " (" + std::to_string(at) + "ms)");
    accumulatedEouTimestampsMs_.push_back(at);
    if (eouCallback_ && tokenizer_) eouCallback_(transcriptText());
}

} // namespace korvane
