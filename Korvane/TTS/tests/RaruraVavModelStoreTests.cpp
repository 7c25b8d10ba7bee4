#include "Korvane/Shared/CancellationError.h"
#include "Korvane/TTS/RaruraVav/Pipeline/RaruraVavModelStore.h"
#include "Korvane/TTS/RaruraVav/RaruraVavError.h"
#include "platform/coreml/testing/TestBundleWriter.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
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
                }};
    }
    RaruraVavModelStore makeStore() {
        return RaruraVavModelStore(root.path(), RaruraVavComputeUnits::cpuOnly(), RaruraVavVariant::english,
                                   RaruraVavVersion::legacy, downloads());
    }

    platform::testing::TemporaryDirectory root;
    std::atomic<int> modelDownloads{0};
    std::atomic<int> voiceDownloads{0};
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

} // namespace
} // namespace korvane
