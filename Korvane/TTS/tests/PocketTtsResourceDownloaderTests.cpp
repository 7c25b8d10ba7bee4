// PocketTTS downloads against a loopback hub holding a fixture repository:
// language packs with every placement's models, voices, the Mimi encoders
// and the voice-cloning projection files.

#include "Korvane/ModelHub/AssetDownloader.h"
#include "Korvane/ModelHub/ModelHub.h"
#include "Korvane/ModelHub/RetryPolicy.h"
#include "Korvane/ModelHub/SynthesisModelNames.h"
#include "Korvane/TTS/PocketTTS/PocketTTSError.h"
#include "Korvane/TTS/PocketTTS/PocketTtsResourceDownloader.h"
#include "Korvane/TTS/PocketTTS/testing/PocketTtsTestSupport.h"
#include "Korvane/TTS/PocketTTS/testing/PocketTtsTestFiles.h"
#include "platform/testing/LoopbackHub.h"
#include "platform/testing/ScopedEnvironment.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <thread>

namespace korvane {
namespace {

namespace fs = std::filesystem;
using namespace pockettts::testing;
using Downloader = PocketTtsResourceDownloader;
using platform::testing::HubFault;
using platform::testing::HubHold;
using platform::testing::LoopbackHub;

// Calls the static download functions against a hub whose packs hold the bundles of both GPU
// precisions and the engine placement, together with files that should stay behind. Most tests
// first fill the cache with ensure(), then delete or add something under root, call again and
// compare the files on disk with the hub's request log. The log adds up until clearRequests(), so
// a count of 2 usually means the first download of the pack plus one later fetch. The last test
// needs no hub and checks the path filter by itself.
const std::vector<std::string> bundles = {"cond_prefill",    "flowlm_step",      "flowlm_stepv2",
                                          "flow_decoder_fused", "mimi_decoder", "cond_prefill_ane",
                                          "flowlm_step_ane"};

class PocketTtsDownloaderTest : public ::testing::Test {
protected:
    LoopbackHub hub;
    platform::testing::ScopedEnvironment environment;
    platform::testing::TemporaryDirectory root;
    platform::testing::TemporaryDirectory home;

    void SetUp() override {
        environment.set("REGISTRY_URL", hub.baseURL());
        // HOME points to an empty folder so that nothing stored in the real home directory, such
        // as a saved token, can influence the requests.
        environment.set("HOME", home.path().string());
        environment.unset("HF_TOKEN");
        environment.unset("HUGGING_FACE_HUB_TOKEN");
        environment.unset("HUGGINGFACEHUB_API_TOKEN");
        ModelHub::setOfflineMode(false);
        // These three languages are the ones with a pack here; the cancellation test uses Italian,
        // for which nothing is published.
        for (const char* folder : {"v2.1/english_2026-10", "v2.1/german", "v2.1/german_24l"}) publishPack(folder);
        // Eight floats are enough, because these tests look at presence and request counts and do
        // not load the matrix.
        put("encoder_recover_pinv.bin", floatBytes(ramp(8)));
        put("mimi_encoderv2.mlmodelc/coremldata.bin", "shared encoder");
        put("mimi_encoderv2.mlmodelc/model.mil", "program");
    }

    // Publishes one pack with wanted and unwanted files side by side. The raw constants folder,
    // the source package, the clutter file and the sound file must be filtered out by any
    // placement, while README.md comes along. The pack's Mimi encoder is also left out of the
    // normal download, since it is fetched by a call of its own.
    void publishPack(const std::string& folder) {
        for (const auto& bundle : bundles) {
            put(folder + "/" + bundle + ".mlmodelc/coremldata.bin", bundle);
            put(folder + "/" + bundle + ".mlmodelc/weights/weight.bin", "weights of " + bundle);
        }
        put(folder + "/mimi_encoderv3.mlmodelc/coremldata.bin", "pack encoder");
        put(folder + "/constants_bin/bos_emb.bin", floatBytes(ramp(32)));
        put(folder + "/constants_bin/bos_before_voice.bin", floatBytes(ramp(1024)));
        put(folder + "/constants_bin/speaker_proj_weight.bin", floatBytes(ramp(4)));
        put(folder + "/constants_bin/alba.safetensors", voiceSnapshotFile(2, 1));
        put(folder + "/constants/raw_weights.bin", "not for us");
        put(folder + "/source.mlpackage/Manifest.json", "{}");
        put(folder + "/.DS_Store", "clutter");
        put(folder + "/verify.wav", "RIFF");
        put(folder + "/README.md", "pack notes");
    }
    void put(const std::string& path, std::string content) { hub.putFile(repository, "main", path, {content}); }
    static std::string resolve(const std::string& path) { return LoopbackHub::resolvePath(repository, "main", path); }
    std::size_t requestsFor(const std::string& path) const { return hub.requests(resolve(path)).size(); }
    // Counts file downloads alone. Other requests, such as those that list a folder, do not go
    // through a /resolve/ path and are left out.
    std::size_t fileRequests() const {
        std::size_t count = 0;
        for (const auto& request : hub.requests())
            if (request.path.find("/resolve/") != std::string::npos) ++count;
        return count;
    }

