/*
 * Exercises model loading, the two step functions and tensor read-back against small networks that
 * the test helpers write to a temporary folder. The load tests damage or leave out a side file and
 * compare the full error text. The step tests use a fixture that writes the folder and loads it,
 * then feed recognisable numbers through run or runSplit. The test networks pass input values on
 * to their outputs, so a number in the result tells which input row it came from. The steps also
 * leave their input tensors in the loaded set, where the tests inspect padding and masks after the
 * call.
 */
#include "Korvane/Diarizer/Nemotron3/Nemotron3Error.h"
#include "Korvane/Diarizer/Nemotron3/Nemotron3Models.h"
#include "Korvane/tests/DiarizerLogCapture.h"
#include "Korvane/tests/Nemotron3TestNetworks.h"
#include "platform/coreml/MLModelError.h"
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
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

// Turns the outcome of a load into a string, so a test can compare success and failure with one
// EXPECT_EQ. Exceptions other than Nemotron3Error pass through and fail the calling test.
std::string loadFailure(const Nemotron3Config& config, const fs::path& folder) {
    try {
        Nemotron3Models::load(config, folder, MLComputeUnits::cpuOnly);
    } catch (const Nemotron3Error& error) {
        return error.what();
    }
    return "loaded";
}

// Uses the same read-back function that the readback tests below check, so the step tests rely on
// its handling of strides and element types.
std::vector<float> values(const MLMultiArray& array) {
    return Nemotron3Models::floats(array);
}

TEST(Nemotron3ModelsLoadTest, ReadsTheSideAssetsAndRefusesWrongSizes) {
    platform::testing::TemporaryDirectory tmp;
    const Nemotron3Config mono = smallConfig(false);
    writeModelFolder(mono, tmp.path());

    // Two trailing bytes are not a whole value and are ignored.
    writeBytes(tmp.path() / "learnable_sil_emb.bin", 2050, 0);
    const Nemotron3Models loaded = Nemotron3Models::load(mono, tmp.path(), MLComputeUnits::cpuOnly);
    EXPECT_EQ(loaded.silenceEmbedding.size(), 512u);
    // The projection belongs to the split graph; a monolithic set leaves it empty.
    EXPECT_FALSE(loaded.preEncodeProjection);

    // 2044 bytes make 511 floats, one too few, while the 2050 bytes above round down to exactly
    // 512.
    writeBytes(tmp.path() / "learnable_sil_emb.bin", 2044, 0);
    EXPECT_EQ(loadFailure(mono, tmp.path()),
              "Failed to load Nemotron 3 diarization model: learnable_sil_emb.bin has 511 floats, expected 512");
    fs::remove(tmp.path() / "learnable_sil_emb.bin");
    EXPECT_EQ(loadFailure(mono, tmp.path()),
              "Failed to load Nemotron 3 diarization model: Missing learnable_sil_emb.bin in " + tmp.path().string());
}

TEST(Nemotron3ModelsLoadTest, ProjectionOfWrongLengthFailsOnlyTheSplitGraph) {
    platform::testing::TemporaryDirectory tmp;
    const Nemotron3Config split = smallConfig(true);
    const Nemotron3Config mono = smallConfig(false);
    // Both model variants share one folder, so the same damaged projection file can be tried with
    // either configuration.
    writeModelFolder(split, tmp.path());
    writeModelFolder(mono, tmp.path());
    EXPECT_EQ(Nemotron3Models::load(split, tmp.path(), MLComputeUnits::cpuOnly).preEncodeProjection->size(),
              1024u * 512u);

    // 1024 × 512 floats take 2097152 bytes. One byte more is already refused here, unlike the
    // trailing bytes of the silence embedding, which are dropped.
    writeBytes(tmp.path() / "pre_encode_proj_t.bin", 2097153, 0);
    EXPECT_EQ(loadFailure(split, tmp.path()),
              "Failed to load Nemotron 3 diarization model: Split-graph mode requires pre_encode_proj_t.bin "
              "([1024,512] fp32) in " +
                  tmp.path().string());
    // The monolithic graph does not need the projection, so the damaged file must not stop it from
    // loading.
    EXPECT_EQ(loadFailure(mono, tmp.path()), "loaded");
}

