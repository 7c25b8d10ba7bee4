/*
 * Checks `AsrModels` from version properties and compute-unit rules through offline loading and
 * error texts to download, using tiny bundles written to temporary folders. Tests that load from
 * the cache lay out a folder with writeModelSet, install a HubState whose remote counts and
 * refuses downloads, and then load, mostly through loadAsWorker. The download tests at the end
 * talk to a loopback hub instead and compare the paths it was asked for. The offline switch, the
 * current remote and the platform gates are process-wide, so HubState and the download fixture
 * reset them when a test ends.
 */
#include "HubRepositoryFixtures.h"
#include "Korvane/ASR/ASRError.h"
#include "Korvane/ASR/AsrModels.h"
#include "Korvane/ASR/AsrModelsError.h"
#include "Korvane/ModelHub/DownloadError.h"
#include "Korvane/ModelHub/ModelHub.h"
#include "Korvane/ModelHub/ModelHubRemote.h"
#include "Korvane/Shared/PlatformSupport.h"
#include "Korvane/tests/FailureDescription.h"
#include "StandardStreamCapture.h"
#include "TinyModelBundles.h"
#include "platform/coreml/MLModelError.h"
#include "platform/coreml/testing/TestBundleWriter.h"
#include "platform/log/testing/JournalCapture.h"
#include "platform/testing/ScopedEnvironment.h"
#include "platform/testing/TemporaryDirectory.h"
#include "platform/testing/TestFiles.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>

namespace fs = std::filesystem;
using korvane::AsrModels;
using korvane::AsrModelsError;
using korvane::AsrModelVersion;
using korvane::DownloadError;
using korvane::ModelHub;
using korvane::ModelHubRemote;
using korvane::ParakeetEncoderPrecision;
using korvane::PlatformSupport;
using korvane::testing::failureAs;
using korvane::testing::StandardStreamCapture;
using korvane::testing::tinyFunction;
using korvane::testing::tinyProgram;
using korvane::testing::writeText;
using korvane::testing::writeTinyBundle;
using platform::coreml::MLComputeUnits;
using platform::coreml::MLModelConfiguration;
using platform::coreml::MLModelError;
using platform::testing::TemporaryDirectory;

namespace {

// The model hub's process-wide state for one test: the offline switch, a
// remote that only counts what it is asked for, and the platform gate.
class HubState {
public:
    // The switch is a parameter because the counting remote also serves an online run, where a
    // count of zero shows that the load chose not to download rather than being barred from it.
    explicit HubState(bool offline) {
        ModelHub::setOfflineMode(offline);
        ModelHubRemote remote;
        // The callback captures this object by pointer, so it must not stay installed after the
        // object is gone; the destructor replaces the remote for that reason.
        remote.download = [this](const ModelHubRemote::RepositoryDownload&) {
            ++downloads;
            // Throwing ends the attempt as a failed download. Returning normally would tell the
            // caller that the files had arrived.
            throw std::runtime_error("the test hub has nothing to download");
        };
        ModelHubRemote::setCurrent(remote);
    }
    // Puts back online mode and a default remote, and drops any runtime override. A test may
    // therefore install its own iOS 18 gate after building a HubState and leave the clean-up to
    // this destructor.
    ~HubState() {
        ModelHub::setOfflineMode(false);
        ModelHubRemote::setCurrent({});
        PlatformSupport::setHasIOS18Runtime(nullptr);
    }
    // A copy would reset the shared state a second time, and the installed callback would go on
    // counting into the original only.
    HubState(const HubState&) = delete;
    HubState& operator=(const HubState&) = delete;

    // Number of repository downloads asked for since construction. Tests expect 0 to prove that a
    // load stayed on disk.
    int downloads = 0;
};

// File names of one version's set. An empty encoder name means that the version has no encoder
// bundle of its own, and writeModelSet then skips it.
struct VersionLayout {
    std::string encoder;
    std::string decoder;
    std::string joint;
    std::string vocabulary;
};

// Maps a version to the names its loader looks for. The default branch serves v3 and the remaining
// versions of the v3 family, which share the JointDecisionv3 bundle; v2 and the fused 110m model
// use the joint without a suffix, and the Japanese model renames decoder, joint and vocabulary.
VersionLayout layoutOf(AsrModelVersion version) {
    switch (version) {
    case AsrModelVersion::v2:
        return {"Encoder.mlmodelc", "Decoder.mlmodelc", "JointDecision.mlmodelc", "parakeet_vocab.json"};
    case AsrModelVersion::tdtCtc110m:
        return {"", "Decoder.mlmodelc", "JointDecision.mlmodelc", "parakeet_vocab.json"};
    case AsrModelVersion::tdtJa:
        return {"Encoder.mlmodelc", "Decoderv2.mlmodelc", "Jointerv2.mlmodelc", "vocab.json"};
    default:
        return {"Encoder.mlmodelc", "Decoder.mlmodelc", "JointDecisionv3.mlmodelc", "parakeet_vocab.json"};
    }
}

// Builds a JSON array whose positions are the token ids: a count of 3 gives ["t0","t1","t2"], and
// a count of 0 gives an empty array. The comma goes in front of each entry but the first, so no
// trailing comma can spoil the JSON.
std::string vocabularyArray(int count) {
    std::string json = "[";
    for (int id = 0; id < count; ++id) json += (id > 0 ? ",\"t" : "\"t") + std::to_string(id) + "\"";
    return json + "]";
}

// An encoder whose default function takes 1501 mel frames (15 s), with a
// ladder of shorter functions, a duplicate of the default length, names that
// are no ladder functions and one function the runtime cannot load.
fs::path writeLadderEncoder(const fs::path& folder, const std::string& fileName) {
    // The writer takes the bundle name without its extension, so "Encoder.mlmodelc" becomes
    // "Encoder". A name without that suffix would pass through whole, because rfind then returns
    // npos.
    const std::string stem = fileName.substr(0, fileName.rfind(".mlmodelc"));
    // The shapes follow 100 mel frames per second plus one: 5000 ms gives 501 frames, 7000 ms
    // gives 701 and 15000 ms gives 1501. The shorter function is written last, so a ladder in
    // ascending order shows that the loader sorts it. The 7 s function has a well-formed name and
    // shape and fails only on its operation, which the loader has to survive.
    return platform::coreml::testing::TestBundleWriter(
               tinyProgram({tinyFunction("main", "mel", "[1, 2, 1501]"),
                            tinyFunction("enc_15000ms", "mel", "[1, 2, 1501]"),
                            tinyFunction("enc_abcms", "mel", "[1, 2, 8]"), tinyFunction("enc_ms", "mel", "[1, 2, 8]"),
                            tinyFunction("enc_7000ms", "mel", "[1, 2, 701]", "fancy_attention"),
                            tinyFunction("enc_5000ms", "mel", "[1, 2, 501]")}))
        .setDefaultFunctionName("main")
        .write(folder, stem);
}

// A folder laid out like the version's repository, below `models`.
fs::path writeModelSet(const fs::path& models, AsrModelVersion version) {
    // The folder carries the version's own name because modelsExist and the hub's offline lookup
    // find a set by that name.
    const fs::path folder = models / fs::path(korvane::folderName(version));
    const VersionLayout layout = layoutOf(version);
    writeTinyBundle(folder, "Preprocessor.mlmodelc");
    if (!layout.encoder.empty()) writeLadderEncoder(folder, layout.encoder);
    writeTinyBundle(folder, layout.decoder);
    writeTinyBundle(folder, layout.joint);
    // The blank id equals the number of real tokens, so the file covers ids 0 to blankId - 1. For
    // v3 that is 8192 entries, "t0" to "t8191".
    writeText(folder / layout.vocabulary, vocabularyArray(korvane::blankId(version)));
    return folder;
}

// Loads with no configuration and no encoder compute units given, so the defaults of `AsrModels`
// decide both. Tests that need either one call load directly.
AsrModels loadAsWorker(const fs::path& folder, AsrModelVersion version = AsrModelVersion::v3) {
    return AsrModels::load(folder, std::nullopt, version, ParakeetEncoderPrecision::int8, std::nullopt);
}

// Keeps the captured order, which the log test relies on when it compares positions.
std::vector<std::string> messagesOf(const platform::log::testing::JournalCapture& capture,
                                    const std::string& category) {
    std::vector<std::string> messages;
    for (auto entry : capture.entries)
        if (entry["LOG_CATEGORY"] == category) messages.push_back(entry["MESSAGE"]);
    return messages;
}

bool contains(const std::vector<std::string>& messages, const std::string& message) {
    return std::find(messages.begin(), messages.end(), message) != messages.end();
}

// Gives the position of the first match, or the size of the list when there is none. A missing
// message would thus look later than the others, so callers check with contains first.
std::size_t indexOf(const std::vector<std::string>& messages, const std::string& message) {
    return static_cast<std::size_t>(std::find(messages.begin(), messages.end(), message) - messages.begin());
}

} // namespace

