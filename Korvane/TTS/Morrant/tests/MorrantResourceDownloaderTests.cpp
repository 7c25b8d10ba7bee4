// The Morrant downloads against a loopback hub that serves both variants'
// folders of tiny bundles, with a private home folder.
#include "Korvane/ModelHub/CacheFolderLock.h"
#include "Korvane/ModelHub/ModelHub.h"
#include "Korvane/ModelHub/SynthesisModelNames.h"
#include "Korvane/TTS/Morrant/MorrantError.h"
#include "Korvane/TTS/Morrant/MorrantResourceDownloader.h"
#include "Korvane/TTS/Morrant/testing/MorrantTestModels.h"
#include "Korvane/TTS/Morrant/tests/MorrantTestSupport.h"
#include "Korvane/tests/FailureDescription.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace korvane {
namespace {

namespace fs = std::filesystem;
using Downloader = MorrantResourceDownloader;
using morrant::testing::hubRepository;

// The served folder is what the hub offers and root is the cache under test, which starts without
// any bundles. Each test chooses what is already present through cache(), calls ensureModels(),
// and then judges by the files in root and the requests the hub recorded.
class MorrantDownloaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        settings.environment.set("HOME", home.path().string());
        // Both variants are on offer, so a fetch that took more than the requested one would leave
        // a folder behind.
        for (MorrantVariant variant : MorrantVariants::allCases) {
            const fs::path folder = served / std::string(MorrantVariants::rawValue(variant));
            testing::writeMorrantRepository(folder, variant);
            morrant::testing::hostVariant(hub, folder, variant);
        }
    }
    // Offline mode is set on ModelHub itself, not on the fixture, so it would carry over into
    // later tests if one ended early.
    void TearDown() override { ModelHub::setOfflineMode(false); }

    fs::path repoDir(MorrantVariant variant = MorrantVariant::nano) const {
        return root / "morrant-v2-coreml" / std::string(MorrantVariants::rawValue(variant));
    }
    // The served bundles, copied into the cache.
    void cache(const std::vector<std::string>& bundles) {
        // The parent folders must exist first: fs::copy creates the bundle's own folder, but not
        // those above it.
        fs::create_directories(repoDir());
        for (const auto& bundle : bundles)
            fs::copy(served / "nano" / bundle, repoDir() / bundle, fs::copy_options::recursive);
    }
    // Returns a fresh vector, so a test can drop a bundle from it before filling the cache.
    static std::vector<std::string> allBundles() {
        const auto& names = ModelNames::Morrant::requiredModels();
        return {names.begin(), names.end()};
    }
    // Keeps only file downloads and strips the common prefix, leaving paths such as
    // "nano/encoder.mlmodelc/model.mil"; listing requests drop out. Repeated downloads stay in the
    // list, which the overlap test relies on.
    std::vector<std::string> fetchedFiles() const {
        std::vector<std::string> files;
        const std::string prefix = "/" + hubRepository + "/resolve/main/";
        for (const auto& request : hub.requests())
            if (request.path.rfind(prefix, 0) == 0) files.push_back(request.path.substr(prefix.size()));
        return files;
    }

    platform::testing::LoopbackHub hub;
    testing::HubSettings settings{hub};
    platform::testing::TemporaryDirectory served, root, home, scratch;
};

TEST_F(MorrantDownloaderTest, NinePresentFoldersAreFoundWithoutTheNetwork) {
    cache(allBundles());
    // An empty folder counts as present.
    fs::remove_all(repoDir() / "synthesizer_f640.mlmodelc");
    // Put back without content; the last check of this test shows that it was not filled either.
    fs::create_directory(repoDir() / "synthesizer_f640.mlmodelc");
    const auto run = testing::runLogged(
        scratch.path(), [&] { return Downloader::ensureModels(MorrantVariant::nano, root.path()).string(); });
    EXPECT_EQ(run.outcome, repoDir().string());
    if (run.messages) {
        EXPECT_EQ(run.of("MorrantResourceDownloader"),
                  std::vector<std::string>{"Morrant nano models found in cache at " + repoDir().string()});
    }
    // The hub holds every bundle, so an unneeded fetch would have succeeded and be visible here.
    EXPECT_TRUE(hub.requests().empty());
    EXPECT_FALSE(fs::exists(home / ".cache")) << "a given base folder is used as it is";
    EXPECT_TRUE(fs::is_empty(repoDir() / "synthesizer_f640.mlmodelc"));
}

