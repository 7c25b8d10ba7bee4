// The StyleTTS2 model store over tiny bundles, each of which names its one
// input after its own file, so a test sees which bundle a model came from.
// The store runs the real downloader, which finds the files in place (a
// loopback hub would answer anything else), except where a test hands in
// its own downloads.
#include "Korvane/ModelHub/ModelHub.h"
#include "Korvane/ModelHub/SynthesisModelNames.h"
#include "Korvane/TTS/StyleTTS2/StyleTTS2Error.h"
#include "Korvane/TTS/StyleTTS2/StyleTTS2ModelStore.h"
#include "Korvane/TTS/StyleTTS2/tests/StyleTTS2TestSupport.h"
#include "Korvane/tests/HubRepositoryFixtures.h"
#include "Korvane/tests/TinyModelBundles.h"
#include "platform/coreml/MLModel.h"
#include "platform/testing/LoopbackHub.h"
#include "platform/testing/TemporaryDirectory.h"
#include "platform/testing/TestFiles.h"

#include <gtest/gtest.h>

namespace korvane {
namespace {

namespace fs = std::filesystem;
namespace names = ModelNames::StyleTTS2;
using platform::coreml::MLComputeUnits;
using Store = StyleTTS2ModelStore;
using styletts2::testing::expectStyleError;

// The name must end in .mlmodelc: the ending is cut off by length, without a look at it.
// "decoder_pre_fp16.mlmodelc" becomes "decoder_pre_fp16".
std::string stem(std::string_view file) {
    return std::string(file.substr(0, file.size() - std::string_view(".mlmodelc").size()));
}

// The stem serves twice, as the name of the bundle and as the name of its one input. origin()
// below reads that input name back, so the two functions must change together.
void writeNamedBundle(const fs::path& folder, std::string_view file) {
    platform::coreml::testing::TestBundleWriter(
        testing::tinyProgram({testing::tinyFunction("main", stem(file), "[1, 4]")}))
        .write(folder, stem(file));
}

// The bundle a model was loaded from.
std::string origin(const Store::Model& model) {
    // Taking the first entry is enough because writeNamedBundle gives a bundle a single input.
    return model->modelDescription().inputDescriptionsByName.begin()->first + ".mlmodelc";
}

// The order is part of the contract: the compute unit test matches these getters by index with its
// lists of stages, so a getter moved here must be moved there too. The loops over this list also
// stand for "all default models" in the load and unload tests.
const std::vector<std::function<Store::Model(const Store&)>>& defaultGetters() {
    static const std::vector<std::function<Store::Model(const Store&)>> getters = {
        &Store::textEncoder,       &Store::bert,
        &Store::refEncoder,        &Store::fusedDiffusionSampler,
        &Store::durationPredictor, &Store::fusedF0nHarSource,
        &Store::decoderPre,        &Store::decoderUpsample};
    return getters;
}

// Gives each test a fresh cache root with a full styletts2 folder. A test that needs a missing or
// broken bundle removes or overwrites it in that folder before the store comes to load it.
class StyleTTS2ModelStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Writes the bucket bundles along with the default ones, so bucket requests are met from
        // disk too.
        for (const auto& name : names::allModels()) writeNamedBundle(folder(), name);
    }
    fs::path folder() const { return root.path() / "styletts2"; }

    platform::testing::LoopbackHub hub;
    // Built from the hub, which must therefore be declared before it and outlive it.
    testing::HubSettings settings{hub};
    platform::testing::TemporaryDirectory root;
};

