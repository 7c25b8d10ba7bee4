/*
 * Checks how Sortformer models are loaded, fed and read back. Most tests write a small network to
 * a temporary folder, load it and run it on counting ramps, so each output value can be traced to
 * an input position. The input arrays belong to the models object and are reused by every run,
 * which is why several tests inspect them after a call. Other tests cover the geometry stored in a
 * model's metadata and the choice of compute units. The last group downloads a bundle from a
 * loopback hub and reads the hub's request log to see what was fetched.
 */
#include "HubRepositoryFixtures.h"
#include "Korvane/Diarizer/Sortformer/SortformerError.h"
#include "Korvane/Diarizer/Sortformer/SortformerModels.h"
#include "Korvane/ModelHub/ModelHub.h"
#include "Korvane/tests/DiarizerLogCapture.h"
#include "Korvane/tests/SortformerTestNetworks.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/testing/CompilerScratchFolder.h"
#include "platform/coreml/testing/TestPackageWriter.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

namespace korvane {
namespace {

namespace fs = std::filesystem;
using namespace korvane::testing;
using platform::coreml::MLComputeUnits;
using platform::coreml::MLModel;
using platform::coreml::MLMultiArray;
using platform::testing::TemporaryDirectory;

const SortformerConfig& config() {
    return SortformerConfig::defaultPreset();
}

// Opens an already compiled bundle directly, without the compile step that SortformerModels::load
// performs for packages.
SortformerModels modelsFrom(const fs::path& bundle) {
    return SortformerModels(config(), std::make_shared<const MLModel>(bundle), 0);
}

// Copies the values out, because the next run overwrites the same array. The element type is not
// checked, so the caller must pass a float array.
std::vector<float> contents(const MLMultiArray& array) {
    const auto* data = static_cast<const float*>(array.dataPointer());
    return std::vector<float>(data, data + array.count());
}

// Reads element 0 as a 32-bit integer, so it suits only the one-element length arrays.
std::int32_t lengthIn(const MLMultiArray& array) {
    return static_cast<const std::int32_t*>(array.dataPointer())[0];
}

// Every value differs from its neighbours, so a shifted or cut copy shows up. The largest ramp
// here, 188 * 512 = 96256, is still exact in a float, which the equality checks rely on.
std::vector<float> ramp(std::size_t count, float start = 1.0f) {
    std::vector<float> values(count);
    std::iota(values.begin(), values.end(), start);
    return values;
}

TEST(SortformerModelsTest, ArraysHaveTheConfiguredShapesAndStartZeroed) {
    TemporaryDirectory tmp;
    const SortformerModels models = modelsFrom(writeSortformerNetwork(config(), tmp.path()));
    EXPECT_EQ(models.chunkArray->shape(), (std::vector<std::int64_t>{1, 112, 128}));
    EXPECT_EQ(models.fifoArray->shape(), (std::vector<std::int64_t>{1, 40, 512}));
    EXPECT_EQ(models.spkcacheArray->shape(), (std::vector<std::int64_t>{1, 188, 512}));
    EXPECT_EQ(models.chunkLengthArray->shape(), (std::vector<std::int64_t>{1}));
    for (const auto* array : {models.chunkArray.get(), models.fifoArray.get(), models.spkcacheArray.get()}) {
        const auto values = contents(*array);
        EXPECT_TRUE(std::all_of(values.begin(), values.end(), [](float v) { return v == 0.0f; }));
        // The data pointer must fall on a 64-byte boundary.
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(array->dataPointer()) % 64, 0u);
    }
}

// A chunk longer than the array is cut; a shorter one after it leaves no
// trace of the longer one. Empty caches arrive as zeros with length 0.
TEST(SortformerModelsTest, InputsAreCutOrZeroPaddedOnEveryRun) {
    TemporaryDirectory tmp;
    const SortformerModels models = modelsFrom(writeSortformerNetwork(config(), tmp.path()));
    // The chunk array holds 112 frames of 128 features, 14336 values, so the 50 extra values
    // passed below must be dropped.
    const std::size_t capacity = 112 * 128;

    const auto longRun =
        models.runMainModel(ramp(capacity + 50), 112, ramp(188 * 512), 188, ramp(40 * 512), 40, config());
    EXPECT_EQ(contents(*models.chunkArray), ramp(capacity));
    EXPECT_EQ(contents(*models.spkcacheArray), ramp(188 * 512));
    EXPECT_EQ(lengthIn(*models.spkcacheLengthArray), 188);
    ASSERT_EQ(longRun.predictions.size(), 112u * 4);
    // The test network predicts the first four features of each frame: frame 0 starts at 1 and
    // frame 1, 128 values later, at 129.
    EXPECT_EQ(std::vector<float>(longRun.predictions.begin(), longRun.predictions.begin() + 8),
              (std::vector<float>{1, 2, 3, 4, 129, 130, 131, 132}));
    EXPECT_EQ(longRun.chunkEmbeddings, ramp(capacity));
    // The network reports chunk length plus FIFO length, 112 + 40 = 152. The 188 cache rows are
    // not counted, so a swap of the two cache lengths would show here.
    EXPECT_EQ(longRun.chunkLength, 152);

    // Reuses the same models object, whose arrays are still full from the long run. Ten values
    // with a stated length of 3 also show that the length is passed on as given and not derived
    // from the data.
    const auto shortRun = models.runMainModel(ramp(10, 7.0f), 3, {}, 0, {}, 0, config());
    std::vector<float> expected(capacity, 0.0f);
    // The values 7 to 16 fill the first ten places, and the other 14326 must read zero.
    std::iota(expected.begin(), expected.begin() + 10, 7.0f);
    EXPECT_EQ(contents(*models.chunkArray), expected);
    for (const auto* array : {models.fifoArray.get(), models.spkcacheArray.get()}) {
        const auto values = contents(*array);
        EXPECT_TRUE(std::all_of(values.begin(), values.end(), [](float v) { return v == 0.0f; }));
    }
    EXPECT_EQ(lengthIn(*models.chunkLengthArray), 3);
    EXPECT_EQ(lengthIn(*models.fifoLengthArray), 0);
    EXPECT_EQ(lengthIn(*models.spkcacheLengthArray), 0);
    EXPECT_EQ(shortRun.chunkLength, 3);
    EXPECT_EQ(shortRun.chunkEmbeddings, expected);
}

TEST(SortformerModelsTest, OutputsAreFoundUnderEitherNameOrReportTheFirstMissing) {
    TemporaryDirectory tmp;
    // The first flag chooses the output names with the suffix, the second whether the network has
    // an embeddings output at all.
    const auto withSuffix = modelsFrom(writeSortformerNetwork(config(), tmp.path(), {true, true}, "WithSuffix"));
    const auto plain = modelsFrom(writeSortformerNetwork(config(), tmp.path(), {false, true}, "Plain"));
    const auto chunk = ramp(112 * 128);
    const auto a = withSuffix.runMainModel(chunk, 104, {}, 0, ramp(512), 1, config());
    const auto b = plain.runMainModel(chunk, 104, {}, 0, ramp(512), 1, config());
    EXPECT_EQ(a.predictions, b.predictions);
    EXPECT_EQ(a.chunkEmbeddings, b.chunkEmbeddings);
    // 104 chunk frames plus one FIFO row.
    EXPECT_EQ(a.chunkLength, 105);
    EXPECT_EQ(b.chunkLength, 105);

    // Both naming styles must report the same missing output, under its suffixed name, even when
    // the network uses plain names.
    for (const bool suffix : {true, false}) {
        const auto noEmbeddings =
            modelsFrom(writeSortformerNetwork(config(), tmp.path(), {suffix, false}, suffix ? "NoEmbsOut" : "NoEmbs"));
        try {
            noEmbeddings.runMainModel(chunk, 104, {}, 0, {}, 0, config());
            ADD_FAILURE() << "ran without embeddings";
        } catch (const SortformerError& error) {
            EXPECT_EQ(error.kind(), SortformerError::Kind::inferenceFailed);
            EXPECT_STREQ(error.what(), "Inference failed: Missing chunk_pre_encoder_embs_out");
        }
    }
}

// Builds a one-element array holding the metadata object. Nothing is escaped, so keys and values
// must not contain quotes or backslashes.
std::string metadataJson(const std::vector<std::pair<std::string, std::string>>& entries) {
    std::string json = R"([{"userDefinedMetadata": {)";
    for (std::size_t i = 0; i < entries.size(); ++i)
        json += (i ? ", \"" : "\"") + entries[i].first + "\": \"" + entries[i].second + "\"";
    return json + "}}]";
}

TEST(SortformerModelsTest, EmbeddedGeometryNeedsEveryKeyAsAnInteger) {
    using Embedded = SortformerModels::EmbeddedConfig;
    // A leading plus or minus sign is accepted: "+6" reads as 6 and "-188" stays negative, so
    // parsing does not check the range.
    const std::vector<std::pair<std::string, std::string>> full{{"chunk_len", "+6"},
                                                                {"chunk_left_context", "1"},
                                                                {"chunk_right_context", "7"},
                                                                {"fifo_len", "40"},
                                                                {"spkcache_len", "-188"}};
    struct Case {
        std::string label;
        std::optional<std::string> json;
        std::optional<Embedded> expected;
    };
    // Copies the full set with one key changed: a value replaces the entry in place, and nullopt
    // leaves the key out. One bad or absent key must void the whole geometry, not just its own
    // field.
    auto with = [&](const std::string& key, const std::optional<std::string>& value) {
        std::vector<std::pair<std::string, std::string>> entries;
        for (const auto& entry : full) {
            if (entry.first != key)
                entries.push_back(entry);
            else if (value)
                entries.emplace_back(key, *value);
        }
        return metadataJson(entries);
    };
    const std::vector<Case> cases{
        {"signed values", metadataJson(full), Embedded{6, 1, 7, 40, -188}},
        {"6.0", with("chunk_len", "6.0"), std::nullopt},
        {"empty", with("chunk_len", ""), std::nullopt},
        {"+-6", with("chunk_len", "+-6"), std::nullopt},
        {"space", with("chunk_len", " 6"), std::nullopt},
        {"no fifo_len", with("fifo_len", std::nullopt), std::nullopt},
        {"no metadata", std::nullopt, std::nullopt},
    };
    for (const auto& testCase : cases) {
        TemporaryDirectory tmp;
        platform::coreml::testing::TestBundleWriter writer(sortformerProgram(config()));
        // Without JSON the bundle is written with no metadata set, which is a different case from
        // metadata that lacks a key.
        if (testCase.json) writer.setMetadataJson(*testCase.json);
        EXPECT_EQ(modelsFrom(writer.write(tmp.path())).embeddedConfig(), testCase.expected) << testCase.label;
    }
}

TEST(SortformerModelsTest, LargeFp16HeadsStayOnTheCpuBelowEightGibibytes) {
    // Starts from the high-context preset and changes only variant and precision, so the results
    // show that the choice follows these two fields: fastV2_1 or no variant gives all units even
    // with the preset's other settings.
    auto configOf = [](std::optional<SortformerConfig::Variant> variant, SortformerConfig::ModelPrecision precision) {
        SortformerConfig config = SortformerConfig::highContextV2();
        config.modelVariant = variant;
        config.precision = precision;
        return config;
    };
    using Variant = SortformerConfig::Variant;
    using Precision = SortformerConfig::ModelPrecision;
    const std::uint64_t gib = 1ull << 30;
    struct Case {
        SortformerConfig config;
        std::optional<std::uint64_t> memory;
        MLComputeUnits expected;
        bool warns;
    };
    // The CPU is chosen only when variant, precision and memory all match. 7.9 GiB comes to
    // 8482560409 bytes after integer division, just under the limit, while exactly 8 GiB already
    // counts as enough.
    const std::vector<Case> cases{
        {configOf(Variant::highContextV2, Precision::fp16), gib * 79 / 10, MLComputeUnits::cpuOnly, true},
        {configOf(Variant::highContextV2_1, Precision::fp16), gib * 4, MLComputeUnits::cpuOnly, true},
        {configOf(Variant::highContextV2, Precision::fp16), gib * 8, MLComputeUnits::all, false},
        {configOf(Variant::highContextV2, Precision::palettized), gib * 4, MLComputeUnits::all, false},
        {configOf(Variant::fastV2_1, Precision::fp16), gib * 4, MLComputeUnits::all, false},
        {configOf(std::nullopt, Precision::fp16), gib * 4, MLComputeUnits::all, false},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& testCase = cases[i];
        MLComputeUnits chosen{};
        const auto messages = loggedMessages(
            [&] { chosen = SortformerModels::recommendedComputeUnits(testCase.config, testCase.memory); });
        // Asks again outside the log capture, so the returned units are checked even where no
        // messages can be captured.
        EXPECT_EQ(SortformerModels::recommendedComputeUnits(testCase.config, testCase.memory), testCase.expected) << i;
        if (!messages) continue;
        EXPECT_EQ(messages->size(), testCase.warns ? 1u : 0u) << i;
    }
    const auto messages =
        loggedMessages([&] { SortformerModels::recommendedComputeUnits(cases[0].config, cases[0].memory); });
    // The reported size is the memory argument in units of 2^30 bytes with one decimal, hence
    // 7.9GB.
    if (messages) {
        ASSERT_EQ(messages->size(), 1u);
        EXPECT_EQ(messages->front(),
                  "Loading large fp16 highContextV2 head on a 7.9GB device with .cpuOnly to avoid the multi-minute "
                  "ANE compile hang. Use SortformerConfig.precision = .palettized for an ANE-friendly ~330MB build, "
                  "or pass computeUnits explicitly to override.");
    }
}

// A model package is compiled first; the geometry the creator wrote into it
// survives the compilation.
TEST(SortformerModelsTest, LocalPackagesAreCompiledAndLoaded) {
    // Watches the folder used for compilation and has to exist before load() runs, so that the
    // check below sees what the load left there.
    const platform::coreml::testing::CompilerScratchFolder scratch;
    TemporaryDirectory tmp;
    platform::coreml::testing::TestPackageWriter writer(sortformerProgram(config()));
    for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{{"chunk_len", "6"},
                                                                                     {"chunk_left_context", "1"},
                                                                                     {"chunk_right_context", "7"},
                                                                                     {"fifo_len", "40"},
                                                                                     {"spkcache_len", "188"}})
        writer.setUserDefinedMetadata(key, value);
    const fs::path package = writer.write(tmp.path(), "Sortformer");
    const SortformerModels models = SortformerModels::load(config(), package, MLComputeUnits::cpuOnly);
    EXPECT_EQ(models.mainModel->configuration().computeUnits, MLComputeUnits::cpuOnly);
    EXPECT_EQ(models.embeddedConfig(), (SortformerModels::EmbeddedConfig{6, 1, 7, 40, 188}));
    EXPECT_GE(models.compilationDuration, 0.0);
    EXPECT_TRUE(scratch.isEmpty()) << "the compiled copy was left behind";
    // Running after the scratch folder was found empty shows that the loaded model no longer needs
    // its compiled copy on disk.
    EXPECT_EQ(models.runMainModel(ramp(16), 16, {}, 0, {}, 0, config()).chunkLength, 16);
}

