/*
 * Tests how the model store loads, hands out and drops the LuxTTS models. The fixture puts tiny
 * gpu and ane repositories in a temporary cache and serves the same files from a loopback hub, so
 * a test can damage the cache and then tell from the hub's request list whether anything was
 * fetched. Text encoder, decoder and tokenizer arrive together through loadIfNeeded, while
 * vocoders load on request once the repository folder is known. Errors are compared by kind, and
 * by text where the message has to name the broken file.
 */
#include "Korvane/ModelHub/ModelHub.h"
#include "Korvane/TTS/LuxTTS/LuxTtsError.h"
#include "Korvane/TTS/LuxTTS/LuxTtsModelStore.h"
#include "LuxTtsFixtureModels.h"
#include "platform/coreml/MLModel.h"
#include "platform/testing/LoopbackHub.h"
#include "platform/testing/ScopedEnvironment.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <fstream>

namespace korvane {
namespace {

namespace fs = std::filesystem;
using platform::coreml::MLComputeUnits;
using platform::testing::LoopbackHub;

// A cache root holding the tiny LuxTTS repository for both variants, and a
// loopback hub serving the same files.
class LuxTtsModelStoreCache : public ::testing::Test {
protected:
    // The registry and home directory are redirected before any store exists, so neither the real
    // hub nor the user's cache takes part. Offline mode is set through a static call and could
    // carry over from another test, hence the reset. The hub is filled last because it serves what
    // was just written to repo().
    void SetUp() override {
        environment.set("REGISTRY_URL", hub.baseURL());
        environment.set("HOME", home.path().string());
        environment.unset("KORVANE_LUXTTS_VARIANT");
        ModelHub::setOfflineMode(false);
        testing::writeLuxTtsRepository(repo(), "gpu");
        testing::writeLuxTtsRepository(repo(), "ane");
        testing::serveLuxTtsRepository(hub, repo());
    }
    fs::path repo() const { return root.path() / "luxtts"; }
    std::shared_ptr<LuxTtsModelStore> store(std::string variant = "gpu",
                                            std::optional<MLComputeUnits> units = std::nullopt) {
        return std::make_shared<LuxTtsModelStore>(root.path(), std::move(variant), units);
    }
    // Runs the body and returns the kind of the LuxTtsError it throws. If nothing is thrown, the
    // test is already marked as failed and the returned kind is only a filler; exceptions of other
    // types pass through to the test.
    static LuxTtsError::Kind failureKind(const std::function<void()>& body) {
        try {
            body();
        } catch (const LuxTtsError& error) {
            return error.kind();
        }
        ADD_FAILURE() << "no LuxTtsError";
        return LuxTtsError::Kind::downloadFailed;
    }
    // The last dimension of the mel input tells which vocoder bundle was really loaded, whatever
    // number was asked for.
    static std::vector<std::int64_t> melShape(const LuxTtsModelStore::Model& vocoder) {
        return vocoder->modelDescription().inputDescriptionsByName.at("mel").multiArrayConstraint.shape;
    }

