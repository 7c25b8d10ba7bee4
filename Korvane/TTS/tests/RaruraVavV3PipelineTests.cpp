/*
 * Runs the V3 pipeline end to end on tiny generated models and checks which stages ran, how many
 * frames and samples came out and how failures surface. A test fills a Script, lets writeModels
 * lay out the base, fast and decoder folders under one temporary root, then loads a pipeline from
 * them and usually runs it under its lock. Most stub outputs are constants of fixed shape, so the
 * Script has to agree with the frame total that the run will reach. The keys in the result's
 * timings tell the fast path from the standard one. Where padding, masks or cut lengths matter,
 * stubs that compute from their inputs take the place of the constant ones.
 */
#include "Korvane/Shared/CancellationError.h"
#include "Korvane/TTS/RaruraVav/Assets/RaruraVavVoicePack.h"
#include "Korvane/TTS/RaruraVav/Pipeline/RaruraVavModelStore.h"
#include "Korvane/TTS/RaruraVav/RaruraVavError.h"
#include "Korvane/TTS/RaruraVav/RaruraVavManager.h"
#include "Korvane/TTS/RaruraVav/V3/RaruraVavV3Error.h"
#include "Korvane/TTS/RaruraVav/V3/RaruraVavV3NativeSource.h"
#include "Korvane/TTS/RaruraVav/V3/RaruraVavV3Pipeline.h"
#include "Korvane/TTS/tests/RaruraVavStageModelWriter.h"
#include "platform/coreml/MLModelError.h"
#include "platform/coreml/testing/TestBundleWriter.h"
#include "platform/coreml/testing/TestPackageWriter.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <optional>

namespace korvane {
namespace {

namespace fs = std::filesystem;
using platform::coreml::MLComputeUnits;
using platform::coreml::testing::TestBundleWriter;
using platform::coreml::testing::TestPackageWriter;
using platform::coreml::testing::WeightDataType;
using testing::dims;
using testing::filledWith;
using testing::idsAndMask;
using testing::Output;
using testing::writeModel;

// Describes the stub models of one test. The defaults give two tokens and T = 100 frames, which
// fits encoder bucket 16 and decoder bucket 128 and so leads to the fast path when the tail runs
// on the GPU.
struct Script {
    // One value per token, returned as it stands by the PostAlbert stub whatever the encoder gave.
    std::vector<double> durations{50, 50};
    // Sizes in tokens. An empty list writes no fixed-size encoder, and the load then fails.
    std::vector<std::int64_t> albertBuckets{16, 32, 64};
    // Sizes in acoustic frames, compared with T after pauses have been applied.
    std::vector<std::int64_t> decoderBuckets{128, 256};
    // Outputs of the source generator; empty means "audio" of 600T samples.
    std::vector<Output> generatorOutputs;
    // Input declarations of the source generator as program text. Empty selects features, har and
    // style_timbre with open lengths.
    std::string generatorInputs;
    // Added to the 600T samples of both the generator and the tail, so either path can be given
    // audio of the wrong length.
    std::int64_t audioSamplesOffset = 0;
    // Set: the encoders and PostAlbert echo their inputs (below) and the
    // run is expected to have this many frames.
    std::optional<std::int64_t> echoFrames;
    // Set: the frame count after the pause step, when pauses change it.
    std::optional<std::int64_t> framesAfterPauses;
};

// An encoder whose every value is the mean over the bucket of 10 * id + mask,
// so that the padding ids and the mask show in the durations.
void writeEchoEncoder(const fs::path& folder, const std::string& name, const std::string& length) {
    // "?" leaves the length open, as the base encoder needs, and a number fixes it for a bucket.
    const std::string shape = "[1, " + length + "]";
    // Multiplying by zero keeps the shape of the bucket but drops its content, and adding the mean
    // then sets every position to the same level. Tiling that level over 768 features lets a later
    // mean over the last axis give it back unchanged. A kept token of id 1 counts 10 * 1 + 1 = 11,
    // and a padded one with id 0 and mask 0 counts 0.
    TestBundleWriter(
        R"(program(1.3)
{
    func main<ios18>(tensor<int32, )" +
        shape + R"(> input_ids, tensor<int32, )" + shape + R"(> attention_mask) {
            int32 ten = const()[name = string("ten"), val = int32(10)];
            tensor<int32, )" +
        shape + R"(> scaled = mul(x = input_ids, y = ten)[name = string("scaled")];
            tensor<int32, )" +
        shape + R"(> marked = add(x = scaled, y = attention_mask)[name = string("marked")];
            string to_fp16 = const()[name = string("to_fp16"), val = string("fp16")];
            tensor<fp16, )" +
        shape + R"(> values = cast(dtype = to_fp16, x = marked)[name = string("values")];
            fp16 mean = reduce_mean(x = values)[name = string("mean")];
            tensor<fp16, )" +
        shape + R"(> level = mul(x = values, y = fp16(0x0p+0))[name = string("level")];
            tensor<fp16, )" +
        shape + R"(> filled = add(x = level, y = mean)[name = string("filled")];
            tensor<fp16, [1, )" +
        length + R"(, 1]> column = expand_dims(axes = tensor<int32, [1]>([2]), x = filled)[name = string("column")];
            tensor<fp16, [1, )" +
        length +
        R"(, 768]> bert_dur = tile(reps = tensor<int32, [3]>([1, 1, 768]), x = column)[name = string("bert_dur")];
        } -> (bert_dur);
}
)")
        .write(folder, name);
}

