#include "HubRepositoryFixtures.h"
#include "Korvane/ModelHub/DownloadError.h"
#include "Korvane/ModelHub/ModelCachePreservingError.h"
#include "Korvane/ModelHub/ModelHub.h"
#include "Korvane/ModelHub/ModelHubRemote.h"
#include "Korvane/ModelHub/ModelNames.h"
#include "Korvane/Shared/CancellationError.h"
#include "StandardStreamCapture.h"
#include "TinyModelBundles.h"
#include "platform/coreml/MLModelError.h"
#include "platform/crypto/Digest.h"
#include "platform/testing/TemporaryDirectory.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <new>

namespace fs = std::filesystem;
using korvane::DownloadConfig;
using korvane::DownloadError;
using korvane::DownloadProgress;
using korvane::ModelHub;
using korvane::ModelHubRemote;
using korvane::RemoteFile;
using korvane::Repo;
using korvane::testing::StandardStreamCapture;
using korvane::testing::writeText;
using korvane::testing::writeTinyBundle;
using platform::coreml::MLComputeUnits;
using platform::coreml::MLModelError;
using platform::testing::TemporaryDirectory;

namespace {

// A stand-in for the hub client: records what loading asks of it and does
// what the test scripts. Also sets the offline switch for the test.
class FakeHub {
public:
    explicit FakeHub(bool offline = false) {
        ModelHub::setOfflineMode(offline);
        ModelHubRemote remote;
        remote.download = [this](const ModelHubRemote::RepositoryDownload& request) {
            downloads.push_back(request);
            if (onDownload) onDownload(request);
        };
        remote.listTree = [this](const ModelHubRemote::TreeListing& request) {
            listings.push_back(request);
            if (!listing) throw std::runtime_error("listing refused");
            return *listing;
        };
        ModelHubRemote::setCurrent(remote);
    }
    ~FakeHub() {
        ModelHub::setOfflineMode(false);
        ModelHubRemote::setCurrent({});
    }
    FakeHub(const FakeHub&) = delete;
    FakeHub& operator=(const FakeHub&) = delete;

    std::function<void(const ModelHubRemote::RepositoryDownload&)> onDownload;
    std::optional<std::vector<RemoteFile>> listing;
    std::vector<ModelHubRemote::RepositoryDownload> downloads;
    std::vector<ModelHubRemote::TreeListing> listings;
};

class PreservingFailure : public std::runtime_error, public korvane::ModelCachePreservingError {
public:
    explicit PreservingFailure(bool preserve)
        : std::runtime_error(preserve ? "outside the cache" : "maybe the cache"), preserve_(preserve) {}
    bool shouldPreserveModelCache() const override { return preserve_; }

private:
    bool preserve_;
};

const std::string folder = "parakeet-tdt-0.6b-v2";

// The v2 repository's cache folder with its four standard bundles.
fs::path writeV2Cache(const fs::path& directory) {
    const fs::path cache = directory / folder;
    for (const std::string& name : korvane::ModelNames::ASR::requiredModels()) writeTinyBundle(cache, name);
    return cache;
}

std::vector<std::pair<double, std::string>> describe(const std::vector<DownloadProgress>& reports) {
    std::vector<std::pair<double, std::string>> described;
    for (const DownloadProgress& progress : reports) {
        std::string phase;
        if (const auto* downloading = std::get_if<korvane::DownloadPhaseDownloading>(&progress.phase))
            phase = "downloading " + std::to_string(downloading->completedFiles) + "/" +
                    std::to_string(downloading->totalFiles);
        else if (const auto* compiling = std::get_if<korvane::DownloadPhaseCompiling>(&progress.phase))
            phase = "compiling " + compiling->modelName;
        else
            phase = "listing";
        described.emplace_back(progress.fractionCompleted, phase);
    }
    return described;
}

} // namespace

