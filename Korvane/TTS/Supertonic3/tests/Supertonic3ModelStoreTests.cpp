/*
 * Exercises the store that loads the model bundles from disk and hands them out. The fixture
 * writes a repository with three estimator forms, and the tests then check which estimator a
 * latent length selects, which compute units it gets, what is reachable before a load and after an
 * unload, and how missing or broken files are reported. Two loading times matter throughout: the
 * fixed models come with loadIfNeeded, while estimator buckets are read when a length first asks
 * for them.
 */
#include "Korvane/ModelHub/ModelHub.h"
#include "Korvane/TTS/Supertonic3/Supertonic3Error.h"
#include "Korvane/TTS/Supertonic3/Supertonic3ModelStore.h"
#include "Korvane/TTS/Supertonic3/testing/Supertonic3TestRepository.h"
#include "Korvane/tests/FailureDescription.h"
#include "platform/coreml/MLModel.h"
#include "platform/log/testing/JournalCapture.h"
#include "platform/testing/TemporaryDirectory.h"
#include "platform/testing/TestFiles.h"

#include <gtest/gtest.h>

namespace korvane {
namespace {

namespace fs = std::filesystem;
using Estimator = Supertonic3VectorEstimator;
using Quantization = Supertonic3Quantization;
using platform::coreml::MLComputeUnits;
using Store = Supertonic3ModelStore;

// Reads the units from the loaded model's own configuration, so the tests see what the model was
// really given and not what the store was asked for.
platform::coreml::MLComputeUnits unitsOf(const Store::Model& model) {
    return model->configuration().computeUnits;
}

// A repository with every estimator form below a root of its own; offline,
// so a missing file can never be fetched.
class Supertonic3StoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        ModelHub::setOfflineMode(true);
        // The empty options stand for the defaults, so "tts.json" holds the small test geometry,
        // which differs from the built-in one. That lets a test tell a decoded configuration from
        // a fallback.
        testing::writeSupertonic3Repository(repoDir(), {},
                                            {Estimator::dynamic(Quantization::int8), Estimator::fp16Dynamic(),
                                             Estimator::aneBucketed(Quantization::int4)});
    }
    void TearDown() override { ModelHub::setOfflineMode(false); }
    fs::path repoDir() const { return root / "supertonic-3"; }
    // Returns a store that is ready for use; a load failure surfaces as an exception in the
    // calling test.
    std::unique_ptr<Store> loaded(Estimator estimator, MLComputeUnits units = MLComputeUnits::all) {
        auto store = std::make_unique<Store>(root.path(), units, estimator);
        store->loadIfNeeded();
        return store;
    }
    platform::testing::TemporaryDirectory root;
};

// A fixed-length model needs its input padded, so the store picks the smallest of the buckets 128,
// 256 and 512 that holds the length: 128 stays in 128 and 129 moves to 256. A length of 0 still
// gets the smallest bucket.
TEST_F(Supertonic3StoreTest, BucketsHoldTheLatentOrTheLengthIsRefused) {
    auto store = loaded(Estimator::defaultEstimator());
    struct Case {
        std::int64_t length;
        std::int64_t bucket;
    };
    // Remembers the model first handed out for a bucket, so that a later length in the same bucket
    // can be checked to get that very object.
    std::map<std::int64_t, Store::Model> seen;
    for (const auto& c :
         {Case{0, 128}, Case{1, 128}, Case{128, 128}, Case{129, 256}, Case{256, 256}, Case{257, 512}, Case{512, 512}}) {
        const auto choice = store->vectorEstimator(c.length);
        EXPECT_EQ(choice.paddedLength, c.bucket) << c.length;
        // A bucket is loaded once and handed out again.
        if (seen.contains(c.bucket)) {
            EXPECT_EQ(choice.model, seen[c.bucket]) << c.length;
        }
        seen[c.bucket] = choice.model;
    }
    // One past the largest bucket is refused and not cut, and the message points to the form that
    // can take it.
    EXPECT_EQ(testing::failureAs<Supertonic3Error>([&] { store->vectorEstimator(513); }),
              "Supertonic3 vector_estimator inference failed: latent length 513 exceeds largest ANE bucket 512; use a "
              "dynamic VectorEstimator");
    for (const auto& estimator : {Estimator::dynamic(Quantization::int8), Estimator::fp16Dynamic()}) {
        auto dynamic = loaded(estimator);
        // A dynamic model takes any length, so nothing is padded: 0, 513 and 100000 come back
        // unchanged.
        for (std::int64_t length : {0, 513, 100000}) EXPECT_EQ(dynamic->vectorEstimator(length).paddedLength, length);
    }
}