// Up to 57 tokens, negative counts included, get the default models. Beyond that the smallest
// bucket that holds the count is chosen: 58 to 64 take T=64, 65 to 128 take T=128, 129 to 256 take
// T=256, and 257 is an error. The cases sit on both sides of these limits.
TEST_F(StyleTTS2ModelStoreTest, TokenCountsChooseTheDefaultModelsOrTheSmallestBucket) {
    Store store(root.path(), MLComputeUnits::all);
    store.loadIfNeeded();
    EXPECT_EQ(store.repoDir(), folder());
    const struct {
        int tokens;
        std::string_view bert;
        std::string_view sampler;
    } cases[] = {
        {-3, names::bertFile, names::fusedDiffusionSamplerFile},
        {0, names::bertFile, names::fusedDiffusionSamplerFile},
        {57, names::bertFile, names::fusedDiffusionSamplerFile},
        {58, names::bertT64File, names::fusedDiffusionSamplerT64File},
        {64, names::bertT64File, names::fusedDiffusionSamplerT64File},
        {65, names::bertT128File, names::fusedDiffusionSamplerT128File},
        {200, names::bertT256File, names::fusedDiffusionSamplerT256File},
        {256, names::bertT256File, names::fusedDiffusionSamplerT256File},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(origin(store.bertModel(c.tokens)), c.bert) << c.tokens;
        EXPECT_EQ(origin(store.samplerModel(c.tokens)), c.sampler) << c.tokens;
    }
    // A bucket is loaded once and then served from the cache.
    EXPECT_EQ(store.bertModel(58), store.bertModel(64));
    // A short text gets the very model that bert() returns, not a second load of the same bundle.
    EXPECT_EQ(store.bertModel(10), store.bert());
    expectStyleError([&] { store.bertModel(257); }, StyleTTS2Error::noBucketAvailable(257));
    expectStyleError([&] { store.samplerModel(1000); }, StyleTTS2Error::noBucketAvailable(1000));
    EXPECT_NE(std::string(StyleTTS2Error::noBucketAvailable(257).what()).find("fits 257 tokens (max bucket = 256)"),
              std::string::npos);
    // Neither the default load nor the bucket loads asked the hub for anything, as the files were
    // in place.
    EXPECT_TRUE(hub.requests().empty());

    // The bucket rule alone has no default length.
    EXPECT_EQ(Store::resolveBucket(10), 64);
    // An exact fit stays in its bucket, and 129 goes straight to 256. Unlike bertModel(10), the
    // call resolveBucket(10) above yields a bucket.
    EXPECT_EQ(Store::resolveBucket(64), 64);
    EXPECT_EQ(Store::resolveBucket(129), 256);
    expectStyleError([] { Store::resolveBucket(257); }, StyleTTS2Error::noBucketAvailable(257));
}

// Asking for the CPU alone overrides every stage and the buckets. The other three choices all lead
// to the same fixed table, so they work as "not CPU only" and do not set the units of a stage
// themselves.
TEST_F(StyleTTS2ModelStoreTest, ComputeUnitsFollowEachStageUnlessTheCallerAsksForTheCPUAlone) {
    const MLComputeUnits cpu = MLComputeUnits::cpuOnly, all = MLComputeUnits::all, gpu = MLComputeUnits::cpuAndGPU,
                         ane = MLComputeUnits::cpuAndNeuralEngine;
    // Text encoder, BERT, reference encoder, sampler, duration predictor,
    // F0/N source, decoder front, decoder upsampling; then the buckets.
    const struct {
        MLComputeUnits chosen;
        std::vector<MLComputeUnits> stages;
        MLComputeUnits buckets;
    } cases[] = {
        {cpu, {cpu, cpu, cpu, cpu, cpu, cpu, cpu, cpu}, cpu},
        {gpu, {cpu, all, gpu, all, cpu, cpu, ane, cpu}, all},
        {all, {cpu, all, gpu, all, cpu, cpu, ane, cpu}, all},
        {ane, {cpu, all, gpu, all, cpu, cpu, ane, cpu}, all},
    };
    for (const auto& c : cases) {
        Store store(root.path(), c.chosen);
        store.loadIfNeeded();
        for (std::size_t i = 0; i < defaultGetters().size(); ++i)
            EXPECT_EQ(defaultGetters()[i](store)->configuration().computeUnits, c.stages[i])
                << platform::coreml::computeUnitsName(c.chosen) << " stage " << i;
        // Both counts lie above 57, so these are bucket models (T=128 and T=64) and not the
        // default ones checked in the loop.
        EXPECT_EQ(store.samplerModel(100)->configuration().computeUnits, c.buckets);
        EXPECT_EQ(store.bertModel(60)->configuration().computeUnits, c.buckets);
    }
}

// Follows a store through its states: before a load everything fails with notInitialized, after a
// load everything answers, and after an unload the folder alone is still known. A later
// loadIfNeeded brings the default models back.
TEST_F(StyleTTS2ModelStoreTest, GettersNeedALoadAndUnloadKeepsOnlyTheFolder) {
    Store store(root.path(), MLComputeUnits::all);
    for (const auto& getter : defaultGetters())
        expectStyleError([&] { getter(store); }, StyleTTS2Error::notInitialized());
    expectStyleError([&] { store.repoDir(); }, StyleTTS2Error::notInitialized());
    expectStyleError([&] { store.bertModel(10); }, StyleTTS2Error::notInitialized());
    // Bucket requests fail here too, although they need no default model: before the first load
    // the store has no folder to look in.
    expectStyleError([&] { store.samplerModel(100); }, StyleTTS2Error::notInitialized());

    store.loadIfNeeded();
    for (std::size_t i = 0; i < defaultGetters().size(); ++i) EXPECT_TRUE(defaultGetters()[i](store)) << i;
    const auto before = store.bertModel(100);
    store.unload();
    EXPECT_EQ(store.repoDir(), folder());
    for (const auto& getter : defaultGetters())
        expectStyleError([&] { getter(store); }, StyleTTS2Error::notInitialized());
    // With 57 tokens the request falls to the default model, which unload dropped. With 100 it
    // needs a bucket, and for that the remembered folder is enough.
    expectStyleError([&] { store.bertModel(57); }, StyleTTS2Error::notInitialized());
    // The bucket cache went too: a bucket request loads the bundle anew.
    EXPECT_NE(store.bertModel(100), before);

    store.loadIfNeeded();
    EXPECT_EQ(origin(store.decoderUpsample()), names::decoderUpsampleFile);
}

