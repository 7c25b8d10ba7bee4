/*
 * Loads the Core ML stages of the synthesis and runs them in sequence, from token ids and a style
 * vector to audio samples. The constructor fills a map of models by key, and predict looks stages
 * up there, adapts their inputs and records their time. In run, the encoder, duration, alignment
 * and prosody stages are common to every input. After them the work splits: a fast path uses the
 * native source, a fixed-size decoder and a generator, while the other goes through the noise,
 * vocoder and tail models. Both end in the same check of the samples.
 */
#include "Korvane/TTS/RaruraVav/V3/RaruraVavV3Pipeline.h"

#include "Korvane/Shared/CancellationError.h"
#include "Korvane/TTS/RaruraVav/V3/RaruraVavV3Arrays.h"
#include "Korvane/TTS/RaruraVav/V3/RaruraVavV3Assets.h"
#include "Korvane/TTS/RaruraVav/V3/RaruraVavV3Error.h"
#include "Korvane/TTS/RaruraVav/V3/RaruraVavV3PipelineSteps.h"
#include "platform/coreml/MLDictionaryFeatureProvider.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLMultiArray.h"
#include "platform/foundation/FileContents.h"
#include "platform/foundation/Uuid.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <system_error>

namespace korvane {

namespace fs = std::filesystem;
using platform::coreml::MLComputeUnits;
using platform::coreml::MLFeatureProvider;
using platform::coreml::MLModel;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;
using platform::foundation::itemExists;
using Arrays = RaruraVavV3Arrays;
using Steps = RaruraVavV3PipelineSteps;

namespace {

constexpr std::int64_t tokenWidth = 768;
constexpr std::int64_t samplesPerFrame = 600;

// File system errors are dropped because this runs in a destructor and in a catch handler, where a
// second exception would end the process or hide the first.
void removeQuietly(const fs::path& path) {
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

// The reference owns nothing, so run keeps each feature provider in a local variable for as long
// as it reads an output from it.
const MLMultiArray& output(const MLFeatureProvider& features, const std::string& name) {
    auto value = features.featureValue(name);
    if (!value || !value->multiArrayValue()) throw RaruraVavV3Error::missingOutput(name);
    return *value->multiArrayValue();
}

const MLMultiArray* optionalOutput(const MLFeatureProvider& features, const std::string& name) {
    auto value = features.featureValue(name);
    return value && value->multiArrayValue() ? value->multiArrayValue().get() : nullptr;
}

Arrays::Array f16Copy(const MLMultiArray& array) {
    return Arrays::float16Array(array.shape(), array);
}
Arrays::Array f32Copy(const MLMultiArray& array) {
    return Arrays::float32Array(array.shape(), array);
}

Arrays::Array filled(const Arrays::Shape& shape, float value, bool half) {
    std::int64_t count = 1;
    for (auto dimension : shape) count *= dimension;
    std::vector<float> values(static_cast<std::size_t>(count), value);
    return half ? Arrays::float16Array(shape, values) : Arrays::float32Array(shape, values);
}

// Curves shorter than a decoder bucket's 2e points are padded with zeros.
Arrays::Array resizedCurve(const MLMultiArray& curve, std::int64_t length) {
    // A one-dimensional curve is given a leading dimension of 1 for resizeTime and flattened again
    // afterwards, so the decoder receives the same rank that the prosody model produced.
    if (curve.shape().size() == 1) {
        auto flat = Arrays::float16Array({1, curve.count()}, curve);
        auto resized = Steps::resizeTime(*flat, length);
        return Arrays::float16Array({length}, *resized);
    }
    return Steps::resizeTime(curve, length);
}

} // namespace

RaruraVavV3Pipeline::~RaruraVavV3Pipeline() = default;

// Prefers the compiled bundle and falls back to compiling the package beside it. Something at the
// bundle's path that isCompiledBundle rejects is deleted first, since it would block the later
// rename. With neither form present the result is missingModel.
std::shared_ptr<MLModel> RaruraVavV3Pipeline::open(const fs::path& folder, const std::string& name,
                                                   MLComputeUnits units, bool lowPrecision) {
    const fs::path compiled = folder / (name + ".mlmodelc");
    const fs::path package = folder / (name + ".mlpackage");
    platform::coreml::MLModelConfiguration configuration;
    configuration.computeUnits = units;
    configuration.allowLowPrecisionAccumulationOnGPU = lowPrecision;

    if (RaruraVavV3Assets::isCompiledBundle(compiled)) {
        try {
            return std::make_shared<MLModel>(compiled, configuration);
        } catch (...) {
            // A broken bundle is rebuilt from its package when there is one.
            removeQuietly(compiled);
            // Without a package there is nothing to rebuild from, so the original load error goes
            // to the caller.
            if (!itemExists(package)) throw;
        }
    } else if (itemExists(compiled)) {
        removeQuietly(compiled);
    }
    if (!itemExists(package)) throw RaruraVavV3Error::missingModel(name);

    const fs::path temporary = MLModel::compileModel(package);
    // The bundle is copied to a uniquely named sibling and then renamed. The sibling shares the
    // target's folder, so other loaders never see a half-copied bundle under the final name, and
    // two loaders do not write into the same staging folder.
    fs::path staging = compiled;
    staging += "." + platform::foundation::Uuid::random().uuidString();
    struct Cleanup {
        fs::path temporary, staging;
        // Runs on success and on every exception after compilation. After a successful rename the
        // staging path no longer exists and its removal does nothing. The parent folder goes last
        // because remove deletes only an empty directory.
        ~Cleanup() {
            removeQuietly(staging);
            removeQuietly(temporary);
            // The compiler made a private folder for the bundle.
            std::error_code ignored;
            fs::remove(temporary.parent_path(), ignored);
        }
    } cleanup{temporary, staging};
    fs::copy(temporary, staging, fs::copy_options::recursive);
    std::error_code moveError;
    // Renaming onto a non-empty directory fails, which is what happens when another loader was
    // faster. The error is then ignored and that loader's bundle is opened below.
    fs::rename(staging, compiled, moveError);
    // Another loader of the same cache may have installed it first.
    if (moveError && !RaruraVavV3Assets::isCompiledBundle(compiled))
        throw fs::filesystem_error("cannot install compiled bundle", staging, compiled, moveError);
    return std::make_shared<MLModel>(compiled, configuration);
}

// Loads everything up front, so a missing model fails here and not in the middle of a run. The
// seven base models are needed even with the fast path, because inputs larger than the largest
// bucket fall back to them.
RaruraVavV3Pipeline::RaruraVavV3Pipeline(const fs::path& baseDirectory, const fs::path& fastDirectory,
                                         const fs::path& decoderDirectory, const RaruraVavComputeUnits& units) {
    albertBuckets_ = Steps::buckets(fastDirectory, "KokoroAlbert_");
    if (albertBuckets_.empty()) throw RaruraVavV3Error::missingModel("Static buckets");

    const std::pair<const char*, MLComputeUnits> stages[] = {
        {"Albert", units.albert},   {"PostAlbert", units.postAlbert}, {"Alignment", units.alignment},
        {"Prosody", units.prosody}, {"Noise", units.noise},           {"Vocoder", units.vocoder},
        {"Tail", units.tail}};
    for (const auto& [key, stageUnits] : stages) {
        std::string name = std::string("Kokoro") + key;
        std::string_view k(key);
        // Only the file name gets the suffix; the map key stays "Prosody", "Noise" or "Tail",
        // which is what predict is called with.
        if (k == "Prosody" || k == "Noise" || k == "Tail") name += "_v2";
        models_[key] = open(baseDirectory, name, stageUnits, true);
    }
    for (auto n : albertBuckets_)
        models_["Albert_" + std::to_string(n)] =
            open(fastDirectory, "KokoroAlbert_" + std::to_string(n), MLComputeUnits::cpuAndNeuralEngine, false);

    // The fast path's models suit a GPU tail only; otherwise nothing of it is
    // loaded or read.
    if (units.tail != MLComputeUnits::cpuAndGPU) return;
    // If the constructor returned before this point, source_ and decoderBuckets_ stay empty, and
    // run takes that as the sign to use the noise and vocoder models.
    source_.emplace(fastDirectory / "native-source.json");
    decoderBuckets_ = Steps::buckets(decoderDirectory, "KokoroDecoderPre_");
    if (decoderBuckets_.empty()) throw RaruraVavV3Error::missingModel("Static buckets");
    for (auto e : decoderBuckets_)
        models_["Decoder_" + std::to_string(e)] =
            open(decoderDirectory, "KokoroDecoderPre_" + std::to_string(e), MLComputeUnits::cpuAndNeuralEngine, false);
    models_["SourceGenerator"] = open(fastDirectory, "KokoroSourceGenerator", MLComputeUnits::cpuAndGPU, false);
}

// Converts inputs to the float type the model declares and passes undeclared names through
// unchanged. Only this call's copy of the map is altered, so arrays that run shares between stages
// keep their type. The recorded milliseconds include the conversion, and nothing is recorded when
// the prediction throws.
std::unique_ptr<MLFeatureProvider> RaruraVavV3Pipeline::predict(const std::string& key, Inputs inputs,
                                                                std::map<std::string, double>& timings,
                                                                const std::stop_token& stopToken) const {
    auto found = models_.find(key);
    if (found == models_.end()) throw RaruraVavV3Error::missingModel(key);
    const MLModel& model = *found->second;
    auto start = std::chrono::steady_clock::now();
    const auto& declared = model.modelDescription().inputDescriptionsByName;
    for (auto& [name, array] : inputs) {
        auto description = declared.find(name);
        if (description == declared.end() || description->second.type != platform::coreml::MLFeatureType::multiArray)
            continue;
        auto type = description->second.multiArrayConstraint.dataType;
        if (type == MLMultiArrayDataType::float16 && array->dataType() != MLMultiArrayDataType::float16)
            array = f16Copy(*array);
        else if (type == MLMultiArrayDataType::float32 && array->dataType() != MLMultiArrayDataType::float32)
            array = f32Copy(*array);
    }
    // Checked directly before the prediction, which itself is not interrupted; a stop requested
    // meanwhile takes effect at the next stage.
    if (stopToken.stop_requested()) throw CancellationError();
    platform::coreml::MLDictionaryFeatureProvider provider(inputs);
    auto result = model.prediction(provider);
    timings[key] = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    return result;
}

RaruraVavV3Pipeline::Result RaruraVavV3Pipeline::run(const std::vector<std::int32_t>& inputIds,
                                                     const std::vector<float>& style, float speed,
                                                     const std::vector<RaruraVavPauses::Span>& pauses,
                                                     std::stop_token stopToken) {
    Result result;
    auto& timings = result.timings;
    const auto n = static_cast<std::int64_t>(inputIds.size());
    auto ids = Arrays::int32Array({1, n}, inputIds);
    auto mask = Arrays::int32Array({1, n}, std::vector<std::int32_t>(inputIds.size(), 1));
    // style has to hold 256 values: the first 128 are the timbre, the next 128 the prosody style.
    // No length check precedes these iterators.
    const std::vector<float> timbre(style.begin(), style.begin() + 128);
    const std::vector<float> prosodyStyle(style.begin() + 128, style.begin() + 256);
    auto styleS = Arrays::float16Array({1, 128}, prosodyStyle);
    auto styleTimbre = Arrays::float16Array({1, 128}, timbre);
    auto speedArray = Arrays::float16Array({1}, std::vector<float>{speed});

    // Text encoder: the smallest fixed-length bucket that fits, padded and
    // cut back at once; the flexible base model above the largest.
    Array bertDur;
    // find_if returns the first fit, which is the smallest only while the buckets are in ascending
    // order. With buckets of 64 and 128, for instance, 50 ids take the 64 model with 14 zero ids
    // appended and a mask of 50 ones.
    auto bucket = std::find_if(albertBuckets_.begin(), albertBuckets_.end(), [&](auto b) { return b >= n; });
    if (bucket != albertBuckets_.end()) {
        const std::int64_t b = *bucket;
        std::vector<std::int32_t> padded(inputIds);
        padded.resize(static_cast<std::size_t>(b), 0);
        std::vector<std::int32_t> bucketMask(static_cast<std::size_t>(b), 0);
        std::fill_n(bucketMask.begin(), n, 1);
        auto features = predict("Albert_" + std::to_string(b),
                                {{"input_ids", Arrays::int32Array({1, b}, padded)},
                                 {"attention_mask", Arrays::int32Array({1, b}, bucketMask)}},
                                timings, stopToken);
        auto values = Arrays::readFloats(output(*features, "bert_dur"));
        // The output is laid out token by token, 768 values each, so dropping the tail removes
        // exactly the padding tokens. For 50 ids, 50 x 768 = 38400 values remain.
        if (static_cast<std::int64_t>(values.size()) < n * tokenWidth)
            throw RaruraVavV3Error::invalidInput("Invalid encoder output");
        values.resize(static_cast<std::size_t>(n * tokenWidth));
        bertDur = Arrays::float16Array({1, n, tokenWidth}, values);
    } else {
        auto features = predict("Albert", {{"input_ids", ids}, {"attention_mask", mask}}, timings, stopToken);
        bertDur = f16Copy(output(*features, "bert_dur"));
    }

    auto post = predict("PostAlbert",
                        {{"bert_dur", bertDur},
                         {"input_ids", ids},
                         {"attention_mask", mask},
                         {"style_s", styleS},
                         {"speed", speedArray}},
                        timings, stopToken);
    auto durations = Steps::durations(Arrays::readFloats(output(*post, "duration")));
    if (static_cast<std::int64_t>(durations.size()) != n && !durations.empty())
        throw RaruraVavV3Error::invalidInput("Invalid predicted durations");
    // Pauses are applied before the frames are counted and before alignment, so both work from the
    // durations as apply leaves them.
    auto pauseFrames = RaruraVavPauses::apply(pauses, durations);
    const std::int64_t frames = Steps::acousticFrames(durations);

    auto d = f16Copy(output(*post, "d"));
    auto tEn = f16Copy(output(*post, "t_en"));
    auto aligned = predict("Alignment", {{"pred_dur", Arrays::int32Array({1, n}, durations)}, {"d", d}, {"t_en", tEn}},
                           timings, stopToken);
    auto asr = f16Copy(output(*aligned, "asr"));
    auto en = f16Copy(output(*aligned, "en"));

    auto prosody = predict("Prosody", {{"en", en}, {"style_s", styleS}}, timings, stopToken);
    const MLMultiArray& f0Output = output(*prosody, "F0");
    const MLMultiArray& nOutput = output(*prosody, "N");
    Array f0 = f32Copy(f0Output);
    Array noiseCurve = f32Copy(nOutput);
    // The silenced curves replace f0 and noiseCurve before the half-precision copies are made, so
    // both synthesis paths receive the pauses.
    if (!pauseFrames.empty()) {
        auto f0Values = Arrays::readFloats(f0Output);
        auto nValues = Arrays::readFloats(nOutput);
        RaruraVavPauses::silence(f0Values, nValues, pauseFrames, durations);
        f0 = Arrays::float32Array(f0Output.shape(), f0Values);
        noiseCurve = Arrays::float32Array(nOutput.shape(), nValues);
    }
    auto f0h = f16Copy(*f0);
    auto nh = f16Copy(*noiseCurve);

    auto decoderBucket =
        std::find_if(decoderBuckets_.begin(), decoderBuckets_.end(), [&](auto e) { return e >= frames; });
    // A sequence longer than the largest decoder bucket takes the other branch, as does a pipeline
    // built without the fast path.
    if (decoderBucket != decoderBuckets_.end() && source_) {
        const std::int64_t e = *decoderBucket;
        auto start = std::chrono::steady_clock::now();
        auto waveform = source_->waveform(Arrays::readFloats(*f0));
        auto spectrum = source_->spectrum(waveform);
        // F0 has two values per acoustic frame, 300 samples each, and the spectrum advances 5
        // samples: 2 x 300 / 5 = 120 columns per frame, plus one. For 100 frames that is 12001
        // columns and 264022 values. An F0 curve of any length other than 2 x frames fails this
        // test.
        const std::int64_t harFrames = 120 * frames + 1;
        if (static_cast<std::int64_t>(spectrum.size()) != 22 * harFrames)
            throw RaruraVavV3Error::invalidInput("Invalid F0 output");
        auto har = Arrays::float32Array({1, 22, harFrames}, spectrum);
        timings["NativeSource"] =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();

        // The decoder has a fixed size, so its inputs are stretched to e frames, or 2e curve
        // points, and the mask marks the real ones. Its features are cut back to 2 x frames below,
        // so that the padding never reaches the generator.
        std::vector<float> decoderMask(static_cast<std::size_t>(e), 0.0f);
        std::fill_n(decoderMask.begin(), frames, 1.0f);
        auto decoded = predict("Decoder_" + std::to_string(e),
                               {{"asr", Steps::resizeTime(*asr, e)},
                                {"F0_curve", resizedCurve(*f0h, 2 * e)},
                                {"N_pred", resizedCurve(*nh, 2 * e)},
                                {"style_timbre", styleTimbre},
                                {"mask", Arrays::float16Array({1, 1, e}, decoderMask)}},
                               timings, stopToken);
        auto features = Steps::resizeTime(output(*decoded, "features"), 2 * frames);

        const auto& declared = models_.at("SourceGenerator")->modelDescription().inputDescriptionsByName;
        Inputs inputs;
        // The declared inputs tell two generator interfaces apart: one takes the whole style
        // vector and three all-ones masks at the rates of the features, ten times that and the
        // spectrum; the other takes only the timbre half.
        if (declared.count("ref_s")) {
            inputs = {{"x_pre", features},
                      {"har", har},
                      {"ref_s", Arrays::float32Array({1, 256}, style)},
                      {"mask", filled({1, 1, 2 * frames}, 1.0f, false)},
                      {"mask_x10", filled({1, 1, 20 * frames}, 1.0f, false)},
                      {"mask_x60", filled({1, 1, harFrames}, 1.0f, false)}};
        } else {
            inputs = {{"features", features}, {"har", har}, {"style_timbre", styleTimbre}};
        }
        if (auto weights = declared.find("weights_x10"); weights != declared.end()) {
            // Newer generators take the weights as [1, 1, L]; a declared
            // shape too short to tell keeps the older [1, L, 1].
            const auto& shape = weights->second.multiArrayConstraint.shape;
            const bool flat = weights->second.type == platform::coreml::MLFeatureType::multiArray &&
                              shape.size() >= 2 && shape[1] == 1;
            auto layout = [&](std::int64_t length) -> Arrays::Shape {
                return flat ? Arrays::Shape{1, 1, length} : Arrays::Shape{1, length, 1};
            };
            // The fill value is 2^-10, which half precision represents exactly.
            inputs["weights_x10"] = filled(layout(20 * frames), 0.0009765625f, true);
            inputs["weights_x60"] = filled(layout(harFrames), 0.0009765625f, true);
        }
        auto generated = predict("SourceGenerator", inputs, timings, stopToken);
        // Generators differ in how far they go. A finished signal under either name is used as it
        // is, while "x_pre" still has to pass through the Tail model. If none of the three exists,
        // the error names "x_pre".
        if (const auto* audio = optionalOutput(*generated, "audio")) {
            result.samples = Arrays::readFloats(*audio);
        } else if (const auto* wave = optionalOutput(*generated, "waveform")) {
            result.samples = Arrays::readFloats(*wave);
        } else if (const auto* pre = optionalOutput(*generated, "x_pre")) {
            auto tail = predict("Tail", {{"x_pre", f32Copy(*pre)}}, timings, stopToken);
            result.samples = Arrays::readFloats(output(*tail, "audio"));
        } else {
            throw RaruraVavV3Error::missingOutput("x_pre");
        }
        result.usedFastVocoder = true;
    } else {
        // This path works on the true length: no padding, no mask and nothing to cut back.
        auto noise =
            predict("Noise", {{"F0_curve", f32Copy(*f0)}, {"style_timbre", Arrays::float32Array({1, 128}, timbre)}},
                    timings, stopToken);
        auto source0 = f16Copy(output(*noise, "x_source_0"));
        auto source1 = f16Copy(output(*noise, "x_source_1"));
        auto vocoded = predict("Vocoder",
                               {{"asr", asr},
                                {"F0_curve", f0h},
                                {"N_pred", nh},
                                {"style_timbre", styleTimbre},
                                {"x_source_0", source0},
                                {"x_source_1", source1}},
                               timings, stopToken);
        auto tail = predict("Tail", {{"x_pre", f32Copy(output(*vocoded, "x_pre"))}}, timings, stopToken);
        result.samples = Arrays::readFloats(output(*tail, "audio"));
        result.usedFastVocoder = false;
    }

    // Both paths must deliver 600 samples per acoustic frame, so 100 frames mean exactly 60000
    // samples. A wrong length or a single NaN or infinity rejects the whole result, and no partial
    // audio is returned.
    if (static_cast<std::int64_t>(result.samples.size()) != samplesPerFrame * frames ||
        !std::all_of(result.samples.begin(), result.samples.end(), [](float s) { return std::isfinite(s); }))
        throw RaruraVavV3Error::invalidInput("Invalid audio output");
    result.acousticFrames = frames;
    result.predictedDurations = std::move(durations);
    return result;
}

} // namespace korvane