    // Members are destroyed in reverse order, so the hub outlives the environment object that
    // holds its URL.
    LoopbackHub hub;
    platform::testing::ScopedEnvironment environment;
    platform::testing::TemporaryDirectory root;
    platform::testing::TemporaryDirectory home;
};

TEST_F(LuxTtsModelStoreCache, ComputeUnitsFollowTheVariantUnlessOverridden) {
    struct Case {
        std::string variant;
        std::optional<MLComputeUnits> override;
        MLComputeUnits models, vocoders;
    };
    // Only the exact lower-case "ane" selects the neural engine; "ANE" gets the same units as
    // "gpu". Vocoders stay on CPU and GPU even for "ane", and an explicit override replaces both
    // choices.
    const Case cases[] = {
        {"ane", std::nullopt, MLComputeUnits::cpuAndNeuralEngine, MLComputeUnits::cpuAndGPU},
        {"gpu", std::nullopt, MLComputeUnits::cpuAndGPU, MLComputeUnits::cpuAndGPU},
        {"ANE", std::nullopt, MLComputeUnits::cpuAndGPU, MLComputeUnits::cpuAndGPU},
        {"ane", MLComputeUnits::cpuOnly, MLComputeUnits::cpuOnly, MLComputeUnits::cpuOnly},
    };
    // A folder named "ANE" is its own variant folder.
    testing::writeLuxTtsRepository(repo(), "ANE");
    for (const auto& c : cases) {
        auto loaded = store(c.variant, c.override);
        loaded->loadIfNeeded();
        EXPECT_EQ(loaded->textEncoder()->configuration().computeUnits, c.models) << c.variant;
        EXPECT_EQ(loaded->fmDecoder()->configuration().computeUnits, c.models) << c.variant;
        EXPECT_EQ(loaded->vocoder(282)->configuration().computeUnits, c.vocoders) << c.variant;
        EXPECT_EQ(loaded->vocoder(555)->configuration().computeUnits, c.vocoders) << c.variant;
    }
    // All the variants were complete on disk, so loading must not have contacted the hub.
    EXPECT_TRUE(hub.requests().empty());
}

// A request for 100 frames gets the 555 bundle, yet the model is remembered under 100. That is why
// a later request for 555 is a new load, which fails once the vocoder folder is gone, while 100
// still returns the first model.
TEST_F(LuxTtsModelStoreCache, VocodersLoadOnFirstRequestUnderTheBucketAsked) {
    auto loaded = store();
    // Before loadIfNeeded the store has no repository folder to look in, so even a vocoder that
    // exists on disk is refused.
    EXPECT_EQ(failureKind([&] { loaded->vocoder(282); }), LuxTtsError::Kind::notInitialized);
    loaded->loadIfNeeded();
    const auto first = loaded->vocoder(100);
    EXPECT_EQ(melShape(first), (std::vector<std::int64_t>{1, 100, 555}));
    // Once loaded, the bundle is not read again.
    fs::remove_all(repo() / "vocoder");
    EXPECT_EQ(loaded->vocoder(100), first);
    EXPECT_EQ(failureKind([&] { loaded->vocoder(555); }), LuxTtsError::Kind::modelFileNotFound);
}

TEST_F(LuxTtsModelStoreCache, AccessorsBeforeLoadingAndAfterUnloadAreNotInitialized) {
    auto loaded = store();
    // The unary plus turns each lambda into a plain function pointer; without it the braced list
    // would hold three unrelated closure types and the loop would not compile.
    for (auto* accessor : {+[](LuxTtsModelStore& s) { s.tokenizer(); }, +[](LuxTtsModelStore& s) { s.textEncoder(); },
                           +[](LuxTtsModelStore& s) { s.fmDecoder(); }})
        EXPECT_EQ(failureKind([&] { accessor(*loaded); }), LuxTtsError::Kind::notInitialized);
    loaded->loadIfNeeded();
    EXPECT_EQ(loaded->tokenizer().padId(), 0);
    EXPECT_EQ(loaded->repoDirectory(), repo());
    loaded->vocoder(282);
    loaded->unload();
    EXPECT_EQ(failureKind([&] { loaded->tokenizer(); }), LuxTtsError::Kind::notInitialized);
    // Unlike tokenizer(), loadedTokenizer() reports the absence of a tokenizer with an empty
    // result instead of throwing.
    EXPECT_FALSE(loaded->loadedTokenizer());
    // The repository folder stays, so a vocoder still loads.
    EXPECT_EQ(melShape(loaded->vocoder(282)), (std::vector<std::int64_t>{1, 100, 282}));
}

TEST_F(LuxTtsModelStoreCache, ASecondLoadDoesNothingUntilUnloaded) {
    auto loaded = store();
    loaded->loadIfNeeded();
    const auto encoder = loaded->textEncoder();
    // Removing a required file shows whether the next call looks at the disk: if it did, it would
    // have to fetch tokens.txt and the request list would not stay empty.
    fs::remove(repo() / "tokens.txt");
    loaded->loadIfNeeded();
    EXPECT_EQ(loaded->textEncoder(), encoder);
    EXPECT_TRUE(hub.requests().empty());

    // After unload the files are checked again, so the deleted token table is fetched, and exactly
    // once.
    loaded->unload();
    loaded->loadIfNeeded();
    EXPECT_NE(loaded->textEncoder(), encoder);
    EXPECT_TRUE(fs::exists(repo() / "tokens.txt"));
    EXPECT_EQ(hub.requests(LoopbackHub::resolvePath(testing::luxTtsRepository, "main", "tokens.txt")).size(), 1u);
}

TEST_F(LuxTtsModelStoreCache, AFailedLoadKeepsNothingAndTheNextCallLoadsAgain) {
    const fs::path decoder = repo() / "gpu" / "FmDecoder.mlmodelc";
    // The good program is moved aside so it can be put back later. A truncated one takes its
    // place, so the file is present and the failure comes from loading the model rather than from
    // a missing file.
    fs::rename(decoder / "model.mil", root.path() / "decoder.mil");
    std::ofstream(decoder / "model.mil") << "program(1.3) {";
    auto loaded = store();
    try {
        loaded->loadIfNeeded();
        FAIL() << "loaded a broken decoder";
    } catch (const LuxTtsError& error) {
        EXPECT_EQ(error.kind(), LuxTtsError::Kind::corruptedModel);
        EXPECT_EQ(error.message(), "gpu/FmDecoder.mlmodelc");
        // rfind with position 0 tests for a prefix, which leaves the loader's own wording after
        // the colon open.
        EXPECT_EQ(std::string(error.what()).rfind("LuxTTS model gpu/FmDecoder.mlmodelc failed to load: ", 0), 0u);
    }
    // The encoder bundle is intact, but a failed decoder must not leave a half-loaded store
    // behind; otherwise the next loadIfNeeded could take the store for loaded.
    EXPECT_EQ(failureKind([&] { loaded->textEncoder(); }), LuxTtsError::Kind::notInitialized);
    EXPECT_FALSE(loaded->loadedTokenizer());

    // The rename replaces the truncated program, and the same store object has to recover without
    // an unload.
    fs::rename(root.path() / "decoder.mil", decoder / "model.mil");
    loaded->loadIfNeeded();
    EXPECT_NO_THROW(loaded->fmDecoder());
    EXPECT_NO_THROW(loaded->textEncoder());
}

TEST_F(LuxTtsModelStoreCache, MissingBundleAndBrokenTokenTableAreNamed) {
    // The table parses, with "a" mapped to 1, but lacks the pad entry, so the failure is about its
    // content and not its format.
    std::ofstream(repo() / "tokens.txt") << "a\t1\n";
    try {
        store()->loadIfNeeded();
        FAIL();
    } catch (const LuxTtsError& error) {
        EXPECT_EQ(std::string(error.what()), "LuxTTS tokenizer failure: tokens.txt has no pad token '_'");
    }
    // A bundle folder without its program: present for the file check, but
    // the load names the bundle.
    testing::writeLuxTtsRepository(repo(), "gpu");
    fs::remove(repo() / "gpu" / "TextEncoder.mlmodelc" / "model.mil");
    EXPECT_EQ(failureKind([&] { store()->loadIfNeeded(); }), LuxTtsError::Kind::corruptedModel);
}

} // namespace
} // namespace korvane
