// The Morrant family's fixed parts: variants, constants and every error
// message.
#include "Korvane/ModelHub/DownloadError.h"
#include "Korvane/TTS/Morrant/MorrantConstants.h"
#include "Korvane/TTS/Morrant/MorrantError.h"
#include "Korvane/TTS/Morrant/MorrantVariant.h"
#include "platform/foundation/DomainError.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace korvane {
namespace {

// Pins the names, numbers and messages that the rest of the Morrant code and its callers build on,
// so that changing one shows up as a failed test. The variant and message tests walk a table with
// one row per case, while the others compare single values. The tests share no state and load no
// model.
TEST(MorrantVariant, NamesRepositoriesAndChannels) {
    const struct {
        MorrantVariant variant;
        std::string_view raw;
        Repo repo;
        int channels;
        std::string_view folder;
    } cases[] = {
        {MorrantVariant::micro, "micro", Repo::morrantMicro, 192, "morrant-v2-coreml/micro"},
        {MorrantVariant::nano, "nano", Repo::morrantNano, 128, "morrant-v2-coreml/nano"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MorrantVariants::rawValue(c.variant), c.raw);
        EXPECT_EQ(MorrantVariants::subdirectory(c.variant), c.raw);
        EXPECT_EQ(MorrantVariants::fromRawValue(c.raw), c.variant);
        EXPECT_EQ(MorrantVariants::repo(c.variant), c.repo);
        EXPECT_EQ(folderName(c.repo), c.folder);
        EXPECT_EQ(MorrantConstants::interChannels(c.variant), c.channels);
    }
    // Matching is on the whole string: other capitals, a trailing space, an empty string and an
    // unknown name all give no variant, with nothing trimmed or folded.
    for (std::string_view other : {"Micro", "nano ", "", "pico"})
        EXPECT_EQ(MorrantVariants::fromRawValue(other), std::nullopt) << other;
    EXPECT_EQ(MorrantVariants::allCases.front(), MorrantVariant::micro);
}

TEST(MorrantConstants, FramesAndFade) {
    // The sizes ascend and end at maxFrames, so each accepted total has a bucket; 1025 frames
    // already need the one of 2048.
    EXPECT_EQ(MorrantConstants::frameBuckets, (std::array<int, 8>{256, 384, 512, 640, 768, 896, 1024, 2048}));
    EXPECT_EQ(MorrantConstants::maxFrames, 2048);
    // The synthesizer cuts this product to an int, so a result just under 120 would shorten the
    // fade to 119 samples.
    EXPECT_EQ(MorrantConstants::sampleRate * MorrantConstants::edgeFadeMs / 1000.0, 120.0);
    EXPECT_EQ(MorrantConstants::hopLength, 256);
    EXPECT_EQ(MorrantConstants::encoderTokens, 512);
    // 240 scalars with blanks around them make at most 481 ids, which fits the 512 encoder
    // positions.
    EXPECT_EQ(MorrantConstants::maxPhonemeChunkChars, 240);
    // The suffix matters: a double 0.667 would not compare equal to the float.
    EXPECT_EQ(MorrantConstants::defaultNoiseScale, 0.667f);
}

// The loop knows only the rows written here, so a new kind of error needs a row of its own to be
// covered.
TEST(MorrantError, EveryCaseHasItsMessage) {
    const struct {
        MorrantError error;
        MorrantError::Kind kind;
        std::string text;
    } cases[] = {
        {MorrantError::downloadFailed("x"), MorrantError::Kind::downloadFailed, "Morrant model download failed: x"},
        {MorrantError::modelFileNotFound("encoder.mlmodelc"), MorrantError::Kind::modelFileNotFound,
         "Morrant model file not found: encoder.mlmodelc"},
        {MorrantError::corruptedModel("synthesizer_f256.mlmodelc", "bad"), MorrantError::Kind::corruptedModel,
         "Morrant model synthesizer_f256.mlmodelc failed to load: bad"},
        {MorrantError::phonemizationFailed("p"), MorrantError::Kind::phonemizationFailed,
         "Morrant phonemization failed: p"},
        {MorrantError::inputProcessingFailed("no speakable phonemes in input"),
         MorrantError::Kind::inputProcessingFailed, "Morrant input processing failed: no speakable phonemes in input"},
        {MorrantError::durationOverflow(3000, 2048), MorrantError::Kind::durationOverflow,
         "Predicted duration 3000 frames exceeds the largest bucket (2048); shorten the input chunk."},
        {MorrantError::predictionFailed("missing output 'logw'"), MorrantError::Kind::predictionFailed,
         "Morrant CoreML prediction failed: missing output 'logw'"},
        {MorrantError::notInitialized(), MorrantError::Kind::notInitialized,
         "Morrant backend is not initialized; call initialize() first."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.localizedDescription(), c.text);
        // what() has to give the same words as the description, so a handler that knows only
        // std::exception reports the same message.
        EXPECT_STREQ(c.error.what(), c.text.c_str());
        EXPECT_EQ(c.error.kind(), c.kind) << c.text;
        EXPECT_EQ(c.error.typeName(), "MorrantError");
    }
}

// These are the texts predict puts inside predictionFailed: a runtime_error reading "plain" ends
// as "Morrant CoreML prediction failed: plain". A MorrantError is shown by its case and labelled
// values instead of its message, with strings in quotes.
TEST(MorrantError, CaughtFailuresReadWithTheirTypeOrCase) {
    // The generic parameter keeps the concrete type of each error, which the exception pointer
    // needs; a base class parameter would slice it off.
    const auto textOf = [](auto error) { return MorrantError::debugText(std::make_exception_ptr(error)); };
    EXPECT_EQ(textOf(MorrantError::durationOverflow(3000, 2048)),
              "MorrantError.durationOverflow(frames: 3000, maxFrames: 2048)");
    EXPECT_EQ(textOf(MorrantError::corruptedModel("a", "b")), "MorrantError.corruptedModel(\"a\", underlying: \"b\")");
    EXPECT_EQ(textOf(MorrantError::notInitialized()), "MorrantError.notInitialized");
    // The expected text is built from what(), so this checks the wrapping and leaves the wording
    // of DownloadError free to change.
    EXPECT_EQ(textOf(DownloadError::modelNotFound("encoder.mlmodelc")),
              "DownloadError(\"" + std::string(DownloadError::modelNotFound("encoder.mlmodelc").what()) + "\")");
    EXPECT_EQ(textOf(platform::foundation::DomainError("NSCocoaErrorDomain", 4, "gone")),
              "Error Domain=NSCocoaErrorDomain Code=4 \"gone\"");
    // An exception with no special form is given by its message alone, without a type name.
    EXPECT_EQ(textOf(std::runtime_error("plain")), "plain");
}

} // namespace
} // namespace korvane
