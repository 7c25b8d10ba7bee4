/*
 * Checks which offline recognizer settings a sliding window configuration yields: the default
 * preset gives exactly the default ASR configuration.
 */
#include "Korvane/ASR/ASRConfig.h"
#include "Korvane/Streaming/SlidingWindowAsrConfig.h"

#include <gtest/gtest.h>

namespace {

TEST(SlidingWindowAsrConfigRecognizerTest, DecodingSettingsForTheOfflineRecognizer) {
    const korvane::ASRConfig built = korvane::SlidingWindowAsrConfig::defaultConfig().asrConfig();
    EXPECT_EQ(built, korvane::ASRConfig(16000, korvane::TdtConfig::defaultConfig(), 1024, 4, true, 480000, std::nullopt,
                                        false, true, 0.5, true));
    EXPECT_EQ(built, korvane::ASRConfig::defaultConfig());

    // Custom TDT settings must pass through unchanged, while the streaming threshold keeps its
    // default of 480000.
    korvane::TdtConfig settings;
    settings.maxSymbolsPerStep = 3;
    const korvane::ASRConfig own = korvane::SlidingWindowAsrConfig::streaming().applyingTdtConfig(settings).asrConfig();
    EXPECT_EQ(own.tdtConfig, settings);
    EXPECT_EQ(own.streamingThreshold, 480000);
}

} // namespace