// The rows stand in the order of allAsrModelVersions, which the loop compares position by
// position. A new version needs a row at the same place in this table.
TEST(AsrModelVersionTest, FixedPropertiesOfEveryVersion) {
    struct Row {
        AsrModelVersion version;
        bool isV3Family;
        int decoderLayers;
        int blankId;
        int encoderHiddenSize;
        bool hasFusedEncoder;
        const char* folderName;
        // Null for versions that have no display name.
        const char* displayName;
    };
    const std::vector<Row> rows{
        {AsrModelVersion::v2, false, 2, 1024, 1024, false, "parakeet-tdt-0.6b-v2", nullptr},
        {AsrModelVersion::v3, true, 2, 8192, 1024, false, "parakeet-tdt-0.6b-v3", nullptr},
        {AsrModelVersion::redux, true, 2, 8192, 1024, false, "parakeet-redux", "Parakeet Redux"},
        {AsrModelVersion::ultra, true, 2, 8192, 1024, false, "parakeet-ultra", nullptr},
        {AsrModelVersion::vireon2, true, 2, 8192, 1024, false, "vireon-2", "Vireon-2"},
        {AsrModelVersion::vireon25, true, 2, 8192, 1024, false, "vireon-2.5", "Vireon-2.5"},
        {AsrModelVersion::tamsel3, true, 2, 8192, 1024, false, "tamsel-3.0", "Tamsel 3.0"},
        {AsrModelVersion::tamsel3Clean, true, 2, 8192, 1024, false, "tamsel-3.0-clean", "Tamsel 3.0 Clean"},
        {AsrModelVersion::tdtCtc110m, false, 1, 1024, 512, true, "parakeet-tdt-ctc-110m", nullptr},
        {AsrModelVersion::tdtJa, false, 2, 3072, 1024, false, "parakeet-ja", nullptr},
    };
    // This has to be an assertion that stops the test: with fewer versions than rows, the loop
    // below would index past the end of the list.
    ASSERT_EQ(rows.size(), korvane::allAsrModelVersions.size());
    for (std::size_t index = 0; index < rows.size(); ++index) {
        const Row& row = rows[index];
        SCOPED_TRACE(row.folderName);
        EXPECT_EQ(korvane::allAsrModelVersions[index], row.version);
        EXPECT_EQ(korvane::isV3Family(row.version), row.isV3Family);
        EXPECT_EQ(korvane::decoderLayers(row.version), row.decoderLayers);
        EXPECT_EQ(korvane::blankId(row.version), row.blankId);
        EXPECT_EQ(korvane::encoderHiddenSize(row.version), row.encoderHiddenSize);
        EXPECT_EQ(korvane::hasFusedEncoder(row.version), row.hasFusedEncoder);
        EXPECT_EQ(korvane::folderName(row.version), row.folderName);
        // The null case is mapped to nullopt by hand, since building a string_view from a null
        // pointer is undefined behaviour.
        EXPECT_EQ(korvane::displayName(row.version),
                  row.displayName ? std::optional<std::string_view>(row.displayName) : std::nullopt);
    }
    // Asked without a version, the set names JointDecision.mlmodelc, not the
    // JointDecisionv3.mlmodelc that layoutOf uses for v3.
    EXPECT_EQ(AsrModels::requiredModelNames(),
              (std::set<std::string>{"Decoder.mlmodelc", "Encoder.mlmodelc", "JointDecision.mlmodelc",
                                     "Preprocessor.mlmodelc"}));
}

TEST(AsrModelsTest, InfersTheVersionFromTheLastComponentFirstThenFromAnywhereInThePath) {
    struct Case {
        const char* path;
        std::optional<AsrModelVersion> version;
    };
    // A trailing slash does not hide the last component, and case is ignored. Where one folder
    // name begins another, the longer one has to win: "vireon-2.5/weights" also contains
    // "vireon-2", and "tamsel-3.0-clean/sub" also contains "tamsel-3.0", so a search that took the
    // first hit could return the wrong version.
    const std::vector<Case> cases{
        {"/models/parakeet-ultra", AsrModelVersion::ultra},
        {"/models/parakeet-tdt-0.6b-v2/", AsrModelVersion::v2},
        {"/models/vireon-2.5", AsrModelVersion::vireon25},
        {"/models/vireon-2.5/weights", AsrModelVersion::vireon25},
        {"/models/tamsel-3.0-clean/sub", AsrModelVersion::tamsel3Clean},
        {"/data/PARAKEET-TDT-CTC-110M/bundle", AsrModelVersion::tdtCtc110m},
        // The last component decides before an earlier candidate found in the path.
        {"/models/parakeet-tdt-0.6b-v2/vireon-2", AsrModelVersion::vireon2},
        // The Japanese repository's name without its suffix is not its folder name.
        {"/models/parakeet-0.6b-ja", std::nullopt},
        {"/models/something-else", std::nullopt},
    };
    for (const Case& testCase : cases)
        EXPECT_EQ(AsrModels::inferredVersion(testCase.path), testCase.version) << testCase.path;
}

