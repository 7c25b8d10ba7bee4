/*
 * Chains eight model predictions and the CPU steps between them into one waveform. In synthesize,
 * two encoders read the tokens and a third reads the reference mel, the sampler derives a style
 * vector, and predicted durations stretch per-token features to per-frame ones for the source and
 * decoder stages. Each run method gets its model from the store, wraps flat vectors as named
 * arrays and predicts, so dimensions travel as separate ints that must match the vector sizes. The
 * run methods share no results through the object; the call order in synthesize follows from which
 * result feeds which stage.
 */
#include "Korvane/TTS/StyleTTS2/StyleTTS2Synthesizer.h"

#include "Korvane/Shared/ShapeText.h"
#include "Korvane/TTS/StyleTTS2/StyleTTS2Constants.h"
#include "Korvane/TTS/StyleTTS2/StyleTTS2Error.h"
#include "Korvane/TTS/StyleTTS2/StyleTTS2GlueOps.h"
#include "Korvane/TTS/StyleTTS2/StyleTTS2ModelStore.h"
#include "Korvane/TTS/StyleTTS2/StyleTTS2MultiArray.h"
#include "Korvane/TTS/StyleTTS2/StyleTTS2NoiseSource.h"
#include "platform/coreml/MLDictionaryFeatureProvider.h"
#include "platform/coreml/MLModel.h"
#include "platform/foundation/DomainError.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <map>
#include <stdexcept>

