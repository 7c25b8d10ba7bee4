/*
 * Covers the request that the application hands to the transcription worker as a JSON file: its
 * file name, its text and the checks the worker makes before accepting it. One sample request runs
 * through most tests, which copy it before changing anything. The file name carries the sequence
 * and the request id, and the worker accepts a record when its session, instance, sequence and
 * variant are the expected ones. The name check comes before reading and looks at the form alone.
 */
#include "worker-protocol/ParakeetTranscriptionRequest.h"

#include "platform/foundation/JsonReader.h"
#include "worker-protocol/ParakeetIPCJSON.h"
#include "worker-protocol/ParakeetWorkerSessionLayout.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

namespace velmora::ipc {
namespace {

using platform::foundation::JsonDecodingError;
using platform::foundation::Uuid;
using Layout = ParakeetWorkerSessionLayout;

// Parsed from lower case on purpose: file names and JSON have to show it in upper case.
const Uuid lowerCasedRequestID = *Uuid::parse("0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5d");

// The values are given by position, so the order of the fields matters. The audio identity holds
// byte count, modification time, file system number and file number, in that order.
ParakeetTranscriptionRequest sampleRequest() {
    return {3,
            *Uuid::parse("11111111-2222-4333-8444-555555555555"),
            *Uuid::parse("66666666-7777-4888-9999-AAAAAAAAAAAA"),
            1,
            lowerCasedRequestID,
            "/home/u/.local/share/Velmora/Sessions/x/audio.wav",
            {32044, 1700000000.25, 2049, 131},
            ParakeetTranscriptionLanguageMode::fixed(ParakeetLanguageCode::german),
            ParakeetModelVariant::v3Int8};
}

TEST(ParakeetWorkerSessionLayout, MessageFileNames) {
    EXPECT_EQ(sampleRequest().fileName(), "request-00000000000000000001-0A1B2C3D-4E5F-6A7B-8C9D-0E1F2A3B4C5D.v3.json");
    EXPECT_EQ(Layout::responseFileName(1, lowerCasedRequestID),
              "response-00000000000000000001-0A1B2C3D-4E5F-6A7B-8C9D-0E1F2A3B4C5D.v3.json");
    // The largest 64-bit sequence has exactly 20 digits, the width to which smaller ones are
    // padded with zeros, so no sequence can make a name longer.
    EXPECT_EQ(Layout::requestFileName(std::numeric_limits<std::uint64_t>::max(), lowerCasedRequestID),
              "request-18446744073709551615-0A1B2C3D-4E5F-6A7B-8C9D-0E1F2A3B4C5D.v3.json");
    // Without the padding "10" would sort before "9" as text.
    EXPECT_LT(Layout::requestFileName(9, lowerCasedRequestID), Layout::requestFileName(10, lowerCasedRequestID))
        << "names sort by sequence";
    EXPECT_EQ(Layout::sessionFolderName(lowerCasedRequestID), "session-0A1B2C3D-4E5F-6A7B-8C9D-0E1F2A3B4C5D");
}

TEST(ParakeetWorkerSessionLayout, WhichInputLinesMayNameARequest) {
    struct Case {
        std::string name;
        bool valid;
    };
    // Prefix and suffix take 8 bytes each, which leaves 143 for the filler.
    const std::string longest = "request-" + std::string(159 - 8 - 8, 'x') + ".v3.json"; // 159 bytes
    // The limit of 159 counts bytes, not characters: the name with "ü" has 8 + 70 + 2 + 72 + 8 =
    // 160 bytes but 159 characters, and is refused. A slash is refused, and so are two dots in a
    // row, even where one of them belongs to the suffix, as in "request-..v3.json".
    const std::vector<Case> cases = {
        {sampleRequest().fileName(), true},
        {"request-.v3.json", true}, // the record's own name is checked after reading
        {longest, true},
        {longest.substr(0, 8) + "x" + longest.substr(8), false},                              // 160 bytes
        {"request-" + std::string(70, 'x') + "ü" + std::string(72, 'x') + ".v3.json", false}, // 160 UTF-8 bytes
        {"request-a/b.v3.json", false},
        {"request-..v3.json", false},
        {"request-a..b.v3.json", false},
        {"response-1.v3.json", false},
        {"Request-1.v3.json", false},
        {"request-1.v3.json ", false},
        {"request-1.v2.json", false},
        {"shutdown.v1", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(Layout::isValidRequestFileName(c.name), c.valid) << c.name;
}

TEST(ParakeetTranscriptionRequest, TravelsAsAMessageFile) {
    const auto request = sampleRequest();
    const std::string text = ParakeetIPCJSON::encode(request);
    // The text is compared as a whole, so it also fixes the sorted keys and the slashes escaped as
    // "\/".
    EXPECT_EQ(text, R"({"audioIdentity":{"byteCount":32044,"fileNumber":131,"fileSystemNumber":2049,)"
                    R"("modificationTime":1700000000.25},)"
                    R"("audioPath":"\/home\/u\/.local\/share\/Velmora\/Sessions\/x\/audio.wav",)"
                    R"("languageMode":{"kind":"fixed","languageCode":"de"},"modelVariant":"parakeet-tdt-0.6b-v3-int8",)"
                    R"("requestID":"0A1B2C3D-4E5F-6A7B-8C9D-0E1F2A3B4C5D","schemaVersion":3,"sequence":1,)"
                    R"("sessionID":"11111111-2222-4333-8444-555555555555",)"
                    R"("workerInstanceID":"66666666-7777-4888-9999-AAAAAAAAAAAA"})");
    EXPECT_EQ(platform::foundation::decodeJson<ParakeetTranscriptionRequest>(platform::foundation::parseJson(text)),
              request);

    auto automatic = request;
    automatic.languageMode = ParakeetTranscriptionLanguageMode::automatic();
    // Above 2^53 a double can no longer hold every integer, so the round trip fails if the
    // sequence passes through one.
    automatic.sequence = std::numeric_limits<std::uint64_t>::max();
    EXPECT_EQ(platform::foundation::decodeJson<ParakeetTranscriptionRequest>(
                  platform::foundation::parseJson(ParakeetIPCJSON::encode(automatic))),
              automatic);

    // A bad language mode rejects the whole request.
    auto document = platform::foundation::parseJson(text);
    (*document.asObject())["languageMode"] = platform::foundation::parseJson(R"({"kind":"fixed","languageCode":"DE"})");
    EXPECT_THROW(platform::foundation::decodeJson<ParakeetTranscriptionRequest>(document), JsonDecodingError);
}

TEST(ParakeetTranscriptionRequest, WhatTheWorkerRefuses) {
    const auto valid = sampleRequest();
    // The expected values come from the unchanged sample, whose sequence is 1; a changed request
    // is therefore measured against what the worker expects, not against itself.
    const auto accepts = [&](const ParakeetTranscriptionRequest& request, std::uint64_t expectedSequence = 1) {
        return request.isAcceptedByWorker(valid.sessionID, valid.workerInstanceID, expectedSequence,
                                          ParakeetModelVariant::v3Int8);
    };
    ASSERT_TRUE(accepts(valid));
    // The record is the same as in the line above; what changed is the sequence the worker has
    // reached.
    EXPECT_FALSE(accepts(valid, 2)) << "a sequence that skips or repeats";

    struct Case {
        const char* what;
        std::function<void(ParakeetTranscriptionRequest&)> change;
    };
    // Each case changes one field of a request that is otherwise accepted, so a refusal can be
    // traced to that field. An audio path has to be absolute, which rules out the empty one as
    // well.
    const std::vector<Case> cases = {
        {"schema 2", [](auto& r) { r.schemaVersion = 2; }},
        {"another session", [](auto& r) { r.sessionID = Uuid::random(); }},
        {"another worker instance", [](auto& r) { r.workerInstanceID = Uuid::random(); }},
        {"skipped sequence", [](auto& r) { r.sequence = 2; }},
        {"other variant", [](auto& r) { r.modelVariant = ParakeetModelVariant::ultraInt8; }},
        {"relative audio path", [](auto& r) { r.audioPath = "audio.wav"; }},
        {"empty audio path", [](auto& r) { r.audioPath = ""; }},
    };
    for (const auto& c : cases) {
        // A fresh copy for each case keeps an earlier change from hiding a check that does not
        // work.
        auto request = valid;
        c.change(request);
        EXPECT_FALSE(accepts(request)) << c.what;
    }
}

} // namespace
} // namespace velmora::ipc
