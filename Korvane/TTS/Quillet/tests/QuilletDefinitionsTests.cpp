// The Quillet family's fixed values: error texts, versions with their
// voices, precision variants with their repositories.
#include "Korvane/ModelHub/Repo.h"
#include "Korvane/TTS/Quillet/QuilletError.h"
#include "Korvane/TTS/Quillet/QuilletVariant.h"
#include "Korvane/TTS/Quillet/QuilletVersion.h"
#include "Korvane/TTS/Quillet/QuilletVoice.h"

#include <gtest/gtest.h>

namespace korvane {
namespace {

// The texts are compared whole, since callers see them as they stand. Each case goes through both
// the description and what(), so code that catches a plain std::exception reads the same message.
TEST(QuilletDefinitions, EveryErrorHasItsText) {
    const std::pair<QuilletError, std::string> cases[] = {
        {QuilletError::downloadFailed("no route"), "Quillet model download failed: no route"},
        {QuilletError::modelFileNotFound("QuilletText.mlmodelc"), "Quillet model file not found: QuilletText.mlmodelc"},
        {QuilletError::corruptedModel("QuilletAcoustic.mlmodelc", "bad program"),
         "Quillet model QuilletAcoustic.mlmodelc failed to load: bad program"},
        {QuilletError::unsupportedComputeUnits("cpuAndGPU"),
         "Quillet does not support compute units cpuAndGPU: the LSTMs abort on the GPU. Use .cpuOnly or "
         ".cpuAndNeuralEngine."},
        {QuilletError::inputProcessingFailed("no speakable phonemes in input"),
         "Quillet input processing failed: no speakable phonemes in input"},
        {QuilletError::unsupportedVoice("bf_isabella", "1.0"),
         "Quillet 1.0 has no voice bf_isabella; v1.2 has af_heart, bf_isabella, am_puck and bm_fable."},
        {QuilletError::durationOverflow(4001, 4000),
         "Predicted duration 4001 frames exceeds the model limit (4000); shorten the input."},
        {QuilletError::predictionFailed("missing output 'd'"), "Quillet CoreML prediction failed: missing output 'd'"},
        {QuilletError::notInitialized(), "Quillet backend is not initialized; call initialize() first."},
    };
    for (const auto& [error, text] : cases) {
        EXPECT_EQ(error.localizedDescription(), text);
        EXPECT_EQ(std::string(error.what()), text);
    }
    EXPECT_EQ(QuilletError::durationOverflow(4001, 4000).kind(), QuilletError::Kind::durationOverflow);
    // The frame counts must also be readable as numbers and not just from the message. std::get
    // throws if the error holds another case, which would fail the test here.
    const auto overflow =
        std::get<QuilletError::DurationOverflow>(QuilletError::durationOverflow(4001, 4000).errorCase());
    EXPECT_EQ(overflow.frames, 4001);
    EXPECT_EQ(overflow.maxFrames, 4000);
}

// The voices are compared as ordered vectors, so a reordering fails as well as a missing voice.
// Version 1.0's one voice is also the first of version 1.2.
TEST(QuilletDefinitions, VersionsOfferTheirVoicesInOrder) {
    EXPECT_EQ(QuilletVersions::rawValue(QuilletVersion::v10), "1.0");
    EXPECT_EQ(QuilletVersions::rawValue(QuilletVersion::v12), "1.2");
    EXPECT_EQ(QuilletVersions::voices(QuilletVersion::v10), std::vector<QuilletVoice>{QuilletVoice::afHeart});
    EXPECT_EQ(QuilletVersions::voices(QuilletVersion::v12),
              (std::vector<QuilletVoice>{QuilletVoice::afHeart, QuilletVoice::bfIsabella, QuilletVoice::amPuck,
                                         QuilletVoice::bmFable}));
    for (QuilletVersion version : QuilletVersions::allCases)
        EXPECT_EQ(QuilletVersions::fromRawValue(QuilletVersions::rawValue(version)), version);
    // A near miss gives no version instead of the closest one. "v1.2" is refused too, although the
    // error for an unsupported voice writes the version that way: the raw value has no "v".
    EXPECT_EQ(QuilletVersions::fromRawValue("1.1"), std::nullopt);
    EXPECT_EQ(QuilletVersions::fromRawValue("v1.2"), std::nullopt);
}

TEST(QuilletDefinitions, VoicesHaveTheirNamesSpeakerIndexesAndAccents) {
    struct Case {
        QuilletVoice voice;
        std::string_view rawValue;
        std::int32_t ordinal;
        bool british;
    };
    const Case cases[] = {{QuilletVoice::afHeart, "af_heart", 0, false},
                          {QuilletVoice::bfIsabella, "bf_isabella", 1, true},
                          {QuilletVoice::amPuck, "am_puck", 2, false},
                          {QuilletVoice::bmFable, "bm_fable", 3, true}};
    // An assertion rather than an expectation, because the loop indexes both arrays with one
    // counter and would run past the shorter one. A voice added to the enum's list needs a row
    // here.
    ASSERT_EQ(QuilletVoices::allCases.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        // Ties the row's position to the list's order, so that the ordinals 0 to 3 checked below
        // are also positions in allCases.
        EXPECT_EQ(QuilletVoices::allCases[i], c.voice);
        EXPECT_EQ(QuilletVoices::rawValue(c.voice), c.rawValue);
        EXPECT_EQ(QuilletVoices::ordinal(c.voice), c.ordinal);
        EXPECT_EQ(QuilletVoices::isBritish(c.voice), c.british) << c.rawValue;
        EXPECT_EQ(QuilletVoices::fromRawValue(c.rawValue), c.voice);
    }
    // Covers the two ways to miss: a known name in the wrong case, and a well-formed name that is
    // not in the table.
    EXPECT_EQ(QuilletVoices::fromRawValue("AF_HEART"), std::nullopt);
    EXPECT_EQ(QuilletVoices::fromRawValue("af_sky"), std::nullopt);
}

// Each pair of version and variant has its own repository value, but the four live in one remote
// repository and differ by the path inside it. Version 1.0 sits at the top, as in "int8", and
// version 1.2 one level down, as in "v1.2/int8".
TEST(QuilletDefinitions, VersionAndVariantChooseTheRepository) {
    struct Case {
        QuilletVersion version;
        QuilletVariant variant;
        Repo repo;
        std::string_view hubId;
        std::string_view folder;
    };
    const Case cases[] = {
        {QuilletVersion::v10, QuilletVariant::int8, Repo::quilletInt8, "Brellwick/quillet-8m-coreml/int8",
         "quillet-8m-coreml/int8"},
        {QuilletVersion::v10, QuilletVariant::fp32, Repo::quilletFp32, "Brellwick/quillet-8m-coreml/fp32",
         "quillet-8m-coreml/fp32"},
        {QuilletVersion::v12, QuilletVariant::int8, Repo::quilletV12Int8, "Brellwick/quillet-8m-coreml/v1.2/int8",
         "quillet-8m-coreml/v1.2/int8"},
        {QuilletVersion::v12, QuilletVariant::fp32, Repo::quilletV12Fp32, "Brellwick/quillet-8m-coreml/v1.2/fp32",
         "quillet-8m-coreml/v1.2/fp32"},
    };
    for (const Case& c : cases) {
        const Repo repo = QuilletVariants::repo(c.variant, c.version);
        EXPECT_EQ(repo, c.repo);
        EXPECT_EQ(rawValue(repo), c.hubId);
        EXPECT_EQ(folderName(repo), c.folder);
        EXPECT_EQ(remotePath(repo), "Brellwick/quillet-8m-coreml");
        // Cutting the remote path and its slash off the hub id must leave the sub path: the last
        // row leaves "v1.2/fp32".
        EXPECT_EQ(subPath(repo), c.hubId.substr(std::string_view("Brellwick/quillet-8m-coreml/").size()));
    }
    // Leaving out the version means 1.0, so callers that name just a variant get the repositories
    // without a "v1.2" level.
    EXPECT_EQ(QuilletVariants::repo(QuilletVariant::int8), Repo::quilletInt8);
    EXPECT_EQ(QuilletVariants::repo(QuilletVariant::fp32), Repo::quilletFp32);
    for (QuilletVariant variant : QuilletVariants::allCases) {
        // The directory name and the raw value are one text, so changing a raw value would also
        // change where the files are looked for.
        EXPECT_EQ(QuilletVariants::subdirectory(variant), QuilletVariants::rawValue(variant));
        EXPECT_EQ(QuilletVariants::fromRawValue(QuilletVariants::rawValue(variant)), variant);
    }
    EXPECT_EQ(QuilletVariants::fromRawValue("int4"), std::nullopt);
}

} // namespace
} // namespace korvane