// The loopback hub serves the default variant's bundle.
class SortformerModelsHubTest : public ::testing::Test {
protected:
    // Writes the bundle to a staging folder, then hosts each file under the path of the variant it
    // belongs to. A staged Sortformer_v2.1.mlmodelc/model.mil is served as
    // v3/fp16/Sortformer_v2.1.mlmodelc/model.mil.
    void SetUp() override {
        const fs::path staging = tmp.path() / "staging";
        writeSortformerNetwork(config(), staging, {}, "Sortformer_v2.1");
        RepositoryFiles files;
        for (const auto& [path, content] : filesBelow(staging)) files["v3/fp16/" + path] = content;
        hostFiles(hub, remote, "main", files);
    }

    // Keeps only file downloads from the main revision and strips the prefix, leaving paths
    // relative to the repository. Other requests to the hub are ignored.
    std::vector<std::string> fetched() const {
        std::vector<std::string> paths;
        const std::string prefix = "/" + remote + "/resolve/main/";
        for (const auto& request : hub.requests())
            if (request.path.rfind(prefix, 0) == 0) paths.push_back(request.path.substr(prefix.size()));
        return paths;
    }

    // Kept apart from the staging folder, so a file found here can only have come through the
    // download.
    fs::path models() const { return tmp.path() / "Models"; }

