/*
 * Checks how Supertonic-3 model sets and voice files are resolved: a complete cache is used
 * without a request, missing files are fetched from a loopback hub, and failures surface as
 * Supertonic3Error while a cancellation keeps its identity. The fixture writes a repository into
 * `served` and registers its files with the hub. Tests copy parts of it into `root` with cache(),
 * call the downloader, then read the hub's request log to see what went over the network. That log
 * grows across calls, so tests clear it before checking that a repeated call stays silent.
 */
#include "Korvane/ModelHub/ModelHub.h"
#include "Korvane/ModelHub/RetryPolicy.h"
#include "Korvane/TTS/Supertonic3/Supertonic3Error.h"
#include "Korvane/TTS/Supertonic3/Supertonic3ResourceDownloader.h"
#include "Korvane/TTS/Supertonic3/testing/Supertonic3TestRepository.h"
#include "Korvane/tests/FailureDescription.h"
#include "platform/log/testing/JournalCapture.h"
#include "platform/testing/LoopbackHub.h"
#include "platform/testing/ScopedEnvironment.h"
#include "platform/testing/TemporaryDirectory.h"
#include "platform/testing/TestFiles.h"

#include <gtest/gtest.h>

#include <thread>

namespace korvane {
namespace {

namespace fs = std::filesystem;
using Downloader = Supertonic3ResourceDownloader;
using Estimator = Supertonic3VectorEstimator;
using platform::testing::LoopbackHub;

// A private home and a hub serving a repository with every estimator form
// and two voices.
class Supertonic3DownloaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The downloader must see the loopback address instead of a real registry, and a temporary
        // HOME keeps the default cache out of the user's own folders.
        environment.set("REGISTRY_URL", hub.baseURL());
        environment.set("HOME", home.path().string());
        ModelHub::setOfflineMode(false);
        testing::writeSupertonic3Repository(served.path(), {},
                                            {Estimator::dynamic(Supertonic3Quantization::int4),
                                             Estimator::aneBucketed(Supertonic3Quantization::int8),
                                             Estimator::fp16Dynamic()});
        // The two voices hold different values, so a loaded style shows which file it came from;
        // the M3 test compares against 3.0.
        testing::writeSupertonic3VoiceStyle(served / "voice_styles" / "F1.json", 1.0f);
        testing::writeSupertonic3VoiceStyle(served / "voice_styles" / "M3.json", 3.0f);
        for (const auto& entry : fs::recursive_directory_iterator(served.path()))
            if (entry.is_regular_file())
                hub.putFile(repository, "main", fs::relative(entry.path(), served.path()).generic_string(),
                            {platform::testing::readFile(entry.path())});
    }
    // Offline mode is set through a static call and outlives the fixture, so it is reset even when
    // a test stops halfway with the mode on.
    void TearDown() override { ModelHub::setOfflineMode(false); }

    // Where the downloader puts the repository below a given directory. The folder name lacks the
    // "-coreml" ending of the hub's repository name.
    fs::path repoDir() const { return root / "supertonic-3"; }
    // The served items, copied into the cache.
    void cache(const std::vector<std::string>& items) {
        for (const auto& item : items) {
            // A recursive copy creates the bundle folder itself but not missing parents, which
            // items such as "VectorEstimatorVariants/..." need.
            fs::create_directories((repoDir() / item).parent_path());
            fs::copy(served / item, repoDir() / item, fs::copy_options::recursive);
        }
    }
    // Paths of the requested files relative to the repository, in the order of the hub's log. A
    // request ending in "/resolve/main/tts.json" yields "tts.json"; listing requests lack the
    // prefix and are left out.
    std::vector<std::string> fetchedFiles() const {
        std::vector<std::string> files;
        const std::string prefix = "/" + repository + "/resolve/main/";
        for (const auto& request : hub.requests())
            if (request.path.rfind(prefix, 0) == 0) files.push_back(request.path.substr(prefix.size()));
        return files;
    }
    // Runs `body` under a journal capture and returns the downloader's own messages. `captured`
    // tells "nothing was logged" from "the journal could not be captured", so callers compare the
    // lines only when it is true.
    std::vector<std::string> downloaderLines(const std::function<void()>& body, bool& captured) {
        auto capture = platform::log::testing::captureJournal(body);
        captured = capture.has_value();
        std::vector<std::string> lines;
        if (capture)
            for (auto entry : capture->entries)
                if (entry["LOG_CATEGORY"] == "Supertonic3ResourceDownloader") lines.push_back(entry["MESSAGE"]);
        return lines;
    }

    const std::string repository = "Brellwick/supertonic-3-coreml";
    LoopbackHub hub;
    platform::testing::ScopedEnvironment environment;
    // Three separate trees: what the hub serves, the directory handed to the downloader, and the
    // home behind the default cache. A file in one cannot satisfy a check on another.
    platform::testing::TemporaryDirectory served;
    platform::testing::TemporaryDirectory root;
    platform::testing::TemporaryDirectory home;
};

