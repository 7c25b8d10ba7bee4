// The PocketTTS family's settings: language packs and their folders, the
// placement's raw values, compute units per role and the error texts.

#include "Korvane/ModelHub/PocketTtsModelPlacement.h"
#include "Korvane/ModelHub/PocketTtsPrecision.h"
#include "Korvane/TTS/PocketTTS/PocketTTSError.h"
#include "Korvane/TTS/PocketTTS/PocketTtsComputeUnits.h"
#include "Korvane/TTS/PocketTTS/PocketTtsLanguage.h"

#include <gtest/gtest.h>

namespace korvane {
namespace {

using platform::coreml::MLComputeUnits;
namespace Languages = PocketTtsLanguages;

// The rows stand in the order of allCases, since row i is compared with entry i. Each pack's raw
// value has to survive a round trip through rawValue and fromRawValue. Note that names and folders
// cross over for English: the raw value "english" lives in v2.1/english_2026-10, while
// "english_2026-04" lives in v2.1/english.
TEST(PocketTtsLanguageTest, RawValuesAreExactAndEveryPackHasItsFolderLayersAndTemperature) {
    struct Case {
        PocketTtsLanguage language;
        std::string rawValue;
        std::string folder;
        int layers;
        bool english;
        float temperature;
    };
    const std::vector<Case> cases = {
        {PocketTtsLanguage::english, "english", "v2.1/english_2026-10", 6, true, 0.3f},
        {PocketTtsLanguage::english2026Apr, "english_2026-04", "v2.1/english", 6, true, 0.7f},
        {PocketTtsLanguage::french24L, "french_24l", "v2.1/french_24l", 24, false, 0.7f},
        {PocketTtsLanguage::german, "german", "v2.1/german", 6, false, 0.7f},
        {PocketTtsLanguage::german24L, "german_24l", "v2.1/german_24l", 24, false, 0.7f},
        {PocketTtsLanguage::italian, "italian", "v2.1/italian", 6, false, 0.7f},
        {PocketTtsLanguage::italian24L, "italian_24l", "v2.1/italian_24l", 24, false, 0.7f},
        {PocketTtsLanguage::portuguese, "portuguese", "v2.1/portuguese", 6, false, 0.7f},
        {PocketTtsLanguage::portuguese24L, "portuguese_24l", "v2.1/portuguese_24l", 24, false, 0.7f},
        {PocketTtsLanguage::spanish, "spanish", "v2.1/spanish", 6, false, 0.7f},
        {PocketTtsLanguage::spanish24L, "spanish_24l", "v2.1/spanish_24l", 24, false, 0.7f},
    };
    // This has to stop the test on a mismatch: the loop below indexes allCases by the table's
    // length and would read past its end if it were shorter.
    ASSERT_EQ(cases.size(), Languages::allCases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.rawValue);
        EXPECT_EQ(Languages::allCases[i], c.language);
        EXPECT_EQ(Languages::rawValue(c.language), c.rawValue);
        EXPECT_EQ(Languages::fromRawValue(c.rawValue), c.language);
        EXPECT_EQ(Languages::repoSubdirectory(c.language), c.folder);
        EXPECT_EQ(Languages::transformerLayers(c.language), c.layers);
        EXPECT_EQ(Languages::isEnglish(c.language), c.english);
        // The floats are compared exactly, so the function must return the very values 0.3f or
        // 0.7f, not a result that is merely close.
        EXPECT_EQ(Languages::defaultTemperature(c.language), c.temperature);
    }
    // Parsing takes the whole text as it is: another case, a stray space, a folder name or the
    // enumerator's spelling "spanish24L" gives nullopt. "english_2026-10" fails too, because it is
    // the end of a folder and not a raw value.
    for (const char* text : {"English", " english", "english ", "english_2026-10", "v2.1/english", "spanish24L", ""})
        EXPECT_EQ(Languages::fromRawValue(text), std::nullopt) << text;
}

// The stateful placement is the one whose raw value differs from its enumerator: "ane-state"
// parses and "aneState" does not.
TEST(PocketTtsPlacementTest, OnlyTheHyphenatedStateRawValueParses) {
    EXPECT_EQ(pocketTtsModelPlacement("gpu"), PocketTtsModelPlacement::gpu);
    EXPECT_EQ(pocketTtsModelPlacement("ane"), PocketTtsModelPlacement::ane);
    EXPECT_EQ(pocketTtsModelPlacement("ane-state"), PocketTtsModelPlacement::aneState);
    // An unknown text gives nullopt and not a default placement, so choosing a fallback is left to
    // the caller.
    for (const char* text : {"aneState", "ANE", "gpu ", ""}) EXPECT_EQ(pocketTtsModelPlacement(text), std::nullopt);
    EXPECT_EQ(caseName(PocketTtsPrecision::fp16), "fp16");
    EXPECT_EQ(caseName(PocketTtsPrecision::int8), "int8");
}

// Each row resolves a set of units against a placement and compares four results. The third result
// is flowDecoder, as the last row shows: setting only that role to cpuOnly turns {all, ane, all,
// cpu} into {all, ane, cpu, cpu}. The placement matters only in the second result, which is
// cpuAndNeuralEngine on ane and all on the other two.
TEST(PocketTtsComputeUnitsTest, AbsentRolesTakeThePlacementsDefaultsAndPresentOnesWin) {
    using Resolved = PocketTtsComputeUnits::Resolved;
    const auto all = MLComputeUnits::all;
    const auto cpu = MLComputeUnits::cpuOnly;
    const auto gpu = MLComputeUnits::cpuAndGPU;
    const auto ane = MLComputeUnits::cpuAndNeuralEngine;
    struct Case {
        const char* name;
        PocketTtsComputeUnits units;
        PocketTtsModelPlacement placement;
        Resolved expected;
    };
    // Roles not assigned here stay absent, which is what lets the placement fill them in.
    PocketTtsComputeUnits onlyDecoder;
    onlyDecoder.flowDecoder = cpu;
    const std::vector<Case> cases = {
        {"default on ane", PocketTtsComputeUnits::defaultUnits(), PocketTtsModelPlacement::ane, {all, ane, all, cpu}},
        {"default on gpu", PocketTtsComputeUnits::defaultUnits(), PocketTtsModelPlacement::gpu, {all, all, all, cpu}},
        {"default on ane-state", PocketTtsComputeUnits::defaultUnits(), PocketTtsModelPlacement::aneState,
         {all, all, all, cpu}},
        {"avoid the Neural Engine on ane", PocketTtsComputeUnits::avoidNeuralEngine(), PocketTtsModelPlacement::ane,
         {gpu, gpu, gpu, cpu}},
        {"uniform all", PocketTtsComputeUnits::uniform(all), PocketTtsModelPlacement::ane, {all, all, all, all}},
        {"one role given", onlyDecoder, PocketTtsModelPlacement::ane, {all, ane, cpu, cpu}},
    };
    for (const Case& c : cases) EXPECT_EQ(c.units.resolved(c.placement), c.expected) << c.name;
    // The encoder's units are read straight from the settings and not through resolved(). The
    // default leaves them absent, whereas avoidNeuralEngine sets them explicitly.
    EXPECT_EQ(PocketTtsComputeUnits::avoidNeuralEngine().mimiEncoder, gpu);
    EXPECT_EQ(PocketTtsComputeUnits::defaultUnits().mimiEncoder, std::nullopt);
    EXPECT_NE(PocketTtsComputeUnits::defaultUnits(), onlyDecoder);
}

TEST(PocketTtsComputeUnitsTest, LabelsNameTheFourChoicesAndAnyOtherRawValue) {
    EXPECT_EQ(pocketTtsLabel(MLComputeUnits::cpuOnly), "cpuOnly");
    EXPECT_EQ(pocketTtsLabel(MLComputeUnits::cpuAndGPU), "cpuAndGPU");
    EXPECT_EQ(pocketTtsLabel(MLComputeUnits::all), "all");
    EXPECT_EQ(pocketTtsLabel(MLComputeUnits::cpuAndNeuralEngine), "cpuAndNeuralEngine");
    // The casts make values that none of the four choices has. The label then falls back to the
    // number itself, with its sign kept, so 7 and -1 stay apart in the text.
    EXPECT_EQ(pocketTtsLabel(static_cast<MLComputeUnits>(7)), "unknown(7)");
    EXPECT_EQ(pocketTtsLabel(static_cast<MLComputeUnits>(-1)), "unknown(-1)");
}

// Payloads go into the text as given: nothing is trimmed, quoted or checked for being empty.
TEST(PocketTTSErrorTest, DescriptionsJoinTheFixedTextAndThePayloadUntrimmed) {
    EXPECT_STREQ(PocketTTSError::downloadFailed("no network").what(), "Download failed: no network");
    EXPECT_STREQ(PocketTTSError::corruptedModel("mimi_decoder").what(), "Model mimi_decoder is corrupted");
    // The payload sits between "Model " and " not found" even when it is a phrase of its own, so
    // callers that pass one get the doubled wording.
    EXPECT_STREQ(PocketTTSError::modelNotFound("PocketTTS model not initialized").what(),
                 "Model PocketTTS model not initialized not found");
    // With an empty payload the space after the colon remains at the end of the text.
    EXPECT_STREQ(PocketTTSError::processingFailed("").what(), "Processing failed: ");
    EXPECT_EQ(PocketTTSError::processingFailed(" x ").localizedDescription(), "Processing failed:  x ");
    EXPECT_EQ(PocketTTSError::processingFailed("x").kind(), PocketTTSError::Kind::processingFailed);
}

} // namespace
} // namespace korvane
