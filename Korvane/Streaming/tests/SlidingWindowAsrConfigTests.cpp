/*
 * Pins down the sliding window configuration together with the error and update types that go with
 * it. Presets, custom records and the applying methods are compared field by field. Window
 * arithmetic is tested apart from validation, because windowSamples() gives a number even for NaN
 * or infinite contexts and it is validate() that refuses them. The last tests fix the exact error
 * texts and the way an update derives its tokens from its timings.
 */
#include "Korvane/Streaming/SlidingWindowAsrConfig.h"
#include "Korvane/Streaming/SlidingWindowAsrError.h"
#include "Korvane/Streaming/SlidingWindowTranscriptionUpdate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

using korvane::Language;
using korvane::SlidingWindowAsrConfig;
using korvane::SlidingWindowAsrError;
using korvane::TdtConfig;

namespace {

// The fields are filled by position, so the order here has to match the brace lists in the preset
// test.
struct Preset {
    double chunk, hypothesis, left, right, minContext, threshold;
};

void expectPreset(const SlidingWindowAsrConfig& config, const Preset& preset) {
    EXPECT_EQ(config.chunkSeconds, preset.chunk);
    EXPECT_EQ(config.hypothesisChunkSeconds, preset.hypothesis);
    EXPECT_EQ(config.leftContextSeconds, preset.left);
    EXPECT_EQ(config.rightContextSeconds, preset.right);
    EXPECT_EQ(config.minContextForConfirmation, preset.minContext);
    EXPECT_EQ(config.confirmationThreshold, preset.threshold);
    // A preset leaves both optional fields unset; a value in either would also fail the
    // comparisons of whole records below.
    EXPECT_FALSE(config.tdtConfig);
    EXPECT_FALSE(config.language);
}

SlidingWindowAsrConfig withContexts(double left, double chunk, double right) {
    SlidingWindowAsrConfig config;
    config.leftContextSeconds = left;
    config.chunkSeconds = chunk;
    config.rightContextSeconds = right;
    return config;
}

// Returns an empty string when validate() accepts the record, so a caller can test for refusal by
// comparing with "". An exception of another type is not caught and fails the test.
std::string invalidConfigurationMessage(const SlidingWindowAsrConfig& config) {
    try {
        config.validate();
    } catch (const SlidingWindowAsrError& error) {
        EXPECT_EQ(error.kind(), SlidingWindowAsrError::Kind::invalidConfiguration);
        return error.what();
    }
    return "";
}

TEST(SlidingWindowAsrConfigTest, PresetsAndCustomRecords) {
    expectPreset(SlidingWindowAsrConfig::defaultConfig(), {11, 2, 2, 2, 10, 0.85});
    expectPreset(SlidingWindowAsrConfig::streaming(), {11, 1, 2, 2, 10, 0.8});
    // The hypothesis chunk is half the chunk, at most a second.
    expectPreset(SlidingWindowAsrConfig::custom(1.5, 0.9), {1.5, 0.75, 2, 2, 10, 0.9});
    // Half of 4.0 s would be 2.0 s, so the cap of one second applies; half of 1.5 s stays below
    // it.
    expectPreset(SlidingWindowAsrConfig::custom(4.0, 0.7), {4.0, 1.0, 2, 2, 10, 0.7});
    // The initializer takes the threshold first and builds the same record.
    EXPECT_EQ(SlidingWindowAsrConfig(0.9, 1.5), SlidingWindowAsrConfig::custom(1.5, 0.9));
}

TEST(SlidingWindowAsrConfigTest, ApplyingChangesOnlyItsField) {
    TdtConfig settings;
    settings.maxSymbolsPerStep = 3;
    const SlidingWindowAsrConfig withLanguage = SlidingWindowAsrConfig::streaming().applyingLanguage(Language::german);
    const SlidingWindowAsrConfig withBoth = withLanguage.applyingTdtConfig(settings);
    EXPECT_EQ(withBoth.language, Language::german);
    EXPECT_EQ(withBoth.tdtConfig, settings);

    // Clearing the language must leave the TDT settings in place. The comparison after it shows
    // that applyingTdtConfig() returned a copy, since withLanguage still has no TDT settings.
    SlidingWindowAsrConfig expected = withBoth;
    expected.language.reset();
    EXPECT_EQ(withBoth.applyingLanguage(std::nullopt), expected);
    expected = SlidingWindowAsrConfig::streaming();
    expected.language = Language::german;
    EXPECT_EQ(withLanguage, expected);
}

TEST(SlidingWindowAsrConfigTest, WindowSamplesTruncatesEachTermAndNeverOverflows) {
    constexpr auto max = std::numeric_limits<std::int64_t>::max();
    constexpr auto min = std::numeric_limits<std::int64_t>::min();
    const double nan = std::nan("");
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double left, chunk, right;
        std::int64_t samples;
    };
    // Each term is multiplied by 16000 and truncated before the sum: 0.00006 s is 0.96 samples, so
    // three of them give 0, where truncating the total of 2.88 would give 2. NaN counts as 0.
    // Terms and sums that leave the 64-bit range stop at its ends, so minus infinity with 11 s and
    // 2 s ends at min + 208000.
    for (const Case& c : std::vector<Case>{
             {2, 11, 2, 240000},
             // 0.48 samples, 176000 and 32000: each term on its own.
             {0.00003, 11, 2, 208000},
             {0.00006, 0.00006, 0.00006, 0},
             {-0.5, 11, 2, 200000},
             {nan, 11, 2, 208000},
             {inf, 11, 2, max},
             {1e300, 1e300, 0, max},
             {-inf, 11, 2, min + 208000},
             {-1e300, -1e300, 0, min},
         }) {
        EXPECT_EQ(withContexts(c.left, c.chunk, c.right).windowSamples(), c.samples)
            << c.left << " + " << c.chunk << " + " << c.right;
    }
}

