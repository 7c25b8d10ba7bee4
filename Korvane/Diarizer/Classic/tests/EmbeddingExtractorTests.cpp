#include "Korvane/Diarizer/Classic/EmbeddingExtractor.h"

#include "DiarizerModelStandIns.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <memory>
#include <numeric>
#include <vector>

namespace korvane {
namespace {

using platform::coreml::MLModel;
using platform::testing::TemporaryDirectory;
using testing::EmbeddingStandIn;

// `frames` is the mask length the model takes and `probes` are sample positions in the window.
// Frames and probes together must fit in 256 values: 100 frames and 5 probes leave 151 zeros.
std::shared_ptr<const MLModel> probeModel(const TemporaryDirectory& tmp, std::int64_t frames,
                                          std::vector<std::int64_t> probes) {
    return std::make_shared<const MLModel>(EmbeddingStandIn{frames, {}, std::move(probes)}.write(tmp.path()));
}

// Counts up from 1, so no value is zero and each differs from the rest, which tells repeated input
// from zero padding. Floats hold whole numbers exactly up to 2^24, well above the 200000 used
// here.
std::vector<float> rising(std::size_t count) {
    std::vector<float> values(count);
    std::iota(values.begin(), values.end(), 1.0f);
    return values;
}

TEST(EmbeddingExtractorTest, ShortAudioAndItsMaskFramesAreRepeatedToFillTheWindow) {
    TemporaryDirectory tmp;
    // The positions surround the seam at 80800: the last real sample, the first two repeated ones,
    // and the window's end, which maps back to 159999 - 80800 = 79199.
    const std::vector<std::int64_t> probes = {0, 80799, 80800, 80801, 159999};
    EmbeddingExtractor extractor(probeModel(tmp, 100, probes));
    const std::vector<float> audio = rising(80800);
    const std::vector<float> mask = rising(100);

    const auto embeddings = extractor.getEmbeddings(audio, {mask}, 0.0f);
    ASSERT_EQ(embeddings.size(), 1u);
    const auto& seen = embeddings[0];
    ASSERT_EQ(seen.size(), 256u);
    // validFrames = (100 · 80800 + 80000) / 160000 = 51: frames 0–50, then
    // frames 0–48 again.
    for (std::size_t f = 0; f < 100; ++f) EXPECT_EQ(seen[f], f < 51 ? mask[f] : mask[f - 51]) << "frame " << f;
    // The audio, then its first 79200 samples again.
    EXPECT_EQ((std::vector<float>(seen.begin() + 100, seen.begin() + 105)),
              (std::vector<float>{audio[0], audio[80799], audio[0], audio[1], audio[79199]}));
    EXPECT_EQ(std::vector<float>(seen.begin() + 105, seen.end()), std::vector<float>(151, 0.0f));
}

// The rounded frame count is (100 · 1 + 80000) / 160000 = 0, so the model sees an all-zero mask
// although the caller's mask was full. The probes still read 7 at the start, middle and end, which
// shows that the model ran and the sample was repeated throughout.
TEST(EmbeddingExtractorTest, OneSampleFillsTheWindowAndLeavesNoMaskFrame) {
    TemporaryDirectory tmp;
    EmbeddingExtractor extractor(probeModel(tmp, 100, {0, 80000, 159999}));
    const auto seen = extractor.getEmbeddings(std::vector<float>{7.0f}, {std::vector<float>(100, 1.0f)}, 0.0f)[0];
    EXPECT_EQ(std::vector<float>(seen.begin(), seen.begin() + 100), std::vector<float>(100, 0.0f));
    EXPECT_EQ(std::vector<float>(seen.begin() + 100, seen.begin() + 103), (std::vector<float>{7, 7, 7}));
}

TEST(EmbeddingExtractorTest, AFullWindowIsUsedAsItIsWithTheRestInTheNextBatchRow) {
    TemporaryDirectory tmp;
    EmbeddingExtractor extractor(probeModel(tmp, 100, {0, 159999}));
    const std::vector<float> mask = rising(100);
    const auto seen = extractor.getEmbeddings(rising(200000), {mask}, 0.0f)[0];
    EXPECT_EQ(std::vector<float>(seen.begin(), seen.begin() + 100), mask);
    // Sample 159999 holds 160000, so the first window is neither shifted nor overwritten by the
    // 40000 samples beyond it.
    EXPECT_EQ(std::vector<float>(seen.begin() + 100, seen.begin() + 102), (std::vector<float>{1, 160000}));
}

TEST(EmbeddingExtractorTest, QuietMasksGetZerosWithoutAModelRun) {
    TemporaryDirectory tmp;
    // The model fails whenever a mask with frame 0 active reaches it, so the
    // quiet mask below passes only if it never runs.
    const std::int64_t frames = 20;
    std::vector<std::vector<float>> rows(frames, std::vector<float>(256, 0.0f));
    // With a single 1 in column 3 of each row, the fourth embedding value equals the summed mask
    // weights.
    for (auto& row : rows) row[3] = 1.0f;
    EmbeddingExtractor extractor(
        std::make_shared<const MLModel>(EmbeddingStandIn{frames, rows, {}, true}.write(tmp.path())));

    std::vector<float> quiet(frames, 0.0f);
    // Frame 0 is what makes this model fail, so the mask must be stopped by its activity of 9.5
    // against the minimum of 10.
    quiet[0] = 1.0f;
    quiet[1] = 8.5f; // activity 9.5
    std::vector<float> loud(frames, 0.0f);
    // Frames 5 to 14 give exactly the minimum, which shows that the bound is inclusive, and leave
    // frame 0 at zero so the model answers.
    for (int f = 5; f < 15; ++f) loud[static_cast<std::size_t>(f)] = 1.0f; // activity 10

    EXPECT_TRUE(extractor.getEmbeddings(std::vector<float>(160000, 0.1f), {}, 10.0f).empty());
    const auto embeddings = extractor.getEmbeddings(std::vector<float>(160000, 0.1f), {quiet, loud}, 10.0f);
    ASSERT_EQ(embeddings.size(), 2u);
    // The quiet mask keeps its place in the result, so embeddings still line up with masks by
    // index.
    EXPECT_EQ(embeddings[0], std::vector<float>(256, 0.0f));
    EXPECT_FLOAT_EQ(embeddings[1][3], 10.0f);
}

TEST(EmbeddingExtractorTest, APredictionFailureOnTheSecondMaskFailsTheCall) {
    TemporaryDirectory tmp;
    const std::int64_t frames = 20;
    EmbeddingExtractor extractor(std::make_shared<const MLModel>(
        EmbeddingStandIn{frames, std::vector<std::vector<float>>(frames, std::vector<float>(256, 1.0f)), {}, true}
            .write(tmp.path())));
    std::vector<float> fine(frames, 1.0f);
    fine[0] = 0.0f;
    std::vector<float> failing(frames, 1.0f);
    // With a minimum of 0 the quiet-mask shortcut does not hide the failing mask, and the
    // embedding already made for the first mask is not returned on its own.
    EXPECT_ANY_THROW(extractor.getEmbeddings(std::vector<float>(160000, 0.1f), {fine, failing, fine}, 0.0f));
    // The same model embeds the other masks.
    EXPECT_EQ(extractor.getEmbeddings(std::vector<float>(160000, 0.1f), {fine, fine}, 0.0f).size(), 2u);
}

TEST(EmbeddingExtractorTest, AnEmbeddingOutputShorterThan256ValuesIsZeroFilled) {
    // A model answering four values: they are taken and the rest stays zero
    // rather than being read from beyond the output.
    TemporaryDirectory tmp;
    // The program cuts a block of size [1, 4] at [0, 0] out of the mask input, so its embedding is
    // the first mask row. The waveform is declared but does not affect the answer.
    const std::string program =
        "program(1.3)\n{\n    func main<ios17>(tensor<fp32, [3, 160000]> waveform, tensor<fp32, [3, 4]> mask) {\n"
        "            tensor<int32, [2]> origin = const()[name = string(\"origin\"), val = tensor<int32, [2]>([0, "
        "0])];\n"
        "            tensor<int32, [2]> size = const()[name = string(\"size\"), val = tensor<int32, [2]>([1, 4])];\n"
        "            tensor<fp32, [1, 4]> embedding = slice_by_size(begin = origin, size = size, x = mask)"
        "[name = string(\"embedding\")];\n"
        "        } -> (embedding);\n}\n";
    EmbeddingExtractor extractor(std::make_shared<const MLModel>(
        platform::coreml::testing::TestBundleWriter(program).write(tmp.path(), "wespeaker_v2")));
    // The audio fills the window, so all four mask frames stay valid and come back unchanged.
    const auto embeddings = extractor.getEmbeddings(std::vector<float>(160000, 0.1f), {{1, 2, 3, 4}}, 0.0f);
    ASSERT_EQ(embeddings.size(), 1u);
    std::vector<float> expected(256, 0.0f);
    std::copy_n(std::vector<float>{1, 2, 3, 4}.begin(), 4, expected.begin());
    EXPECT_EQ(embeddings[0], expected);
}

} // namespace
} // namespace korvane
