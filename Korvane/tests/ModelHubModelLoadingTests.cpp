/*
 * Exercises the loading of named model bundles through ModelHub::loadModels, checking the returned
 * models, the progress reports, the logged text and what is left on disk. The first three tests
 * build a cache with writeV2Cache and put a FakeHub in place of the hub client, so a download is
 * just a recorded request; the last runs the real client against a loopback hub. Damage is written
 * into the cache before the load, and sentinel files that no download supplies show which bundle
 * folders were left in place. The fake must exist before loadModels is called, because its
 * constructor installs the client and sets the offline switch.
 */
#include "Korvane/ModelHub/DownloadError.h"
#include "Korvane/ModelHub/ModelHub.h"
#include "Korvane/ModelHub/ModelHubRemote.h"
#include "Korvane/ModelHub/ModelNames.h"
#include "ModelHubTestSupport.h"
#include "StandardStreamCapture.h"
#include "platform/testing/TemporaryDirectory.h"
#include "platform/testing/TestFiles.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace fs = std::filesystem;
using korvane::DownloadConfig;
using korvane::DownloadError;
using korvane::DownloadProgress;
using korvane::ModelHub;
using korvane::ModelHubRemote;
using korvane::RemoteFile;
using korvane::Repo;
using korvane::testing::describe;
using korvane::testing::FakeHub;
using korvane::testing::ModelHubOnlineTest;
using korvane::testing::StandardStreamCapture;
using korvane::testing::writeText;
using korvane::testing::writeTinyBundle;
using korvane::testing::writeV2Cache;
using platform::coreml::MLComputeUnits;
using platform::testing::TemporaryDirectory;

TEST(ModelHubLoadingTest, LoadModelsLoadsTheNamedBundlesWithTheirComputeUnitsAndReportsProgress) {
    TemporaryDirectory tmp;
    writeV2Cache(tmp.path());
    FakeHub hub(true);

    std::vector<DownloadProgress> reports;
    // The cache already holds both bundles and the hub is offline, so this load has to be served
    // from disk.
    const auto models = ModelHub::loadModels(Repo::parakeetV2, {"Encoder.mlmodelc", "Decoder.mlmodelc"}, tmp.path(),
                                             MLComputeUnits::cpuAndGPU, std::nullopt, DownloadConfig::defaultConfig,
                                             [&](const DownloadProgress& progress) { reports.push_back(progress); });
    ASSERT_EQ(models.size(), 2u);
    for (const auto& [name, model] : models) {
        EXPECT_EQ(model->configuration().computeUnits, MLComputeUnits::cpuAndGPU) << name;
        // The call does not ask for low-precision accumulation, yet each model must come back with
        // it enabled.
        EXPECT_TRUE(model->configuration().allowLowPrecisionAccumulationOnGPU) << name;
    }
    // Downloading takes the first half of the scale and compiling the second, shared equally
    // between the bundles. With two bundles a step is 0.5 / 2 = 0.25, so the encoder starts at
    // 0.5, the decoder at 0.75, and a last report with an empty name closes at 1.0. The 0/0 stands
    // for a download phase that had no files to fetch.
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
    // With no bundles there are no compile steps to share out, so progress goes straight from 0.5
    // to the closing report.
    EXPECT_EQ(describe(reports),
              (std::vector<std::pair<double, std::string>>{{0.5, "downloading 0/0"}, {1.0, "compiling "}}));
    // Covers both loads above, since the fake keeps its record for the whole test.
    EXPECT_TRUE(hub.downloads.empty());
}

TEST(ModelHubLoadingTest, OfflineLoadsRefuseIncompleteCachesAndLeaveThemAsTheyAre) {
    // A way to damage a complete cache, and the bundle names the error must then list, in this
    // order.
    struct Case {
        const char* name;
        std::function<void(const fs::path& cache)> spoil;
        std::vector<std::string> missing;
    };
    // A leftover ".partial" file makes a bundle count as incomplete even though its other files
    // are present. A revision marker naming another revision discredits the whole cache, so all
    // four standard bundles are listed although none of their files changed.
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
            // Just the preprocessor is requested, and in the first two cases it is intact. The
            // load must still be refused, because the check covers the repository's whole required
            // set and not merely the named bundles.
            ModelHub::loadModels(Repo::parakeetV2, {"Preprocessor.mlmodelc"}, tmp.path(), MLComputeUnits::cpuOnly,
                                 std::nullopt, DownloadConfig::defaultConfig, {});
            ADD_FAILURE() << "loaded from an incomplete cache";
        } catch (const DownloadError& error) {
            // This has to be an ASSERT: it leaves the test before std::get would throw on an error
            // that holds a different case.
            ASSERT_EQ(error.kind(), DownloadError::Kind::modelMissing);
            EXPECT_EQ(std::get<DownloadError::ModelMissing>(error.errorCase()).missing, testCase.missing);
        }
        const std::string logged = standardError.finish();
        std::string listed;
        // Rebuilds the quoted, comma-separated list used in the log message. The first name gets
        // no separator, so two names would come out as "A", "B".
        for (const auto& name : testCase.missing) listed += (listed.empty() ? "\"" : ", \"") + name + "\"";
        EXPECT_NE(logged.find("Offline mode: required models missing or incomplete at " + cache.string() + ": [" +
                              listed + "]"),
                  std::string::npos)
            << logged;
        EXPECT_TRUE(hub.downloads.empty());
        // No case removes these two files itself, so finding them shows that the refused load
        // deleted nothing.
        EXPECT_TRUE(fs::exists(cache / "Preprocessor.mlmodelc" / "model.mil"));
        EXPECT_TRUE(fs::exists(cache / "JointDecision.mlmodelc" / "model.mil"));
    }
}