TEST(ModelHubTest, TheFailureDecidesWhetherTheCacheIsDeletedFetchedAgainAndLoadedOnceMore) {
    struct Case {
        const char* name;
        bool offline;
        std::function<void()> fail;
        bool repaired;
        std::string warning;
        // What the hub publishes as the content of "vocab.txt"; nothing: the
        // listing is refused.
        std::optional<std::string> publishedContent = std::nullopt;
    };
    const std::vector<Case> cases{
        {"offline", true, [] { throw std::runtime_error("broken"); }, false,
         "Offline mode: load failed and re-download blocked. broken"},
        {"cancelled", false, [] { throw korvane::CancellationError(); }, false, ""},
        {"transient", false, [] { throw DownloadError::stalled("a.bin", 120); }, false,
         "Load failed with transient network error; preserving model cache for resume. Download of a.bin stalled"},
        {"unsupported operation", false,
         [] { throw MLModelError(MLModelError::Code::unsupportedOperation, "Unsupported ML program operation: lstm"); },
         false, "Load failed for a reason outside the model cache; preserving it. Unsupported ML program operation"},
        {"out of memory", false, [] { throw std::bad_alloc(); }, false,
         "Load failed for a reason outside the model cache; preserving it. std::bad_alloc"},
        {"preserving", false, [] { throw PreservingFailure(true); }, false,
         "Load failed for a reason outside the model cache; preserving it. outside the cache"},
        {"not preserving", false, [] { throw PreservingFailure(false); }, true, "First load failed: maybe the cache"},
        {"malformed program", false,
         [] { throw MLModelError(MLModelError::Code::invalidModel, "Invalid ML program: truncated"); }, true,
         "First load failed: Invalid ML program: truncated"},
        // The same failure with files that are byte for byte the pinned ones
        // would come back unchanged from a fresh download.
        {"malformed program matching its pinned digests", false,
         [] { throw MLModelError(MLModelError::Code::invalidModel, "Invalid ML program: truncated"); }, false,
         "Load failed although the cached files match their pinned digests", "cached"},
        {"malformed program differing from its pinned digests", false,
         [] { throw MLModelError(MLModelError::Code::invalidModel, "Invalid ML program: truncated"); }, true,
         "First load failed: Invalid ML program: truncated", "published"},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        TemporaryDirectory tmp;
        const fs::path cache = tmp / folder;
        writeText(cache / "vocab.txt", "cached");
        writeText(cache / "other.bin", "kept unless repaired");
        FakeHub hub(testCase.offline);
        hub.onDownload = [&](const ModelHubRemote::RepositoryDownload&) { writeText(cache / "vocab.txt", "fresh"); };
        if (testCase.publishedContent) {
            platform::crypto::Digest digest = platform::crypto::Digest::sha256();
            digest.update(*testCase.publishedContent);
            hub.listing = std::vector<RemoteFile>{
                RemoteFile{"vocab.txt", static_cast<std::int64_t>(testCase.publishedContent->size()),
                           RemoteFile::ContentID::lfsSHA256(digest.finishHex())}};
        }

        int loads = 0;
        auto load = [&] {
            if (++loads == 1) testCase.fail();
            return 42;
        };
        StandardStreamCapture standardError(STDERR_FILENO);
        bool failed = false;
        try {
            EXPECT_EQ(ModelHub::loadWithRecovery(Repo::parakeetV2, tmp.path(), {"vocab.txt"}, std::nullopt,
                                                 DownloadConfig::defaultConfig, {}, load),
                      42);
        } catch (...) {
            failed = true;
        }
        const std::string warnings = standardError.finish();
        EXPECT_EQ(failed, !testCase.repaired);
        EXPECT_EQ(loads, testCase.repaired ? 2 : 1);
        EXPECT_EQ(hub.downloads.size(), testCase.repaired ? 1u : 0u);
        EXPECT_EQ(fs::exists(cache / "other.bin"), !testCase.repaired);
        if (!testCase.warning.empty()) {
            EXPECT_NE(warnings.find(testCase.warning), std::string::npos) << warnings;
        }
        if (!testCase.repaired) {
            EXPECT_EQ(warnings.find("First load failed"), std::string::npos) << warnings;
        }
        if (testCase.repaired) {
            const auto& request = hub.downloads.front();
            EXPECT_EQ(request.repo, Repo::parakeetV2);
            EXPECT_EQ(request.directory, tmp.path());
            EXPECT_EQ(request.additionalModelNames, std::set<std::string>{"vocab.txt"});
            EXPECT_EQ(request.config, DownloadConfig::defaultConfig);
        }
    }
}

