// The Morrant model store over a repository folder of tiny scripted bundles
// (see MorrantTestModels.h); a bucket model shows which bundle it came from
// by the frame count of its "z_p" input. Downloads go to a loopback hub that
// serves the same repository.
#include "Korvane/TTS/Morrant/MorrantError.h"
#include "Korvane/TTS/Morrant/MorrantModelStore.h"
#include "Korvane/TTS/Morrant/testing/MorrantTestModels.h"
#include "Korvane/TTS/Morrant/tests/MorrantTestSupport.h"
#include "Korvane/tests/FailureDescription.h"
#include "platform/coreml/MLModel.h"
#include "platform/testing/TemporaryDirectory.h"
#include "platform/testing/TestFiles.h"

#include <gtest/gtest.h>

namespace korvane {
namespace {

namespace fs = std::filesystem;
using platform::coreml::MLComputeUnits;
using Store = MorrantModelStore;
using morrant::testing::expectMorrantError;

// Reads the shape the model declares for its input, so no prediction has to run. Index 2 is the
// frame axis, which for a bundle of bucket 384 gives 384.
std::int64_t framesOf(const Store::Model& model) {
    return model->modelDescription().inputDescriptionsByName.at("z_p").multiArrayConstraint.shape.at(2);
}

// Every test starts from a complete micro repository on disk, but builds its own store. It can
// therefore change the folder before loadIfNeeded(), or between that call and the first use of a
// bucket.
class MorrantModelStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Keeps anything looked up under HOME inside a temporary folder instead of the real one.
        settings.environment.set("HOME", home.path().string());
        testing::writeMorrantRepository(repoDir(), MorrantVariant::micro);
    }
    // The stores are given only root.path(); this is the folder they are expected to derive from
    // it and the variant.
    fs::path repoDir() const { return root.path() / "morrant-v2-coreml" / "micro"; }

    // The settings are built from the hub, so the hub must be declared first. Members are
    // destroyed in reverse, so it also outlives them.
    platform::testing::LoopbackHub hub;
    testing::HubSettings settings{hub};
    platform::testing::TemporaryDirectory root, home, scratch;
};

TEST_F(MorrantModelStoreTest, FrameCountsChooseTheSmallestBucketThatHoldsThem) {
    // The same compute units are expected later on the encoder and on every bucket model.
    Store store(MorrantVariant::micro, root.path(), MLComputeUnits::cpuAndGPU);
    store.loadIfNeeded();
    EXPECT_EQ(store.repoDirectory(), repoDir());
    EXPECT_EQ(store.encoder()->configuration().computeUnits, MLComputeUnits::cpuAndGPU);
    // Both sides of a bucket's edge: 256 still fits 256, while 257 moves up to 384. After 1024 the
    // next bucket is 2048, so 1025 already needs the largest.
    const struct {
        std::int64_t frames;
        int bucket;
    } cases[] = {{1, 256}, {256, 256}, {257, 384}, {1024, 1024}, {1025, 2048}, {2048, 2048}};
    for (const auto& c : cases) {
        // The reported bucket and the model's own input shape are compared separately, so a right
        // number paired with the wrong bundle would still fail.
        const auto chosen = store.synthesizer(c.frames);
        EXPECT_EQ(chosen.bucket, c.bucket) << c.frames;
        EXPECT_EQ(framesOf(chosen.model), c.bucket) << c.frames;
        EXPECT_EQ(chosen.model->configuration().computeUnits, MLComputeUnits::cpuAndGPU);
        EXPECT_EQ(Store::bucketFor(c.frames), c.bucket);
    }
    // Loaded once, then kept.
    EXPECT_EQ(store.synthesizer(1).model, store.synthesizer(200).model);
    // One frame past the largest bucket is refused, not cut; the error carries the count asked for
    // and the limit.
    expectMorrantError([&] { store.synthesizer(2049); }, MorrantError::durationOverflow(2049, 2048));
    expectMorrantError([] { Store::bucketFor(3000); }, MorrantError::durationOverflow(3000, 2048));
    EXPECT_TRUE(hub.requests().empty());
}

TEST_F(MorrantModelStoreTest, AFreshStoreHasNoModels) {
    Store store(MorrantVariant::micro, root.path(), MLComputeUnits::all);
    expectMorrantError([&] { store.encoder(); }, MorrantError::notInitialized());
    // All three counts have a bucket, so the refusal can only come from the load that never
    // happened.
    for (std::int64_t frames : {1, 257, 2048})
        expectMorrantError([&] { store.synthesizer(frames); }, MorrantError::notInitialized());
    // The bucket rule comes first.
    expectMorrantError([&] { store.synthesizer(2049); }, MorrantError::durationOverflow(2049, 2048));
    EXPECT_EQ(store.repoDirectory(), std::nullopt);
}

