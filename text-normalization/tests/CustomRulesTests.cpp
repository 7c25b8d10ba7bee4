/*
 * Exercises the list of spoken-to-written rules directly, from adding through lookup to removal. A
 * lookup trims its text and must then match a whole key, whatever the case of the letters. Adding
 * a key that is already there replaces its written form, so the count grows only with new keys.
 */
#include "custom_rules/CustomRules.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace textnorm::custom_rules {
namespace {

// The list is process-wide; every case starts and ends with it empty.
class CustomRules : public ::testing::Test {
protected:
    void SetUp() override { clearRules(); }
    void TearDown() override { clearRules(); }
};

TEST_F(CustomRules, SpokenFormsAreOneKeyInAnyCase) {
    addRule("Gee Pee You", "GPU");
    // Same key once case is ignored, so this replaces the written form and the count stays at 1.
    addRule("gee pee you", "G.P.U.");
    EXPECT_EQ(ruleCount(), 1u);
    EXPECT_EQ(parse("  GEE PEE YOU  "), "G.P.U.");
    // Only the ends are trimmed. The doubled blank inside is kept, and the text no longer equals
    // the key.
    EXPECT_EQ(parse("gee  pee you"), std::nullopt);
    EXPECT_EQ(parse("gee pee"), std::nullopt);
    EXPECT_TRUE(removeRule("GEE PEE YOU"));
    EXPECT_FALSE(removeRule("GEE PEE YOU"));
    EXPECT_EQ(ruleCount(), 0u);
    EXPECT_EQ(parse("gee pee you"), std::nullopt);
}

TEST_F(CustomRules, FirstMatchInInsertionOrderAndReplacementKeepsPlace) {
    addRule("\u00C9t\u00E9", "summer");
    addRule("a b", "AB");
    // É and é differ only in case, so this is the first key again: case is ignored beyond ASCII
    // too, and three adds leave two rules.
    addRule("\u00E9t\u00E9", "SUMMER");
    EXPECT_EQ(ruleCount(), 2u);
    EXPECT_EQ(parse("\u00C9T\u00C9"), "SUMMER");
    EXPECT_EQ(parse("A B"), "AB");
    // A key with white space at its ends is stored, but lookups are trimmed.
    addRule(" padded ", "P");
    EXPECT_EQ(ruleCount(), 3u);
    EXPECT_EQ(parse(" padded "), std::nullopt);
}

TEST_F(CustomRules, EmptySpokenFormMatchesBlankText) {
    EXPECT_EQ(parse(""), std::nullopt);
    addRule("", "nothing");
    EXPECT_EQ(parse(""), "nothing");
    EXPECT_EQ(parse(" \t"), "nothing");
    EXPECT_EQ(parse("x"), std::nullopt);
    clearRules();
    // Clearing a list that is already empty must do no harm.
    clearRules();
    EXPECT_EQ(ruleCount(), 0u);
}

TEST_F(CustomRules, ChangesAndLookupsFromManyThreads) {
    // No thread removes this rule, so every lookup of it must succeed, and it is the one rule left
    // at the end.
    addRule("shared rule", "kept");
    // Atomic because several threads may set it at once; it is asserted only after they have been
    // joined.
    std::atomic<bool> sawWrongResult = false;
    std::vector<std::thread> threads;
    for (int thread = 0; thread < 8; ++thread) {
        threads.emplace_back([thread, &sawWrongResult] {
            const std::string spoken = "rule " + std::to_string(thread);
            for (int round = 0; round < 300; ++round) {
                addRule(spoken, std::to_string(round));
                // The key belongs to this thread alone, so the lookup must return the value just
                // stored, whatever the other threads do to the list.
                if (parse(spoken) != std::to_string(round)) sawWrongResult = true;
                if (parse("Shared Rule") != "kept") sawWrongResult = true;
                (void)ruleCount();
                if (!removeRule(spoken)) sawWrongResult = true;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_FALSE(sawWrongResult);
    EXPECT_EQ(ruleCount(), 1u);
}

} // namespace
} // namespace textnorm::custom_rules
