/*
 * Checks how the prompt id, the language and the forced prefix steer a manager's decoding. The
 * scripted models yield a token only at a given encoder frame and decoder step, so a wrong prompt
 * or a missing seed shows up as a different transcript. Where log lines matter, the run joins each
 * observed value into one string, which is compared before the captured messages.
 */
#include "MultilingualManagerFixture.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace korvane::testing {
namespace {

// Logged by loadModels, so it leads the exact message lists below.
constexpr const char* initialized = "Nemotron multilingual manager initialized from shared models (1120ms chunks).";

std::string languageOf(const StreamingNemotronMultilingualAsrManager& manager) {
    return manager.detectedLanguage().value_or("none");
}

class MultilingualLanguagePromptTest : public MultilingualVariantTest {};

TEST_F(MultilingualLanguagePromptTest, PromptIdsComeFromTheLanguageOrTheCaller) {
    // With "en" as the only entry, any other language has to fall back to the default prompt id,
    // 101.
    const auto folder = writeFolder({}, [](MultilingualModelFolder& f) { f.promptDictionaryJson = R"({"en": 1})"; });
    const LoggedRun run = logged([&] {
        Manager manager;
        manager.loadModels(folder);
        std::string seen;
        manager.setLanguage(std::nullopt);
        seen += std::to_string(manager.promptId()) + ";";
        manager.setPromptId(7);
        seen += std::to_string(manager.promptId()) + ";";
        // The language replaces the 7 the caller had set; the last of the two calls wins.
        manager.setLanguage("en");
        seen += std::to_string(manager.promptId()) + ";";
        // The nearest values outside the signed 32-bit range, 2^31 and -2^31 - 1. The lower limit
        // itself, set afterwards, is accepted.
        for (const std::int64_t outside : {std::int64_t{1} << 31, -(std::int64_t{1} << 31) - 1})
            seen += failure([&] { manager.setPromptId(outside); }) + ";";
        manager.setPromptId(-(std::int64_t{1} << 31));
        return seen + std::to_string(manager.promptId());
    });
    EXPECT_EQ(run.outcome, "101;7;1;ASR processing failed: Prompt id 2147483648 does not fit in 32 bits;"
                           "ASR processing failed: Prompt id -2147483649 does not fit in 32 bits;-2147483648");
    if (!run.messages) GTEST_SKIP() << "no private mount namespace for a journal socket";
    // Ids given through setPromptId leave no message; only those derived from a language do.
    EXPECT_EQ(run.of(category), (std::vector<std::string>{initialized, "Prompt id set to 101 for language auto",
                                                          "Prompt id set to 1 for language en"}));
}

TEST_F(MultilingualLanguagePromptTest, APromptSetBetweenTwoCallsReachesTheNextChunk) {
    // Frames of prompt 2 start at 200: the word at 215 is found only when
    // the second chunk's encoder got prompt 2, the one at 15 only when it
    // did not.
    auto manager = loaded({{{1, 1}, 5}, {{215, 2}, 6}, {{15, 2}, 7}}, [](MultilingualModelFolder& f) {
        // The shift is added once per prompt id: the second chunk's frame 15 becomes 2 * 100 + 15
        // = 215 under prompt 2. The stream therefore needs more than 215 frames.
        f.promptFrameShift = 100;
        f.streamFrames = 250;
    });
    manager->setPromptId(0);
    // Exactly one chunk, so it is decoded under prompt 0 before the prompt changes.
    manager->process(tone(chunk));
    manager->setPromptId(2);
    manager->process(tone(chunk));
    EXPECT_EQ(manager->finish(), "hello");
}

TEST_F(MultilingualLanguagePromptTest, TheForcedPrefixSeedsTheDecoderWithTheLanguageTag) {
    // Unseeded, frame 0 gives "hel" then "world"; seeded with a tag it
    // starts at step 2, "world" alone.
    const MultilingualScript script{{{0, 1}, 5}, {{0, 2}, 7}};
    const auto folder = writeFolder(script, [](MultilingualModelFolder& f) { f.withDecoder = true; });
    const LoggedRun run = logged([&] {
        Manager manager;
        manager.loadModels(folder);
        std::string seen;
        // No language is set yet, so enabling the prefix seeds nothing and the detected language
        // stays empty.
        manager.setForcedPrefix(true);
        seen += languageOf(manager) + ";";
        // Seeds at once: the tag's language is reported before any audio arrives.
        manager.setLanguage("de");
        seen += languageOf(manager) + ";";
        manager.process(tone(chunk));
        seen += manager.finish() + ";";
        // A reset forgets the detected language and seeds it again.
        manager.reset();
        seen += languageOf(manager) + ";";
        manager.process(tone(chunk));
        seen += manager.finish() + ";";
        // A language without a tag leaves the fresh states alone.
        manager.setLanguage("xx");
        // Needed to drop the decoder state seeded for "de"; the new language alone finds no tag to
        // seed with.
        manager.reset();
        manager.process(tone(chunk));
        seen += manager.finish() + ";" + languageOf(manager) + ";";
        manager.setForcedPrefix(false);
        return seen + std::to_string(manager.forcedPrefixEnabled());
    });
    EXPECT_EQ(run.outcome, "none;de;world;de;world;hel world;none;0");
    if (!run.messages) GTEST_SKIP() << "no private mount namespace for a journal socket";
    const std::string seeded = "Forced prefix: seeded decoder with lang-tag token id 9 for de";
    const std::string noTag = "Forced prefix: no lang-tag token for xx; skipping seed";
    // Each seeding attempt logs once. "de" is tried by setLanguage and again by reset, and so is
    // "xx", hence the repeated lines.
    EXPECT_EQ(run.of(category),
              (std::vector<std::string>{initialized, "Forced prefix enabled", "Prompt id set to 101 for language de",
                                        seeded, seeded, "Prompt id set to 101 for language xx", noTag, noTag,
                                        "Forced prefix disabled"}));
}

TEST_F(MultilingualLanguagePromptTest, ADecoderWithoutStateOutputsSeedsNothing) {
    const MultilingualScript script{{{0, 1}, 5}, {{0, 2}, 7}};
    const auto folder = writeFolder(script, [](MultilingualModelFolder& f) {
        f.withDecoder = true;
        // Without these outputs there is no decoder state to take over from the tag step.
        f.omitDecoderStateOutputs = true;
    });
    const LoggedRun run = logged([&] {
        Manager manager;
        manager.loadModels(folder);
        manager.setLanguage("de");
        // The order is reversed from the test above: the language is already known when the prefix
        // is switched on.
        manager.setForcedPrefix(true);
        manager.process(tone(chunk));
        return manager.finish() + ";" + languageOf(manager);
    });
    // "hel" at step 1 shows that decoding began unseeded, and "none" that the language is not
    // reported as detected when its seed failed.
    EXPECT_EQ(run.outcome, "hel world;none");
    if (!run.messages) GTEST_SKIP() << "no private mount namespace for a journal socket";
    EXPECT_TRUE(run.logged(category, "Forced prefix: decoder did not return h_out/c_out; skipping"));
}

} // namespace
} // namespace korvane::testing
