/*
 * Decodes a chunk of encoder frames on the guess that most of them are blank. runSpeculative runs
 * the decoder once, scores up to K frames against that one output in a single batched joint call,
 * and skips the whole window if each row is blank. At the first other token it emits that token,
 * lets drainFrame collect further tokens of the same frame and starts a new window on the next
 * frame. runSpeculativeBlankDecodeV2 wraps this in a working state that reaches the stream's own
 * fields only when the whole chunk succeeds.
 */
#include "Korvane/ASR/ASRError.h"
#include "Korvane/Streaming/NemotronVocabularyBias.h"
#include "Korvane/Streaming/StreamingNemotronMultilingualAsrManager.h"
#include "platform/coreml/MLDictionaryFeatureProvider.h"
#include "platform/coreml/MLModel.h"
#include "Korvane/Streaming/StreamingModelValues.h"
#include "Korvane/Shared/ShapeText.h"
#include "Korvane/Streaming/NemotronStreamingShared.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>

namespace korvane {

using nemotronstreaming::projectionWidth;
using nemotronstreaming::noDecodePath;

using streamingvalues::outputArray;
using streamingvalues::int32Array;
using streamingvalues::optionsOr;

using platform::coreml::MLDictionaryFeatureProvider;
using platform::coreml::MLFeatureProvider;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;
using platform::coreml::MLPredictionOptions;

namespace {

// Counts the tokens after the window's hit, so one frame can give up to ten in all. The limit ends
// a frame for which the model never answers blank.
constexpr int maxDrainSymbols = 9;

using Arrays = std::map<std::string, std::shared_ptr<MLMultiArray>>;

} // namespace

bool StreamingNemotronMultilingualAsrManager::smartSpeculativeEnabled() {
    // Read at every chunk, so the road can be switched while a stream runs.
    const char* value = std::getenv("KORVANE_ENABLE_SMART_SPECULATIVE");
    // On unless it is switched off by name: "0", "False" and "NO" turn it off, while "off" leaves
    // it on.
    if (!value) return true;
    std::string lowered(value);
    // The character goes through unsigned char because tolower is undefined for negative values
    // other than EOF.
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lowered != "0" && lowered != "false" && lowered != "no";
}

void StreamingNemotronMultilingualAsrManager::runSpeculativeBlankDecodeV2(
    const MLMultiArray& encoded, const MLMultiArray& encoderProj, std::int64_t numEncoderFrames, const Model& decoder,
    const Model& jointBatched, Array& currentH, Array& currentC, std::int32_t& currentToken,
    std::vector<std::int64_t>& newTokens) {
    std::lock_guard lock(mutex_);
    if (!tokenizer_ || !decoder || !jointBatched) throw ASRError::notInitialized();
    // Decoding works on this copy of token, decoder state and language. An exception leaves the
    // caller's references and the accumulated lists as they were.
    ChunkState state{currentToken, currentH, currentC, {}, {}, firstDetectedLanguage_};
    // The bias tail moves on during decoding outside of `state`, so it is saved by itself and put
    // back on failure.
    const std::u32string tailBefore = vocabularyBias_ ? vocabularyBias_->tail() : std::u32string();
    try {
        runSpeculative(state, encoded, encoderProj, numEncoderFrames, decoder, jointBatched);
    } catch (...) {
        if (vocabularyBias_) vocabularyBias_->restoreTail(tailBefore);
        throw;
    }
    // Reached only when each frame has been decoded. The new ids go both to the caller's list and
    // to the stream's, and the timings join in the same step so that the two lists stay matched.
    currentToken = state.token;
    currentH = std::move(state.h);
    currentC = std::move(state.c);
    newTokens.insert(newTokens.end(), state.newTokens.begin(), state.newTokens.end());
    accumulatedTokenIds_.insert(accumulatedTokenIds_.end(), state.newTokens.begin(), state.newTokens.end());
    accumulatedTokenTimings_.insert(accumulatedTokenTimings_.end(), state.newTimings.begin(), state.newTimings.end());
    firstDetectedLanguage_ = std::move(state.firstDetectedLanguage);
}

void StreamingNemotronMultilingualAsrManager::runSpeculative(ChunkState& state, const MLMultiArray& encoded,
                                                             const MLMultiArray& encoderProj, std::int64_t frames,
                                                             const Model& decoder, const Model& jointBatched) {
    // At least 1, so that a window always covers a frame and the loop below moves forward.
    const std::int64_t k = std::max<std::int64_t>(jointNoEncProjBatchedK_, 1);
    const std::int64_t blank = config_.blankIdx;
    // The batch is kept between chunks and built anew only when its shape no longer fits K.
    if (!encProjBatchReusable_ || encProjBatchReusable_->shape() != std::vector<std::int64_t>{1, k, projectionWidth})
        encProjBatchReusable_ = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, k, projectionWidth},
                                                               MLMultiArrayDataType::float32);
    // Every frame a window reads must be there before any prediction runs.
    const auto& projShape = encoderProj.shape();
    // Also runs for a chunk without frames, so a malformed projection is reported even then. The
    // strides below may be indexed only after the rank is known to be 3.
    if (projShape.size() != 3 || projShape[0] < 1 || projShape[2] != projectionWidth ||
        projShape[1] < std::max<std::int64_t>(frames, 0))
        throw ASRError::processingFailed("Speculative decoding needs an encoder projection of [1, " +
                                         std::to_string(frames) + " or more, 640], not " + shapeText(projShape));
    const bool denseProjection = encoderProj.dataType() == MLMultiArrayDataType::float32;
    // Read as floats only where denseProjection holds; other element types go through value().
    const auto* projection = static_cast<const float*>(encoderProj.dataPointer());
    const std::int64_t frameStride = encoderProj.strides()[1], columnStride = encoderProj.strides()[2];
    if (frames < 1) return;

    const bool freshTokenInputs = std::getenv("KORVANE_DISABLE_TOKEN_PREALLOC") != nullptr;
    auto tokenInput = [&](std::int32_t token) {
        // The stored buffer is written over at each call, so the input has to be made right before
        // the prediction that uses it. Setting the environment variable to any value gives each
        // call a new array instead.
        if (tokenInputBuf_ && !freshTokenInputs) {
            tokenInputBuf_->setValue(0, token);
            return tokenInputBuf_;
        }
        return int32Array({1, 1}, token);
    };
    auto lengthInput = [&] { return tokenLenBuf_ && !freshTokenInputs ? tokenLenBuf_ : int32Array({1}, 1); };

    auto* batch = static_cast<float*>(encProjBatchReusable_->dataPointer());
    std::int64_t t = 0;
    while (t < frames) {
        // With 10 frames and K = 4 the windows start at 0, 4 and 8 if all is blank, and the last
        // one has 2 valid rows.
        const std::int64_t valid = std::min(frames - t, k);
        // One decoder run serves the whole window, because a blank changes neither the last token
        // nor the decoder state.
        const auto decoded = decoder->prediction(MLDictionaryFeatureProvider(Arrays{{"token", tokenInput(state.token)},
                                                                                    {"token_length", lengthInput()},
                                                                                    {"h_in", state.h},
                                                                                    {"c_in", state.c}}),
                                                 optionsOr(decoderOptions_));
        const Array decoderOut = outputArray(*decoded, "decoder_out");
        Array hOut = outputArray(*decoded, "h_out");
        Array cOut = outputArray(*decoded, "c_out");
        if (!decoderOut || !hOut || !cOut) throw ASRError::processingFailed("Speculative decoder failed");
        const Array decoderStep = sliceDecoderOutput(*decoderOut);

        for (std::int64_t i = 0; i < k; ++i) {
            float* row = batch + i * projectionWidth;
            if (i >= valid) {
                // The model takes exactly K rows, so a short last window is filled with zeros.
                // This also wipes rows left from the window before, and their logits are not read.
                std::fill(row, row + projectionWidth, 0.0f);
            } else if (denseProjection) {
                const float* source = projection + (t + i) * frameStride;
                // Copies by stride, since the columns of the source need not lie next to each
                // other.
                for (std::int64_t j = 0; j < projectionWidth; ++j) row[j] = source[j * columnStride];
            } else {
                // Half precision (or another type) widened through the
                // array's own element access.
                for (std::int64_t j = 0; j < projectionWidth; ++j)
                    row[j] = static_cast<float>(encoderProj.value((t + i) * projectionWidth + j));
            }
        }
        const auto joined = jointBatched->prediction(
            MLDictionaryFeatureProvider(Arrays{{"encoder_proj", encProjBatchReusable_}, {"decoder", decoderStep}}),
            optionsOr(jointNoEncProjBatchedOptions_));
        const Array logits = outputArray(*joined, "logits");
        if (!logits) throw ASRError::processingFailed("Speculative joint_noencproj_batched failed");
        const auto& shape = logits->shape();
        // Checked before any row is read, because the reads below rely on these sizes. More rows
        // than `valid` are fine.
        if (shape.size() != 4 || shape[0] < 1 || shape[1] < valid || shape[2] < 1)
            throw ASRError::processingFailed("Speculative joint_noencproj_batched gave logits of " + shapeText(shape) +
                                             ", not [1, " + std::to_string(valid) + " or more, 1, vocabulary]");
        const std::int64_t vocabulary = shape[3];
        // A direct pointer works only for 32-bit floats whose vocabulary entries are adjacent;
        // otherwise chooseRow gets a null pointer and the element reader.
        const bool denseRows =
            logits->dataType() == MLMultiArrayDataType::float32 && (vocabulary <= 1 || logits->strides()[3] == 1);

        std::int64_t hit = -1, hitToken = blank;
        // Stops at the first token that is not blank. Later rows were scored with the decoder
        // output from before that token, so they no longer hold.
        for (std::int64_t row = 0; row < valid && hit < 0; ++row) {
            const float* dense =
                denseRows ? static_cast<const float*>(logits->dataPointer()) + row * logits->strides()[1] : nullptr;
            const std::int64_t first = row * shape[2] * vocabulary;
            const auto choice = NemotronVocabularyBias::chooseRow(
                vocabulary, dense, [&](std::int64_t v) { return static_cast<float>(logits->value(first + v)); }, blank,
                vocabularyBias_.get());
            // The bias made this row choose another token than the plain logits would; the flip is
            // traced even if the outcome is blank.
            if (choice.picked != choice.plain)
                traceBiasFlip(choice.plain, choice.picked, choice.plainLogit, choice.pickedLogit);
            if (choice.picked != blank) {
                hit = row;
                hitToken = choice.picked;
            }
        }
        // Each window adds to the total and to one of the other two counters. They are written
        // directly to the stream, so they keep their values if the chunk fails later.
        ++specWindowsTotal_;
        if (hit < 0) {
            ++specWindowsAllBlank_;
            // The decoder's new h and c are dropped here; the next window starts again from the
            // same token and state.
            t += valid;
            continue;
        }
        ++specWindowsHitNonBlank_;
        const std::int64_t frame = t + hit;
        // h and c come from feeding the previous token, so they become current only now that a
        // token follows it.
        emitToken(state, hitToken, frame, std::move(hOut), std::move(cOut));
        drainFrame(state, encoded, encoderProj, frame, decoder);
        // With t = 4 and the hit in row 2, frame 6 is drained and the next window starts at 7, so
        // frame 7 is scored again with the new token.
        t = frame + 1;
    }
}

