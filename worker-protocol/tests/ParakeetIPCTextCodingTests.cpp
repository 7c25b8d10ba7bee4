// Paths and messages in the message files of every worker channel: any path
// a user can have crosses unchanged, and a message quoting one is written.

#include "worker-protocol/ParakeetIPCTextCoding.h"

#include "platform/foundation/Base64.h"
#include "platform/foundation/JsonReader.h"
#include "platform/foundation/JsonWriter.h"
#include "platform/testing/TemporaryDirectory.h"
#include "worker-protocol/AudioFileIdentityError.h"
#include "worker-protocol/AutomaticLanguageIDArtifactError.h"
#include "worker-protocol/AutomaticLanguageIDRequest.h"
#include "worker-protocol/AutomaticLanguageIDWorkerFailure.h"
#include "worker-protocol/CustomWordsBoostJobRequest.h"
#include "worker-protocol/CustomWordsBoostJobResponse.h"
#include "worker-protocol/CustomWordsBoostStartRequest.h"
#include "worker-protocol/CustomWordsBoostStartupFailure.h"
#include "worker-protocol/ParakeetIPCJSON.h"
#include "worker-protocol/ParakeetStagingHygieneError.h"
#include "worker-protocol/ParakeetTranscriptionRequest.h"
#include "worker-protocol/ParakeetWorkerBootstrap.h"
#include "worker-protocol/ParakeetWorkerStartupFailure.h"
#include "worker-protocol/tests/ProtocolTestSupport.h"

#include <gtest/gtest.h>

#include <functional>