// What a model set needs besides its vector estimator. Adding the estimator of one variant gives a
// complete set for that variant.
const std::vector<std::string> sharedItems = {"TextEncoder_v2.mlmodelc", "DurationPredictor_v2.mlmodelc",
                                              "Vocoder.mlmodelc", "tts.json", "unicode_indexer.json"};

// Takes `items` by value, so appending leaves sharedItems unchanged.
std::vector<std::string> with(std::vector<std::string> items, const std::vector<std::string>& more) {
    items.insert(items.end(), more.begin(), more.end());
    return items;
}

TEST_F(Supertonic3DownloaderTest, ACompleteVariantSetIsFoundWithoutTheNetwork) {
    cache(with(sharedItems, {"VectorEstimatorVariants/VectorEstimator_v2_int4.mlmodelc"}));
    // An empty bundle folder counts as present.
    fs::remove_all(repoDir() / "Vocoder.mlmodelc");
    fs::create_directory(repoDir() / "Vocoder.mlmodelc");
    bool captured = false;
    const auto lines = downloaderLines([&] { Downloader::ensureModels(root.path(), "dyn-int4"); }, captured);
    if (captured) {
        EXPECT_EQ(lines, std::vector<std::string>{"Supertonic-3 assets found in cache at " + repoDir().string()});
    }
    EXPECT_EQ(Downloader::ensureModels(root.path(), "dyn-int4"), repoDir());
    EXPECT_TRUE(hub.requests().empty());
    EXPECT_FALSE(fs::exists(home / ".cache")) << "a given directory is used as it is";
    // Still empty after both calls, so the bundle was accepted by its folder alone and not
    // refilled.
    EXPECT_TRUE(fs::is_empty(repoDir() / "Vocoder.mlmodelc"));
}

// The "ane-int8" variant needs three buckets, 128, 256 and 512. With only the last one absent the
// set is incomplete, yet the files already cached are not requested again.
TEST_F(Supertonic3DownloaderTest, OneMissingBucketFetchesTheRepository) {
    const std::string variants = "VectorEstimatorVariants/VectorEstimator_v2_L";
    cache(with(sharedItems, {variants + "128_int8.mlmodelc", variants + "256_int8.mlmodelc"}));
    EXPECT_EQ(Downloader::ensureModels(root.path(), "ane-int8"), repoDir());
    EXPECT_TRUE(fs::exists(repoDir() / (variants + "512_int8.mlmodelc") / "model.mil"));
    const auto fetched = fetchedFiles();
    // Without this an empty list would pass the loop below unchecked.
    ASSERT_FALSE(fetched.empty());
    for (const auto& file : fetched) EXPECT_EQ(file.rfind(variants + "512_int8.mlmodelc/", 0), 0u) << file;
    // The other forms' estimators stay on the hub.
    EXPECT_FALSE(fs::exists(repoDir() / "VectorEstimator_v2.mlmodelc"));
    EXPECT_FALSE(fs::exists(repoDir() / "VectorEstimatorVariants" / "VectorEstimator_v2_int4.mlmodelc"));
}

// A name that is no known variant falls back to VectorEstimator_v2.mlmodelc, which the cached int4
// estimator cannot replace. Passing no variant needs the same set, so the second call finds
// everything the first one fetched.
TEST_F(Supertonic3DownloaderTest, AnUnknownVariantNeedsThePlainEstimator) {
    cache(with(sharedItems, {"VectorEstimatorVariants/VectorEstimator_v2_int4.mlmodelc"}));
    EXPECT_EQ(Downloader::ensureModels(root.path(), "foo"), repoDir());
    EXPECT_TRUE(fs::exists(repoDir() / "VectorEstimator_v2.mlmodelc" / "model.mil"));
    hub.clearRequests();
    EXPECT_EQ(Downloader::ensureModels(root.path(), std::nullopt), repoDir());
    EXPECT_TRUE(hub.requests().empty());
}

TEST_F(Supertonic3DownloaderTest, WithoutADirectoryTheSynthesisCacheIsUsed) {
    const fs::path cached = home / ".cache" / "korvane" / "Models" / "supertonic-3";
    // The cache below HOME starts empty, so the whole set has to arrive through the hub.
    EXPECT_EQ(Downloader::ensureModels(std::nullopt, "dyn-int4"), cached);
    for (const auto& item : with(sharedItems, {"VectorEstimatorVariants/VectorEstimator_v2_int4.mlmodelc"}))
        EXPECT_TRUE(fs::exists(cached / item)) << item;
}

