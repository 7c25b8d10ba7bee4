#include "Korvane/Diarizer/Classic/DiarizerModels.h"

#include "DiarizerModelStandIns.h"
#include "Korvane/Diarizer/Core/DiarizerError.h"
#include "Korvane/ModelHub/ModelNames.h"
#include "Korvane/ModelHub/Repo.h"
#include "Korvane/tests/HubRepositoryFixtures.h"
#include "platform/coreml/MLModelError.h"
#include "platform/testing/LoopbackHub.h"
#include "platform/testing/ScopedEnvironment.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace korvane {
namespace {

namespace fs = std::filesystem;
using platform::coreml::MLComputeUnits;
using platform::testing::TemporaryDirectory;

// Both stand-in bundles, written into `folder`.
void writeModels(const fs::path& folder) {
    testing::SegmentationStandIn{testing::scoresForClasses({1, 1, 0})}.write(folder);
    testing::EmbeddingStandIn{3, std::vector<std::vector<float>>(3, std::vector<float>(256, 1.0f))}.write(folder);
}

TEST(DiarizerModelsTest, DefaultConfigurationFollowsTheCIVariable) {
    platform::testing::ScopedEnvironment environment;
    environment.unset("CI");
    auto configuration = DiarizerModels::defaultConfiguration();
    EXPECT_EQ(configuration.computeUnits, MLComputeUnits::all);
    EXPECT_TRUE(configuration.allowLowPrecisionAccumulationOnGPU);
    // Only the environment changes between the two calls, so the default is read anew on each call
    // and not cached. The compute units switch while the low-precision flag stays on.
    environment.set("CI", "");
    configuration = DiarizerModels::defaultConfiguration();
    EXPECT_EQ(configuration.computeUnits, MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_TRUE(configuration.allowLowPrecisionAccumulationOnGPU);
}

TEST(DiarizerModelsTest, AHubResultWithoutTheEmbeddingBundleIsADownloadFailure) {
    TemporaryDirectory tmp;
    writeModels(tmp.path());
    ModelHub::LoadedModels loaded;
    // Both bundles are on disk, but only segmentation is entered in the map. The failure therefore
    // has to come from the missing map entry, not from a missing file.
    loaded[std::string(ModelNames::Diarizer::segmentationFile)] =
        std::make_shared<const platform::coreml::MLModel>(tmp / "pyannote_segmentation.mlmodelc");
    try {
        DiarizerModels::fromLoadedModels(loaded);
        FAIL() << "expected a failure";
    } catch (const DiarizerError& error) {
        EXPECT_EQ(error.kind(), DiarizerError::Kind::modelDownloadFailed);
        EXPECT_STREQ(error.what(), "Failed to download required models.");
    }
    EXPECT_EQ(DiarizerModels::requiredModelNames(),
              (std::set<std::string>{"pyannote_segmentation.mlmodelc", "wespeaker_v2.mlmodelc"}));
}

// Members are built in declaration order and destroyed in reverse: `settings` takes `hub` and so
// must follow it, and the hub outlives the settings that refer to it.
class DiarizerModelsDownloadTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The default model folder is derived from this variable, which keeps a load without a
        // folder inside the temporary directory. `CI` is cleared so the default compute units do
        // not depend on the machine running the test.
        settings.environment.set("XDG_DATA_HOME", (tmp / "data").string());
        settings.environment.unset("CI");
        writeModels(tmp / "staging");
        // The staged files become the hub's content under the diarizer repository's path and
        // revision, the place a download looks them up.
        testing::hostFiles(hub, remotePath(Repo::diarizer), revision(Repo::diarizer),
                           testing::filesBelow(tmp / "staging"));
    }

    platform::testing::LoopbackHub hub;
    testing::HubSettings settings{hub};
    TemporaryDirectory tmp;
};

TEST_F(DiarizerModelsDownloadTest, DownloadFetchesIntoTheGivenFolderWithTheChosenComputeUnits) {
    // The folder is the repository's own; the hub is handed its parent and
    // adds the repository folder itself.
    const fs::path folder = tmp / "custom" / "speaker-diarization";
    platform::coreml::MLModelConfiguration cpuOnly;
    cpuOnly.computeUnits = MLComputeUnits::cpuOnly;
    const DiarizerModels models = DiarizerModels::download(folder, cpuOnly);

    EXPECT_TRUE(fs::exists(folder / "pyannote_segmentation.mlmodelc" / "model.mil"));
    EXPECT_TRUE(fs::exists(folder / "wespeaker_v2.mlmodelc" / "model.mil"));
    // A second `speaker-diarization` level would appear if the folder itself, rather than its
    // parent, were handed to the hub.
    EXPECT_FALSE(fs::exists(folder / "speaker-diarization"));
    // Fatal checks, because the lines below dereference both pointers.
    ASSERT_NE(models.segmentationModel, nullptr);
    ASSERT_NE(models.embeddingModel, nullptr);
    EXPECT_TRUE(models.segmentationModel->modelDescription().outputDescriptionsByName.contains("segments"));
    EXPECT_TRUE(models.embeddingModel->modelDescription().outputDescriptionsByName.contains("embedding"));
    EXPECT_EQ(models.segmentationModel->configuration().computeUnits, MLComputeUnits::cpuOnly);
    EXPECT_EQ(models.embeddingModel->configuration().computeUnits, MLComputeUnits::cpuOnly);
    EXPECT_GT(models.compilationDuration, 0.0);
}

TEST_F(DiarizerModelsDownloadTest, LoadWithoutAFolderUsesThePackageModelFolder) {
    const DiarizerModels models = DiarizerModels::load();
    const fs::path expected = tmp / "data" / "Korvane" / "Models" / "speaker-diarization";
    EXPECT_EQ(DiarizerModels::defaultModelsDirectory(), expected);
    EXPECT_TRUE(fs::exists(expected / "wespeaker_v2.mlmodelc" / "model.mil"));
    // Follows from the fixture clearing `CI`: with no configuration passed, the default one
    // applies.
    EXPECT_EQ(models.embeddingModel->configuration().computeUnits, MLComputeUnits::all);
}

TEST(DiarizerModelsLocalTest, LoadsTwoBundlesWithTheWholeConfigurationAndPassesLoadErrorsOn) {
    TemporaryDirectory tmp;
    writeModels(tmp.path());
    platform::coreml::MLModelConfiguration configuration;
    configuration.computeUnits = MLComputeUnits::cpuOnly;
    // Differs from the default of true, so the check below fails if only the compute units were
    // carried over to the models.
    configuration.allowLowPrecisionAccumulationOnGPU = false;
    const DiarizerModels models =
        DiarizerModels::loadLocal(tmp / "pyannote_segmentation.mlmodelc", tmp / "wespeaker_v2.mlmodelc", configuration);
    EXPECT_EQ(models.embeddingModel->configuration().computeUnits, MLComputeUnits::cpuOnly);
    EXPECT_FALSE(models.segmentationModel->configuration().allowLowPrecisionAccumulationOnGPU);
    EXPECT_GE(models.compilationDuration, 0.0);

    // The model layer's own error type must arrive here, not one wrapped in a `DiarizerError`.
    EXPECT_THROW(DiarizerModels::loadLocal(tmp / "missing.mlmodelc", tmp / "wespeaker_v2.mlmodelc"),
                 platform::coreml::MLModelError);
}

} // namespace
} // namespace korvane
