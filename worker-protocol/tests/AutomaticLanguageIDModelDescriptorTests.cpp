/*
 * Checks the description of a model file, its shape rules and its JSON form, and the constants
 * that pin the library and the recommended model. The shape check looks at the fields alone and
 * needs no file on disk. The constructor normalises the digest while decoding keeps it as written,
 * so a descriptor that was read can fail a check that a constructed one passes. The last test ties
 * both halves together by requiring the recommended model to pass the shape check.
 */
#include "worker-protocol/AutomaticLanguageIDModelDescriptor.h"

#include "platform/foundation/JsonReader.h"
#include "worker-protocol/AutomaticLanguageIDRuntimeContract.h"
#include "worker-protocol/ParakeetIPCJSON.h"
#include "worker-protocol/tests/ProtocolTestSupport.h"

#include <gtest/gtest.h>

#include <regex>

namespace velmora::ipc {
namespace {

using platform::foundation::decodeJson;
using platform::foundation::parseJson;
using testsupport::isLowerHex;

// Well formed: 64 lower-case hexadecimal digits. The invalid variants are cut from it or extend
// it.
const std::string digest = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";

TEST(AutomaticLanguageIDModelDescriptor, ShapeCheck) {
    struct Case {
        AutomaticLanguageIDModelDescriptor descriptor;
        bool valid;
    };
    // Filled field by field because the four-argument constructor would lower-case the digest and
    // hide the case under test.
    AutomaticLanguageIDModelDescriptor upperDigestAsRead;
    upperDigestAsRead.identifier = "m";
    upperDigestAsRead.fileName = "m.bin";
    upperDigestAsRead.byteCount = 1;
    upperDigestAsRead.sha256 = "9F86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
    // The identifier may be any non-empty text, but the file name must be a single path component:
    // "..." is an ordinary name, while "." and ".." name directories and a slash makes a path. The
    // byte count starts at 1. The digest is tried with 63 and 65 characters, and with the right
    // length but a "g" at the end.
    const Case cases[] = {
        {{"whisper-base", "ggml-base.bin", 1, digest}, true},
        {{"any text / at all", "...", 1, digest}, true},
        {{"m", "no-extension", 59707625, digest}, true},
        {{"", "m.bin", 1, digest}, false},
        {{"m", "", 1, digest}, false},
        {{"m", "models/m.bin", 1, digest}, false},
        {{"m", "a/b", 1, digest}, false},
        {{"m", ".", 1, digest}, false},
        {{"m", "..", 1, digest}, false},
        {{"m", "m.bin", 0, digest}, false},
        {{"m", "m.bin", -1, digest}, false},
        {{"m", "m.bin", 1, digest.substr(0, 63)}, false},
        {{"m", "m.bin", 1, digest + "0"}, false},
        {{"m", "m.bin", 1, digest.substr(0, 63) + "g"}, false},
        {upperDigestAsRead, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.descriptor.isStructurallyValid(), c.valid)
            << c.descriptor.identifier << " " << c.descriptor.fileName << " " << c.descriptor.byteCount << " "
            << c.descriptor.sha256;
    }
}

TEST(AutomaticLanguageIDModelDescriptor, ConstructorLowerCasesButDecodingKeepsTheText) {
    const std::string upper = "9F86D081884C7D659A2FEAA0C55AD015A3BF4F1B2B0B822CD15D6C15B0F00A08";
    AutomaticLanguageIDModelDescriptor constructed("m", "m.bin", 10, upper);
    EXPECT_EQ(constructed.sha256, digest);
    EXPECT_TRUE(constructed.isStructurallyValid());

    auto decoded = decodeJson<AutomaticLanguageIDModelDescriptor>(
        parseJson(R"({"byteCount":10,"fileName":"m.bin","identifier":"m","sha256":")" + upper + R"("})"));
    // The text survives decoding unchanged, which is what lets the shape check refuse it. Equality
    // compares the digests as text, so the two descriptors differ although they denote the same
    // hash.
    EXPECT_EQ(decoded.sha256, upper);
    EXPECT_FALSE(decoded.isStructurallyValid());
    EXPECT_NE(decoded, constructed);
}

TEST(AutomaticLanguageIDModelDescriptor, JsonHasTheFourKeys) {
    AutomaticLanguageIDModelDescriptor descriptor("whisper-base", "ggml-base.bin", 59707625, digest);
    const std::string json = ParakeetIPCJSON::encode(descriptor);
    EXPECT_EQ(json, R"({"byteCount":59707625,"fileName":"ggml-base.bin","identifier":"whisper-base","sha256":")" +
                        digest + R"("})");
    EXPECT_EQ(decodeJson<AutomaticLanguageIDModelDescriptor>(parseJson(json)), descriptor);
    // The digest key is absent here, and decoding throws instead of leaving the field empty.
    EXPECT_THROW(decodeJson<AutomaticLanguageIDModelDescriptor>(
                     parseJson(R"({"byteCount":1,"fileName":"m.bin","identifier":"m"})")),
                 platform::foundation::JsonDecodingError);
}

TEST(AutomaticLanguageIDRuntimeContract, PinsTheLibraryAndTheRecommendedModel) {
    using Contract = AutomaticLanguageIDRuntimeContract;
    // Whatever whisper.cpp release the build compiled, as the library reports it.
    EXPECT_TRUE(std::regex_match(std::string(Contract::whisperCPPVersion), std::regex(R"([0-9]+\.[0-9]+\.[0-9]+)")))
        << Contract::whisperCPPVersion;
    EXPECT_TRUE(isLowerHex(Contract::whisperFrameworkArtifactSHA256, 64));
    EXPECT_EQ(Contract::sampleRate, 16000);
    EXPECT_EQ(Contract::maximumAnalysisSeconds, 30.0);
    EXPECT_EQ(Contract::maximumWindowSeconds, 10.0);
    EXPECT_EQ(Contract::maximumWindowCount, 3);
    // At 16000 samples per second, 30 seconds come to 480000 samples. The same 30 seconds hold
    // three windows of 10 seconds.
    EXPECT_EQ(Contract::maximumDecodedSampleCount, 30 * Contract::sampleRate);
    EXPECT_EQ(Contract::maximumTopCandidateCount, 8);

    const auto& model = Contract::recommendedModel();
    // Both calls must return the same object, so callers can hold the reference without a copy.
    EXPECT_EQ(&model, &Contract::recommendedModel());
    EXPECT_EQ(model.identifier, "whisper-base-q5_1");
    EXPECT_EQ(model.fileName, "ggml-base-q5_1.bin");
    EXPECT_EQ(model.byteCount, 59707625);
    EXPECT_TRUE(isLowerHex(model.sha256, 64));
    EXPECT_TRUE(model.isStructurallyValid());
}

} // namespace
} // namespace velmora::ipc
