// The pack and precision choices: exact raw values, the lenient name parse
// and what each pack fixes (repository folder, default voice).

#include "Korvane/TTS/PocketTTSSmall/PocketTtsSmallMimiPrecision.h"
#include "Korvane/TTS/PocketTTSSmall/PocketTtsSmallModel.h"

#include <gtest/gtest.h>

namespace korvane {
namespace {

using Model = PocketTtsSmallModel;

// Checks how text becomes a pack or a Mimi precision, and which fixed strings belong to a pack.
// PocketTtsSmallPacks::fromName ignores case and takes raw values and certain aliases, while the
// fromRawValue functions want the exact spelling; both answer nullopt for text they do not know.
// Aliases are not derived by rule: "2m" names a pack but "31m" does not.
TEST(PocketTtsSmallChoicesTest, NamesParseLenientlyButOnlyThroughTheListedSpellings) {
    const std::pair<const char*, std::optional<Model>> cases[] = {
        {"English_18M_2026-10", Model::english18m},  // the lower-cased raw value
        {"english-18m-2026-10", std::nullopt},       // the raw value has underscores; no alias
        {"ENGLISH_7M_REFL", Model::english7mRefl},
        {"Vireon_31M", Model::vireon31m},
        {"31m", std::nullopt},
        {"2m", Model::english2m},
        {"english_2m_refl", Model::english2mRefl},
        {"vireon", Model::vireon31m},
        {"VIREON-31M-EN", Model::vireon31m},
        {"", std::nullopt},
    };
    for (const auto& [name, expected] : cases) EXPECT_EQ(PocketTtsSmallPacks::fromName(name), expected) << name;
}

TEST(PocketTtsSmallChoicesTest, RawValuesAreExactAndFixTheFolderAndVoice) {
    EXPECT_EQ(PocketTtsSmallPacks::fromRawValue("English_2m_2026-10"), std::nullopt);
    EXPECT_EQ(PocketTtsSmallPacks::fromRawValue("english_2m_2026-10"), Model::english2m);
    // Walking allCases catches two packs that share a raw value, as well as a raw value the parser
    // does not know.
    for (Model model : PocketTtsSmallPacks::allCases)
        EXPECT_EQ(PocketTtsSmallPacks::fromRawValue(PocketTtsSmallPacks::rawValue(model)), model);

    // The folder is not simply the raw value: it has a parent directory, and the one for vireon31m
    // is spelled with hyphens.
    EXPECT_EQ(PocketTtsSmallPacks::repoSubdirectory(Model::english18mRefl), "v4/english_18m_refl_2026-10");
    EXPECT_EQ(PocketTtsSmallPacks::repoSubdirectory(Model::vireon31m), "vireon/vireon-31m-en");
    EXPECT_EQ(PocketTtsSmallPacks::defaultVoice(Model::english7m), "alba");
    EXPECT_EQ(PocketTtsSmallPacks::defaultVoice(Model::vireon31m), "default");
}

TEST(PocketTtsSmallChoicesTest, MimiPrecisionsTakeOnlyTheirRawValues) {
    using Precision = PocketTtsSmallMimiPrecision;
    // A prefix of a raw value is not enough: "fp16" does not select "fp16-fused". The case name is
    // yet another spelling, "fp16Fused", without the hyphen.
    EXPECT_EQ(PocketTtsSmallMimiPrecisions::fromRawValue("fp16"), std::nullopt);
    EXPECT_EQ(PocketTtsSmallMimiPrecisions::fromRawValue("fp16-fused"), Precision::fp16Fused);
    EXPECT_EQ(PocketTtsSmallMimiPrecisions::fromRawValue("fp32"), Precision::fp32);
    EXPECT_EQ(PocketTtsSmallMimiPrecisions::caseName(Precision::fp16Fused), "fp16Fused");
}

} // namespace
} // namespace korvane
