#include "Korvane/ML/BundleOrPackageLoading.h"

#include "platform/coreml/MLModelError.h"
#include "platform/coreml/testing/CompilerScratchFolder.h"
#include "platform/coreml/testing/TestBundleWriter.h"
#include "platform/coreml/testing/TestPackageWriter.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

namespace korvane {
namespace {

namespace fs = std::filesystem;
using platform::coreml::MLModelConfiguration;
using platform::coreml::MLModelError;
using platform::coreml::testing::CompilerScratchFolder;
using platform::coreml::testing::TestBundleWriter;
using platform::coreml::testing::TestPackageWriter;

const char* const doublingProgram = R"(program(1.3)
{
    func main<ios17>(tensor<fp32, [2]> x) {
            tensor<fp32, [2]> y = mul(x = x, y = fp32(0x1p+1))[name = string("y")];
        } -> (y);
})";

// Compiles, but its state has no shape a load could make a buffer of.
const char* const unloadableProgram = R"(program(1.3)
{
    func main<ios18>(state<tensor<fp16, [?]>> s, tensor<fp32, [2]> x) {
            tensor<fp32, [2]> y = mul(x = x, y = fp32(0x1p+1))[name = string("y")];
        } -> (y);
})";

// The compiled copy holds the weights: it goes once the model is loaded, and
// when the load fails.
TEST(BundleOrPackageLoadingTest, CompiledCopiesAreRemovedAfterTheLoadWhateverItsOutcome) {
    CompilerScratchFolder scratch;
    platform::testing::TemporaryDirectory folder;
    const fs::path package = TestPackageWriter(doublingProgram).write(folder.path(), "Doubling");
    EXPECT_EQ(compileAndLoad(package, {})->modelDescription().outputNames, std::vector<std::string>{"y"});
    EXPECT_TRUE(scratch.isEmpty());
    EXPECT_NE(loadBundleOrPackage(folder.path(), "Doubling", {}), nullptr);
    EXPECT_TRUE(scratch.isEmpty());

    const fs::path unloadable = TestPackageWriter(unloadableProgram).write(folder.path(), "Unloadable");
    try {
        compileAndLoad(unloadable, {});
        ADD_FAILURE() << "loaded";
    } catch (const MLModelError& error) {
        EXPECT_NE(std::string(error.what()).find("no fixed shape"), std::string::npos) << error.what();
    }
    EXPECT_TRUE(scratch.isEmpty());
    EXPECT_THROW(loadBundleOrPackage(folder.path(), "Unloadable", {}), MLModelError);
    EXPECT_TRUE(scratch.isEmpty());

    // A compiled bundle beside the package is loaded where it is.
    TestBundleWriter(doublingProgram).write(folder.path(), "Doubling");
    EXPECT_NE(loadBundleOrPackage(folder.path(), "Doubling", {}), nullptr);
    EXPECT_TRUE(fs::exists(folder.path() / "Doubling.mlmodelc"));
}

} // namespace
} // namespace korvane
