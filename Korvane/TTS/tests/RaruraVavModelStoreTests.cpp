/*
 * Exercises the model store against a temporary folder of tiny compiled bundles, a small
 * vocabulary and a constant voice pack, with download callbacks that count or record their calls.
 * Most tests build a store, load it, then compare results, error texts and callback counts, so a
 * count shows whether the store went back to a download or used what it kept. A load comes first
 * where models, voices or the Mandarin pipeline are needed; the Japanese folder and the Spanish
 * lexicon work without one. The cancellation test uses the store's own downloads against a
 * loopback hub, and the V3 input tests need no model files.
 */
#include "Korvane/ModelHub/ModelHub.h"
#include "Korvane/Shared/CancellationError.h"
#include "Korvane/Shared/PlatformSupport.h"
#include "Korvane/TTS/RaruraVav/G2P/French/FrenchG2P.h"
#include "Korvane/TTS/RaruraVav/G2P/Japanese/JapaneseG2P.h"
#include "Korvane/TTS/RaruraVav/G2P/Mandarin/MandarinJiebaHmmTables.h"
#include "Korvane/TTS/RaruraVav/Pipeline/RaruraVavModelStore.h"
#include "Korvane/TTS/RaruraVav/RaruraVavError.h"
#include "Korvane/TTS/RaruraVav/V3/RaruraVavV3Assets.h"
#include "Korvane/TTS/tests/MandarinDictionaryWriter.h"
#include "Korvane/tests/FailureDescription.h"
#include "platform/coreml/testing/TestBundleWriter.h"
#include "platform/crypto/Digest.h"
#include "platform/dispatch/ManualClock.h"
#include "platform/foundation/DomainError.h"
#include "platform/log/testing/JournalCapture.h"
#include "platform/testing/LoopbackHub.h"
#include "platform/testing/ScopedEnvironment.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <latch>
#include <stdexcept>
#include <thread>

