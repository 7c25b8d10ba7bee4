// Loading a small pack's models for each Mimi precision and building the
// engine over them: what each precision needs on disk and in the loaded
// record, and the Mimi decoder features the two-model path checks.

#include "Korvane/TTS/PocketTTS/PocketTTSError.h"
#include "Korvane/TTS/PocketTTS/testing/PocketTtsTestSupport.h"
#include "Korvane/TTS/PocketTTSSmall/PocketTtsSmallEngine.h"
#include "Korvane/TTS/PocketTTSSmall/testing/PocketTtsSmallTestPack.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLMultiArray.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

namespace korvane {
namespace {

namespace fs = std::filesystem;
using namespace pocketttssmall::testing;
using pockettts::testing::failureText;
using platform::coreml::MLComputeUnits;
using Engine = PocketTtsSmallEngine;
using Kind = Engine::EngineError::Kind;
using Precision = PocketTtsSmallMimiPrecision;

// Loads models from a pack on disk and builds engines over them, to pin down what each Mimi
// precision needs and which decoder shapes are refused. SetUp writes the pack and the state bundle
// but no separate decoder, so an fp32 test has to write one before it loads. Failures come at two
// stages: `models` throws when a file is missing from the folder, while the engine's constructor
// throws an EngineError over a record that did load. `engineError` turns that second kind into a
// value, and it takes the record by value so that a test can first remove a model from it.
class PocketTtsSmallEngineTest : public ::testing::Test {
protected:
    platform::testing::TemporaryDirectory folder;
    fs::path pack = folder.path() / "pack";

    void SetUp() override {
        SmallPack().write(pack);
        SmallStateBundle().write(pack);
    }
    // Reads the folder on each call, so the result reflects the files as they are at that moment.
    std::shared_ptr<const PocketTtsSmallConstants> constants() const {
        return std::make_shared<const PocketTtsSmallConstants>(PocketTtsSmallConstants::load(pack));
    }
    PocketTtsSmallModels models(Precision precision) const {
        return PocketTtsSmallModels(pack, MLComputeUnits::cpuAndNeuralEngine, precision);
    }
    // What constructing an engine threw as an EngineError.
    std::optional<Engine::EngineError> engineError(PocketTtsSmallModels loaded) const {
        // An EngineError becomes the return value. The caller's `models(...)` argument is
        // evaluated before this block is entered, so a loading failure is not caught here and
        // fails the test.
        try {
            Engine engine(std::move(loaded), constants());
        } catch (const Engine::EngineError& error) {
            return error;
        }
        return std::nullopt;
    }
    void writeDecoder(const SmallMimiDecoder& decoder) const {
        // Clears the previous decoder first, so a file left by an earlier case cannot mix with the
        // new one.
        fs::remove_all(pack / "mimi_decoder.mlmodelc");
        decoder.write(pack);
    }
};

TEST_F(PocketTtsSmallEngineTest, TheFusedPrecisionNeedsNoSeparateDecoderButTheOtherDoes) {
    const PocketTtsSmallModels fused = models(Precision::fp16Fused);
    EXPECT_TRUE(fused.prefill && fused.generateDecode);
    // Either model being present would make the condition true, so this shows that both are
    // absent.
    EXPECT_FALSE(fused.generate || fused.mimiDecoder);
    // The state source follows the per-frame model of the precision: `generateDecode` when fused,
    // `generate` when separate.
    EXPECT_EQ(fused.stateSource, fused.generateDecode);

    // Thrown while loading, before any engine exists: the pack has no decoder folder yet.
    EXPECT_EQ(failureText([&] { models(Precision::fp32); }),
              "Model mimi_decoder.mlmodelc missing in " + pack.string() +
                  " (needed for mimiPrecision .fp32; re-download the pack or use .fp16Fused) not found");

    SmallMimiDecoder().write(pack);
    const PocketTtsSmallModels separate = models(Precision::fp32);
    EXPECT_TRUE(separate.generate && separate.mimiDecoder);
    EXPECT_FALSE(separate.generateDecode);
    EXPECT_EQ(separate.stateSource, separate.generate);
    // `models` asks for the CPU and Neural Engine, yet the decoder comes back CPU-only while
    // `generate` keeps the requested units.
    EXPECT_EQ(separate.mimiDecoder->configuration().computeUnits, MLComputeUnits::cpuOnly);
    EXPECT_EQ(separate.generate->configuration().computeUnits, MLComputeUnits::cpuAndNeuralEngine);
}

TEST_F(PocketTtsSmallEngineTest, WithoutTheStateBundleNothingIsLoaded) {
    fs::remove_all(pack / "pocket_state.mlmodelc");
    for (Precision precision : PocketTtsSmallMimiPrecisions::allCases) {
        try {
            models(precision);
            // Without this line a load that throws nothing would let the test pass.
            ADD_FAILURE() << "loaded";
        } catch (const PocketTTSError& error) {
            EXPECT_EQ(error.kind(), PocketTTSError::Kind::modelNotFound);
            EXPECT_EQ(error.message(), "pocket_state.mlmodelc missing in " + pack.string());
        }
    }
}

TEST_F(PocketTtsSmallEngineTest, EachPrecisionNeedsItsPerFrameModels) {
    SmallMimiDecoder().write(pack);
    PocketTtsSmallModels separate = models(Precision::fp32);
    // The record is loaded complete and then loses one model by hand. This reaches the
    // constructor's own check, which a file missing on disk would not, since loading would already
    // have failed.
    separate.generate.reset();
    auto error = engineError(separate);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), Kind::perFrameModelMissing);
    EXPECT_EQ(error->precision(), Precision::fp32);
    EXPECT_STREQ(error->what(), "PocketTTS small: the per-frame models for mimiPrecision .fp32 are not loaded");