// Takes one store through a missing bundle, a broken bundle and a repaired one, and counts how
// often the default download step runs.
TEST_F(StyleTTS2ModelStoreTest, AFailedLoadStoresNothingAndTheNextCallStartsOver) {
    fs::remove_all(folder() / "decoder_pre_fp16.mlmodelc");
    int defaultCalls = 0;
    // Just the default model step is replaced; the remaining steps stay those of the real
    // downloader.
    Store::Downloads downloads = Store::Downloads::resourceDownloader();
    // Returns the folder without checking it, so the missing bundle reaches the store's own check.
    // The real step would try to fetch it from the hub first.
    downloads.ensureDefaultModels = [&](const std::optional<fs::path>&) {
        ++defaultCalls;
        return folder();
    };
    Store store(root.path(), MLComputeUnits::all, downloads);
    expectStyleError([&] { store.loadIfNeeded(); }, StyleTTS2Error::modelFileNotFound("decoder_pre_fp16.mlmodelc"));
    for (const auto& getter : defaultGetters())
        expectStyleError([&] { getter(store); }, StyleTTS2Error::notInitialized());

    // A bundle that does not load.
    platform::testing::writeFile(folder() / "decoder_pre_fp16.mlmodelc" / "model.mil", "not a program");
    // Written out instead of using expectStyleError because the underlying message comes from the
    // model loader: the test asks for its presence, not its wording.
    try {
        store.loadIfNeeded();
        ADD_FAILURE() << "loaded a broken bundle";
    } catch (const StyleTTS2Error& error) {
        EXPECT_EQ(error.kind(), StyleTTS2Error::Kind::corruptedModel);
        const auto& corrupted = std::get<StyleTTS2Error::CorruptedModel>(error.errorCase());
        EXPECT_EQ(corrupted.name, "decoder_pre_fp16.mlmodelc");
        EXPECT_FALSE(corrupted.underlying.empty());
    }
    // The bundle of the text encoder is intact, yet it must not be kept. A loaded text encoder
    // marks the store as loaded, so a half-filled store would make the next loadIfNeeded return
    // early without a decoder.
    expectStyleError([&] { store.textEncoder(); }, StyleTTS2Error::notInitialized());

    // The whole folder goes first, so nothing of the broken bundle mixes with the new one.
    fs::remove_all(folder() / "decoder_pre_fp16.mlmodelc");
    writeNamedBundle(folder(), names::decoderPreFile);
    store.loadIfNeeded();
    // One call each for the missing, the broken and the repaired bundle: a failure leaves no mark
    // that would skip the step.
    EXPECT_EQ(defaultCalls, 3);
    EXPECT_EQ(origin(store.decoderPre()), names::decoderPreFile);
    // Loaded: the text encoder marks it, no further download check.
    store.loadIfNeeded();
    EXPECT_EQ(defaultCalls, 3);
}

// The default bundles stay in place, so the load succeeds and the failure belongs to the bucket
// request alone.
TEST_F(StyleTTS2ModelStoreTest, AFailedBucketIsNotCachedAndTheNextRequestTriesAgain) {
    for (const auto& name : names::bucketModels(64)) fs::remove_all(folder() / name);
    Store store(root.path(), MLComputeUnits::all);
    store.loadIfNeeded();
    // The hub has no bucket files: the downloader's failure passes through.
    try {
        // 60 tokens resolve to T=64, whose bundles were removed above.
        store.samplerModel(60);
        ADD_FAILURE() << "loaded a bucket that is nowhere";
    } catch (const StyleTTS2Error& error) {
        EXPECT_EQ(error.kind(), StyleTTS2Error::Kind::downloadFailed);
        // rfind with position 0 tests for a prefix. The text after the dash comes from the
        // download layer and is left open.
        EXPECT_EQ(error.localizedDescription().rfind("StyleTTS2 download failed: bucket T=64 \u2014 ", 0), 0u)
            << error.what();
    }
    // The same store is asked again with no reload in between, so a remembered failure would show
    // here.
    for (const auto& name : names::bucketModels(64)) writeNamedBundle(folder(), name);
    EXPECT_EQ(origin(store.samplerModel(60)), names::fusedDiffusionSamplerT64File);
}

} // namespace
} // namespace korvane