// GoogleTest builds a new fixture for each test, so folders are not shared between tests. Within
// one test the root stays the same, which is why loops over several cases clear it themselves.
class RaruraVavV3PipelineTest : public ::testing::Test {
protected:
    fs::path base() const { return root / "base"; }
    fs::path fast() const { return root / "fast"; }
    fs::path decoder() const { return root / "decoder"; }

    // Rounds half away from zero like the pipeline's own duration step, but neither raises a
    // duration to 1 nor applies the cap, so a script can describe totals that the run refuses.
    std::int64_t frames(const Script& script) const {
        std::int64_t total = 0;
        for (double d : script.durations) total += static_cast<std::int64_t>(std::lround(d));
        return total;
    }

    // Writes the stages of both paths for the same T, whichever one the run will take. Tests that
    // swap, remove or break a bundle do so after this call and before load, since the pipeline
    // reads the folders when it is constructed.
    void writeModels(const Script& script) {
        for (const auto& folder : {base(), fast(), decoder()}) fs::create_directories(folder);
        const auto tokens = static_cast<std::int64_t>(script.durations.size());
        // The first value that is set wins: echo frames, then frames after pauses, then the sum of
        // the durations. The floor of 1 keeps the constant shapes from having a zero axis.
        const std::int64_t t =
            script.echoFrames.value_or(script.framesAfterPauses.value_or(std::max<std::int64_t>(frames(script), 1)));
        // One frame is 600 samples, so T = 100 gives 60000.
        const auto audio = filledWith(600 * t + script.audioSamplesOffset, 0.25);

        // In echo mode the script's durations have no effect: they come out of the encoder's
        // values, and echoFrames has to state the total that those will add up to.
        if (script.echoFrames) {
            writeEchoEncoder(base(), "KokoroAlbert", "?");
            for (auto b : script.albertBuckets)
                writeEchoEncoder(fast(), "KokoroAlbert_" + std::to_string(b), std::to_string(b));
            // The durations are the encoder's values: one per token it kept.
            TestBundleWriter(R"(program(1.3)
{
    func main<ios18>(tensor<fp16, [1, ?, 768]> bert_dur, tensor<int32, [1, ?]> input_ids, tensor<int32, [1, ?]> attention_mask, tensor<fp16, [1, 128]> style_s, tensor<fp16, [1]> speed) {
            tensor<fp16, [1, ?]> duration = reduce_mean(axes = tensor<int32, [1]>([2]), keep_dims = bool(false), x = bert_dur)[name = string("duration")];
            tensor<fp16, [1, 4, 4]> d = const()[name = string("d"), val = {{d}}];
            tensor<fp16, [1, 4, 4]> t_en = const()[name = string("t_en"), val = {{t_en}}];
        } -> (duration, d, t_en);
}
)")
                .addWeight("d", WeightDataType::fp16, {1, 4, 4}, filledWith(16, 0.1))
                .addWeight("t_en", WeightDataType::fp16, {1, 4, 4}, filledWith(16, 0.1))
                .write(base(), "KokoroPostAlbert");
        } else {
            // Two steps are enough for any number of tokens, because the PostAlbert stub takes a
            // bert_dur of any length and returns constants.
            writeModel(base(), "KokoroAlbert", idsAndMask, {{"bert_dur", {1, 2, 768}, filledWith(2 * 768, 0.5)}});
            for (auto b : script.albertBuckets)
                writeModel(fast(), "KokoroAlbert_" + std::to_string(b), idsAndMask,
                           {{"bert_dur", {1, b, 768}, filledWith(b * 768, 0.5)}});
        }
        // The duration output has a fixed length of one entry per scripted token, so tests pass as
        // many ids as the script has durations.
        if (!script.echoFrames)
            writeModel(base(), "KokoroPostAlbert",
                       "tensor<fp16, [1, ?, ?]> bert_dur, " + idsAndMask +
                           ", tensor<fp16, [1, 128]> style_s, tensor<fp16, [1]> speed",
                       {{"duration", {1, tokens}, script.durations},
                        {"d", {1, 4, 4}, filledWith(16, 0.1)},
                        {"t_en", {1, 4, 4}, filledWith(16, 0.1)}});
        writeModel(base(), "KokoroAlignment",
                   "tensor<int32, [1, ?]> pred_dur, tensor<fp16, [1, ?, ?]> d, tensor<fp16, [1, ?, ?]> t_en",
                   {{"asr", {1, 4, t}, filledWith(4 * t, 0.2)}, {"en", {1, 4, t}, filledWith(4 * t, 0.3)}});
        // Both curves have two steps per frame, so T = 100 gives 200 values each. The decoder and
        // the generator's features use the same doubled axis.
        writeModel(base(), "KokoroProsody_v2", "tensor<fp16, [1, ?, ?]> en, tensor<fp16, [1, 128]> style_s",
                   {{"F0", {1, 2 * t}, filledWith(2 * t, 150.0)}, {"N", {1, 2 * t}, filledWith(2 * t, -1.0)}});
        // This stub declares fp32 for the pitch curve and the style, while the vocoder below takes
        // inputs of the same names as fp16, so each model has to be fed in its own declared type.
        writeModel(base(), "KokoroNoise_v2", "tensor<fp32, [1, ?]> F0_curve, tensor<fp32, [1, 128]> style_timbre",
                   {{"x_source_0", {1, 2, 2}, filledWith(4, 0.1)}, {"x_source_1", {1, 2, 2}, filledWith(4, 0.1)}});
        writeModel(base(), "KokoroVocoder",
                   "tensor<fp16, [1, ?, ?]> asr, tensor<fp16, [1, ?]> F0_curve, tensor<fp16, [1, ?]> N_pred, "
                   "tensor<fp16, [1, 128]> style_timbre, tensor<fp16, [1, ?, ?]> x_source_0, "
                   "tensor<fp16, [1, ?, ?]> x_source_1",
                   {{"x_pre", {1, 2, 2}, filledWith(4, 0.1)}});
        // The tail returns the finished audio whatever it is given, so the standard path and a
        // generator that stops at x_pre both end with the same sample count.
        writeModel(base(), "KokoroTail_v2", "tensor<fp32, [1, ?, ?]> x_pre",
                   {{"audio", {1, static_cast<std::int64_t>(audio.size())}, audio}});
        // A bucket of e frames gives 2e feature steps over 4 channels, which is 8e values: 1024
        // for bucket 128. The pipeline has to cut these back to 2T before the generator.
        for (auto e : script.decoderBuckets)
            writeModel(decoder(), "KokoroDecoderPre_" + std::to_string(e),
                       "tensor<fp16, [1, ?, ?]> asr, tensor<fp16, [1, ?]> F0_curve, tensor<fp16, [1, ?]> N_pred, "
                       "tensor<fp16, [1, 128]> style_timbre, tensor<fp16, [1, 1, ?]> mask",
                       {{"features", {1, 4, 2 * e}, filledWith(8 * e, 0.4)}});
        auto generatorOutputs = script.generatorOutputs;
        if (generatorOutputs.empty()) generatorOutputs = {{"audio", {1, 600 * t + script.audioSamplesOffset}, audio}};
        auto generatorInputs = script.generatorInputs.empty()
                                   ? "tensor<fp16, [1, ?, ?]> features, tensor<fp32, [1, 22, ?]> har, "
                                     "tensor<fp16, [1, 128]> style_timbre"
                                   : script.generatorInputs;
        writeModel(fast(), "KokoroSourceGenerator", generatorInputs, generatorOutputs);
        writeNativeSource();
    }

