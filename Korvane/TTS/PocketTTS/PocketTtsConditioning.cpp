// Filling the key/value cache from a voice and a text, and the flow-LM step.

#include "Korvane/TTS/PocketTTS/PocketTTSError.h"
#include "Korvane/TTS/PocketTTS/PocketTtsConstants.h"
#include "Korvane/TTS/PocketTTS/PocketTtsSynthesizer.h"
#include "platform/coreml/MLModel.h"

#include <cstring>

namespace korvane {

using platform::coreml::MLDictionaryFeatureProvider;
using platform::coreml::MLFeatureValue;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

namespace {

// Floats in one conditioning row; every offset and size below is counted in these.
constexpr std::int64_t rowWidth = PocketTtsConstants::embeddingDim;
// Rows that the prefill model takes in one call; its input has this length even when fewer rows
// are left.
constexpr std::int64_t blockRows = PocketTtsConstants::condPrefillMaxTokens;

std::shared_ptr<MLMultiArray> scalarArray(float value) {
    auto array = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1}, MLMultiArrayDataType::float32);
    static_cast<float*>(array->dataPointer())[0] = value;
    return array;
}

// Folds a missing output and one that isn't an array into null, so callers need a single check.
std::shared_ptr<MLMultiArray> outputArray(const platform::coreml::MLFeatureProvider& outputs, const std::string& name) {
    auto value = outputs.featureValue(name);
    if (!value || !value->multiArrayValue()) return nullptr;
    return value->multiArrayValue();
}

} // namespace

// Feeds one conditioning row through the step model. `offset` counts floats, not rows. The cache
// comes in through `state` and the updated one replaces it, so calls must follow the order of the
// sequence.
void PocketTtsSynthesizer::runCondStep(std::span<const float> source, std::int64_t offset, KVCacheState& state,
                                       const Model& model, const PocketTtsLayerKeys& layerKeys) {
    auto token = createConditioningToken(source, offset, rowWidth);
    // Checked before the prediction, because the step needs one free position in the cache.
    validateKVCacheCapacity(kvCachePosition(state), 1);
    FeatureDictionary inputs;
    inputs.emplace("conditioning", MLFeatureValue(token));
    addCacheInputs(inputs, state, static_cast<std::int64_t>(layerKeys.cacheKeys.size()));
    auto outputs = model.prediction(MLDictionaryFeatureProvider(inputs));
    extractCacheOutputs(*outputs, state, layerKeys, "cond_step");
}

// Does the work of runCondStep() for many rows, with one prediction per block. Each block
// continues from the cache the previous one left in `state`. If a block held 100 rows, 230 rows
// would run as 100, 100 and 30.
void PocketTtsSynthesizer::runCondPrefill(std::span<const float> flatConditioning, std::int64_t tokenCount,
                                          KVCacheState& state, const Model& model,
                                          const PocketTtsLayerKeys& layerKeys) {
    if (tokenCount < 1) return;
    // Checks room for all the rows at once, so a sequence that doesn't fit fails before its first
    // block and not halfway through.
    validateKVCacheCapacity(kvCachePosition(state), tokenCount);
    const auto layers = static_cast<std::int64_t>(layerKeys.cacheKeys.size());
    const auto available = static_cast<std::int64_t>(flatConditioning.size());
    std::int64_t offset = 0;
    std::int64_t block = std::min(tokenCount, blockRows);
    while (true) {
        auto conditioning =
            std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, blockRows, rowWidth}, MLMultiArrayDataType::float32);
        // Counted in floats: the smaller of what is left in the source and what the block needs.
        // The result can be zero or negative if the source is shorter than tokenCount claims, and
        // then nothing is copied.
        const std::int64_t copied = std::min(available - offset * rowWidth, block * rowWidth);
        if (copied > 0)
            std::memcpy(conditioning->dataPointer(), flatConditioning.data() + offset * rowWidth,
                        static_cast<std::size_t>(copied) * 4);
        FeatureDictionary inputs;
        inputs.emplace("conditioning", MLFeatureValue(conditioning));
        // Tells the model how many rows of the fixed-size input count. The last block is usually
        // shorter than blockRows.
        inputs.emplace("valid_len", MLFeatureValue(scalarArray(static_cast<float>(block))));
        addCacheInputs(inputs, state, layers);
        auto outputs = model.prediction(MLDictionaryFeatureProvider(inputs));
        extractCacheOutputs(*outputs, state, layerKeys, "cond_prefill");
        // Advances by rows. A block holds at least one row, because tokenCount is at least 1 and
        // the loop ends as soon as no row is left.
        offset += block;
        if (offset >= tokenCount) break;
        block = std::min(tokenCount - offset, blockRows);
    }
}

