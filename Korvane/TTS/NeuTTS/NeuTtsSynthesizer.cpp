/*
 * Turns a text and a speaker name into audio samples by running three models in sequence. The
 * prompt's ids go through the prefill model, whose key/value caches seedState splits per layer
 * into the decode model's state. The decode loop then alternates sampleTopK with one-token
 * predictions against that state, and the codes found among the sampled tokens go to the codec in
 * one batch. The state must be seeded before the first decode step, because that step continues at
 * the position right after the prompt. Failures surface as exceptions, so a Result is returned
 * only after all three models have run.
 */
#include "Korvane/TTS/NeuTTS/NeuTtsSynthesizer.h"

#include "Korvane/Shared/ModelFileContents.h"
#include "Korvane/TTS/NeuTTS/NeuTtsBpeTokenizer.h"
#include "Korvane/TTS/NeuTTS/NeuTtsConstants.h"
#include "Korvane/TTS/NeuTTS/NeuTtsModels.h"
#include "Korvane/TTS/NeuTTS/NeuTtsPrompt.h"
#include "platform/coreml/Float16.h"
#include "platform/coreml/HalfConversion.h"
#include "platform/coreml/MLDictionaryFeatureProvider.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLMultiArray.h"
#include "platform/coreml/MLState.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>

namespace korvane {

namespace {

using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;
using Clock = std::chrono::steady_clock;
using Failure = NeuTtsSynthesizer::SynthesisError;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Gives null when the model has no feature of that name. Callers test for null and raise
// missingOutput with the name, so a renamed model output ends in an error rather than a null
// dereference.
std::shared_ptr<MLMultiArray> output(const platform::coreml::MLFeatureProvider& result, const char* name) {
    auto value = result.featureValue(name);
    return value ? value->multiArrayValue() : nullptr;
}

bool floatType(const MLMultiArray& array) {
    return array.dataType() == MLMultiArrayDataType::float16 || array.dataType() == MLMultiArrayDataType::float32;
}

} // namespace

// Also raised when an output has an element type other than half or single float, when a state
// buffer is absent or too small, and when no logit could be ranked, so the name may be a buffer or
// a short description.
Failure Failure::missingOutput(std::string name) {
    return Failure(Failure::Kind::missingOutput, "Model output '" + name + "' missing or has unexpected type");
}
// Reached in two ways: the prompt leaves no room in the context for even one token, or none of the
// sampled tokens maps to a codec code.
Failure Failure::noSpeechGenerated() {
    return Failure(Failure::Kind::noSpeechGenerated, "The language model produced no speech tokens");
}
Failure Failure::invalidTopK(std::int64_t topK) {
    return Failure(Failure::Kind::invalidTopK, "topK must be at least 1, got " + std::to_string(topK));
}

NeuTtsSynthesizer::NeuTtsSynthesizer(std::shared_ptr<const NeuTtsModels> models) : models_(std::move(models)) {}

std::int64_t NeuTtsSynthesizer::sampleTopK(const std::vector<float>& logits, std::int64_t k, float temperature,
                                           std::optional<std::int64_t> excluding, SplitMix64& rng) {
    const auto count = static_cast<std::int64_t>(logits.size());
    // An excluded id outside the logits removes no candidate, so it must not shrink the slot count
    // below.
    const bool excluded = excluding && *excluding >= 0 && *excluding < count;
    // More slots than candidates would leave empty ones (id -1) that the
    // walk could end on.
    const std::int64_t slots = std::min(k, count - (excluded ? 1 : 0));
    // Covers empty logits, a lone candidate that is excluded, and k below 1. The code below reads
    // slot 0 and needs at least one slot.
    if (slots < 1) return -1;
    std::vector<float> values(static_cast<std::size_t>(slots), -std::numeric_limits<float>::infinity());
    std::vector<std::int64_t> ids(static_cast<std::size_t>(slots), -1);
    std::size_t smallest = 0;
    for (std::int64_t i = 0; i < count; ++i) {
        if (excluded && i == *excluding) continue;
        const float score = logits[static_cast<std::size_t>(i)];
        // The comparison is negated so that NaN scores are skipped too. A score of minus infinity
        // never beats an empty slot, so it is never taken either.
        if (!(score > values[smallest])) continue;
        values[smallest] = score;
        ids[smallest] = i;
        // Finds the slot to replace next. Slots are not kept sorted: logits {1, 3, 2} with k = 2
        // end as values {2, 3} and ids {2, 1}, because the 2 at index 2 replaces the 1 in slot 0.
        smallest = 0;
        for (std::size_t j = 1; j < values.size(); ++j)
            if (values[j] < values[smallest]) smallest = j;
    }
    // Subtracting the largest score keeps every exponent at or below zero, so exp cannot overflow
    // for finite scores and the best candidate weighs exactly 1.
    const float largest = *std::max_element(values.begin(), values.end());
    // A temperature of zero or less is raised to the floor, which makes sampling all but greedy: a
    // score 0.001 below the best gets exp(-1000), which is 0 in a float.
    const float inverse = 1.0f / std::max(temperature, 0.000001f);
    std::vector<float> weights(values.size());
    float sum = 0.0f;
    for (std::size_t j = 0; j < values.size(); ++j) {
        weights[j] = ids[j] < 0 ? 0.0f : std::exp((values[j] - largest) * inverse);
        sum += weights[j];
    }
    // The sum is 0 when no slot was filled, so ids[0] is -1 and the caller sees a failure. It is
    // NaN when the best score is plus infinity, since infinity minus itself is NaN; the first slot
    // is returned then as well.
    if (!(sum > 0.0f)) return ids[0];
    for (float& weight : weights) weight /= sum;
    float u = static_cast<float>(static_cast<double>(rng.next() >> 11) * 0x1.0p-53);
    // Walks the cumulative distribution in slot order. Values {2, 3} at temperature 1 give weights
    // of about 0.269 and 0.731; a draw of 0.5 drops to 0.231 after the first slot and below zero
    // after the second, so the second slot's id is returned.
    for (std::size_t j = 0; j < weights.size(); ++j) {
        u -= weights[j];
        if (u <= 0.0f) return ids[j];
    }
    // Rounding in the normalised weights can leave a sliver of u above zero after the last slot.
    return ids.back();
}

// Picks the cheapest route for the layout. The raw pointer is read only when the array is
// contiguous, since a strided array has gaps that a straight copy would take for elements.
std::vector<float> NeuTtsSynthesizer::floatBuffer(const MLMultiArray& array) {
    if (!floatType(array))
        throw Failure::missingOutput("unexpected dataType " + std::to_string(static_cast<std::int32_t>(array.dataType())));
    std::vector<float> values(static_cast<std::size_t>(array.count()));
    if (array.isContiguous() && array.dataType() == MLMultiArrayDataType::float32) {
        if (!values.empty()) std::memcpy(values.data(), array.dataPointer(), values.size() * sizeof(float));
    } else if (array.isContiguous()) {
        platform::coreml::convertHalfToFloat(static_cast<const std::uint16_t*>(array.dataPointer()), values.data(),
                                             values.size());
    } else {
        platform::coreml::readDense(array, values.data(), MLMultiArrayDataType::float32);
    }
    return values;
}

void NeuTtsSynthesizer::seedState(platform::coreml::MLState& state, const MLMultiArray& kvK, const MLMultiArray& kvV,
                                  std::int64_t layerCount, std::int64_t layerElements) {
    // Each source is treated as one flat run of layers, so it may hold more elements than this but
    // not fewer. Surplus elements are ignored.
    const std::int64_t required = layerCount * layerElements;
    for (const auto& [array, name] : {std::pair{&kvK, "kv_k"}, std::pair{&kvV, "kv_v"}})
        if (!floatType(*array) || array->count() < required) throw Failure::missingOutput(name);
    const auto names = state.bufferNames();
    for (std::int64_t layer = 0; layer < layerCount; ++layer)
        for (const char* prefix : {"kv_k_", "kv_v_"}) {
            const std::string name = prefix + std::to_string(layer);
            // The binary search relies on the names being in ascending string order, where
            // "kv_k_10" comes before "kv_k_2".
            if (!std::binary_search(names.begin(), names.end(), name)) throw Failure::missingOutput(name);
            state.withMultiArray(name, [&](MLMultiArray& buffer) {
                if (buffer.dataType() != MLMultiArrayDataType::float16 || !buffer.isContiguous() ||
                    buffer.count() < layerElements)
                    throw Failure::missingOutput(name);
            });
        }
    // Dense sources go straight into the state; others are read once.
    const auto dense = [](const MLMultiArray& array) { return array.isContiguous() ? std::vector<float>() : floatBuffer(array); };
    // Empty for a contiguous source, so the copy below may index these vectors only when the
    // source is not contiguous.
    const std::vector<float> keys = dense(kvK);
    const std::vector<float> values = dense(kvV);
    const auto copy = [&](const MLMultiArray& source, const std::vector<float>& widened, std::int64_t layer,
                          std::uint16_t* destination) {
        // With 8 elements per layer, layer 1 starts at element 8. The offset counts elements, so
        // it is added after the pointer is cast to the source's own type.
        const std::int64_t first = layer * layerElements;
        const auto count = static_cast<std::size_t>(layerElements);
        if (!source.isContiguous())
            platform::coreml::convertFloatToHalf(widened.data() + first, destination, count);
        else if (source.dataType() == MLMultiArrayDataType::float16)
            std::memcpy(destination, static_cast<const std::uint16_t*>(source.dataPointer()) + first, count * 2);
        else
            platform::coreml::convertFloatToHalf(static_cast<const float*>(source.dataPointer()) + first, destination,
                                                 count);
    };
    // Starts only once every buffer has passed the checks above. A buffer larger than
    // layerElements keeps its remaining contents.
    for (std::int64_t layer = 0; layer < layerCount; ++layer) {
        state.withMultiArray("kv_k_" + std::to_string(layer), [&](MLMultiArray& buffer) {
            copy(kvK, keys, layer, static_cast<std::uint16_t*>(buffer.dataPointer()));
        });
        state.withMultiArray("kv_v_" + std::to_string(layer), [&](MLMultiArray& buffer) {
            copy(kvV, values, layer, static_cast<std::uint16_t*>(buffer.dataPointer()));
        });
    }
}

std::vector<float> NeuTtsSynthesizer::decodeCodes(const std::vector<std::int64_t>& codes) const {
    // Codes past the codec's limit are dropped, so very long speech loses its end while codeCount
    // still reports the full number. The caller has already refused an empty list, so n is at
    // least 1.
    const auto n = std::min<std::int64_t>(static_cast<std::int64_t>(codes.size()), NeuTtsConstants::maxCodecCodes);
    auto input = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, n}, MLMultiArrayDataType::int32);
    auto* data = static_cast<std::int32_t*>(input->dataPointer());
    for (std::int64_t i = 0; i < n; ++i) data[i] = static_cast<std::int32_t>(codes[static_cast<std::size_t>(i)]);
    const auto result = models_->codec->prediction(platform::coreml::MLDictionaryFeatureProvider({{"codes", input}}));
    const auto audio = output(*result, "audio");
    if (!audio) throw Failure::missingOutput("audio");
    return floatBuffer(*audio);
}