    // Writes the weights for the source stage that runs without a model bundle. They are flat
    // constants, since the tests look at lengths and at the path taken, not at the waveform.
    void writeNativeSource() {
        std::vector<float> basis(220, 0.05f);
        nlohmann::json document = {{"linear_weights", std::vector<float>(9, 0.1f)},
                                   {"linear_bias", 0.0},
                                   {"real_basis", basis},
                                   {"imag_basis", basis}};
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before a load can read it.
        std::ofstream(fast() / "native-source.json") << document.dump();
    }

    // The default units put the tail on the GPU, without which the fast path is not loaded. All
    // three folders have to exist by now.
    RaruraVavV3Pipeline load(const RaruraVavComputeUnits& units = RaruraVavComputeUnits::cpuAndGpu()) {
        return RaruraVavV3Pipeline(base(), fast(), decoder(), units);
    }

    // Runs with ids of 1, speed 1 and no pauses. The 256 style values cover the two halves of 128
    // that the models take as style_s and style_timbre.
    RaruraVavV3Pipeline::Result run(RaruraVavV3Pipeline& pipeline, std::size_t ids) {
        std::vector<std::int32_t> inputIds(ids, 1);
        // Held until the result is returned. Tests that take this lock themselves call
        // pipeline.run directly instead of this helper.
        std::lock_guard guard(pipeline.lock());
        return pipeline.run(inputIds, std::vector<float>(256, 0.1f), 1.0f, {});
    }