// Runs one step of the flow LM and returns the transformer output with the end-of-speech logit. It
// advances `state` by way of the cache outputs, so the same state must be passed to the next step.
PocketTtsSynthesizer::FlowLMStepResult PocketTtsSynthesizer::runFlowLMStep(const MultiArray& sequence,
                                                                           const MultiArray& bosEmb,
                                                                           KVCacheState& state, const Model& model,
                                                                           const PocketTtsLayerKeys& layerKeys) {
    validateKVCacheCapacity(kvCachePosition(state), 1);
    if (!layerKeys.transformerOut || !layerKeys.eosLogit)
        throw PocketTTSError::processingFailed("flowlm_step layer keys missing transformer/eos outputs");
    FeatureDictionary inputs;
    inputs.emplace("sequence", MLFeatureValue(sequence));
    // The split-cache build takes the begin-of-sequence latent as its first
    // sequence instead.
    if (!layerKeys.vCacheKeys) inputs.emplace("bos_emb", MLFeatureValue(bosEmb));
    // The number of cache keys stands for the number of layers here and in the other steps.
    addCacheInputs(inputs, state, static_cast<std::int64_t>(layerKeys.cacheKeys.size()));
    auto outputs = model.prediction(MLDictionaryFeatureProvider(inputs));
    // Both results are checked before the caches are taken over, so a step with a missing output
    // throws without extracting them.
    auto transformer = outputArray(*outputs, *layerKeys.transformerOut);
    if (!transformer) throw PocketTTSError::processingFailed("Missing flowlm_step transformer output");
    auto eos = outputArray(*outputs, *layerKeys.eosLogit);
    if (!eos || eos->count() < 1) throw PocketTTSError::processingFailed("Missing flowlm_step EOS logit");
    const auto eosLogit = static_cast<float>(eos->value(0));
    extractCacheOutputs(*outputs, state, layerKeys, "flowlm_step");
    return {std::move(transformer), eosLogit};
}

