/*
 * Runs four models in a fixed chain for one chunk of text, changing between flat float lists and
 * tensors at each border. The predicted durations drive the rest: they size the noise latent, its
 * frame count picks the estimator, and the first of them later trims the waveform. The text and
 * style tensors are built once and shared by the models that need them. Small helpers wrap each
 * prediction, output lookup and tensor build so that a failure names its stage or shape.
 */
#include "Korvane/TTS/Supertonic3/Supertonic3Synthesizer.h"

#include "Korvane/Shared/DecimalText.h"
#include "Korvane/TTS/Supertonic3/Supertonic3Constants.h"
#include "Korvane/TTS/Supertonic3/Supertonic3Error.h"
#include "Korvane/TTS/Supertonic3/Supertonic3ModelStore.h"
#include "Korvane/TTS/Supertonic3/Supertonic3MultiArray.h"
#include "platform/coreml/MLDictionaryFeatureProvider.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLMultiArray.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace korvane {

using platform::coreml::MLFeatureProvider;
using platform::coreml::MLModel;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;
using Shape = std::vector<std::int64_t>;

namespace {

// A speed below this, zero and negative ones included, counts as 0.05, so speech is stretched at
// most 20 times: 2 s at speed 0 becomes 40 s.
constexpr float minimumSpeed = 0.05f;
constexpr float minimumDuration = 0.05f;

std::shared_ptr<MLMultiArray> requiredOutput(const MLFeatureProvider& outputs, const std::string& stage,
                                             const std::string& name) {
    auto value = outputs.featureValue(name);
    // An output that is absent and one that holds no multi-array are reported alike.
    if (!value || !value->multiArrayValue())
        throw Supertonic3Error::inferenceFailed(stage, "missing '" + name + "' output");
    return value->multiArrayValue();
}

// A style is sent with a batch of one in front of its own shape's tail.
Shape batchOfOne(const Shape& dims) {
    // The first dimension is replaced, not added to: {1, 8, 16} stays as it is and empty dims give
    // {1}. The values are not cut to match, so a style of {3, 8, 16} with 384 values fails in
    // makeFloat32, which then expects 128.
    Shape shape = {1};
    if (!dims.empty()) shape.insert(shape.end(), dims.begin() + 1, dims.end());
    return shape;
}

// Rows of `from` values each, widened to `to` with zeros after.
std::vector<float> paddedRows(const std::vector<float>& values, std::int64_t rows, std::int64_t from, std::int64_t to) {
    // With 2 rows going from 3 to 5 values, row 1 is read at index 3 and written at index 5;
    // indices 3, 4, 8 and 9 stay zero. Needs `to` to be at least `from`.
    std::vector<float> padded(static_cast<std::size_t>(rows * to), 0.0f);
    for (std::int64_t row = 0; row < rows; ++row)
        std::copy_n(values.begin() + row * from, from, padded.begin() + row * to);
    return padded;
}

} // namespace

Supertonic3Synthesizer::Supertonic3Synthesizer(std::shared_ptr<Supertonic3ModelStore> store,
                                               Supertonic3UnicodeProcessor processor,
                                               Supertonic3LatentSampler::UniformSource noise)
    : store_(std::move(store)), processor_(std::move(processor)), noise_(std::move(noise)) {}

const AppLogger& Supertonic3Synthesizer::logger() {
    static const AppLogger instance("Supertonic3Synthesizer");
    return instance;
}

