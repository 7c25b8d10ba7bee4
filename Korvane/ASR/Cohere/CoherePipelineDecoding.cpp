/*
 * Runs the two models for one window. runEncoder packs the mel rows into an input array and
 * returns the hidden states with the count of valid positions; decodeCacheExternal then feeds the
 * decoder one id per step until the end token or the step limit. The static helpers build the
 * masks and adjust the scores. The key and value caches live in the decoder's input map, where
 * each step's outputs replace the previous ones, so the steps must run in order.
 */
#include "Korvane/ASR/Cohere/CoherePipeline.h"

#include "Korvane/ASR/Cohere/CohereAsrError.h"
#include "Korvane/ML/ModelOutputNumbers.h"
#include "platform/coreml/Float16.h"
#include "platform/coreml/MLDictionaryFeatureProvider.h"
#include "platform/coreml/MLModel.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <set>

namespace korvane {

namespace {

using platform::coreml::MLDictionaryFeatureProvider;
using platform::coreml::MLFeatureProvider;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

constexpr std::int64_t melFrames = 3500;
constexpr std::int64_t encoderFrames = 438;
// Within half precision's range, whose largest finite magnitude is 65504, so the value stays
// finite in float16 masks as well.
constexpr float maskedValue = -10000.0f;
constexpr float bannedScore = -1000000000.0f;

std::shared_ptr<MLMultiArray> outputArray(const MLFeatureProvider& output, std::string_view name) {
    const auto value = output.featureValue(name);
    return value ? value->multiArrayValue() : nullptr;
}

std::shared_ptr<MLMultiArray> int32Scalar(std::int64_t value) {
    auto array = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, 1}, MLMultiArrayDataType::int32);
    *static_cast<std::int32_t*>(array->dataPointer()) = static_cast<std::int32_t>(value);
    return array;
}

// Sets positions from..<to of a [1, 1, 1, n] mask to the blocking value.
void block(MLMultiArray& mask, std::int64_t from, std::int64_t to) {
    for (std::int64_t j = from; j < to; ++j) {
        switch (mask.dataType()) {
        case MLMultiArrayDataType::float16:
            // The half float is stored as its bit pattern through a 16-bit pointer. elementOffset
            // turns the logical index into a place in memory, which raw access needs and setValue
            // below does not.
            static_cast<std::uint16_t*>(mask.dataPointer())[mask.elementOffset(j)] =
                platform::coreml::floatToHalfBits(maskedValue);
            break;
        case MLMultiArrayDataType::float32:
            static_cast<float*>(mask.dataPointer())[mask.elementOffset(j)] = maskedValue;
            break;
        default:
            mask.setValue(j, maskedValue);
        }
    }
}

std::shared_ptr<MLMultiArray> zeroedArray(std::vector<std::int64_t> shape, MLMultiArrayDataType dtype) {
    auto array = std::make_shared<MLMultiArray>(std::move(shape), dtype);
    CoherePipeline::zeroFill(*array);
    return array;
}

// The encoder's sequence length, dimension 1 of its hidden states.
std::int64_t sequenceLength(const MLMultiArray& hidden) {
    if (hidden.shape().size() < 2)
        throw CohereAsrError::encodingFailed("Encoder 'hidden_states' has no sequence dimension");
    return hidden.shape()[1];
}

} // namespace

CoherePipeline::EncoderOutput CoherePipeline::runEncoder(const std::vector<std::vector<float>>& paddedMel,
                                                         std::int64_t featureLength, const MLModel& encoder) const {
    const auto rows = static_cast<std::size_t>(CohereAsrConfig::numMelBins);
    const auto frames = static_cast<std::size_t>(melFrames);
    // Reading past a short row would feed the encoder whatever lies beyond it.
    if (paddedMel.size() < rows)
        throw CohereAsrError::invalidInput("Padded mel has " + std::to_string(paddedMel.size()) +
                                           " rows; the encoder needs " + std::to_string(rows));
    for (std::size_t r = 0; r < rows; ++r)
        if (paddedMel[r].size() < frames)
            throw CohereAsrError::invalidInput("Padded mel row " + std::to_string(r) + " has " +
                                               std::to_string(paddedMel[r].size()) + " frames; the encoder needs " +
                                               std::to_string(frames));

    auto features = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, CohereAsrConfig::numMelBins, melFrames},
                                                   MLMultiArrayDataType::float32);
    auto* data = static_cast<float*>(features->dataPointer());
    // Rows lie back to back, row 1 starting at element 3500. Longer or additional rows are
    // accepted, but just the first 3500 frames of the needed rows are copied.
    for (std::size_t r = 0; r < rows; ++r) std::memcpy(data + r * frames, paddedMel[r].data(), frames * sizeof(float));
    auto length = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1}, MLMultiArrayDataType::int32);
    *static_cast<std::int32_t*>(length->dataPointer()) = static_cast<std::int32_t>(featureLength);

    const auto output =
        encoder.prediction(MLDictionaryFeatureProvider(std::map<std::string, std::shared_ptr<MLMultiArray>>{
            {"input_features", features}, {"feature_length", length}}));
    auto hidden = outputArray(*output, "hidden_states");
    if (!hidden) throw CohereAsrError::encodingFailed("Encoder output missing 'hidden_states'");
    const std::int64_t valid = encoderValidFrames(featureLength, sequenceLength(*hidden), melFrames, encoderFrames);
    return {std::move(hidden), valid};
}