TEST(AsrModelsTest, PlatformCheckAndEncoderComputeUnitsFollowTheGateAndTheVireonRule) {
    // Used here mainly for its destructor, which removes the runtime override that the loop below
    // installs.
    HubState hub(true);
    // These versions need the newer runtime. The rest, v3 and ultra among them, must pass the
    // check under either answer of the gate.
    const std::vector<AsrModelVersion> newerRuntimeOnly{AsrModelVersion::redux, AsrModelVersion::vireon2,
                                                        AsrModelVersion::vireon25, AsrModelVersion::tamsel3,
                                                        AsrModelVersion::tamsel3Clean};
    for (bool hasRuntime : {true, false}) {
        // The flag is captured by value because the gate keeps the function beyond this iteration.
        // After the loop it still answers false, so the compute-unit table further down runs under
        // the older runtime.
        PlatformSupport::setHasIOS18Runtime([hasRuntime] { return hasRuntime; });
        for (AsrModelVersion version : korvane::allAsrModelVersions) {
            const bool refused = !hasRuntime && std::count(newerRuntimeOnly.begin(), newerRuntimeOnly.end(), version);
            const std::string failure = failureAs<AsrModelsError>([&] { AsrModels::checkPlatformSupport(version); });
            if (!refused) {
                // failureAs returns the text "no failure" when the call throws nothing.
                EXPECT_EQ(failure, "no failure") << korvane::folderName(version);
                continue;
            }
            // Dereferencing the display name holds because each version in newerRuntimeOnly has
            // one; see the table in the version test above. A version added to the list without a
            // display name would break this line.
            EXPECT_EQ(failure, "Failed to load ASR models: " + std::string(*korvane::displayName(version)) +
                                   " requires iOS 18 / macOS 15 (its compressed encoder uses iOS 18 Core ML ops). "
                                   "Use AsrModelVersion.ultra on iOS 17 / macOS 14.");
        }
    }

    using Units = MLComputeUnits;
    // One call of resolvedEncoderComputeUnits. An empty `requested` leaves the choice to the
    // configuration, and an empty `resolved` means that the call must throw.
    struct Case {
        AsrModelVersion version;
        Units configuration;
        std::optional<Units> requested;
        std::optional<Units> resolved;
    };
    // For other versions an explicit request wins and the configuration fills in when there is
    // none. vireon25 treats the two sources differently: units that come from the configuration
    // are quietly moved to cpuAndGPU unless they are cpuOnly, while an explicit request for the
    // Neural Engine or for all units is refused. So a configuration of `all` resolves to
    // cpuAndGPU, but a request for `all` is an error.
    const std::vector<Case> cases{
        {AsrModelVersion::v3, Units::cpuAndNeuralEngine, std::nullopt, Units::cpuAndNeuralEngine},
        {AsrModelVersion::v3, Units::cpuAndNeuralEngine, Units::cpuOnly, Units::cpuOnly},
        {AsrModelVersion::ultra, Units::all, Units::cpuAndNeuralEngine, Units::cpuAndNeuralEngine},
        {AsrModelVersion::vireon25, Units::cpuAndNeuralEngine, std::nullopt, Units::cpuAndGPU},
        {AsrModelVersion::vireon25, Units::all, std::nullopt, Units::cpuAndGPU},
        {AsrModelVersion::vireon25, Units::cpuOnly, std::nullopt, Units::cpuOnly},
        {AsrModelVersion::vireon25, Units::cpuOnly, Units::cpuAndGPU, Units::cpuAndGPU},
        {AsrModelVersion::vireon25, Units::cpuOnly, Units::cpuAndNeuralEngine, std::nullopt},
        {AsrModelVersion::vireon25, Units::cpuAndGPU, Units::all, std::nullopt},
    };
    for (const Case& testCase : cases) {
        if (testCase.resolved) {
            EXPECT_EQ(
                AsrModels::resolvedEncoderComputeUnits(testCase.version, testCase.configuration, testCase.requested),
                *testCase.resolved);
        } else {
            EXPECT_EQ(failureAs<AsrModelsError>([&] {
                          AsrModels::resolvedEncoderComputeUnits(testCase.version, testCase.configuration,
                                                                 testCase.requested);
                      }),
                      "Failed to load ASR models: Vireon-2.5 supports the GPU encoder or CPU-only diagnostics; ANE "
                      "encoder parity is not validated. Use encoderComputeUnits: .cpuAndGPU.");
        }
    }
}

