#include "Korvane/Diarizer/Nemotron3/Nemotron3Config.h"
#include "Korvane/Diarizer/Nemotron3/Nemotron3Error.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using korvane::Nemotron3Config;
using korvane::Nemotron3Error;

namespace {

struct PresetCase {
    const char* name;
    const Nemotron3Config& config;
    int chunkEncFrames;
    int chunkMelFrames;
    int packedFrames;
    double chunkSeconds;
    double latencySeconds;
};

TEST(Nemotron3ConfigTest, PresetsDeriveTheirWindowAndLatencyFigures) {
    const PresetCase cases[] = {
        {"offline", Nemotron3Config::offline(), 380, 3040, 684, 27.2, 30.4},
        {"low", Nemotron3Config::low(), 13, 104, 541, 0.72, 1.04},
        {"veryLow", Nemotron3Config::veryLow(), 8, 64, 536, 0.48, 0.64},
        {"ultraLow", Nemotron3Config::ultraLow(), 4, 32, 532, 0.24, 0.32},
        {"fast", Nemotron3Config::fast(), 13, 104, 317, 0.72, 1.04},
        {"efficient", Nemotron3Config::efficient(), 52, 416, 580, 3.84, 4.16},
        {"fast24", Nemotron3Config::fast24(), 28, 224, 332, 1.92, 2.24},
        {"fast32", Nemotron3Config::fast32(), 36, 288, 340, 2.56, 2.88},
        {"fast128", Nemotron3Config::fast128(), 132, 1056, 436, 10.24, 10.56},
    };
    for (const PresetCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.config.chunkEncFrames(), c.chunkEncFrames);
        EXPECT_EQ(c.config.chunkMelFrames(), c.chunkMelFrames);
        EXPECT_EQ(c.config.packedFrames(), c.packedFrames);
        EXPECT_DOUBLE_EQ(c.config.chunkSeconds(), c.chunkSeconds);
        EXPECT_DOUBLE_EQ(c.config.latencySeconds(), c.latencySeconds);
        EXPECT_FLOAT_EQ(c.config.outputFrameSeconds(), 0.01f);
        EXPECT_FALSE(c.config.splitGraph);
        EXPECT_EQ(c.config.hubSubdirectory(), "monolithic/v2");
        EXPECT_EQ(c.config.chunkLeftContext, 0);
        EXPECT_EQ(c.config.spkcacheSilFramesPerSpk, 1);
    }
}

TEST(Nemotron3ConfigTest, InitialiserStoresItsArgumentsUnchanged) {
    const Nemotron3Config config(-3, 7, 0, 1, 2, 9999, "x", true);
    EXPECT_EQ(config.chunkLen, -3);
    EXPECT_EQ(config.chunkLeftContext, 7);
    EXPECT_EQ(config.chunkRightContext, 0);
    EXPECT_EQ(config.fifoLen, 1);
    EXPECT_EQ(config.spkcacheLen, 2);
    EXPECT_EQ(config.spkcacheUpdatePeriod, 9999);
    EXPECT_EQ(config.modelFileName, "x");
    EXPECT_TRUE(config.splitGraph);
    EXPECT_FLOAT_EQ(config.predScoreThreshold, 0.25f);
    EXPECT_FLOAT_EQ(config.scoresBoostLatest, 0.05f);
}

TEST(Nemotron3ConfigTest, PresetNamesMatchExactly) {
    struct Case {
        const char* name;
        std::optional<Nemotron3Config> expected;
    };
    const Case cases[] = {
        {"offline", Nemotron3Config::offline()},
        {"low", Nemotron3Config::low()},
        {"verylow", Nemotron3Config::veryLow()},
        {"ultra", Nemotron3Config::ultraLow()},
        {"fast", Nemotron3Config::fast()},
        {"fast24", Nemotron3Config::fast24()},
        {"fast32", Nemotron3Config::fast32()},
        {"fast128", Nemotron3Config::fast128()},
        {"efficient", Nemotron3Config::efficient()},
        {"ultraLow", std::nullopt},
        {"veryLow", std::nullopt},
        {"Offline", std::nullopt},
        {"", std::nullopt},
        {"-int8", std::nullopt},
        {"offline ", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Nemotron3Config::preset(c.name), c.expected);
    }
}

TEST(Nemotron3ConfigTest, SplitGraphBuildsResolveOnlyByName) {
    struct Case {
        const char* name;
        int chunkLen;
        const char* file;
    };
    const Case cases[] = {
        {"fast32-split", 32, "Nemotron3Diarizer_s32_split.mlmodelc"},
        {"fast32-split-w8a8", 32, "Nemotron3Diarizer_s32_split_w8a8.mlmodelc"},
        {"c128-split", 128, "Nemotron3Diarizer_c128_split.mlmodelc"},
        {"c128-split-w8a8", 128, "Nemotron3Diarizer_c128_split_w8a8.mlmodelc"},
        {"c192-split", 192, "Nemotron3Diarizer_c192_split.mlmodelc"},
        {"c256-split", 256, "Nemotron3Diarizer_c256_split.mlmodelc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<Nemotron3Config> config = Nemotron3Config::preset(c.name);
        ASSERT_TRUE(config);
        EXPECT_EQ(*config, Nemotron3Config(c.chunkLen, 0, 4, 40, 264, 40, c.file, true));
        EXPECT_EQ(config->hubSubdirectory(), "split");
    }
}

TEST(Nemotron3ConfigTest, Int8SuffixSelectsTheQuantisedFileOfAKnownBuild) {
    const std::optional<Nemotron3Config> split = Nemotron3Config::preset("c128-split-int8");
    ASSERT_TRUE(split);
    Nemotron3Config expected = *Nemotron3Config::preset("c128-split");
    expected.modelFileName = "Nemotron3Diarizer_c128_split_int8.mlmodelc";
    EXPECT_EQ(*split, expected);
    EXPECT_TRUE(split->splitGraph);

    const std::optional<Nemotron3Config> fast = Nemotron3Config::preset("fast-int8");
    ASSERT_TRUE(fast);
    expected = Nemotron3Config::fast();
    expected.modelFileName = "Nemotron3Diarizer_fast_int8.mlmodelc";
    EXPECT_EQ(*fast, expected);

    for (const char* name : {"fastest-int8", "Fast-int8", "ultraLow-int8", "offline-int8-int8x"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(Nemotron3Config::preset(name));
    }
}

TEST(Nemotron3ErrorTest, DescriptionIsThePrefixFollowedByTheMessage) {
    EXPECT_EQ(Nemotron3Error::modelLoadFailed("gone").localizedDescription(),
              "Failed to load Nemotron 3 diarization model: gone");
    EXPECT_EQ(Nemotron3Error::inferenceFailed("bad shape").localizedDescription(),
              "Nemotron 3 diarization inference failed: bad shape");
    const Nemotron3Error state = Nemotron3Error::invalidState("finished");
    EXPECT_EQ(std::string(state.what()), "Invalid Nemotron 3 diarization state: finished");
    EXPECT_EQ(state.kind(), Nemotron3Error::Kind::invalidState);
    EXPECT_EQ(state.message(), "finished");
    EXPECT_EQ(Nemotron3Error::invalidState("").localizedDescription(), "Invalid Nemotron 3 diarization state: ");
}

} // namespace
