/*
 * Exercises loading and scoring of the option classifier against small generated Core ML models
 * whose outputs are fixed in advance. ClassifierStandIn builds the model text and its weights,
 * then writes them as a compiled bundle or as a package; the tests pass the resulting path to
 * CuaS1FormsManager or CuaS1FormsPackage and check results, error texts and leftover files.
 * Because the outputs are constants, an expected choice follows from the numbers in the test and
 * not from the text being scored. The package tests redirect TMPDIR to a scratch folder of their
 * own, so a temporary copy left behind shows up as an entry there.
 */
#include "Korvane/ModelHub/DownloadError.h"
#include "Korvane/OptionClassifier/CuaS1FormsError.h"
#include "Korvane/OptionClassifier/CuaS1FormsManager.h"
#include "Korvane/OptionClassifier/CuaS1FormsPackage.h"
#include "Korvane/Shared/CancellationError.h"
#include "Korvane/tests/ModelHubTestSupport.h"
#include "platform/coreml/testing/TestBundleWriter.h"
#include "platform/coreml/testing/TestPackageWriter.h"
#include "platform/testing/ScopedEnvironment.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <numeric>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using korvane::CuaS1FormsError;
using korvane::CuaS1FormsManager;
using korvane::CuaS1FormsPackage;
using korvane::testing::FakeHub;
using platform::coreml::MLComputeUnits;
using platform::coreml::MLModel;
using platform::coreml::testing::TestBundleWriter;
using platform::coreml::testing::TestPackageWriter;
using platform::coreml::testing::WeightDataType;
using platform::testing::TemporaryDirectory;

namespace {

// The classifier's contract with logits and probabilities the test chooses
// (32 each, constant); `maskType` and `logitsShape` break the contract.
struct ClassifierStandIn {
    std::vector<float> logits = std::vector<float>(32, 0.0f);
    std::vector<float> probabilities = std::vector<float>(32, 0.0f);
    // Used both for the declared input and for the cast that reads it, so a changed name still
    // gives a consistent program and only the contract check can object.
    std::string maskName = "option_mask";
    // Goes into the declared shape of logits and the end of the slice: "16" yields a [1, 16]
    // output cut from the 32 values.
    std::string logitsWidth = "32";

    // Multiplying the mask by zero gives 32 zeros, and adding the chosen constants to them returns
    // those constants whatever the mask holds, while both outputs still depend on an input. The
    // names in double braces must match the weights added in writeBundle and writePackage.
    std::string program() const {
        return "program(1.3)\n{\n    func main<ios17>(tensor<int32, [1, 224]> context_ids, tensor<int32, [1, 32, 96]> "
               "option_ids, tensor<int32, [1, 32]> " +
               maskName +
               ") {\n"
               "            tensor<fp32, [1, 32]> maskf = cast(dtype = string(\"fp32\"), x = " +
               maskName +
               ")[name = string(\"maskf\")];\n"
               "            fp32 zero = const()[name = string(\"zero\"), val = fp32(0.0)];\n"
               "            tensor<fp32, [1, 32]> silent = mul(x = maskf, y = zero)[name = string(\"silent\")];\n"
               "            tensor<fp32, [1, 32]> chosen_logits = const()[name = string(\"chosen_logits\"), val = "
               "{{chosen_logits}}];\n"
               "            tensor<fp32, [1, 32]> chosen_probabilities = const()[name = "
               "string(\"chosen_probabilities\"), val = {{chosen_probabilities}}];\n"
               "            tensor<fp32, [1, 32]> all_logits = add(x = silent, y = chosen_logits)[name = "
               "string(\"all_logits\")];\n"
               "            tensor<fp32, [1, " +
               logitsWidth +
               "]> logits = slice_by_index(begin = tensor<int32, [2]>([0, 0]), end = tensor<int32, [2]>([1, " +
               logitsWidth +
               "]), x = all_logits)[name = string(\"logits\")];\n"
               "            tensor<fp32, [1, 32]> probabilities = add(x = silent, y = chosen_probabilities)[name = "
               "string(\"probabilities\")];\n"
               "        } -> (logits, probabilities);\n}\n";
    }
    // The weight writers are given doubles; widening a float is exact, so the tests can compare
    // the scores with float literals by equality.
    std::vector<double> doubles(const std::vector<float>& values) const { return {values.begin(), values.end()}; }