TEST(ModelHubLoadingTest, OnlineLoadsFetchWhatIsMissingAndRepairOnlyTheNamedBundles) {
    TemporaryDirectory tmp;
    const fs::path cache = writeV2Cache(tmp.path());
    // Three states side by side: the encoder is absent, the decoder is present but unreadable as a
    // program, and the joint decision bundle is healthy and marked with a file of its own.
    fs::remove_all(cache / "Encoder.mlmodelc");
    writeText(cache / "Decoder.mlmodelc" / "model.mil", "this is no program");
    writeText(cache / "JointDecision.mlmodelc" / "sentinel", "untouched");
    FakeHub hub;
    // Writes just the bundles that are absent, like a download that skips what is cached. The
    // broken decoder therefore survives the first request and is replaced only if the loader
    // deletes it before asking again.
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
    // The decoder belongs to the standard set anyway, so the extra head is the one name that has
    // to be requested as additional.
    EXPECT_EQ(hub.downloads[0].additionalModelNames, std::set<std::string>{"CtcHead.mlmodelc"});
    EXPECT_NE(logged.find("First load failed: Invalid ML program"), std::string::npos) << logged;
    // The download handler does not write the sentinel, so it would be gone if the repair had
    // cleared the whole cache folder.
    EXPECT_TRUE(fs::exists(cache / "JointDecision.mlmodelc" / "sentinel"));
    EXPECT_TRUE(fs::exists(cache / "Encoder.mlmodelc" / "model.mil"));
}

TEST_F(ModelHubOnlineTest, LoadModelsDeletesAndFetchesAgainOnlyTheBundleThatFailed) {
    // The staged files serve twice, as the hub's content and as the starting cache, so the two
    // agree until the decoder is damaged below.
    korvane::testing::RepositoryFiles hosted = korvane::testing::tinyBundleFiles(tmp / "staging", "Encoder.mlmodelc");
    hosted.merge(korvane::testing::tinyBundleFiles(tmp / "staging", "Decoder.mlmodelc"));
    korvane::testing::hostFiles(hub, remote, "main", hosted);
    for (const auto& [path, content] : hosted) writeText(cache() / path, content);
    // The file is present under its expected name, so the damage comes to light when the program
    // is read and not when the cache is checked for missing files.
    writeText(cache() / "Decoder.mlmodelc" / "model.mil", "this is no program");
    writeText(cache() / "Encoder.mlmodelc" / "sentinel", "untouched");

    // The encoder goes in as the optional argument that the other tests leave empty, not as a
    // bundle to load, which is why one model comes back and not two.
    const auto loaded = ModelHub::loadModels(Repo::sortformer, {"Decoder.mlmodelc"}, models(), MLComputeUnits::cpuOnly,
                                             "Encoder.mlmodelc", DownloadConfig::defaultConfig, {});
    EXPECT_EQ(loaded.size(), 1u);
    EXPECT_TRUE(loaded.count("Decoder.mlmodelc"));
    // These are the requests a repair of the decoder alone should cause. fetched() returns sorted
    // paths, so the comparison relies on the hosted files being iterated in path order too.
    std::vector<std::string> decoderFiles;
    for (const auto& [path, content] : hosted)
        if (path.rfind("Decoder.mlmodelc/", 0) == 0) decoderFiles.push_back(path);
    EXPECT_EQ(fetched(), decoderFiles);
    EXPECT_TRUE(fs::exists(cache() / "Encoder.mlmodelc" / "sentinel"));
    // The hub's content must have replaced the damaged text, not merely have been requested.
    EXPECT_EQ(platform::testing::readFile(cache() / "Decoder.mlmodelc" / "model.mil"),
              hosted.at("Decoder.mlmodelc/model.mil"));
}