// Repeats single decoding steps on one frame until the model answers blank or the limit is
// reached. In both cases the caller goes on to the next frame.
void StreamingNemotronMultilingualAsrManager::drainFrame(ChunkState& state, const MLMultiArray& encoded,
                                                         const MLMultiArray& encoderProj, std::int64_t frame,
                                                         const Model& decoder) {
    Array encoderStep = encoderStepBuf_;
    if (encoderStep)
        fillEncoderStep(*encoderStep, encoded, frame);
    else
        encoderStep = extractEncoderStep(encoded, frame);
    Array projectionStep;
    if (decoderJointNoEncProj_) {
        projectionStep = encoderProjStepBuf_;
        if (encoderProj.dataType() == MLMultiArrayDataType::float32) {
            // Fills the stored step buffer if there is one and otherwise cuts out a new array.
            if (projectionStep)
                fillEncoderProjStep(*projectionStep, encoderProj, frame);
            else
                projectionStep = extractEncoderProjStep(encoderProj, frame);
        } else {
            // The step model takes 32-bit floats: a half-precision frame is
            // widened (the width was checked before the first window).
            if (!projectionStep || projectionStep->dataType() != MLMultiArrayDataType::float32 ||
                projectionStep->count() < projectionWidth)
                projectionStep = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, 1, projectionWidth},
                                                                MLMultiArrayDataType::float32);
            for (std::int64_t j = 0; j < projectionWidth; ++j)
                projectionStep->setValue(j, encoderProj.value(frame * projectionWidth + j));
        }
    }
    const bool freshTokenInputs = std::getenv("KORVANE_DISABLE_TOKEN_PREALLOC") != nullptr;
    for (int drained = 0; drained < maxDrainSymbols;) {
        Array token;
        if (tokenInputBuf_ && !freshTokenInputs) {
            token = tokenInputBuf_;
            // Has to be written again on each pass, as the token just emitted is the input of the
            // next step.
            token->setValue(0, state.token);
        } else {
            token = int32Array({1, 1}, state.token);
        }
        const Array length = tokenLenBuf_ && !freshTokenInputs ? tokenLenBuf_ : int32Array({1}, 1);
        StepOutput step;
        // The first available model wins. The argmax model is passed over when the vocabulary bias
        // needs logits, because it returns only a finished token id. If no model fits, the chunk
        // fails and the caller drops its working state.
        if (decoderJointNoEncProj_ && projectionStep)
            step = runProjectionStep(token, length, state.h, state.c, projectionStep, "Drain B3+B1 failed");
        else if (decoderJointArgmax_ && !vocabularyBiasPrefersLogitsLocked())
            step = runArgmaxStep(token, length, state.h, state.c, encoderStep, "Drain B2 failed");
        else if (decoderJoint_)
            step = runLogitsStep(token, length, state.h, state.c, encoderStep, "Drain B1 failed");
        else if (joint_)
            step = runSeparateStep(decoder, token, length, state.h, state.c, encoderStep, "Drain decoder failed",
                                   "Drain joint failed", false);
        else
            throw ASRError::processingFailed(std::string(noDecodePath));
        // The h and c of a blank step are discarded, so the state stays as it was after the last
        // real token.
        if (step.token == config_.blankIdx) return;
        emitToken(state, step.token, frame, std::move(step.h), std::move(step.c));
        ++drained;
    }
}

std::int64_t StreamingNemotronMultilingualAsrManager::specWindowsTotal() const {
    std::lock_guard lock(mutex_);
    return specWindowsTotal_;
}
std::int64_t StreamingNemotronMultilingualAsrManager::specWindowsAllBlank() const {
    std::lock_guard lock(mutex_);
    return specWindowsAllBlank_;
}
std::int64_t StreamingNemotronMultilingualAsrManager::specWindowsHitNonBlank() const {
    std::lock_guard lock(mutex_);
    return specWindowsHitNonBlank_;
}
StreamingNemotronMultilingualAsrManager::Array StreamingNemotronMultilingualAsrManager::speculativeBatch() const {
    std::lock_guard lock(mutex_);
    // Hands out the shared buffer itself and not a copy; later windows write over its contents.
    return encProjBatchReusable_;
}

} // namespace korvane