TEST(Nemotron3ModelsLoadTest, WithoutBundleOrPackageNamesTheFolder) {
    platform::testing::TemporaryDirectory tmp;
    // The embedding has its right size, which leaves the absent model as the one cause of failure.
    writeFloats(tmp.path() / "learnable_sil_emb.bin", std::vector<float>(512, 0.0f));
    EXPECT_EQ(loadFailure(smallConfig(false), tmp.path()),
              "Failed to load Nemotron 3 diarization model: Neither Nemotron3Diarizer_small.mlmodelc nor its "
              ".mlpackage found at " +
                  tmp.path().string());
}

TEST(Nemotron3ModelsLoadTest, PackageAloneIsCompiledOnEveryLoadAndNotKept) {
    const platform::coreml::testing::CompilerScratchFolder scratch;
    platform::testing::TemporaryDirectory tmp;
    const Nemotron3Config config = smallConfig(false);
    writeFloats(tmp.path() / "learnable_sil_emb.bin", std::vector<float>(512, 0.0f));
    platform::coreml::testing::TestPackageWriter(monolithicProgram(config))
        .write(tmp.path(), "Nemotron3Diarizer_small");
    // With no compiled bundle stored beside the package, the second pass has to start from the
    // package again.
    for (int load = 0; load < 2; ++load) {
        const Nemotron3Models models = Nemotron3Models::load(config, tmp.path(), MLComputeUnits::cpuOnly);
        // 1024 values are 8 mel frames of 128 bands, or one encoder frame. Getting the 3 back
        // shows that the freshly compiled program runs, not merely that loading returned.
        EXPECT_EQ(
            models.run(std::vector<float>(1024, 3.0f), 8, Nemotron3StreamingState(config), config).chunkEmbeddings[0],
            3.0f);
        EXPECT_FALSE(fs::exists(tmp.path() / config.modelFileName));
        // models is still alive at this point, so the compiled copy must already be gone while the
        // loaded set is in use, not just after it is destroyed.
        EXPECT_TRUE(scratch.isEmpty()) << "the compiled copy was left behind";
    }
}

// The folder is a member, so it outlives the models a test body loads from it. load writes the
// files before opening them, and a test passes the same configuration on to the step functions.
class Nemotron3ModelsStepTest : public ::testing::Test {
protected:
    Nemotron3Models load(const Nemotron3Config& config) {
        writeModelFolder(config, tmp.path());
        return Nemotron3Models::load(config, tmp.path(), MLComputeUnits::cpuOnly);
    }

    platform::testing::TemporaryDirectory tmp;
};

TEST_F(Nemotron3ModelsStepTest, MonolithicStepZeroesWhatTheChunkLeavesOut) {
    const Nemotron3Config config = smallConfig(false);
    const Nemotron3Models models = load(config);
    Nemotron3StreamingState state(config);

    // A full chunk first, so stale values would show if not cleared.
    std::vector<float> full(static_cast<std::size_t>(config.chunkMelFrames()) * 128, 1.0f);
    models.run(full, config.chunkMelFrames(), state, config);

    // 1029 values are 8 whole mel frames and 5 values of a ninth. Index i holds i + 1, so real
    // data cannot be mistaken for zero padding.
    std::vector<float> shortChunk(1024 + 5);
    std::iota(shortChunk.begin(), shortChunk.end(), 1.0f);
    const Nemotron3Models::Output output = models.run(shortChunk, 9, state, config);
    const std::vector<float> chunk = values(*models.chunkArray);
    ASSERT_EQ(chunk.size(), full.size());
    EXPECT_TRUE(std::equal(shortChunk.begin(), shortChunk.end(), chunk.begin()));
    EXPECT_TRUE(std::all_of(chunk.begin() + 1029, chunk.end(), [](float v) { return v == 0.0f; }));
    // 9 mel frames at 8 per encoder frame round up to 2. The network itself is given the mel
    // count, 9, not the rounded one.
    EXPECT_EQ(output.chunkLength, 2);
    EXPECT_EQ(static_cast<const std::int32_t*>(models.chunkLengthArray->dataPointer())[0], 9);

    // The network's third output carries the chunk's embeddings: the first
    // 512 of each encoder frame's 1024 mel values.
    ASSERT_EQ(output.chunkEmbeddings.size(), static_cast<std::size_t>(config.chunkEncFrames()) * 512);
    // Encoder frame 1 begins at input index 1024, which holds 1025. Offset 4 of its embedding
    // reads index 1028, the last real value 1029, and offset 5 falls in the padding.
    EXPECT_EQ(output.chunkEmbeddings[0], 1.0f);
    EXPECT_EQ(output.chunkEmbeddings[512], 1025.0f);
    EXPECT_EQ(output.chunkEmbeddings[516], 1029.0f);
    EXPECT_EQ(output.chunkEmbeddings[517], 0.0f);
    ASSERT_EQ(output.predictions.size(), static_cast<std::size_t>(config.packedFrames()) * 8);
    EXPECT_EQ(output.highResPredictions.size(), output.predictions.size() * 8);
    // One packed row stands for 8 high-resolution frames. Row 6 covers frames 48 to 55, and index
    // 384 + 56 = 440 is speaker 0 of frame 55, the last of them, which must repeat the row's own
    // value.
    EXPECT_EQ(output.highResPredictions[8 * 8 * 6 + 7 * 8], output.predictions[6 * 8]);

    // An empty chunk is accepted and counts as no encoder frames.
    EXPECT_EQ(models.run({}, 0, state, config).chunkLength, 0);
}