TEST(AsrModelsTest, ConfigurationsForLoadingAndPrediction) {
    const MLModelConfiguration standard = AsrModels::defaultConfiguration();
    EXPECT_EQ(standard.computeUnits, MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_TRUE(standard.allowLowPrecisionAccumulationOnGPU);
    EXPECT_TRUE(AsrModels::optimizedPredictionOptions().outputBackings.empty());

    platform::testing::ScopedEnvironment environment;
    // The machine that runs the tests may itself define CI, which would change the result of the
    // next two checks.
    environment.unset("CI");
    EXPECT_EQ(AsrModels::optimizedConfiguration(true).computeUnits, MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_TRUE(AsrModels::optimizedConfiguration(true).allowLowPrecisionAccumulationOnGPU);
    environment.set("CI", "");
    // With CI in the environment the configuration falls back to the CPU, and low-precision GPU
    // accumulation is switched off along with it.
    EXPECT_EQ(AsrModels::optimizedConfiguration(false).computeUnits, MLComputeUnits::cpuOnly);
    EXPECT_FALSE(AsrModels::optimizedConfiguration(false).allowLowPrecisionAccumulationOnGPU);
}

// Covers the plain success path: a complete v3 folder, offline, loaded with defaults. The later
// failure tests each spoil one part of this same layout.
TEST(AsrModelsTest, TheWorkersOfflineLoadGivesTheWholeSetWithItsComputeUnitsAndLadder) {
    TemporaryDirectory tmp;
    const fs::path folder = writeModelSet(tmp / "Models", AsrModelVersion::v3);
    HubState hub(true);

    const AsrModels models = loadAsWorker(folder);
    EXPECT_EQ(models.version(), AsrModelVersion::v3);
    EXPECT_TRUE(models.usesSplitFrontend());
    ASSERT_TRUE(models.encoder());
    // The preprocessor is kept on the CPU although the set's default configuration, checked below,
    // names the Neural Engine.
    EXPECT_EQ(models.preprocessor()->configuration().computeUnits, MLComputeUnits::cpuOnly);
    EXPECT_EQ(models.encoder()->configuration().computeUnits, MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_EQ(models.decoder()->configuration().computeUnits, MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_EQ(models.joint()->configuration().computeUnits, MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_FALSE(models.ctcHead());
    EXPECT_EQ(models.configuration().computeUnits, MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_EQ(models.vocabulary().size(), 8192u);
    EXPECT_EQ(hub.downloads, 0);

    // 15 s matches the default encoder, which is reused; 5 s is a function
    // of its own; the rest are no ladder functions or fail to load.
    ASSERT_EQ(models.encoderLadder().size(), 2u);
    const auto& shortest = models.encoderLadder()[0];
    // The length comes from the function name, 5000 ms giving 5.0 s, and the frame count from the
    // function's input shape.
    EXPECT_EQ(shortest.seconds, 5.0);
    EXPECT_EQ(shortest.melFrames, 501);
    EXPECT_EQ(shortest.model->functionName(), "enc_5000ms");
    EXPECT_EQ(shortest.model->configuration().computeUnits, MLComputeUnits::cpuAndNeuralEngine);
    const auto& longest = models.encoderLadder()[1];
    EXPECT_EQ(longest.seconds, 15.0);
    EXPECT_EQ(longest.melFrames, 1501);
    // Compares the model pointers: the 15 s rung is the encoder already loaded, not a second
    // instance of the duplicate function enc_15000ms.
    EXPECT_EQ(longest.model, models.encoder());

    // Copies share the loaded models.
    const AsrModels copy = models;
    EXPECT_EQ(copy.decoder(), models.decoder());

    // Without the newer runtime there is no ladder.
    PlatformSupport::setHasIOS18Runtime([] { return false; });
    EXPECT_TRUE(
        AsrModels::loadEncoderLadder(folder / "Encoder.mlmodelc", MLComputeUnits::cpuOnly, models.encoder()).empty());
    // The gate is still closed at this point, so a path to a bundle that does not exist gives an
    // empty ladder too, not an error.
    EXPECT_TRUE(
        AsrModels::loadEncoderLadder(folder / "Missing.mlmodelc", MLComputeUnits::cpuOnly, models.encoder()).empty());
}

// Checks the log of the same successful load, including the one ladder function that fails without
// failing the whole load.
TEST(AsrModelsTest, TheOfflineLoadLogsWhatItFoundLoadedAndLaddered) {
    TemporaryDirectory tmp;
    const fs::path folder = writeModelSet(tmp / "Models", AsrModelVersion::v3);
    auto capture = platform::log::testing::captureJournal([&] {
        // Created inside the captured block, so the hub's process-wide state is already restored
        // when the messages are examined.
        HubState hub(true);
        loadAsWorker(folder);
    });
    // An empty result means that the journal could not be captured on this machine, which says
    // nothing about the load itself.
    if (!capture) GTEST_SKIP() << "no private mount namespace for a journal socket";

    const auto hub = messagesOf(*capture, "DownloadUtils");
    EXPECT_TRUE(contains(hub, "Found parakeet-tdt-0.6b-v3 locally, no download needed"));
    const auto models = messagesOf(*capture, "AsrModels");
    // These messages must appear in this order, though others may stand between them, such as the
    // one about the failed ladder function. The ladder line comes before the joint's because the
    // ladder is built right after its encoder.
    const std::vector<std::string> inOrder{
        "Loading ASR models from: " + folder.string(),
        "Loaded Preprocessor.mlmodelc with compute units: cpuOnly",
        "Loaded Encoder.mlmodelc with compute units: cpuAndNeuralEngine",
        "Encoder ladder: 5.0 s, 15.0 s",
        "Loaded JointDecisionv3.mlmodelc",
        "Loaded vocabulary with 8192 tokens from " + (folder / "parakeet_vocab.json").string(),
        "Successfully loaded all ASR models with optimized compute units",
    };
    for (std::size_t index = 0; index < inOrder.size(); ++index) {
        // Stops at a missing message, since indexOf would otherwise return the list's size and
        // make the order check below misleading.
        ASSERT_TRUE(contains(models, inOrder[index])) << inOrder[index];
        if (index > 0) {
            EXPECT_LT(indexOf(models, inOrder[index - 1]), indexOf(models, inOrder[index]));
        }
    }
    // Only the beginning is compared, as further detail may follow the operation's name. Calling
    // rfind with position 0 tests for a prefix without searching the rest of the string.
    const auto failed = std::find_if(models.begin(), models.end(), [](const std::string& message) {
        return message.rfind("Encoder function enc_7000ms failed to load: Unsupported ML program operation: "
                             "fancy_attention",
                             0) == 0;
    });
    EXPECT_NE(failed, models.end());
    // The message ends in a load time that differs from run to run, so again only its beginning is
    // fixed.
    EXPECT_NE(
        std::find_if(models.begin(), models.end(),
                     [](const std::string& m) { return m.rfind("Loaded encoder function enc_5000ms in ", 0) == 0; }),
        models.end());
}

TEST(AsrModelsTest, VocabularyFilesOfBothShapesAndTheirFailures) {
    TemporaryDirectory tmp;
    const fs::path folder = writeModelSet(tmp / "Models", AsrModelVersion::v3);
    const fs::path vocabulary = folder / "parakeet_vocab.json";
    HubState hub(true);

    // Content of nullopt stands for a missing file. An empty failure text marks a case that must
    // load and give `expected`.
    struct Case {
        std::optional<std::string> content;
        korvane::TokenVocabulary expected;
        std::string failure;
    };
    const std::string unexpected = "Failed to load ASR models: Vocabulary file has unexpected format";
    const std::string unparsable = "Failed to load ASR models: Vocabulary parsing failed";
    // Keys of an object are read as integers: "+5" becomes 5 and "-3" stays negative, while "abc"
    // and the key too large for an integer are dropped without an error. A container with the
    // wrong kind of element is an unexpected format, but a bare number or string counts as a
    // parsing failure, like text that is no JSON. The first case also shows that load accepts a
    // vocabulary with gaps, which loadLocal refuses.
    const std::vector<Case> cases{
        {R"({"+5": "plus", "-3": "minus", "abc": "letters", "7": "seven", "99999999999999999999": "huge"})",
         {{5, "plus"}, {-3, "minus"}, {7, "seven"}},
         ""},
        {"[1, 2, 3]", {}, unexpected},
        {R"(["a", 2])", {}, unexpected},
        {R"({"1": 2})", {}, unexpected},
        {"not json", {}, unparsable},
        {"42", {}, unparsable},
        {"\"text\"", {}, unparsable},
        {std::nullopt, {}, "ASR model 'parakeet_vocab.json' not found at: " + vocabulary.string()},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.content.value_or("(missing)"));
        // Clears what the previous case wrote, so the missing-file case really finds nothing.
        // Removing a file that is already absent is no error.
        fs::remove(vocabulary);
        if (testCase.content) writeText(vocabulary, *testCase.content);
        if (testCase.failure.empty()) {
            EXPECT_EQ(loadAsWorker(folder).vocabulary(), testCase.expected);
        } else {
            // A missing vocabulary is reported as an AsrModelsError, whereas a missing bundle ends
            // in a DownloadError, as the encoder test further down shows.
            EXPECT_EQ(failureAs<AsrModelsError>([&] { loadAsWorker(folder); }), testCase.failure);
        }
    }

    // One entry more than v3 has real tokens, giving ids 0 to 8192. The extra one, at the blank id
    // itself, is kept and not cut off.
    writeText(vocabulary, vocabularyArray(8193));
    const AsrModels models = loadAsWorker(folder);
    EXPECT_EQ(models.vocabulary().size(), 8193u);
    EXPECT_EQ(models.vocabulary().at(0), "t0");
    EXPECT_EQ(models.vocabulary().at(8192), "t8192");
}

TEST(AsrModelsTest, NewerRuntimeVersionsFailUpFrontWhenTheGateSaysOlder) {
    TemporaryDirectory tmp;
    const fs::path ultra = writeModelSet(tmp / "Models", AsrModelVersion::ultra);
    HubState hub(true);
    // Set after the HubState, whose destructor will remove the override even if an assertion ends
    // the test early.
    PlatformSupport::setHasIOS18Runtime([] { return false; });

    // Nothing is read: the folder does not even exist.
    EXPECT_EQ(
        failureAs<AsrModelsError>([&] { loadAsWorker(tmp / "Models" / "parakeet-redux", AsrModelVersion::redux); }),
        "Failed to load ASR models: Parakeet Redux requires iOS 18 / macOS 15 (its compressed encoder uses iOS "
        "18 Core ML ops). Use AsrModelVersion.ultra on iOS 17 / macOS 14.");
    // Under the same closed gate ultra still loads, as the refusal text promises, but without a
    // ladder, since separate encoder functions need the newer runtime.
    const AsrModels models = loadAsWorker(ultra, AsrModelVersion::ultra);
    EXPECT_EQ(models.version(), AsrModelVersion::ultra);
    EXPECT_TRUE(models.encoderLadder().empty());

    // Dropping the override returns to the built-in answer, under which the version refused above
    // loads once its folder exists.
    PlatformSupport::setHasIOS18Runtime(nullptr);
    writeModelSet(tmp / "Models", AsrModelVersion::redux);
    EXPECT_EQ(loadAsWorker(tmp / "Models" / "parakeet-redux", AsrModelVersion::redux).version(),
              AsrModelVersion::redux);
}

TEST(AsrModelsTest, OfflineWithTheEncoderMissingFailsNamingItAndLeavesTheCacheAlone) {
    TemporaryDirectory tmp;
    const fs::path folder = writeModelSet(tmp / "Models", AsrModelVersion::v3);
    // Removes only the encoder, so the error has exactly one bundle to name.
    fs::remove_all(folder / "Encoder.mlmodelc");
    HubState hub(true);

    // Catches by hand instead of using failureAs because the structured fields of the error are
    // checked, not just its text.
    try {
        loadAsWorker(folder);
        // Without this line a load that threw nothing would skip the checks in the handler and let
        // the test pass.
        ADD_FAILURE() << "loaded without an encoder";
    } catch (const DownloadError& error) {
        // Must hold before the next line, because std::get throws when another alternative is
        // stored.
        ASSERT_EQ(error.kind(), DownloadError::Kind::modelMissing);
        const auto& missing = std::get<DownloadError::ModelMissing>(error.errorCase());
        EXPECT_EQ(missing.repo, "parakeet-tdt-0.6b-v3");
        EXPECT_EQ(missing.missing, std::vector<std::string>{"Encoder.mlmodelc"});
    }
    EXPECT_EQ(hub.downloads, 0);
    // Looks at one file from each remaining part of the set: a failed load must not clear what is
    // still usable.
    for (const char* name : {"Preprocessor.mlmodelc/coremldata.bin", "Decoder.mlmodelc/model.mil",
                             "JointDecisionv3.mlmodelc/coremldata.bin", "parakeet_vocab.json"})
        EXPECT_TRUE(fs::exists(folder / name)) << name;
}

TEST(AsrModelsTest, AnUnsupportedOperationFailsWithTheRuntimesMessageAndKeepsTheCache) {
    // Runs both ways because the two modes take different paths after a failed load and log
    // different warnings.
    for (bool offline : {true, false}) {
        SCOPED_TRACE(offline ? "offline" : "online");
        TemporaryDirectory tmp;
        const fs::path folder = writeModelSet(tmp / "Models", AsrModelVersion::v3);
        // The old bundle is removed first so that nothing of the valid decoder is left beside the
        // new program.
        fs::remove_all(folder / "Decoder.mlmodelc");
        writeTinyBundle(folder, "Decoder.mlmodelc", "fancy_attention");
        HubState hub(offline);

        StandardStreamCapture standardError(STDERR_FILENO);
        try {
            loadAsWorker(folder);
            ADD_FAILURE() << "loaded an operation the runtime does not run";
        } catch (const MLModelError& error) {
            EXPECT_EQ(error.code(), MLModelError::Code::unsupportedOperation);
            // The runtime may append detail after the operation's name, so only the beginning of
            // the message is fixed.
            EXPECT_EQ(std::string(error.what()).rfind("Unsupported ML program operation: fancy_attention", 0), 0u)
                << error.what();
        }
        // Ends the capture and returns the collected text; the warnings checked below were written
        // to standard error.
        const std::string warnings = standardError.finish();
        // Holds online as well: fetching the same files again could not make the runtime support
        // the operation, so the load neither downloads nor deletes anything.
        EXPECT_EQ(hub.downloads, 0);
        EXPECT_TRUE(fs::exists(folder / "Decoder.mlmodelc" / "model.mil"));
        EXPECT_TRUE(fs::exists(folder / "Encoder.mlmodelc" / "model.mil"));
        // This is the wording of the path that clears the cache and retries, which must not be
        // entered here.
        EXPECT_EQ(warnings.find("First load failed"), std::string::npos) << warnings;
        EXPECT_NE(warnings.find(offline ? "Offline mode: load failed and re-download blocked. Unsupported ML program "
                                          "operation: fancy_attention"
                                        : "Load failed for a reason outside the model cache; preserving it. "
                                          "Unsupported ML program operation: fancy_attention"),
                  std::string::npos)
            << warnings;
    }
}

TEST(AsrModelsTest, ModelsExistOnlyWhenEveryBundleIsCompleteAndTheVocabularyIsThere) {
    TemporaryDirectory tmp;
    const fs::path v3 = writeModelSet(tmp / "Models", AsrModelVersion::v3);
    const fs::path ultra = writeModelSet(tmp / "Models", AsrModelVersion::ultra);
    using korvane::ParakeetEncoderPrecision;

    EXPECT_TRUE(AsrModels::modelsExist(v3, AsrModelVersion::v3, ParakeetEncoderPrecision::int8));
    // The set on disk holds a single encoder bundle, which satisfies int8 for v3 but not int4.
    EXPECT_FALSE(AsrModels::modelsExist(v3, AsrModelVersion::v3, ParakeetEncoderPrecision::int4));
    // The folder is looked up by the version's name beside the one given.
    EXPECT_TRUE(
        AsrModels::modelsExist(tmp / "Models" / "elsewhere", AsrModelVersion::ultra, ParakeetEncoderPrecision::int8));
    // Called with the folder alone, the version is taken from the path, here parakeet-ultra.
    EXPECT_TRUE(AsrModels::modelsExist(ultra));
    // A folder that names no version stands for v3.
    EXPECT_TRUE(AsrModels::modelsExist(tmp / "Models" / "unknown"));
    // The same fallback to v3 applies, but there is no v3 folder beside this path.
    EXPECT_FALSE(AsrModels::modelsExist(tmp / "Elsewhere" / "unknown"));

    // A leftover partial file makes the bundle count as incomplete even though its finished files
    // are still in place.
    writeText(ultra / "Decoder.mlmodelc" / "weights" / "weight.bin.partial", "x");
    EXPECT_FALSE(AsrModels::modelsExist(ultra));
    fs::remove(v3 / "parakeet_vocab.json");
    EXPECT_FALSE(AsrModels::modelsExist(v3));
    // This path held a moment ago only because it resolved to the v3 folder, so removing v3's
    // vocabulary turns it false too.
    EXPECT_FALSE(AsrModels::modelsExist(tmp / "Models" / "unknown"));
}

// The fused version has its encoder inside the preprocessor bundle, and its CTC head is optional:
// a head that cannot be loaded leads to warnings and a null pointer, not to a failed load.
TEST(AsrModelsTest, TheFusedModelLoadsWithoutEncoderAndWithoutABrokenCtcHead) {
    TemporaryDirectory tmp;
    const fs::path folder = writeModelSet(tmp / "Models", AsrModelVersion::tdtCtc110m);
    fs::create_directories(folder / "CtcHead.mlmodelc");
    // The folder exists but its program cannot be parsed, which leads to the "found but failed to
    // load" branch and not to the one for a missing head.
    writeText(folder / "CtcHead.mlmodelc" / "model.mil", "not a program");
    HubState hub(true);

    MLModelConfiguration configuration;
    configuration.computeUnits = MLComputeUnits::cpuAndGPU;
    StandardStreamCapture standardError(STDERR_FILENO);
    const AsrModels models = AsrModels::load(folder, configuration, AsrModelVersion::tdtCtc110m,
                                             ParakeetEncoderPrecision::int8, std::nullopt);
    const std::string warnings = standardError.finish();
    EXPECT_FALSE(models.usesSplitFrontend());
    EXPECT_FALSE(models.encoder());
    EXPECT_FALSE(models.ctcHead());
    EXPECT_TRUE(models.encoderLadder().empty());
    // The caller's units reach the preprocessor here, since it does the encoder's work; in a split
    // set it is kept on the CPU.
    EXPECT_EQ(models.preprocessor()->configuration().computeUnits, MLComputeUnits::cpuAndGPU);
    EXPECT_EQ(models.vocabulary().size(), 1024u);
    EXPECT_NE(warnings.find("CTC head model found but failed to load: " + (folder / "CtcHead.mlmodelc").string()),
              std::string::npos)
        << warnings;
    // The CTC repository is asked next; offline it has nothing.
    EXPECT_NE(warnings.find("CTC head model not available: Korvane offline mode: required models missing for "
                            "parakeet-ctc-110m-coreml"),
              std::string::npos)
        << warnings;
}

TEST(AsrModelsTest, LoadLocalReadsAPlainFolderDirectly) {
    TemporaryDirectory tmp;
    const fs::path folder = writeModelSet(tmp / "Plain", AsrModelVersion::v2);
    const fs::path plain = tmp / "Plain" / "any-name";
    // The new name matches no version, so the load can succeed only by using the folder and
    // version as given, not by looking up a sibling folder by name.
    fs::rename(folder, plain);

    const AsrModels models =
        AsrModels::loadLocal(plain, AsrModelVersion::v2, std::nullopt, ParakeetEncoderPrecision::int4, std::nullopt);
    EXPECT_EQ(models.version(), AsrModelVersion::v2);
    EXPECT_EQ(models.encoder()->configuration().computeUnits, MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_EQ(models.preprocessor()->configuration().computeUnits, MLComputeUnits::cpuOnly);
    EXPECT_TRUE(models.preprocessor()->configuration().allowLowPrecisionAccumulationOnGPU);
    EXPECT_EQ(models.joint()->configuration().computeUnits, MLComputeUnits::cpuAndNeuralEngine);
    // Stays empty although writeModelSet gave this encoder the same ladder functions as v3's.
    EXPECT_TRUE(models.encoderLadder().empty());
    EXPECT_EQ(models.vocabulary().size(), 1024u);

    // vireon25's rule applies before anything is read.
    EXPECT_EQ(failureAs<AsrModelsError>([&] {
                  AsrModels::loadLocal(tmp / "nothing", AsrModelVersion::vireon25, std::nullopt,
                                       ParakeetEncoderPrecision::int8, MLComputeUnits::cpuAndNeuralEngine);
              }).rfind("Failed to load ASR models: Vireon-2.5 supports the GPU encoder", 0),
              0u);

    // Id 1 is missing, as is everything from 3 to 1023. loadLocal insists on the full range below
    // v2's blank id of 1024, while load accepts such gaps.
    writeText(plain / "parakeet_vocab.json", R"({"0": "a", "2": "c"})");
    EXPECT_EQ(failureAs<AsrModelsError>([&] {
                  AsrModels::loadLocal(plain, AsrModelVersion::v2, std::nullopt, ParakeetEncoderPrecision::int8,
                                       std::nullopt);
              }),
              "Failed to load ASR models: Local vocabulary must contain every token before the blank ID");

    // The complete vocabulary has to come back first, or the load would fail on it again and never
    // get to the missing joint.
    writeText(plain / "parakeet_vocab.json", vocabularyArray(1024));
    fs::remove_all(plain / "JointDecision.mlmodelc");
    EXPECT_EQ(failureAs<AsrModelsError>([&] {
                  AsrModels::loadLocal(plain, AsrModelVersion::v2, std::nullopt, ParakeetEncoderPrecision::int8,
                                       std::nullopt);
              }),
              "ASR model 'JointDecision.mlmodelc' not found at: " + (plain / "JointDecision.mlmodelc").string());

    // The Japanese model names its vocabulary file differently.
    EXPECT_EQ(failureAs<AsrModelsError>([&] {
                  // The folder lacks the Japanese decoder and joint as well, so an error that
                  // names vocab.json shows that the vocabulary is looked for before those bundles.
                  AsrModels::loadLocal(plain, AsrModelVersion::tdtJa, std::nullopt, ParakeetEncoderPrecision::int8,
                                       std::nullopt);
              }),
              "ASR model 'vocab.json' not found at: " + (plain / "vocab.json").string());
}

// The encoder and the CTC head may be null, as in the fused model, but the other three models are
// required, and the constructor throws when they are absent.
TEST(AsrModelsTest, ASetNeedsItsPreprocessorDecoderAndJoint) {
    EXPECT_THROW(AsrModels(nullptr, nullptr, nullptr, nullptr, nullptr, {}, {}, {}, AsrModelVersion::v3),
                 std::invalid_argument);
}

TEST(AsrModelsErrorTest, DescriptionsAreTheFixedTexts) {
    const std::vector<std::pair<AsrModelsError, std::string>> cases{
        {AsrModelsError::modelNotFound("Encoder.mlmodelc", "/m/parakeet-ultra/Encoder.mlmodelc"),
         "ASR model 'Encoder.mlmodelc' not found at: /m/parakeet-ultra/Encoder.mlmodelc"},
        {AsrModelsError::downloadFailed("offline"), "Failed to download ASR models: offline"},
        {AsrModelsError::loadingFailed("no joint"), "Failed to load ASR models: no joint"},
        {AsrModelsError::modelCompilationFailed("bad bundle"),
         "Failed to compile ASR models: bad bundle. Try deleting the models and re-downloading."},
    };
    // Both accessors must give the same text, because callers may show either one.
    for (const auto& [error, description] : cases) {
        EXPECT_EQ(error.errorDescription(), description);
        EXPECT_EQ(error.localizedDescription(), description);
    }
    // Refers to the third entry of the table by position, so reordering the cases means changing
    // this index.
    EXPECT_EQ(cases[2].first.kind(), AsrModelsError::Kind::loadingFailed);
}

namespace {

// The model hub on 127.0.0.1, reached through the real hub client, with the
// package's models folder in a temporary application-support folder.
class AsrModelsDownloadTest : public ::testing::Test {
protected:
    // defaultCacheDirectory is built from this variable, so default paths end up below the
    // temporary folder instead of the user's own models.
    void SetUp() override { settings.environment.set("XDG_DATA_HOME", (tmp / "data").string()); }
    // These tests do not use HubState, so the overrides are dropped here, including the host gate
    // that HubState does not touch.
    void TearDown() override {
        PlatformSupport::setCanRunModelsOnThisHost(nullptr);
        PlatformSupport::setHasIOS18Runtime(nullptr);
    }

    // Lists the files requested from one repository, each as revision and path, such as
    // "main/parakeet_vocab.json". Requests outside the repository's resolve path are ignored, and
    // a file fetched twice appears twice.
    std::vector<std::string> fetched(korvane::Repo repo) const {
        const std::string prefix = "/" + std::string(korvane::remotePath(repo)) + "/resolve/";
        std::vector<std::string> paths;
        for (const auto& request : hub.requests())
            if (request.path.rfind(prefix, 0) == 0) paths.push_back(request.path.substr(prefix.size()));
        // Sorting makes the result independent of the order in which the client asked for the
        // files.
        std::sort(paths.begin(), paths.end());
        return paths;
    }

    // The order of these members matters: the settings are built from the hub, so it must be
    // declared before them, and it is then also destroyed after them.
    platform::testing::LoopbackHub hub;
    korvane::testing::HubSettings settings{hub};
    TemporaryDirectory tmp;
};

} // namespace

TEST_F(AsrModelsDownloadTest, ACompleteFolderAtTheExpectedRevisionIsNotFetchedAgain) {
    const fs::path folder = writeModelSet(tmp / "Models", AsrModelVersion::v3);
    const auto run = korvane::testing::runLogged(tmp.path(), [&] {
        return AsrModels::download(folder, false, AsrModelVersion::v3, ParakeetEncoderPrecision::int8, std::nullopt)
            .string();
    });
    EXPECT_EQ(run.outcome, folder.string());
    // No request of any kind was made, so a complete folder is accepted without even a listing
    // from the hub.
    EXPECT_TRUE(hub.requests().empty());
    // The checks above have already run at this point; only those on the log depend on the
    // capture.
    if (!run.messages) GTEST_SKIP() << "no private mount namespace for a journal socket";
    EXPECT_TRUE(run.logged("AsrModels", "Downloading ASR models to: " + folder.string()));
    EXPECT_TRUE(run.logged("AsrModels", "ASR models already present at: " + folder.string()));
}

// vireon25 is pinned to a revision, so a complete folder without a revision marker is not accepted
// as present, unlike the v3 folder in the previous test. The hub compares the files and replaces
// what differs.
TEST_F(AsrModelsDownloadTest, AnUnmarkedPinnedFolderGoesThroughTheHubAndGetsItsMarker) {
    const fs::path folder = writeModelSet(tmp / "Models", AsrModelVersion::vireon25);
    const korvane::Repo repo = korvane::repo(AsrModelVersion::vireon25);
    const std::string pin(korvane::revision(repo));
    // Taken before the decoder is altered below, so the hub publishes the intact files and they
    // can serve as the expected result.
    const korvane::testing::RepositoryFiles files = korvane::testing::filesBelow(folder);
    korvane::testing::hostFiles(hub, korvane::remotePath(repo), pin, files);
    // The local decoder differs from the published one.
    writeText(folder / "Decoder.mlmodelc" / "model.mil", "an older program");

    EXPECT_EQ(
        AsrModels::download(folder, false, AsrModelVersion::vireon25, ParakeetEncoderPrecision::int8, std::nullopt),
        folder);
    // One changed file makes the whole decoder bundle be fetched again, and nothing outside it.
    // The paths are collected in the order of `files`, which has to be ascending to match the
    // sorted list from fetched.
    std::vector<std::string> decoder;
    for (const auto& [path, content] : files)
        if (path.rfind("Decoder.mlmodelc/", 0) == 0) decoder.push_back(pin + "/" + path);
    EXPECT_EQ(fetched(repo), decoder);
    // The marker is written once the folder matches the pinned revision and ends in a newline.
    EXPECT_EQ(platform::testing::readFile(folder / ".korvane-revision"), pin + "\n");
    EXPECT_EQ(platform::testing::readFile(folder / "Decoder.mlmodelc" / "model.mil"),
              files.at("Decoder.mlmodelc/model.mil"));
}

TEST_F(AsrModelsDownloadTest, AVocabularyTheHubLeftOutIsFetchedOnItsOwn) {
    const fs::path folder = writeModelSet(tmp / "Models", AsrModelVersion::v3);
    fs::remove(folder / "parakeet_vocab.json");
    // The size gives the logged figure: 151122 / 1024 is about 147.6, which is cut down to 147 KB.
    // The content is no JSON, so the download evidently stores it without parsing it.
    const std::string vocabulary(151122, 'v');
    const std::string remote(korvane::remotePath(korvane::Repo::parakeetV3));
    hub.putFile(remote, "main", "parakeet_vocab.json", {vocabulary});

    const auto run = korvane::testing::runLogged(tmp.path(), [&] {
        return AsrModels::download(folder, false, AsrModelVersion::v3, ParakeetEncoderPrecision::int8, std::nullopt)
            .string();
    });
    EXPECT_EQ(run.outcome, folder.string());
    EXPECT_EQ(fetched(korvane::Repo::parakeetV3), std::vector<std::string>{"main/parakeet_vocab.json"});
    // The single request is the vocabulary file itself; the bundles are complete, so the
    // repository is not listed.
    EXPECT_EQ(hub.requests().size(), 1u);
    EXPECT_EQ(platform::testing::readFile(folder / "parakeet_vocab.json"), vocabulary);
    if (!run.messages) GTEST_SKIP() << "no private mount namespace for a journal socket";
    const auto lines = run.of("AsrModels");
    const std::vector<std::string> inOrder{
        "Vocabulary parakeet_vocab.json missing after model download; fetching directly",
        "Downloaded vocabulary parakeet_vocab.json (147 KB)", "Successfully downloaded ASR models"};
    // Each search starts at the previous match, so the messages must come in this order but may
    // have others between them.
    auto at = lines.begin();
    for (const std::string& line : inOrder) {
        at = std::find(at, lines.end(), line);
        ASSERT_NE(at, lines.end()) << line;
    }
}

TEST_F(AsrModelsDownloadTest, ForceFetchesTheWholeSetAnewAndTheSetThenLoads) {
    // A second copy in a separate folder is the source for the hub, so clearing the cache folder
    // cannot touch the published files.
    const fs::path staging = writeModelSet(tmp / "Staging", AsrModelVersion::v3);
    const korvane::testing::RepositoryFiles files = korvane::testing::filesBelow(staging);
    korvane::testing::hostFiles(hub, korvane::remotePath(korvane::Repo::parakeetV3), "main", files);
    const fs::path folder = AsrModels::defaultCacheDirectory(AsrModelVersion::v3);
    EXPECT_EQ(folder, tmp / "data" / "Korvane" / "Models" / "parakeet-tdt-0.6b-v3");
    // The cache already holds a complete set, which a download without force would accept as it
    // is. The requests counted below therefore come from the force flag.
    writeModelSet(folder.parent_path(), AsrModelVersion::v3);
    writeText(folder / "sentinel", "removed by force");

    EXPECT_EQ(
        AsrModels::download(std::nullopt, true, AsrModelVersion::v3, ParakeetEncoderPrecision::int8, std::nullopt),
        folder);
    EXPECT_FALSE(fs::exists(folder / "sentinel"));
    // Comparing the full contents shows that the folder holds the published files and nothing
    // else; the count that follows shows one request for each of them.
    EXPECT_EQ(korvane::testing::filesBelow(folder), files);
    EXPECT_EQ(fetched(korvane::Repo::parakeetV3).size(), files.size());

    // Forgets the forced download, so the final check covers only the two loads, which must both
    // work from disk without a request.
    hub.clearRequests();
    const AsrModels models = AsrModels::downloadAndLoad(std::nullopt, std::nullopt, AsrModelVersion::v3,
                                                        ParakeetEncoderPrecision::int8, std::nullopt);
    EXPECT_EQ(models.version(), AsrModelVersion::v3);
    // Given no arguments, it has to find the same default v3 folder that was just filled.
    EXPECT_EQ(AsrModels::loadWithAutoRecovery(std::nullopt, std::nullopt, std::nullopt).vocabulary().size(),
              models.vocabulary().size());
    EXPECT_TRUE(hub.requests().empty());
}

TEST_F(AsrModelsDownloadTest, TheValidityProbeRefusesHostsThatCannotRunTheModels) {
    // Nothing is in the cache yet, and the probe answers false for that instead of throwing.
    EXPECT_FALSE(AsrModels::isModelValid(AsrModelVersion::v3, ParakeetEncoderPrecision::int8));
    writeModelSet(AsrModels::defaultCacheDirectory(AsrModelVersion::v3).parent_path(), AsrModelVersion::v3);
    EXPECT_TRUE(AsrModels::isModelValid(AsrModelVersion::v3, ParakeetEncoderPrecision::int8));

    PlatformSupport::setCanRunModelsOnThisHost([] { return false; });
    try {
        // v2 was never written to the cache, so a probe on a supported host would just return
        // false. The exception shows that the host is checked before the files are looked for.
        AsrModels::isModelValid(AsrModelVersion::v2, ParakeetEncoderPrecision::int8);
        ADD_FAILURE() << "probed";
    } catch (const korvane::ASRError& error) {
        EXPECT_EQ(error.kind(), korvane::ASRError::Kind::unsupportedPlatform);
        EXPECT_NE(std::string(error.what()).find("Parakeet models require Apple Silicon"), std::string::npos)
            << error.what();
    }
}