TEST(ModelHubTest, ASecondFailureLogsWhetherTheCacheIsShorterThanTheHubListsIt) {
    struct Case {
        const char* name;
        Repo repo;
        std::optional<std::vector<RemoteFile>> listing;
        bool cancelledTheSecondTime;
        std::string logged;
    };
    const std::vector<Case> cases{
        {"truncated", Repo::parakeetV2, std::vector<RemoteFile>{{"a/b", 20, {}}, {"c.bin", 6, {}}}, false,
         "Load still failing and 1 parakeet-tdt-0.6b-v2 file(s) are smaller than their published HuggingFace size "
         "\u2014 the cache is truncated; clear it (ModelHub.clearCache) and re-download: a/b (10/20 bytes)"},
        {"intact", Repo::parakeetV2, std::vector<RemoteFile>{{"a/b", 10, {}}, {"a/b/inner", -1, {}}, {"c.bin", 6, {}}},
         false,
         "Load still failing but all 3 required parakeet-tdt-0.6b-v2 files match their published HuggingFace sizes "
         "\u2014 the download is intact and re-downloading cannot fix this. The model likely cannot run on this "
         "hardware/OS; try a different precision or variant."},
        {"sub-folder", Repo::tamsel3, std::vector<RemoteFile>{{"tamsel-3.0/a/b", 30, {}}}, false,
         "Load still failing and 1 tamsel-3.0 file(s) are smaller than their published HuggingFace size"},
        {"unlisted", Repo::parakeetV2, std::nullopt, false, "Load-failure size diagnosis unavailable: listing refused"},
        {"cancelled", Repo::parakeetV2, std::vector<RemoteFile>{}, true, ""},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        TemporaryDirectory tmp;
        const fs::path cache = tmp / fs::path(korvane::folderName(testCase.repo));
        FakeHub hub;
        hub.listing = testCase.listing;
        hub.onDownload = [&](const ModelHubRemote::RepositoryDownload&) {
            writeText(cache / "a" / "b", "0123456789");
            writeText(cache / "c.bin", "abcdef");
        };
        int loads = 0;
        auto load = [&] {
            if (++loads == 2 && testCase.cancelledTheSecondTime) throw korvane::CancellationError();
            throw std::runtime_error("still broken");
        };

        StandardStreamCapture standardError(STDERR_FILENO);
        EXPECT_ANY_THROW(ModelHub::loadWithRecovery(testCase.repo, tmp.path(), {"a/b", "c.bin"}, std::nullopt,
                                                    DownloadConfig::defaultConfig, {}, load));
        const std::string logged = standardError.finish();
        EXPECT_EQ(loads, 2);
        // The cache folder was empty at first and again after the purge.
        EXPECT_EQ(hub.downloads.size(), 2u);
        if (testCase.cancelledTheSecondTime) {
            EXPECT_TRUE(hub.listings.empty());
            continue;
        }
        EXPECT_NE(logged.find(testCase.logged), std::string::npos) << logged;
        ASSERT_EQ(hub.listings.size(), 1u);
        const auto& listing = hub.listings.front();
        EXPECT_EQ(listing.repoRemotePath, korvane::remotePath(testCase.repo));
        EXPECT_EQ(listing.revision, "main");
        const std::string prefix = testCase.repo == Repo::tamsel3 ? "tamsel-3.0/" : "";
        EXPECT_EQ(listing.startingAt, testCase.repo == Repo::tamsel3 ? "tamsel-3.0" : "");
        struct Include {
            std::string path;
            bool isFolder;
            bool included;
        };
        for (const Include& include : std::vector<Include>{{prefix + "a", true, true},
                                                           {prefix + "a/b", false, true},
                                                           {prefix + "a/b/inner", false, true},
                                                           {prefix + "a/b/deeper", true, true},
                                                           {prefix + "a/c", false, false},
                                                           {prefix + "c.bin", false, true},
                                                           {prefix + "c.binary", false, false},
                                                           {prefix + "d", true, false}})
            EXPECT_EQ(listing.include(include.path, include.isFolder), include.included) << include.path;
    }
}