    platform::testing::TemporaryDirectory root;
};

TEST_F(RaruraVavV3PipelineTest, ShortInputTakesTheFastPathThroughTheSmallestDecoderBucket) {
    Script script; // two tokens of 50 frames: T = 100
    writeModels(script);
    auto pipeline = load();
    EXPECT_EQ(pipeline.albertBuckets(), (std::vector<std::int64_t>{16, 32, 64}));
    EXPECT_EQ(pipeline.decoderBuckets(), (std::vector<std::int64_t>{128, 256}));
    auto result = run(pipeline, 2);
    EXPECT_EQ(result.acousticFrames, 100);
    EXPECT_EQ(result.samples.size(), 60000u);
    EXPECT_TRUE(result.usedFastVocoder);
    EXPECT_EQ(result.predictedDurations, (std::vector<std::int32_t>{50, 50}));
    // A stage appears in the timings only if it ran, and bucketed stages carry their size in the
    // key, so these names show both the path and the buckets chosen.
    for (const char* key :
         {"Albert_16", "PostAlbert", "Alignment", "Prosody", "NativeSource", "Decoder_128", "SourceGenerator"})
        EXPECT_TRUE(result.timings.count(key)) << key;
    // Bucket 256 would fit T = 100 as well, so its absence shows that the smallest fit wins.
    for (const char* key : {"Albert", "Decoder_256", "Noise", "Vocoder", "Tail"})
        EXPECT_FALSE(result.timings.count(key)) << key;
}

TEST_F(RaruraVavV3PipelineTest, TokensRunTheSmallestAlbertBucketThatFits) {
    // Ids are all 1, so a kept token gives 11 and a padded one 0; the encoder
    // reports the mean over its bucket.
    struct Case {
        std::size_t ids;
        std::int64_t frames;
        std::int32_t duration; // per token
        const char* key;
    };
    // Five ids in bucket 16 round to 3 each, 15 frames in all. 32 ids fill their bucket exactly,
    // so the mean is 11 and the total 352; bucket 64 would give 352 / 64 = 5.5, rounded to 6. 70
    // ids exceed the largest bucket and go to the open-length base encoder, which pads nothing: 70
    // * 11 = 770.
    for (Case c : {Case{5, 15, 3, "Albert_16"}, Case{32, 352, 11, "Albert_32"}, Case{70, 770, 11, "Albert"}}) {
        SCOPED_TRACE(c.ids);
        // Removes the bundles of the previous case, whose constant shapes were made for another T.
        // writeModels creates the folders again.
        fs::remove_all(root.path());
        Script script;
        // Has to equal ids times duration, because the later stubs take their lengths from it.
        // Totals of 352 and 770 also exceed decoder bucket 256, so those cases finish on the
        // standard path.
        script.echoFrames = c.frames;
        writeModels(script);
        auto pipeline = load();
        auto result = run(pipeline, c.ids);
        // 55 / 16 = 3.4375: five ids padded by eleven zeros with a mask of
        // five ones; a mask of all ones or padding by the id would round up.
        EXPECT_EQ(result.predictedDurations, std::vector<std::int32_t>(c.ids, c.duration));
        EXPECT_EQ(result.acousticFrames, c.frames);
        EXPECT_TRUE(result.timings.count(c.key));
    }
}

