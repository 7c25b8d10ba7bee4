/*
 * Checks the JSON messages of a boost session: the start request, the ready or startup failure
 * answer, and the job request with its response. Two builders make valid requests, and the table
 * tests change one aspect at a time, so a failing row points at a single rule. Bounds and validity
 * are asked of a finished object, while a response with a contradictory outcome is already refused
 * during decoding. Other tests send messages through real files or compare the exact encoded text,
 * which fixes the format between the two processes.
 */
#include "worker-protocol/CustomWordsBoostContract.h"
#include "worker-protocol/CustomWordsBoostJobRequest.h"
#include "worker-protocol/CustomWordsBoostJobResponse.h"
#include "worker-protocol/CustomWordsBoostReady.h"
#include "worker-protocol/CustomWordsBoostSessionLayout.h"
#include "worker-protocol/CustomWordsBoostStartRequest.h"
#include "worker-protocol/CustomWordsBoostStartupFailure.h"

#include "platform/foundation/JsonReader.h"
#include "platform/testing/TemporaryDirectory.h"
#include "worker-protocol/AutomaticLanguageIDRuntimeContract.h"
#include "worker-protocol/ParakeetIPCJSON.h"
#include "worker-protocol/tests/ProtocolTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace velmora::ipc {
namespace {

using platform::foundation::decodeJson;
using platform::foundation::JsonDecodingError;
using platform::foundation::parseJson;
using platform::foundation::Uuid;
using testsupport::upperCased;

// Builds a request that matches the runtime bounds, with a fresh session identifier on each call.
// Two calls therefore give unequal requests, and a test that compares must keep the one it built.
CustomWordsBoostStartRequest
startRequest(double idleSeconds = 600,
             std::string digest = std::string(AutomaticLanguageIDRuntimeContract::whisperFrameworkArtifactSHA256)) {
    return CustomWordsBoostStartRequest(
        CustomWordsBoostStartRequest::currentSchemaVersion, Uuid::random(),
        ParakeetProcessIdentity{4242, 1700000000, 5, std::nullopt},
        "/home/user/.local/share/velmora/Models/ggml-large-v3-turbo-q5_0.bin", CustomWordsBoostContract::model(),
        std::string(AutomaticLanguageIDRuntimeContract::whisperCPPVersion), std::move(digest), idleSeconds, true);
}

// The default terms are valid, so a test can append one bad term and know that it alone causes the
// refusal.
CustomWordsBoostJobRequest jobRequest(std::vector<std::string> terms = {"Velmora", "Korvane"}) {
    return {
        CustomWordsBoostJobRequest::currentSchemaVersion, Uuid::random(), Uuid::random(),  "/home/user/recording.caf",
        AudioFileIdentity{1000, 1700000000.25, 1, 2},     "de",           std::move(terms)};
}

TEST(CustomWordsBoostStartRequest, RuntimeBounds) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double infinity = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        std::function<void(CustomWordsBoostStartRequest&)> change;
        bool matches;
    };
    // The idle time must be above 0 and at most 3600, with the upper end included. NaN needs its
    // own row because it compares false with everything: a check that only rejected values "<= 0"
    // or "> 3600" would accept it. The last row shows that neither the model path nor the GPU
    // switch takes part in the match.
    const Case cases[] = {
        {"as built", [](auto&) {}, true},
        {"idle 3600", [](auto& r) { r.idleSeconds = 3600; }, true},
        {"idle 0.001", [](auto& r) { r.idleSeconds = 0.001; }, true},
        {"idle 3600.5", [](auto& r) { r.idleSeconds = 3600.5; }, false},
        {"idle 0", [](auto& r) { r.idleSeconds = 0; }, false},
        {"idle -1", [](auto& r) { r.idleSeconds = -1; }, false},
        {"idle infinity", [=](auto& r) { r.idleSeconds = infinity; }, false},
        {"idle NaN", [=](auto& r) { r.idleSeconds = nan; }, false},
        {"schema 2", [](auto& r) { r.schemaVersion = 2; }, false},
        {"model size differs", [](auto& r) { r.model.byteCount += 1; }, false},
        {"model name differs", [](auto& r) { r.model.identifier = "whisper-large-v3"; }, false},
        {"the language-ID model", [](auto& r) { r.model = AutomaticLanguageIDRuntimeContract::recommendedModel(); },
         false},
        {"other version", [](auto& r) { r.whisperCPPVersion = "1.9.3"; }, false},
        {"other digest", [](auto& r) { r.whisperFrameworkArtifactSHA256 = std::string(64, 'e'); }, false},
        {"relative model path, no GPU", [](auto& r) { r.modelPath = "m.bin", r.usesGPU = false; }, true},
    };
    for (const auto& c : cases) {
        // Each row starts from a new request, so no change carries over into the next row.
        auto request = startRequest();
        c.change(request);
        EXPECT_EQ(request.matchesRuntimeBounds(), c.matches) << c.name;
    }
}

