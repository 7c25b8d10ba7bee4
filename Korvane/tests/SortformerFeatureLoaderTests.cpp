/*
 * Drives the feature loader over synthetic clips and checks the windows it cuts from the mel
 * features. Features form one flat array, 128 values per frame, and each call to next() hands out
 * a 48-frame core with up to 8 frames of context before it and 56 after. The long clip is checked
 * against bounds computed independently in the test. The other two clips cover no audio and a
 * length that divides evenly into cores. Chunks come in stream order, so a loader serves one pass.
 */
#include "Korvane/Audio/AudioMelSpectrogram.h"
#include "Korvane/Diarizer/Sortformer/SortformerFeatureLoader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using korvane::AudioMelSpectrogram;
using korvane::SortformerConfig;
using korvane::SortformerFeatureLoader;

namespace {

constexpr int mels = 128;

// A clip of `frames` centred mel frames: one frame per 160 samples plus one.
std::vector<float> clipOfFrames(int frames) {
    // Needs at least one frame: 1000 frames give 999 * 160 = 159840 samples, one frame gives an
    // empty clip, and zero would turn a negative count into a huge size.
    std::vector<float> audio(static_cast<std::size_t>(frames - 1) * 160);
    for (std::size_t i = 0; i < audio.size(); ++i) {
        audio[i] = 0.3f * std::sin(0.05f * static_cast<float>(i)) + 0.01f * static_cast<float>(i % 17);
    }
    return audio;
}

std::vector<float> framesOf(const std::vector<float>& features, int first, int end) {
    // The range is half open, so frames 40 to 152 copy 112 * 128 values starting at index 5120.
    return {features.begin() + first * mels, features.begin() + end * mels};
}

TEST(SortformerFeatureLoaderTest, ThousandFramesGiveTwentyOneChunks) {
    const std::vector<float> audio = clipOfFrames(1000);
    SortformerFeatureLoader loader(SortformerConfig::defaultPreset(), audio);
    ASSERT_EQ(loader.featLength(), 1000);
    EXPECT_EQ(loader.featSeqLength(), 1000);
    EXPECT_EQ(loader.numChunks(), 21);

    // The loader's features are those of the package front end with the
    // models' settings.
    AudioMelSpectrogram mel(16000, 128, 512, 160, 400, 0.97f, 1, std::ldexp(1.0f, -24),
                            AudioMelSpectrogram::LogFloorMode::additive, false, std::nullopt, std::nullopt);
    EXPECT_EQ(loader.featSeq(), mel.computeFlatTransposed(audio, 0.0f).mel);

    struct Expected {
        int first;
        int end;
        int left;
        int right;
    };
    std::vector<Expected> expected;
    for (int start = 0; start < 1000; start += 48) {
        const int end = std::min(start + 48, 1000);
        const int left = std::min(8, start);
        // Right context shrinks before the core does: start 912 ends at 960 and has only 40 frames
        // left, while start 960 has a 40-frame core and none.
        const int right = std::min(56, 1000 - end);
        expected.push_back({start - left, end + right, left, right});
    }
    ASSERT_EQ(expected.size(), 21u);
    EXPECT_EQ(expected[0].first, 0);
    EXPECT_EQ(expected[0].end, 104);
    EXPECT_EQ(expected[1].first, 40);
    EXPECT_EQ(expected[1].end, 152);
    EXPECT_EQ(expected[20].first, 952);
    EXPECT_EQ(expected[20].end, 1000);

    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto chunk = loader.next();
        ASSERT_TRUE(chunk.has_value()) << "chunk " << i;
        EXPECT_EQ(chunk->leftOffset, expected[i].left) << "chunk " << i;
        EXPECT_EQ(chunk->rightOffset, expected[i].right) << "chunk " << i;
        EXPECT_EQ(chunk->chunkLength, expected[i].end - expected[i].first) << "chunk " << i;
        EXPECT_EQ(chunk->chunkFeatures, framesOf(loader.featSeq(), expected[i].first, expected[i].end))
            << "chunk " << i;
    }
    EXPECT_FALSE(loader.next().has_value());
    // A second call past the end confirms that exhaustion lasts and the loader does not start
    // over.
    EXPECT_FALSE(loader.next().has_value());
}

TEST(SortformerFeatureLoaderTest, EmptyClipYieldsNoChunk) {
    SortformerFeatureLoader loader(SortformerConfig::defaultPreset(), std::vector<float>{});
    EXPECT_EQ(loader.featLength(), 0);
    // The feature array still holds one zero row here, so the chunk count has to follow
    // featLength() and not the row count.
    EXPECT_EQ(loader.featSeqLength(), 1);
    EXPECT_EQ(loader.featSeq(), std::vector<float>(mels, 0.0f));
    EXPECT_EQ(loader.numChunks(), 0);
    EXPECT_FALSE(loader.next().has_value());
}

TEST(SortformerFeatureLoaderTest, ExactMultipleEndsWithoutShortChunk) {
    SortformerFeatureLoader loader(SortformerConfig::defaultPreset(), clipOfFrames(480));
    ASSERT_EQ(loader.featLength(), 480);
    EXPECT_EQ(loader.numChunks(), 10);
    std::optional<SortformerFeatureLoader::Chunk> last;
    int count = 0;
    while (auto chunk = loader.next()) {
        last = std::move(chunk);
        ++count;
    }
    EXPECT_EQ(count, 10);
    ASSERT_TRUE(last.has_value());
    EXPECT_EQ(last->rightOffset, 0);
    EXPECT_EQ(last->leftOffset, 8);
    // The last core covers frames 432 to 480, so 8 left frames plus 48 core frames make 56.
    EXPECT_EQ(last->chunkLength, 56);
}

} // namespace