    fs::path writeBundle(const fs::path& folder, std::string_view name = "cua_s1_forms_fp16_options32") const {
        return TestBundleWriter(program())
            .addWeight("chosen_logits", WeightDataType::fp32, {1, 32}, doubles(logits))
            .addWeight("chosen_probabilities", WeightDataType::fp32, {1, 32}, doubles(probabilities))
            .write(folder, name);
    }
    fs::path writePackage(const fs::path& folder, std::string_view name = "Classifier") const {
        return TestPackageWriter(program())
            .addWeight("chosen_logits", WeightDataType::fp32, {1, 32}, doubles(logits))
            .addWeight("chosen_probabilities", WeightDataType::fp32, {1, 32}, doubles(probabilities))
            .write(folder, name);
    }
};

// Overwrites the leading slots and leaves the rest of the 32 at zero: three values fill slots 0 to
// 2, and slots 3 to 31 stay 0. Neither list may be longer than 32, since the copy does not grow
// its target.
ClassifierStandIn choosing(std::vector<float> live, std::vector<float> raw) {
    ClassifierStandIn model;
    std::copy(live.begin(), live.end(), model.logits.begin());
    std::copy(raw.begin(), raw.end(), model.probabilities.begin());
    return model;
}

// Returns the error by value so that a test can compare it or read its text. An exception of
// another type passes through and fails the test by itself.
CuaS1FormsError errorOf(const std::function<void()>& call) {
    try {
        call();
        ADD_FAILURE() << "no error";
    } catch (const CuaS1FormsError& error) {
        return error;
    }
    // Reached only after the failure above is recorded, so the test fails even where the caller
    // happens to expect emptyContext.
    return CuaS1FormsError::emptyContext();
}

// Counts direct children only, which is enough to notice a leftover folder. The folder has to
// exist, or the iterator throws.
std::size_t entries(const fs::path& folder) {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

TEST(CuaS1FormsManagerTest, ScoresWithTheModelsLogitsAndReportsTruncation) {
    TemporaryDirectory tmp;
    const ClassifierStandIn model = choosing({0.5f, 2.0f, 2.0f}, {0.2f, 0.4f, 0.4f});
    const auto manager = CuaS1FormsManager::load(model.writeBundle(tmp.path()), MLComputeUnits::cpuOnly);
    // The inputs straddle the model's widths: 300 characters against 224 context columns, and 97
    // against 96 option columns for the last option alone.
    const auto result = manager->score(std::string(300, 'x'), {"no", "yes", std::string(97, 'm')});
    // Slots 1 and 2 tie at 2.0, so this also pins down that the earlier option wins.
    EXPECT_EQ(result.selectedIndex, 1);
    EXPECT_EQ(result.selectedOption, "yes");
    // Both vectors come back with one entry per option, without the 29 padded slots.
    EXPECT_EQ(result.logits, (std::vector<float>{0.5f, 2.0f, 2.0f}));
    EXPECT_EQ(result.rawProbabilities, (std::vector<float>{0.2f, 0.4f, 0.4f}));
    // The size is asserted first because the sum below would be meaningless for a vector of the
    // wrong length.
    ASSERT_EQ(result.probabilities.size(), 3u);
    EXPECT_NEAR(std::accumulate(result.probabilities.begin(), result.probabilities.end(), 0.0), 1.0, 1e-6);
    EXPECT_TRUE(result.contextWasTruncated);
    EXPECT_EQ(result.truncatedOptionIndices, std::vector<int>{2});

    // The model gives the third slot mass: wrong for two options.
    EXPECT_STREQ(errorOf([&] {
                     manager->score("ctx", {"a", "b"});
                 }).what(),
                 "Invalid ZIR-A1-ZUZEZ output: Padded options received probability mass");
    EXPECT_EQ(errorOf([&] { manager->score("", {"a"}); }), CuaS1FormsError::emptyContext());
    std::stop_source stop;
    // Stopping before the call makes the outcome independent of timing. Three options are passed
    // so that the 0.4 in the third slot belongs to a real option and cancellation is the only
    // error to expect.
    stop.request_stop();
    EXPECT_THROW(manager->score("ctx", {"a", "b", "c"}, stop.get_token()), korvane::CancellationError);
}

TEST(CuaS1FormsManagerTest, ModelsBreakingTheContractAndUnknownFilesAreRefused) {
    TemporaryDirectory tmp;
    ClassifierStandIn renamed;
    renamed.maskName = "mask";
    ClassifierStandIn narrow;
    narrow.logitsWidth = "16";
    EXPECT_STREQ(errorOf([&] {
                     CuaS1FormsManager::load(renamed.writeBundle(tmp.path() / "a"), MLComputeUnits::cpuOnly);
                 }).what(),
                 "Invalid ZIR-A1-ZUZEZ model: Unexpected input names");
    EXPECT_STREQ(
        errorOf([&] { CuaS1FormsManager::load(narrow.writeBundle(tmp.path() / "b"), MLComputeUnits::cpuOnly); }).what(),
        "Invalid ZIR-A1-ZUZEZ model: Unexpected shape or type for logits");
    // The bundle is valid apart from its extension, which is put in upper case afterwards; the
    // expected refusal shows that the extension is matched with regard to case.
    ClassifierStandIn{}.writeBundle(tmp.path() / "c", "Upper");
    fs::rename(tmp.path() / "c" / "Upper.mlmodelc", tmp.path() / "c" / "Upper.MLMODELC");
    EXPECT_STREQ(
        errorOf([&] { CuaS1FormsManager::load(tmp.path() / "c" / "Upper.MLMODELC", MLComputeUnits::cpuOnly); }).what(),
        "Invalid ZIR-A1-ZUZEZ model: Expected a .mlpackage or .mlmodelc URL");
}

class CuaS1FormsPackageTest : public ::testing::Test {
protected:
    // Must run before anything is prepared, since temporary copies are expected under the folder
    // TMPDIR names at that time.
    void SetUp() override {
        fs::create_directories(scratch());
        environment.set("TMPDIR", scratch().string());
    }
    // Kept apart from the packages, which the tests write directly under tmp, so that counting its
    // entries sees only temporary copies.
    fs::path scratch() const { return tmp.path() / "scratch"; }
    fs::path weights(const fs::path& package) const {
        return package / "Data" / "com.apple.CoreML" / "weights" / "weight.bin";
    }

    TemporaryDirectory tmp;
    // Declared after tmp and therefore destroyed before it, while the folder TMPDIR was pointed at
    // still exists.
    platform::testing::ScopedEnvironment environment;
};

TEST_F(CuaS1FormsPackageTest, APackageWithoutLinksIsCompiledInPlace) {
    const fs::path package = choosing({1.0f, 0.0f}, {0.9f, 0.1f}).writePackage(tmp.path());
    const CuaS1FormsPackage prepared = CuaS1FormsPackage::prepare(package);
    // The comparison uses the canonical path because the temporary folder may itself be reached
    // through a link.
    EXPECT_EQ(prepared.url, fs::canonical(package));
    EXPECT_FALSE(prepared.temporaryDirectory);
    const auto manager = CuaS1FormsManager::load(package, MLComputeUnits::cpuOnly);
    EXPECT_EQ(manager->score("ctx", {"a", "b"}).selectedIndex, 0);
    // Compiling in place must leave the caller's package intact, and the empty scratch folder
    // confirms that no copy was made on the way.
    EXPECT_TRUE(fs::exists(weights(package)));
    EXPECT_EQ(entries(scratch()), 0u);
}

TEST_F(CuaS1FormsPackageTest, LinksInsideAreResolvedInAPrivateCopyThatGoesAfterCompiling) {
    const fs::path package = choosing({0.0f, 1.0f}, {0.1f, 0.9f}).writePackage(tmp.path());
    fs::rename(weights(package), package / "store.bin");
    // The target is relative to the weights folder: three steps up pass com.apple.CoreML and Data
    // and end at the package root, where store.bin now lies. The link thus stays inside the
    // package.
    fs::create_symlink("../../../store.bin", weights(package));

    const CuaS1FormsPackage prepared = CuaS1FormsPackage::prepare(package);
    // Asserted, not merely expected, because the lines below dereference the optional.
    ASSERT_TRUE(prepared.temporaryDirectory);
    EXPECT_EQ(prepared.temporaryDirectory->parent_path(), scratch());
    EXPECT_EQ(prepared.url, *prepared.temporaryDirectory / "Classifier.mlpackage");
    struct stat info {};
    ASSERT_EQ(::stat(prepared.temporaryDirectory->c_str(), &info), 0);
    // Only the owner may enter the copy: 0700 grants nothing to group or others.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_FALSE(fs::is_symlink(weights(prepared.url)));
    EXPECT_TRUE(fs::is_regular_file(weights(prepared.url)));
    // A direct call to prepare leaves the copy to its caller. Without this removal the count after
    // loading would be 1 even if load cleaned up after itself.
    fs::remove_all(*prepared.temporaryDirectory);

    const auto manager = CuaS1FormsManager::load(package, MLComputeUnits::cpuOnly);
    EXPECT_EQ(manager->score("ctx", {"a", "b"}).selectedIndex, 1);
    EXPECT_EQ(entries(scratch()), 0u);
    // Links are replaced in the copy only; the original package keeps its own.
    EXPECT_TRUE(fs::is_symlink(weights(package)));

    // A copy that does not compile is removed just the same.
    std::ofstream(package / "Data" / "com.apple.CoreML" / "model.mlmodel", std::ios::trunc) << "not a model";
    // The type of the error is left open, as the point here is the cleanup on the failing path.
    EXPECT_ANY_THROW(CuaS1FormsManager::load(package, MLComputeUnits::cpuOnly));
    EXPECT_EQ(entries(scratch()), 0u);
}

TEST_F(CuaS1FormsPackageTest, CyclesAndLinksLeavingThePackageAreRefused) {
    const fs::path cyclic = ClassifierStandIn{}.writePackage(tmp.path() / "cyclic");
    // From com.apple.CoreML the link leads up to Data, which contains com.apple.CoreML again, so
    // following it would never end.
    fs::create_symlink("..", cyclic / "Data" / "com.apple.CoreML" / "up");
    const fs::path leaving = ClassifierStandIn{}.writePackage(tmp.path() / "leaving");
    fs::rename(weights(leaving), tmp.path() / "outside.bin");
    // This target is absolute and lies beside the package, not within it. The file exists, so the
    // refusal cannot come from a dangling link.
    fs::create_symlink(tmp.path() / "outside.bin", weights(leaving));

    EXPECT_EQ(errorOf([&] { CuaS1FormsPackage::prepare(cyclic); }),
              CuaS1FormsError::invalidModel("Package contains a symbolic-link cycle"));
    EXPECT_EQ(errorOf([&] { CuaS1FormsManager::load(leaving, MLComputeUnits::cpuOnly); }).kind(),
              CuaS1FormsError::Kind::invalidModel);
    // Neither refusal may leave a partial copy behind.
    EXPECT_EQ(entries(scratch()), 0u);
}

TEST(CuaS1FormsManagerLoadingTest, LoadsTheHubModelIntoTheCacheFolder) {
    TemporaryDirectory tmp;
    FakeHub hub;
    // Stands in for the download by writing a bundle into the subfolder where the loader looks for
    // it. Equal raw probabilities with logits 0 and 1 make the later choice of "b" depend on the
    // logits.
    hub.onDownload = [&](const korvane::ModelHubRemote::RepositoryDownload& request) {
        choosing({0.0f, 1.0f}, {0.5f, 0.5f}).writeBundle(request.directory / "zir-a1-zuzez");
    };
    // The explicit optional selects the overload that takes a cache folder; a bare path is what
    // the other tests use to load a model file directly.
    const auto manager = CuaS1FormsManager::load(std::optional<fs::path>(tmp.path()), MLComputeUnits::cpuOnly);
    ASSERT_EQ(hub.downloads.size(), 1u);
    EXPECT_EQ(hub.downloads[0].repo, korvane::Repo::cuaS1Forms);
    EXPECT_EQ(manager->score("ctx", {"a", "b"}).selectedOption, "b");
    CuaS1FormsManager::load(std::optional<fs::path>(tmp.path()), MLComputeUnits::cpuOnly);
    // Still one download: the second load found the files that the first one left in the folder.
    EXPECT_EQ(hub.downloads.size(), 1u);

    // The default folder is the application-support one, never a shared
    // temporary folder.
    platform::testing::ScopedEnvironment environment;
    environment.set("XDG_DATA_HOME", (tmp.path() / "data").string());
    EXPECT_EQ(CuaS1FormsManager::defaultCacheDirectory(), tmp.path() / "data" / "Korvane" / "Models");
}

} // namespace