// The constructor brings the digest to the pinned spelling, while decoding keeps the text as
// received. The comparison itself is case-sensitive, so a message carrying an upper-case digest
// does not match.
TEST(CustomWordsBoostStartRequest, AnUpperCaseDigestMatchesOnlyWhenConstructed) {
    const std::string upper = upperCased(AutomaticLanguageIDRuntimeContract::whisperFrameworkArtifactSHA256);
    // A digest made only of decimal digits reads the same in both cases, and the test could then
    // show nothing.
    if (upper == AutomaticLanguageIDRuntimeContract::whisperFrameworkArtifactSHA256) {
        GTEST_SKIP() << "the pinned library digest has no letter to change the case of";
    }
    auto constructed = startRequest(600, upper);
    EXPECT_TRUE(constructed.matchesRuntimeBounds());

    // Starting from the encoding of a matching request leaves the digest as the only difference,
    // so the refusal below can have no other cause.
    auto document = parseJson(ParakeetIPCJSON::encode(constructed));
    (*document.asObject())["whisperFrameworkArtifactSHA256"] = upper;
    auto decoded = decodeJson<CustomWordsBoostStartRequest>(document);
    EXPECT_EQ(decoded.whisperFrameworkArtifactSHA256, upper);
    EXPECT_FALSE(decoded.matchesRuntimeBounds());
}

TEST(CustomWordsBoostJobRequest, Validity) {
    std::vector<std::string> forty;
    // Terms Wort0 to Wort39 sit exactly on the limit of 40; adding Wort40 makes 41.
    for (int i = 0; i < 40; ++i) forty.push_back("Wort" + std::to_string(i));
    std::vector<std::string> fortyOne = forty;
    fortyOne.push_back("Wort40");
    struct Case {
        const char* name;
        std::function<void(CustomWordsBoostJobRequest&)> change;
        bool valid;
    };
    // An empty list is refused here, although glossaryPrompt would still format it. Duplicates are
    // allowed and count towards the limit. The last two rows add a third term to two good ones,
    // showing that a single bad term spoils the whole request.
    const Case cases[] = {
        {"as built", [](auto&) {}, true},
        {"40 terms", [&](auto& r) { r.terms = forty; }, true},
        {"41 terms", [&](auto& r) { r.terms = fortyOne; }, false},
        {"no terms", [](auto& r) { r.terms.clear(); }, false},
        {"repeated terms",
         [](auto& r) {
             r.terms = {"Velmora", "Velmora"};
         },
         true},
        {"relative audio path", [](auto& r) { r.audioPath = "recording.caf"; }, false},
        {"upper-case code", [](auto& r) { r.languageCode = "DE"; }, false},
        {"three-letter code", [](auto& r) { r.languageCode = "yue"; }, true},
        {"schema 2", [](auto& r) { r.schemaVersion = 2; }, false},
        {"one term of 81 characters", [](auto& r) { r.terms.push_back(std::string(81, 'x')); }, false},
        {"one term with a trailing blank", [](auto& r) { r.terms.push_back("Korvane "); }, false},
    };
    for (const auto& c : cases) {
        auto request = jobRequest();
        c.change(request);
        EXPECT_EQ(request.isValid(), c.valid) << c.name;
    }
}

TEST(CustomWordsBoostJobResponse, CarriesExactlyOneOutcome) {
    // The fields shared by all rows are present and valid, so only the outcome part decides
    // whether a document is readable.
    const std::string ids = R"("jobID":"0F8E2C41-7A3B-4C5D-9E6F-1A2B3C4D5E6F","sessionID":)"
                            R"("1A2B3C4D-0000-4000-8000-000000000001","processingSeconds":1.5,)"
                            R"("footprintBytes":-1,"peakFootprintBytes":123)";
    struct Case {
        std::string outcome;
        bool readable;
    };
    // A response holds either a text or both failure fields. An empty text still counts as a text,
    // whereas null counts as absent, which is why null beside a complete failure is readable. Half
    // a failure is refused with or without a text, and so is a failure kind the decoder does not
    // know.
    const Case cases[] = {
        {R"("text":"Hallo Velmora")", true},
        {R"("text":"")", true},
        {R"("failureKind":"audioTooLong","failureMessage":"Die Aufnahme ist zu lang.")", true},
        {R"("text":null,"failureKind":"inference","failureMessage":"x")", true},
        {R"("note":"neither")", false},
        {R"("text":"a","failureKind":"inference","failureMessage":"x")", false},
        {R"("text":"a","failureKind":"inference")", false},
        {R"("text":"a","failureMessage":"x")", false},
        {R"("failureKind":"inference")", false},
        {R"("failureMessage":"x")", false},
        {R"("failureKind":"timedOut","failureMessage":"x")", false},
    };
    for (const auto& c : cases) {
        const std::string document = "{" + ids + "," + c.outcome + "}";
        bool readable = true;
        // The decoded value is dropped since only the exception matters. An exception of another
        // type is not caught and fails the test.
        try {
            decodeJson<CustomWordsBoostJobResponse>(parseJson(document));
        } catch (const JsonDecodingError&) {
            readable = false;
        }
        EXPECT_EQ(readable, c.readable) << c.outcome;
    }
}

