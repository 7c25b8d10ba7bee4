/*
 * Tests that the downloader fetches just the files a variant lacks and returns the repository
 * folder. The loopback hub serves both variants with content that starts with "served", while
 * files placed in the cache beforehand contain "cached", so content and request counts show where
 * a file came from. A call first looks at the folder; if it is incomplete, it lists the repository
 * and downloads what is missing. The last test overlaps two calls on one folder to show that they
 * take turns.
 */
#include "Korvane/ModelHub/ModelHub.h"
#include "Korvane/TTS/LuxTTS/LuxTtsError.h"
#include "Korvane/TTS/LuxTTS/LuxTtsResourceDownloader.h"
#include "platform/log/testing/JournalCapture.h"
#include "platform/testing/LoopbackHub.h"
#include "platform/testing/ScopedEnvironment.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

namespace korvane {
namespace {

namespace fs = std::filesystem;
using Downloader = LuxTtsResourceDownloader;
using platform::testing::LoopbackHub;

const std::string repository = "Brellwick/luxtts-coreml";
// Two bundles for each variant and four shared files: a single variant needs six of the eight.
const std::vector<std::string> variantFiles = {
    "gpu/TextEncoder.mlmodelc/model.mil", "gpu/FmDecoder.mlmodelc/model.mil", "ane/TextEncoder.mlmodelc/model.mil",
    "ane/FmDecoder.mlmodelc/model.mil",   "vocoder/Vocoder282.mlmodelc/model.mil",
    "vocoder/Vocoder555.mlmodelc/model.mil", "tokens.txt", "config.json"};

void writeFile(const fs::path& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// A loopback hub serving a repository with both variants, and a cache root.
class LuxTtsResourceDownloaderHub : public ::testing::Test {
protected:
    // Access tokens and the variant setting are cleared so that values from the developer's shell
    // cannot change the requests or the chosen folder.
    void SetUp() override {
        environment.set("REGISTRY_URL", hub.baseURL());
        environment.set("HOME", home.path().string());
        environment.unset("HF_TOKEN");
        environment.unset("HUGGING_FACE_HUB_TOKEN");
        environment.unset("KORVANE_LUXTTS_VARIANT");
        ModelHub::setOfflineMode(false);
        for (const auto& file : variantFiles) hub.putFile(repository, "main", file, {"served " + file});
    }
    fs::path repo() const { return root.path() / "luxtts"; }
    // Writes the six files the gpu variant needs and leaves out the ane folder, so a gpu call
    // finds a complete cache and an ane call finds only the shared files.
    void completeGpuFolder() {
        for (const auto& file : variantFiles)
            if (file.rfind("ane/", 0) != 0) writeFile(repo() / file, "cached");
    }
    // Counts downloads only: file paths contain "/resolve/", while the repository listing goes
    // through "/api/models/" and is left out.
    std::size_t fileRequests() const {
        std::size_t count = 0;
        for (const auto& request : hub.requests())
            if (request.path.find("/resolve/") != std::string::npos) ++count;
        return count;
    }

    LoopbackHub hub;
    platform::testing::ScopedEnvironment environment;
    platform::testing::TemporaryDirectory root;
    platform::testing::TemporaryDirectory home;
};

TEST_F(LuxTtsResourceDownloaderHub, CompleteCacheIsReturnedWithoutRequestAndSaysSo) {
    completeGpuFolder();
    auto capture = platform::log::testing::captureJournal([&] {
        if (Downloader::ensureModels(root.path(), "gpu") != repo()) std::abort();
    });
    // Skipping ends the test here, so the request and home directory checks below do not run on
    // such a machine either.
    if (!capture) GTEST_SKIP() << "no private mount namespace for a journal socket";
    std::vector<std::string> lines;
    for (auto entry : capture->entries)
        if (entry["LOG_CATEGORY"] == "LuxTtsResourceDownloader") lines.push_back(entry["MESSAGE"]);
    // Comparing the whole list also proves that nothing else was logged under this category.
    EXPECT_EQ(lines, std::vector<std::string>{"LuxTTS assets found in cache at " + repo().string()});
    EXPECT_TRUE(hub.requests().empty());
    // With a directory given, the default cache under the home directory must not even be created.
    EXPECT_FALSE(fs::exists(home.path() / ".cache"));
}

TEST_F(LuxTtsResourceDownloaderHub, OneMissingFileFetchesOnlyIt) {
    completeGpuFolder();
    fs::remove(repo() / "tokens.txt");
    EXPECT_EQ(Downloader::ensureModels(root.path(), "gpu"), repo());
    EXPECT_EQ(fileRequests(), 1u);
    EXPECT_EQ(hub.requests(LoopbackHub::resolvePath(repository, "main", "tokens.txt")).size(), 1u);
    std::ifstream in(repo() / "tokens.txt");
    // The text proves that the file came from the hub and was stored under its own name.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "served tokens.txt");
}

TEST_F(LuxTtsResourceDownloaderHub, AnotherVariantFetchesItsOwnFolder) {
    completeGpuFolder();
    EXPECT_EQ(Downloader::ensureModels(root.path(), "ane"), repo());
    EXPECT_TRUE(fs::exists(repo() / "ane/TextEncoder.mlmodelc/model.mil"));
    EXPECT_TRUE(fs::exists(repo() / "ane/FmDecoder.mlmodelc/model.mil"));
    // The vocoders, token table and configuration are shared between variants and already cached,
    // so just the two ane bundles are fetched.
    EXPECT_EQ(fileRequests(), 2u);
}

TEST_F(LuxTtsResourceDownloaderHub, WithoutADirectoryTheSynthesisCacheHoldsTheRepository) {
    // The default location lies below HOME, which SetUp points at a temporary folder. An explicit
    // directory gets "luxtts" appended directly, without the "korvane/Models" levels.
    const fs::path expected = home.path() / ".cache" / "korvane" / "Models" / "luxtts";
    EXPECT_EQ(Downloader::ensureModels(std::nullopt, "gpu"), expected);
    EXPECT_TRUE(fs::exists(expected / "gpu/FmDecoder.mlmodelc/model.mil"));
    EXPECT_TRUE(fs::exists(expected / "config.json"));
    EXPECT_EQ(Downloader::repositoryDirectory(root.path()), repo());
}

TEST_F(LuxTtsResourceDownloaderHub, HubFailuresBecomeDownloadFailed) {
    // The offline round fails because the cache is empty, the online round because config.json can
    // no longer be downloaded. Both have to surface as the same kind of error with the same
    // prefix.
    hub.removeResource(LoopbackHub::resolvePath(repository, "main", "config.json"));
    for (bool offline : {true, false}) {
        ModelHub::setOfflineMode(offline);
        try {
            Downloader::ensureModels(root.path(), "gpu");
            ADD_FAILURE() << "no error, offline " << offline;
        } catch (const LuxTtsError& error) {
            EXPECT_EQ(error.kind(), LuxTtsError::Kind::downloadFailed);
            EXPECT_EQ(std::string(error.what()).rfind("LuxTTS model download failed: ", 0), 0u) << error.what();
        }
    }
    // The loop ends with offline mode already off; setting it again keeps this static state right
    // even if the order of the rounds changes.
    ModelHub::setOfflineMode(false);
}

TEST_F(LuxTtsResourceDownloaderHub, OverlappingCallsFetchEachFileOnce) {
    // The first call's listing waits until a second listing arrives or half a
    // second passes; without the folder's lock the second call would list too.
    const std::string held = "/api/models/" + repository + "/tree/main";
    // The hold has to be in place before either call starts, or the first listing could finish
    // before the second call overlaps it.
    hub.watchRequests(held, platform::testing::HubHold{0, held, 2, std::chrono::milliseconds(500)});
    std::exception_ptr failure;
    std::thread second([&] {
        // Waiting for the first listing makes sure the main thread's call is already under way
        // when this one starts.
        hub.waitForRequests(held, 1);
        try {
            Downloader::ensureModels(root.path(), "gpu");
        } catch (...) {
            // An exception leaving a thread function would end the whole process, so it is kept
            // and checked after the join, when reading it is no longer a race.
            failure = std::current_exception();
        }
    });
    EXPECT_NO_THROW(Downloader::ensureModels(root.path(), "gpu"));
    second.join();
    EXPECT_FALSE(failure);
    EXPECT_EQ(hub.requests(held).size(), 1u);
    EXPECT_EQ(hub.requests(LoopbackHub::resolvePath(repository, "main", "gpu/FmDecoder.mlmodelc/model.mil")).size(),
              1u);
    // Six downloads are one full gpu set: two variant bundles, two vocoders, the token table and
    // the configuration. Twelve would mean that both calls fetched everything.
    EXPECT_EQ(fileRequests(), 6u);
}

} // namespace
} // namespace korvane
