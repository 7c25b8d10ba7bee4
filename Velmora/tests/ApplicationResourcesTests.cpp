/*
 * Checks that the resource folder is found from the executable's path, and only once it exists.
 */
#include "Velmora/Localization/ApplicationResources.h"

#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

namespace fs = std::filesystem;
using platform::testing::TemporaryDirectory;

TEST(ApplicationResources, LiveInShareVelmoraBesideTheExecutablesFolder) {
    TemporaryDirectory prefix;
    fs::create_directories(prefix / "bin");
    // With bin alone there is no folder to name, so the answer is empty.
    EXPECT_EQ(ApplicationResources::folderForExecutable(prefix / "bin" / "velmora"), std::nullopt);

    fs::create_directories(prefix / "share" / "velmora" / "en.lproj");
    auto folder = ApplicationResources::folderForExecutable(prefix / "bin" / "velmora");
    ASSERT_TRUE(folder);
    // Compares the folders themselves, so the returned path may be spelled differently.
    EXPECT_TRUE(fs::equivalent(*folder, prefix / "share" / "velmora"));
}

} // namespace
} // namespace velmora