std::int64_t CoherePipeline::encoderValidFrames(std::int64_t featureLength, std::int64_t encoderSeqLen,
                                                std::int64_t melFrames, std::int64_t encoderFrames) {
    // Rounding up keeps a partly filled last position: 1000 mel frames give 1000 × 438 ÷ 3500 =
    // 125.14, so 126. The clamp then holds the result to the real sequence length, and a
    // featureLength of 0 still gives 1.
    const double scaled = std::ceil(static_cast<double>(featureLength) * static_cast<double>(encoderFrames) /
                                    static_cast<double>(melFrames));
    return std::max<std::int64_t>(1, std::min(encoderSeqLen, static_cast<std::int64_t>(scaled)));
}

std::shared_ptr<MLMultiArray> CoherePipeline::buildCrossAttentionMask(std::int64_t encoderSeqLen,
                                                                      std::int64_t encoderValid,
                                                                      MLMultiArrayDataType dtype) {
    auto mask = zeroedArray({1, 1, 1, encoderSeqLen}, dtype);
    // The clamp keeps the start inside the mask. With 438 positions and 126 valid, 126 to 437 are
    // blocked; with all of them valid, block gets an empty range.
    block(*mask, std::min(encoderSeqLen, std::max<std::int64_t>(encoderValid, 0)), encoderSeqLen);
    return mask;
}

std::shared_ptr<MLMultiArray> CoherePipeline::buildSelfAttentionMask(std::int64_t step, std::int64_t length,
                                                                     bool useStatic, MLMultiArrayDataType dtype) {
    // A mask of just the positions reached so far has nothing to hide, so step 3 gets four zeros.
    if (!useStatic) return zeroedArray({1, 1, 1, step + 1}, dtype);
    auto mask = zeroedArray({1, 1, 1, length}, dtype);
    // Slots after the current step hold no real entries yet and must stay hidden: at step 3 of
    // 108, slots 4 to 107 are blocked. At the last step the range is empty.
    block(*mask, step + 1, length);
    return mask;
}

void CoherePipeline::zeroFill(MLMultiArray& array) {
    const auto type = array.dataType();
    // Zero is all zero bits in these three types, so contiguous storage can be cleared as bytes;
    // strided arrays and other types take the slower loop over elements.
    const bool direct = type == MLMultiArrayDataType::float16 || type == MLMultiArrayDataType::float32 ||
                        type == MLMultiArrayDataType::int32;
    if (direct && array.isContiguous()) {
        const auto bytes = array.storageBytes();
        std::memset(bytes.data(), 0, bytes.size());
        return;
    }
    for (std::int64_t i = 0; i < array.count(); ++i) array.setValue(i, 0.0);
}

std::vector<float> CoherePipeline::copyLogitsFloat32(const MLMultiArray& array) {
    std::vector<float> scores(static_cast<std::size_t>(array.count()));
    platform::coreml::readDense(array, scores.data(), MLMultiArrayDataType::float32);
    return scores;
}

void CoherePipeline::applyRepetitionPenalty(std::vector<float>& scores, std::span<const std::int64_t> history,
                                            float penalty) {
    if (penalty == 1.0f || history.empty()) return;
    const std::set<std::int64_t> distinct(history.begin(), history.end());
    for (const std::int64_t id : distinct) {
        if (id < 0 || id >= static_cast<std::int64_t>(scores.size())) continue;
        float& score = scores[static_cast<std::size_t>(id)];
        // Both branches lower the score for a penalty above 1: with 2, a score of 3 becomes 1.5
        // and -3 becomes -6. Dividing the negative one would raise it to -1.5.
        score = score >= 0.0f ? score / penalty : score * penalty;
    }
}

void CoherePipeline::applyNoRepeatNgram(std::vector<float>& scores, std::span<const std::int64_t> history,
                                        std::int64_t n) {
    const auto count = static_cast<std::int64_t>(history.size());
    // A size below 1 turns the rule off, and a history shorter than n - 1 ids has no full prefix
    // to compare.
    if (n < 1 || count < n - 1) return;
    auto ban = [&](std::int64_t id) {
        if (id >= 0 && id < static_cast<std::int64_t>(scores.size()))
            scores[static_cast<std::size_t>(id)] = bannedScore;
    };
    if (n == 1) {
        for (const std::int64_t id : history) ban(id);
        return;
    }
    // The last n - 1 ids of the history. For n = 3 and history 5 6 7 5 6 that is 5 6, which also
    // occurs at the start followed by 7, so 7 is banned.
    const auto prefix = history.subspan(static_cast<std::size_t>(count - (n - 1)));
    // The bound leaves out the prefix's own place at the end, which no id in the history follows.
    for (std::int64_t i = 0; i + n <= count; ++i) {
        const auto gram = history.subspan(static_cast<std::size_t>(i), static_cast<std::size_t>(n - 1));
        if (std::equal(gram.begin(), gram.end(), prefix.begin())) ban(history[static_cast<std::size_t>(i + n - 1)]);
    }
}

