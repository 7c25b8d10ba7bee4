// The PocketTTS model store on a fixture repository served by a loopback
// hub: packs with every placement's scripted bundles, voices, the Mimi
// encoders and the projection files.

#include "Korvane/ModelHub/ModelHub.h"
#include "Korvane/Shared/PlatformSupport.h"
#include "Korvane/TTS/PocketTTS/PocketTTSError.h"
#include "Korvane/TTS/PocketTTS/PocketTtsConstantsLoader.h"
#include "Korvane/TTS/PocketTTS/PocketTtsModelStore.h"
#include "Korvane/TTS/PocketTTS/testing/PocketTtsTestSupport.h"
#include "Korvane/TTS/PocketTTS/testing/PocketTtsTestFiles.h"
#include "Korvane/TTS/PocketTTS/testing/PocketTtsTestModels.h"
#include "platform/testing/LoopbackHub.h"
#include "platform/testing/ScopedEnvironment.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

namespace korvane {
namespace {

namespace fs = std::filesystem;
using namespace pockettts::testing;
using platform::testing::LoopbackHub;


// Runs the model store through its load, voice, encoder and projection calls, with a loopback hub
// in place of the real repository. SetUp writes fixture packs to disk and publishes them: English
// in full, German without its encoder, and the shared encoder and projection matrix at the
// repository root. Stores made by store() in one test share root as their cache, so a later store
// finds what an earlier one fetched. The tests judge by the accessors, the files under root and
// the hub's request log, which grows until clearRequests().
class PocketTtsModelStoreTest : public ::testing::Test {
protected:
    LoopbackHub hub;
    platform::testing::ScopedEnvironment environment;
    platform::testing::TemporaryDirectory root;
    platform::testing::TemporaryDirectory fixtures;

    // The registry address has to be in place before a store loads anything. The token variables
    // are cleared so that the settings of the machine running the tests do not change the
    // requests.
    void SetUp() override {
        environment.set("REGISTRY_URL", hub.baseURL());
        environment.unset("HF_TOKEN");
        environment.unset("HUGGING_FACE_HUB_TOKEN");
        environment.unset("HUGGINGFACEHUB_API_TOKEN");
        ModelHub::setOfflineMode(false);
        FixturePack pack;
        pack.write(fixtures.path() / "english");
        // 32768 floats of 4 bytes make 131072 bytes, the exact size the store accepts for this
        // file.
        writeFloats(fixtures.path() / "english" / "constants_bin" / "speaker_proj_weight.bin", ramp(32768));
        writeBytes(fixtures.path() / "english" / "constants_bin" / "marius.safetensors", voiceSnapshotFile(6, 1));
        publishFolder(hub, repository, fixtures.path() / "english", "v2.1/english_2026-10/");
        // German has no encoder of its own.
        pack.write(fixtures.path() / "german");
        fs::remove_all(fixtures.path() / "german" / "mimi_encoderv3.mlmodelc");
        publishFolder(hub, repository, fixtures.path() / "german", "v2.1/german/");
        FixturePack::writeMimiEncoder(fixtures.path() / "shared", "mimi_encoderv2");
        publishFolder(hub, repository, fixtures.path() / "shared", "");
        hub.putFile(repository, "main", "encoder_recover_pinv.bin", {floatBytes(ramp(32768))});
    }
    // The runtime override is static and outlives the fixture, so it is reset here even when a
    // test stops early at a failed ASSERT.
    void TearDown() override { PlatformSupport::setHasIOS18Runtime({}); }