namespace korvane {

using platform::coreml::MLFeatureProvider;
using platform::coreml::MLModel;
using platform::coreml::MLMultiArray;
using Arrays = std::map<std::string, std::shared_ptr<MLMultiArray>>;
using Constants = StyleTTS2Constants;

namespace {

// Channel count of decoder_pre's output; synthesize checks the output size against it and passes
// it on as the x_pre channel dimension.
constexpr int decoderChannels = 512;
// Blocks of styleDim values in the sampler's second noise input; with a styleDim of 256 that is 4
// x 256 = 1024 values.
constexpr int auxNoiseBlocks = 4;

std::shared_ptr<MLMultiArray> floats(const std::vector<float>& values, const std::vector<std::int64_t>& shape) {
    return StyleTTS2MultiArray::makeFloat32(values, shape);
}

std::shared_ptr<MLMultiArray> ints(const std::vector<std::int32_t>& values, const std::vector<std::int64_t>& shape) {
    return StyleTTS2MultiArray::makeInt32(values, shape);
}

// The one output of a single-output stage: the first in the description's
// table.
std::shared_ptr<MLMultiArray> firstOutput(const MLModel& model, const MLFeatureProvider& outputs,
                                          std::string_view stage) {
    // Meant for stages with one output: further outputs would be ignored without an error. An
    // empty table, an absent value or a value without an array all fall through to the throw.
    const auto& described = model.modelDescription().outputDescriptionsByName;
    if (!described.empty()) {
        const auto value = outputs.featureValue(described.begin()->first);
        if (value && value->multiArrayValue()) return value->multiArrayValue();
    }
    throw StyleTTS2Error::inferenceFailed(std::string(stage), "no output value");
}

// The outputs of a multi-output stage in ascending name order.
std::vector<std::shared_ptr<MLMultiArray>> outputsInNameOrder(const MLModel& model, const MLFeatureProvider& outputs,
                                                              std::string_view stage, std::size_t expected) {
    // Callers tell the outputs apart only by position in the sorted names, for example bert_dur
    // before d_en and f0_pred before n_pred. Renaming a model output can therefore swap two
    // results while the count still matches.
    const auto names = StyleTTS2Synthesizer::orderedOutputs(model);
    if (names.size() != expected)
        throw StyleTTS2Error::inferenceFailed(std::string(stage), "expected " + std::to_string(expected) +
                                                                      " outputs, got " + std::to_string(names.size()));
    std::vector<std::shared_ptr<MLMultiArray>> arraysInOrder;
    for (const auto& name : names) {
        const auto value = outputs.featureValue(name);
        if (!value || !value->multiArrayValue())
            throw StyleTTS2Error::inferenceFailed(std::string(stage), "missing output value(s)");
        arraysInOrder.push_back(value->multiArrayValue());
    }
    return arraysInOrder;
}

// A stage's output as floats. A damaged model can answer values that are
// not numbers or infinite; they would turn into silent garbage further on
// (or, as durations, into frame counts no integer holds), so they end the
// synthesis here, naming the stage.
std::vector<float> finiteFloats(const MLMultiArray& array, std::string_view stage) {
    std::vector<float> values = StyleTTS2MultiArray::extractFloats(array);
    if (!std::all_of(values.begin(), values.end(), [](float value) { return std::isfinite(value); }))
        throw StyleTTS2Error::inferenceFailed(std::string(stage), "output values that are not finite numbers");
    return values;
}

// Whether `count` values form a whole, non-empty number of `length`-long rows.
bool fillsRows(std::size_t count, int length) {
    // The length test comes first because a remainder by zero is undefined. For length 3, 12
    // values pass as four rows, while 0 or 13 fail. Passing here lets synthesize divide the size
    // by the length with no remainder.
    return length > 0 && count > 0 && count % static_cast<std::size_t>(length) == 0;
}

std::string valueCount(std::size_t count) {
    return std::to_string(count) + " values";
}

} // namespace

StyleTTS2Synthesizer::StyleTTS2Synthesizer(std::shared_ptr<StyleTTS2ModelStore> store)
    : logger_("StyleTTS2Synthesizer"), store_(std::move(store)) {}

std::vector<std::string> StyleTTS2Synthesizer::orderedOutputs(const MLModel& model) {
    std::vector<std::string> names;
    for (const auto& [name, description] : model.modelDescription().outputDescriptionsByName) names.push_back(name);
    // Makes the order independent of how the description table is arranged, since callers index
    // the outputs by it.
    std::sort(names.begin(), names.end());
    return names;
}

std::unique_ptr<MLFeatureProvider>
StyleTTS2Synthesizer::predict(const MLModel& model, const MLFeatureProvider& provider, std::string_view stage) {
    try {
        return model.prediction(provider, platform::coreml::MLPredictionOptions{});
    } catch (...) {
        // The exception's own type ends here; only its description survives, inside an error that
        // names the stage.
        throw StyleTTS2Error::inferenceFailed(std::string(stage),
                                              platform::foundation::localizedDescription(std::current_exception()));
    }
}

std::vector<float> StyleTTS2Synthesizer::runTextEncoder(const std::vector<std::int32_t>& tokenIds, int realN) {
    const auto model = store_->textEncoder();
    // The ids go in unpadded, so the mask is zero at every position. BERT's attention mask works
    // the other way round, with 1 for a real token.
    const platform::coreml::MLDictionaryFeatureProvider inputs(Arrays{
        {"tokens", ints(tokenIds, {1, realN})},
        {"input_lengths", ints({realN}, {1})},
        {"text_mask", floats(std::vector<float>(static_cast<std::size_t>(realN), 0.0f), {1, realN})},
    });
    const auto outputs = predict(*model, inputs, "text_encoder");
    const auto tEn = firstOutput(*model, *outputs, "text_encoder");
    std::vector<float> values = finiteFloats(*tEn, "text_encoder");
    // The result is channel-major, C rows of realN values. synthesize later finds C as size /
    // realN, which needs a whole number.
    if (!fillsRows(values.size(), realN))
        throw StyleTTS2Error::invalidTensorShape("text_encoder", "[1, C, " + std::to_string(realN) + "]",
                                                 shapeText(tEn->shape()));
    return values;
}

StyleTTS2Synthesizer::BertOutput StyleTTS2Synthesizer::runBert(const std::vector<std::int32_t>& tokenIds, int realN,
                                                               int paddedT) {
    // Guards the iterator arithmetic below: more tokens than ids would read past the vector, and a
    // padded length below realN would cut tokens off and let the mask fill run past its end.
    if (realN < 0 || static_cast<std::size_t>(realN) > tokenIds.size() || paddedT < realN)
        throw std::invalid_argument("BERT input of " + std::to_string(realN) + " tokens at length " +
                                    std::to_string(paddedT));
    // The store chooses by the real token count while the inputs are shaped by paddedT, so both
    // have to lead to the same model length.
    const auto model = store_->bertModel(realN);
    std::vector<std::int32_t> padded(tokenIds.begin(), tokenIds.begin() + realN);
    // Ids 5, 6, 7 at length 5 become 5 6 7 0 0 with the mask 1 1 1 0 0.
    padded.resize(static_cast<std::size_t>(paddedT), 0);
    std::vector<std::int32_t> mask(static_cast<std::size_t>(paddedT), 0);
    std::fill(mask.begin(), mask.begin() + realN, 1);
    const platform::coreml::MLDictionaryFeatureProvider inputs(Arrays{
        {"tokens", ints(padded, {1, paddedT})},
        {"attention_mask", ints(mask, {1, paddedT})},
    });
    const auto outputs = predict(*model, inputs, "bert");
    const auto arraysInOrder = outputsInNameOrder(*model, *outputs, "bert", 2);

    // The time steps kept below are read from the first batch entry: an
    // output without one (or without channels) holds none of them.
    const auto& dEnShape = arraysInOrder[1]->shape();
    if (dEnShape.size() != 3 || dEnShape[0] < 1 || dEnShape[1] < 1 || dEnShape[2] != paddedT)
        throw StyleTTS2Error::invalidTensorShape("bert.d_en", "[1, C, " + std::to_string(paddedT) + "]",
                                                 shapeText(dEnShape));
    BertOutput result;
    // Kept at full padded length because the sampler takes the embedding as [1, paddedT, C], so
    // here the padded positions must be finite too.
    result.bertDur = finiteFloats(*arraysInOrder[0], "bert");
    if (!fillsRows(result.bertDur.size(), paddedT))
        throw StyleTTS2Error::invalidTensorShape("bert", "[1, " + std::to_string(paddedT) + ", C]",
                                                 shapeText(arraysInOrder[0]->shape()));
    const std::vector<float> full = StyleTTS2MultiArray::extractFloats(*arraysInOrder[1]);
    const auto channels = static_cast<std::size_t>(dEnShape[1]);
    // Each channel row shrinks from paddedT to realN values. With paddedT 64 and realN 3, channel
    // 1 is read from offset 64 and written to offset 3.
    result.dEn.resize(channels * static_cast<std::size_t>(realN));
    for (std::size_t c = 0; c < channels; ++c)
        std::copy_n(full.begin() + static_cast<std::ptrdiff_t>(c * paddedT), realN,
                    result.dEn.begin() + static_cast<std::ptrdiff_t>(c * realN));
    // Only the real time steps go on; the padding may hold anything.
    if (!std::all_of(result.dEn.begin(), result.dEn.end(), [](float value) { return std::isfinite(value); }))
        throw StyleTTS2Error::inferenceFailed("bert", "output values that are not finite numbers");
    return result;
}

std::vector<float> StyleTTS2Synthesizer::runRefEncoder(const std::vector<float>& mel, int frames) {
    const auto model = store_->refEncoder();
    // The vector must hold melNMels x frames values. The length of the answer is left for
    // synthesize to check.
    const platform::coreml::MLDictionaryFeatureProvider inputs(
        Arrays{{"mel", floats(mel, {1, 1, Constants::melNMels, frames})}});
    const auto outputs = predict(*model, inputs, "ref_encoder");
    return finiteFloats(*firstOutput(*model, *outputs, "ref_encoder"), "ref_encoder");
}

std::vector<float> StyleTTS2Synthesizer::runFusedSampler(const std::vector<float>& bertDur, int bertDurChannels,
                                                         int paddedT, const std::vector<float>& refS,
                                                         std::uint64_t noiseSeed, int tokenCount) {
    const auto model = store_->samplerModel(tokenCount);
    // One seeded source serves both draws, so their order is part of the result: drawing the
    // auxiliary noise first would give other inputs for the same seed.
    StyleTTS2NoiseSource noise(noiseSeed);
    const std::vector<float> initial = noise.nextGaussianArray(Constants::styleDim);
    const std::vector<float> auxiliary = noise.nextGaussianArray(auxNoiseBlocks * Constants::styleDim);
    const platform::coreml::MLDictionaryFeatureProvider inputs(Arrays{
        {"noise_init", floats(initial, {1, 1, Constants::styleDim})},
        {"noises_aux", floats(auxiliary, {auxNoiseBlocks, 1, 1, Constants::styleDim})},
        {"embedding", floats(bertDur, {1, paddedT, bertDurChannels})},
        {"features", floats(refS, {1, static_cast<std::int64_t>(refS.size())})},
    });
    const auto outputs = predict(*model, inputs, "fused_diffusion_sampler");
    return finiteFloats(*firstOutput(*model, *outputs, "fused_diffusion_sampler"), "fused_diffusion_sampler");
}

StyleTTS2Synthesizer::DurationOutput StyleTTS2Synthesizer::runDurationPredictor(const std::vector<float>& dEn,
                                                                                int dEnChannels, int realN,
                                                                                const std::vector<float>& s) {
    const auto model = store_->durationPredictor();
    const platform::coreml::MLDictionaryFeatureProvider inputs(Arrays{
        {"d_en", floats(dEn, {1, dEnChannels, realN})},
        {"s", floats(s, {1, Constants::refSplit})},
        {"text_mask", floats(std::vector<float>(static_cast<std::size_t>(realN), 0.0f), {1, realN})},
    });
    const auto outputs = predict(*model, inputs, "duration_predictor");
    const auto arraysInOrder = outputsInNameOrder(*model, *outputs, "duration_predictor", 2);
    // The logits stay an array because roundDurations and the shape in synthesize's error text
    // both work on it.
    DurationOutput result{finiteFloats(*arraysInOrder[0], "duration_predictor"), arraysInOrder[1]};
    // Token-major, unlike the text encoder's output: realN rows of C values, which synthesize
    // transposes before the alignment.
    if (!fillsRows(result.d.size(), realN))
        throw StyleTTS2Error::invalidTensorShape("duration_predictor", "[" + std::to_string(realN) + ", C]",
                                                 shapeText(arraysInOrder[0]->shape()));
    return result;
}

StyleTTS2Synthesizer::SourceOutput StyleTTS2Synthesizer::runFusedF0nHarSource(const std::vector<float>& en,
                                                                              int enChannels, int totalFrames,
                                                                              const std::vector<float>& s) {
    const auto model = store_->fusedF0nHarSource();
    const platform::coreml::MLDictionaryFeatureProvider inputs(Arrays{
        {"en", floats(en, {1, enChannels, totalFrames})},
        {"s", floats(s, {1, Constants::refSplit})},
    });
    const auto outputs = predict(*model, inputs, "fused_f0n_har_source");
    const auto arraysInOrder = outputsInNameOrder(*model, *outputs, "fused_f0n_har_source", 3);
    // The sorted positions fill f0, n and har in declaration order, so reordering the fields of
    // SourceOutput would mix them up.
    return {finiteFloats(*arraysInOrder[0], "fused_f0n_har_source"),
            finiteFloats(*arraysInOrder[1], "fused_f0n_har_source"),
            finiteFloats(*arraysInOrder[2], "fused_f0n_har_source")};
}

std::vector<float> StyleTTS2Synthesizer::runDecoderPre(const std::vector<float>& asr, int asrChannels, int totalFrames,
                                                       const std::vector<float>& f0Pred,
                                                       const std::vector<float>& nPred, const std::vector<float>& ref) {
    const auto model = store_->decoderPre();
    const platform::coreml::MLDictionaryFeatureProvider inputs(Arrays{
        {"asr", floats(asr, {1, asrChannels, totalFrames})},
        {"f0_pred", floats(f0Pred, {1, static_cast<std::int64_t>(f0Pred.size())})},
        {"n_pred", floats(nPred, {1, static_cast<std::int64_t>(nPred.size())})},
        {"ref", floats(ref, {1, Constants::refSplit})},
    });
    const auto outputs = predict(*model, inputs, "decoder_pre");
    return finiteFloats(*firstOutput(*model, *outputs, "decoder_pre"), "decoder_pre");
}

std::vector<float> StyleTTS2Synthesizer::runDecoderUpsample(const std::vector<float>& xPre, int xPreChannels,
                                                            int xPreFrames, const std::vector<float>& ref,
                                                            const std::vector<float>& harSource) {
    const auto model = store_->decoderUpsample();
    const platform::coreml::MLDictionaryFeatureProvider inputs(Arrays{
        {"x_pre", floats(xPre, {1, xPreChannels, xPreFrames})},
        {"ref", floats(ref, {1, Constants::refSplit})},
        {"har_source", floats(harSource, {1, 1, static_cast<std::int64_t>(harSource.size())})},
    });
    const auto outputs = predict(*model, inputs, "decoder_upsample");
    return finiteFloats(*firstOutput(*model, *outputs, "decoder_upsample"), "decoder_upsample");
}

std::vector<float> StyleTTS2Synthesizer::synthesize(const std::vector<std::int32_t>& tokenIds,
                                                    const std::vector<float>& referenceMel, int referenceMelFrames,
                                                    float alpha, float beta, std::uint64_t noiseSeed) {
    const int realN = static_cast<int>(tokenIds.size());
    // Rejected before anything else because realN divides several sizes further down.
    if (realN == 0) throw StyleTTS2Error::invalidTensorShape("tokens", "[1, N] with N >= 1", "[1, 0]");
    // Text that fits the default length uses that length; only longer text looks up a bucket.
    const int paddedT = realN <= Constants::defaultBertTokens ? Constants::defaultBertTokens
                                                              : StyleTTS2ModelStore::resolveBucket(realN);
    // Caught before any prediction runs. runBert would refuse this too, but with
    // std::invalid_argument instead of a StyleTTS2Error.
    if (paddedT < realN) throw StyleTTS2Error::textTooLong(realN, paddedT);

    const std::vector<float> tEn = runTextEncoder(tokenIds, realN);
    const BertOutput bert = runBert(tokenIds, realN, paddedT);
    const std::vector<float> refS = runRefEncoder(referenceMel, referenceMelFrames);
    if (refS.size() != static_cast<std::size_t>(Constants::styleDim))
        throw StyleTTS2Error::invalidTensorShape("ref_encoder", "[1, 256]", valueCount(refS.size()));
    // The channel count comes out exact because runBert put the size through fillsRows: 128 values
    // at length 64 are 2 channels.
    const std::vector<float> sPred =
        runFusedSampler(bert.bertDur, static_cast<int>(bert.bertDur.size()) / paddedT, paddedT, refS, noiseSeed, realN);
    if (sPred.size() != static_cast<std::size_t>(Constants::styleDim))
        throw StyleTTS2Error::invalidTensorShape("fused_diffusion_sampler", "[1, 256]", valueCount(sPred.size()));
    // The blend takes both vectors at styleDim values, hence the two checks above. Its s128 part
    // goes to the duration and source stages, its ref128 part to both decoder stages.
    const auto style = StyleTTS2GlueOps::blendStyle(sPred, refS, alpha, beta);

    // dEn was already cut to the real time steps, so realN and not paddedT is the divisor that
    // yields its channels.
    const DurationOutput duration =
        runDurationPredictor(bert.dEn, static_cast<int>(bert.dEn.size()) / realN, realN, style.s128);
    const std::vector<int> durations = StyleTTS2GlueOps::roundDurations(*duration.logits);
    // There must be one duration per token, because the alignment is multiplied with features that
    // have realN columns.
    if (durations.size() != static_cast<std::size_t>(realN))
        throw StyleTTS2Error::invalidTensorShape("duration_logits", "[1, " + std::to_string(realN) + ", C]",
                                                 shapeText(duration.logits->shape()));
    // Spreads tokens over frames. Durations 2 and 1 make 3 frames: the first token's features fill
    // frames 0 and 1, the second's fill frame 2.
    const auto alignment = StyleTTS2GlueOps::buildAlignmentMatrix(durations);
    const int totalFrames = alignment.totalFrames;
    logger_.info("StyleTTS2 alignment: " + std::to_string(realN) + " tokens \u2192 " + std::to_string(totalFrames) +
                 " frames");

    const int cd = static_cast<int>(duration.d.size()) / realN;
    // matmulAligned gets its features as channels x tokens. d arrives as tokens x channels and is
    // turned first; tEn below is channel-major already.
    const std::vector<float> dT = StyleTTS2GlueOps::transposeLast2D(duration.d, realN, cd);
    std::vector<float> en = StyleTTS2GlueOps::matmulAligned(dT, cd, realN, alignment.matrix, totalFrames);
    const int ct = static_cast<int>(tEn.size()) / realN;
    std::vector<float> asr = StyleTTS2GlueOps::matmulAligned(tEn, ct, realN, alignment.matrix, totalFrames);
    if (Constants::applyHifiganAsrShift) {
        // Moves the frames one place later and repeats the first, so a b c becomes a a b. Both
        // streams shift together to stay aligned frame by frame.
        en = StyleTTS2GlueOps::hifiganShift(en, cd, totalFrames);
        asr = StyleTTS2GlueOps::hifiganShift(asr, ct, totalFrames);
    }

    const SourceOutput source = runFusedF0nHarSource(en, cd, totalFrames, style.s128);
    const std::vector<float> xPre = runDecoderPre(asr, ct, totalFrames, source.f0, source.n, style.ref128);
    // decoder_pre doubles the time axis. For 10 frames it must return 512 x 20 = 10240 values; the
    // product is taken in size_t so that it does not overflow an int.
    const int upsampledFrames = 2 * totalFrames;
    if (xPre.size() != static_cast<std::size_t>(decoderChannels) * static_cast<std::size_t>(upsampledFrames))
        throw StyleTTS2Error::invalidTensorShape(
            "decoder_pre", "[1, " + std::to_string(decoderChannels) + ", " + std::to_string(upsampledFrames) + "]",
            valueCount(xPre.size()));
    std::vector<float> waveform = runDecoderUpsample(xPre, decoderChannels, upsampledFrames, style.ref128, source.har);

    // Compared before subtracting because the sizes are unsigned. With 50 to trim, 300 samples
    // leave 250, and 50 or fewer leave an empty waveform instead of a wrapped-around size.
    const auto trim = static_cast<std::size_t>(Constants::tailTrimSamples);
    waveform.resize(waveform.size() > trim ? waveform.size() - trim : 0);
    return waveform;
}

} // namespace korvane