TEST_F(MorrantModelStoreTest, AfterUnloadBucketsLoadAgainButTheEncoderIsGone) {
    // The logged run forks, so variables set inside it would not reach the test. The findings
    // travel back as the returned string.
    const auto run = testing::runLogged(scratch.path(), [&] {
        Store store(MorrantVariant::micro, root.path(), MLComputeUnits::all);
        store.loadIfNeeded();
        // 300 frames fall into bucket 384. This handle is kept across unload() to be compared with
        // the one obtained afterwards.
        const auto before = store.synthesizer(300).model;
        store.unload();
        std::string text;
        // Without a throw the text stays empty, and the outcome compared below no longer matches.
        try {
            store.encoder();
        } catch (const MorrantError& error) {
            text = error.what();
        }
        // No second loadIfNeeded() is needed: the store still knows its folder after unload().
        const auto after = store.synthesizer(300).model;
        return text + (after != before && framesOf(after) == 384 ? " | reloaded" : " | kept");
    });
    EXPECT_EQ(run.outcome, "Morrant backend is not initialized; call initialize() first. | reloaded");
    if (run.messages) {
        // The bucket line comes twice, once for each side of unload(), but the encoder line only
        // once.
        EXPECT_EQ(run.of("MorrantModelStore"),
                  (std::vector<std::string>{"Morrant micro encoder loaded from " + repoDir().string(),
                                            "Morrant micro synthesizer bucket f384 loaded",
                                            "Morrant micro synthesizer bucket f384 loaded"}));
    }
}

TEST_F(MorrantModelStoreTest, AMissingBucketIsFetchedButOneThatGoesAwayFailsWhenNeeded) {
    // A second full copy, kept outside the store's folder, gives the hub something to serve.
    const fs::path served = scratch.path() / "served";
    testing::writeMorrantRepository(served, MorrantVariant::micro);
    morrant::testing::hostVariant(hub, served, MorrantVariant::micro);
    fs::remove_all(repoDir() / "synthesizer_f512.mlmodelc");

    Store store(MorrantVariant::micro, root.path(), MLComputeUnits::all);
    store.loadIfNeeded();
    EXPECT_FALSE(hub.requests().empty()) << "the missing bucket was fetched";
    // 500 frames need bucket 512, the one removed above, so this loads the fetched bundle.
    EXPECT_EQ(framesOf(store.synthesizer(500).model), 512);

    // The folder is not checked again: a bucket that went away since is
    // missed when first needed, and nothing is kept for it.
    fs::remove_all(repoDir() / "synthesizer_f2048.mlmodelc");
    // Forgets the requests of the first load, so the check below covers the failed lookup alone.
    hub.clearRequests();
    // The hub still serves this bundle, so the error shows that a lookup does not download.
    expectMorrantError([&] { store.synthesizer(2000); }, MorrantError::modelFileNotFound("synthesizer_f2048.mlmodelc"));
    EXPECT_TRUE(hub.requests().empty());
    testing::writeMorrantBucket(repoDir(), MorrantVariant::micro, 2048);
    EXPECT_EQ(framesOf(store.synthesizer(2000).model), 2048);
}

TEST_F(MorrantModelStoreTest, ABundleThatDoesNotLoadIsACorruptedModel) {
    // The bundle folder stays in place with a broken program inside. Loading the store succeeds,
    // and the fault shows only when 600 frames ask for bucket 640.
    platform::testing::writeFile(repoDir() / "synthesizer_f640.mlmodelc" / "model.mil", "not a program");
    Store store(MorrantVariant::micro, root.path(), MLComputeUnits::all);
    store.loadIfNeeded();
    try {
        store.synthesizer(600);
        ADD_FAILURE() << "loaded a broken bundle";
    } catch (const MorrantError& error) {
        // Must stop the test on another kind, because std::get throws when the variant holds a
        // different case.
        ASSERT_EQ(error.kind(), MorrantError::Kind::corruptedModel);
        const auto& corrupted = std::get<MorrantError::CorruptedModel>(error.errorCase());
        EXPECT_EQ(corrupted.name, "synthesizer_f640.mlmodelc");
        EXPECT_FALSE(corrupted.underlying.empty());
    }
    // Earlier models stay.
    EXPECT_TRUE(store.encoder());

    // A broken encoder fails the load, with the folder already known.
    platform::testing::writeFile(repoDir() / "encoder.mlmodelc" / "model.mil", "not a program");
    // A new store is needed, since the first one already has its encoder.
    Store other(MorrantVariant::micro, root.path(), MLComputeUnits::all);
    EXPECT_NE(testing::failureAs<MorrantError>([&] {
                  other.loadIfNeeded();
              }).find("Morrant model encoder.mlmodelc failed to load: "),
              std::string::npos);
    expectMorrantError([&] { other.encoder(); }, MorrantError::notInitialized());
    EXPECT_EQ(other.repoDirectory(), repoDir());
    // Buckets depend on the known folder, not on the encoder: 100 frames still get bucket 256.
    EXPECT_EQ(framesOf(other.synthesizer(100).model), 256);
}

} // namespace
} // namespace korvane