TEST_F(RaruraVavV3PipelineTest, DecoderBucketGetsItsLengthsAndTheGeneratorTheTrueOnes) {
    Script script; // T = 100: bucket 128
    // The generator only accepts features cut back to 2T = 200 steps; its
    // audio moves off 0.25 unless the decoder saw a mask of exactly 100 ones.
    script.generatorInputs = "tensor<fp16, [1, 4, 200]> features, tensor<fp32, [1, 22, 12001]> har, "
                             "tensor<fp16, [1, 128]> style_timbre";
    writeModels(script);
    // The constant stub goes first, so that nothing of it remains beside the computing one written
    // under the same name.
    fs::remove_all(decoder() / "KokoroDecoderPre_128.mlmodelc");
    // The fixed shapes accept only inputs extended to the bucket: 128 frames for asr and mask, 256
    // steps for the curves. Every feature is set to the sum of the mask, so the number of ones
    // travels on to the generator.
    TestBundleWriter(R"(program(1.3)
{
    func main<ios18>(tensor<fp16, [1, 4, 128]> asr, tensor<fp16, [1, 256]> F0_curve, tensor<fp16, [1, 256]> N_pred, tensor<fp16, [1, 128]> style_timbre, tensor<fp16, [1, 1, 128]> mask) {
            fp16 ones = reduce_sum(x = mask)[name = string("ones")];
            tensor<fp16, [1, 4, 256]> unit = const()[name = string("unit"), val = {{unit}}];
            tensor<fp16, [1, 4, 256]> features = mul(x = unit, y = ones)[name = string("features")];
        } -> (features);
}
)")
        .addWeight("unit", WeightDataType::fp16, {1, 4, 256}, filledWith(1024, 1.0))
        .write(decoder(), "KokoroDecoderPre_128");
    fs::remove_all(fast() / "KokoroSourceGenerator.mlmodelc");
    // 0x1.9p+6 is 100, the expected sum of the mask. An exact mask gives offset 0 and leaves the
    // audio at 0.25, while a mask of 128 ones would give 28 and audio of 28.25.
    TestBundleWriter(R"(program(1.3)
{
    func main<ios18>()" +
                     script.generatorInputs + R"() {
            fp16 level = reduce_mean(x = features)[name = string("level")];
            fp16 offset = sub(x = level, y = fp16(0x1.9p+6))[name = string("offset")];
            tensor<fp16, [1, 60000]> base = const()[name = string("base"), val = {{base}}];
            tensor<fp16, [1, 60000]> audio = add(x = base, y = offset)[name = string("audio")];
        } -> (audio);
}
)")
        .addWeight("base", WeightDataType::fp16, {1, 60000}, filledWith(60000, 0.25))
        .write(fast(), "KokoroSourceGenerator");

    auto pipeline = load();
    auto result = run(pipeline, 2);
    EXPECT_TRUE(result.usedFastVocoder);
    ASSERT_EQ(result.samples.size(), 60000u);
    // 0.25 is exact in half precision, so plain equality is enough here.
    EXPECT_EQ(result.samples.front(), 0.25f);
    EXPECT_EQ(result.samples.back(), 0.25f);
}

TEST_F(RaruraVavV3PipelineTest, GeneratorWeightsFollowTheDeclaredLayout) {
    // The longer input list: besides the features, here called x_pre, it takes the whole 256-value
    // style and masks at three rates. For T = 100 these have 2T = 200 steps, ten times that, and
    // 60 * 200 + 1 = 12001.
    const std::string newer = "tensor<fp16, [1, 4, 200]> x_pre, tensor<fp32, [1, 22, 12001]> har, "
                              "tensor<fp32, [1, 256]> ref_s, tensor<fp32, [1, 1, 200]> mask, "
                              "tensor<fp32, [1, 1, 2000]> mask_x10, tensor<fp32, [1, 1, 12001]> mask_x60, ";
    // The same weights are declared once with the steps on the last axis and once on the middle
    // one. With these fixed shapes an array laid out for the other form would not match, so the
    // pipeline has to follow the declaration.
    for (const std::string weights :
         {"tensor<fp16, [1, 1, 2000]> weights_x10, tensor<fp16, [1, 1, 12001]> weights_x60",
          "tensor<fp16, [1, 2000, 1]> weights_x10, tensor<fp16, [1, 12001, 1]> weights_x60"}) {
        SCOPED_TRACE(weights);
        fs::remove_all(root.path());
        Script script; // T = 100
        script.generatorInputs = newer + weights;
        writeModels(script);
        auto pipeline = load();
        auto result = run(pipeline, 2);
        // The audio is constant, so the proof is that the generator accepted its inputs and the
        // run stayed on the fast path.
        EXPECT_TRUE(result.usedFastVocoder);
        EXPECT_EQ(result.samples.size(), 60000u);
    }
}

