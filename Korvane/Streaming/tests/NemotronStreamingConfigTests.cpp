/*
 * Checks how a streaming configuration is read from metadata.json, which geometries it then
 * refuses, and how mel features are laid out for a chunk. The JSON cases go through read(), which
 * rewrites one file in the test's temporary directory before parsing it, so a result reflects just
 * the latest text. Parsing is lenient and falls back field by field, while the range checks come
 * later, from validateForDecoding(). The extractor test compares its output with the mel engine
 * called directly.
 */
#include "Korvane/ASR/ASRError.h"
#include "Korvane/Streaming/NemotronChunkSize.h"
#include "Korvane/Streaming/NemotronMelExtractor.h"
#include "Korvane/Streaming/NemotronStreamingConfig.h"
#include "platform/foundation/FileContents.h"
#include "platform/foundation/JsonCodingError.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using korvane::ASRError;
using korvane::NemotronChunkSize;
using korvane::NemotronStreamingConfig;
using platform::testing::TemporaryDirectory;

namespace {

NemotronStreamingConfig read(const TemporaryDirectory& tmp, const std::string& json) {
    const auto path = tmp.path() / "metadata.json";
    platform::foundation::writeFileAtomically(json, path);
    return NemotronStreamingConfig::fromMetadata(path);
}

TEST(NemotronChunkSizeTest, ThreeSizesByTheirMilliseconds) {
    EXPECT_EQ(korvane::nemotronChunkSize(1120), NemotronChunkSize::ms1120);
    // 1000 ms matches no size, and the lookup answers with an empty optional instead of the
    // nearest size.
    EXPECT_EQ(korvane::nemotronChunkSize(1000), std::nullopt);
    EXPECT_EQ(korvane::allNemotronChunkSizes.front(), NemotronChunkSize::ms2240);
    EXPECT_EQ(korvane::subdirectory(NemotronChunkSize::ms560), "nemotron_coreml_560ms");
    EXPECT_EQ(korvane::folderName(korvane::repo(NemotronChunkSize::ms1120)), "nemotron-streaming/1120ms");
    EXPECT_EQ(korvane::folderName(korvane::repo(NemotronChunkSize::ms560)), "nemotron-streaming/560ms");
}

TEST(NemotronStreamingConfigTest, MembersFallBackOneByOne) {
    TemporaryDirectory tmp;
    NemotronStreamingConfig fallback = read(tmp, "{}");
    EXPECT_EQ(fallback.chunkMelFrames, 112);
    EXPECT_EQ(fallback.totalMelFrames, 121);
    EXPECT_EQ(fallback.chunkMs, 1120);
    EXPECT_EQ(fallback.chunkSamples(), 17920);
    // A default-constructed config differs from what an empty JSON object gives: 35840 samples per
    // chunk here, against 112 × 160 = 17920 above.
    EXPECT_EQ(NemotronStreamingConfig().chunkSamples(), 35840);

    NemotronStreamingConfig expected = fallback;
    expected.chunkMs = 560;
    // Only chunkMs may differ from the fallback. The frame counts are not derived from chunk_ms,
    // and an unknown key is ignored.
    EXPECT_EQ(read(tmp, R"({"chunk_ms": 560, "unknown": [1]})"), expected);

    struct Case {
        const char* json;
        std::int64_t chunkMelFrames;
        std::int64_t blankIdx;
    };
    // A whole number written as 56.0 is taken, whereas a fraction, string, null, boolean or number
    // too large for a signed 64-bit integer gives the default, 112 or 1024. Reading checks the
    // type and not the sign, so -3 comes through.
    for (const Case& c : std::vector<Case>{
             {R"({"chunk_mel_frames": 56.0, "blank_idx": 7})", 56, 7},
             {R"({"chunk_mel_frames": 56.5, "blank_idx": "1023"})", 112, 1024},
             {R"({"chunk_mel_frames": null, "blank_idx": true})", 112, 1024},
             {R"({"chunk_mel_frames": 1e300, "blank_idx": 18446744073709551615})", 112, 1024},
             {R"({"chunk_mel_frames": -3, "blank_idx": [1]})", -3, 1024},
         }) {
        const NemotronStreamingConfig config = read(tmp, c.json);
        EXPECT_EQ(config.chunkMelFrames, c.chunkMelFrames) << c.json;
        EXPECT_EQ(config.blankIdx, c.blankIdx) << c.json;
    }

    // Inside a shape a numeric string does count, so "70" becomes 70, unlike the string given for
    // blank_idx above. 2.0 is taken as 2.
    const NemotronStreamingConfig shapes =
        read(tmp, R"({"cache_channel_shape": [1, 24, "70", 1024], "cache_time_shape": [2.0, 3]})");
    EXPECT_EQ(shapes.cacheChannelShape, (std::vector<std::int64_t>{1, 24, 70, 1024}));
    EXPECT_EQ(shapes.cacheTimeShape, (std::vector<std::int64_t>{2, 3}));
}

TEST(NemotronStreamingConfigTest, ATopLevelThatIsNoObjectIsRefused) {
    TemporaryDirectory tmp;
    try {
        read(tmp, "[1, 2]");
        ADD_FAILURE() << "read";
    } catch (const ASRError& error) {
        EXPECT_STREQ(error.what(), "ASR processing failed: Invalid metadata.json format");
    }
    // Truncated JSON surfaces as the parser's own error, not as the ASRError used for valid JSON
    // of the wrong kind.
    EXPECT_THROW(read(tmp, "{"), platform::foundation::JsonDecodingError);
    EXPECT_ANY_THROW(NemotronStreamingConfig::fromMetadata(tmp.path() / "missing.json"));
}

TEST(NemotronStreamingConfigTest, GeometriesTheDecodingCannotServeAreRefused) {
    NemotronStreamingConfig good;
    // The untouched default has to pass with 128 mels, or the refusals below could stem from
    // something other than the one change each case makes.
    EXPECT_NO_THROW(good.validateForDecoding(128));
    struct Case {
        const char* name;
        std::function<void(NemotronStreamingConfig&)> change;
        std::int64_t extractorMels;
    };
    // 1ll << 31 is 2147483648, one more than a signed 32-bit integer holds. 1ll << 60 frames fit
    // in 64 bits, but at 160 samples a frame their sample count does not.
    for (const Case& c : std::vector<Case>{
             {"cache beyond the input", [](auto& g) { g.preEncodeCache = 234; }, 128},
             {"other mel width", [](auto&) {}, 80},
             {"blank beyond 32 bits", [](auto& g) { g.blankIdx = 1ll << 31; }, 128},
             {"overflowing chunk", [](auto& g) { g.chunkMelFrames = 1ll << 60; }, 128},
             {"no chunk", [](auto& g) { g.chunkMelFrames = 0; }, 128},
             {"empty cache dimension",
              [](auto& g) {
                  g.cacheTimeShape = {1, 0, 4};
              },
              128},
         }) {
        NemotronStreamingConfig config;
        c.change(config);
        EXPECT_THROW(config.validateForDecoding(c.extractorMels), ASRError) << c.name;
    }
}

TEST(NemotronMelExtractorTest, OneChunkGivesChannelMajorFeatures) {
    const auto extractor = korvane::NemotronMelExtractor::make(128);
    const auto silence = extractor.melSpectrogram(std::vector<float>(17920, 0.0f));
    // 17920 samples at 160 per frame make 112 steps plus one, so 113 frames; 35840 samples make
    // 225 in the same way.
    EXPECT_EQ(silence->shape(), (std::vector<std::int64_t>{1, 128, 113}));
    // ln(2^-24): the floor alone.
    EXPECT_NEAR(silence->value(0), -16.635532, 1e-5);
    EXPECT_EQ(extractor.melSpectrogram(std::vector<float>(35840, 0.0f))->shape(),
              (std::vector<std::int64_t>{1, 128, 225}));

    // Frame t, bin m of the time-major engine lands at m × frames + t.
    std::vector<float> tone(1600);
    for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = 0.3f * std::sin(0.2f * static_cast<float>(i));
    const auto features = extractor.melSpectrogram(tone);
    const auto flat = korvane::AudioMelSpectrogram(16000, 128, 512, 160, 400, 0.97f, 1, 0x1p-24f,
                                                   korvane::AudioMelSpectrogram::LogFloorMode::additive, false,
                                                   std::nullopt, std::nullopt)
                          .computeFlatTransposed(tone, 0.0f);
    // Fatal on mismatch, because numFrames is the stride in the index arithmetic below.
    ASSERT_EQ(features->shape()[2], flat.numFrames);
    // 1600 samples give 11 frames, so 10 is the last one. For t = 4 and m = 37, the extractor's
    // index is 37 × 11 + 4 = 411 and the engine's is 4 × 128 + 37 = 549. Both must hold the
    // identical float.
    for (std::int64_t t : {0, 4, 10})
        for (std::int64_t m : {0, 37, 127})
            EXPECT_EQ(features->value(m * flat.numFrames + t), flat.mel[static_cast<std::size_t>(t * 128 + m)]);
}

} // namespace
