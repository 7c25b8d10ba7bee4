// The family's fixed numbers, its error texts and the phoneme symbol table.
#include "Korvane/TTS/StyleTTS2/StyleTTS2Constants.h"
#include "Korvane/TTS/StyleTTS2/StyleTTS2Error.h"
#include "Korvane/TTS/StyleTTS2/StyleTTS2TextCleaner.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace korvane {
namespace {

using Ids = std::vector<std::int32_t>;

TEST(StyleTTS2Constants, ChunkLimitLeavesRoomForThePadInTheLargestBucket) {
    EXPECT_EQ(StyleTTS2Constants::maxPhonemeChunkChars, 255);
    // The cleaner puts one pad in front of a chunk, so 255 symbols become 256 ids and fill the
    // last bucket exactly. A limit of 256 would give 257 ids, which no bucket holds.
    EXPECT_EQ(StyleTTS2Constants::maxPhonemeChunkChars + 1, StyleTTS2Constants::bucketTokenSizes.back());
    // The default BERT size lies strictly below the first bucket; were they equal, two models
    // would cover the same token count.
    EXPECT_LT(StyleTTS2Constants::defaultBertTokens, StyleTTS2Constants::bucketTokenSizes.front());
}

TEST(StyleTTS2Error, DescriptionsReadAsTheFamilyWritesThem) {
    // The expected kind stands beside each error, so a factory that builds the right text under
    // the wrong kind still fails.
    const struct {
        StyleTTS2Error error;
        StyleTTS2Error::Kind kind;
        std::string text;
    } cases[] = {
        {StyleTTS2Error::modelFileNotFound("bert_fp16.mlmodelc"), StyleTTS2Error::Kind::modelFileNotFound,
         "StyleTTS2 model file not found: bert_fp16.mlmodelc"},
        {StyleTTS2Error::corruptedModel("bert_fp16.mlmodelc", "bad weights"), StyleTTS2Error::Kind::corruptedModel,
         "StyleTTS2 model appears corrupted: bert_fp16.mlmodelc (bad weights)"},
        {StyleTTS2Error::downloadFailed("offline"), StyleTTS2Error::Kind::downloadFailed,
         "StyleTTS2 download failed: offline"},
        {StyleTTS2Error::unsupportedReferenceAudio("no such file"), StyleTTS2Error::Kind::unsupportedReferenceAudio,
         "StyleTTS2 reference audio could not be loaded: no such file"},
        {StyleTTS2Error::textTooLong(300, 256), StyleTTS2Error::Kind::textTooLong,
         "Text produced 300 tokens; StyleTTS2 max bucket holds 256."},
        {StyleTTS2Error::noBucketAvailable(300), StyleTTS2Error::Kind::noBucketAvailable,
         "No StyleTTS2 token-axis bucket fits 300 tokens (max bucket = 256)."},
        {StyleTTS2Error::phonemizationFailed("nothing"), StyleTTS2Error::Kind::phonemizationFailed,
         "StyleTTS2 phonemization failed: nothing"},
        {StyleTTS2Error::inferenceFailed("bert", "expected 2 outputs, got 3"), StyleTTS2Error::Kind::inferenceFailed,
         "StyleTTS2 bert inference failed: expected 2 outputs, got 3"},
        {StyleTTS2Error::invalidTensorShape("duration_logits", "[1, T, C]", "[1, 12]"),
         StyleTTS2Error::Kind::invalidTensorShape,
         "StyleTTS2 duration_logits tensor shape mismatch: expected [1, T, C], got [1, 12]"},
        {StyleTTS2Error::notInitialized(), StyleTTS2Error::Kind::notInitialized,
         "StyleTTS2 manager has not been initialized. Call initialize() first."},
    };
    // what() is compared as well as the description, because a handler that knows only
    // std::exception reads that text and must see the same sentence.
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.kind(), c.kind) << c.text;
        EXPECT_EQ(c.error.localizedDescription(), c.text);
        EXPECT_EQ(std::string(c.error.what()), c.text);
    }
    // 257 is the first count past the 256 of the largest bucket. The error case is a variant, so
    // get_if gives a null pointer for another alternative, and the fatal ASSERT_NE ends the test
    // before the pointer is read.
    const StyleTTS2Error noBucket = StyleTTS2Error::noBucketAvailable(257);
    const auto* bucket = std::get_if<StyleTTS2Error::NoBucketAvailable>(&noBucket.errorCase());
    ASSERT_NE(bucket, nullptr);
    EXPECT_EQ(bucket->tokenCount, 257);
}

