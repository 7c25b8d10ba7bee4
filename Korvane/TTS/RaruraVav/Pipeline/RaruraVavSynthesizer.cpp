/*
 * Runs a chain of Core ML models that turns phoneme ids into audio samples. Each stage goes
 * through predict, which fetches the model, times the run and wraps its failures; the outputs that
 * later stages need are rebuilt as input arrays before the stage's provider is released. The frame
 * counts are settled once, right after the second stage, and the same list then drives the
 * alignment, the frame cap, the pause silencing and the result. Cancellation is checked between
 * stages.
 */
#include "Korvane/TTS/RaruraVav/Pipeline/RaruraVavSynthesizer.h"

#include "Korvane/Shared/CancellationError.h"
#include "Korvane/TTS/RaruraVav/Pipeline/RaruraVavArrays.h"
#include "Korvane/TTS/RaruraVav/Pipeline/RaruraVavModelStore.h"
#include "Korvane/TTS/RaruraVav/RaruraVavConstants.h"
#include "Korvane/TTS/RaruraVav/RaruraVavError.h"
#include "platform/coreml/MLDictionaryFeatureProvider.h"
#include "platform/coreml/MLFeatureProvider.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLMultiArray.h"

#include <chrono>
#include <cmath>
#include <map>

namespace korvane {

namespace {

using platform::coreml::MLFeatureProvider;
using platform::coreml::MLMultiArray;
using Array = RaruraVavArrays::Array;
using Inputs = std::map<std::string, Array>;

// Serves as the limit for one id and for the whole utterance. Two ids of 1500 frames each pass the
// first limit, but their sum of 3000 fails the second.
constexpr std::int64_t maxFrames = 2000;

// Polled between steps, so a stop request does not by itself break off a prediction that is
// already running.
void throwIfCancelled(const std::stop_token& stopToken) {
    if (stopToken.stop_requested()) throw CancellationError();
}

// Only the prediction is timed, not the making of its inputs.
std::unique_ptr<MLFeatureProvider> predict(const RaruraVavModelStore& store, RaruraVavStage stage, const Inputs& inputs,
                                           double& timing) {
    // Fetched outside the try block and before the clock starts: an error from the store reaches
    // the caller unwrapped, and time spent getting the model is not counted.
    auto model = store.model(stage);
    platform::coreml::MLDictionaryFeatureProvider provider(inputs);
    const auto start = std::chrono::steady_clock::now();
    std::unique_ptr<MLFeatureProvider> output;
    try {
        output = model->prediction(provider);
    } catch (const CancellationError&) {
        // Must come before the catch-all, which would otherwise report a cancelled run as a failed
        // prediction.
        throw;
    } catch (...) {
        throw RaruraVavError::predictionFailed(std::string(RaruraVavStages::rawValue(stage)), std::current_exception());
    }
    // Written on success only; a throwing prediction leaves the caller's value as it was.
    timing = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    return output;
}

// An absent key and a value that is not an array raise the same error, which names the stage and
// the key.
const MLMultiArray& outputArray(const MLFeatureProvider& output, const std::string& key, RaruraVavStage stage) {
    auto value = output.featureValue(key);
    if (!value || !value->multiArrayValue())
        throw RaruraVavError::unexpectedOutputShape(std::string(RaruraVavStages::rawValue(stage)),
                                                    "MLMultiArray for '" + key + "'", "nil");
    return *value->multiArrayValue();
}

// Keeps the shape the model reported, so a stage's output can feed the next one without its
// dimensions being spelled out here.
Array rebuild16(const MLFeatureProvider& output, const std::string& key, RaruraVavStage stage) {
    const auto& array = outputArray(output, key, stage);
    return RaruraVavArrays::float16Array(array.shape(), array);
}

Array rebuild32(const MLFeatureProvider& output, const std::string& key, RaruraVavStage stage) {
    const auto& array = outputArray(output, key, stage);
    return RaruraVavArrays::float32Array(array.shape(), array);
}

} // namespace

std::vector<std::int32_t> RaruraVavSynthesizer::predictedDurations(const std::vector<float>& values) {
    // Checked in a pass of its own before any conversion, because casting a NaN to an integer is
    // undefined behaviour.
    for (float value : values)
        if (!std::isfinite(value)) throw RaruraVavError::nonFiniteModelOutput("postAlbert", "duration");
    std::vector<std::int32_t> counts;
    counts.reserve(values.size());
    for (float value : values) {
        // std::round rounds halves away from zero.
        const double rounded = std::round(static_cast<double>(value));
        // The clamp happens in double, before the cast, since a value beyond the int32 range could
        // not be cast. Examples: 2.5 gives 3, 0.4 and -3 give 1, 5000 gives 2000.
        counts.push_back(rounded <= 1 ? 1 : static_cast<std::int32_t>(std::min<double>(rounded, maxFrames)));
    }
    return counts;
}

RaruraVavSynthesisResult RaruraVavSynthesizer::synthesize(const std::vector<std::int32_t>& inputIds,
                                                          const std::vector<float>& styleS,
                                                          const std::vector<float>& styleTimbre, float speed,
                                                          const std::vector<RaruraVavPauses::Span>& pauses,
                                                          const RaruraVavModelStore& store, std::stop_token stopToken) {
    // Both halves are checked before any array is made, because the arrays below are declared with
    // the fixed shape {1, 128}.
    if (styleS.size() != 128)
        throw RaruraVavError::invalidVoicePack("style_s must be length 128, got " + std::to_string(styleS.size()));
    if (styleTimbre.size() != 128)
        throw RaruraVavError::invalidVoicePack("style_timbre must be length 128, got " +
                                               std::to_string(styleTimbre.size()));
    throwIfCancelled(stopToken);

    const auto n = static_cast<std::int64_t>(inputIds.size());
    const Array ids = RaruraVavArrays::int32Array({1, n}, inputIds);
    // All ones: the arrays are exactly n long, with no padding to mask out.
    const Array mask = RaruraVavArrays::int32Array({1, n}, std::vector<std::int32_t>(inputIds.size(), 1));
    const Array style = RaruraVavArrays::float16Array({1, 128}, styleS);
    // The timbre is kept in two precisions, 32-bit for the noise stage and 16-bit for the vocoder
    // stage.
    const Array timbre32 = RaruraVavArrays::float32Array({1, 128}, styleTimbre);
    const Array timbre16 = RaruraVavArrays::float16Array({1, 128}, styleTimbre);
    const Array speedArray = RaruraVavArrays::float16Array({1}, std::vector<float>{speed});
    RaruraVavStageTimings timings;

    auto albert =
        predict(store, RaruraVavStage::albert, {{"input_ids", ids}, {"attention_mask", mask}}, timings.albert);
    const Array bertDur = rebuild16(*albert, "bert_dur", RaruraVavStage::albert);
    // bertDur has been rebuilt by now, so the provider can go before the next model is fetched.
    // The later resets follow the same pattern.
    albert.reset();
    throwIfCancelled(stopToken);

    auto postAlbert = predict(store, RaruraVavStage::postAlbert,
                              {{"bert_dur", bertDur},
                               {"input_ids", ids},
                               {"style_s", style},
                               {"speed", speedArray},
                               {"attention_mask", mask}},
                              timings.postAlbert);
    std::vector<std::int32_t> durations = predictedDurations(
        RaruraVavArrays::readFloats(outputArray(*postAlbert, "duration", RaruraVavStage::postAlbert)));
    // Edits the durations in place, so it must run before the sum and before predDur is built;
    // otherwise the models would align to lengths without the pauses. With {3, 2, 4} and the
    // middle id forced to 10, the total becomes 17 instead of 9.
    const auto silenced = RaruraVavPauses::apply(pauses, durations);
    std::int64_t frames = 0;
    for (std::int32_t count : durations) frames += count;
    // The pauses count towards the cap. A total of exactly 2000 passes, 2001 throws before the
    // alignment stage runs.
    if (frames > maxFrames) throw RaruraVavError::acousticFramesExceedCap(frames, maxFrames);
    const Array predDur = RaruraVavArrays::int32Array({1, static_cast<std::int64_t>(durations.size())}, durations);
    const Array d = rebuild16(*postAlbert, "d", RaruraVavStage::postAlbert);
    const Array tEn = rebuild16(*postAlbert, "t_en", RaruraVavStage::postAlbert);
    postAlbert.reset();
    throwIfCancelled(stopToken);

    auto alignment =
        predict(store, RaruraVavStage::alignment, {{"pred_dur", predDur}, {"d", d}, {"t_en", tEn}}, timings.alignment);
    const Array en = rebuild16(*alignment, "en", RaruraVavStage::alignment);
    const Array asr = rebuild16(*alignment, "asr", RaruraVavStage::alignment);
    alignment.reset();
    throwIfCancelled(stopToken);

    auto prosody = predict(store, RaruraVavStage::prosody, {{"en", en}, {"style_s", style}}, timings.prosody);
    const MLMultiArray& f0Output = outputArray(*prosody, "F0", RaruraVavStage::prosody);
    const MLMultiArray& nOutput = outputArray(*prosody, "N", RaruraVavStage::prosody);
    // The curves may be flattened to plain lists below, so their shapes are saved to rebuild them
    // in the same layout.
    const auto f0Shape = f0Output.shape();
    const auto nShape = nOutput.shape();
    Array f0;
    Array n16;
    Array f0Half;
    if (!silenced.empty()) {
        std::vector<float> f0Values = RaruraVavArrays::readFloats(f0Output);
        std::vector<float> nValues = RaruraVavArrays::readFloats(nOutput);
        // Takes the durations after the pauses were forced, the same list the curves were
        // predicted from. A mismatch throws here, before the noise stage.
        RaruraVavPauses::silence(f0Values, nValues, silenced, durations);
        f0 = RaruraVavArrays::float32Array(f0Shape, f0Values);
        n16 = RaruraVavArrays::float16Array(nShape, nValues);
        // Both pitch arrays come from the same edited values, so the noise stage (32-bit) and the
        // vocoder stage (16-bit) see the same pauses.
        f0Half = RaruraVavArrays::float16Array(f0Shape, f0Values);
    } else {
        // Without pauses the curves pass through as the model gave them.
        f0 = RaruraVavArrays::float32Array(f0Shape, f0Output);
        n16 = RaruraVavArrays::float16Array(nShape, nOutput);
        f0Half = RaruraVavArrays::float16Array(f0Shape, f0Output);
    }
    // f0Output and nOutput were taken from this provider, so everything read from them is read
    // above.
    prosody.reset();
    throwIfCancelled(stopToken);

    auto noise = predict(store, RaruraVavStage::noise, {{"F0_curve", f0}, {"style_timbre", timbre32}}, timings.noise);
    // Checked before the two source arrays are rebuilt, which spares that work in a cancelled run.
    throwIfCancelled(stopToken);
    const Array source0 = rebuild16(*noise, "x_source_0", RaruraVavStage::noise);
    const Array source1 = rebuild16(*noise, "x_source_1", RaruraVavStage::noise);
    noise.reset();

    auto vocoder = predict(store, RaruraVavStage::vocoder,
                           {{"asr", asr},
                            {"F0_curve", f0Half},
                            {"N_pred", n16},
                            {"x_source_0", source0},
                            {"x_source_1", source1},
                            {"style_timbre", timbre16}},
                           timings.vocoder);
    throwIfCancelled(stopToken);
    const Array xPre = rebuild32(*vocoder, "x_pre", RaruraVavStage::vocoder);
    vocoder.reset();

    auto tail = predict(store, RaruraVavStage::tail, {{"x_pre", xPre}}, timings.tail);
    // No stop check follows the last stage: a request that arrives while it runs does not make
    // this function discard finished audio.
    std::vector<float> samples = RaruraVavArrays::readFloats(outputArray(*tail, "audio", RaruraVavStage::tail));

    // Only ids come in, so the text and phoneme fields stay empty here.
    RaruraVavSynthesisResult result;
    result.samples = std::move(samples);
    result.sampleRate = 24000;
    // Counts the framing ids too, and equals the size of the inputIds stored below.
    result.encoderTokens = n;
    result.acousticFrames = frames;
    result.inputIds = inputIds;
    // Holds the counts with pauses applied, which add up to acousticFrames.
    result.predictedDurations = std::move(durations);
    result.timings = timings;
    result.usedFastVocoder = false;
    return result;
}

} // namespace korvane