namespace velmora::ipc {
namespace {

namespace fs = std::filesystem;
using platform::foundation::JsonDecodingError;
using platform::foundation::JsonValue;
using platform::foundation::parseJson;
using platform::testing::TemporaryDirectory;

// One path and the JSON form it must take. The flag `plain` is set by hand and picks the expected
// branch in the path, message and error tests, so it has to agree with whether the bytes of `path`
// form valid UTF-8.
struct PathCase {
    const char* name;
    std::string path;
    // Valid UTF-8, so written as the plain string it is.
    bool plain;
};

// Each entry marked false breaks UTF-8 in its own way: 0xFF occurs nowhere in it, 0xC3 lacks its
// second byte, F0 9F 98 lacks its fourth, C0 AF spells a slash in two bytes, and ED A0 80 encodes
// U+D800. A new entry must start with "/home/", because the message test looks for that text. In
// these literals a \x escape swallows every hex digit after it, so the next character must not be
// one of 0-9 or a-f.
const PathCase pathCases[] = {
    {"ASCII", "/home/anna/.local/share/Velmora/Models/parakeet-tdt-0.6b-v3", true},
    {"non-ASCII", "/home/zoë/Aufnahmen/über € 😀.wav", true},
    {"a newline and quotes", "/home/a\nb/\"c\"\\d", true},
    {"a lone 0xFF", "/home/caf\xff/Models", false},
    {"a cut two-byte sequence", "/home/caf\xc3/Models", false},
    {"a cut four-byte sequence at the end", "/home/x/\xf0\x9f\x98", false},
    {"an overlong slash", "/home/\xc0\xaf/Models", false},
    {"a surrogate", "/home/\xed\xa0\x80/Models", false},
    {"Latin-1", "/home/Jos\xe9/M\xfcsica", false},
};

// Puts `path` into one path field of a record the way its channel does,
// writes the record as a message file and reads it back; the field's JSON
// and the path read.
struct PathField {
    const char* name;
    std::function<std::pair<JsonValue, std::string>(const std::string& path, const fs::path& file)> throughFile;
};

// Reads the file twice on purpose. The typed read gives the path as the receiver sees it, while
// the raw document shows the form on disk; a round trip alone would also pass if plain paths were
// needlessly written as base64. Looking the value up by `key` also catches an encoder and decoder
// that agree on the wrong name.
template <class Record>
std::pair<JsonValue, std::string> throughFile(Record record, std::string Record::*field, std::string_view key,
                                              const std::string& path, const fs::path& file) {
    // The record was taken by value, so each call changes its own copy and the rows below can
    // build theirs from scratch.
    record.*field = path;
    ParakeetIPCJSON::writeAtomically(record, file);
    const Record back = ParakeetIPCJSON::read<Record>(file);
    // Compares the whole record, so a path that damages a neighbouring field is noticed too.
    EXPECT_EQ(back, record);
    const JsonValue document = ParakeetIPCJSON::readDocument(file);
    // Dereferences the lookup without a check, so `key` must be a name that the record really
    // writes. Both values are copied out before `document` and `back` go away.
    return {*document.find(key), back.*field};
}

// One row for each path field, not for each record: a record with two paths gets two rows. A
// message that gains a path field needs a row here to be covered by the test below.
const PathField pathFields[] = {
    {"bootstrap modelDirectoryPath",
     [](const std::string& path, const fs::path& file) {
         // The empty string only fills the constructor's path parameter; throughFile overwrites it
         // before anything is written.
         return throughFile(ParakeetWorkerBootstrap(1, testsupport::sessionID, {1, 2, 3, std::nullopt}, "",
                                                    ParakeetModelVariant::v3Int8),
                            &ParakeetWorkerBootstrap::modelDirectoryPath, "modelDirectoryPath", path, file);
     }},
    {"transcription audioPath",
     [](const std::string& path, const fs::path& file) {
         // Only the session and sequence are set here, the path comes from throughFile, and the
         // other fields keep their defaults through the round trip.
         ParakeetTranscriptionRequest request;
         request.sessionID = testsupport::sessionID;
         request.sequence = 1;
         return throughFile(request, &ParakeetTranscriptionRequest::audioPath, "audioPath", path, file);
     }},
    {"custom-words audioPath",
     [](const std::string& path, const fs::path& file) {
         return throughFile(
             CustomWordsBoostJobRequest{1, testsupport::sessionID, testsupport::requestID, "", {}, "de", {"Velmora"}},
             &CustomWordsBoostJobRequest::audioPath, "audioPath", path, file);
     }},
    {"custom-words modelPath",
     [](const std::string& path, const fs::path& file) {
         return throughFile(CustomWordsBoostStartRequest{}, &CustomWordsBoostStartRequest::modelPath, "modelPath", path,
                            file);
     }},
    {"language audioPath",
     [](const std::string& path, const fs::path& file) {
         return throughFile(AutomaticLanguageIDRequest{}, &AutomaticLanguageIDRequest::audioPath, "audioPath", path,
                            file);
     }},
    {"language modelPath",
     [](const std::string& path, const fs::path& file) {
         // Fills the second path of the same record and leaves audioPath at its default, so a
         // mix-up of the two fields shows in this row or the one above.
         return throughFile(AutomaticLanguageIDRequest{}, &AutomaticLanguageIDRequest::modelPath, "modelPath", path,
                            file);
     }},
};

// Runs 6 fields against 9 paths, 54 round trips in all. They share one file name, so each write
// after the first must also replace an existing file completely.
TEST(ParakeetIPCPathCoding, EveryPathCrossesEveryChannelWithAllItsBytes) {
    TemporaryDirectory tmp;
    for (const PathField& field : pathFields) {
        for (const PathCase& c : pathCases) {
            // Names the field and the path in a failure, since the assertions in the loop look
            // alike for all combinations.
            SCOPED_TRACE(std::string(field.name) + ", " + c.name);
            const auto [json, read] = field.throughFile(c.path, tmp / "m.json");
            EXPECT_EQ(read, c.path);
            if (c.plain) {
                EXPECT_EQ(json, JsonValue(c.path));
            } else {
                // Expects an object with "base64" as its only key, made from the raw bytes. For
                // example, "/home/caf" followed by 0xFF is 10 bytes and becomes
                // "L2hvbWUvY2Fm/w==".
                JsonValue::Object bytes;
                bytes.emplace("base64", platform::foundation::base64Encoded(c.path));
                EXPECT_EQ(json, JsonValue(bytes));
            }
        }
    }
}

// Covers the reading side alone, with input that the encoder would not produce itself, such as
// escaped slashes, additional keys and wrong types.
TEST(ParakeetIPCPathCoding, APathIsReadFromEitherFormAndNothingElse) {
    struct Case {
        const char* json;
        std::optional<std::string> path;
    };
    const Case cases[] = {
        {R"({"p":"\/home\/caf\u00e9"})", "/home/café"},
        {R"({"p":{"base64":"L2hvbWUvY2Fm\/w=="}})", "/home/caf\xff"},
        {R"({"p":{"base64":"L2hvbWUvY2Fm/w==","other":1}})", "/home/caf\xff"},
        {R"({"p":{"base64":"L2hvbWUvY2Fm/w"}})", std::nullopt},
        {R"({"p":{"base64":"not base64!"}})", std::nullopt},
        {R"({"p":{"base64":7}})", std::nullopt},
        {R"({"p":{"base64":null}})", std::nullopt},
        {R"({"p":{}})", std::nullopt},
        {R"({"p":["/home"]})", std::nullopt},
        {R"({"p":5})", std::nullopt},
    };
    for (const Case& c : cases) {
        // Parsed outside EXPECT_THROW, so a typing error in a case's JSON ends the test with an
        // exception and is not mistaken for a rejected path.
        const JsonValue document = parseJson(c.json);
        platform::foundation::JsonDecodingContext context;
        if (c.path) {
            EXPECT_EQ(ParakeetIPCPathCoding::decode(*document.find("p"), context), *c.path) << c.json;
        } else {
            EXPECT_THROW(ParakeetIPCPathCoding::decode(*document.find("p"), context), JsonDecodingError) << c.json;
        }
    }
}

// A failure's message naming one of those paths, written by one channel and
// read by the other side.
struct MessageField {
    const char* name;
    std::function<std::string(const std::string& message, const fs::path& file)> throughFile;
};

// Each row builds the failure record of one channel, writes it and returns only the message that
// comes back. A new kind of failure record with a message belongs here.
const MessageField messageFields[] = {
    {"Parakeet startup failure",
     [](const std::string& message, const fs::path& file) {
         ParakeetWorkerStartupFailure failure;
         failure.sessionID = testsupport::sessionID;
         failure.failure = {ParakeetWorkerFailureKind::invalidRequest, message};
         ParakeetIPCJSON::writeAtomically(failure, file);
         return ParakeetIPCJSON::read<ParakeetWorkerStartupFailure>(file).failure.message;
     }},
    {"custom-words startup failure",
     [](const std::string& message, const fs::path& file) {
         ParakeetIPCJSON::writeAtomically(CustomWordsBoostStartupFailure{testsupport::sessionID,
                                                                         CustomWordsBoostFailureKind::invalidRequest,
                                                                         message},
                                          file);
         return ParakeetIPCJSON::read<CustomWordsBoostStartupFailure>(file).message;
     }},
    {"custom-words job failure",
     [](const std::string& message, const fs::path& file) {
         CustomWordsBoostJobResponse response;
         response.failureKind = CustomWordsBoostFailureKind::audioUnavailable;
         response.failureMessage = message;
         ParakeetIPCJSON::writeAtomically(response, file);
         // The message is optional in this record, so the dereference relies on it still being
         // present after the read.
         return *ParakeetIPCJSON::read<CustomWordsBoostJobResponse>(file).failureMessage;
     }},
    {"language failure",
     [](const std::string& message, const fs::path& file) {
         ParakeetIPCJSON::writeAtomically(
             AutomaticLanguageIDWorkerFailure{AutomaticLanguageIDWorkerFailureKind::audioUnavailable, message}, file);
         return ParakeetIPCJSON::read<AutomaticLanguageIDWorkerFailure>(file).message;
     }},
};

// Messages follow another rule than paths: they stay JSON text and may lose bytes, whereas a path
// keeps them all. What matters is that an odd path inside a message does not stop the failure from
// being reported.
TEST(ParakeetIPCMessageCoding, AMessageNamingAnyPathIsWrittenAndReadAsText) {
    TemporaryDirectory tmp;
    // U+FFFD, the Unicode replacement character, in its three UTF-8 bytes.
    const std::string replacement = "\xef\xbf\xbd";
    for (const MessageField& field : messageFields) {
        for (const PathCase& c : pathCases) {
            SCOPED_TRACE(std::string(field.name) + ", " + c.name);
            const std::string message = "Die Aufnahme ist nicht lesbar: " + c.path;
            std::string read;
            // Stops the test at a failed write or read, as the checks below would otherwise only
            // judge an empty string. `read` is declared outside because the macro puts its
            // statement in a scope of its own.
            ASSERT_NO_THROW(read = field.throughFile(message, tmp / "m.json"));
            EXPECT_TRUE(platform::foundation::isValidUtf8(read));
            // Ties the channel to readableText, so all channels show the same path in the same
            // way.
            EXPECT_EQ(read, readableText(message));
            if (c.plain) {
                EXPECT_EQ(read, message);
            } else {
                EXPECT_NE(read.find(replacement), std::string::npos) << read;
                // Finding a replacement character does not show that the rest survived; this
                // checks that the text before the first bad byte is untouched.
                EXPECT_TRUE(read.starts_with("Die Aufnahme ist nicht lesbar: /home/")) << read;
            }
        }
    }
}

// An error carries the path twice: once made readable inside its description, and once byte for
// byte in path(), so that code can still use it to reach the file.
TEST(ParakeetIPCMessageCoding, ErrorsNamingAPathShowItReadablyAndKeepItsBytes) {
    struct Case {
        const char* name;
        std::function<std::pair<std::string, std::string>(const std::string& path)> make;
        const char* prefix;
    };
    // Generic because the cases use three unrelated error types that share only these two member
    // functions.
    auto described = [](const auto& error) { return std::pair{error.localizedDescription(), error.path()}; };
    const Case cases[] = {
        {"audio not a regular file",
         [&](const std::string& path) { return described(AudioFileIdentityError::notReadableRegularFile(path)); },
         "Audio ist keine lesbare, reguläre Datei: "},
        {"audio attributes",
         [&](const std::string& path) { return described(AudioFileIdentityError::missingAttributes(path)); },
         "Audio-Dateiattribute konnten nicht gelesen werden: "},
        {"model changed while hashed",
         [&](const std::string& path) { return described(AutomaticLanguageIDArtifactError::changedDuringHash(path)); },
         "Datei wurde während der Integritätsprüfung verändert: "},
        {"staging root",
         [&](const std::string& path) { return described(ParakeetStagingHygieneError::invalidRoot(path)); },
         "Modell-Staging ist kein eigener, regulärer Ordner: "},
        {"staging enumeration",
         [&](const std::string& path) { return described(ParakeetStagingHygieneError::enumerationFailed(path)); },
         "Modell-Staging konnte nicht sicher geprüft werden: "},
    };
    for (const Case& error : cases) {
        for (const PathCase& c : pathCases) {
            SCOPED_TRACE(std::string(error.name) + ", " + c.name);
            const auto [description, path] = error.make(c.path);
            EXPECT_EQ(path, c.path);
            EXPECT_TRUE(platform::foundation::isValidUtf8(description));
            // Compares the full description, so nothing may follow the path. Applying readableText
            // to the path alone is enough here, as the prefix is valid UTF-8 and ends in a blank.
            EXPECT_EQ(description, error.prefix + (c.plain ? c.path : readableText(c.path)));
        }
    }
}

} // namespace
} // namespace velmora::ipc
