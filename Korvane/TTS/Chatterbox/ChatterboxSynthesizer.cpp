/*
 * Turns text in a given language into audio samples, running the decoder on two rows at once, one
 * with the text embeddings and one without, and blending their logits before each draw. Prefill
 * fills the key/value state that later steps extend by one position, while averaged attention goes
 * to an alignment analyzer ahead of sampling. The sampled speech tokens then pass through the flow
 * and vocoder stages. A single generator runs through sampling, flow and vocoder in that order, so
 * a seed repeats its result just as long as the draws keep their order.
 */
#include "Korvane/TTS/Chatterbox/ChatterboxSynthesizer.h"

#include "Korvane/TTS/Chatterbox/ChatterboxAlignmentAnalyzer.h"
#include "Korvane/TTS/Chatterbox/ChatterboxConstants.h"
#include "Korvane/TTS/Chatterbox/ChatterboxError.h"
#include "Korvane/TTS/Chatterbox/ChatterboxMLSupport.h"
#include "Korvane/TTS/Chatterbox/ChatterboxModels.h"
#include "Korvane/TTS/Chatterbox/ChatterboxStages.h"
#include "Korvane/TTS/Chatterbox/ChatterboxTokenizer.h"
#include "platform/coreml/MLDictionaryFeatureProvider.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLMultiArray.h"
#include "platform/coreml/MLState.h"
#include "platform/unicode/UnicodeText.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <numeric>
#include <set>