TEST_F(Nemotron3ModelsStepTest, SplitStepPacksOccupiedRowsAndMasksTheRest) {
    const Nemotron3Config config = smallConfig(true);
    const Nemotron3Models models = load(config);
    Nemotron3StreamingState state(config);
    std::vector<float> chunk(static_cast<std::size_t>(config.chunkMelFrames()) * 128, 0.0f);
    // Marks the first value of five encoder frames with 0.5 to 4.5, so that an output row
    // identifies its source frame.
    for (std::size_t frame = 0; frame < 5; ++frame) chunk[frame * 1024] = 0.5f + static_cast<float>(frame);

    const Nemotron3Models::Output output = models.runSplit(chunk, 17, state, config);
    EXPECT_EQ(output.chunkLength, 3);
    const int packed = config.packedFrames();
    // 17 mel frames round up to 3 encoder frames, and with cache and FIFO empty these take packed
    // rows 0 to 2. Occupied rows get bias 0 and mask 1; the others get a large negative bias and
    // mask 0.
    std::vector<float> bias(static_cast<std::size_t>(packed), -30000.0f), mask(static_cast<std::size_t>(packed), 0.0f);
    std::fill_n(bias.begin(), 3, 0.0f);
    std::fill_n(mask.begin(), 3, 1.0f);
    EXPECT_EQ(values(*models.attnBiasArray), bias);
    EXPECT_EQ(values(*models.outputMaskArray), mask);
    // The projection's product gives all five rows; only three are packed.
    ASSERT_EQ(output.chunkEmbeddings.size(), 5u * 512u);
    EXPECT_EQ(output.chunkEmbeddings[4 * 512], 4.5f);
    // The test network hands a row's first embedding value to speaker 0, so rows 0 to 2 read 0.5,
    // 1.5 and 2.5. The chunk's 3.5 and 4.5 must not appear although they were projected.
    std::vector<float> expected(static_cast<std::size_t>(packed) * 8, 0.0f);
    for (std::size_t row = 0; row < 3; ++row) expected[row * 8] = 0.5f + static_cast<float>(row);
    EXPECT_EQ(output.predictions, expected);

    // The product reads whole encoder frames: a chunk shorter than the
    // window is refused instead of read past its end.
    EXPECT_THROW(models.runSplit(std::vector<float>(1024), 8, state, config), Nemotron3Error);

    // Cache and FIFO rows come first.
    state.spkcacheLength = 1;
    state.spkcache[0] = 7.0f;
    state.fifoLength = 2;
    state.fifo[512] = 8.0f;
    const Nemotron3Models::Output withHistory = models.runSplit(chunk, 8, state, config);
    // In rows of 8 values, the cache row gives 7, the untouched first FIFO row 0, the second FIFO
    // row 8 and the one valid chunk frame 0.5. The fifth row is 0 although chunk frame 1 holds
    // 1.5, because 8 mel frames make just one encoder frame.
    EXPECT_EQ(std::vector<float>(withHistory.predictions.begin(), withHistory.predictions.begin() + 40),
              (std::vector<float>{7, 0, 0, 0, 0,    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 8, 0, 0, 0,
                                  0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(Nemotron3ModelsStepTest, SplitStepOnMonolithicSetIsInvalidState) {
    const Nemotron3Config config = smallConfig(false);
    const Nemotron3Models models = load(config);
    try {
        // The chunk has the full window size, so the refusal of short chunks, which throws the
        // same exception type, cannot be what is caught here.
        models.runSplit(std::vector<float>(static_cast<std::size_t>(config.chunkMelFrames()) * 128), 8,
                        Nemotron3StreamingState(config), config);
        // A normal return has to fail the test, since the assertions sit in the catch block.
        FAIL() << "runSplit ran";
    } catch (const Nemotron3Error& error) {
        EXPECT_EQ(error.kind(), Nemotron3Error::Kind::invalidState);
        EXPECT_EQ(error.message(), "runSplit called on a non-split configuration");
    }
}

TEST_F(Nemotron3ModelsStepTest, RejectedBackingsWarnOnceAndStayOff) {
    const Nemotron3Config config = smallConfig(false);
    const Nemotron3Models models = load(config);
    // A backing of the wrong shape is refused by the prediction.
    models.predictionOptions->outputBackings["speaker_preds"] =
        std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, 3, 8}, MLMultiArrayDataType::float32);
    std::vector<float> chunk(1024, 2.0f);
    // Two steps run on one set: the first meets the bad backing and retries, the second must start
    // without it. Wrong or differing results abort the process, so they cannot pass unnoticed
    // beside the log check.
    const auto messages = loggedMessages([&] {
        Nemotron3StreamingState state(config);
        const auto first = models.run(chunk, 8, state, config);
        const auto second = models.run(chunk, 8, state, config);
        if (first.predictions != second.predictions || first.chunkEmbeddings[0] != 2.0f) std::abort();
    });
    if (!messages) GTEST_SKIP() << "the journal cannot be captured here";
    // Matches the fixed text around the reason in parentheses, which is left open. A second hit
    // would mean that the backings were tried again on the next step.
    const auto warnings = std::count_if(messages->begin(), messages->end(), [](const std::string& message) {
        return message.rfind("Output backings rejected (", 0) == 0 &&
               message.find("); retrying without them") != std::string::npos;
    });
    EXPECT_EQ(warnings, 1);
}

TEST(Nemotron3ModelsReadbackTest, ReadsPaddedAndNonFloatLayoutsDensely) {
    // Two rows of three values with a row stride of four.
    std::vector<float> padded{1, 2, 3, -1, 4, 5, 6, -1};
    // Strides count elements: row 1 starts at index 4, so the -1 at index 3 is padding and must
    // not show up in the result.
    const MLMultiArray rows(padded.data(), {1, 2, 3}, MLMultiArrayDataType::float32, {8, 4, 1});
    EXPECT_EQ(Nemotron3Models::floats(rows), (std::vector<float>{1, 2, 3, 4, 5, 6}));

    MLMultiArray half({1, 2, 2}, MLMultiArrayDataType::float16);
    // Multiples of 0.5 this small are exact in half precision, so the widened values can be
    // compared without tolerance.
    for (int i = 0; i < 4; ++i) half.setValue(i, 0.5 * i);
    EXPECT_EQ(Nemotron3Models::floats(half), (std::vector<float>{0, 0.5f, 1, 1.5f}));

    // Transposed: the last stride is not 1.
    std::vector<float> transposed{1, 3, 2, 4};
    // Element (r, c) lies at r + 2c, so row 0 reads indices 0 and 2, giving 1 and 2, and row 1
    // reads indices 1 and 3, giving 3 and 4.
    const MLMultiArray columns(transposed.data(), {2, 2}, MLMultiArrayDataType::float32, {1, 2});
    EXPECT_EQ(Nemotron3Models::floats(columns), (std::vector<float>{1, 2, 3, 4}));
}

TEST(Nemotron3ModelsReadbackTest, OutputsTheModelDoesNotDeclareGetHalfPrecisionBuffers) {
    platform::testing::TemporaryDirectory tmp;
    const Nemotron3Config config = smallConfig(false);
    writeModelFolder(config, tmp.path());
    const Nemotron3Models models = Nemotron3Models::load(config, tmp.path(), MLComputeUnits::cpuOnly);
    // The two checks form a contrast: the loaded set's prediction backing is float32, while a name
    // unknown to the model falls back to float16 instead of failing.
    EXPECT_EQ(models.predsBacking->dataType(), MLMultiArrayDataType::float32);
    EXPECT_EQ(Nemotron3Models::outputBacking(*models.model, "absent", {1, 2})->dataType(),
              MLMultiArrayDataType::float16);
}

} // namespace
} // namespace korvane