TEST_F(RaruraVavV3PipelineTest, ACancelledRunStopsBeforeTheFirstModel) {
    Script script;
    writeModels(script);
    auto pipeline = load();
    std::stop_source stop;
    // Stopping before the run starts keeps the outcome independent of timing.
    stop.request_stop();
    std::lock_guard guard(pipeline.lock());
    EXPECT_THROW(pipeline.run({1, 1}, std::vector<float>(256, 0.1f), 1.0f, {}, stop.get_token()), CancellationError);
}

TEST_F(RaruraVavV3PipelineTest, AStopReachesTheRunThroughTheStoreAndTheManager) {
    Script script;
    writeModels(script);
    // Gives the manager ids for the two phonemes of "ab" used at the end.
    std::ofstream(root / "vocab.json") << R"({"a": 1, "b": 2})";
    const fs::path voice = root / "af_heart.bin";
    // The pack holds 510 * 256 floats, that is 510 styles of the 256 values a run takes. The
    // temporary stream closes the file before the store reads it.
    std::ofstream(voice, std::ios::binary) << RaruraVavVoicePack(std::vector<float>(510 * 256, 0.25f)).binaryData();
    RaruraVavModelStore::Downloads downloads = RaruraVavModelStore::Downloads::resourceDownloader();
    // Both replaced hooks answer with local paths, so these assets need no download. They capture
    // root and voice by reference, which holds because both outlive the store declared below.
    downloads.ensureV3 = [&](RaruraVavVariant, const std::optional<fs::path>&, bool, std::stop_token) {
        return root.path();
    };
    downloads.ensureV3Voice = [&](const std::string&, RaruraVavVariant, const fs::path&, std::stop_token) {
        return voice;
    };
    auto store = std::make_shared<RaruraVavModelStore>(root.path(), RaruraVavComputeUnits::aneTailGpu(),
                                                       RaruraVavVariant::english, RaruraVavVersion::v3, downloads);
    // Loading happens before the stop is requested and gets no token, so the cancellation below
    // comes from the synthesis call and not from the load.
    store->loadIfNeeded();
    std::stop_source stop;
    stop.request_stop();
    // Unlike pipeline.run, the store takes the style as two separate halves of 128 values.
    const std::vector<float> half(128, 0.1f);
    EXPECT_THROW(store->synthesizeV3({1, 1}, half, half, 1.0f, {}, stop.get_token()), CancellationError);
    // The manager hands its caller's stop to the run of the one chunk.
    RaruraVavManager manager(RaruraVavVariant::english, std::nullopt, std::nullopt, RaruraVavComputeUnits::aneTailGpu(),
                             store, RaruraVavVersion::v3);
    EXPECT_THROW(manager.synthesizeFromPhonemesDetailed("ab", std::nullopt, 1.0f, stop.get_token()), CancellationError);
}

TEST_F(RaruraVavV3PipelineTest, PausesSetTheirLengthBeforeThePathIsChosen) {
    Script script;
    script.durations = {50, 50, 50}; // 150 frames would need bucket 256
    // Sizes the stubs for the total after the pause: 50 + 10 + 50 = 110, which fits bucket 128.
    script.framesAfterPauses = 110;
    writeModels(script);
    // The pause has to act on both paths, so the same script runs once with a GPU tail and once on
    // the CPU alone.
    for (const auto& units : {RaruraVavComputeUnits::cpuAndGpu(), RaruraVavComputeUnits::cpuOnly()}) {
        auto pipeline = load(units);
        RaruraVavPauses::Span pause;
        // Only the middle token changes in the result below, so the span covers token 1 and leaves
        // out token 2.
        pause.tokens = {1, 2};
        pause.frames = 10;
        std::lock_guard guard(pipeline.lock());
        auto result = pipeline.run({1, 1, 1}, std::vector<float>(256, 0.1f), 1.0f, {pause});
        EXPECT_EQ(result.predictedDurations, (std::vector<std::int32_t>{50, 10, 50}));
        EXPECT_EQ(result.acousticFrames, 110);
        // 110 frames * 600 samples.
        EXPECT_EQ(result.samples.size(), 66000u);
        // Bucket 128 here means the pause came before the bucket choice, as the unchanged 150
        // frames would have picked 256. Without a GPU tail no decoder bucket runs at all.
        EXPECT_EQ(result.timings.count("Decoder_128"), units.tail == MLComputeUnits::cpuAndGPU ? 1u : 0u);
    }
}