// Builds the starting cache of an utterance: the voice first, then the text. The voice comes from
// a ready snapshot or is computed from its audio prompt, row by row or in blocks.
PocketTtsSynthesizer::KVCacheState PocketTtsSynthesizer::prefillKVCache(
    const PocketTtsVoiceData& voiceData, const std::vector<std::vector<float>>& textEmbeddings,
    const std::optional<std::vector<float>>& bosBeforeVoice, const Model& model, const PocketTtsLayerKeys& layerKeys,
    const Model& prefillModel, const std::optional<PocketTtsLayerKeys>& prefillLayerKeys, bool useFastPrefill) {
    const auto layers = static_cast<std::int64_t>(layerKeys.cacheKeys.size());
    const bool splitKV = layerKeys.vCacheKeys.has_value();
    // Needs the request and the prefill keys together; the dereferences of prefillLayerKeys below
    // rely on this.
    const bool fast = useFastPrefill && prefillLayerKeys.has_value();
    // Every row is checked before the first prediction, so a short input
    // fails cleanly instead of being read past its end.
    for (const auto& row : textEmbeddings)
        if (static_cast<std::int64_t>(row.size()) < rowWidth)
            throw PocketTTSError::processingFailed("PocketTTS text embedding row holds " + std::to_string(row.size()) +
                                                   " values, expected 1024");

    KVCacheState state;
    // A snapshot already contains the voice, so neither the begin-of-sequence row nor the audio
    // prompt is run.
    if (voiceData.cacheSnapshot) {
        state = kvCacheStateFromSnapshot(*voiceData.cacheSnapshot, layers, splitKV);
    } else {
        state = emptyKVCacheState(layers, splitKV);
        const std::int64_t promptLength = voiceData.promptLength;
        // A voice without prompt frames starts from the empty cache, and then the
        // begin-of-sequence row isn't required either.
        if (promptLength >= 1) {
            if (!bosBeforeVoice)
                throw PocketTTSError::processingFailed(
                    "PocketTTS v1 cloned-voice prefill requires bos_before_voice constant. Re-download the language "
                    "pack to get constants_bin/bos_before_voice.bin");
            if (bosBeforeVoice->size() != static_cast<std::size_t>(rowWidth))
                throw PocketTTSError::processingFailed("bos_before_voice has " + std::to_string(bosBeforeVoice->size()) +
                                                       " floats, expected 1024");
            // Only a shortage is refused. A longer prompt is accepted, and the values after
            // promptLength frames are ignored.
            if (static_cast<std::int64_t>(voiceData.audioPrompt.size()) < promptLength * rowWidth)
                throw PocketTTSError::processingFailed("PocketTTS voice prompt holds " +
                                                       std::to_string(voiceData.audioPrompt.size()) + " values, " +
                                                       std::to_string(promptLength) + " frames need " +
                                                       std::to_string(promptLength * rowWidth));
            if (fast) {
                std::vector<float> flat;
                flat.reserve(static_cast<std::size_t>((promptLength + 1) * rowWidth));
                // The begin-of-sequence row has to come before the voice frames, as in the
                // step-by-step path. It adds one row, so 125 frames are sent as 126.
                flat.insert(flat.end(), bosBeforeVoice->begin(), bosBeforeVoice->end());
                flat.insert(flat.end(), voiceData.audioPrompt.begin(),
                            voiceData.audioPrompt.begin() + promptLength * rowWidth);
                runCondPrefill(flat, promptLength + 1, state, prefillModel, *prefillLayerKeys);
            } else {
                runCondStep(*bosBeforeVoice, 0, state, model, layerKeys);
                // Frame r starts at float r * rowWidth, so frame 2 starts at 2048 with rows of
                // 1024.
                for (std::int64_t r = 0; r < promptLength; ++r)
                    runCondStep(voiceData.audioPrompt, r * rowWidth, state, model, layerKeys);
            }
        }
    }

    // An empty text goes to the other branch, whose loop then does nothing, and the cache holds
    // just the voice.
    if (fast && !textEmbeddings.empty()) {
        std::vector<float> flat;
        flat.reserve(textEmbeddings.size() * static_cast<std::size_t>(rowWidth));
        for (const auto& row : textEmbeddings) flat.insert(flat.end(), row.begin(), row.end());
        runCondPrefill(flat, static_cast<std::int64_t>(textEmbeddings.size()), state, prefillModel, *prefillLayerKeys);
    } else {
        // Each row is a vector of its own, so the offset is always 0.
        for (const auto& row : textEmbeddings) runCondStep(row, 0, state, model, layerKeys);
    }

    // The position is stored as a float in an array per layer. The first layer's value is logged
    // for all of them, or 0 when there are no layers.
    const std::int64_t position =
        state.positions.empty() ? 0 : static_cast<std::int64_t>(static_cast<float>(state.positions.front()->value(0)));
    logger().info("KV cache prefilled to position " + std::to_string(position));
    return state;
}

} // namespace korvane