TEST_F(Supertonic3DownloaderTest, HubFailuresBecomeDownloadFailures) {
    // The offline checks come first, while `root` is empty: a complete cache would be answered
    // without needing the hub at all.
    ModelHub::setOfflineMode(true);
    EXPECT_EQ(testing::failureAs<Supertonic3Error>([&] { Downloader::ensureModels(root.path(), "dyn-int4"); }),
              "Supertonic3 download failed: Korvane offline mode: Download(supertonic-3) blocked");
    EXPECT_EQ(testing::failureAs<Supertonic3Error>([&] {
                  Downloader::downloadVoiceStyle(Supertonic3Voice::m3, root.path());
              }).rfind("Supertonic3 download failed: voice M3: Korvane offline mode: ", 0),
              0u);
    EXPECT_FALSE(fs::exists(root / ".supertonic-3.lock")) << "offline, nothing is left behind";
    ModelHub::setOfflineMode(false);
    // Online again, but a file every variant needs can no longer be fetched. Only the start of the
    // message is compared, as the rest comes from the hub layer.
    hub.removeResource(LoopbackHub::resolvePath(repository, "main", "tts.json"));
    EXPECT_EQ(testing::failureAs<Supertonic3Error>([&] {
                  Downloader::ensureModels(root.path(), "dyn-int4");
              }).rfind("Supertonic3 download failed: ", 0),
              0u);

    std::stop_source stop;
    // Stopped before the call starts, so the outcome does not depend on timing. The catch takes an
    // exception of whatever type and leaves the judgement to isCancellation.
    stop.request_stop();
    try {
        Downloader::ensureModels(root.path(), "dyn-int4", {}, stop.get_token());
        ADD_FAILURE() << "no error";
    } catch (...) {
        EXPECT_TRUE(RetryPolicy::isCancellation(std::current_exception())) << "a cancellation stays one";
    }
}

TEST_F(Supertonic3DownloaderTest, OverlappingCallsListAndFetchOnce) {
    // Requests wait until two are in flight (or briefly), so calls that did
    // not wait for each other would be sure to overlap.
    hub.watchRequests("/api/models/", platform::testing::HubHold{2, {}, 0, std::chrono::milliseconds(100)});
    std::thread other([&] { Downloader::ensureModels(root.path(), "dyn-int4"); });
    Downloader::ensureModels(root.path(), "dyn-int4");
    // Both calls must have ended before the request log is counted.
    other.join();
    std::size_t listings = 0;
    for (const auto& request : hub.requests()) {
        // Only the listing of the repository's top level counts; a path continuing below "main"
        // does not match.
        if (request.path.rfind("/api/models/", 0) == 0 && request.path.ends_with("/tree/main")) ++listings;
        if (request.path.find("/resolve/") != std::string::npos) {
            // Looks up each requested file's path in the whole log: a second entry would mean that
            // both calls fetched it.
            EXPECT_EQ(hub.requests(request.path).size(), 1u) << request.path;
        }
    }
    EXPECT_EQ(listings, 1u);
}

TEST_F(Supertonic3DownloaderTest, AVoiceIsFetchedAloneAndThenFoundInTheCache) {
    const fs::path file = Downloader::downloadVoiceStyle(Supertonic3Voice::m3, root.path());
    EXPECT_EQ(file, repoDir() / "voice_styles" / "M3.json");
    EXPECT_EQ(fetchedFiles(), std::vector<std::string>{"voice_styles/M3.json"});
    EXPECT_FALSE(fs::exists(repoDir() / "voice_styles" / "F1.json"));
    // Loading goes through the same cached file, and the values made from 3.0 prove it is M3's
    // content and not F1's.
    const auto style = Downloader::loadVoiceStyle(Supertonic3Voice::m3, root.path());
    EXPECT_EQ(style.name, "M3");
    EXPECT_EQ(style.dpValues, testing::supertonic3TestStyle(3.0f).dpValues);
    // Forgets the first download, so the check at the end covers the repeated call alone.
    hub.clearRequests();
    bool captured = false;
    const auto lines =
        downloaderLines([&] { Downloader::downloadVoiceStyle(Supertonic3Voice::m3, root.path()); }, captured);
    if (captured) {
        EXPECT_EQ(lines, std::vector<std::string>{"Supertonic-3 voice M3 found in cache"});
    }
    EXPECT_TRUE(hub.requests().empty());
}

TEST_F(Supertonic3DownloaderTest, AVoiceTheHubDoesNotListIsMissingAfterDownload) {
    // F4 is a valid voice, but the hub serves only F1 and M3. The error comes from looking for the
    // file once the download has ended.
    EXPECT_EQ(testing::failureAs<Supertonic3Error>(
                  [&] { Downloader::downloadVoiceStyle(Supertonic3Voice::f4, root.path()); }),
              "Supertonic3 download failed: voice F4 missing after download");
    // A voice file that cannot be read is the loader's failure.
    platform::testing::writeFile(repoDir() / "voice_styles" / "F5.json", "{}");
    // The file exists, so this is no download failure: "{}" holds no style fields, and the error
    // names the path and the decode step.
    EXPECT_EQ(
        testing::failureAs<Supertonic3Error>([&] { Downloader::loadVoiceStyle(Supertonic3Voice::f5, root.path()); })
            .rfind("Supertonic3 voice style load failed at " + (repoDir() / "voice_styles" / "F5.json").string() +
                       ": decode: ",
                   0),
        0u);
}

} // namespace
} // namespace korvane