namespace korvane {

namespace {

using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;
using Clock = std::chrono::steady_clock;
using C = ChatterboxConstants;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// `count` values of `a` plus `b` written at `destination`.
void addRows(const float* a, const float* b, std::int64_t count, float* destination) {
    for (std::int64_t i = 0; i < count; ++i) destination[i] = a[i] + b[i];
}

// Returns null for a missing feature as well as for one without an array; callers test the
// pointers before use.
std::shared_ptr<MLMultiArray> output(const platform::coreml::MLFeatureProvider& result, const char* name) {
    auto value = result.featureValue(name);
    return value ? value->multiArrayValue() : nullptr;
}

// The mean of the three heads' attention over the first `length` positions
// of query row `row`, each head's rows `stride` apart.
std::vector<float> headMean(const std::vector<float>& buffer, std::int64_t row, std::int64_t context,
                            std::int64_t stride, std::int64_t length) {
    std::vector<float> mean(static_cast<std::size_t>(length));
    for (std::int64_t i = 0; i < length; ++i) {
        // The buffer is ordered by head, then query row, then position. With a context of 1000 and
        // two rows a head, the stride is 2000, so position 5 of row 1 is read at 1005, 3005 and
        // 5005. With one row a head the stride equals the context, and row 0 is read at 5, 1005
        // and 2005.
        const std::int64_t at = i + context * row;
        mean[static_cast<std::size_t>(i)] =
            ((buffer[static_cast<std::size_t>(at)] + buffer[static_cast<std::size_t>(stride + at)]) +
             buffer[static_cast<std::size_t>(2 * stride + at)]) /
            3.0f;
    }
    return mean;
}

} // namespace

// Keeps a share in the models for the object's lifetime; the pointer must not be null, because
// synthesize dereferences it unchecked.
ChatterboxSynthesizer::ChatterboxSynthesizer(std::shared_ptr<const ChatterboxModels> models)
    : models_(std::move(models)) {}

// Expects 2 x vocab values: the row with text first, the row without it second.
std::vector<float> ChatterboxSynthesizer::guidedLogits(const std::vector<float>& rows, std::int64_t vocab,
                                                       float cfgWeight) {
    std::vector<float> guided(static_cast<std::size_t>(vocab));
    for (std::int64_t i = 0; i < vocab; ++i) {
        const float c = rows[static_cast<std::size_t>(i)];
        const float u = rows[static_cast<std::size_t>(vocab + i)];
        // Pushes the conditioned logit further from the unconditioned one. For c = 2, u = 1 and a
        // weight of 0.5 the result is 2.5; a weight of 0 returns c unchanged.
        guided[static_cast<std::size_t>(i)] = (c - u) * cfgWeight + c;
    }
    return guided;
}

// Works in the order penalty, temperature, min-p, top-p, draw. Penalty and temperature change
// `logits` itself, so the vector must not be reused for another draw; the two cuts work on the
// separate probabilities `p`, where a removed token has probability 0.
std::int64_t ChatterboxSynthesizer::sample(std::vector<float>& logits, const std::vector<std::int64_t>& generated,
                                           float temperature, float repetitionPenalty, float minP, float topP,
                                           SplitMix64& rng) {
    const auto count = static_cast<std::int64_t>(logits.size());
    if (repetitionPenalty != 1.0f) {
        // The set makes the penalty independent of how often a token was repeated.
        const std::set<std::int64_t> distinct(generated.begin(), generated.end());
        for (std::int64_t g : distinct) {
            // An id outside the logits has nothing to penalise and would index past the vector.
            if (g < 0 || g >= count) continue;
            float& value = logits[static_cast<std::size_t>(g)];
            // Multiplying negatives and dividing the rest lowers both for a penalty above 1: with
            // 2, a logit of 3 becomes 1.5 and -3 becomes -6.
            value = value < 0 ? value * repetitionPenalty : value / repetitionPenalty;
        }
    }
    if (temperature != 1.0f && !logits.empty()) {
        // The floor of 1e-6 turns a temperature of 0 into a scale of a million instead of a
        // division by zero. A lead of 0.01 between logits then grows to about 10000, so the draw
        // in effect picks the largest.
        const float scale = 1.0f / std::max(1e-6f, temperature);
        for (float& value : logits) value *= scale;
    }

    float largest = -std::numeric_limits<float>::infinity();
    for (float value : logits) largest = std::max(largest, value);
    std::vector<float> p(logits.size());
    float sum = 0.0f;
    for (std::size_t i = 0; i < logits.size(); ++i) {
        // Relative to the maximum, the exponent is never above 0 for finite logits. Without the
        // shift, a logit near 100 would already overflow a float, and small temperatures give far
        // larger values.
        p[i] = std::exp(logits[i] - largest);
        sum += p[i];
    }
    for (float& value : p) value /= sum;

    if (minP > 0.0f) {
        float peak = 0.0f;
        for (float value : p) peak = std::max(peak, value);
        // The floor follows the most likely token: with a peak of 0.5 and minP 0.05, tokens below
        // 0.025 are dropped. Up to a minP of 1 the peak itself survives, so `kept` stays above
        // zero.
        const float floor = minP * peak;
        float kept = 0.0f;
        for (float& value : p) {
            if (value < floor) value = 0.0f;
            kept += value;
        }
        // Brings the sum back to 1, which the comparison with topP below relies on.
        for (float& value : p) value /= kept;
    }

    if (topP < 1.0f) {
        std::vector<std::int64_t> order(p.size());
        std::iota(order.begin(), order.end(), 0);
        // Stability settles ties by token index, which keeps the cut repeatable.
        std::stable_sort(order.begin(), order.end(), [&](std::int64_t a, std::int64_t b) {
            return p[static_cast<std::size_t>(a)] > p[static_cast<std::size_t>(b)];
        });
        float running = 0.0f;
        std::size_t cut = order.size();
        for (std::size_t rank = 0; rank < order.size(); ++rank) {
            running += p[static_cast<std::size_t>(order[rank])];
            if (running >= topP) {
                // The token that crosses topP stays in. For 0.5, 0.3 and 0.2 with topP 0.7 the sum
                // reaches 0.8 at the second token, so the cut is 2.
                cut = rank + 1;
                break;
            }
        }
        for (std::size_t rank = cut; rank < order.size(); ++rank) p[static_cast<std::size_t>(order[rank])] = 0.0f;
        // `running` is exactly the mass that was kept, so this normalises again: 0.5 and 0.3
        // become 0.625 and 0.375. If topP was never reached, it is the sum of all tokens and none
        // is cut.
        for (float& value : p) value /= running;
    }

    // Walks the distribution until the draw is used up. With 0.625 and 0.375 and a draw of 0.7, x
    // falls to 0.075 and then below zero, which picks the second token.
    float x = static_cast<float>(rng.nextUniform());
    std::int64_t last = 0;
    for (std::int64_t i = 0; i < count; ++i) {
        const float value = p[static_cast<std::size_t>(i)];
        // Dropped tokens are passed over, so even a draw of 0 lands on one that was kept.
        if (!(value > 0.0f)) continue;
        last = i;
        x -= value;
        if (x <= 0.0f) return i;
    }
    // Rounding can leave a little of x over; the last token with any probability then takes it. If
    // there was none, the result is 0.
    return last;
}

ChatterboxSynthesizer::Result ChatterboxSynthesizer::synthesize(std::string_view text, std::string_view language,
                                                                float cfgWeight, float temperature,
                                                                float repetitionPenalty, float minP, float topP,
                                                                std::uint64_t seed) const {
    const ChatterboxModels& models = *models_;
    const auto& dims = models.dimensions;
    const auto& tables = models.tables;
    const auto& voice = models.voice;
    const std::int64_t width = dims.hiddenSize;
    const std::int64_t vocab = dims.outputVocabSize;
    const std::int64_t context = dims.maxContext;

    // Lowercased before the lookup, so the case of the caller's code does not matter; the
    // tokenizer gets this same form.
    const std::string code = platform::unicode::lowercased(language);
    if (!C::supportedLanguages().count(code)) throw ChatterboxError::unsupportedLanguage(code);

    std::vector<std::int64_t> ids = models.tokenizer->encode(ChatterboxTokenizer::puncNorm(text), code);
    // The markers are added after encoding and before counting, so n, the length check and the
    // analyzer's text range include both.
    ids.insert(ids.begin(), C::startTextToken);
    ids.push_back(C::stopTextToken);
    const auto n = static_cast<std::int64_t>(ids.size());
    const std::int64_t c = voice.condEmb.rows;
    // The 2 stands for the two start-of-speech rows written after the text. With 30 voice rows and
    // 20 ids the prefix is 52 rows long.
    const std::int64_t prefillLength = c + n + 2;
    if (prefillLength > dims.prefillLength) throw ChatterboxError::textTooLong(n, dims.prefillLength - 2 - c);

    Result result;
    const auto prefillStart = Clock::now();
    // Row 0 is conditioned on the text; row 1 leaves the text embeddings
    // out, for classifier-free guidance.
    auto embeds = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{2, dims.prefillLength, width},
                                                 MLMultiArrayDataType::float32);
    {
        float* data = static_cast<float*>(embeds->dataPointer());
        std::vector<float> start(static_cast<std::size_t>(width));
        // Computed once, with speech position 0, and copied into both start slots of both rows, so
        // the two slots hold equal values.
        addRows(tables.speechEmb.row(C::startSpeechToken), tables.speechPos.row(0), width, start.data());
        for (std::int64_t row = 0; row < 2; ++row) {
            // The second row begins after the full fixed length, not after the filled part, since
            // the array's rows are dims.prefillLength apart.
            float* base = data + row * dims.prefillLength * width;
            std::copy_n(voice.condEmb.values.begin(), c * width, base);
            for (std::int64_t t = 0; t < n; ++t) {
                float* position = base + (c + t) * width;
                if (row == 0)
                    addRows(tables.textEmb.row(ids[static_cast<std::size_t>(t)]), tables.textPos.row(t), width,
                            position);
                else
                    std::copy_n(tables.textPos.row(t), width, position);
            }
            std::copy(start.begin(), start.end(), base + (c + n) * width);
            std::copy(start.begin(), start.end(), base + (c + n + 1) * width);
        }
    }
    auto inputLength = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1}, MLMultiArrayDataType::int32);
    // One length serves both rows, which is why the row without text still keeps its text slots,
    // filled with positions alone.
    static_cast<std::int32_t*>(inputLength->dataPointer())[0] = static_cast<std::int32_t>(prefillLength);
    const auto prefillResult = models.prefill->prediction(
        platform::coreml::MLDictionaryFeatureProvider({{"inputs_embeds", embeds}, {"input_len", inputLength}}));
    const auto logitsArray = output(*prefillResult, "logits");
    const auto alignArray = output(*prefillResult, "align_attn");
    const auto keys = output(*prefillResult, "kv_k");
    const auto values = output(*prefillResult, "kv_v");
    if (!logitsArray || !alignArray || !keys || !values)
        throw ChatterboxError::processingFailed("prefill outputs missing");
    std::vector<float> logits = ChatterboxMLSupport::floatBuffer(*logitsArray, 2 * vocab, "prefill logits");
    // Six contexts' worth: three heads with two query rows each, which headMean below reads with a
    // stride of two contexts.
    const std::vector<float> prefillAttention =
        ChatterboxMLSupport::floatBuffer(*alignArray, 6 * context, "prefill align_attn");
    result.prefillSeconds = secondsSince(prefillStart);

    auto state = models.decode->makeState();
    // Has to precede the first decode prediction, which relies on the prefix being in the state.
    // It runs between the two timers and counts towards neither.
    ChatterboxMLSupport::seedState(*state, *keys, *values, dims.layerCount, dims.layerElements);
    const auto decodeStart = Clock::now();

    // The first two arguments bound the text in the prefix: it starts after the c voice rows and
    // ends before c + n.
    ChatterboxAlignmentAnalyzer analyzer(c, c + n, C::stopSpeechToken);
    std::vector<std::vector<float>> attention = {headMean(prefillAttention, 0, context, 2 * context, prefillLength),
                                                 headMean(prefillAttention, 1, context, 2 * context, prefillLength)};
    // Starts with the start token, so generated.back() is valid on the first pass and the token
    // stays under the repetition penalty throughout.
    std::vector<std::int64_t> generated = {C::startSpeechToken};
    std::vector<std::int64_t> speech;
    SplitMix64 rng(seed);

    auto step = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{2, 1, width}, MLMultiArrayDataType::float32);
    auto position = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1}, MLMultiArrayDataType::int32);
    const platform::coreml::MLDictionaryFeatureProvider stepInput({{"inputs_embeds", step}, {"cur_len", position}});
    // Leaves room in the context for the prefix. At zero or below the loop does not run, and the
    // check for empty speech reports the failure.
    const std::int64_t limit = std::min(context - 1 - prefillLength, C::maxNewTokens);

    for (std::int64_t k = 0; k < limit; ++k) {
        std::vector<float> guided = guidedLogits(logits, vocab, cfgWeight);
        // Placed before the draw, with the attention from the prediction that produced these
        // logits and the token sampled last, so the three arguments belong to the same step.
        analyzer.step(guided, attention, generated.back());
        const std::int64_t token = sample(guided, generated, temperature, repetitionPenalty, minP, topP, rng);
        generated.push_back(token);
        if (token == C::stopSpeechToken) {
            // Counts the draw that gave the stop token, so this can be one more than the number of
            // speech tokens.
            result.decodeSteps = k + 1;
            break;
        }
        // Other ids are left out of the audio but still fed to the next step and kept in the
        // history.
        if (token < C::speechVocabSize) speech.push_back(token);
        // Ends before a prediction whose logits nobody would sample.
        if (k + 1 == limit) {
            result.decodeSteps = limit;
            break;
        }

        float* embedding = static_cast<float*>(step->dataPointer());
        // Position 0 went to the start token, so the first sampled token takes position 1.
        addRows(tables.speechEmb.row(token), tables.speechPos.row(k + 1), width, embedding);
        // Both rows receive the same token; they differ through the cached prefix, where one had
        // the text embeddings and the other did not.
        std::copy_n(embedding, width, embedding + width);
        static_cast<std::int32_t*>(position->dataPointer())[0] = static_cast<std::int32_t>(prefillLength + k);
        const auto decoded = models.decode->prediction(stepInput, *state);
        const auto stepLogits = output(*decoded, "logits");
        const auto stepAlign = output(*decoded, "align_attn");
        if (!stepLogits || !stepAlign) throw ChatterboxError::processingFailed("decode outputs missing");
        logits = ChatterboxMLSupport::floatBuffer(*stepLogits, 2 * vocab, "decode logits");
        const std::vector<float> stepAttention =
            ChatterboxMLSupport::floatBuffer(*stepAlign, 3 * context, "decode align_attn");
        // A step returns one query row a head, hence the stride of a single context and one entry
        // instead of two. The length includes the token just fed: with a prefix of 100 and k = 0
        // it sits at position 100, so 101 positions are averaged.
        attention = {headMean(stepAttention, 0, context, context, prefillLength + k + 1)};
    }
    result.decodeSeconds = secondsSince(decodeStart);

    if (speech.empty()) throw ChatterboxError::processingFailed("no speech tokens generated");
    const auto promptTokens = static_cast<std::int64_t>(voice.promptTokens.size());
    // Checked once after decoding, since prompt and speech must fit the flow's bucket together. If
    // the bucket held 500 and the prompt took 150, up to 350 speech tokens would pass.
    if (promptTokens + static_cast<std::int64_t>(speech.size()) > C::flowTokenBucket)
        throw ChatterboxError::generationTooLong(static_cast<std::int64_t>(speech.size()),
                                                 C::flowTokenBucket - promptTokens);

    const ChatterboxStages::Buckets buckets{C::flowTokenBucket, C::melFrameBucket};
    const auto flowStart = Clock::now();
    const auto mel = ChatterboxStages::runFlow(*models.flow, voice, speech, buckets, rng);
    result.flowSeconds = secondsSince(flowStart);
    const auto vocoderStart = Clock::now();
    // Two mel frames per speech token, prompt excluded: 100 tokens give 200 frames, which are cut
    // to at most 96000 samples.
    result.samples = ChatterboxStages::runVocoder(*models.vocoder, *mel, 2 * static_cast<std::int64_t>(speech.size()),
                                                  promptTokens, buckets, rng);
    result.vocoderSeconds = secondsSince(vocoderStart);
    result.speechTokenCount = static_cast<std::int64_t>(speech.size());
    return result;
}

} // namespace korvane
