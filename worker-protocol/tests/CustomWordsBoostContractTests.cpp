/*
 * Pins the fixed values and text rules of the boost contract: prompt wording, accepted terms and
 * language codes, the model with its download address, the numeric limits and the session file
 * names. Most expectations are literals, so changing a constant in the contract fails here until
 * the test is changed too. The download address is instead assembled from the same pins that other
 * code shares. The tests hold no common state and can run in any order.
 */
#include "worker-protocol/CustomWordsBoostContract.h"

#include "worker-protocol/CustomWordsBoostSessionLayout.h"
#include "worker-protocol/LanguageModelPins.h"
#include "worker-protocol/tests/ProtocolTestSupport.h"

#include <gtest/gtest.h>

namespace velmora::ipc {
namespace {

using BoostContract = CustomWordsBoostContract;
using testsupport::isLowerHex;

// Counts pieces, not characters or bytes: 80 times a letter plus U+0308 yields 160 code points in
// 240 bytes.
std::string repeated(std::string_view piece, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += piece;
    return text;
}

// Terms are joined with a comma and a blank, without sorting, trimming, quoting or dropping
// duplicates. Rejecting bad input is left to the validity checks, so even an empty list yields a
// prompt.
TEST(CustomWordsBoostContract, GlossaryPromptKeepsTheTermsAsGiven) {
    EXPECT_EQ(BoostContract::glossaryPrompt({"A", "B"}), "Glossar: A, B.");
    EXPECT_EQ(BoostContract::glossaryPrompt({"B", "A"}), "Glossar: B, A.");
    EXPECT_EQ(BoostContract::glossaryPrompt({}), "Glossar: .");
    EXPECT_EQ(BoostContract::glossaryPrompt({"Zürich", " x ", "Zürich", "a, b"}),
              "Glossar: Zürich,  x , Zürich, a, b.");
}

TEST(CustomWordsBoostContract, TermRules) {
    struct Case {
        std::string term;
        bool valid;
    };
    // The limit counts characters as a reader sees them. Eighty copies of U+4E2D fill 240 bytes
    // and still pass, so a check on the byte size would be wrong. A blank inside a term is fine,
    // but a tab or another control character is refused anywhere. The last entry ends in 0xC3, a
    // UTF-8 lead byte with no continuation byte after it.
    const Case cases[] = {
        {repeated("a", 80), true},
        {repeated("a", 81), false},
        {repeated("\u00e4", 80), true}, // two bytes each
        {repeated("\u00e4", 81), false},
        {repeated("a\u0308", 80), true}, // letter and combining diaeresis: one character each
        {repeated("a\u0308", 81), false},
        {repeated("\u4e2d", 80), true},
        {"Velmora", true},
        {"two words", true},
        {"K\u00f6nigsberger Klopse", true},
        {"", false},
        {" lead", false},
        {"trail ", false},
        {"\ttab", false},
        {"tab\t", false},
        {"line\n", false},
        {"\r\nline", false},
        {"nbsp\u00a0", false},
        {"\u2028sep", false},
        {"next\u0085", false},
        {"\u3000ideographic", false},
        {"zero\u200dwidth", false},
        {"soft\u00adhyphen", false},
        {"bell\u0007", false},
        {"inner\ttab", false},
        {"bad\xC3", false},
    };
    for (const auto& c : cases) EXPECT_EQ(BoostContract::isValidTerm(c.term), c.valid) << c.term;
}

TEST(CustomWordsBoostContract, LanguageCodeRules) {
    for (const char* code : {"de", "yue", "en", "haw"}) EXPECT_TRUE(BoostContract::isValidLanguageCode(code)) << code;
    for (const char* code : {"DE", "d", "deu1", "de-DE", "pt_BR", "", "De", "d\u00e9", "engl"}) {
        EXPECT_FALSE(BoostContract::isValidLanguageCode(code)) << code;
    }
}

TEST(CustomWordsBoostContract, PinsOneModelAndItsSource) {
    const auto& model = BoostContract::model();
    // Both calls must yield the same object, which lets callers hold on to the reference instead
    // of copying the model.
    EXPECT_EQ(&model, &BoostContract::model());
    EXPECT_EQ(model.identifier, "whisper-large-v3-turbo-q5_0");
    EXPECT_EQ(model.fileName, "ggml-large-v3-turbo-q5_0.bin");
    EXPECT_EQ(model.byteCount, 574'041'195);
    // Only the form of the digest is checked: 64 lower-case hex digits, which is 256 bits.
    EXPECT_TRUE(isLowerHex(model.sha256, 64));
    EXPECT_TRUE(model.isStructurallyValid());
    EXPECT_TRUE(isLowerHex(BoostContract::modelRepositoryRevision, 40));

    const std::string expected = "https://" + std::string(LanguageModelPins::modelHubHost) + "/" +
                                 std::string(LanguageModelPins::whisperModelRepositoryOwner) + "/whisper.cpp/resolve/" +
                                 std::string(BoostContract::modelRepositoryRevision) +
                                 "/ggml-large-v3-turbo-q5_0.bin?download=true";
    EXPECT_EQ(BoostContract::downloadURL(), expected);
    // The expected address above is built from these two pins, so it would still compare equal if
    // both were empty. These checks close that gap.
    EXPECT_FALSE(LanguageModelPins::modelHubHost.empty());
    EXPECT_FALSE(LanguageModelPins::whisperModelRepositoryOwner.empty());

    // The same bounds are exercised from both sides elsewhere: 80 and 81 characters in TermRules,
    // 40 and 41 terms in the job request tests.
    EXPECT_EQ(BoostContract::maximumTermCount, 40u);
    EXPECT_EQ(BoostContract::maximumTermLength, 80u);
    EXPECT_EQ(BoostContract::maximumAudioSeconds, 300.0);
    EXPECT_EQ(BoostContract::maximumIdleSeconds, 3600.0);
    EXPECT_EQ(BoostContract::beamSize, 5);
    EXPECT_EQ(BoostContract::maximumThreadCount, 8);
}

TEST(CustomWordsBoostSessionLayout, NamesTheSessionFiles) {
    using Layout = CustomWordsBoostSessionLayout;
    EXPECT_EQ(Layout::workerArgument, "--custom-words-session");
    EXPECT_EQ(Layout::startFileName, "start.v1.json");
    EXPECT_EQ(Layout::readyFileName, "ready.v1.json");
    EXPECT_EQ(Layout::failureFileName, "failure.v1.json");

    auto jobID = platform::foundation::Uuid::parse("0f8e2c41-7a3b-4c5d-9e6f-1a2b3c4d5e6f");
    // Must be ASSERT, because the identifier is dereferenced right below.
    ASSERT_TRUE(jobID);
    // The identifier was parsed from lower-case text but appears in upper case in the name. On a
    // case-sensitive file system both sides have to use this spelling to find the same file.
    EXPECT_EQ(Layout::requestFileName(*jobID), "job-0F8E2C41-7A3B-4C5D-9E6F-1A2B3C4D5E6F.request.json");
    EXPECT_EQ(Layout::responseFileName(*jobID), "job-0F8E2C41-7A3B-4C5D-9E6F-1A2B3C4D5E6F.response.json");
    // 4 for "job-", 36 for the identifier and 13 for ".request.json" make 53; ".response.json" is
    // one longer.
    EXPECT_EQ(Layout::requestFileName(*jobID).size(), 53u);
    EXPECT_EQ(Layout::responseFileName(*jobID).size(), 54u);
}

} // namespace
} // namespace velmora::ipc
