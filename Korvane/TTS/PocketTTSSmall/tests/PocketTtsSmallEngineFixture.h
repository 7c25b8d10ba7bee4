#pragma once

// An engine over a tiny pack written for the test, shared by the snapshot
// and frame tests.

#include "Korvane/TTS/PocketTTSSmall/PocketTtsSmallEngine.h"
#include "Korvane/TTS/PocketTTSSmall/testing/PocketTtsSmallTestPack.h"
#include "platform/coreml/Float16.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

namespace korvane::pocketttssmall::testing {

class SmallEngineTest : public ::testing::Test {
protected:
    platform::testing::TemporaryDirectory folder;
    std::filesystem::path pack = folder.path() / "pack";
    SmallPack files;
    SmallStateBundle bundle;
    SmallMimiDecoder decoder;

    // Writes the pack as configured and makes an engine of `precision`.
    std::unique_ptr<PocketTtsSmallEngine> makeEngine(
        PocketTtsSmallMimiPrecision precision = PocketTtsSmallMimiPrecision::fp16Fused) {
        std::filesystem::remove_all(pack);
        files.write(pack);
        bundle.write(pack);
        decoder.write(pack);
        constants = std::make_shared<const PocketTtsSmallConstants>(PocketTtsSmallConstants::load(pack));
        return std::make_unique<PocketTtsSmallEngine>(
            PocketTtsSmallModels(pack, platform::coreml::MLComputeUnits::cpuOnly, precision), constants);
    }
    // A snapshot of zero caches at `position`.
    PocketTtsSmallEngine::Fp16Snapshot zeroSnapshot(const PocketTtsSmallEngine& engine, float position) const {
        const std::vector<std::uint16_t> zeros(static_cast<std::size_t>(engine.kvBufferElementCount()), 0);
        return {{zeros, zeros}, {zeros, zeros}, position};
    }
    static float half(std::uint16_t bits) { return platform::coreml::halfBitsToFloat(bits); }

    std::shared_ptr<const PocketTtsSmallConstants> constants;
};

} // namespace korvane::pocketttssmall::testing
