/*
 * Builds small compiled bundles in temporary folders and loads them, to check how the model's
 * settings are read and how a bundle gets from the hub into the cache. The first tests construct
 * the model straight from a bundle on disk and look at the decoded metadata or the error thrown.
 * The hub tests go through the loading calls against a local hub and judge the outcome by the
 * metadata, the files on disk and the requests the hub recorded. No test runs a prediction, so the
 * program inside the bundle only has to load.
 */
#include "HubRepositoryFixtures.h"
#include "Korvane/Diarizer/LSEEND/LSEENDDiarizer.h"
#include "Korvane/Diarizer/LSEEND/LSEENDError.h"
#include "Korvane/Diarizer/LSEEND/LSEENDModel.h"
#include "Korvane/ModelHub/ModelHub.h"
#include "platform/coreml/testing/TestBundleWriter.h"
#include "platform/foundation/JsonCodingError.h"
#include "platform/log/testing/JournalCapture.h"
#include "platform/testing/ScopedEnvironment.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>

namespace korvane {
namespace {

namespace fs = std::filesystem;
using namespace korvane::testing;
using platform::coreml::MLComputeUnits;
using platform::foundation::JsonDecodingError;
using platform::testing::TemporaryDirectory;
using Variant = ModelNames::LSEEND::Variant;
using StepSize = ModelNames::LSEEND::StepSize;

// The smallest program the tests need: one input, one output, and an addition between them. Its
// shapes have nothing to do with the config stored beside it, because these tests only read the
// metadata.
const std::string program = "program(1.3)\n{\n    func main<ios17>(tensor<fp32, [1, 4]> features) {\n"
                            "            tensor<fp32, [1, 4]> probs = add(x = features, y = fp32(1))"
                            "[name = string(\"probs\")];\n        } -> (probs);\n}";

// Braced pairs that start with a string become a JSON object. The unused_key entry matches no
// metadata field and holds text, so every successful load of this config also shows that unknown
// keys are passed over.
nlohmann::json snakeConfig() {
    return {{"chunk_size", 10},  {"frame_duration_seconds", 0.1},
            {"max_speakers", 4}, {"sample_rate", 8000},
            {"max_nspks", 6},    {"hop_length", 80},
            {"win_length", 400}, {"n_mels", 23},
            {"context_size", 7}, {"subsampling", 10},
            {"conv_delay", 9},   {"n_units", 256},
            {"n_heads", 4},      {"enc_n_layers", 4},
            {"dec_n_layers", 2}, {"conv_kernel_size", 15},
            {"unused_key", "x"}};
}

// The snake-case keys spelt as the field names.
nlohmann::json camelConfig() {
    nlohmann::json camel;
    // items() refers to the object it is called on, so the config needs a name that lives as long
    // as the loop; calling it on the temporary would leave the loop with a dangling reference.
    const nlohmann::json snake = snakeConfig();
    for (const auto& [key, value] : snake.items()) {
        std::string name;
        bool upper = false;
        for (char c : key) {
            if (c == '_') {
                upper = true;
                continue;
            }
            // An underscore is dropped and raises the next letter, so enc_n_layers becomes
            // encNLayers and max_nspks becomes maxNspks. The cast to unsigned char is needed
            // because toupper is undefined for negative char values.
            name += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
            upper = false;
        }
        camel[name] = value;
    }
    return camel;
}

// A compiled bundle whose creator-defined metadata holds `config` as text,
// or no "config" entry at all.
fs::path writeBundle(const fs::path& folder, const std::optional<nlohmann::json>& config,
                     std::string_view name = "Model") {
    platform::coreml::testing::TestBundleWriter writer(program);
    nlohmann::json userDefined = nlohmann::json::object();
    if (config)
        userDefined["config"] = config->dump();
    else
        userDefined["other"] = "1";
    // The metadata file is an array with one object in it. The config inside is itself JSON dumped
    // to text, so a reader has to parse twice: first the file, then the config string.
    writer.setMetadataJson(nlohmann::json::array({{{"userDefinedMetadata", userDefined}}}).dump());
    return writer.write(folder, name);
}

// Both spellings must give equal metadata, and encoding that metadata and decoding it again must
// lose nothing.
TEST(LSEENDModelTest, CamelAndSnakeCaseConfigDecodeAlike) {
    TemporaryDirectory tmp;
    // Both bundles carry the default name, so each gets a folder of its own; in a shared one the
    // second would land on the first.
    const LSEENDModel snake(writeBundle(tmp.path() / "snake", snakeConfig()), MLComputeUnits::cpuOnly);
    const LSEENDModel camel(writeBundle(tmp.path() / "camel", camelConfig()), MLComputeUnits::cpuOnly);
    EXPECT_EQ(snake.metadata(), camel.metadata());
    const LSEENDMetadata& metadata = snake.metadata();
    EXPECT_EQ(metadata.chunkSize, 10);
    EXPECT_FLOAT_EQ(metadata.frameDurationSeconds, 0.1f);
    EXPECT_EQ(metadata.maxNspks, 6);
    EXPECT_EQ(metadata.convDelay, 9);
    EXPECT_EQ(metadata.encNLayers, 4);
    EXPECT_EQ(metadata.convKernelSize, 15);
    // The first factor is the chunk size less one: (10 - 1) * 10 subsampled steps, plus 7 context
    // frames on both sides and the centre frame, gives 105. That it equals conv_delay here is a
    // coincidence.
    EXPECT_EQ(metadata.melFrames(), 9 * 10 + 2 * 7 + 1);
    // 256 units over 4 heads.
    EXPECT_EQ(metadata.headDim(), 64);
    EXPECT_EQ(LSEENDMetadata::decode(metadata.encode()), metadata);
}

// The coding path names the field in camel case even when the config used snake case, so the first
// two cases expect the same convDelay. In the third, a number written as text must be refused and
// not converted.
TEST(LSEENDModelTest, ConfigWithoutConvDelayOrWithWrongTypesFailsToDecode) {
    struct Case {
        std::string label;
        nlohmann::json config;
        std::string codingPath;
    };
    nlohmann::json noSnake = snakeConfig(), noCamel = camelConfig(), wrongType = snakeConfig();
    noSnake.erase("conv_delay");
    noCamel.erase("convDelay");
    wrongType["n_heads"] = "4";
    const std::vector<Case> cases{
        {"snake", noSnake, "convDelay"}, {"camel", noCamel, "convDelay"}, {"text", wrongType, "nHeads"}};
    for (const auto& testCase : cases) {
        TemporaryDirectory tmp;
        try {
            LSEENDModel(writeBundle(tmp.path(), testCase.config), MLComputeUnits::cpuOnly);
            // Reached only if the constructor returned. An exception of another type is not caught
            // here and fails the test as well.
            ADD_FAILURE() << testCase.label << " loaded";
        } catch (const JsonDecodingError& error) {
            EXPECT_EQ(error.codingPath(), testCase.codingPath) << testCase.label;
        }
    }
}

// The metadata still holds another entry, so what fails is the lookup of the config and not the
// reading of the metadata file.
TEST(LSEENDModelTest, BundleWithoutConfigFailsToInitialize) {
    TemporaryDirectory tmp;
    try {
        LSEENDModel(writeBundle(tmp.path(), std::nullopt), MLComputeUnits::cpuOnly);
        ADD_FAILURE() << "loaded without a config";
    } catch (const LSEENDError& error) {
        EXPECT_EQ(error.kind(), LSEENDError::Kind::initializationFailed);
        EXPECT_STREQ(error.what(), "No `config` found in model metadata");
    }
}

// A window that is already a power of two keeps its size, so 512 stays 512 while 513 goes up to
// 1024. A window of 1 gives 1, and zero or a negative length gives 0.
TEST(LSEENDMetadataTest, FftSizeIsTheNextPowerOfTwo) {
    const std::vector<std::pair<std::int64_t, std::int64_t>> cases{{400, 512}, {512, 512}, {513, 1024},
                                                                   {1, 1},     {0, 0},     {-3, 0}};
    for (const auto& [window, expected] : cases) {
        LSEENDMetadata metadata;
        metadata.winLength = window;
        EXPECT_EQ(metadata.nFFT(), expected) << window;
    }
}

class LSEENDModelHubTest : public ::testing::Test {
protected:
    // The dihard3 100 ms bundle on the hub at its place in the repository.
    void host(const std::optional<nlohmann::json>& config = snakeConfig()) {
        const fs::path staging = tmp.path() / "staging";
        // The bundle is first written to a staging folder, then its files are offered to the hub
        // under their repository paths. Staging lies outside models(), so hosting a bundle does
        // not put one into the cache.
        writeBundle(staging, config, "ls_eend_dih3_100ms");
        RepositoryFiles files;
        for (const auto& [path, content] : filesBelow(staging)) files["optimized/dih3/100ms/" + path] = content;
        hostFiles(hub, remote, "main", files);
    }

