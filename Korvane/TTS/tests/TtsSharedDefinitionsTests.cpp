/*
 * Checks the shared text-to-speech definitions through their public calls: how preset names are
 * parsed and printed, what error text is built, and where the cache folder is made. Command-line
 * text and raw values are treated as two vocabularies, one loose in letter case and one exact. The
 * cache cases point HOME at a temporary directory before calling ensure(), and then work on real
 * files.
 */
#include "Korvane/TTS/Shared/TTSError.h"
#include "Korvane/TTS/Shared/TtsCacheDirectory.h"
#include "Korvane/TTS/Shared/TtsComputeUnitPreset.h"
#include "platform/testing/ScopedEnvironment.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <fstream>

namespace korvane {
namespace {

using platform::coreml::MLComputeUnits;
using Preset = TtsComputeUnitPreset;

TEST(TtsComputeUnitPresetTest, CommandLineValuesAreLowerCasedAndMatchedWhole) {
    using namespace TtsComputeUnitPresets;
    // Lower-casing does not forgive other differences: "CpuAndGpu" passes as "cpuandgpu", while
    // "cpu_only" and the padded forms of "cpu" match nothing. "allane" is refused although
    // "cpuonly" is taken, so not every preset has a spelling without hyphens.
    const std::vector<std::pair<std::string, std::optional<Preset>>> cases = {
        {"default", Preset::default_},
        {"DEFAULT", Preset::default_},
        {"all-ane", Preset::allAne},
        {"ane", Preset::allAne},
        {"Neural-Engine", Preset::allAne},
        {"cpu-and-gpu", Preset::cpuAndGpu},
        {"CpuAndGpu", Preset::cpuAndGpu},
        {"gpu", Preset::cpuAndGpu},
        {"CPU-ONLY", Preset::cpuOnly},
        {"cpu", Preset::cpuOnly},
        {"cpuonly", Preset::cpuOnly},
        {"ane-tail-gpu", Preset::aneTailGpu},
        {"aneTailGpu", Preset::aneTailGpu},
        {"M5", Preset::aneTailGpu},
        {"m5", Preset::aneTailGpu},
        {"cpu_only", std::nullopt},
        {" cpu", std::nullopt},
        {"cpu ", std::nullopt},
        {"allane", std::nullopt},
        {"", std::nullopt},
        {"cpu-and-ane", std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(fromCliValue(text), expected) << '"' << text << '"';
}

TEST(TtsComputeUnitPresetTest, RawValuesAreExactAndCliValuesRoundTrip) {
    using namespace TtsComputeUnitPresets;
    EXPECT_EQ(fromRawValue("allAne"), Preset::allAne);
    EXPECT_EQ(fromRawValue("cpuAndGpu"), Preset::cpuAndGpu);
    // Raw values get no lower-casing, so "Default" fails here though the command line takes any
    // case of it. Nor does the raw name "allAne" work on the command line, where it becomes
    // "allane".
    for (const char* refused : {"all-ane", "allane", "cpu-and-gpu", "CpuAndGpu", "Default"})
        EXPECT_EQ(fromRawValue(refused), std::nullopt) << refused;
    std::vector<std::string> raw;
    for (const Preset preset : allCases) {
        EXPECT_EQ(fromCliValue(cliValue(preset)), preset);
        EXPECT_EQ(fromRawValue(rawValue(preset)), preset);
        raw.emplace_back(rawValue(preset));
    }
    // Comparing the whole list also pins the order and number of allCases, so a new preset has to
    // be added here.
    EXPECT_EQ(raw, (std::vector<std::string>{"default", "allAne", "cpuAndGpu", "cpuOnly", "aneTailGpu"}));
}

TEST(TtsComputeUnitPresetTest, OnlyUniformPresetsNameUnits) {
    using namespace TtsComputeUnitPresets;
    // These two name no single unit value, so a caller has to handle the empty result.
    EXPECT_EQ(uniformUnits(Preset::default_), std::nullopt);
    EXPECT_EQ(uniformUnits(Preset::aneTailGpu), std::nullopt);
    EXPECT_EQ(uniformUnits(Preset::allAne), MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_EQ(uniformUnits(Preset::cpuAndGpu), MLComputeUnits::cpuAndGPU);
    EXPECT_EQ(uniformUnits(Preset::cpuOnly), MLComputeUnits::cpuOnly);
}

TEST(TTSErrorTest, DescriptionsPutTheTextIntoFixedPieces) {
    EXPECT_STREQ(TTSError::modelNotFound("x").what(), "Model x not found");
    EXPECT_STREQ(TTSError::corruptedModel("x").what(), "Model x is corrupted");
    EXPECT_STREQ(TTSError::downloadFailed("no network").what(), "Download failed: no network");
    // An empty detail keeps the prefix with its colon and trailing space.
    EXPECT_EQ(TTSError::processingFailed("").localizedDescription(), "Processing failed: ");
    EXPECT_EQ(TTSError::processingFailed("").kind(), TTSError::Kind::processingFailed);
}

TEST(TtsCacheDirectoryTest, EnsureCreatesBothLevelsUnderAFreshHomeOnce) {
    platform::testing::TemporaryDirectory home;
    platform::testing::ScopedEnvironment environment;
    environment.set("HOME", home.path().string());
    const auto folder = TtsCacheDirectory::ensure();
    EXPECT_EQ(folder, home.path() / ".cache" / "korvane");
    ASSERT_TRUE(std::filesystem::is_directory(folder));
    // A second call finds the folder and leaves it alone: a marker survives.
    std::filesystem::create_directory(folder / "Models");
    EXPECT_EQ(TtsCacheDirectory::ensure(), folder);
    EXPECT_TRUE(std::filesystem::is_directory(folder / "Models"));
}

TEST(TtsCacheDirectoryTest, AFileInTheWayIsReturnedAndAnUncreatableFolderThrows) {
    platform::testing::TemporaryDirectory home;
    platform::testing::ScopedEnvironment environment;
    environment.set("HOME", home.path().string());
    // Only the last level is blocked here: .cache is a real folder and korvane a file. ensure()
    // still returns the path, so getting one back does not prove that it is a directory.
    std::filesystem::create_directory(home / ".cache");
    { std::ofstream(home / ".cache" / "korvane") << "not a folder"; }
    EXPECT_EQ(TtsCacheDirectory::ensure(), home / ".cache" / "korvane");

    platform::testing::TemporaryDirectory other;
    // The temporary stream closes at the end of this statement, so the file is in place before
    // ensure() runs.
    std::ofstream(other / ".cache") << "a file where the folder should be";
    environment.set("HOME", other.path().string());
    EXPECT_THROW(TtsCacheDirectory::ensure(), std::filesystem::filesystem_error);
}

} // namespace
} // namespace korvane