    // The hub is declared before the settings because members are built in this order and the
    // settings take the hub as their argument. They are also destroyed first, while the hub still
    // exists.
    platform::testing::LoopbackHub hub;
    HubSettings settings{hub};
    TemporaryDirectory tmp;
    const std::string remote{remotePath(Repo::sortformer)};
};

TEST_F(SortformerModelsHubTest, FetchesTheDefaultVariantBundle) {
    const SortformerModels loaded = SortformerModels::loadFromHuggingFace(config(), models(), MLComputeUnits::cpuOnly);
    // The local copy keeps the repository's folder layout below the models folder.
    EXPECT_TRUE(fs::exists(models() / "sortformer" / "v3/fp16/Sortformer_v2.1.mlmodelc" / "model.mil"));
    const auto paths = fetched();
    EXPECT_FALSE(paths.empty());
    // A match at position 0 means the path starts with the bundle folder, so a request for any
    // other variant's files fails the test.
    for (const auto& path : paths) EXPECT_EQ(path.rfind("v3/fp16/Sortformer_v2.1.mlmodelc/", 0), 0u) << path;
    EXPECT_EQ(loaded.runMainModel(ramp(8), 8, {}, 0, {}, 0, config()).chunkLength, 8);
}

TEST_F(SortformerModelsHubTest, ConfigurationWithoutVariantFailsBeforeAnyRequest) {
    SortformerConfig noVariant = config();
    noVariant.modelVariant.reset();
    try {
        SortformerModels::loadFromHuggingFace(noVariant, models(), MLComputeUnits::cpuOnly);
        ADD_FAILURE() << "loaded without a variant";
    } catch (const SortformerError& error) {
        EXPECT_STREQ(error.what(), "Failed to load Sortformer model: Unsupported Sortformer configuration");
    }
    // The variant decides which files to fetch, so its absence has to be noticed before the hub is
    // contacted at all, even for a listing.
    EXPECT_TRUE(hub.requests().empty());
}

} // namespace
} // namespace korvane