// The text encoder, duration predictor and vocoder take the requested units as they are. The
// estimator adjusts them by form, except that a request for the CPU alone is kept by all three
// forms.
TEST_F(Supertonic3StoreTest, ComputeUnitsFollowTheRequestAndTheForm) {
    struct Case {
        Estimator estimator;
        MLComputeUnits requested;
        MLComputeUnits estimatorUnits;
    };
    // With anything wider than the CPU, the quantised dynamic form runs on CPU and GPU even if the
    // neural engine was asked for, the bucketed form goes to the neural engine, and the fp16 form
    // keeps the request.
    const Case cases[] = {
        {Estimator::dynamic(Quantization::int8), MLComputeUnits::cpuOnly, MLComputeUnits::cpuOnly},
        {Estimator::fp16Dynamic(), MLComputeUnits::cpuOnly, MLComputeUnits::cpuOnly},
        {Estimator::aneBucketed(Quantization::int4), MLComputeUnits::cpuOnly, MLComputeUnits::cpuOnly},
        {Estimator::dynamic(Quantization::int8), MLComputeUnits::all, MLComputeUnits::cpuAndGPU},
        {Estimator::fp16Dynamic(), MLComputeUnits::all, MLComputeUnits::all},
        {Estimator::aneBucketed(Quantization::int4), MLComputeUnits::all, MLComputeUnits::cpuAndNeuralEngine},
        {Estimator::dynamic(Quantization::int8), MLComputeUnits::cpuAndNeuralEngine, MLComputeUnits::cpuAndGPU},
        {Estimator::fp16Dynamic(), MLComputeUnits::cpuAndGPU, MLComputeUnits::cpuAndGPU},
    };
    for (const auto& c : cases) {
        auto store = loaded(c.estimator, c.requested);
        // Names the failing row in the output. The fp16 form has no download variant, so a word of
        // its own stands in.
        const std::string label =
            std::string(computeUnitsName(c.requested)) + " " + c.estimator.downloadVariant().value_or("fp16");
        for (const auto& model : {store->textEncoder(), store->durationPredictor(), store->vocoder()})
            EXPECT_EQ(unitsOf(model), c.requested) << label;
        // Length 200 selects the 256 bucket in the bucketed form and is passed through by the
        // dynamic ones, so one call serves every row.
        EXPECT_EQ(unitsOf(store->vectorEstimator(200).model), c.estimatorUnits) << label;
    }
}

TEST_F(Supertonic3StoreTest, ModelsAreThereOnlyBetweenLoadAndUnload) {
    Store store(root.path(), MLComputeUnits::all, Estimator::defaultEstimator());
    const std::string notInitialized = "Supertonic3 manager has not been initialized. Call initialize() first.";
    // These accessors throw when nothing is loaded and do not load by themselves, so a forgotten
    // load shows up at once.
    EXPECT_EQ(testing::failureAs<Supertonic3Error>([&] { store.textEncoder(); }), notInitialized);
    EXPECT_EQ(testing::failureAs<Supertonic3Error>([&] { store.vectorEstimator(10); }), notInitialized)
        << "a bucket needs the folder";
    EXPECT_EQ(testing::failureAs<Supertonic3Error>([&] { store.unicodeIndexerURL(); }), notInitialized);
    store.loadIfNeeded();
    EXPECT_EQ(store.unicodeIndexerURL(), repoDir() / "unicode_indexer.json");
    EXPECT_EQ(store.config(), testing::smallSupertonic3Config());
    const auto encoder = store.textEncoder();
    // Loading twice must be harmless, since callers may ask again without knowing the state. The
    // same encoder object afterwards proves that the second call did no work.
    store.loadIfNeeded();
    EXPECT_EQ(store.textEncoder(), encoder) << "a loaded store loads nothing again";
    const auto bucket = store.vectorEstimator(10).model;
    // Unloading drops the fixed models and the cached buckets but keeps what was learnt about the
    // repository. That is why a bucket can be fetched below without a new load, whereas the text
    // encoder needs one.
    store.unload();
    for (const auto& access : std::vector<std::function<void()>>{
             [&] { store.textEncoder(); }, [&] { store.durationPredictor(); }, [&] { store.vocoder(); }})
        EXPECT_EQ(testing::failureAs<Supertonic3Error>(access), notInitialized);
    // The folder and the configuration stay; a new load finds the files.
    EXPECT_EQ(store.repoDir(), repoDir());
    EXPECT_EQ(store.config(), testing::smallSupertonic3Config());
    EXPECT_NE(store.vectorEstimator(10).model, bucket) << "buckets are loaded anew";
    store.loadIfNeeded();
    EXPECT_NE(store.textEncoder(), encoder);
}

