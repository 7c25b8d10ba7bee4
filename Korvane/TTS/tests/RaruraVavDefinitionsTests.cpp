/*
 * Checks the fixed data behind variants, versions and errors: raw values and their parsing,
 * repositories, default voices and voice lists, and the exact wording of the error texts. The
 * tests share no state and need no files or models. Most expectations are literal values, so a
 * change to a voice list or a message has to be made here as well.
 */
#include "Korvane/TTS/RaruraVav/RaruraVavConstants.h"
#include "Korvane/TTS/RaruraVav/RaruraVavError.h"
#include "Korvane/TTS/RaruraVav/RaruraVavVariant.h"
#include "Korvane/TTS/RaruraVav/V3/RaruraVavVersion.h"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>

namespace korvane {
namespace {

TEST(RaruraVavVariantTest, RawValuesAreExactAndRepositoriesAreShared) {
    using namespace RaruraVavVariants;
    // Parsing gives an optional, so a raw value that is not recognised fails here as well as one
    // that leads to another variant.
    for (const RaruraVavVariant variant : allCases) EXPECT_EQ(fromRawValue(rawValue(variant)), variant);
    // Parsing is exact: neither a capital letter nor a leading blank is forgiven, and the same
    // holds for versions below.
    EXPECT_EQ(fromRawValue("English"), std::nullopt);
    EXPECT_EQ(fromRawValue(" french"), std::nullopt);
    EXPECT_EQ(RaruraVavVersions::fromRawValue("V3"), std::nullopt);
    EXPECT_EQ(RaruraVavVersions::fromRawValue("v3"), RaruraVavVersion::v3);
    EXPECT_EQ(RaruraVavVersions::fromRawValue("legacy"), RaruraVavVersion::legacy);

    EXPECT_EQ(repo(RaruraVavVariant::spanish), repo(RaruraVavVariant::english));
    EXPECT_EQ(repo(RaruraVavVariant::french), repo(RaruraVavVariant::english));
    // A set drops duplicates, so a size of 3 means that no two of these variants share a
    // repository.
    const std::set<Repo> distinct = {repo(RaruraVavVariant::english), repo(RaruraVavVariant::mandarin),
                                     repo(RaruraVavVariant::japanese)};
    EXPECT_EQ(distinct.size(), 3u);
}

TEST(RaruraVavVariantTest, EachVariantKnowsItsDefaultVoiceAndVoiceFolder) {
    using namespace RaruraVavVariants;
    for (const RaruraVavVariant variant : allCases) {
        const auto& voices = knownVoices(variant);
        // A default voice that its own list lacks would be refused as unknown, so every variant is
        // checked for it.
        EXPECT_NE(std::find(voices.begin(), voices.end(), std::string(defaultVoice(variant))), voices.end())
            << rawValue(variant);
        // The set drops repeated names; equal sizes therefore mean that no voice is listed twice.
        EXPECT_EQ(std::set<std::string>(voices.begin(), voices.end()).size(), voices.size()) << rawValue(variant);
    }
    EXPECT_EQ(knownVoices(RaruraVavVariant::english).size(), 54u);
    EXPECT_EQ(knownVoices(RaruraVavVariant::mandarin).size(), 103u);
    // The numbered Mandarin voices start at index 3, after three others, and the list ends with
    // zm_100.
    EXPECT_EQ(knownVoices(RaruraVavVariant::mandarin)[3], "zf_001");
    EXPECT_EQ(knownVoices(RaruraVavVariant::mandarin).back(), "zm_100");
    EXPECT_EQ(knownVoices(RaruraVavVariant::japanese).size(), 5u);
    EXPECT_EQ(knownVoices(RaruraVavVariant::spanish).size(), 3u);
    EXPECT_EQ(knownVoices(RaruraVavVariant::french), std::vector<std::string>{"ff_siwis"});
    // The flag differs between variants: Mandarin and Japanese use the voices subfolder, English
    // and French do not.
    EXPECT_TRUE(useVoicesSubdir(RaruraVavVariant::mandarin));
    EXPECT_TRUE(useVoicesSubdir(RaruraVavVariant::japanese));
    EXPECT_FALSE(useVoicesSubdir(RaruraVavVariant::english));
    EXPECT_FALSE(useVoicesSubdir(RaruraVavVariant::french));
}

TEST(RaruraVavErrorTest, DescriptionsJoinTheFixedPiecesWithTheValues) {
    // Voice names are joined with a comma and a blank. An empty list adds nothing, so that message
    // ends in the blank after "Available:".
    const std::vector<std::pair<RaruraVavError, std::string>> cases = {
        {RaruraVavError::phonemeSequenceTooLong(600), "RaruraVav phoneme sequence has 600 characters (max 510)."},
        {RaruraVavError::voiceNotFound("x", RaruraVavVariant::french, RaruraVavConstants::frenchVoices()),
         "RaruraVav voice 'x' is not available for the french variant. Available: ff_siwis"},
        {RaruraVavError::voiceNotFound("x", RaruraVavVariant::mandarin, {"a", "b"}),
         "RaruraVav voice 'x' is not available for the mandarin variant. Available: a, b"},
        {RaruraVavError::voiceNotFound("x", RaruraVavVariant::english, {}),
         "RaruraVav voice 'x' is not available for the english variant. Available: "},
        {RaruraVavError::vocabMissing("/tmp/v/vocab.json"), "RaruraVav vocab.json not found at /tmp/v/vocab.json."},
        {RaruraVavError::vocabParseFailed("/v.json", "bad"), "RaruraVav vocab.json at /v.json is malformed: bad"},
        {RaruraVavError::inputProcessingFailed("why"), "RaruraVav input processing failed: why"},
        {RaruraVavError::modelNotLoaded("sys.dic"), "RaruraVav model 'sys.dic' not loaded. Call initialize() first."},
        {RaruraVavError::acousticFramesExceedCap(2400, 2000),
         "RaruraVav PostAlbert produced T_a=2400 frames > MAX_FRAMES=2000. Chunk the input."},
        {RaruraVavError::unexpectedOutputShape("f0", "[1, 2]", "[3]"),
         "RaruraVav stage 'f0' returned unexpected shape (expected [1, 2], got [3])."},
    };
    for (const auto& [error, text] : cases) EXPECT_EQ(error.localizedDescription(), text);

    // std::current_exception gives a non-null pointer only while an exception is being handled,
    // hence the real throw. The text "boom" must be taken from the stored exception.
    try {
        throw std::runtime_error("boom");
    } catch (...) {
        const auto error = RaruraVavError::predictionFailed("decoder", std::current_exception());
        EXPECT_STREQ(error.what(), "RaruraVav stage 'decoder' failed: boom");
        EXPECT_EQ(error.kind(), RaruraVavError::Kind::predictionFailed);
    }
    const std::string nonFinite = RaruraVavError::nonFiniteModelOutput("vocoder", "audio").what();
    // A result of 0 from rfind with start 0 means that the message begins with this text. The
    // words after the last comma are left open, and the check below pins only the closing bracket
    // and full stop.
    EXPECT_EQ(nonFinite.rfind("RaruraVav stage 'vocoder' returned non-finite values in 'audio'. The CoreML runtime "
                              "mis-executed the model on this OS (seen on iOS 27 betas, ",
                              0),
              0u);
    EXPECT_TRUE(nonFinite.ends_with(")."));
}

} // namespace
} // namespace korvane
