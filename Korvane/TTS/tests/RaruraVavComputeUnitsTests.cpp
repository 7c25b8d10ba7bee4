/*
 * Pins down which compute unit every stage of a RaruraVavComputeUnits record gets, by preset and
 * by operating system release. The release is faked through an override in PlatformSupport, so a
 * test calls runOn before it asks for the default record, and the fixture clears the override
 * afterwards. Records are compared as whole values, and the last test backs this by building the
 * presets from single fields and changing them one at a time.
 */
#include "Korvane/Shared/PlatformSupport.h"
#include "Korvane/TTS/RaruraVav/Pipeline/RaruraVavComputeUnits.h"

#include <gtest/gtest.h>

namespace korvane {
namespace {

using platform::coreml::MLComputeUnits;

class RaruraVavComputeUnitsTest : public ::testing::Test {
protected:
    // The override is shared by the whole process, so without this reset a later test would see
    // the release that was set last.
    void TearDown() override { PlatformSupport::setOperatingSystemVersion(nullptr); }

    // The lambda is kept after this call returns, so it copies major and minor instead of
    // referring to them.
    static void runOn(int major, int minor) {
        PlatformSupport::setOperatingSystemVersion([=] { return OperatingSystemVersion{major, minor}; });
    }
};

TEST_F(RaruraVavComputeUnitsTest, DefaultMovesTheTailToTheCpuFromRelease27) {
    // Read before the first runOn, so this is the release reported without an override; the next
    // line relies on it being below 27.
    EXPECT_LT(PlatformSupport::operatingSystemVersion(), (OperatingSystemVersion{26, 4}));
    EXPECT_EQ(RaruraVavComputeUnits::default_(), RaruraVavComputeUnits::aneTailGpu());
    // The rows bracket the switch: 26.5 still has the tail on the GPU, 27.0 is the first release
    // with it on the CPU, and 28.1 shows that later major releases keep it there.
    for (const auto& [major, minor, expected] :
         std::vector<std::tuple<int, int, RaruraVavComputeUnits>>{{26, 0, RaruraVavComputeUnits::aneTailGpu()},
                                                                  {26, 5, RaruraVavComputeUnits::aneTailGpu()},
                                                                  {27, 0, RaruraVavComputeUnits::aneTailCpu()},
                                                                  {28, 1, RaruraVavComputeUnits::aneTailCpu()}}) {
        runOn(major, minor);
        EXPECT_EQ(RaruraVavComputeUnits::default_(), expected) << major << "." << minor;
        EXPECT_EQ(RaruraVavComputeUnits(TtsComputeUnitPreset::default_), expected) << major << "." << minor;
    }
}

TEST_F(RaruraVavComputeUnitsTest, SharedPresetsMapToTheirNamesakesAndNeverToTheCpuTail) {
    // One release on either side of the switch shows that these presets do not depend on it.
    for (const int major : {26, 27}) {
        runOn(major, 0);
        EXPECT_EQ(RaruraVavComputeUnits(TtsComputeUnitPreset::allAne), RaruraVavComputeUnits::allAne());
        EXPECT_EQ(RaruraVavComputeUnits(TtsComputeUnitPreset::cpuAndGpu), RaruraVavComputeUnits::cpuAndGpu());
        EXPECT_EQ(RaruraVavComputeUnits(TtsComputeUnitPreset::cpuOnly), RaruraVavComputeUnits::cpuOnly());
        EXPECT_EQ(RaruraVavComputeUnits(TtsComputeUnitPreset::aneTailGpu), RaruraVavComputeUnits::aneTailGpu());
        for (const TtsComputeUnitPreset preset : TtsComputeUnitPresets::allCases) {
            // On 27 the default preset does give the CPU tail, so it has to be left out or the
            // second round would fail.
            if (preset != TtsComputeUnitPreset::default_) {
                EXPECT_NE(RaruraVavComputeUnits(preset), RaruraVavComputeUnits::aneTailCpu());
            }
        }
    }
}

TEST_F(RaruraVavComputeUnitsTest, PresetsAreFieldWiseRecords) {
    const auto ane = MLComputeUnits::cpuAndNeuralEngine;
    // The arguments go by position; the fifth and the seventh are the two on the GPU.
    EXPECT_EQ(RaruraVavComputeUnits(ane, ane, ane, ane, MLComputeUnits::cpuAndGPU, ane, MLComputeUnits::cpuAndGPU),
              RaruraVavComputeUnits::aneTailGpu());
    EXPECT_EQ(RaruraVavComputeUnits(ane, ane, ane, ane, ane, ane, ane), RaruraVavComputeUnits::allAne());
    const auto cpu = MLComputeUnits::cpuOnly;
    EXPECT_EQ(RaruraVavComputeUnits(cpu, cpu, cpu, cpu, cpu, cpu, cpu), RaruraVavComputeUnits::cpuOnly());

    // The two tail presets differ in noise and tail alone.
    RaruraVavComputeUnits tailCpu = RaruraVavComputeUnits::aneTailGpu();
    tailCpu.noise = MLComputeUnits::cpuOnly;
    // With noise changed but tail still on the GPU the records must differ, which shows that tail
    // takes part in the comparison.
    EXPECT_NE(tailCpu, RaruraVavComputeUnits::aneTailCpu());
    tailCpu.tail = MLComputeUnits::cpuOnly;
    EXPECT_EQ(tailCpu, RaruraVavComputeUnits::aneTailCpu());
    // No field is left out of the comparison.
    RaruraVavComputeUnits changed = RaruraVavComputeUnits::allAne();
    changed.albert = MLComputeUnits::all;
    EXPECT_NE(changed, RaruraVavComputeUnits::allAne());
}

} // namespace
} // namespace korvane