NeuTtsSynthesizer::Result NeuTtsSynthesizer::synthesize(std::string_view text, std::string_view speaker,
                                                        std::string_view emotion, float temperature,
                                                        std::int64_t topK, std::uint64_t seed) const {
    const NeuTtsModels& models = *models_;
    const auto& speakers = NeuTtsConstants::speakers();
    // The name becomes part of a file path below, so it has to match a listed speaker before any
    // file is opened.
    if (std::find(speakers.begin(), speakers.end(), speaker) == speakers.end())
        throw NeuTtsPrompt::PromptError::unknownSpeaker(std::string(speaker));
    if (topK < 1) throw Failure::invalidTopK(topK);

    const auto reference = NeuTtsPrompt::SpeakerReference::fromJson(
        readModelFile(models.repoDir / "samples" / (std::string(speaker) + ".json"), ModelFileLimits::configurationBytes));
    const std::vector<std::int64_t> ids = NeuTtsPrompt::buildIds(*models.tokenizer, text, reference, emotion);
    const auto length = static_cast<std::int64_t>(ids.size());
    // Looked up before any model runs: without this id the decode loop could not tell when speech
    // ends.
    const auto end = models.tokenizer->tokenId("<|SPEECH_GENERATION_END|>");
    if (!end) throw NeuTtsPrompt::PromptError::missingSpecialToken("<|SPEECH_GENERATION_END|>");

    Result result;
    const auto prefillStart = Clock::now();
    auto inputIds = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, NeuTtsConstants::prefillLength},
                                                   MLMultiArrayDataType::int32);
    // Only the first `length` positions are written; input_len tells the model where the prompt
    // stops. buildIds caps the prompt at 768 ids, and the input array must have room for all of
    // them.
    for (std::int64_t i = 0; i < length; ++i)
        static_cast<std::int32_t*>(inputIds->dataPointer())[i] = static_cast<std::int32_t>(ids[static_cast<std::size_t>(i)]);
    auto inputLength = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1}, MLMultiArrayDataType::int32);
    static_cast<std::int32_t*>(inputLength->dataPointer())[0] = static_cast<std::int32_t>(length);
    const auto prefilled = models.prefill->prediction(
        platform::coreml::MLDictionaryFeatureProvider({{"input_ids", inputIds}, {"input_len", inputLength}}));
    const auto logitsLast = output(*prefilled, "logits_last");
    const auto keys = output(*prefilled, "kv_k");
    const auto values = output(*prefilled, "kv_v");
    if (!logitsLast || !keys || !values) throw Failure::missingOutput("logits_last/kv_k/kv_v");
    result.prefillSeconds = secondsSince(prefillStart);

    // Seeding falls between the two timers, so neither prefillSeconds nor decodeSeconds includes
    // it.
    auto state = models.decode->makeState();
    seedState(*state, *keys, *values, models.layout.layerCount, models.layout.layerElements);

    const auto decodeStart = Clock::now();
    SplitMix64 rng(seed);
    std::vector<float> logits = floatBuffer(*logitsLast);
    auto tokenInput = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, 1}, MLMultiArrayDataType::int32);
    auto position = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1}, MLMultiArrayDataType::int32);
    // Built once around the two arrays. The loop overwrites their contents before each prediction
    // instead of making a new input per token.
    const platform::coreml::MLDictionaryFeatureProvider stepInput({{"input_ids", tokenInput}, {"cur_len", position}});
    std::vector<std::int64_t> generated;
    const auto draw = [&] {
        // The end token cannot be sampled until minNewTokens tokens have been drawn, so the model
        // cannot stop at once. After that it competes like any other id.
        const auto exclusion =
            static_cast<std::int64_t>(generated.size()) < NeuTtsConstants::minNewTokens ? end : std::nullopt;
        const std::int64_t token = sampleTopK(logits, topK, temperature, exclusion, rng);
        // No score that could be compared: the model's logits are unusable.
        if (token < 0) throw Failure::missingOutput("logits");
        generated.push_back(token);
        return token;
    };
    const std::int64_t lastPosition = NeuTtsConstants::maxContext - 1;
    // The prompt fills positions 0 to length - 1, so the first sampled token is fed at position
    // `length`. A prompt too long for that skips the loop and ends in noSpeechGenerated.
    if (length < lastPosition) {
        std::int64_t token = draw();
        std::int64_t at = length;
        while (token != *end) {
            static_cast<std::int32_t*>(tokenInput->dataPointer())[0] = static_cast<std::int32_t>(token);
            static_cast<std::int32_t*>(position->dataPointer())[0] = static_cast<std::int32_t>(at);
            const auto decoded = models.decode->prediction(stepInput, *state);
            const auto stepLogits = output(*decoded, "logits");
            if (!stepLogits) throw Failure::missingOutput("logits");
            logits = floatBuffer(*stepLogits);
            ++at;
            // Stops before drawing a token that could not be fed. With maxContext 10 and a prompt
            // of 6, tokens are fed at positions 6, 7 and 8 and three are drawn; the logits of the
            // last step go unused.
            if (at == lastPosition) break;
            token = draw();
        }
    }
    result.decodeSeconds = secondsSince(decodeStart);
    result.generatedTokenCount = static_cast<std::int64_t>(generated.size());

    // `generated` may still hold the end token and other ids that are not speech; extractCodes
    // drops those whose offset from the first speech token is out of range.
    const std::vector<std::int64_t> codes = NeuTtsPrompt::extractCodes(*models.tokenizer, generated);
    if (codes.empty()) throw Failure::noSpeechGenerated();
    result.codeCount = static_cast<std::int64_t>(codes.size());
    const auto codecStart = Clock::now();
    result.samples = decodeCodes(codes);
    result.codecSeconds = secondsSince(codecStart);
    return result;
}

} // namespace korvane