TEST(ModelHubTest, LoadModelsLoadsTheNamedBundlesWithTheirComputeUnitsAndReportsProgress) {
    TemporaryDirectory tmp;
    writeV2Cache(tmp.path());
    FakeHub hub(true);

    std::vector<DownloadProgress> reports;
    const auto models = ModelHub::loadModels(Repo::parakeetV2, {"Encoder.mlmodelc", "Decoder.mlmodelc"}, tmp.path(),
                                             MLComputeUnits::cpuAndGPU, std::nullopt, DownloadConfig::defaultConfig,
                                             [&](const DownloadProgress& progress) { reports.push_back(progress); });
    ASSERT_EQ(models.size(), 2u);
    for (const auto& [name, model] : models) {
        EXPECT_EQ(model->configuration().computeUnits, MLComputeUnits::cpuAndGPU) << name;
        EXPECT_TRUE(model->configuration().allowLowPrecisionAccumulationOnGPU) << name;
    }
    EXPECT_EQ(describe(reports), (std::vector<std::pair<double, std::string>>{{0.5, "downloading 0/0"},
                                                                              {0.5, "compiling Encoder.mlmodelc"},
                                                                              {0.75, "compiling Decoder.mlmodelc"},
                                                                              {1.0, "compiling "}}));

    // Nothing to load still checks the repository's files.
    reports.clear();
    EXPECT_TRUE(ModelHub::loadModels(Repo::parakeetV2, {}, tmp.path(), MLComputeUnits::cpuOnly, std::nullopt,
                                     DownloadConfig::defaultConfig,
                                     [&](const DownloadProgress& progress) { reports.push_back(progress); })
                    .empty());
    EXPECT_EQ(describe(reports),
              (std::vector<std::pair<double, std::string>>{{0.5, "downloading 0/0"}, {1.0, "compiling "}}));
    EXPECT_TRUE(hub.downloads.empty());
}

TEST(ModelHubTest, OfflineLoadsRefuseIncompleteCachesAndLeaveThemAsTheyAre) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& cache)> spoil;
        std::vector<std::string> missing;
    };
    const std::vector<Case> cases{
        {"missing bundle",
         [](const fs::path& cache) { fs::remove_all(cache / "Encoder.mlmodelc"); },
         {"Encoder.mlmodelc"}},
        {"unfinished bundle",
         [](const fs::path& cache) { writeText(cache / "Decoder.mlmodelc" / "weights" / "weight.bin.partial", "x"); },
         {"Decoder.mlmodelc"}},
        {"another revision",
         [](const fs::path& cache) { writeText(cache / ".korvane-revision", "0123abcd\n"); },
         {"Decoder.mlmodelc", "Encoder.mlmodelc", "JointDecision.mlmodelc", "Preprocessor.mlmodelc"}},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        TemporaryDirectory tmp;
        const fs::path cache = writeV2Cache(tmp.path());
        testCase.spoil(cache);
        FakeHub hub(true);
        StandardStreamCapture standardError(STDERR_FILENO);
        try {
            ModelHub::loadModels(Repo::parakeetV2, {"Preprocessor.mlmodelc"}, tmp.path(), MLComputeUnits::cpuOnly,
                                 std::nullopt, DownloadConfig::defaultConfig, {});
            ADD_FAILURE() << "loaded from an incomplete cache";
        } catch (const DownloadError& error) {
            ASSERT_EQ(error.kind(), DownloadError::Kind::modelMissing);
            EXPECT_EQ(std::get<DownloadError::ModelMissing>(error.errorCase()).missing, testCase.missing);
        }
        const std::string logged = standardError.finish();
        std::string listed;
        for (const auto& name : testCase.missing) listed += (listed.empty() ? "\"" : ", \"") + name + "\"";
        EXPECT_NE(logged.find("Offline mode: required models missing or incomplete at " + cache.string() + ": [" +
                              listed + "]"),
                  std::string::npos)
            << logged;
        EXPECT_TRUE(hub.downloads.empty());
        EXPECT_TRUE(fs::exists(cache / "Preprocessor.mlmodelc" / "model.mil"));
        EXPECT_TRUE(fs::exists(cache / "JointDecision.mlmodelc" / "model.mil"));
    }
}

