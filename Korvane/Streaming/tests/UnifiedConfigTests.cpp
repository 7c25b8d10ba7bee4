/*
 * Pins the numbers and names a unified model is set up with: context sizes in frames plus a family
 * make a config, and the batch layout is built from that config. configOf supplies the common
 * arguments, so a test spells out just the ones it varies. Expected values are literals rather
 * than recomputed formulas, so a change in rounding or in a file name shows up as a failure. The
 * family tests also hold the names against the download catalogue, because a file fetched under
 * one name and opened under another would not be found.
 */
#include "Korvane/ModelHub/ModelNames.h"
#include "Korvane/ModelHub/UnifiedEncoderPrecision.h"
#include "Korvane/Streaming/NemotronUnifiedLanguage.h"
#include "Korvane/Streaming/UnifiedBatchLayout.h"
#include "Korvane/Streaming/UnifiedConfig.h"
#include "Korvane/Streaming/UnifiedModelFamily.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>

namespace {

using korvane::NemotronUnifiedLanguage;
using korvane::UnifiedConfig;
using korvane::UnifiedEncoderPrecision;
using korvane::UnifiedModelFamily;

const UnifiedModelFamily parakeet = UnifiedModelFamily::parakeetEnglish();

// The parameter order differs from the constructor's: blankIdx and family come before the sample
// rate and frame size here. A test that changes the rate must therefore pass std::nullopt and
// parakeet first; a bare fourth number would become the blank id.
UnifiedConfig configOf(std::int64_t left, std::int64_t chunk, std::int64_t right,
                       std::optional<std::int64_t> blankIdx = std::nullopt, UnifiedModelFamily family = parakeet,
                       std::int64_t sampleRate = 16000, std::int64_t frameSamples = 1280) {
    return UnifiedConfig(left, chunk, right, sampleRate, frameSamples, 128, 2, 640, blankIdx, 10, true, family);
}

TEST(UnifiedConfigTest, BlankFollowsTheFamilyUnlessGiven) {
    // Without an explicit id the blank comes from the family, 1024 for Parakeet and 4095 for
    // Nemotron. The value 7 differs from both, so the last two expectations show that a given id
    // wins whichever family is used.
    EXPECT_EQ(configOf(70, 13, 13).blankIdx(), 1024);
    EXPECT_EQ(configOf(70, 13, 13, std::nullopt, UnifiedModelFamily::nemotronMultilingual(NemotronUnifiedLanguage::fr))
                  .blankIdx(),
              4095);
    EXPECT_EQ(configOf(70, 13, 13, 7).blankIdx(), 7);
    EXPECT_EQ(configOf(70, 13, 13, 7, UnifiedModelFamily::nemotronMultilingual(NemotronUnifiedLanguage::fr)).blankIdx(),
              7);
}

TEST(UnifiedConfigTest, DerivedWindowValues) {
    struct Case {
        std::int64_t left, chunk, right;
        std::int64_t chunkSamples, rightSamples, windowSamples, latencyMs;
        std::string suffix;
    };
    // Worked through for 70_7_1: the chunk is 7 * 1280 = 8960 samples, the right context 1 * 1280
    // = 1280, and the window (70 + 7 + 1) * 1280 = 99840. Latency counts chunk and right context
    // but not the left: 8 frames of 80 ms give 640 ms. This is the one row where chunk and right
    // differ, so it alone would catch the two being swapped.
    for (const Case& c : std::vector<Case>{{70, 13, 13, 16640, 16640, 122880, 2080, "70_13_13"},
                                           {70, 7, 1, 8960, 1280, 99840, 640, "70_7_1"},
                                           {70, 2, 2, 2560, 2560, 94720, 320, "70_2_2"},
                                           {70, 7, 7, 8960, 8960, 107520, 1120, "70_7_7"}}) {
        SCOPED_TRACE(c.suffix);
        const UnifiedConfig config = configOf(c.left, c.chunk, c.right);
        EXPECT_EQ(config.chunkSamples(), c.chunkSamples);
        EXPECT_EQ(config.rightSamples(), c.rightSamples);
        EXPECT_EQ(config.windowSamples(), c.windowSamples);
        EXPECT_EQ(config.latencyMs(), c.latencyMs);
        EXPECT_EQ(config.contextSuffix(), c.suffix);
    }
    // Truncated: 3 frames of 1280 at 44100 Hz are 87.07 ms.
    EXPECT_EQ(configOf(0, 2, 1, std::nullopt, parakeet, 44100).latencyMs(), 87);
}

TEST(UnifiedConfigTest, ASampleRateThatIsNotPositiveOrAnOverflowIsRefused) {
    // The rate is the divisor of the latency, so zero has to be refused before that division.
    EXPECT_THROW(configOf(70, 13, 13, std::nullopt, parakeet, 0), std::invalid_argument);
    EXPECT_THROW(configOf(70, 13, 13, std::nullopt, parakeet, -16000), std::invalid_argument);
    constexpr std::int64_t huge = std::numeric_limits<std::int64_t>::max() / 2;
    // Two of these contexts still add up to one less than the 64-bit maximum; the third takes the
    // sum past it. Signed overflow is undefined in C++, so it has to be detected before the
    // operation, not from its result.
    EXPECT_THROW(configOf(huge, huge, huge), std::invalid_argument);
    // Here the frame counts are ordinary and the overflow comes from multiplying 96 frames by the
    // frame size.
    EXPECT_THROW(configOf(70, 13, 13, std::nullopt, parakeet, 16000, huge), std::invalid_argument);
    // Only the latency overflows through its factor of 1000.
    EXPECT_THROW(configOf(0, 1, 0, std::nullopt, parakeet, 16000, std::numeric_limits<std::int64_t>::max() / 100),
                 std::invalid_argument);
}

TEST(UnifiedModelFamilyTest, FileNamesDisplayNamesAndRepositories) {
    const auto auto_ = UnifiedModelFamily::nemotronMultilingual(NemotronUnifiedLanguage::auto_);
    EXPECT_EQ(auto_.streamingEncoderFile(UnifiedEncoderPrecision::fp16, "70_7_7"),
              "nemotron_unified_encoder_streaming_70_7_7.mlmodelc");
    // fp16 is the unmarked precision in file names, while int8 adds its suffix after the context
    // suffix. The context part has the form that UnifiedConfig::contextSuffix() returns.
    EXPECT_EQ(auto_.streamingEncoderFile(UnifiedEncoderPrecision::int8, "70_7_7"),
              "nemotron_unified_encoder_streaming_70_7_7_int8.mlmodelc");
    EXPECT_EQ(auto_.displayName(), "Nemotron Unified ASR 0.6B (auto)");
    EXPECT_EQ(auto_.repo(), korvane::Repo::nemotronUnified);
    EXPECT_EQ(auto_.decoderFile(), "nemotron_unified_decoder.mlmodelc");
    EXPECT_EQ(auto_.jointDecisionFile(), "nemotron_unified_joint_decision_single_step.mlmodelc");
    EXPECT_EQ(parakeet.displayName(), "Parakeet Unified 0.6B");
    EXPECT_EQ(parakeet.repo(), korvane::Repo::parakeetUnified);
    EXPECT_EQ(parakeet.vocab(), "vocab.json");
    EXPECT_EQ(parakeet.metadata(), "metadata.json");

    // The download catalogue names the same files.
    namespace names = korvane::ModelNames;
    for (const UnifiedEncoderPrecision precision : korvane::allUnifiedEncoderPrecisions) {
        SCOPED_TRACE(std::string(korvane::rawValue(precision)));
        EXPECT_EQ(parakeet.offlineEncoderFile(precision), names::ParakeetUnified::offlineEncoderFile(precision));
        EXPECT_EQ(parakeet.streamingEncoderFile(precision, "70_13_13"),
                  names::ParakeetUnified::streamingEncoderFile(precision, "70_13_13"));
        // The catalogue marks the opposite precision from the file names: its plain "offline"
        // variant goes with int8 files, and fp16 has to be asked for by name.
        const std::string variant = precision == UnifiedEncoderPrecision::fp16 ? "offline-fp16" : "offline";
        for (const auto& family : {parakeet, auto_}) {
            const auto required = family == parakeet ? names::ParakeetUnified::requiredModels(variant)
                                                     : names::NemotronUnified::requiredModels(variant);
            // Comparing whole sets makes a surplus file fail as well as a missing one, whatever
            // order the catalogue lists them in.
            EXPECT_EQ(required, (std::set<std::string>{family.offlineEncoderFile(precision), family.decoderFile(),
                                                       family.jointDecisionFile(), std::string(family.vocab()),
                                                       std::string(family.metadata())}));
        }
    }
}

TEST(UnifiedModelFamilyTest, PromptsEqualityAndRawValues) {
    using Language = NemotronUnifiedLanguage;
    // English has prompt id 0, which is a present value. Code that tests the number instead of the
    // presence of the optional would confuse English with Parakeet, which has no prompt id.
    EXPECT_EQ(UnifiedModelFamily::nemotronMultilingual(Language::en).promptId(), 0);
    EXPECT_EQ(UnifiedModelFamily::nemotronMultilingual(Language::mt).promptId(), 102);
    EXPECT_EQ(UnifiedModelFamily::nemotronMultilingual(Language::auto_).promptId(), 127);
    EXPECT_FALSE(parakeet.promptId());
    EXPECT_EQ(UnifiedModelFamily::nemotronMultilingual(Language::en),
              UnifiedModelFamily::nemotronMultilingual(Language::en));
    // The language takes part in equality, so two Nemotron families match only when their
    // languages do.
    EXPECT_NE(UnifiedModelFamily::nemotronMultilingual(Language::en),
              UnifiedModelFamily::nemotronMultilingual(Language::de));
    EXPECT_NE(UnifiedModelFamily::nemotronMultilingual(Language::en), parakeet);

    // Lookup is by exact raw value: upper case or a different spelling gives an empty result, not
    // a nearest match.
    EXPECT_FALSE(korvane::nemotronUnifiedLanguage("EN"));
    EXPECT_EQ(korvane::nemotronUnifiedLanguage("sl"), Language::sl);
    EXPECT_FALSE(korvane::unifiedEncoderPrecision("float16"));
    EXPECT_EQ(korvane::unifiedEncoderPrecision("fp16"), UnifiedEncoderPrecision::fp16);
    // ASSERT rather than EXPECT, because front() and back() below need a list that is not empty.
    ASSERT_EQ(korvane::allNemotronUnifiedLanguages.size(), 26u);
    EXPECT_EQ(korvane::allNemotronUnifiedLanguages.front(), Language::auto_);
    EXPECT_EQ(korvane::allNemotronUnifiedLanguages.back(), Language::uk);
    // Every raw value reads back as its language.
    for (const Language language : korvane::allNemotronUnifiedLanguages) {
        EXPECT_EQ(korvane::nemotronUnifiedLanguage(korvane::rawValue(language)), language);
    }
    // Prompt ids are not positions in the language list: 62 is already beyond its 26 entries.
    EXPECT_EQ(korvane::promptId(Language::de), 9);
    EXPECT_EQ(korvane::promptId(Language::sl), 62);
}

TEST(UnifiedBatchLayoutTest, WindowStartsOverlapByTwoSeconds) {
    const korvane::UnifiedBatchLayout layout(configOf(70, 13, 13));
    // The window is cut to whole frames: 240000 samples (15 s at 16 kHz) hold 187 frames of 1280,
    // or 239360 samples. The overlap of 32000 is exactly 25 frames, which leaves a stride of 162
    // frames, 207360 samples.
    EXPECT_EQ(layout.windowSamples(), 239360);
    EXPECT_EQ(layout.overlapSamples(), 32000);
    EXPECT_EQ(layout.strideSamples(), 207360);
    using Starts = std::vector<std::int64_t>;
    EXPECT_EQ(layout.chunkStarts(0), Starts{});
    EXPECT_EQ(layout.chunkStarts(-5), Starts{});
    EXPECT_EQ(layout.chunkStarts(1), Starts{0});
    // A further start appears only when audio extends past the end of the last window. 239360
    // samples fill the first window exactly; one more needs a second start at 207360. That window
    // ends at 207360 + 239360 = 446720, so sample 446721 brings the third.
    EXPECT_EQ(layout.chunkStarts(239360), Starts{0});
    EXPECT_EQ(layout.chunkStarts(239361), (Starts{0, 207360}));
    EXPECT_EQ(layout.chunkStarts(446720), (Starts{0, 207360}));
    EXPECT_EQ(layout.chunkStarts(446721), (Starts{0, 207360, 414720}));

    // At 8 kHz neither length is a whole number of frames, so both are rounded down: 120000
    // samples hold 93 frames (119040) and 16000 hold 12 (15360).
    const korvane::UnifiedBatchLayout slow(configOf(70, 13, 13, std::nullopt, parakeet, 8000));
    EXPECT_EQ(slow.windowSamples(), 119040);
    EXPECT_EQ(slow.overlapSamples(), 15360);

    // Frames that are not positive, or longer than the window, could not
    // advance through the audio.
    EXPECT_THROW(korvane::UnifiedBatchLayout(configOf(1, 1, 1, std::nullopt, parakeet, 16000, 0)),
                 std::invalid_argument);
    // One sample more than the 240000 of 15 s means that not even a single whole frame fits.
    EXPECT_THROW(korvane::UnifiedBatchLayout(configOf(0, 0, 0, std::nullopt, parakeet, 16000, 240001)),
                 std::invalid_argument);
}

} // namespace
