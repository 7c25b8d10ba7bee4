/*
 * Checks that each kind of LuxTTS error renders its payload into a fixed sentence, and that the
 * payload can still be read back as separate values. The sentences are compared in full, so
 * rewording one in the error type means changing it here too.
 */
#include "Korvane/TTS/LuxTTS/LuxTtsError.h"

#include <gtest/gtest.h>

namespace korvane {
namespace {

TEST(LuxTtsErrorTest, DescriptionsJoinTheirPayloadsToTheFixedTexts) {
    struct Case {
        LuxTtsError error;
        std::string description;
    };
    // Empty payloads are included on purpose: the text before them stays complete, with its colon
    // and trailing space. In the duration case, 300 features over 400 tokens is 0.75 frames per
    // token, below the one frame the sentence speaks of.
    const Case cases[] = {
        {LuxTtsError::downloadFailed("offline"), "LuxTTS model download failed: offline"},
        {LuxTtsError::modelFileNotFound("gpu/FmDecoder.mlmodelc"),
         "LuxTTS model file not found: gpu/FmDecoder.mlmodelc"},
        {LuxTtsError::corruptedModel("vocoder/Vocoder282.mlmodelc", "bad program"),
         "LuxTTS model vocoder/Vocoder282.mlmodelc failed to load: bad program"},
        {LuxTtsError::tokenizerFailed(""), "LuxTTS tokenizer failure: "},
        {LuxTtsError::invalidPromptAudio("no samples"), "LuxTTS prompt audio invalid: no samples"},
        {LuxTtsError::inputTooLong("x"), "LuxTTS input exceeds the fixed CoreML shape bucket: x"},
        {LuxTtsError::degenerateDuration(300, 400),
         "LuxTTS duration estimate is degenerate: features length 300 < token count 400 yields < 1 frame per "
         "token, which would collapse every frame onto the pad slot (prompt too short or too many tokens)"},
        {LuxTtsError::inferenceFailed("Vocoder555", ""), "LuxTTS inference failed at Vocoder555: "},
        {LuxTtsError::notInitialized(), "LuxTTS is not initialized. Call initialize() first."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.localizedDescription(), c.description);
        // what() must carry the same text, so a handler that knows just std::exception reports the
        // full description.
        EXPECT_STREQ(c.error.what(), c.description.c_str());
        EXPECT_EQ(c.error.typeName(), "LuxTtsError");
    }
}

TEST(LuxTtsErrorTest, CasesKeepTheirPayloads) {
    const auto degenerate = LuxTtsError::degenerateDuration(3, 4);
    EXPECT_EQ(degenerate.kind(), LuxTtsError::Kind::degenerateDuration);
    EXPECT_EQ(degenerate.featuresLength(), 3);
    EXPECT_EQ(degenerate.tokensCount(), 4);
    // With two strings, message() returns the first one, here the stage, and underlying() the
    // cause.
    const auto inference = LuxTtsError::inferenceFailed("FmDecoder step 2", "no v output");
    EXPECT_EQ(inference.message(), "FmDecoder step 2");
    EXPECT_EQ(inference.underlying(), "no v output");
}

} // namespace
} // namespace korvane