TEST(ModelHubTest, OnlineLoadsFetchWhatIsMissingAndRepairOnlyTheNamedBundles) {
    TemporaryDirectory tmp;
    const fs::path cache = writeV2Cache(tmp.path());
    fs::remove_all(cache / "Encoder.mlmodelc");
    writeText(cache / "Decoder.mlmodelc" / "model.mil", "this is no program");
    writeText(cache / "JointDecision.mlmodelc" / "sentinel", "untouched");
    FakeHub hub;
    hub.onDownload = [&](const ModelHubRemote::RepositoryDownload&) {
        for (const char* name : {"Encoder.mlmodelc", "Decoder.mlmodelc", "CtcHead.mlmodelc"})
            if (!fs::exists(cache / name)) writeTinyBundle(cache, name);
    };

    StandardStreamCapture standardError(STDERR_FILENO);
    const auto models = ModelHub::loadModels(Repo::parakeetV2, {"Decoder.mlmodelc", "CtcHead.mlmodelc"}, tmp.path(),
                                             MLComputeUnits::cpuOnly, std::nullopt, DownloadConfig::defaultConfig, {});
    const std::string logged = standardError.finish();
    EXPECT_EQ(models.size(), 2u);
    // First the missing encoder and extra head were fetched; then the broken
    // decoder alone was deleted and fetched again.
    ASSERT_EQ(hub.downloads.size(), 2u);
    EXPECT_EQ(hub.downloads[0].additionalModelNames, std::set<std::string>{"CtcHead.mlmodelc"});
    EXPECT_NE(logged.find("First load failed: Invalid ML program"), std::string::npos) << logged;
    EXPECT_TRUE(fs::exists(cache / "JointDecision.mlmodelc" / "sentinel"));
    EXPECT_TRUE(fs::exists(cache / "Encoder.mlmodelc" / "model.mil"));
}

namespace {

// Loading against the loopback hub through the real hub client.
class ModelHubOnlineTest : public ::testing::Test {
protected:
    fs::path models() const { return tmp / "Models"; }
    fs::path cache() const { return models() / "sortformer"; }
    std::vector<std::string> fetched() const {
        std::vector<std::string> paths;
        const std::string prefix = "/" + remote + "/resolve/main/";
        for (const auto& request : hub.requests())
            if (request.path.rfind(prefix, 0) == 0) paths.push_back(request.path.substr(prefix.size()));
        std::sort(paths.begin(), paths.end());
        return paths;
    }

    platform::testing::LoopbackHub hub;
    korvane::testing::HubSettings settings{hub};
    TemporaryDirectory tmp;
    const std::string remote{korvane::remotePath(Repo::sortformer)};
};

} // namespace

TEST_F(ModelHubOnlineTest, AFirstLoadFailureDeletesTheCacheFetchesItAgainAndLoadsOnceMore) {
    hub.putFile(remote, "main", "a.bin", {"model bytes"});
    const auto run = korvane::testing::runLogged(tmp.path(), [&] {
        int loads = 0;
        const int value = ModelHub::loadWithRecovery(Repo::sortformer, models(), {"a.bin"}, "a.bin",
                                                     DownloadConfig::defaultConfig, {}, [&] {
                                                         if (++loads == 1) throw std::runtime_error("unreadable model");
                                                         return 42;
                                                     });
        return std::to_string(value) + " after " + std::to_string(loads) + " loads";
    });
    EXPECT_EQ(run.outcome, "42 after 2 loads");
    EXPECT_EQ(fetched(), (std::vector<std::string>{"a.bin", "a.bin"}));
    EXPECT_EQ(platform::foundation::readFileContents(cache() / "a.bin"), "model bytes");
    if (!run.messages) GTEST_SKIP() << "no private mount namespace for a journal socket";
    const auto lines = run.of("DownloadUtils");
    const std::vector<std::string> inOrder{
        "Models missing or incomplete in cache at " + cache().string() + ": [\"a.bin\"]",
        "First load failed: unreadable model",
        "Deleting cache and re-downloading\u2026",
        "Successfully deleted corrupted cache at " + cache().string(),
        "Downloaded all required models for sortformer",
    };
    auto at = lines.begin();
    for (const std::string& line : inOrder) {
        at = std::find(at, lines.end(), line);
        ASSERT_NE(at, lines.end()) << line;
    }
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) { return line.rfind("Load still failing", 0) == 0; }),
              0);
}

