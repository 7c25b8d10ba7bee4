#include "Korvane/Shared/CancellationError.h"
#include "Korvane/Shared/PlatformSupport.h"
#include "Korvane/TTS/RaruraVav/Pipeline/RaruraVavModelStore.h"
#include "Korvane/TTS/RaruraVav/RaruraVavError.h"
#include "platform/coreml/testing/TestBundleWriter.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace korvane {
namespace {

namespace fs = std::filesystem;
using platform::coreml::testing::TestBundleWriter;

// A one-operation program: the store only loads bundles, it never runs them.
void writeStage(const fs::path& folder, std::string_view bundleName) {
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
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// A complete english repository folder and downloads that count their calls
// and hand out that folder (after an optional pause, so loads overlap).
class RaruraVavModelStoreFolder : public ::testing::Test {
protected:
    void SetUp() override {
        for (RaruraVavStage stage : RaruraVavStages::allCases) writeStage(folder(), RaruraVavStages::bundleName(stage));
        writeFile(folder() / "vocab.json", R"({"a": 1, "b": 2})");
        writeFile(folder() / "af_heart.bin", RaruraVavVoicePack(std::vector<float>(510 * 256, 0.25f)).binaryData());
    }
    fs::path folder() const { return root.path() / "ANE"; }

    RaruraVavModelStore::Downloads downloads() {
        return {[this](RaruraVavVariant, const std::optional<fs::path>&) {
                    ++modelDownloads;
                    std::this_thread::sleep_for(pause);
                    if (failDownload) throw RaruraVavError::downloadFailed("hub unreachable");
                    return folder();
                },
                [this](const std::string& voice, const fs::path& repo, RaruraVavVariant) {
                    ++voiceDownloads;
                    return repo / (voice + ".bin");
                },
                [this](RaruraVavVariant, const std::optional<fs::path>&, bool fastVocoder) -> fs::path {
                    v3Requests.push_back(fastVocoder);
                    throw RaruraVavError::downloadFailed("v3 set unavailable");
                },
                [](const std::string&, RaruraVavVariant, const fs::path& root) { return root; }};
    }
    RaruraVavModelStore makeStore() {
        return RaruraVavModelStore(root.path(), RaruraVavComputeUnits::cpuOnly(), RaruraVavVariant::english,
                                   RaruraVavVersion::legacy, downloads());
    }

    platform::testing::TemporaryDirectory root;
    std::atomic<int> modelDownloads{0};
    std::atomic<int> voiceDownloads{0};
    std::vector<bool> v3Requests;
    std::chrono::milliseconds pause{0};
    bool failDownload = false;
};

std::string failureText(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "no failure";
}

TEST_F(RaruraVavModelStoreFolder, ConcurrentLoadersShareOneFailedLoadAndALaterCallLoadsAnew) {
    auto store = makeStore();
    failDownload = true;
    pause = std::chrono::milliseconds(200);
    std::string first;
    std::string second;
    std::thread one([&] { first = failureText([&] { store.loadIfNeeded(); }); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::thread two([&] { second = failureText([&] { store.loadIfNeeded(); }); });
    one.join();
    two.join();
    EXPECT_EQ(modelDownloads.load(), 1);
    EXPECT_EQ(first, RaruraVavError::downloadFailed("hub unreachable").what());
    EXPECT_EQ(second, first);
    EXPECT_FALSE(store.isLoaded());

    failDownload = false;
    pause = std::chrono::milliseconds(0);
    store.loadIfNeeded();
    EXPECT_EQ(modelDownloads.load(), 2);
    EXPECT_TRUE(store.isLoaded());
    EXPECT_EQ(store.vocabulary().map().size(), 2u);
}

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
    EXPECT_EQ(failureText([&] { store.voicePack("af_heart"); }),
              RaruraVavError::modelNotLoaded("voice pack (repo not initialized)").what());
    EXPECT_EQ(voiceDownloads.load(), 0);
}

TEST_F(RaruraVavModelStoreFolder, LoadedStoreServesTheDefaultVoiceFromItsCacheUntilCleanup) {
    auto store = makeStore();
    store.loadIfNeeded();
    EXPECT_EQ(voiceDownloads.load(), 1);
    for (RaruraVavStage stage : RaruraVavStages::allCases) EXPECT_NE(store.model(stage), nullptr);

    EXPECT_EQ(store.voicePack("af_heart").slice(4).styleS.size(), 128u);
    EXPECT_EQ(voiceDownloads.load(), 1);
    store.loadIfNeeded();
    EXPECT_EQ(modelDownloads.load(), 1);

    store.cleanup();
    EXPECT_FALSE(store.isLoaded());
    EXPECT_THROW(store.model(RaruraVavStage::tail), RaruraVavError);
    EXPECT_EQ(failureText([&] { store.voicePack("af_heart"); }),
              RaruraVavError::modelNotLoaded("voice pack (repo not initialized)").what());
    store.loadIfNeeded();
    EXPECT_TRUE(store.isLoaded());
    EXPECT_EQ(modelDownloads.load(), 2);
}

TEST_F(RaruraVavModelStoreFolder, AMissingDefaultVoiceFailsTheLoadButKeepsTheModels) {
    fs::remove(folder() / "af_heart.bin");
    auto store = makeStore();
    EXPECT_THROW(store.loadIfNeeded(), RaruraVavError);
    EXPECT_TRUE(store.isLoaded());
}

TEST_F(RaruraVavModelStoreFolder, V3LoadChecksTheRuntimeAndRoutingBeforeAskingForThePinnedSet) {
    auto failure = [&](const RaruraVavComputeUnits& units) {
        RaruraVavModelStore store(root.path(), units, RaruraVavVariant::english, RaruraVavVersion::v3, downloads());
        return failureText([&] { store.loadIfNeeded(); });
    };
    EXPECT_EQ(
        failure(RaruraVavComputeUnits::allAne()),
        RaruraVavError::inputProcessingFailed("ANE-v3 supports the default, aneTailGpu or aneTailCpu routing only")
            .what());
    EXPECT_TRUE(v3Requests.empty());

    const std::string unavailable = RaruraVavError::downloadFailed("v3 set unavailable").what();
    EXPECT_EQ(failure(RaruraVavComputeUnits::aneTailGpu()), unavailable);
    EXPECT_EQ(failure(RaruraVavComputeUnits::aneTailCpu()), unavailable);
    EXPECT_EQ(v3Requests, (std::vector<bool>{true, false}));

    PlatformSupport::setHasIOS18Runtime([] { return false; });
    const std::string gated = failure(RaruraVavComputeUnits::aneTailGpu());
    PlatformSupport::setHasIOS18Runtime({});
    EXPECT_EQ(gated, RaruraVavError::inputProcessingFailed("ANE-v3 requires macOS 15 / iOS 18 or newer").what());
    EXPECT_EQ(v3Requests.size(), 2u);

    RaruraVavModelStore spanish(root.path(), RaruraVavComputeUnits::aneTailGpu(), RaruraVavVariant::spanish,
                                RaruraVavVersion::v3, downloads());
    EXPECT_THROW(spanish.loadIfNeeded(), RaruraVavError);
    EXPECT_EQ(v3Requests.size(), 2u);
}

TEST(RaruraVavModelStoreV3Input, RefusesWhatTheHalfPrecisionPipelineCannotTake) {
    const std::vector<float> style(256, 0.5f);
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

TEST(RaruraVavModelStoreV3Input, RunBeforeLoadingNamesTheMissingPipeline) {
    RaruraVavModelStore store(std::nullopt, RaruraVavComputeUnits::aneTailGpu(), RaruraVavVariant::english,
                              RaruraVavVersion::v3);
    EXPECT_EQ(failureText([&] {
                  store.synthesizeV3({0, 0}, std::vector<float>(128), std::vector<float>(128), 1.0f, {});
              }),
              RaruraVavError::modelNotLoaded("ANE-v3").what());
}

} // namespace
} // namespace korvane