TEST(StyleTTS2TextCleaner, SymbolTableHas177CharactersWithTheirIds) {
    // The sizes are checked apart because a map holds each key once: a symbol listed twice would
    // leave a dictionary built from the list one entry short.
    EXPECT_EQ(StyleTTS2TextCleaner::vocabularySize(), 177);
    EXPECT_EQ(StyleTTS2TextCleaner::symbols().size(), 177u);
    EXPECT_EQ(StyleTTS2TextCleaner::dictionary().size(), 177u);
    const struct {
        const char* symbol;
        std::int32_t id;
    } known[] = {
        {"$", 0},         {";", 1},        {"\u2014", 9},   {"\u2026", 10},  {"\"", 11},      {"\u201D", 15},
        {" ", 16},        {"A", 17},       {"Z", 42},       {"a", 43},       {"z", 68},       {"\u0251", 69},
        {"\u0250", 70},   {"\u00E6", 72},  {"\u0254", 76},  {"\u00F0", 81},  {"\u02A4", 82},  {"\u0259", 83},
        {"\u025A", 85},   {"\u025B", 86},  {"\u025C", 87},  {"\u0261", 92},  {"\u026A", 102}, {"\u014B", 112},
        {"\u03B8", 119},  {"\u0279", 123}, {"\u027E", 125}, {"\u0283", 131}, {"\u02A7", 133}, {"\u028A", 135},
        {"\u028C", 138},  {"\u0292", 147}, {"\u0294", 148}, {"\u02C8", 156}, {"\u02CC", 157}, {"\u02D0", 158},
        {"'\u0329", 174}, {"'", 175},      {"\u1D7B", 176},
    };
    // Ids are positions in the symbol list, so each pair is checked both ways, by indexing and by
    // encoding without the pad. The letters run on without gaps: A is 17 and Z is 17 + 25 = 42.
    // The apostrophe with the syllabic mark is two code points but one symbol, 174, distinct from
    // the plain apostrophe at 175.
    for (const auto& k : known) {
        EXPECT_EQ(StyleTTS2TextCleaner::symbols()[static_cast<std::size_t>(k.id)], k.symbol) << k.id;
        EXPECT_EQ(StyleTTS2TextCleaner::encode(k.symbol, false), Ids{k.id}) << k.symbol;
    }
}

TEST(StyleTTS2TextCleaner, EncodesCharactersByCanonicalEquivalenceAndDropsTheRest) {
    const struct {
        const char* text;
        bool pad;
        Ids ids;
    } cases[] = {
        {"\u0251\u0259\u02C8", false, {69, 83, 156}},
        {"$", true, {0, 0}},
        {"", true, {0}},
        {"", false, {}},
        // "x" with the syllabic mark is one character outside the table.
        {"x\u0329", false, {}},
        {"ax\u0329b", false, {43, 44}},
        {"'\u0329'", false, {174, 175}},
        {"c\u0327", false, {StyleTTS2TextCleaner::dictionary().at("\u00E7")}},
        {"h\u0259\u02C8lo\u028A w\u025C\u02D0ld!", true, {0, 50, 83, 156, 54, 57, 135, 16, 65, 87, 158, 54, 46, 5}},
        {"%(\u4E2D", true, {0}},
    };
    // The pad is id 0, the same as "$", so "$" with a pad gives 0 twice. Lookup works on whole
    // characters: c with a combining cedilla must find the id of the single code point. Unknown
    // characters leave no placeholder, so a and b around one come out as 43, 44.
    for (const auto& c : cases) EXPECT_EQ(StyleTTS2TextCleaner::encode(c.text, c.pad), c.ids) << c.text;
}

} // namespace
} // namespace korvane
