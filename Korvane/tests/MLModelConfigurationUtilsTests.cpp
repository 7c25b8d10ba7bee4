/*
 * Checks the default settings for loading a model and the folder in which models are kept. The
 * folder depends on environment variables, so those checks run in a child process whose exit code
 * tells which one failed.
 */
#include "Korvane/ML/MLModelConfigurationUtils.h"

#include "platform/testing/ChildProcess.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace korvane {
namespace {

using namespace MLModelConfigurationUtils;

// The requested compute units are passed through unchanged, and no function name is chosen.
TEST(MLModelConfigurationUtilsTest, DefaultConfigurationAllowsLowPrecisionAccumulation) {
    const auto configuration = defaultConfiguration(platform::coreml::MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_EQ(configuration.computeUnits, platform::coreml::MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_TRUE(configuration.allowLowPrecisionAccumulationOnGPU);
    EXPECT_FALSE(configuration.functionName.has_value());
}

TEST(MLModelConfigurationUtilsTest, ModelsDirectoryLivesUnderTheUsersDataFolder) {
    // Environment changes stay in a child process.
    EXPECT_EQ(platform::testing::runInChild([] {
                  ::setenv("XDG_DATA_HOME", "/data/home", 1);
                  // Each check returns its own number, so a failed comparison with 0 points to the
                  // step.
                  if (defaultModelsDirectory() != "/data/home/Korvane/Models") return 1;
                  // A repository's folder may be more than one level deep.
                  if (defaultModelsDirectory(Repo::raruraVav) != "/data/home/Korvane/Models/kokoro-82m-coreml/ANE")
                      return 2;
                  ::unsetenv("XDG_DATA_HOME");
                  ::setenv("HOME", "/home/someone", 1);
                  // XDG_DATA_HOME has to be unset before this step, because it takes precedence
                  // over HOME.
                  if (defaultModelsDirectory(Repo::parakeetCtc110m) !=
                      "/home/someone/.local/share/Korvane/Models/parakeet-ctc-110m-coreml")
                      return 3;
                  // A relative XDG_DATA_HOME is ignored, as the XDG rules say.
                  ::setenv("XDG_DATA_HOME", "relative", 1);
                  if (defaultModelsDirectory() != "/home/someone/.local/share/Korvane/Models") return 4;
                  return 0;
              }),
              0);
}

} // namespace
} // namespace korvane