TEST_F(ModelHubOnlineTest, ASecondFailureComparesTheCachedSizesWithTheHubsListing) {
    struct Case {
        const char* name;
        bool truncate;
        std::string diagnosis;
    };
    const std::vector<Case> cases{
        {"truncated", true,
         "Load still failing and 1 sortformer file(s) are smaller than their published HuggingFace size \u2014 the "
         "cache is truncated; clear it (ModelHub.clearCache) and re-download: a/b (10/20 bytes)"},
        {"intact", false,
         "Load still failing but all 2 required sortformer files match their published HuggingFace sizes \u2014 the "
         "download is intact and re-downloading cannot fix this. The model likely cannot run on this hardware/OS; "
         "try a different precision or variant."},
    };
    hub.putFile(remote, "main", "a/b", {std::string(20, 'b')});
    hub.putFile(remote, "main", "c.bin", {"cccccc"});
    hub.putFile(remote, "main", "unrelated.bin", {"never listed by the diagnosis"});
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        fs::remove_all(models());
        const auto run = korvane::testing::runLogged(tmp.path(), [&] {
            int loads = 0;
            ModelHub::loadWithRecovery(Repo::sortformer, models(), {"a/b", "c.bin"}, "a/b",
                                       DownloadConfig::defaultConfig, {}, [&] {
                                           if (++loads == 2 && testCase.truncate)
                                               fs::resize_file(cache() / "a" / "b", 10);
                                           throw std::runtime_error("still broken");
                                       });
            return std::string("loaded");
        });
        EXPECT_EQ(run.outcome, "failed: still broken");
        if (!run.messages) GTEST_SKIP() << "no private mount namespace for a journal socket";
        EXPECT_TRUE(run.logged("DownloadUtils", testCase.diagnosis)) << testCase.name;
    }
}

TEST_F(ModelHubOnlineTest, LoadModelsDeletesAndFetchesAgainOnlyTheBundleThatFailed) {
    korvane::testing::RepositoryFiles hosted = korvane::testing::tinyBundleFiles(tmp / "staging", "Encoder.mlmodelc");
    hosted.merge(korvane::testing::tinyBundleFiles(tmp / "staging", "Decoder.mlmodelc"));
    korvane::testing::hostFiles(hub, remote, "main", hosted);
    for (const auto& [path, content] : hosted) writeText(cache() / path, content);
    writeText(cache() / "Decoder.mlmodelc" / "model.mil", "this is no program");
    writeText(cache() / "Encoder.mlmodelc" / "sentinel", "untouched");

    const auto loaded = ModelHub::loadModels(Repo::sortformer, {"Decoder.mlmodelc"}, models(), MLComputeUnits::cpuOnly,
                                             "Encoder.mlmodelc", DownloadConfig::defaultConfig, {});
    EXPECT_EQ(loaded.size(), 1u);
    EXPECT_TRUE(loaded.count("Decoder.mlmodelc"));
    std::vector<std::string> decoderFiles;
    for (const auto& [path, content] : hosted)
        if (path.rfind("Decoder.mlmodelc/", 0) == 0) decoderFiles.push_back(path);
    EXPECT_EQ(fetched(), decoderFiles);
    EXPECT_TRUE(fs::exists(cache() / "Encoder.mlmodelc" / "sentinel"));
    EXPECT_EQ(platform::foundation::readFileContents(cache() / "Decoder.mlmodelc" / "model.mil"),
              hosted.at("Decoder.mlmodelc/model.mil"));
}