TEST_F(Supertonic3StoreTest, AFailedLoadLeavesNothingBehindAndIsTriedAgain) {
    const fs::path vocoder = repoDir() / "Vocoder.mlmodelc";
    // The intact vocoder is set aside and a bundle with an unreadable program takes its place, so
    // the load gets as far as a real file and fails on its content.
    fs::rename(vocoder, root / "Vocoder.saved");
    platform::testing::writeFile(vocoder / "model.mil", "not a program");
    // A valid configuration that differs from the defaults, so the test can see whether a failed
    // load let it through.
    platform::testing::writeFile(repoDir() / "tts.json", R"({"ae":{"sample_rate":24000,"base_chunk_size":256},)"
                                                         R"("ttl":{"chunk_compress_factor":4,"latent_dim":32}})");
    Store store(root.path(), MLComputeUnits::all, Estimator::dynamic(Quantization::int8));
    try {
        store.loadIfNeeded();
        ADD_FAILURE() << "no failure";
    } catch (const Supertonic3Error& error) {
        ASSERT_EQ(error.kind(), Supertonic3Error::Kind::corruptedModel) << error.what();
        EXPECT_EQ(std::get<Supertonic3Error::CorruptedModel>(error.errorCase()).fileName, "Vocoder.mlmodelc");
    }
    // The encoder and predictor bundles are intact, yet they must be out of reach too: a load
    // either completes or leaves the store as it was. The folder is unset and the configuration is
    // still the built-in one, although "tts.json" could be decoded.
    EXPECT_THROW(store.textEncoder(), Supertonic3Error);
    EXPECT_THROW(store.durationPredictor(), Supertonic3Error);
    EXPECT_THROW(store.repoDir(), Supertonic3Error);
    EXPECT_EQ(store.config(), Supertonic3Config::defaults);

    // The broken bundle has to go first, because a directory can't be renamed onto one that is not
    // empty.
    fs::remove_all(vocoder);
    fs::rename(root / "Vocoder.saved", vocoder);
    store.loadIfNeeded();
    EXPECT_NE(store.vocoder(), nullptr);
    // The retry reads the new "tts.json": 256 x 4 = 1024 samples a frame and 32 x 4 = 128
    // channels, against 3072 and 144 by default.
    EXPECT_EQ(store.config().samplesPerLatentFrame(), 1024);
    EXPECT_EQ(store.config().latentChannels(), 128);
}

TEST_F(Supertonic3StoreTest, MissingBundlesAreNamedByTheirRepositoryPath) {
    const std::string bucket = "VectorEstimatorVariants/VectorEstimator_v2_L256_int4.mlmodelc";
    auto store = loaded(Estimator::defaultEstimator());
    // Gone after the load: buckets are read when first needed.
    fs::remove_all(repoDir() / bucket);
    // Length 200 needs the 256 bucket, whose bundle is gone. The error carries the path relative
    // to the repository, subfolder included, and not just the file name.
    EXPECT_EQ(testing::failureAs<Supertonic3Error>([&] { store->vectorEstimator(200); }),
              "Supertonic3 model file not found: " + bucket);
    // Length 100 uses the 128 bucket, which is still on disk, so one missing bucket does not spoil
    // the others.
    EXPECT_NO_THROW(store->vectorEstimator(100));
}

// Unlike a broken model, a broken "tts.json" does not fail the load. The store goes on with its
// built-in geometry and reports the fallback in the journal.
TEST_F(Supertonic3StoreTest, AnInvalidConfigurationKeepsTheBuiltInValuesWithOneWarning) {
    platform::testing::writeFile(repoDir() / "tts.json", "{ not json");
    auto capture = platform::log::testing::captureJournal([&] {
        Store store(root.path(), MLComputeUnits::all, Estimator::defaultEstimator());
        store.loadIfNeeded();
        // The check sits inside the captured function and aborts, so a wrong configuration can't
        // pass unnoticed as a mere missing log line.
        if (store.config() != Supertonic3Config::defaults) std::abort();
    });
    if (!capture) GTEST_SKIP() << "no private mount namespace for a journal socket";
    std::vector<std::string> warnings;
    // Other parts may write to the journal during the load, so entries are filtered by category
    // and priority before they are counted. Journal fields are text, hence "3" as a string.
    for (auto entry : capture->entries)
        if (entry["LOG_CATEGORY"] == "Supertonic3ModelStore" && entry["PRIORITY"] == "3")
            warnings.push_back(entry["MESSAGE"]);
    ASSERT_EQ(warnings.size(), 1u) << capture->standardError;
    // Just the beginning and the end of the message are fixed; the parser's own reason stands
    // between the brackets and may change.
    EXPECT_EQ(warnings[0].rfind("Failed to decode tts.json (", 0), 0u) << warnings[0];
    EXPECT_TRUE(warnings[0].ends_with("); using compile-time defaults")) << warnings[0];
}

} // namespace
} // namespace korvane