Supertonic3Synthesizer::Result Supertonic3Synthesizer::infer(std::string_view text, std::string_view language,
                                                             const Supertonic3VoiceStyle& style, int totalSteps,
                                                             float speed) const {
    if (totalSteps < 0)
        throw Supertonic3Error::inferenceFailed("vector_estimator",
                                                "totalSteps must be 0 or more, got " + std::to_string(totalSteps));
    if (!store_) throw Supertonic3Error::notInitialized();

    const auto encoded = processor_.encode({std::string(text)}, {std::string(language)});
    // These checks cover the [0] and [0][0] reads that follow.
    if (encoded.ids.empty() || encoded.mask.empty() || encoded.mask[0].empty()) throw Supertonic3Error::emptyText();
    const auto& idRow = encoded.ids[0];
    std::vector<std::int32_t> ids;
    ids.reserve(idRow.size());
    // Ids are 64-bit but the model takes int32. Clamping pins an id that is too large to the int32
    // maximum, where a plain cast of 4294967296 would turn it into 0, a different valid-looking
    // id.
    for (std::int64_t id : idRow)
        ids.push_back(static_cast<std::int32_t>(std::clamp<std::int64_t>(id, std::numeric_limits<std::int32_t>::min(),
                                                                         std::numeric_limits<std::int32_t>::max())));
    const auto length = static_cast<std::int64_t>(ids.size());
    const auto textIds = makeInt32(ids, {1, length});
    // The mask must have as many values as there are ids; makeFloat32 throws when the counts
    // differ.
    const auto textMask = makeFloat32(encoded.mask[0][0], {1, 1, length});
    const auto styleTtl = makeFloat32(style.ttlValues, batchOfOne(style.ttlDims));
    const auto styleDp = makeFloat32(style.dpValues, batchOfOne(style.dpDims));

    const auto durationPredictor = store_->durationPredictor();
    const auto durationOutputs = predict("duration_predictor", *durationPredictor,
                                         {{"text_ids", textIds}, {"text_mask", textMask}, {"style_dp", styleDp}});
    std::vector<float> durations =
        Supertonic3MultiArray::extractFloats(*requiredOutput(*durationOutputs, "duration_predictor", "duration"));
    // A copy, so the sample rate and the latent's sizes stay the same for the whole call.
    const Supertonic3Config config = store_->config();
    const float divisor = std::max(speed, minimumSpeed);
    for (float& duration : durations) {
        // A predicted 3 s at speed 1.5 becomes 2 s; 0.03 s at speed 1 is raised to 0.05 s.
        duration = std::max(duration / divisor, minimumDuration);
        // std::max returns its first argument when the comparison is false, so a NaN from the
        // model or from a NaN speed gets through the line above and is replaced here. An infinite
        // duration is left for the limit test below.
        if (std::isnan(duration)) duration = minimumDuration;
        // The duration sizes the latent and the trim; one that no sample
        // count can express would turn both into undefined arithmetic.
        if (!(duration * static_cast<float>(config.ae.sampleRate) < 9.0e18f))
            throw Supertonic3Error::inferenceFailed("duration_predictor", "predicted duration " +
                                                                              floatDecimalText(duration) +
                                                                              " s has no representable sample count");
    }

    const auto textEncoder = store_->textEncoder();
    const auto textOutputs = predict("text_encoder", *textEncoder,
                                     {{"text_ids", textIds}, {"text_mask", textMask}, {"style_ttl", styleTtl}});
    const auto textEmb = requiredOutput(*textOutputs, "text_encoder", "text_emb");

    const auto sample =
        Supertonic3LatentSampler::sampleNoisyLatent(durations, config.ae.sampleRate, config.ae.baseChunkSize,
                                                    config.ttl.chunkCompressFactor, config.ttl.latentDim, noise_);
    const auto [batch, channels, frames] = sample.dims;
    // Chosen once, before the loop, so all steps run on the same model at the same length.
    const auto choice = store_->vectorEstimator(frames);
    const std::int64_t padded = choice.paddedLength;

    std::shared_ptr<MLMultiArray> latent;
    std::shared_ptr<MLMultiArray> latentMask;
    if (padded == frames) {
        latent = makeFloat32(sample.noisyLatent, {batch, channels, frames});
        latentMask = makeFloat32(sample.latentMask, {batch, 1, frames});
    } else {
        // Padding goes in at the end of each channel's row, not at the end of the whole list, or
        // the channels would shift against each other. With batch 1, 144 channels, 200 frames and
        // a padded length of 256, 28800 values become 36864. The mask gets zeros in the same added
        // frames.
        latent =
            makeFloat32(paddedRows(sample.noisyLatent, batch * channels, frames, padded), {batch, channels, padded});
        latentMask = makeFloat32(paddedRows(sample.latentMask, batch, frames, padded), {batch, 1, padded});
    }

    const auto totalStep = makeFloat32({static_cast<float>(totalSteps)}, {1});
    // Steps count from 0, so 5 steps send 0 to 4 with a total of 5. With zero steps the body never
    // runs and the noise itself goes on to the vocoder.
    for (int step = 0; step < totalSteps; ++step) {
        const auto outputs = predict("vector_estimator", *choice.model,
                                     {{"noisy_latent", latent},
                                      {"text_emb", textEmb},
                                      {"style_ttl", styleTtl},
                                      {"latent_mask", latentMask},
                                      {"text_mask", textMask},
                                      {"current_step", makeFloat32({static_cast<float>(step)}, {1})},
                                      {"total_step", totalStep}});
        // The output becomes the next step's input, so it must have the input's shape again. The
        // shared pointer keeps the array alive after `outputs` is destroyed at the end of the
        // step.
        latent = reshape(requiredOutput(*outputs, "vector_estimator", "denoised_latent"), {batch, channels, padded});
    }
    // Undoes the padding before the vocoder, which would otherwise be given the added frames too.
    // From each row of 256 the first 200 are kept; extractFloats has already put the values in
    // row-major order, so the row offsets hold whatever the strides were.
    if (padded != frames) {
        const std::vector<float> values = Supertonic3MultiArray::extractFloats(*latent);
        std::vector<float> cut(static_cast<std::size_t>(batch * channels * frames));
        for (std::int64_t row = 0; row < batch * channels; ++row)
            std::copy_n(values.begin() + row * padded, frames, cut.begin() + row * frames);
        latent = makeFloat32(cut, {batch, channels, frames});
    }

    const auto vocoder = store_->vocoder();
    const auto wavOutputs = predict("vocoder", *vocoder, {{"latent", latent}});
    std::vector<float> wav = Supertonic3MultiArray::extractFloats(*requiredOutput(*wavOutputs, "vocoder", "wav"));

    const float duration = durations.empty() ? 0.0f : durations.front();
    // Rounds down to whole samples: 1.5 s at a rate of 24000 gives 36000. The limit test on the
    // durations keeps this product within the int64 range.
    const auto target = static_cast<std::int64_t>(static_cast<float>(config.ae.sampleRate) * duration);
    const std::int64_t kept = std::min(static_cast<std::int64_t>(wav.size()), target);
    // Trimming only shortens; a waveform below the target is returned as it is, without added
    // silence. When `kept` is 0, because there is no duration or no sample, nothing is cut.
    if (kept >= 1) wav.resize(static_cast<std::size_t>(kept));
    return {std::move(wav), duration};
}

