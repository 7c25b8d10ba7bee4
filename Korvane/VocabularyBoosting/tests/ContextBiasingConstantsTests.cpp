/*
 * Checks how the biasing defaults react to environment variables and how a vocabulary's size picks
 * its rescorer settings. The override tests write values through a scoped environment object and
 * then call a static getter, so a set or unset must come before the read it is meant to affect. A
 * value that cannot be parsed gives the same result as an unset variable. The size bands are
 * looked up directly, without the environment.
 */
#include "Korvane/VocabularyBoosting/ContextBiasingConstants.h"

#include "platform/testing/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using korvane::ContextBiasingConstants;
using korvane::VocabSizeConfig;

// The default is 1, so a row expecting 1 is a refused value. The whole string must be an optional
// sign plus decimal digits: 007 is 7, not octal, and 2.0 is refused rather than cut to 2. One past
// the 64-bit maximum also gives the default instead of being clamped.
TEST(ContextBiasingConstantsTest, IntegerOverrideMustBeASignAndDigitsOnly) {
    struct Case {
        std::string value;
        std::int64_t expected;
    };
    const std::vector<Case> cases = {
        {"+2", 2},
        {"-1", -1},
        {"007", 7},
        {"2.0", 1},
        {" 2", 1},
        {"2 ", 1},
        {"", 1},
        {"+", 1},
        {"-", 1},
        {"+-1", 1},
        {"0x10", 1},
        {"9223372036854775807", 9223372036854775807},
        {"-9223372036854775808", INT64_MIN},
        {"9223372036854775808", 1},
    };
    platform::testing::ScopedEnvironment environment;
    for (const auto& c : cases) {
        environment.set("KORV_CBW_TAPER_PIVOT", c.value);
        EXPECT_EQ(ContextBiasingConstants::defaultShortTermCbwTaperPivot(), c.expected) << '"' << c.value << '"';
    }
    environment.unset("KORV_CBW_TAPER_PIVOT");
    EXPECT_EQ(ContextBiasingConstants::defaultShortTermCbwTaperPivot(), 1);
}

TEST(ContextBiasingConstantsTest, FloatOverrideMustParseAsAWhole) {
    struct Case {
        std::string value;
        float expected;
    };
    // Here 2.0 is the default and marks a refused value. A space at either end or a decimal comma
    // refuses the whole string, so "1,5" does not become 1.
    const std::vector<Case> cases = {
        {"3", 3.0f},  {"+1.5", 1.5f}, {"-0.25", -0.25f}, {"1e1", 10.0f}, {" 3", 2.0f},
        {"3 ", 2.0f}, {"", 2.0f},     {"abc", 2.0f},     {"1,5", 2.0f},
    };
    platform::testing::ScopedEnvironment environment;
    for (const auto& c : cases) {
        environment.set("KORV_CBW_TAPER_EXP", c.value);
        EXPECT_EQ(ContextBiasingConstants::defaultShortTermCbwTaperExponent(), c.expected) << '"' << c.value << '"';
    }
    environment.unset("KORV_CBW_TAPER_EXP");
    EXPECT_EQ(ContextBiasingConstants::defaultShortTermCbwTaperExponent(), 2.0f);
}

TEST(ContextBiasingConstantsTest, BooleanOverrideKnowsFourWordsEachWay) {
    struct Case {
        std::string value;
        bool expected;
    };
    // Words match in any letter case, but a leading space spoils the match. An unrecognised or
    // empty value gives the default, true, so it cannot switch the feature off.
    const std::vector<Case> cases = {
        {"OFF", false}, {"No", false},   {"0", false}, {"false", false}, {"on", true},
        {"YES", true},  {"maybe", true}, {"2", true},  {" off", true},   {"", true},
    };
    platform::testing::ScopedEnvironment environment;
    environment.set("KORV_SPOTTER_RESCUE", "off");
    // The name is case-sensitive.
    environment.set("korv_spotter_rescue", "off");
    environment.unset("KORV_SPOTTER_RESCUE");
    EXPECT_TRUE(ContextBiasingConstants::defaultSpotterRescueEnabled());
    for (const auto& c : cases) {
        environment.set("KORV_SPOTTER_RESCUE", c.value);
        EXPECT_EQ(ContextBiasingConstants::defaultSpotterRescueEnabled(), c.expected) << '"' << c.value << '"';
    }
}

TEST(ContextBiasingConstantsTest, EveryReadSeesTheEnvironmentAsItIsNow) {
    platform::testing::ScopedEnvironment environment;
    environment.unset("KORV_SPOTTER_MIN_SIM");
    environment.unset("KORV_SPOTTER_MIN_SIM_MULTI");
    EXPECT_EQ(ContextBiasingConstants::defaultSpotterRescueMinSimilarity(), 0.0f);
    EXPECT_EQ(ContextBiasingConstants::defaultSpotterRescueMultiWordMinSimilarity(), 0.0f);
    environment.set("KORV_SPOTTER_MIN_SIM", "0.35");
    EXPECT_EQ(ContextBiasingConstants::defaultSpotterRescueMinSimilarity(), 0.35f);
    // A value cached by the read above would still be 0.35 after this change.
    environment.set("KORV_SPOTTER_MIN_SIM", "0.6");
    EXPECT_EQ(ContextBiasingConstants::defaultSpotterRescueMinSimilarity(), 0.6f);
    environment.set("KORV_SPOTTER_MIN_SIM_MULTI", "0.7");
    EXPECT_EQ(ContextBiasingConstants::defaultSpotterRescueMultiWordMinSimilarity(), 0.7f);
}

TEST(ContextBiasingConstantsTest, VocabularySizeBandsIncludeTheirUpperEdge) {
    const std::vector<std::pair<std::int64_t, float>> cases = {
        {0, 0.50f}, {10, 0.50f}, {11, 0.55f}, {100, 0.55f}, {101, 0.60f}, {100000, 0.60f},
    };
    // Sizes 10 and 100 still belong to the lower band, while 11 and 101 start the next one.
    for (const auto& [size, similarity] : cases) {
        EXPECT_EQ(ContextBiasingConstants::rescorerConfig(size), (VocabSizeConfig{similarity, 4.5f})) << size;
    }
}

} // namespace