TEST(SlidingWindowAsrConfigTest, ValidateAdmitsTheModelsLargestWindowOnly) {
    EXPECT_NO_THROW(SlidingWindowAsrConfig::defaultConfig().validate());
    EXPECT_NO_THROW(withContexts(0, 0, 0).validate());
    // 11.0000625 s is 176001 samples; with 32000 on either side the window is one sample over the
    // limit.
    EXPECT_EQ(invalidConfigurationMessage(withContexts(2, 11.0000625, 2)),
              "Invalid configuration: leftContextSeconds + chunkSeconds + rightContextSeconds = 15.0000625s "
              "(240001 samples) exceeds the model's maximum input of 15.0s (240000 samples at 16 kHz)");

    const double nan = std::nan("");
    const double inf = std::numeric_limits<double>::infinity();
    SlidingWindowAsrConfig config;
    config.minContextForConfirmation = -1;
    EXPECT_EQ(invalidConfigurationMessage(config),
              "Invalid configuration: minContextForConfirmation must be a finite, non-negative number of seconds, "
              "not -1.0");
    // A negative or infinite context would otherwise shrink the window sum
    // back under the limit.
    for (const SlidingWindowAsrConfig& refused :
         {withContexts(-2, 11, 2), withContexts(2, nan, 2), withContexts(2, 11, inf), withContexts(-inf, 30, 2)})
        EXPECT_NE(invalidConfigurationMessage(refused), "");
}

TEST(SlidingWindowAsrErrorTest, Descriptions) {
    // The cause travels as an exception pointer, and the text of the exception it holds ends up
    // after the colon of the description.
    const auto cause = std::make_exception_ptr(std::runtime_error("decoder stalled"));
    struct Case {
        SlidingWindowAsrError error;
        SlidingWindowAsrError::Kind kind;
        std::string description;
    };
    using Kind = SlidingWindowAsrError::Kind;
    for (const Case& c : std::vector<Case>{
             {SlidingWindowAsrError::streamAlreadyExists(korvane::AudioSource::system), Kind::streamAlreadyExists,
              "A stream already exists for source: system"},
             {SlidingWindowAsrError::streamAlreadyExists(korvane::AudioSource::microphone), Kind::streamAlreadyExists,
              "A stream already exists for source: microphone"},
             {SlidingWindowAsrError::audioBufferProcessingFailed(cause), Kind::audioBufferProcessingFailed,
              "Audio buffer processing failed: decoder stalled"},
             {SlidingWindowAsrError::audioConversionFailed(std::make_exception_ptr(std::runtime_error("no format"))),
              Kind::audioConversionFailed, "Audio conversion failed: no format"},
             {SlidingWindowAsrError::modelProcessingFailed(cause), Kind::modelProcessingFailed,
              "Model processing failed: decoder stalled"},
             {SlidingWindowAsrError::invalidConfiguration("x"), Kind::invalidConfiguration, "Invalid configuration: x"},
             {SlidingWindowAsrError::modelsNotLoaded(), Kind::modelsNotLoaded, "ASR models have not been loaded"},
             {SlidingWindowAsrError::bufferOverflow(), Kind::bufferOverflow, "Audio buffer overflow occurred"},
         }) {
        EXPECT_EQ(c.error.kind(), c.kind);
        EXPECT_EQ(c.error.errorDescription(), c.description);
        EXPECT_EQ(c.error.localizedDescription(), c.description);
    }
}

TEST(SlidingWindowTranscriptionUpdateTest, TokensFollowTheTimings) {
    korvane::SlidingWindowTranscriptionUpdate update;
    EXPECT_TRUE(update.tokens().empty());
    // tokens() copies the text of every timing in order, "<unk>" included. Unknown tokens have to
    // be left out before the timings are stored if they are not to show up here.
    update.tokenTimings = {{" we", 1, 0.0, 0.08, 0.9f}, {"<unk>", 2, 0.08, 0.16, 0.5f}, {"re", 3, 0.16, 0.24, 1.0f}};
    EXPECT_EQ(update.tokens(), (std::vector<std::string>{" we", "<unk>", "re"}));
}

} // namespace