std::unique_ptr<MLFeatureProvider> Supertonic3Synthesizer::predict(const std::string& stage, const MLModel& model,
                                                                   const Inputs& inputs) {
    // Built outside the try, so only errors from the prediction itself are reported as
    // inferenceFailed.
    const platform::coreml::MLDictionaryFeatureProvider provider(inputs);
    try {
        return model.prediction(provider);
    } catch (const std::exception& error) {
        throw Supertonic3Error::inferenceFailed(stage, error.what());
    }
}

std::shared_ptr<MLMultiArray> Supertonic3Synthesizer::reshape(const std::shared_ptr<MLMultiArray>& array,
                                                              const Shape& shape) {
    std::int64_t count = 1;
    // Starting from 1 makes an empty shape ask for one element, as the array builders do.
    for (std::int64_t size : shape) count *= size;
    if (count != array->count())
        throw Supertonic3Error::invalidTensorShape("vector_estimator", Supertonic3Error::listText(shape),
                                                   "count=" + std::to_string(array->count()));
    // Handing the model's own output on saves a copy of the latent per step.
    if (array->shape() == shape && array->dataType() == MLMultiArrayDataType::float32) return array;
    // Taken for another element type or for the same values under another shape, for example {144,
    // 256} in place of {1, 144, 256}. The counts are known to be equal here.
    return Supertonic3MultiArray::makeFloat32(Supertonic3MultiArray::extractFloats(*array), shape);
}

namespace {

// Shared by both builders: runs `make` at once and rewords only a Supertonic3Error, keeping its
// message in brackets; other exceptions pass through.
template <class Make>
std::shared_ptr<MLMultiArray> builtTensor(std::size_t valueCount, const Shape& shape, Make make) {
    try {
        return make();
    } catch (const Supertonic3Error& error) {
        throw Supertonic3Error::invalidTensorShape("tensor", Supertonic3Error::listText(shape),
                                                   "len=" + std::to_string(valueCount) + " (" + error.what() + ")");
    }
}

} // namespace

std::shared_ptr<MLMultiArray> Supertonic3Synthesizer::makeInt32(const std::vector<std::int32_t>& values,
                                                                const Shape& shape) {
    // The qualified name matters: a bare makeInt32 here would be this method calling itself.
    return builtTensor(values.size(), shape, [&] { return Supertonic3MultiArray::makeInt32(values, shape); });
}

std::shared_ptr<MLMultiArray> Supertonic3Synthesizer::makeFloat32(const std::vector<float>& values,
                                                                  const Shape& shape) {
    return builtTensor(values.size(), shape, [&] { return Supertonic3MultiArray::makeFloat32(values, shape); });
}

} // namespace korvane