TEST_F(RaruraVavV3PipelineTest, LongInputsTakeTheStandardPathAndTheBaseEncoder) {
    Script script;
    // The 70 tokens exceed the largest encoder bucket, 64, and T = 300 exceeds the largest decoder
    // bucket, 256. The two choices are separate: the token count picks the encoder and the frame
    // count picks the vocoder path.
    script.durations = std::vector<double>(70, 1.0);
    script.durations[0] = 231; // 69 tokens of 1 frame and one of 231: T = 300
    writeModels(script);
    auto pipeline = load();
    auto result = run(pipeline, 70);
    EXPECT_EQ(result.acousticFrames, 300);
    EXPECT_EQ(result.samples.size(), 180000u);
    EXPECT_FALSE(result.usedFastVocoder);
    for (const char* key : {"Albert", "Noise", "Vocoder", "Tail"}) EXPECT_TRUE(result.timings.count(key)) << key;
    EXPECT_FALSE(result.timings.count("NativeSource"));
}

TEST_F(RaruraVavV3PipelineTest, WithoutAGpuTailTheFastPathIsNeverLoaded) {
    Script script;
    writeModels(script);
    // With the source weights and the decoder bundles gone, a load that still wanted the fast path
    // could not succeed.
    fs::remove(fast() / "native-source.json");
    fs::remove_all(decoder());
    // The folder itself stays, only empty, because listing the buckets of a missing folder throws.
    fs::create_directories(decoder());
    auto pipeline = load(RaruraVavComputeUnits::cpuOnly());
    EXPECT_TRUE(pipeline.decoderBuckets().empty());
    EXPECT_FALSE(pipeline.source().has_value());
    EXPECT_FALSE(pipeline.hasModel("SourceGenerator"));
    auto result = run(pipeline, 2);
    EXPECT_FALSE(result.usedFastVocoder);
    // The sample count matches the fast path's, since both give 600 samples per frame.
    EXPECT_EQ(result.samples.size(), 60000u);
}

TEST_F(RaruraVavV3PipelineTest, MissingBucketsAndModelsFailTheLoad) {
    Script script;
    // The base encoder is still written, so this shows that it does not stand in for the fixed
    // sizes when the pipeline loads.
    script.albertBuckets = {};
    writeModels(script);
    try {
        load();
        FAIL();
    } catch (const RaruraVavV3Error& error) {
        // The error names the whole group, as no single size is required.
        EXPECT_EQ(error, RaruraVavV3Error::missingModel("Static buckets"));
    }
    // One encoder bucket is enough to pass the first check, so the second load gets as far as the
    // vocoder.
    writeModel(fast(), "KokoroAlbert_16", idsAndMask, {{"bert_dur", {1, 16, 768}, filledWith(16 * 768, 0.5)}});
    // The standard path's vocoder is required even with the default units, where short inputs
    // would not use it, because longer ones fall back to it.
    fs::remove_all(base() / "KokoroVocoder.mlmodelc");
    try {
        load();
        FAIL();
    } catch (const RaruraVavV3Error& error) {
        EXPECT_EQ(error, RaruraVavV3Error::missingModel("KokoroVocoder"));
    }
}

