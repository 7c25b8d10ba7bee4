#include "Korvane/Enhancement/LocalVqeConfig.h"
#include "Korvane/Enhancement/LocalVqeError.h"
#include "Korvane/Enhancement/LocalVqeManager.h"
#include "Korvane/Enhancement/LocalVqeStream.h"
#include "Korvane/ModelHub/DownloadError.h"
#include "Korvane/ModelHub/ModelNames.h"
#include "Korvane/tests/ModelHubTestSupport.h"
#include "LocalVqeStandIn.h"
#include "platform/testing/ScopedEnvironment.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using korvane::LocalVqeChunk;
using korvane::LocalVqeConfig;
using korvane::LocalVqeError;
using korvane::LocalVqeManager;
using korvane::LocalVqeVariant;
using korvane::testing::FakeHub;
using korvane::testing::LocalVqeStandIn;
using platform::coreml::MLComputeUnits;
using platform::testing::TemporaryDirectory;

namespace {

TEST(LocalVqeConfigTest, DefaultsRawValuesAndChunkSizes) {
    const LocalVqeConfig config = LocalVqeConfig::defaultConfig();
    EXPECT_EQ(rawValue(config.variant), "v1.3");
    EXPECT_EQ(rawValue(config.chunk), "256ms");
    EXPECT_EQ(config.computeUnits, MLComputeUnits::cpuOnly);
    EXPECT_EQ(korvane::ModelNames::LocalVQE::modelFile(config.variant, config.chunk),
              "localvqe-v1.3-4.8M-256ms.mlmodelc");

    EXPECT_EQ(korvane::localVqeVariant("v1.3"), LocalVqeVariant::v13);
    EXPECT_EQ(korvane::localVqeVariant("v1.2"), LocalVqeVariant::v12);
    EXPECT_EQ(korvane::localVqeChunk("16ms"), LocalVqeChunk::realtime16ms);
    EXPECT_EQ(korvane::localVqeChunk("256ms"), LocalVqeChunk::batch256ms);
    // Parsing takes the raw value exactly: no trimming, no case folding, no shortened forms. Even
    // the enumerator's own name, realtime16ms, is refused.
    for (const char* text : {"", "v1.3 ", "V1.3", "1.3", "v13"}) EXPECT_FALSE(korvane::localVqeVariant(text)) << text;
    for (const char* text : {"", " 16ms", "16MS", "16", "realtime16ms"})
        EXPECT_FALSE(korvane::localVqeChunk(text)) << text;

    // At 16 kHz, 16 ms is 16 × 16 = 256 samples and 256 ms is 256 × 16 = 4096, which at 256
    // samples a frame gives 1 and 16 frames.
    EXPECT_EQ(korvane::samplesPerCall(LocalVqeChunk::realtime16ms), 256);
    EXPECT_EQ(korvane::framesPerCall(LocalVqeChunk::realtime16ms), 1);
    EXPECT_EQ(korvane::samplesPerCall(LocalVqeChunk::batch256ms), 4096);
    EXPECT_EQ(korvane::framesPerCall(LocalVqeChunk::batch256ms), 16);
}

TEST(LocalVqeManagerLoadingTest, LoadsFromAFolderAndNamesTheMissingFile) {
    TemporaryDirectory tmp;
    const LocalVqeConfig config{LocalVqeVariant::v12, LocalVqeChunk::realtime16ms, MLComputeUnits::cpuOnly};
    LocalVqeStandIn{}.write(tmp.path(), "localvqe-v1.2-1.3M-16ms");
    const LocalVqeManager manager(config, tmp.path());
    EXPECT_TRUE(manager.isAvailable());
    EXPECT_EQ(manager.config(), config);
    EXPECT_EQ(manager.makeStream()->samplesPerCall(), 256);

    // The folder holds just the v1.2 16 ms bundle, so the default v1.3 256 ms one is missing and
    // the constructor itself must throw.
    try {
        LocalVqeManager(LocalVqeConfig::defaultConfig(), tmp.path());
        FAIL() << "no error";
    } catch (const LocalVqeError& error) {
        EXPECT_EQ(error.kind(), LocalVqeError::Kind::modelLoadingFailed);
        const std::string prefix = (tmp.path() / "localvqe-v1.3-4.8M-256ms.mlmodelc").string() + ": ";
        EXPECT_EQ(error.detail().substr(0, prefix.size()), prefix);
        // Strictly longer than the prefix, so some reason has to follow the path.
        EXPECT_GT(error.detail().size(), prefix.size());
    }

    // Adopting a null model does not throw; the error is put off until a stream or a result is
    // asked for.
    const LocalVqeManager empty(config, std::shared_ptr<const platform::coreml::MLModel>{});
    EXPECT_FALSE(empty.isAvailable());
    for (const auto& call : {std::function<void()>([&] { empty.makeStream(); }),
                             std::function<void()>([&] { empty.process(std::vector<float>(4)); })}) {
        try {
            call();
            FAIL() << "no error";
        } catch (const LocalVqeError& error) {
            EXPECT_STREQ(error.what(), "LocalVQE not initialized");
        }
    }
}

TEST(LocalVqeManagerLoadingTest, LoadsTheConfiguredVariantThroughTheModelHub) {
    TemporaryDirectory tmp;
    platform::testing::ScopedEnvironment environment;
    // Has to come before the first manager, since the hub cache is looked up below this directory.
    environment.set("XDG_DATA_HOME", (tmp.path() / "data").string());
    const fs::path cache = tmp.path() / "data" / "Korvane" / "Models" / "localvqe";
    const LocalVqeConfig config{LocalVqeVariant::v13, LocalVqeChunk::realtime16ms, MLComputeUnits::cpuOnly};
    {
        // Offline with nothing cached: the hub's error passes on.
        FakeHub hub(true);
        EXPECT_THROW(LocalVqeManager{config}, korvane::DownloadError);
    }
    FakeHub hub;
    hub.onDownload = [&](const korvane::ModelHubRemote::RepositoryDownload& request) {
        LocalVqeStandIn{}.write(request.directory / "localvqe", "localvqe-v1.3-4.8M-16ms");
    };
    const LocalVqeManager manager(config);
    // Fatal on a mismatch, because the next lines index downloads[0].
    ASSERT_EQ(hub.downloads.size(), 1u);
    EXPECT_EQ(hub.downloads[0].repo, korvane::Repo::localVqe);
    EXPECT_EQ(hub.downloads[0].variant, std::optional<std::string>("v1.3-16ms"));
    EXPECT_TRUE(fs::exists(cache / "localvqe-v1.3-4.8M-16ms.mlmodelc"));
    EXPECT_EQ(manager.process(std::vector<float>{1, 2, 3}), (std::vector<float>{1, 2, 3}));

    // Cached now: a second manager loads without a request.
    const LocalVqeManager again(config);
    EXPECT_EQ(hub.downloads.size(), 1u);
}

} // namespace