TEST(CustomWordsBoostJobResponse, WritesOnlyTheFieldsOfItsOutcome) {
    platform::testing::TemporaryDirectory tmp;
    CustomWordsBoostJobResponse success{
        Uuid::random(), Uuid::random(), "Hallo", std::nullopt, std::nullopt, 0.5, 1000, 2000};
    CustomWordsBoostJobResponse failure{
        Uuid::random(), Uuid::random(), std::nullopt, CustomWordsBoostFailureKind::audioChanged, "anders", 0.1, -1, -1};
    for (const auto& response : {success, failure}) {
        // The file is named after the identifier inside the response, so the two responses land in
        // separate files of the same folder.
        const auto file = tmp / CustomWordsBoostSessionLayout::responseFileName(response.jobID);
        ParakeetIPCJSON::writeAtomically(response, file);
        EXPECT_EQ(ParakeetIPCJSON::read<CustomWordsBoostJobResponse>(file), response);
    }
    const std::string successJson = ParakeetIPCJSON::encode(success);
    EXPECT_NE(successJson.find(R"("text":"Hallo")"), std::string::npos);
    // Absent fields must be left out altogether, not written as null. Searching for the bare word
    // catches both failureKind and failureMessage.
    EXPECT_EQ(successJson.find("failure"), std::string::npos);
    const std::string failureJson = ParakeetIPCJSON::encode(failure);
    EXPECT_NE(failureJson.find(R"("failureKind":"audioChanged","failureMessage":"anders")"), std::string::npos);
    // This searches the whole document, so the sample failure message must not itself contain the
    // word "text".
    EXPECT_EQ(failureJson.find("text"), std::string::npos);
}

TEST(CustomWordsBoostMessages, TravelAsMessageFiles) {
    platform::testing::TemporaryDirectory tmp;
    const auto start = startRequest();
    // The writer gives the full path and the reader rebuilds it from the same layout constant;
    // equality then shows that no field is lost on the way.
    ParakeetIPCJSON::writeAtomically(start, tmp / CustomWordsBoostSessionLayout::startFileName);
    EXPECT_EQ(ParakeetIPCJSON::read<CustomWordsBoostStartRequest>(tmp / CustomWordsBoostSessionLayout::startFileName),
              start);

    // The umlaut checks that text outside ASCII survives encoding, the file and decoding.
    const auto job = jobRequest({"Zürich", "Velmora"});
    ParakeetIPCJSON::writeAtomically(job, tmp / CustomWordsBoostSessionLayout::requestFileName(job.jobID));
    EXPECT_EQ(ParakeetIPCJSON::read<CustomWordsBoostJobRequest>(
                  tmp / CustomWordsBoostSessionLayout::requestFileName(job.jobID)),
              job);

    CustomWordsBoostReady ready{start.sessionID, {77, 1700000001, 9}, 1.25, 3.5, 900000000, -1};
    // Keys come out in alphabetical order, also inside the nested identity, and without blanks.
    // The identity is built from three values and its encoding shows just those three, with no
    // null for an unset member.
    EXPECT_EQ(ParakeetIPCJSON::encode(ready),
              R"({"footprintBytes":900000000,"loadSeconds":3.5,"peakFootprintBytes":-1,"sessionID":")" +
                  start.sessionID.uuidString() +
                  R"(","verifySeconds":1.25,"workerIdentity":{"processID":77,"startTimeMicroseconds":9,)"
                  R"("startTimeSeconds":1700000001}})");
    EXPECT_EQ(decodeJson<CustomWordsBoostReady>(parseJson(ParakeetIPCJSON::encode(ready))), ready);

    CustomWordsBoostStartupFailure failure{start.sessionID, CustomWordsBoostFailureKind::modelInvalid,
                                           "Das Modell ist beschädigt."};
    EXPECT_EQ(ParakeetIPCJSON::encode(failure), R"({"kind":"modelInvalid","message":"Das Modell ist beschädigt.",)"
                                                R"("sessionID":")" +
                                                    start.sessionID.uuidString() + R"("})");
    EXPECT_EQ(decodeJson<CustomWordsBoostStartupFailure>(parseJson(ParakeetIPCJSON::encode(failure))), failure);
    // This kind differs from the accepted "modelInvalid" only in its first letter.
    EXPECT_THROW(decodeJson<CustomWordsBoostStartupFailure>(parseJson(
                     R"({"kind":"ModelInvalid","message":"","sessionID":"1A2B3C4D-0000-4000-8000-000000000001"})")),
                 JsonDecodingError);
}

} // namespace
} // namespace velmora::ipc
