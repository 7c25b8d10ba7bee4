/*
 * Turns text into audio samples: the text becomes token ids, a prefill prediction runs over voice,
 * text and start rows, a loop samples one speech token at a time and feeds it back, and the flow
 * and vocoder stages render the tokens. The prefill's key and value arrays must be in the decode
 * state before the first step, because a step sends in just the newest token. One generator,
 * seeded once, serves the sampler, then the flow, then the vocoder, so adding, dropping or moving
 * a draw changes everything after it.
 */
#include "Korvane/TTS/Chatterbox/ChatterboxNanoSynthesizer.h"

#include "Korvane/TTS/Chatterbox/ChatterboxError.h"
#include "Korvane/TTS/Chatterbox/ChatterboxMLSupport.h"
#include "Korvane/TTS/Chatterbox/ChatterboxNanoConstants.h"
#include "Korvane/TTS/Chatterbox/ChatterboxNanoModels.h"
#include "Korvane/TTS/Chatterbox/ChatterboxNanoTokenizer.h"
#include "Korvane/TTS/Chatterbox/ChatterboxStages.h"
#include "platform/coreml/MLDictionaryFeatureProvider.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLMultiArray.h"
#include "platform/coreml/MLState.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <numeric>
#include <set>

namespace korvane {

namespace {

using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;
using NanoClock = std::chrono::steady_clock;
using NanoConstants = ChatterboxNanoConstants;

double nanoSecondsSince(NanoClock::time_point start) {
    return std::chrono::duration<double>(NanoClock::now() - start).count();
}

// Null stands for both a missing feature and one that holds no array, so callers make a single
// check before they read.
std::shared_ptr<MLMultiArray> nanoOutput(const platform::coreml::MLFeatureProvider& result, const char* name) {
    auto value = result.featureValue(name);
    return value ? value->multiArrayValue() : nullptr;
}

// Neither negative infinity nor NaN: a logit that still takes part.
bool alive(float value) {
    return !std::isnan(value) && value != -std::numeric_limits<float>::infinity();
}

} // namespace

// Shares ownership of the models, so they outlive each call. The pointer must not be null, as
// synthesize dereferences it at once.
ChatterboxNanoSynthesizer::ChatterboxNanoSynthesizer(std::shared_ptr<const ChatterboxNanoModels> models)
    : models_(std::move(models)) {}

// Filters mark a token as removed by setting its logit to negative infinity rather than erasing
// it, so an index in `logits` stays a token id from start to end. The caller must pass fresh
// logits for each draw, since the scaling and cuts stay in the vector.
std::int64_t ChatterboxNanoSynthesizer::sample(std::vector<float>& logits, const std::vector<std::int64_t>& generated,
                                               float temperature, std::int64_t topK, float topP,
                                               float repetitionPenalty, SplitMix64& rng) {
    const auto count = static_cast<std::int64_t>(logits.size());
    constexpr float removed = -std::numeric_limits<float>::infinity();
    // A temperature below 1 widens the gaps between logits and one above 1 narrows them. Zero or
    // less skips the scaling, which also avoids a division by zero.
    if (temperature > 0.0f && temperature != 1.0f && !logits.empty()) {
        const float scale = 1.0f / temperature;
        for (float& value : logits) value *= scale;
    }

    if (topK > 0 && topK < count) {
        // NaN has no place in an order; it ranks below everything.
        std::vector<float> sorted(logits);
        for (float& value : sorted)
            if (std::isnan(value)) value = removed;
        // A partial sort is enough, since just the K-th largest value is needed. For logits 3, 1,
        // 3, 2 and topK 2 the threshold is 3, so 1 and 2 go; with topK 1 the threshold is still 3
        // and both 3s stay.
        std::nth_element(sorted.begin(), sorted.begin() + (topK - 1), sorted.end(), std::greater<float>());
        const float threshold = sorted[static_cast<std::size_t>(topK - 1)];
        for (float& value : logits)
            if (value < threshold) value = removed;
    }

    if (topP < 1.0f) {
        float largest = removed;
        // With this argument order std::max keeps `largest` when `value` is NaN, so a NaN cannot
        // become the maximum.
        for (float value : logits) largest = std::max(largest, value);
        std::vector<float> p(logits.size(), 0.0f);
        float sum = 0.0f;
        for (std::size_t i = 0; i < logits.size(); ++i) {
            // Subtracting the maximum first keeps exp at or below 1, where a large raw logit would
            // overflow a float. The shift cancels out in the division by `sum`.
            if (alive(logits[i])) p[i] = std::exp(logits[i] - largest);
            sum += p[i];
        }
        std::vector<std::int64_t> order(p.size());
        std::iota(order.begin(), order.end(), 0);
        // Stable, so equal probabilities keep index order and the cut among them is repeatable.
        std::stable_sort(order.begin(), order.end(), [&](std::int64_t a, std::int64_t b) {
            return p[static_cast<std::size_t>(a)] > p[static_cast<std::size_t>(b)];
        });
        float running = 0.0f;
        for (std::size_t rank = 0; rank < order.size(); ++rank) {
            running += p[static_cast<std::size_t>(order[rank])] / sum;
            // The token that reaches topP is itself kept. With probabilities 0.5, 0.3 and 0.2 and
            // topP 0.7, the running sum goes 0.5, 0.8, so two tokens stay and the third is
            // removed. If rounding keeps the sum below topP, nothing is cut.
            if (running >= topP) {
                for (std::size_t later = rank + 1; later < order.size(); ++later)
                    logits[static_cast<std::size_t>(order[later])] = removed;
                break;
            }
        }
    }

    if (repetitionPenalty != 1.0f) {
        // As a set, so a token generated five times is penalised once, not five times over.
        const std::set<std::int64_t> distinct(generated.begin(), generated.end());
        for (std::int64_t g : distinct) {
            // History may hold ids with no logit here, such as a start token beyond the output
            // vocabulary; indexing with them would leave the vector.
            if (g < 0 || g >= count) continue;
            float& value = logits[static_cast<std::size_t>(g)];
            if (!std::isfinite(value)) continue;
            // The sign decides the operation so that a penalty above 1 lowers the logit either
            // way: with 1.25, 2.5 becomes 2.0 and -1.0 becomes -1.25. Dividing a negative value
            // would raise it. Coming after top-p, this shifts weight among the survivors without
            // changing which tokens survive.
            value = value < 0 ? value * repetitionPenalty : value / repetitionPenalty;
        }
    }

    // The maximum is taken again because the penalty may have lowered the earlier one.
    float largest = removed;
    for (float value : logits) largest = std::max(largest, value);
    std::vector<float> weights(logits.size(), 0.0f);
    float total = 0.0f;
    for (std::size_t i = 0; i < logits.size(); ++i) {
        if (alive(logits[i])) weights[i] = std::exp(logits[i] - largest);
        total += weights[i];
    }
    // Scaling the draw by the total replaces normalising the weights. With weights 1, 0.5 and 0.5
    // and a uniform value of 0.6, x starts at 1.2, falls to 0.2 and then to -0.3, so index 1 is
    // returned.
    float x = total * static_cast<float>(rng.nextUniform());
    std::int64_t last = 0;
    for (std::int64_t i = 0; i < count; ++i) {
        const float weight = weights[static_cast<std::size_t>(i)];
        // Skipping zero weights keeps a draw of exactly 0 from choosing a removed token.
        if (!(weight > 0.0f)) continue;
        last = i;
        x -= weight;
        if (x <= 0.0f) return i;
    }
    // Reached when rounding leaves x slightly above zero: the last token with weight is then the
    // answer. With no weight at all, or no logits, the result is 0.
    return last;
}

ChatterboxNanoSynthesizer::Result ChatterboxNanoSynthesizer::synthesize(std::string_view text, float temperature,
                                                                        std::int64_t topK, float topP,
                                                                        float repetitionPenalty,
                                                                        std::uint64_t seed) const {
    const ChatterboxNanoModels& models = *models_;
    const auto& dims = models.dimensions;
    const auto& tables = models.tables;
    const auto& voice = models.voice;
    const std::int64_t width = dims.hiddenSize;
    const std::int64_t vocab = dims.outputVocabSize;

    const std::vector<std::int64_t> ids = models.tokenizer->encode(ChatterboxNanoTokenizer::puncNorm(text));
    const auto n = static_cast<std::int64_t>(ids.size());
    const std::int64_t c = voice.condEmb.rows;
    // Voice rows, text rows and one start-of-speech row. With 30 voice rows and 20 text ids that
    // is 51, and the error reports the ids that would fit, not the rows.
    const std::int64_t prefillLength = c + n + 1;
    if (prefillLength > dims.prefillLength) throw ChatterboxError::textTooLong(n, dims.prefillLength - 1 - c);

    Result result;
    const auto prefillStart = NanoClock::now();
    // The model takes a fixed length, so the array is always dims.prefillLength rows long;
    // input_len says how many of them are filled.
    auto embeds = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, dims.prefillLength, width},
                                                 MLMultiArrayDataType::float32);
    {
        float* data = static_cast<float*>(embeds->dataPointer());
        std::copy_n(voice.condEmb.values.begin(), c * width, data);
        for (std::int64_t t = 0; t < n; ++t)
            std::copy_n(tables.textEmb.row(ids[static_cast<std::size_t>(t)]), width, data + (c + t) * width);
        std::copy_n(tables.speechEmb.row(NanoConstants::startSpeechToken), width, data + (c + n) * width);
    }
    auto inputLength = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1}, MLMultiArrayDataType::int32);
    static_cast<std::int32_t*>(inputLength->dataPointer())[0] = static_cast<std::int32_t>(prefillLength);
    const auto prefillResult = models.prefill->prediction(
        platform::coreml::MLDictionaryFeatureProvider({{"inputs_embeds", embeds}, {"input_len", inputLength}}));
    const auto logitsArray = nanoOutput(*prefillResult, "logits");
    const auto keys = nanoOutput(*prefillResult, "kv_k");
    const auto values = nanoOutput(*prefillResult, "kv_v");
    if (!logitsArray || !keys || !values) throw ChatterboxError::processingFailed("prefill outputs missing");
    std::vector<float> logits = ChatterboxMLSupport::floatBuffer(*logitsArray, vocab, "prefill logits");
    // Read here so that seeding the state counts neither as prefill nor as decoding time.
    result.prefillSeconds = nanoSecondsSince(prefillStart);

    auto state = models.decode->makeState();
    ChatterboxMLSupport::seedState(*state, *keys, *values, dims.layerCount, dims.layerElements);
    const auto decodeStart = NanoClock::now();

    std::vector<std::int64_t> generated;
    std::vector<std::int64_t> speech;
    SplitMix64 rng(seed);
    auto step = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, 1, width}, MLMultiArrayDataType::float32);
    auto position = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1}, MLMultiArrayDataType::int32);
    // Built once around the two arrays, which the loop rewrites in place before each prediction.
    const platform::coreml::MLDictionaryFeatureProvider stepInput({{"inputs_embeds", step}, {"cur_len", position}});
    // Keeps decode positions inside the context. A prefix that leaves no room makes this zero or
    // negative; the loop is then skipped and the empty speech check below throws.
    const std::int64_t limit = std::min(dims.maxContext - 1 - prefillLength, NanoConstants::maxNewTokens);
    const auto promptTokens = static_cast<std::int64_t>(voice.promptTokens.size());
    const std::int64_t budget = ChatterboxNanoOutputCapacities::generationBudget(models.capacity, promptTokens);
    const std::vector<std::int64_t> startOnly = {NanoConstants::startSpeechToken};

    for (std::int64_t k = 0; k < limit; ++k) {
        // Before anything is generated the penalty falls on the start token. From the second draw
        // on, the history holds sampled tokens alone.
        const std::int64_t token = sample(logits, generated.empty() ? startOnly : generated, temperature, topK, topP,
                                          repetitionPenalty, rng);
        generated.push_back(token);
        if (token == NanoConstants::stopSpeechToken) {
            // The step that drew the stop token counts too: a stop on the first draw gives 1.
            result.decodeSteps = k + 1;
            break;
        }
        // Ids at or above the speech range are not voiced, yet they remain in the penalty history
        // and are fed back below.
        if (token < NanoConstants::speechVocabSize) speech.push_back(token);
        // Past the budget the flow could not take the speech: stop before
        // spending another decode step on it.
        if (static_cast<std::int64_t>(speech.size()) > budget)
            throw ChatterboxError::generationTooLong(static_cast<std::int64_t>(speech.size()), budget);
        // The last permitted token needs no decode step, as no draw would use its logits.
        if (k + 1 == limit) {
            result.decodeSteps = limit;
            break;
        }
        std::copy_n(tables.speechEmb.row(token), width, static_cast<float*>(step->dataPointer()));
        // Positions count from zero, so the first sampled token sits at prefillLength, right
        // behind the prefix.
        static_cast<std::int32_t*>(position->dataPointer())[0] = static_cast<std::int32_t>(prefillLength + k);
        const auto decoded = models.decode->prediction(stepInput, *state);
        const auto stepLogits = nanoOutput(*decoded, "logits");
        if (!stepLogits) throw ChatterboxError::processingFailed("decode outputs missing");
        logits = ChatterboxMLSupport::floatBuffer(*stepLogits, vocab, "decode logits");
    }
    result.decodeSeconds = nanoSecondsSince(decodeStart);

    // Must come before the silence is appended, which would make an empty result look like speech.
    if (speech.empty()) throw ChatterboxError::processingFailed("no speech tokens generated");
    speech.insert(speech.end(), NanoConstants::silenceTokenCount, NanoConstants::silenceToken);

    const ChatterboxStages::Buckets buckets{ChatterboxNanoOutputCapacities::flowTokenBucket(models.capacity),
                                            ChatterboxNanoOutputCapacities::melFrameBucket(models.capacity)};
    const auto flowStart = NanoClock::now();
    const auto mel = ChatterboxStages::runFlow(*models.flow, voice, speech, buckets, rng);
    result.flowSeconds = nanoSecondsSince(flowStart);
    const auto vocoderStart = NanoClock::now();
    // The flow yields two mel frames per token, silence included: 100 sampled tokens plus 3 silent
    // ones make 206 frames, or 98880 samples at 480 each.
    result.samples = ChatterboxStages::runVocoder(*models.vocoder, *mel, 2 * static_cast<std::int64_t>(speech.size()),
                                                  promptTokens, buckets, rng);
    result.vocoderSeconds = nanoSecondsSince(vocoderStart);
    result.speechTokenCount = static_cast<std::int64_t>(speech.size());
    return result;
}

} // namespace korvane