TEST_F(MorrantDownloaderTest, OneMissingBucketFetchesTheVariantFolder) {
    auto bundles = allBundles();
    // Leaves a cache in which every bundle but one is present.
    std::erase(bundles, "synthesizer_f512.mlmodelc");
    cache(bundles);
    const auto run = testing::runLogged(
        scratch.path(), [&] { return Downloader::ensureModels(MorrantVariant::nano, root.path()).string(); });
    EXPECT_EQ(run.outcome, repoDir().string());
    if (run.messages) {
        EXPECT_EQ(run.of("MorrantResourceDownloader"),
                  std::vector<std::string>{"Downloading Morrant nano CoreML models from HuggingFace\u2026"});
    }
    // The call ran in a forked process, but its effects can be seen here: the files are on disk
    // and the requests went to the hub.
    EXPECT_TRUE(fs::exists(repoDir() / "synthesizer_f512.mlmodelc" / "model.mil"));
    const auto fetched = fetchedFiles();
    // An empty list would let the loop below pass without checking anything.
    ASSERT_FALSE(fetched.empty());
    // Although the whole variant folder is asked for, bundles already present are not downloaded
    // again.
    for (const auto& file : fetched) EXPECT_EQ(file.rfind("nano/synthesizer_f512.mlmodelc/", 0), 0u) << file;
    EXPECT_FALSE(fs::exists(repoDir(MorrantVariant::micro)));
}

TEST_F(MorrantDownloaderTest, WithoutABaseFolderTheSynthesisCacheIsUsed) {
    // Without a base folder the path starts at HOME and has a "Models" level, which a given base
    // folder does not get.
    const fs::path cached = home / ".cache" / "korvane" / "Models" / "morrant-v2-coreml" / "micro";
    EXPECT_EQ(Downloader::ensureModels(MorrantVariant::micro, std::nullopt), cached);
    for (const auto& bundle : allBundles()) EXPECT_TRUE(fs::exists(cached / bundle / "model.mil")) << bundle;
    // The first call had to download everything; from here on only the second call is measured,
    // and it must be satisfied by the cache.
    hub.clearRequests();
    EXPECT_EQ(Downloader::ensureModels(MorrantVariant::micro, std::nullopt), cached);
    EXPECT_TRUE(hub.requests().empty());
}

TEST_F(MorrantDownloaderTest, HubFailuresBecomeDownloadFailures) {
    // The cache is empty, so the models cannot be had without the hub and the block must surface
    // as an error.
    ModelHub::setOfflineMode(true);
    EXPECT_EQ(testing::failureAs<MorrantError>([&] { Downloader::ensureModels(MorrantVariant::nano, root.path()); }),
              "Morrant model download failed: DownloadError(\"Korvane offline mode: "
              "Download(morrant-v2-coreml/nano) blocked\")");
    EXPECT_FALSE(fs::exists(CacheFolderLock::lockFileFor(repoDir()))) << "offline, nothing is left behind";
    // Back online, so that the next failure comes from the hub's missing files and not from the
    // offline switch.
    ModelHub::setOfflineMode(false);

    // The hub lacks the encoder.
    for (const auto& [path, content] : testing::filesBelow(served / "nano" / "encoder.mlmodelc"))
        hub.removeResource(
            platform::testing::LoopbackHub::resolvePath(hubRepository, "main", "nano/encoder.mlmodelc/" + path));
    // Only the start is compared, as the rest describes the underlying download error.
    const std::string text =
        testing::failureAs<MorrantError>([&] { Downloader::ensureModels(MorrantVariant::nano, root.path()); });
    EXPECT_EQ(text.rfind("Morrant model download failed: DownloadError(", 0), 0u) << text;
}

TEST_F(MorrantDownloaderTest, OverlappingCallsFetchEveryFileOnce) {
    // Requests wait until two are in flight (or briefly), so calls that did
    // not wait for each other would be sure to overlap.
    hub.watchRequests("/api/models/", platform::testing::HubHold{2, {}, 0, std::chrono::milliseconds(100)});
    // Both calls want the same variant in the same empty cache, one on this thread and one beside
    // it.
    std::thread other([&] { Downloader::ensureModels(MorrantVariant::nano, root.path()); });
    Downloader::ensureModels(MorrantVariant::nano, root.path());
    // Both calls must have ended before the requests and files are read.
    other.join();
    const auto fetched = fetchedFiles();
    EXPECT_FALSE(fetched.empty());
    // A file downloaded by both calls would be listed twice and give a count of 2.
    for (const auto& file : fetched) EXPECT_EQ(std::count(fetched.begin(), fetched.end(), file), 1) << file;
    // Fetching once must not mean fetching less: every bundle has to be complete enough to hold
    // its program.
    for (const auto& bundle : allBundles()) EXPECT_TRUE(fs::exists(repoDir() / bundle / "model.mil")) << bundle;
}

} // namespace
} // namespace korvane