// Matches by prefix, so a leftover of a rebuild whose name starts with the stem would be listed
// too. Sorting is needed because directory iteration has no set order.
std::vector<std::string> entriesNamed(const fs::path& folder, const std::string& stem) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().starts_with(stem)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(RaruraVavV3PipelineTest, ABrokenCompiledBundleIsRebuiltFromItsPackage) {
    Script script;
    writeModels(script);
    const fs::path compiled = base() / "KokoroVocoder.mlmodelc";
    // Overwrites the program text but keeps the bundle folder, so the bundle is found and then
    // fails to load.
    auto breakBundle = [&] { std::ofstream(compiled / "model.mil", std::ios::trunc) << "not a program"; };
    breakBundle();
    // Without a package the load error itself is the answer.
    EXPECT_THROW(load(), platform::coreml::MLModelError);
    // The broken bundle is removed even though nothing was there to replace it.
    EXPECT_FALSE(fs::exists(compiled));

    // The last argument makes writeModel leave a package, from which the next load can build the
    // missing bundle.
    writeModel(base(), "KokoroVocoder",
               "tensor<fp16, [1, ?, ?]> asr, tensor<fp16, [1, ?]> F0_curve, "
               "tensor<fp16, [1, ?]> N_pred, tensor<fp16, [1, 128]> style_timbre, "
               "tensor<fp16, [1, ?, ?]> x_source_0, tensor<fp16, [1, ?, ?]> x_source_1",
               {{"x_pre", {1, 2, 2}, filledWith(4, 0.1)}}, true);
    {
        // On the CPU alone the run takes the standard path, so the rebuilt vocoder is really
        // executed and not just loaded.
        auto pipeline = load(RaruraVavComputeUnits::cpuOnly());
        EXPECT_EQ(run(pipeline, 2).samples.size(), 60000u);
    }
    // Exactly these two entries: the package stays for later rebuilds and no intermediate build
    // remains beside them.
    EXPECT_EQ(entriesNamed(base(), "KokoroVocoder"),
              (std::vector<std::string>{"KokoroVocoder.mlmodelc", "KokoroVocoder.mlpackage"}));
    // Taken after the first rebuild; an equal time after the next load shows that the file was not
    // written again.
    const auto built = fs::last_write_time(compiled / "model.mil");
    // A later load takes the installed bundle as it is.
    load(RaruraVavComputeUnits::cpuOnly());
    EXPECT_EQ(fs::last_write_time(compiled / "model.mil"), built);

    // This time the package is already in place, so a single load has to drop the broken bundle
    // and rebuild it without throwing.
    breakBundle();
    load(RaruraVavComputeUnits::cpuOnly());
    EXPECT_EQ(entriesNamed(base(), "KokoroVocoder"),
              (std::vector<std::string>{"KokoroVocoder.mlmodelc", "KokoroVocoder.mlpackage"}));
}

TEST_F(RaruraVavV3PipelineTest, GeneratorWithOnlyXPreUsesTheTailAndStaysFast) {
    Script script;
    // Without an "audio" output the generator's x_pre goes through the tail model, which supplies
    // the 60000 samples. The run still counts as fast, because the decoder and generator were
    // used.
    script.generatorOutputs = {{"x_pre", {1, 2, 2}, filledWith(4, 0.1)}};
    writeModels(script);
    auto pipeline = load();
    auto result = run(pipeline, 2);
    EXPECT_TRUE(result.usedFastVocoder);
    EXPECT_TRUE(result.timings.count("Tail"));
    EXPECT_EQ(result.samples.size(), 60000u);
}

TEST_F(RaruraVavV3PipelineTest, GeneratorWithoutAnyAudioOutputFails) {
    Script script;
    // The load accepts this generator, and the lack of a usable output is found during the run.
    script.generatorOutputs = {{"other", {1, 2}, filledWith(2, 0.1)}};
    writeModels(script);
    auto pipeline = load();
    try {
        run(pipeline, 2);
        FAIL();
    } catch (const RaruraVavV3Error& error) {
        // The error names x_pre and not audio, since a generator without audio is still allowed as
        // long as it gives x_pre.
        EXPECT_EQ(error, RaruraVavV3Error::missingOutput("x_pre"));
    }
}

TEST_F(RaruraVavV3PipelineTest, AudioOfTheWrongLengthIsRefused) {
    Script script;
    // T = 100 now comes with 59999 samples instead of 60000. The array is well formed, so the
    // refusal has to come from comparing its length with 600T.
    script.audioSamplesOffset = -1;
    writeModels(script);
    auto pipeline = load();
    try {
        run(pipeline, 2);
        FAIL();
    } catch (const RaruraVavV3Error& error) {
        EXPECT_EQ(error, RaruraVavV3Error::invalidInput("Invalid audio output"));
    }
}

TEST_F(RaruraVavV3PipelineTest, FrameTotalsOutsideTheLimitsStopTheRun) {
    Script script;
    // Each duration is within the limit of 2000 on its own; their sum of 2001 is one frame over
    // the cap.
    script.durations = {1000, 1001};
    script.decoderBuckets = {128};
    writeModels(script);
    auto pipeline = load();
    try {
        run(pipeline, 2);
        FAIL();
    } catch (const RaruraVavError& error) {
        // The cap is reported through the general RaruraVavError, not the V3 error that the tests
        // above catch, and it carries the total that was reached.
        const auto* cap = std::get_if<RaruraVavError::AcousticFramesExceedCap>(&error.errorCase());
        ASSERT_NE(cap, nullptr);
        EXPECT_EQ(cap->have, 2001);
    }
}

} // namespace
} // namespace korvane