    fs::path repoDir() const { return root.path() / "Models" / "pocket-tts"; }
    fs::path english() const { return repoDir() / "v2.1" / "english_2026-10"; }
    fs::path ensure(PocketTtsLanguage language = PocketTtsLanguage::english,
                    PocketTtsPrecision precision = PocketTtsPrecision::fp16,
                    PocketTtsModelPlacement placement = PocketTtsModelPlacement::gpu) {
        return Downloader::ensureModels(language, root.path(), precision, placement);
    }
};

TEST_F(PocketTtsDownloaderTest, AnEmptyCacheGetsOnlyTheChosenVariantOfThePack) {
    EXPECT_EQ(ensure(), english());
    for (const char* kept : {"cond_prefill.mlmodelc/coremldata.bin", "flowlm_step.mlmodelc/weights/weight.bin",
                             "flow_decoder_fused.mlmodelc/coremldata.bin", "mimi_decoder.mlmodelc/coremldata.bin",
                             "constants_bin/bos_emb.bin", "constants_bin/alba.safetensors", "README.md"})
        EXPECT_TRUE(fs::exists(english() / kept)) << kept;
    // Two near misses matter here: constants must be skipped while constants_bin is kept, and
    // cond_prefill_ane must be skipped while cond_prefill is kept. A filter that compared name
    // prefixes would mix them up.
    for (const char* left : {"flowlm_stepv2.mlmodelc", "cond_prefill_ane.mlmodelc", "flowlm_step_ane.mlmodelc",
                             "mimi_encoderv3.mlmodelc", "constants", "source.mlpackage", ".DS_Store", "verify.wav"})
        EXPECT_FALSE(fs::exists(english() / left)) << left;
    // The filter has to act before the download, so unwanted files are not even requested.
    EXPECT_EQ(requestsFor("v2.1/english_2026-10/flowlm_stepv2.mlmodelc/coremldata.bin"), 0u);
    EXPECT_EQ(requestsFor("v2.1/english_2026-10/constants/raw_weights.bin"), 0u);
    // English brings the reprojection matrix of voice cloning as well.
    EXPECT_TRUE(fs::exists(repoDir() / "encoder_recover_pinv.bin"));
}

TEST_F(PocketTtsDownloaderTest, ACachedPackIsUsedAsItIsAndLosesTheUnusedFlowVariant) {
    ensure();
    // An empty folder is enough to stand for a leftover variant, as the cleanup goes by the
    // bundle's name.
    fs::create_directories(english() / "flowlm_stepv2.mlmodelc");
    hub.clearRequests();
    auto capture = platform::log::testing::captureJournal([&] { ensure(); });
    if (capture) {
        auto messages = journalMessages(*capture, "PocketTtsResourceDownloader");
        // The order is part of the check: the cache is accepted first, and the unused variant is
        // removed after that.
        EXPECT_EQ(messages, (std::vector<std::string>{"PocketTTS english (fp16) models found in cache",
                                                      "Removed unused PocketTTS variant on disk: flowlm_stepv2.mlmodelc"}));
    } else {
        // Without a readable journal the call is made here directly, so the checks below have a
        // finished run to look at in both cases.
        ensure();
    }
    EXPECT_FALSE(fs::exists(english() / "flowlm_stepv2.mlmodelc"));
    EXPECT_EQ(fileRequests(), 0u);

    // int8 wants the other flow model: the pack counts as missing and comes
    // again, and the fp16 bundle goes.
    EXPECT_EQ(ensure(PocketTtsLanguage::english, PocketTtsPrecision::int8), english());
    EXPECT_TRUE(fs::exists(english() / "flowlm_stepv2.mlmodelc" / "coremldata.bin"));
    EXPECT_FALSE(fs::exists(english() / "flowlm_step.mlmodelc"));
}

TEST_F(PocketTtsDownloaderTest, FilesPublishedLaterAreBackfilledAndTheirAbsenceOnlyWarns) {
    ensure();
    const fs::path bos = english() / "constants_bin" / "bos_before_voice.bin";
    // This file does not decide whether a pack is complete. When it is missing, it is fetched by
    // itself and the cached models stay.
    fs::remove(bos);
    ensure();
    EXPECT_TRUE(fs::exists(bos));
    // One request came with the pack and one with the backfill.
    EXPECT_EQ(requestsFor("v2.1/english_2026-10/constants_bin/bos_before_voice.bin"), 2u);

    fs::remove(bos);
    // A single 404 is scripted while the file itself stays on the hub. If the downloader tried
    // again after a 404, the second request would succeed and the file would exist at the end.
    hub.scriptFaults(resolve("v2.1/english_2026-10/constants_bin/bos_before_voice.bin"), {HubFault::status(404)});
    EXPECT_EQ(ensure(), english());
    EXPECT_FALSE(fs::exists(bos));
}

TEST_F(PocketTtsDownloaderTest, OnlySomeLanguagesFetchTheVoiceCloningExtras) {
    ensure(PocketTtsLanguage::german);
    // For German the missing projection must stay missing: the count of 1 below is the pack's own
    // download, with no backfill after it.
    fs::remove(repoDir() / "v2.1" / "german" / "constants_bin" / "speaker_proj_weight.bin");
    ensure(PocketTtsLanguage::german);
    EXPECT_EQ(requestsFor("encoder_recover_pinv.bin"), 0u);
    EXPECT_EQ(requestsFor("v2.1/german/constants_bin/speaker_proj_weight.bin"), 1u);

    // This language does use voice cloning, so the matrix at the repository root is fetched, and a
    // deleted projection is fetched a second time.
    ensure(PocketTtsLanguage::german24L);
    EXPECT_EQ(requestsFor("encoder_recover_pinv.bin"), 1u);
    const fs::path projection = repoDir() / "v2.1" / "german_24l" / "constants_bin" / "speaker_proj_weight.bin";
    fs::remove(projection);
    ensure(PocketTtsLanguage::german24L);
    EXPECT_TRUE(fs::exists(projection));
    EXPECT_EQ(requestsFor("v2.1/german_24l/constants_bin/speaker_proj_weight.bin"), 2u);
    // A projection the hub does not have is no failure.
    fs::remove(projection);
    hub.scriptFaults(resolve("v2.1/german_24l/constants_bin/speaker_proj_weight.bin"), {HubFault::status(404)});
    EXPECT_NO_THROW(ensure(PocketTtsLanguage::german24L));
}

// The stateful bundle cannot be downloaded, so its absence is an error that tells the user where
// to put it. The text is checked from both ends, which leaves the middle of the message free.
TEST_F(PocketTtsDownloaderTest, TheStatefulPlacementNeedsABundlePlacedByHand) {
    const std::string text = failureText(
        [&] { ensure(PocketTtsLanguage::english, PocketTtsPrecision::fp16, PocketTtsModelPlacement::aneState); });
    const fs::path expected = english() / "pocket_state.mlmodelc";
    EXPECT_TRUE(text.starts_with("Model pocket_state.mlmodelc is required for the `.aneState` placement but is not "
                                 "published upstream. Install the Trial 23 multifunction artifact ("))
        << text;
    EXPECT_TRUE(text.ends_with("pocket_flowlm_mf_state.mlmodelc) at " + expected.string() + ". not found")) << text;

    // An empty folder satisfies the downloader, which looks for the bundle's presence at this
    // stage and leaves its content to the code that loads it.
    fs::create_directories(expected);
    EXPECT_EQ(ensure(PocketTtsLanguage::english, PocketTtsPrecision::fp16, PocketTtsModelPlacement::aneState),
              english());
}

TEST_F(PocketTtsDownloaderTest, VoicesAreFetchedOnceByTheirCleanedName) {
    ensure();
    fs::remove(english() / "constants_bin" / "alba.safetensors");
    // Cleaning drops the slash, so al/ba becomes alba and both the request and the local file use
    // that name.
    auto voice = Downloader::ensureVoice("al/ba", PocketTtsLanguage::english, english());
    ASSERT_NE(voice.cacheSnapshot, nullptr);
    EXPECT_EQ(voice.cacheSnapshot->layers.size(), 2u);
    Downloader::ensureVoice("alba", PocketTtsLanguage::english, english());
    // The pack download made the first request and the call after the deletion the second. The
    // last call found the file on disk and added none.
    EXPECT_EQ(requestsFor("v2.1/english_2026-10/constants_bin/alba.safetensors"), 2u);

    try {
        // Nothing usable is left of this name after cleaning, so it is refused, and the message
        // quotes the name as the caller gave it.
        Downloader::ensureVoice("?!.", PocketTtsLanguage::english, english());
        ADD_FAILURE() << "no error";
    } catch (const PocketTTSError& error) {
        EXPECT_EQ(error.kind(), PocketTTSError::Kind::processingFailed);
        EXPECT_EQ(error.message(), "Invalid voice name: ?!.");
    }
    try {
        // This fixture publishes no such voice. The hub's 404 reaches the caller with the voice
        // and the language in its description, and no file may be left that a later call would
        // take for the voice.
        Downloader::ensureVoice("marius", PocketTtsLanguage::english, english());
        ADD_FAILURE() << "no error";
    } catch (const AssetDownloader::Error& error) {
        EXPECT_EQ(error.errorCase().description, "marius voice prompt (english)");
        EXPECT_EQ(error.errorCase().statusCode, 404);
    }
    EXPECT_FALSE(fs::exists(english() / "constants_bin" / "marius.safetensors"));
}

TEST_F(PocketTtsDownloaderTest, ThePackEncoderIsFetchedAgainOnceWhenLeftIncomplete) {
    const std::string bundle = "v2.1/german/mimi_encoderv3.mlmodelc";
    const fs::path local = repoDir() / bundle;
    put(bundle + "/model.mil", "program");
    // The local bundle has its compiled data but also a half-finished download, and that leftover
    // is what makes it count as incomplete.
    writeBytes(local / "coremldata.bin", "pack encoder");
    writeBytes(local / "weights" / "weight.bin.partial", "half");
    EXPECT_EQ(Downloader::ensurePackMimiEncoder(PocketTtsLanguage::german, root.path()), local);
    EXPECT_FALSE(fs::exists(local / "weights" / "weight.bin.partial"));
    // The first pass keeps the local coremldata.bin and fetches model.mil. As the partial file is
    // still there, the bundle is dropped and fetched anew, which brings model.mil a second time
    // and coremldata.bin for the first time.
    EXPECT_EQ(requestsFor(bundle + "/model.mil"), 2u);
    EXPECT_EQ(requestsFor(bundle + "/coremldata.bin"), 1u);
    hub.clearRequests();
    EXPECT_EQ(Downloader::ensurePackMimiEncoder(PocketTtsLanguage::german, root.path()), local);
    EXPECT_EQ(fileRequests(), 0u);

    // A bundle the hub serves without its compiled data stays incomplete:
    // one more try, then the shared encoder is the fall-back.
    hub.removeResource(resolve("v2.1/german_24l/mimi_encoderv3.mlmodelc/coremldata.bin"));
    put("v2.1/german_24l/mimi_encoderv3.mlmodelc/model.mil", "program");
    EXPECT_EQ(Downloader::ensurePackMimiEncoder(PocketTtsLanguage::german24L, root.path()), std::nullopt);
    // Two requests for the file that does exist show exactly two attempts. The outcome is an empty
    // result instead of an exception, which lets the caller turn to the shared encoder.
    EXPECT_EQ(requestsFor("v2.1/german_24l/mimi_encoderv3.mlmodelc/model.mil"), 2u);

    std::stop_source stop;
    // Stopped before the call begins. A cancellation must come out as an exception; an empty
    // result would read as "this pack has no encoder" and send the caller on to the shared one.
    stop.request_stop();
    try {
        Downloader::ensurePackMimiEncoder(PocketTtsLanguage::italian, root.path(), stop.get_token());
        ADD_FAILURE() << "no error";
    } catch (...) {
        EXPECT_TRUE(RetryPolicy::isCancellation(std::current_exception()));
    }
}

TEST_F(PocketTtsDownloaderTest, TheSharedEncoderComesFromTheRepositoryRoot) {
    const fs::path encoder = Downloader::ensureMimiEncoder(root.path());
    EXPECT_EQ(encoder, repoDir() / "mimi_encoderv2.mlmodelc");
    EXPECT_TRUE(fs::exists(encoder / "coremldata.bin"));
    hub.clearRequests();
    EXPECT_EQ(Downloader::ensureMimiEncoder(root.path()), encoder);
    // Stricter than fileRequests(): with the bundle in the cache, not even a listing may be asked
    // for.
    EXPECT_TRUE(hub.requests().empty());
}

TEST_F(PocketTtsDownloaderTest, OverlappingCallsForOnePackFetchEachFileOnce) {
    // Requests wait until two are in flight (or briefly), so unlocked calls
    // would be sure to overlap.
    hub.watchRequests("/" + repository + "/resolve/", HubHold{2, {}, 0, std::chrono::milliseconds(300)});
    // Both threads work on the same root and pack. One of them has to wait for the other and then
    // find the finished cache.
    std::thread other([&] { ensure(); });
    ensure();
    other.join();
    for (const auto& request : hub.requests()) {
        if (request.path.find("/resolve/") != std::string::npos) {
            // Without a lock around the pack, both calls would see an empty cache and a path would
            // show up twice.
            EXPECT_EQ(hub.requests(request.path).size(), 1u) << request.path;
        }
    }
    EXPECT_TRUE(fs::exists(english() / "mimi_decoder.mlmodelc" / "coremldata.bin"));
}

TEST(PocketTtsDownloaderSkipTest, SkipsWhatThePlacementDoesNotUse) {
    // The filter takes the set of required bundles, so the two placements differ in this argument
    // and in nothing else.
    const std::set<std::string> gpu = ModelNames::PocketTTS::requiredModels(PocketTtsPrecision::fp16,
                                                                             PocketTtsModelPlacement::gpu);
    const std::set<std::string> ane = ModelNames::PocketTTS::requiredModels(PocketTtsPrecision::fp16,
                                                                             PocketTtsModelPlacement::ane);
    struct Case {
        std::string path;
        bool skippedForGpu;
        bool skippedForAne;
    };
    // The paths cover a bundle's folder itself as well as files inside it, clutter within a bundle
    // that is otherwise wanted, and a doubled slash, whose empty part must not matter. Constants
    // and notes belong to both placements; each conditioning bundle belongs to one.
    const std::vector<Case> cases = {
        {"v2.1/english/cond_prefill_ane.mlmodelc/weights/weight.bin", true, false},
        {"v2.1/english/cond_prefill_ane.mlmodelc", true, false},
        {"v2.1/english/cond_prefill.mlmodelc/coremldata.bin", false, true},
        {"v2.1/english/constants_bin/bos_emb.bin", false, false},
        {"v2.1/english/.DS_Store", true, true},
        {"v2.1/english/flow_decoder_fused.mlmodelc/.DS_Store", true, true},
        {"v2.1/english/verify.wav", true, true},
        {"v2.1/english/constants/weights.bin", true, true},
        {"v2.1/english/model.mlpackage", true, true},
        {"v2.1/english/model.mlpackage/Data/weights.bin", true, true},
        {"v2.1/english/mimi_encoderv3.mlmodelc/coremldata.bin", true, true},
        {"v2.1/english//README.md", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Downloader::shouldSkipAsset(c.path, gpu), c.skippedForGpu) << c.path;
        EXPECT_EQ(Downloader::shouldSkipAsset(c.path, ane), c.skippedForAne) << c.path;
    }
}

} // namespace
} // namespace korvane