    std::shared_ptr<PocketTtsModelStore> store(PocketTtsLanguage language = PocketTtsLanguage::english,
                                               PocketTtsPrecision precision = PocketTtsPrecision::fp16,
                                               PocketTtsModelPlacement placement = PocketTtsModelPlacement::gpu) {
        return std::make_shared<PocketTtsModelStore>(language, root.path(), precision, placement,
                                                     PocketTtsComputeUnits::defaultUnits());
    }
    fs::path english() const { return root.path() / "Models" / "pocket-tts" / "v2.1" / "english_2026-10"; }
    // Counts what the hub has logged for one file since the last clearRequests(), so tests clear
    // the log first when they mean to measure a single step.
    std::size_t requestsFor(const std::string& path) const {
        return hub.requests(LoopbackHub::resolvePath(repository, "main", path)).size();
    }
};

TEST_F(PocketTtsModelStoreTest, LoadsTheGpuSetWithDiscoveredKeysOnce) {
    // The explicit this-> is needed: inside its own initializer the name store already means the
    // local variable, not the fixture's method.
    auto store = this->store();
    EXPECT_FALSE(store->isLoaded());
    // The accessors throw instead of returning null before a load. The odd ending comes from the
    // error type, which wraps its text as "Model ... not found" around a text that itself says
    // "not loaded".
    EXPECT_EQ(failureText([&] { store->condStep(); }), "Model PocketTTS cond_step model not loaded not found");
    EXPECT_EQ(failureText([&] { store->constants(); }), "Model PocketTTS constants not loaded not found");
    store->loadIfNeeded();
    // On the GPU placement one model serves both the single step and the prefill, so both
    // accessors give the same object and, further down, the same layer keys.
    EXPECT_EQ(store->condStep(), store->condPrefill());
    EXPECT_TRUE(store->hasCondPrefill());
    auto cond = store->condLayerKeys();
    ASSERT_TRUE(cond.has_value());
    EXPECT_EQ(cond->cacheKeys.front(), "new_cache_1_present");
    // Checking both ends pins the numeric order of the keys. Sorted as plain text,
    // new_cache_11_present would come before new_cache_1_present, because the digit 1 sorts before
    // the underscore.
    EXPECT_EQ(cond->cacheKeys.back(), "new_cache_11_present");
    EXPECT_EQ(store->condPrefillLayerKeys(), cond);
    EXPECT_EQ(store->flowlmLayerKeys()->transformerOut, "hidden_states");
    EXPECT_EQ(store->flowlmLayerKeys()->eosLogit, "eos_logit");
    EXPECT_EQ(store->mimiDecoderKeys()->audioOutput, "audio_frame");
    EXPECT_EQ(store->constants()->bosEmbedding.size(), 32u);
    EXPECT_EQ(store->repoDir(), english());
    EXPECT_FALSE(store->stateModels().has_value());

    // A loaded store needs nothing more, not even its files.
    hub.clearRequests();
    fs::remove_all(english());
    store->loadIfNeeded();
    EXPECT_TRUE(hub.requests().empty());
    EXPECT_NE(store->flowlmStep(), nullptr);
}

TEST_F(PocketTtsModelStoreTest, PrecisionPicksTheGpuFlowModelOnlyAndTheEngineBuildHasFixedNames) {
    auto int8 = store(PocketTtsLanguage::english, PocketTtsPrecision::int8);
    int8->loadIfNeeded();
    EXPECT_TRUE(fs::exists(english() / "flowlm_stepv2.mlmodelc"));
    EXPECT_FALSE(fs::exists(english() / "flowlm_step.mlmodelc"));
    // The absent folder alone could also mean fetched and then deleted; a count of zero shows that
    // the other variant was not requested at all.
    EXPECT_EQ(requestsFor("v2.1/english_2026-10/flowlm_step.mlmodelc/model.mil"), 0u);

    for (auto precision : {PocketTtsPrecision::int8, PocketTtsPrecision::fp16}) {
        auto ane = store(PocketTtsLanguage::english, precision, PocketTtsModelPlacement::ane);
        ane->loadIfNeeded();
        // The engine build is expected to carry the fixed key names for six layers, whichever
        // precision was asked for, in contrast to the keys discovered from the GPU models.
        EXPECT_EQ(ane->condLayerKeys(), PocketTtsLayerKeys::aneKeys(6, PocketTtsLayerKeys::ModelKind::conditioner));
        EXPECT_EQ(ane->flowlmLayerKeys(), PocketTtsLayerKeys::aneKeys(6, PocketTtsLayerKeys::ModelKind::flowLM));
        EXPECT_EQ(ane->mimiDecoderKeys()->audioOutput, "audio_frame");
    }
    // Two stores of different precision have loaded by now, yet the bundle was requested once:
    // both use the same file name, and the second store found it in the cache.
    EXPECT_EQ(requestsFor("v2.1/english_2026-10/flowlm_step_ane.mlmodelc/model.mil"), 1u);
}

TEST_F(PocketTtsModelStoreTest, TheStatefulPlacementLoadsTwoFunctionsBehindTheSystemGate) {
    auto gated = store(PocketTtsLanguage::english, PocketTtsPrecision::fp16, PocketTtsModelPlacement::aneState);
    // Simulates a system without the needed runtime. The check belongs to loadIfNeeded(), not to
    // the constructor, so the store already exists and the same object can load once the override
    // is lifted.
    PlatformSupport::setHasIOS18Runtime([] { return false; });
    EXPECT_EQ(failureText([&] { gated->loadIfNeeded(); }),
              "Processing failed: PocketTTS `.aneState` placement requires macOS 15+/iOS 18+ (MLState and "
              "multifunction CoreML models).");
    EXPECT_FALSE(gated->isLoaded());
    PlatformSupport::setHasIOS18Runtime({});
    gated->loadIfNeeded();
    ASSERT_TRUE(gated->stateModels().has_value());
    EXPECT_EQ(gated->stateModels()->prefill->functionName(), "prefill");
    EXPECT_EQ(gated->stateModels()->generate->functionName(), "generate");
    // The stateful placement replaces the conditioning and flow models with its two functions.
    // Their accessors therefore still throw on a loaded store, while the Mimi decoder and the
    // constants are there as usual.
    EXPECT_EQ(failureText([&] { gated->condStep(); }), "Model PocketTTS cond_step model not loaded not found");
    EXPECT_FALSE(gated->hasCondPrefill());
    EXPECT_FALSE(gated->condLayerKeys().has_value());
    EXPECT_NE(gated->mimiDecoder(), nullptr);
    EXPECT_NE(gated->constants(), nullptr);
}

TEST_F(PocketTtsModelStoreTest, VoicesNeedThePackFolderAndAreFetchedOnce) {
    auto store = this->store();
    EXPECT_EQ(failureText([&] { store->voiceData("alba"); }), "Model PocketTTS repository not loaded not found");
    EXPECT_EQ(failureText([&] { store->repoDir(); }), "Model PocketTTS repository not loaded not found");
    store->loadIfNeeded();
    // The load has already brought this voice along with the pack. Deleting it and then clearing
    // the log leaves the download by voiceData() as the one request counted below.
    fs::remove(english() / "constants_bin" / "marius.safetensors");
    hub.clearRequests();
    auto first = store->voiceData("marius");
    auto second = store->voiceData("marius");
    // This compares pointers, so the second call must hand out the very snapshot of the first and
    // not an equal one parsed again.
    EXPECT_EQ(first.cacheSnapshot, second.cacheSnapshot);
    EXPECT_EQ(requestsFor("v2.1/english_2026-10/constants_bin/marius.safetensors"), 1u);
    EXPECT_EQ(store->voiceData("alba").cacheSnapshot->cacheSeqLen, 2);
}

TEST_F(PocketTtsModelStoreTest, ThePackEncoderOrTheSharedOneIsLoadedOnDemand) {
    auto german = store(PocketTtsLanguage::german);
    EXPECT_FALSE(german->isMimiEncoderAvailable());
    EXPECT_EQ(failureText([&] { german->cloneVoice(std::vector<float>(24000)); }),
              "Model Mimi encoder not loaded. Call loadMimiEncoderIfNeeded() first. not found");
    german->loadIfNeeded();
    german->loadMimiEncoderIfNeeded();
    // The German pack has no encoder, so the store falls back to the shared one, which is stored
    // beside the language folders and not inside v2.1/german.
    EXPECT_FALSE(german->mimiEncoderIsPackLocal());
    EXPECT_TRUE(german->isMimiEncoderAvailable());
    EXPECT_TRUE(fs::exists(root.path() / "Models" / "pocket-tts" / "mimi_encoderv2.mlmodelc"));
    auto voice = german->cloneVoice(std::vector<float>(48000, 0.25f));
    // 48000 samples give 25 prompt rows, which is one row for 1920 samples.
    EXPECT_EQ(voice.promptLength, 25);

    auto english = store();
    english->loadIfNeeded();
    english->loadMimiEncoderIfNeeded();
    EXPECT_FALSE(english->mimiEncoderIsPackLocal());
    // The English pack on the hub does contain an encoder, but this language goes straight to the
    // shared one without asking for it.
    EXPECT_EQ(requestsFor("v2.1/english_2026-10/mimi_encoderv3.mlmodelc/model.mil"), 0u);

    auto own = store(PocketTtsLanguage::german24L);
    publishFolder(hub, repository, fixtures.path() / "english", "v2.1/german_24l/");
    // The encoder loads without a loadIfNeeded() before it. This pack is the English fixture
    // published under another folder, so it brings its own encoder.
    own->loadMimiEncoderIfNeeded();
    EXPECT_TRUE(own->mimiEncoderIsPackLocal());
}

TEST_F(PocketTtsModelStoreTest, AProjectionFileOfAnotherSizeIsIgnoredWithAWarning) {
    auto store = this->store();
    // Before a load this is an empty result, not an exception as with repoDir() or voiceData().
    EXPECT_EQ(store->loadSpeakerProjection(), std::nullopt);
    store->loadIfNeeded();
    const fs::path weight = english() / "constants_bin" / "speaker_proj_weight.bin";
    // One byte short of 32768 * 4 = 131072, the closest a truncated file can come to the right
    // size.
    writeBytes(weight, std::string(131071, '\0'));
    auto capture = platform::log::testing::captureJournal([&] { EXPECT_FALSE(store->loadSpeakerProjection()); });
    if (capture) {
        EXPECT_EQ(journalMessages(*capture, "PocketTtsModelStore"),
                  (std::vector<std::string>{
                      "PocketTTS projection file speaker_proj_weight.bin has 131071 bytes, expected 131072; ignoring.",
                      "PocketTTS speaker projection assets missing for english (need encoder_recover_pinv.bin at repo "
                      "root and speaker_proj_weight.bin in constants_bin). Live voice cloning will not place the voice "
                      "correctly until they are available."}));
    }
    // Repeated outside the capture so that the result is also checked where no journal can be
    // read.
    EXPECT_EQ(store->loadSpeakerProjection(), std::nullopt);
    // The same store now reads the repaired file, so an earlier miss must not be remembered.
    writeFloats(weight, ramp(32768));
    auto projection = store->loadSpeakerProjection();
    ASSERT_TRUE(projection.has_value());
    EXPECT_EQ(projection->targetProj.size(), 32768u);
}

TEST_F(PocketTtsModelStoreTest, ALoadThatFailsLeavesTheStoreUnloadedForTheNextCall) {
    auto store = this->store();
    // The file is gone from the hub before the first load, so the pack arrives without it and the
    // constants loader is the one to fail, naming the file in its error.
    hub.removeResource(LoopbackHub::resolvePath(repository, "main", "v2.1/english_2026-10/constants_bin/tokenizer.model"));
    try {
        store->loadIfNeeded();
        ADD_FAILURE() << "loaded";
    } catch (const PocketTtsConstantsLoader::LoadError& error) {
        EXPECT_EQ(error.text(), "tokenizer.model");
    }
    EXPECT_FALSE(store->isLoaded());
    // The flow model must not be visible after the failure, even if it was loaded before the
    // constants failed.
    EXPECT_EQ(failureText([&] { store->flowlmStep(); }), "Model PocketTTS flowlm_step model not loaded not found");
    EXPECT_FALSE(store->flowlmLayerKeys().has_value());
    // The hub still lacks the tokenizer, so the second load can succeed only by reading this local
    // copy.
    fs::copy_file(sentencePieceModel(), english() / "constants_bin" / "tokenizer.model");
    store->loadIfNeeded();
    EXPECT_TRUE(store->isLoaded());
    EXPECT_NE(store->constants()->tokenizer, nullptr);
}

} // namespace
} // namespace korvane
