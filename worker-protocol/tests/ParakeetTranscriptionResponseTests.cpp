/*
 * Covers the worker's answer to a transcription request: the JSON form of its success or failure,
 * the accessors for either outcome, the handling of empty recognition results and the check by
 * which the application matches an answer to its request. Responses are built by the factories
 * success(), failure() and recognized(), the last of which picks the outcome from the text. An
 * answer counts when schema, session, worker instance, sequence and request id all agree with the
 * request. The ids shared by the tests come from ProtocolTestSupport.h.
 */
#include "worker-protocol/ParakeetTranscriptionResponse.h"

#include "platform/foundation/JsonReader.h"
#include "worker-protocol/ParakeetIPCJSON.h"
#include "worker-protocol/ParakeetTranscriptionRequest.h"
#include "worker-protocol/tests/ProtocolTestSupport.h"

#include <gtest/gtest.h>

#include <functional>

namespace velmora::ipc {
namespace {

using platform::foundation::decodeJson;
using platform::foundation::JsonDecodingError;
using platform::foundation::parseJson;
using platform::foundation::Uuid;
using testsupport::instanceID;
using testsupport::requestID;
using testsupport::sessionID;

// The values are, in order, modelWasAlreadyInstalled, processingSeconds and workerSequence; the 4
// agrees with the sequence of the responses built below.
const ParakeetWorkerDiagnostics diagnostics{true, 0.75, 4};

// Leaves out what matching an answer does not depend on: the audio identity gets its first two
// values, and the language mode is the default one.
ParakeetTranscriptionRequest requestFor(std::uint64_t sequence, const Uuid& id) {
    return {3, sessionID, instanceID, sequence, id, "/a.wav", {1, 2}, {}, ParakeetModelVariant::v3Int8};
}

TEST(ParakeetTranscriptionResponse, OutcomeJsonForm) {
    const auto success = ParakeetTranscriptionResponse::success(sessionID, instanceID, 4, requestID, "x", diagnostics,
                                                                ParakeetWorkerDisposition::keepAlive);
    const std::string text = ParakeetIPCJSON::encode(success);
    // The outcome is an object with a single key that names the case, and the values of that case
    // lie one level below it.
    EXPECT_EQ(text,
              R"({"disposition":"keepAlive","outcome":{"success":{"diagnostics":{"modelWasAlreadyInstalled":true,)"
              R"("processingSeconds":0.75,"workerSequence":4},"rawTranscript":"x"}},)"
              R"("requestID":"0A1B2C3D-4E5F-6A7B-8C9D-0E1F2A3B4C5D","schemaVersion":3,"sequence":4,)"
              R"("sessionID":"11111111-2222-4333-8444-555555555555",)"
              R"("workerInstanceID":"66666666-7777-4888-9999-AAAAAAAAAAAA"})");
    EXPECT_EQ(decodeJson<ParakeetTranscriptionResponse>(parseJson(text)), success);

    const auto failure = ParakeetTranscriptionResponse::failure(sessionID, instanceID, 4, requestID,
                                                                ParakeetWorkerFailureKind::modelLoad, "Kaputt.",
                                                                diagnostics, ParakeetWorkerDisposition::restart);
    // "failure" appears twice: the outer key names the outcome, the inner one holds the kind and
    // the message.
    EXPECT_EQ(ParakeetIPCJSON::encode(failure.outcome),
              R"({"failure":{"diagnostics":{"modelWasAlreadyInstalled":true,"processingSeconds":0.75,)"
              R"("workerSequence":4},"failure":{"kind":"modelLoad","message":"Kaputt."}}})");
    EXPECT_EQ(decodeJson<ParakeetTranscriptionResponse>(parseJson(ParakeetIPCJSON::encode(failure))), failure);

    // processingSeconds is written as the integer 1 here, which has to be readable as a
    // floating-point value too.
    const std::string diagnosticsJson =
        R"({"modelWasAlreadyInstalled":false,"processingSeconds":1,"workerSequence":1})";
    struct Case {
        std::string outcome;
        const char* error; // nothing: it reads
    };
    // Exactly one of the keys "success" and "failure" has to be present. An unknown key beside it
    // is not counted, so the second case still reads, while both keys together and an empty object
    // give the same error. Within the chosen outcome, missing values are reported by their key.
    const std::vector<Case> cases = {
        {R"({"success":{"diagnostics":)" + diagnosticsJson + R"(,"rawTranscript":"x"}})", nullptr},
        {R"({"success":{"diagnostics":)" + diagnosticsJson + R"(,"rawTranscript":"x"},"other":1})", nullptr},
        {R"({"success":{"diagnostics":)" + diagnosticsJson + R"(,"rawTranscript":"x"},"failure":{"diagnostics":)" +
             diagnosticsJson + R"(,"failure":{"kind":"modelLoad","message":"m"}}})",
         "Invalid number of keys found, expected one."},
        {R"({})", "Invalid number of keys found, expected one."},
        {R"({"success":{"rawTranscript":"x"}})", "No value associated with key \"diagnostics\"."},
        {R"({"failure":{"diagnostics":)" + diagnosticsJson + "}}", "No value associated with key \"failure\"."},
    };
    for (const auto& c : cases) {
        // All other parts of the response are valid, so an error can only come from the outcome
        // under test.
        const std::string document = R"({"disposition":"restart","outcome":)" + c.outcome +
                                     R"(,"requestID":"0A1B2C3D-4E5F-6A7B-8C9D-0E1F2A3B4C5D","schemaVersion":3,)"
                                     R"("sequence":4,"sessionID":"11111111-2222-4333-8444-555555555555",)"
                                     R"("workerInstanceID":"66666666-7777-4888-9999-AAAAAAAAAAAA"})";
        if (c.error == nullptr) {
            EXPECT_NO_THROW(decodeJson<ParakeetTranscriptionResponse>(parseJson(document))) << c.outcome;
            continue;
        }
        // Caught by hand because the description is compared as well; ADD_FAILURE covers the case
        // in which nothing is thrown.
        try {
            decodeJson<ParakeetTranscriptionResponse>(parseJson(document));
            ADD_FAILURE() << c.outcome;
        } catch (const JsonDecodingError& error) {
            EXPECT_EQ(error.debugDescription(), c.error) << c.outcome;
        }
    }
}

TEST(ParakeetTranscriptionResponse, ViewsOfEitherOutcome) {
    const auto success = ParakeetTranscriptionResponse::success(sessionID, instanceID, 4, requestID, "x", diagnostics,
                                                                ParakeetWorkerDisposition::keepAlive);
    EXPECT_EQ(success.rawTranscript(), "x");
    // The accessor for the other outcome gives an empty value and does not throw, so a caller can
    // test either one first. The diagnostics are there in both cases.
    EXPECT_FALSE(success.failure());
    EXPECT_EQ(success.diagnostics(), diagnostics);
    EXPECT_EQ(success.schemaVersion, 3);

    const auto failure = ParakeetTranscriptionResponse::failure(sessionID, instanceID, 4, requestID,
                                                                ParakeetWorkerFailureKind::audioChanged, "m",
                                                                diagnostics, ParakeetWorkerDisposition::keepAlive);
    EXPECT_FALSE(failure.rawTranscript());
    // The extra parentheses keep the preprocessor from splitting the braced list at its comma into
    // separate macro arguments.
    EXPECT_EQ(failure.failure(), (ParakeetWorkerFailure{ParakeetWorkerFailureKind::audioChanged, "m"}));
    EXPECT_EQ(failure.diagnostics(), diagnostics);
    EXPECT_EQ(failure.schemaVersion, 3);
    EXPECT_EQ(failure.fileName(), "response-00000000000000000004-0A1B2C3D-4E5F-6A7B-8C9D-0E1F2A3B4C5D.v3.json");
}

TEST(ParakeetTranscriptionResponse, RecognisedTextTravelsUnchangedUnlessItIsEmpty) {
    struct Case {
        std::string text;
        bool empty;
    };
    // Text counts as empty when it holds nothing but whitespace, and that includes Unicode spaces:
    // no-break space, ideographic space and line separator. The zero width space U+200B is not
    // whitespace in Unicode, so it passes as text.
    const std::vector<Case> cases = {
        {" \n ", true},    {"", true},
        {"\r\n\t", true},  {"\u00A0\u3000\u2028", true},
        {" hi ", false},   {"\nHallo Welt.\n", false},
        {"\u200B", false},
    };
    for (const auto& c : cases) {
        const auto response =
            ParakeetTranscriptionResponse::recognized(sessionID, instanceID, 4, requestID, c.text, diagnostics);
        // An empty result is a failure of this one request; the worker stays in use afterwards,
        // just as it does after recognised text.
        EXPECT_EQ(response.disposition, ParakeetWorkerDisposition::keepAlive) << c.text;
        EXPECT_EQ(response.diagnostics(), diagnostics);
        if (c.empty) {
            EXPECT_EQ(response.failure(), (ParakeetWorkerFailure{ParakeetWorkerFailureKind::emptyResult,
                                                                 "Parakeet hat keinen erkennbaren Text geliefert."}))
                << c.text;
        } else {
            // Compared with the original text, so the spaces around " hi " and the line breaks
            // around "Hallo Welt." have to survive; the trimming serves the emptiness test alone.
            EXPECT_EQ(response.rawTranscript(), c.text);
        }
    }
}

TEST(ParakeetTranscriptionResponse, TheApplicationAcceptsOnlyTheAnswerToItsRequest) {
    const auto request = requestFor(4, requestID);
    const auto valid = ParakeetTranscriptionResponse::success(sessionID, instanceID, 4, requestID, "x", diagnostics,
                                                              ParakeetWorkerDisposition::keepAlive);
    ASSERT_TRUE(valid.isAcceptedByApplication(request));
    // The application has moved on to sequence 5 with a new id, so a late answer to sequence 4
    // must not be taken for the current one.
    EXPECT_FALSE(valid.isAcceptedByApplication(requestFor(5, Uuid::random()))) << "the answer to an earlier request";

    struct Case {
        const char* what;
        std::function<void(ParakeetTranscriptionResponse&)> change;
    };
    // One differing field at a time: agreement in the other four does not make up for it. The
    // sequence 3 stands for an answer that carries the right request id but an older number.
    const std::vector<Case> cases = {
        {"schema 2", [](auto& r) { r.schemaVersion = 2; }},
        {"another session", [](auto& r) { r.sessionID = Uuid::random(); }},
        {"another worker instance", [](auto& r) { r.workerInstanceID = Uuid::random(); }},
        {"another sequence", [](auto& r) { r.sequence = 3; }},
        {"another request id", [](auto& r) { r.requestID = Uuid::random(); }},
    };
    for (const auto& c : cases) {
        // The change goes into a copy, so that each case starts from the response that was
        // accepted above.
        auto response = valid;
        c.change(response);
        EXPECT_FALSE(response.isAcceptedByApplication(request)) << c.what;
    }
}

} // namespace
} // namespace velmora::ipc