CoherePipeline::DecodeOutput
CoherePipeline::decodeCacheExternal(const std::shared_ptr<MLMultiArray>& encoderHidden, std::int64_t encoderValidFrames,
                                    Language language, std::int64_t maxNewTokens, float repetitionPenalty,
                                    std::int64_t noRepeatNgram, const MLModel& decoder, std::int64_t cacheLength,
                                    MLMultiArrayDataType cacheDType, bool useStaticSelfMask) const {
    const std::int64_t layers = CohereAsrConfig::numDecoderLayers;
    std::map<std::string, std::shared_ptr<MLMultiArray>> inputs;
    for (std::int64_t layer = 0; layer < layers; ++layer)
        for (const char* kind : {"k_cache_", "v_cache_"})
            inputs[kind + std::to_string(layer)] =
                zeroedArray({1, CohereAsrConfig::numDecoderHeads, cacheLength, CohereAsrConfig::headDim}, cacheDType);
    const std::int64_t sequence = sequenceLength(*encoderHidden);
    inputs["encoder_hidden_states"] = encoderHidden;
    inputs["cross_attention_mask"] = buildCrossAttentionMask(sequence, encoderValidFrames, cacheDType);

    const std::vector<std::int64_t> prompt = language.promptSequence();
    const auto promptLength = static_cast<std::int64_t>(prompt.size());
    // Each step fills one slot and the last prompt step already yields a token, hence the - 1: a
    // 10-id prompt and 99 tokens need 108 steps. With 0 tokens the loop stops one step before the
    // prompt's last id and returns none, marked as capped.
    const std::int64_t maxSteps = std::min(cacheLength, promptLength + maxNewTokens - 1);
    DecodeOutput result;
    if (maxSteps < 1) {
        result.hitCap = true;
        return result;
    }

    std::vector<std::int64_t> history;
    std::int64_t token = prompt[0];
    for (std::int64_t step = 0;; ++step) {
        inputs["input_id"] = int32Scalar(token);
        inputs["position_id"] = int32Scalar(step);
        inputs["attention_mask"] = buildSelfAttentionMask(step, cacheLength, useStaticSelfMask, cacheDType);
        const auto output = decoder.prediction(MLDictionaryFeatureProvider(inputs));
        const auto logits = outputArray(*output, "logits");
        if (!logits) throw CohereAsrError::decodingFailed("Decoder output missing 'logits'");

        std::vector<float> scores = copyLogitsFloat32(*logits);
        applyRepetitionPenalty(scores, history, repetitionPenalty);
        applyNoRepeatNgram(scores, history, noRepeatNgram);
        // A NaN score never wins, and a row without any real score is a
        // broken decoder rather than a vote for token 0.
        const std::int64_t best = ModelOutputNumbers::argmax(scores, -1);
        // Checked on prompt steps as well, where best is not used as the next id, so a broken
        // decoder shows on the first step.
        if (best < 0) throw CohereAsrError::decodingFailed("Decoder 'logits' hold no usable score");
        history.push_back(token);

        std::int64_t next = 0;
        // While the prompt lasts, its next id overrides the prediction. With 10 ids, steps 0 to 8
        // do so and step 9 yields the first generated token.
        if (step < promptLength - 1) {
            next = prompt[static_cast<std::size_t>(step + 1)];
        } else {
            // Returns before the end token is stored and before the limit is tested, so an end on
            // the very last step does not count as capped.
            if (best == CohereAsrConfig::SpecialTokens::eosToken) return result;
            result.tokens.push_back(best);
            next = best;
        }

        for (std::int64_t layer = 0; layer < layers; ++layer) {
            const std::string index = std::to_string(layer);
            auto key = outputArray(*output, "k_cache_" + index + "_out");
            auto value = outputArray(*output, "v_cache_" + index + "_out");
            // Both outputs must be there before either input is replaced; feeding an old cache
            // again would lose this step's entry.
            if (!key || !value) throw CohereAsrError::decodingFailed("Missing updated cache for layer " + index);
            inputs["k_cache_" + index] = std::move(key);
            inputs["v_cache_" + index] = std::move(value);
        }

        // Tested after the token is stored, so the last permitted one is kept although it is never
        // fed back.
        if (step + 1 == maxSteps) {
            result.hitCap = true;
            return result;
        }
        token = next;
    }
}

} // namespace korvane