    // Paths of the files asked for on the main branch, relative to the repository root. Requests
    // to other addresses, such as a listing, are left out, so an empty result means that no file
    // was downloaded.
    std::vector<std::string> fetched() const {
        std::vector<std::string> paths;
        const std::string prefix = "/" + remote + "/resolve/main/";
        for (const auto& request : hub.requests())
            if (request.path.rfind(prefix, 0) == 0) paths.push_back(request.path.substr(prefix.size()));
        return paths;
    }

    fs::path models() const { return tmp.path() / "Models"; }
    // The cache repeats the repository's folder layout below the model's own folder. Tests that
    // plant a cached bundle write to the parent of this path under the same bundle name, so that
    // load() finds it.
    fs::path bundle() const {
        return models() / std::string(folderName(Repo::lseendDihard3)) /
               "optimized/dih3/100ms/ls_eend_dih3_100ms.mlmodelc";
    }

    std::shared_ptr<LSEENDModel> load() {
        return LSEENDModel::loadFromHuggingFace(Variant::dihard3, StepSize::step100ms, models(),
                                                MLComputeUnits::cpuOnly);
    }

    // The order of these members matters: settings is built from hub, so hub has to come first,
    // and it is destroyed after settings.
    platform::testing::LoopbackHub hub;
    HubSettings settings{hub};
    TemporaryDirectory tmp;
    const std::string remote{remotePath(Repo::lseendDihard3)};
};

TEST_F(LSEENDModelHubTest, MissingBundleIsFetchedFromItsRepositoryFolder) {
    host();
    EXPECT_EQ(load()->metadata().chunkSize, 10);
    EXPECT_TRUE(fs::exists(bundle() / "coremldata.bin"));
    const auto paths = fetched();
    // The loop below would pass on an empty list, so the test must stop here if nothing was
    // fetched.
    ASSERT_FALSE(paths.empty());
    for (const auto& path : paths)
        EXPECT_EQ(path.rfind("optimized/dih3/100ms/ls_eend_dih3_100ms.mlmodelc/", 0), 0u) << path;
}

// Nothing is hosted, so the load can succeed only from the planted bundle.
TEST_F(LSEENDModelHubTest, CompleteCachedBundleLoadsWithoutLogOrRequest) {
    writeBundle(bundle().parent_path(), snakeConfig(), "ls_eend_dih3_100ms");
    // The capture can come back empty where the journal cannot be intercepted. The log check is
    // then left out, while the load and the request check below still run.
    if (const auto capture = platform::log::testing::captureJournal([&] { load(); })) {
        for (auto entry : capture->entries) EXPECT_NE(entry["LOG_CATEGORY"], "LS-EEND Model") << entry["MESSAGE"];
    }
    EXPECT_EQ(load()->metadata().convDelay, 9);
    EXPECT_TRUE(hub.requests().empty());
}

// A folder left by an interrupted fetch lacks its compiled data: it is not
// taken for a cached bundle.
TEST_F(LSEENDModelHubTest, IncompleteCachedBundleIsFetchedAgain) {
    host();
    writeBundle(bundle().parent_path(), snakeConfig(), "ls_eend_dih3_100ms");
    fs::remove(bundle() / "coremldata.bin");
    EXPECT_EQ(load()->metadata().maxSpeakers, 4);
    // The cached and the hosted bundle hold the same config, so the metadata cannot tell them
    // apart. The recorded downloads are the proof that a new copy was fetched.
    EXPECT_FALSE(fetched().empty());
}

// A cached bundle that looks complete but cannot be loaded is replaced by a
// fresh copy once.
TEST_F(LSEENDModelHubTest, UnloadableCachedBundleIsReplacedOnce) {
    host();
    writeBundle(bundle().parent_path(), snakeConfig(), "ls_eend_dih3_100ms");
    // The stream is a temporary that closes at the end of the statement, so the bad text is on
    // disk before the load. coremldata.bin stays in place, which lets the bundle pass for complete
    // until its program is read.
    std::ofstream(bundle() / "model.mil", std::ios::trunc) << "not a program";
    EXPECT_EQ(load()->metadata().nMels, 23);
    EXPECT_FALSE(fetched().empty());
}

TEST_F(LSEENDModelHubTest, TheLoadingInitialiserFetchesIntoThePackagesCacheAndIsReady) {
    host();
    platform::testing::ScopedEnvironment environment;
    // No folder is passed to the diarizer, so it uses the default models directory; this moves
    // that directory into the temporary folder.
    environment.set("XDG_DATA_HOME", (tmp.path() / "data").string());
    DiarizerTimelineConfig given;
    given.onsetThreshold = 0.7f;
    // Differs from the model's max_speakers of 4 on purpose: the checks below expect the model's
    // value to replace it, while the onset threshold of 0.7 must survive.
    given.numSpeakers = 1;
    const LSEENDDiarizer diarizer(Variant::dihard3, StepSize::step100ms, given);
    EXPECT_TRUE(diarizer.isAvailable());
    EXPECT_EQ(diarizer.numSpeakers(), 4);
    EXPECT_EQ(diarizer.targetSampleRate(), 8000);
    // The model's slots and frame length over the given thresholds.
    EXPECT_EQ(diarizer.timeline()->config().numSpeakers, 4);
    EXPECT_FLOAT_EQ(diarizer.timeline()->config().onsetThreshold, 0.7f);
    EXPECT_TRUE(fs::exists(tmp.path() / "data" / "Korvane" / "Models" / std::string(folderName(Repo::lseendDihard3)) /
                           "optimized/dih3/100ms/ls_eend_dih3_100ms.mlmodelc" / "coremldata.bin"));
    EXPECT_FALSE(fetched().empty());

    // An empty cache offline: the load error comes out of the initialiser.
    environment.set("XDG_DATA_HOME", (tmp.path() / "other").string());
    // The hub still offers the bundle and the earlier copy still lies under data, so the new data
    // folder and the offline switch are both needed to leave nothing to load.
    HFClient::setOfflineMode(true);
    EXPECT_ANY_THROW(LSEENDDiarizer(Variant::dihard3, StepSize::step100ms));
}

// Online, a cached bundle that cannot be loaded is thrown away and fetched again. Offline there is
// no replacement to be had, so the load must fail with the files still in place and without any
// request.
TEST_F(LSEENDModelHubTest, OfflineLoadFailureKeepsTheCache) {
    writeBundle(bundle().parent_path(), snakeConfig(), "ls_eend_dih3_100ms");
    std::ofstream(bundle() / "model.mil", std::ios::trunc) << "not a program";
    HFClient::setOfflineMode(true);
    EXPECT_ANY_THROW(load());
    EXPECT_TRUE(fs::exists(bundle() / "model.mil"));
    EXPECT_TRUE(hub.requests().empty());
}

} // namespace
} // namespace korvane
