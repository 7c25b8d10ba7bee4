/*
 * Checks that each ASRError factory produces the right kind and fixed message, and that the error
 * can be thrown, caught as the package's base Error and taken apart again. Messages combine fixed
 * text with the payload, and for wrapped exceptions with the text of the underlying one.
 */
#include "Korvane/ASR/ASRError.h"

#include <gtest/gtest.h>

#include <stdexcept>

using korvane::ASRError;

TEST(ASRError, DescriptionsAreTheFixedTexts) {
    // Both wrapping cases share this exception; its what() text ends up after the colon in their
    // messages.
    const auto underlying = std::make_exception_ptr(std::runtime_error("The file is damaged."));
    struct Case {
        ASRError error;
        ASRError::Kind kind;
        std::string description;
    };
    // unsupportedPlatform is the one case whose message is the caller's text alone, with no
    // prefix.
    const std::vector<Case> cases = {
        {ASRError::processingFailed("Encoder output has no frames"), ASRError::Kind::processingFailed,
         "ASR processing failed: Encoder output has no frames"},
        {ASRError::unsupportedPlatform("Needs a newer system"), ASRError::Kind::unsupportedPlatform,
         "Needs a newer system"},
        {ASRError::streamingConversionFailed(underlying), ASRError::Kind::streamingConversionFailed,
         "Streaming audio conversion failed: The file is damaged."},
        {ASRError::fileAccessFailed("/tmp/a b.wav", underlying), ASRError::Kind::fileAccessFailed,
         "Failed to access audio file at /tmp/a b.wav: The file is damaged."},
        {ASRError::encoderInstantiationFailed("no program"), ASRError::Kind::encoderInstantiationFailed,
         "Encoder ANE program failed to instantiate: no program"},
        {ASRError::notInitialized(), ASRError::Kind::notInitialized,
         "AsrManager not initialized. Call initialize() first."},
        {ASRError::invalidAudioData(), ASRError::Kind::invalidAudioData,
         "Invalid audio data provided. Must be at least 300ms of 16kHz audio."},
        {ASRError::modelLoadFailed(), ASRError::Kind::modelLoadFailed, "Failed to load Parakeet CoreML models."},
        {ASRError::modelCompilationFailed(), ASRError::Kind::modelCompilationFailed,
         "CoreML model compilation failed after recovery attempts."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.error.kind(), c.kind);
        EXPECT_EQ(c.error.localizedDescription(), c.description);
        // what() and localizedDescription() must agree, so handlers that know only std::exception
        // see the same text.
        EXPECT_STREQ(c.error.what(), c.description.c_str());
        EXPECT_EQ(c.error.typeName(), "ASRError");
    }
}

TEST(ASRError, IsAPackageErrorCarryingItsPayload) {
    try {
        throw ASRError::fileAccessFailed("/x.wav", std::make_exception_ptr(std::runtime_error("gone")));
    } catch (const korvane::Error& error) {
        const auto* asr = dynamic_cast<const ASRError*>(&error);
        ASSERT_NE(asr, nullptr);
        // std::get throws if the variant holds another case, which would fail the test.
        const auto& payload = std::get<ASRError::FileAccessFailed>(asr->errorCase());
        EXPECT_EQ(payload.url, "/x.wav");
        // The wrapped exception keeps its original type and can be rethrown by whoever receives
        // the error.
        EXPECT_THROW(std::rethrow_exception(payload.underlying), std::runtime_error);
    }
}