    PocketTtsSmallModels fused = models(Precision::fp16Fused);
    fused.generateDecode.reset();
    error = engineError(fused);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->precision(), Precision::fp16Fused);
}

TEST_F(PocketTtsSmallEngineTest, TheFusedConvolutionStateComesFromThePackAndStartsAtZero) {
    const Engine engine(models(Precision::fp16Fused), constants());
    EXPECT_EQ(engine.convNames(), (std::vector<std::string>{"conv_a", "conv_b"}));
    // 512 cache slots times 2 times 4 gives 4096 elements in a buffer.
    EXPECT_EQ(engine.kvBufferElementCount(), 512 * 2 * 4);
    EXPECT_EQ(engine.position(), 0.0f);
    EXPECT_EQ(engine.mimiFrame(), 0);
    const auto state = engine.convState();
    ASSERT_EQ(state.size(), 2u);
    EXPECT_EQ(state.at("conv_b")->shape(), (std::vector<std::int64_t>{1, 3}));
    // The shape {1, 3} holds three elements, so index 2 is the last one.
    EXPECT_EQ(state.at("conv_b")->value(2), 0.0);
}

TEST_F(PocketTtsSmallEngineTest, TheSeparateDecoderMustFitThePack) {
    struct Case {
        const char* label;
        SmallMimiDecoder decoder;
        Kind kind;
        std::string name;
    };
    // Each decoder departs from the default in one property, so a failure can be traced to that
    // property alone.
    SmallMimiDecoder wideLatent;
    wideLatent.latentSize = 5;
    SmallMimiDecoder fewPhases;
    fewPhases.phases = 6;
    SmallMimiDecoder longFrames;
    longFrames.frameSize = 20;
    SmallMimiDecoder unpaired;
    unpaired.omittedOutput = "conv_b_out";
    const Case cases[] = {
        {"latent", wideLatent, Kind::outputShapeMismatch, "latent"},
        {"phase", fewPhases, Kind::outputShapeMismatch, "phase"},
        {"audio", longFrames, Kind::outputShapeMismatch, "audio"},
        {"unpaired input", unpaired, Kind::unexpectedInput, "conv_b_out"},
    };
    for (const Case& c : cases) {
        writeDecoder(c.decoder);
        // Loading accepts the misfit decoder; the mismatch shows when the constructor compares it
        // with the pack.
        const auto error = engineError(models(Precision::fp32));
        ASSERT_TRUE(error) << c.label;
        EXPECT_EQ(error->kind(), c.kind) << c.label;
        EXPECT_EQ(error->name(), c.name) << c.label;
    }
    writeDecoder(wideLatent);
    const auto latent = engineError(models(Precision::fp32));
    EXPECT_STREQ(latent->what(), "PocketTTS small: output 'latent' has 5 elements, expected 4");
    // A dropped output is reported as an unexpected input under the output's name, not as a shape
    // mismatch.
    writeDecoder(unpaired);
    EXPECT_STREQ(engineError(models(Precision::fp32))->what(),
                 "PocketTTS small: mimi_decoder input 'conv_b_out' is not a multi-array");
}

TEST_F(PocketTtsSmallEngineTest, TheSeparateDecoderNamesTheConvolutionStateInAscendingOrder) {
    SmallMimiDecoder decoder;
    // The names are given out of order and with different shapes, so both the sorting and the
    // lookup of a shape by name are tested.
    decoder.conv = {{"zeta", {1, 1}}, {"alpha", {2, 2}}, {"mid", {3}}};
    writeDecoder(decoder);
    const Engine engine(models(Precision::fp32), constants());
    EXPECT_EQ(engine.convNames(), (std::vector<std::string>{"alpha", "mid", "zeta"}));
    EXPECT_EQ(engine.convSpec().at("alpha"), (std::vector<std::int64_t>{2, 2}));

    // A decoder without convolution state is valid: the engine is built, with empty names,
    // specification and state.
    decoder.conv.clear();
    writeDecoder(decoder);
    const Engine plain(models(Precision::fp32), constants());
    EXPECT_TRUE(plain.convNames().empty());
    EXPECT_TRUE(plain.convSpec().empty());
    EXPECT_TRUE(plain.convState().empty());
}

} // namespace
} // namespace korvane