namespace korvane {
namespace {

namespace fs = std::filesystem;
using platform::coreml::testing::TestBundleWriter;
using testing::describe;

// A one-operation program: the store only loads bundles, it never runs them.
void writeStage(const fs::path& folder, std::string_view bundleName) {
    // The writer takes the name without its extension, so "KokoroNoise_v2.mlmodelc" is cut to
    // "KokoroNoise_v2". The name must end in the suffix: nothing checks it, and a name shorter
    // than nine characters would wrap the unsigned subtraction.
    std::string name(bundleName);
    name.resize(name.size() - std::string_view(".mlmodelc").size());
    TestBundleWriter(R"(program(1.3)
{
    func main<ios18>(tensor<fp32, [1]> x) {
            tensor<fp32, [1]> y = mul(x = x, y = x)[name = string("y")];
        } -> (y);
}
)")
        .write(folder, name);
}

void writeFile(const fs::path& path, const std::string& bytes) {
    // An ofstream does not create folders, so the parents must exist before it opens the file.
    // Binary mode keeps the bytes of voice packs and tables unchanged on platforms that translate
    // line ends.
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// A complete english repository folder and downloads that count their calls
// and hand out that folder (after an optional pause, so loads overlap).
class RaruraVavModelStoreFolder : public ::testing::Test {
protected:
    // Lays out what a legacy english load reads: one bundle for each stage, a vocabulary of two
    // entries, and the default voice as 510 rows of 256 floats. Tests break a load by deleting one
    // of these before they call the store.
    void SetUp() override {
        for (RaruraVavStage stage : RaruraVavStages::allCases) writeStage(folder(), RaruraVavStages::bundleName(stage));
        writeFile(folder() / "vocab.json", R"({"a": 1, "b": 2})");
        writeFile(folder() / "af_heart.bin", RaruraVavVoicePack(std::vector<float>(510 * 256, 0.25f)).binaryData());
    }
    fs::path folder() const { return root.path() / "ANE"; }

    // The callbacks are matched to the fields of Downloads by position, so their order matters.
    // Most capture this, so a store built from them must not outlive the fixture; the tests keep
    // their stores local.
    RaruraVavModelStore::Downloads downloads() {
        return {[this](RaruraVavVariant, const std::optional<fs::path>&) {
                    // Counted before the pause and the failure, so an attempt that throws is
                    // counted as well.
                    ++modelDownloads;
                    std::this_thread::sleep_for(pause);
                    if (failDownload) throw RaruraVavError::downloadFailed("hub unreachable");
                    return folder();
                },
                [this](const std::string& voice, const fs::path& repo, RaruraVavVariant) {
                    // Returns the path without looking whether the file exists. A missing voice
                    // therefore shows up when the store reads the file, not here.
                    ++voiceDownloads;
                    return repo / (voice + ".bin");
                },
                [this](RaruraVavVariant, const std::optional<fs::path>&, bool fastVocoder,
                       std::stop_token) -> fs::path {
                    // Keeps the vocoder choice and then throws, so a V3 load that reaches this
                    // point gets no further. Tests read from the list whether the set was asked
                    // for and with which flag.
                    v3Requests.push_back(fastVocoder);
                    throw RaruraVavError::downloadFailed("v3 set unavailable");
                },
                [](const std::string&, RaruraVavVariant, const fs::path& root, std::stop_token) { return root; },
                [this](const fs::path&) {
                    ++mandarinDownloads;
                    return root.path() / "g2p";
                },
                [this](const fs::path&) -> std::optional<fs::path> {
                    // Reports the tables as absent unless a test has created the folder, so the
                    // other Mandarin tests run without them.
                    if (!fs::exists(root.path() / "jieba")) return std::nullopt;
                    return root.path() / "jieba";
                },
                [](const fs::path&) -> std::optional<fs::path> { return std::nullopt; },
                [this](const fs::path& repo) -> fs::path {
                    japaneseRequests.push_back(repo);
                    throw RaruraVavError::downloadFailed("no japanese assets");
                },
                [this](const std::string& fileName, const std::optional<fs::path>&) -> fs::path {
                    // Recorded before the file check, so failed requests count too; the Spanish
                    // retry test relies on this.
                    lexiconRequests.push_back(fileName);
                    if (!fs::exists(root.path() / fileName)) throw RaruraVavError::downloadFailed(fileName);
                    return root.path() / fileName;
                }};
    }
    // Builds a legacy store on the temporary root with CPU-only units. The clock can be replaced
    // so that a test can move time forward without waiting.
    RaruraVavModelStore
    makeStore(RaruraVavVariant variant = RaruraVavVariant::english,
              std::shared_ptr<platform::dispatch::Clock> clock = platform::dispatch::Clock::system()) {
        return RaruraVavModelStore(root.path(), RaruraVavComputeUnits::cpuOnly(), variant, RaruraVavVersion::legacy,
                                   downloads(), std::move(clock));
    }

    platform::testing::TemporaryDirectory root;
    // The counters are atomic because the concurrent test reaches the download callbacks from two
    // threads. The plain vectors belong to tests that call the store from one thread.
    std::atomic<int> modelDownloads{0};
    std::atomic<int> voiceDownloads{0};
    std::vector<bool> v3Requests;
    std::atomic<int> mandarinDownloads{0};
    std::vector<fs::path> japaneseRequests;
    std::vector<std::string> lexiconRequests;
    // The pause and the failure switch are plain values, so a test may change them only while no
    // load is running.
    std::chrono::milliseconds pause{0};
    bool failDownload = false;
};

// The first load spends 200 ms in its download and the second starts about 50 ms in, so it meets a
// load in flight. One counted download and two equal messages show that both waited on the same
// attempt. The failure is not kept: the next call downloads again and succeeds.
TEST_F(RaruraVavModelStoreFolder, ConcurrentLoadersShareOneFailedLoadAndALaterCallLoadsAnew) {
    auto store = makeStore();
    failDownload = true;
    pause = std::chrono::milliseconds(200);
    std::string first;
    std::string second;
    // Both callers catch the one failure. Each lets go of it only once the
    // other has read it: libstdc++ counts the failure's owners inside the
    // library, where ThreadSanitizer cannot see that the last one to let go
    // comes after the other's read.
    std::latch bothRead(2);
    const auto load = [&](std::string& seen) {
        try {
            store.loadIfNeeded();
            // A load that wrongly succeeds leaves this text, which fails the comparison below. The
            // latch is reached on this path too, since otherwise the other thread would wait for
            // it forever.
            seen = "no failure";
            bothRead.arrive_and_wait();
        } catch (const std::exception& error) {
            seen = error.what();
            bothRead.arrive_and_wait();
        }
    };
    std::thread one([&] { load(first); });
    // Lets the first thread get into its 200 ms pause, leaving about 150 ms for the second call to
    // join it.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::thread two([&] { load(second); });
    one.join();
    two.join();
    EXPECT_EQ(modelDownloads.load(), 1);
    EXPECT_EQ(first, RaruraVavError::downloadFailed("hub unreachable").what());
    EXPECT_EQ(second, first);
    EXPECT_FALSE(store.isLoaded());

    // Both threads have been joined, so these plain fields can be changed without a race.
    failDownload = false;
    pause = std::chrono::milliseconds(0);
    store.loadIfNeeded();
    EXPECT_EQ(modelDownloads.load(), 2);
    EXPECT_TRUE(store.isLoaded());
    EXPECT_EQ(store.vocabulary().map().size(), 2u);
}

// The load is all or nothing for the stages: albert's bundle is still on disk, yet the store does
// not hand it out after a later stage failed. The error names the missing bundle, and the voice
// count of zero shows that the default voice is fetched only after the stages have loaded.
TEST_F(RaruraVavModelStoreFolder, MissingNoiseBundleFailsAfterFourStagesAndStoresNothing) {
    fs::remove_all(folder() / "KokoroNoise_v2.mlmodelc");
    auto store = makeStore();
    try {
        store.loadIfNeeded();
        FAIL() << "load succeeded";
    } catch (const RaruraVavError& error) {
        EXPECT_EQ(error.kind(), RaruraVavError::Kind::modelNotLoaded);
        EXPECT_EQ(std::string(error.what()), RaruraVavError::modelNotLoaded("KokoroNoise_v2.mlmodelc").what());
    }
    EXPECT_FALSE(store.isLoaded());
    EXPECT_THROW(store.model(RaruraVavStage::albert), RaruraVavError);
    EXPECT_THROW(store.vocabulary(), RaruraVavError);
    // The failed load left no repository folder behind, so a voice request is refused before the
    // voice callback is asked.
    EXPECT_EQ(describe([&] { store.voicePack("af_heart"); }),
              RaruraVavError::modelNotLoaded("voice pack (repo not initialized)").what());
    EXPECT_EQ(voiceDownloads.load(), 0);
}

// Follows the counts through one life of the store. Loading fetches the default voice, so asking
// for it later adds no voice download, and a second load call adds no model download. Cleanup
// drops the models and the repository folder, so the next load brings the model count to 2.
TEST_F(RaruraVavModelStoreFolder, LoadedStoreServesTheDefaultVoiceFromItsCacheUntilCleanup) {
    auto store = makeStore();
    store.loadIfNeeded();
    EXPECT_EQ(voiceDownloads.load(), 1);
    for (RaruraVavStage stage : RaruraVavStages::allCases) EXPECT_NE(store.model(stage), nullptr);

    // A row of the pack holds 256 values, of which styleS takes 128.
    EXPECT_EQ(store.voicePack("af_heart").slice(4).styleS.size(), 128u);
    EXPECT_EQ(voiceDownloads.load(), 1);
    store.loadIfNeeded();
    EXPECT_EQ(modelDownloads.load(), 1);

    store.cleanup();
    EXPECT_FALSE(store.isLoaded());
    EXPECT_THROW(store.model(RaruraVavStage::tail), RaruraVavError);
    EXPECT_EQ(describe([&] { store.voicePack("af_heart"); }),
              RaruraVavError::modelNotLoaded("voice pack (repo not initialized)").what());
    store.loadIfNeeded();
    EXPECT_TRUE(store.isLoaded());
    EXPECT_EQ(modelDownloads.load(), 2);
}

// The models are stored before the default voice is read, so this load throws and the store still
// reports itself as loaded. A caller cannot take an exception from the load to mean that no models
// are held.
TEST_F(RaruraVavModelStoreFolder, AMissingDefaultVoiceFailsTheLoadButKeepsTheModels) {
    fs::remove(folder() / "af_heart.bin");
    auto store = makeStore();
    EXPECT_THROW(store.loadIfNeeded(), RaruraVavError);
    EXPECT_TRUE(store.isLoaded());
}

// Checks that V3 refuses a wrong routing, runtime or variant before it asks for the large
// download. The recorded requests prove the order: they stay unchanged through each refusal and
// grow only for the two accepted routings.
TEST_F(RaruraVavModelStoreFolder, V3LoadChecksTheRuntimeAndRoutingBeforeAskingForThePinnedSet) {
    // Makes a new store for each call, so nothing kept from an earlier failure can affect the next
    // result.
    auto failure = [&](const RaruraVavComputeUnits& units) {
        RaruraVavModelStore store(root.path(), units, RaruraVavVariant::english, RaruraVavVersion::v3, downloads());
        return describe([&] { store.loadIfNeeded(); });
    };
    EXPECT_EQ(
        failure(RaruraVavComputeUnits::allAne()),
        RaruraVavError::inputProcessingFailed("ANE-v3 supports the default, aneTailGpu or aneTailCpu routing only")
            .what());
    EXPECT_TRUE(v3Requests.empty());

    const std::string unavailable = RaruraVavError::downloadFailed("v3 set unavailable").what();
    EXPECT_EQ(failure(RaruraVavComputeUnits::aneTailGpu()), unavailable);
    EXPECT_EQ(failure(RaruraVavComputeUnits::aneTailCpu()), unavailable);
    // The GPU tail asks for the fast vocoder and the CPU tail does not, in the order of the two
    // calls above.
    EXPECT_EQ(v3Requests, (std::vector<bool>{true, false}));

    // The override is set through a static call and would carry over into later tests, so it is
    // taken away right after the one load that needs it.
    PlatformSupport::setHasIOS18Runtime([] { return false; });
    const std::string gated = failure(RaruraVavComputeUnits::aneTailGpu());
    PlatformSupport::setHasIOS18Runtime({});
    EXPECT_EQ(gated, RaruraVavError::inputProcessingFailed("ANE-v3 requires macOS 15 / iOS 18 or newer").what());
    EXPECT_EQ(v3Requests.size(), 2u);

    // The routing is one that english was accepted with, so the variant is what differs. An
    // exception alone would prove little, since the callback throws too; the unchanged request
    // count shows that the refusal came first.
    RaruraVavModelStore spanish(root.path(), RaruraVavComputeUnits::aneTailGpu(), RaruraVavVariant::spanish,
                                RaruraVavVersion::v3, downloads());
    EXPECT_THROW(spanish.loadIfNeeded(), RaruraVavError);
    EXPECT_EQ(v3Requests.size(), 2u);
}

// Starts a real V3 download on a second thread, calls cleanup while the manifest is still
// arriving, and expects the load to end as cancelled. The slow body leaves a wide window: 2048
// bytes at 32 per step make 64 steps of 100 ms.
TEST(RaruraVavModelStoreV3Download, CleanupStopsTheDownloadOfALoadInFlight) {
    using Assets = RaruraVavV3Assets;
    platform::testing::LoopbackHub hub;
    platform::testing::ScopedEnvironment environment;
    environment.set("REGISTRY_URL", hub.baseURL());
    environment.unset("HF_TOKEN");
    environment.unset("HUGGING_FACE_HUB_TOKEN");
    ModelHub::setOfflineMode(false);
    platform::testing::TemporaryDirectory models;
    // The pinned manifest trickles in 32 bytes every 100 ms: a 6.4 s body.
    const std::string revision(40, 'a');
    const std::string manifest(2048, ' ');
    const std::string path =
        platform::testing::LoopbackHub::resolvePath(Assets::repositoryId, revision, "ANE-v3/manifest.json");
    hub.putFile(Assets::repositoryId, revision, "ANE-v3/manifest.json", {manifest});
    hub.scriptFaults(path, {platform::testing::HubFault::normal().throttled(32, std::chrono::milliseconds(100))});
    // The pins hold the digest of the very bytes the hub serves, so a digest mismatch is not what
    // ends the load. They replace the built-in pins for the whole process until they are reset
    // below.
    auto digest = platform::crypto::Digest::sha256();
    digest.update(manifest);
    Assets::overridePins(Assets::Pins{revision, std::string(40, 'b'), digest.finishHex(), std::string(64, '1'),
                                      std::string(64, '2'), 0, ""});

    RaruraVavModelStore store(models.path(), RaruraVavComputeUnits::aneTailGpu(), RaruraVavVariant::english,
                              RaruraVavVersion::v3);
    // Written by the loader thread and read only after the join, so it needs no lock.
    std::exception_ptr failure;
    std::thread loader([&] {
        try {
            store.loadIfNeeded();
        } catch (...) {
            failure = std::current_exception();
        }
    });
    // Cleanup must meet a download that is already running. Without this wait it could run before
    // the load had begun and would then have nothing to stop.
    ASSERT_TRUE(hub.waitForRequests(path, 1));
    store.cleanup();
    loader.join();
    // Reset before the assertions that can leave the test, so that later tests do not see these
    // pins.
    Assets::overridePins(std::nullopt);
    ASSERT_TRUE(failure);
    // A stopped load may surface as a CancellationError or as a DomainError with code -999.
    // Another exception means the download went on to its end, where the blank manifest would fail
    // for a different reason.
    try {
        std::rethrow_exception(failure);
    } catch (const CancellationError&) {
    } catch (const platform::foundation::DomainError& error) {
        EXPECT_EQ(error.code(), -999) << error.what();
    } catch (const std::exception& error) {
        ADD_FAILURE() << "the download ran on: " << error.what();
    }
    EXPECT_FALSE(store.isLoaded());
}

// Fixes the limits of a V3 input at their edges: 2 to 512 ids, each from 0 to 177, exactly 256
// finite style values, and a speed that half precision can hold. Each refused case breaks one
// rule, so a failure points to that rule.
TEST(RaruraVavModelStoreV3Input, RefusesWhatTheHalfPrecisionPipelineCannotTake) {
    const std::vector<float> style(256, 0.5f);
    // Index 200 lies in the second half of the row, so a check that stopped after the first 128
    // values would miss the bad one.
    auto withValue = [&](float value) {
        auto changed = style;
        changed[200] = value;
        return changed;
    };
    struct Case {
        const char* what;
        std::vector<std::int32_t> ids;
        std::vector<float> style;
        float speed;
        bool accepted;
    };
    // The speed limits are those of half precision: 65504 is its largest finite value and
    // 5.9604645e-8, which is 2 to the power of -24, its smallest positive one. A speed of 70000
    // would become infinite and 0 is refused outright.
    const std::vector<Case> cases = {
        {"two ids", {0, 0}, style, 1.0f, true},
        {"one id", {0}, style, 1.0f, false},
        {"512 ids", std::vector<std::int32_t>(512, 1), style, 1.0f, true},
        {"513 ids", std::vector<std::int32_t>(513, 1), style, 1.0f, false},
        {"id 177", {0, 177, 0}, style, 1.0f, true},
        {"id 178", {0, 178, 0}, style, 1.0f, false},
        {"negative id", {0, -1, 0}, style, 1.0f, false},
        {"255 style values", {0, 0}, std::vector<float>(255, 0.5f), 1.0f, false},
        {"NaN style value", {0, 0}, withValue(std::nanf("")), 1.0f, false},
        {"infinite style value", {0, 0}, withValue(INFINITY), 1.0f, false},
        {"speed 0", {0, 0}, style, 0.0f, false},
        {"speed 70000", {0, 0}, style, 70000.0f, false},
        {"speed NaN", {0, 0}, style, std::nanf(""), false},
        {"smallest speed", {0, 0}, style, 5.9604645e-8f, true},
        {"largest speed", {0, 0}, style, 65504.0f, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RaruraVavModelStore::acceptsV3Input(c.ids, c.style, c.speed), c.accepted) << c.what;
}

// The input itself is acceptable, with two ids, two style halves of 128 values and speed 1, so the
// error can only come from the pipeline that was never loaded.
TEST(RaruraVavModelStoreV3Input, RunBeforeLoadingNamesTheMissingPipeline) {
    RaruraVavModelStore store(std::nullopt, RaruraVavComputeUnits::aneTailGpu(), RaruraVavVariant::english,
                              RaruraVavVersion::v3);
    EXPECT_EQ(describe([&] {
                  store.synthesizeV3({0, 0}, std::vector<float>(128), std::vector<float>(128), 1.0f, {});
              }),
              RaruraVavError::modelNotLoaded("ANE-v3").what());
}

// The Mandarin pipeline over a one-character dictionary; the store's models
// come from the same folder (its default voice named for Mandarin).
class RaruraVavModelStoreFrontEnds : public RaruraVavModelStoreFolder {
protected:
    // The base set-up has to run first, because the Mandarin voice is a copy of the default voice
    // it writes. The dictionaries go into the g2p folder that the Mandarin download callback
    // returns.
    void SetUp() override {
        RaruraVavModelStoreFolder::SetUp();
        fs::copy_file(folder() / "af_heart.bin", folder() / "zf_001.bin");
        using testing::MandarinDictionaryWriter;
        fs::create_directories(root.path() / "g2p");
        MandarinDictionaryWriter::write(root.path() / "g2p" / "pinyin_single.bin",
                                        MandarinDictionaryWriter::singles({{U'好', {"hǎo"}}}));
        MandarinDictionaryWriter::write(root.path() / "g2p" / "pinyin_phrases.bin",
                                        MandarinDictionaryWriter::phrases({{"你好", {"nǐ", "hǎo"}}}));
    }
};

// Picks out the store's own log messages by category and keeps their order, which lets a caller
// compare them by position.
std::vector<std::string> storeMessages(const platform::log::testing::JournalCapture& capture) {
    std::vector<std::string> found;
    for (auto entry : capture.entries)
        if (entry["LOG_CATEGORY"] == "RaruraVavModelStore") found.push_back(entry["MESSAGE"]);
    return found;
}

// The three refusals depend on the store's variant and come even though the store is loaded. The
// empty request list shows that the French one is refused before its lexicon is asked for. The
// Spanish lexicon has no such check, so an english store fetches it.
TEST_F(RaruraVavModelStoreFrontEnds, EnglishStoreRefusesOtherPipelinesButStillTriesTheSpanishLexicon) {
    auto store = makeStore();
    store.loadIfNeeded();
    EXPECT_EQ(describe([&] { store.mandarinG2PPipeline(); }),
              RaruraVavError::inputProcessingFailed("Mandarin G2P requested on a non-mandarin store").what());
    EXPECT_EQ(describe([&] { store.japaneseG2PPipeline(); }),
              RaruraVavError::inputProcessingFailed("Japanese G2P requested on a non-japanese store").what());
    EXPECT_EQ(describe([&] { store.frenchG2PPipeline(); }),
              RaruraVavError::inputProcessingFailed("French G2P requested on a non-french store").what());
    EXPECT_TRUE(lexiconRequests.empty());

    writeFile(root.path() / "es_lexicon_cache.json", R"({"lower": {"méxico": ["m", "e", "x"]}})");
    EXPECT_EQ(store.spanishLexicon()->lower().size(), 1u);
    EXPECT_EQ(lexiconRequests, std::vector<std::string>{"es_lexicon_cache.json"});
}

// The Mandarin pipeline takes its folder from a finished load and is refused without one, before
// any download. The Japanese call reaches its callback with a folder worked out from the models
// root.
TEST_F(RaruraVavModelStoreFrontEnds, PipelinesBeforeLoading) {
    auto mandarin = makeStore(RaruraVavVariant::mandarin);
    EXPECT_EQ(describe([&] { mandarin.mandarinG2PPipeline(); }),
              RaruraVavError::modelNotLoaded("Mandarin G2P (repo not initialized)").what());
    EXPECT_EQ(mandarinDownloads.load(), 0);

    // The Japanese dictionary needs no model, so its folder is computed.
    auto japanese = makeStore(RaruraVavVariant::japanese);
    // The callback always throws, so the exception is expected; what matters is the folder it
    // recorded.
    EXPECT_THROW(japanese.japaneseG2PPipeline(), RaruraVavError);
    ASSERT_EQ(japaneseRequests.size(), 1u);
    EXPECT_EQ(japaneseRequests[0], root.path() / "kokoro-82m-coreml" / "ANE-ja");
    EXPECT_EQ(modelDownloads.load(), 0);
}

// Both extra Mandarin parts are optional, so their absence must cost only the features they bring.
// The log has to tell the two apart: a table that was present but could not be parsed gets its own
// message, ahead of the summary.
TEST_F(RaruraVavModelStoreFrontEnds, TruncatedJiebaTableAndMissingG2pwLeaveADictionaryPipeline) {
    MandarinJiebaHmmTables tables({-1, -2, -3, -4}, {}, {{"好", {-1, -2, -3, -4}}});
    auto encoded = tables.encoded();
    fs::create_directories(root.path() / "jieba");
    testing::MandarinDictionaryWriter::write(root.path() / "jieba" / "jieba_hmm_start.bin", encoded.start);
    testing::MandarinDictionaryWriter::write(root.path() / "jieba" / "jieba_hmm_trans.bin", encoded.trans);
    // Dropping the last three elements leaves a table that exists but ends too early, while the
    // start and transition tables stay whole.
    encoded.emit.resize(encoded.emit.size() - 3);
    testing::MandarinDictionaryWriter::write(root.path() / "jieba" / "jieba_hmm_emit.bin", encoded.emit);

    auto capture = platform::log::testing::captureJournal([&] {
        auto store = makeStore(RaruraVavVariant::mandarin);
        store.loadIfNeeded();
        auto pipeline = store.mandarinG2PPipeline();
        // Neither optional part may be set: the jieba tables do not parse, and the g2pW callback
        // returns nothing.
        if (pipeline.jiebaHmm || pipeline.g2pw) std::abort();
    });
    if (!capture) GTEST_SKIP() << "no private mount namespace for a journal socket";
    // The store logs other things while it loads, so only front-end messages are kept. Searching
    // for "ieba" matches both spellings, with a capital and a small j.
    std::vector<std::string> frontEnd;
    for (const auto& message : storeMessages(*capture))
        if (message.find("G2P") != std::string::npos || message.find("ieba") != std::string::npos ||
            message.find("g2pW") != std::string::npos)
            frontEnd.push_back(message);
    ASSERT_EQ(frontEnd.size(), 2u) << capture->standardError;
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The parser's own words inside the brackets are left unchecked.
    EXPECT_EQ(frontEnd[0].rfind("Jieba HMM tables failed to parse (", 0), 0u) << frontEnd[0];
    EXPECT_NE(frontEnd[0].find("); HMM segmentation disabled."), std::string::npos);
    EXPECT_EQ(frontEnd[1], "Loaded Mandarin G2P (phrases=1, singles=1, jieba=false, g2pw=off)");
}

// A lexicon set after the pipeline was built shows up in the next pipeline with the download count
// still at 1. Cleanup drops the pipeline, hence the second download, but the store holds the
// lexicon separately and puts it into the rebuilt one.
TEST_F(RaruraVavModelStoreFrontEnds, CustomLexiconReachesTheKeptPipelineAndOutlivesCleanup) {
    auto store = makeStore(RaruraVavVariant::mandarin);
    store.loadIfNeeded();
    EXPECT_TRUE(store.mandarinG2PPipeline().customLexicon.isEmpty());
    store.setMandarinCustomLexicon(MandarinCustomLexicon::fromTokenTexts({{"好人", {"hao3", "ren2"}}}));
    EXPECT_EQ(store.mandarinG2PPipeline().customLexicon.count(), 1u);
    EXPECT_EQ(mandarinDownloads.load(), 1);

    store.cleanup();
    store.loadIfNeeded();
    EXPECT_EQ(store.mandarinG2PPipeline().customLexicon.count(), 1u) << "the user's lexicon outlives cleanup";
    EXPECT_EQ(mandarinDownloads.load(), 2);
}

// A failed fetch is remembered for 300 seconds and answered with an empty lexicon instead of an
// error. At 299.9 seconds the file already exists, so only the waiting time can explain the empty
// answer. At 300.1 seconds the store asks again.
TEST_F(RaruraVavModelStoreFrontEnds, SpanishFailureGivesTheEmptyLexiconWithoutRetryFor300Seconds) {
    auto clock = std::make_shared<platform::dispatch::ManualClock>();
    auto store = makeStore(RaruraVavVariant::spanish, clock);
    EXPECT_TRUE(store.spanishLexicon()->lower().empty());
    EXPECT_EQ(lexiconRequests.size(), 1u);
    clock->advance(299.9);
    writeFile(root.path() / "es_lexicon_cache.json", R"({"lower": {"méxico": ["m", "e", "x"]}})");
    EXPECT_TRUE(store.spanishLexicon()->lower().empty());
    EXPECT_EQ(lexiconRequests.size(), 1u);
    clock->advance(0.2);
    EXPECT_EQ(store.spanishLexicon()->lower().size(), 1u);
    // The second call adds no request, so a lexicon that loaded is kept.
    EXPECT_EQ(store.spanishLexicon()->lower().size(), 1u);
    EXPECT_EQ(lexiconRequests.size(), 2u);
}

} // namespace
} // namespace korvane
