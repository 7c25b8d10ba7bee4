/*
 * Pins the JSON form of a session record, the name shown for its target application, and the
 * choice of a session's recording on disk. The record tests build a record in code, write it as
 * JSON text and read it back, or feed hand-written text to the same decoder, and compare whole
 * records. The recording tests wrap a small record and a session folder in a RecoveryItem, then
 * change the folder between lookups. minimalRecord is the common base: fullRecord adds the
 * optional fields to it, and the other tests vary one or two.
 */
#include "Velmora/Domain/RecoveryItem.h"
#include "Velmora/Domain/SessionMetadata.h"
#include "platform/foundation/JsonReader.h"
#include "platform/foundation/JsonWriter.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

namespace velmora {
namespace {

using platform::foundation::Date;
using platform::foundation::decodeJson;
using platform::foundation::encodeJson;
using platform::foundation::JsonDecodingContext;
using platform::foundation::JsonDecodingError;
using platform::foundation::JsonValue;
using platform::foundation::parseJson;
using platform::foundation::Uuid;
using platform::foundation::writeJson;
using platform::testing::TemporaryDirectory;
using Form = SessionMetadata::DateForm;

const Uuid sessionID = *Uuid::parse("6F9619FF-8B86-D011-B42D-00C04FC964FF");

// Sets just the four required fields, so its JSON has four keys and an optional that decodes to
// something shows up as a difference.
SessionMetadata minimalRecord() {
    SessionMetadata record;
    record.id = sessionID;
    // Whole seconds, because the ISO text expected below carries no fraction. The remainder after
    // whole days is 48,400 s, which is 13:26:40; updatedAt lies 58 s later, at 13:27:38.
    record.createdAt = Date::fromTimeIntervalSince1970(1'797'427'600);
    record.updatedAt = Date::fromTimeIntervalSince1970(1'797'427'658);
    record.phase = DictationPhase::recording;
    return record;
}

// Fills 18 optional fields on top of the 4 required ones, which gives the 22 keys counted below. A
// new field of the record belongs here too, or the round trip does not cover it.
SessionMetadata fullRecord() {
    SessionMetadata record = minimalRecord();
    record.completedAt = Date::fromTimeIntervalSince1970(1'797'427'700);
    record.phase = DictationPhase::recoverable;
    record.targetBundleIdentifier = "org.kde.kate";
    record.targetApplicationName = "Kate";
    // The lowest 32-bit integer. It is written as a subtraction because 2147483648 does not fit an
    // int literal, so negating it would not give an int.
    record.targetProcessIdentifier = -2'147'483'647 - 1;
    record.localeIdentifier = "de-DE";
    record.languageSegments = std::vector<RecordingLanguageSegment>{
        {*Uuid::parse("00000000-0000-0000-0000-000000000001"), "de-DE", 0},
        {*Uuid::parse("00000000-0000-0000-0000-000000000002"), "en-US", 2.75},
    };
    record.vocabulary = std::vector<std::string>{"Velmora", "Parakeet"};
    record.audioFileName = "audio.caf";
    record.rawTranscript = "hallo welt";
    // The trailing newline must survive the round trip: decoding may not trim transcripts.
    record.finalTranscript = "Hallo Welt\n";
    record.transcriptionEngine = "apple-speech";
    record.transcriptionFallbackReason = "Parakeet v3: Zeitüberschreitung";
    // The fractions are exact in binary, so comparing them with == after the trip through text is
    // sound.
    record.automaticLanguageDecision = TranscriptionLanguageDecision{"de", "de", 0.875, 0.5, 1.0, false, "confident"};
    record.deliveryDescription = "Im Verlauf gespeichert.";
    record.deliveryDiagnosticCode = "retained-only";
    record.deliveryDiagnosticDetail = "Die Zwischenablage konnte nicht beschrieben werden";
    record.errorMessage = "Fehler";
    record.recoveryDetailCode = RecoveryDetailCode::processingInterrupted();
    return record;
}

SessionMetadata decode(const std::string& text, Form form = Form::secondsSinceReferenceDate) {
    JsonDecodingContext context;
    return SessionMetadata::fromJson(parseJson(text), context, form);
}

TEST(SessionMetadata, RoundTripsInBothDateForms) {
    for (Form form : {Form::secondsSinceReferenceDate, Form::iso8601}) {
        for (const SessionMetadata& record : {minimalRecord(), fullRecord()}) {
            const std::string text = writeJson(record.toJson(form));
            EXPECT_EQ(decode(text, form), record) << text;
        }
    }
    const std::string minimal = writeJson(minimalRecord().toJson(Form::iso8601));
    // The exact text fixes three things at once: keys in alphabetical order, the id in upper case,
    // and absent optionals left out instead of written as null.
    EXPECT_EQ(minimal, R"({"createdAt":"2026-12-16T13:26:40Z","id":"6F9619FF-8B86-D011-B42D-00C04FC964FF",)"
                       R"("phase":"recording","updatedAt":"2026-12-16T13:27:38Z"})");
    EXPECT_EQ(minimalRecord().toJson().asObject()->size(), 4u);
    // As a field of other records, the numeric date form.
    EXPECT_EQ(decodeJson<SessionMetadata>(encodeJson(fullRecord())), fullRecord());

    const JsonValue full = fullRecord().toJson(Form::iso8601);
    EXPECT_EQ(full.asObject()->size(), 22u);
    // The code is a bare string, not an object around its raw value; the refusal test feeds the
    // object form and expects an error.
    EXPECT_EQ(*full.find("recoveryDetailCode")->asString(), "processing-interrupted");
    EXPECT_EQ(*full.find("completedAt")->asString(), "2026-12-16T13:28:20Z");
    EXPECT_EQ(writeJson(*full.find("languageSegments")),
              R"([{"id":"00000000-0000-0000-0000-000000000001","localeIdentifier":"de-DE","startTime":0},)"
              R"({"id":"00000000-0000-0000-0000-000000000002","localeIdentifier":"en-US","startTime":2.75}])");
}

TEST(SessionMetadata, ReadsNullAndMissingOptionalsAsAbsentAndIgnoresUnknownKeys) {
    // Differs from the written form on purpose: the id is in lower case, and 14:27:38 at +01:00 is
    // the same instant as 13:27:38Z. The result must still equal minimalRecord.
    SessionMetadata record =
        decode(R"({"id":"6f9619ff-8b86-d011-b42d-00c04fc964ff","createdAt":"2026-12-16T13:26:40Z",)"
               R"("updatedAt":"2026-12-16T14:27:38+01:00","phase":"recording",)"
               R"("completedAt":null,"vocabulary":null,"audioFileName":null,"future":[1,2]})",
               Form::iso8601);
    EXPECT_EQ(record, minimalRecord());
}

TEST(SessionMetadata, RefusesRecordsWithoutRequiredKeysOrWithWrongTypes) {
    const std::string base = R"("id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","createdAt":"2026-12-16T13:26:40Z")";
    // Each text is well-formed JSON, so the refusal comes from decoding the record and not from
    // parsing. The phase is case-sensitive, a numeric date is refused in the ISO form, and
    // 4294967296 is 2^32, which would become 0 if cut to 32 bits. The language segment lacks its
    // startTime.
    const std::vector<std::string> bad = {
        "{" + base + R"(,"updatedAt":"2026-12-16T13:27:38Z","phase":"Idle"})",
        "{" + base + R"(,"updatedAt":"2026-12-16T13:27:38Z","phase":"IDLE"})",
        "{" + base + R"(,"phase":"idle"})",
        "{" + base + R"(,"updatedAt":null,"phase":"idle"})",
        "{" + base + R"(,"updatedAt":"2026-12-16T13:27:38Z"})",
        "{" + base + R"(,"updatedAt":"yesterday","phase":"idle"})",
        "{" + base + R"(,"updatedAt":12.5,"phase":"idle"})",
        "{" + base + R"(,"updatedAt":"2026-12-16T13:27:38Z","phase":"idle","targetProcessIdentifier":"12"})",
        "{" + base + R"(,"updatedAt":"2026-12-16T13:27:38Z","phase":"idle","targetProcessIdentifier":4294967296})",
        "{" + base + R"(,"updatedAt":"2026-12-16T13:27:38Z","phase":"idle","vocabulary":["a",1]})",
        "{" + base + R"(,"updatedAt":"2026-12-16T13:27:38Z","phase":"idle","recoveryDetailCode":{"rawValue":"x"}})",
        "{" + base +
            R"(,"updatedAt":"2026-12-16T13:27:38Z","phase":"idle","languageSegments":[{"id":)"
            R"("00000000-0000-0000-0000-000000000001","localeIdentifier":"de"}]})",
        "{" + base +
            R"(,"updatedAt":"2026-12-16T13:27:38Z","phase":"idle","automaticLanguageDecision":{"reason":"x"}})",
        R"({"createdAt":"2026-12-16T13:26:40Z","updatedAt":"2026-12-16T13:27:38Z","phase":"idle"})",
        "[]",
    };
    for (const std::string& text : bad) EXPECT_THROW(decode(text, Form::iso8601), JsonDecodingError) << text;
    // The control: the same base with valid remaining fields decodes, so the base is not what the
    // texts above fail on.
    EXPECT_NO_THROW(decode("{" + base + R"(,"updatedAt":"2026-12-16T13:27:38Z","phase":"idle"})", Form::iso8601));
}

TEST(SessionMetadata, DisplayNameOfTheTargetApplication) {
    struct Case {
        std::optional<std::string> bundleIdentifier;
        std::optional<std::string> name;
        std::optional<std::string> displayName;
    };
    // The application name is trimmed and, for the special names, compared whole and without
    // regard to case: a longer name that merely begins with one is kept. Bundle identifiers are
    // compared exactly, so a leading space or capitals prevent the match. A matching identifier
    // wins over whatever name is given, and a name of white space alone counts as none.
    const std::vector<Case> cases = {
        {"org.kde.kate", "  Kate\n", "Kate"},
        {"org.example", " TESSIVAL ", "Velmora"},
        {std::nullopt, "Pelgrin", "Velmora"},
        {"org.example", "Tessival Notes", "Tessival Notes"},
        {"com.tessival.app", std::nullopt, "Velmora"},
        {"com.pelgrin.app", "Irgendwas", "Velmora"},
        {" com.tessival.app", "Irgendwas", "Irgendwas"},
        {"COM.TESSIVAL.APP", std::nullopt, std::nullopt},
        {std::nullopt, std::nullopt, std::nullopt},
        {"org.example", " \t\n", std::nullopt},
    };
    for (const Case& c : cases) {
        SessionMetadata record = minimalRecord();
        record.targetBundleIdentifier = c.bundleIdentifier;
        record.targetApplicationName = c.name;
        EXPECT_EQ(record.targetApplicationDisplayName(), c.displayName)
            << c.bundleIdentifier.value_or("-") << " / " << c.name.value_or("-");
    }
}

// Gives each test a fresh temporary directory with an empty session folder in it, since GoogleTest
// builds a new fixture object per test.
class RecoveryItemTest : public ::testing::Test {
protected:
    RecoveryItem item(std::optional<std::string> audioFileName) {
        SessionMetadata record = minimalRecord();
        record.audioFileName = std::move(audioFileName);
        return RecoveryItem{record, session};
    }
    // The stream is a temporary, closed at the end of the statement, so the file is on disk before
    // the next lookup. Its single byte is no audio: the lookup goes by name and kind, not by
    // content.
    void touch(const std::filesystem::path& path) { std::ofstream(path) << "x"; }

    TemporaryDirectory folder;
    // Must stay declared after folder, whose path its initializer uses; members are initialized in
    // declaration order.
    std::filesystem::path session = folder / "6F9619FF-8B86-D011-B42D-00C04FC964FF";
    void SetUp() override { std::filesystem::create_directory(session); }
};

TEST_F(RecoveryItemTest, AudioFallsBackFromTheNamedFileToTheFinalThenThePartialRecording) {
    // The files appear from the lowest preference to the highest, so each step shows the new file
    // winning over those already there.
    EXPECT_EQ(item("take.caf").audioURL(), std::nullopt);
    touch(session / "audio.partial.caf");
    EXPECT_EQ(item("take.caf").audioURL(), session / "audio.partial.caf");
    EXPECT_EQ(item(std::nullopt).audioURL(), session / "audio.partial.caf");
    touch(session / "audio.caf");
    EXPECT_EQ(item("take.caf").audioURL(), session / "audio.caf");
    touch(session / "take.caf");
    EXPECT_EQ(item("take.caf").audioURL(), session / "take.caf");
    // Looked up anew each time.
    std::filesystem::remove(session / "take.caf");
    EXPECT_EQ(item("take.caf").audioURL(), session / "audio.caf");
}

// A FIFO under a recording's name would block whoever opens it; a folder or
// a link is no recording either.
TEST_F(RecoveryItemTest, OnlyRegularFilesAreRecordings) {
    // A regular file as the link's target, so that being a link is the one reason left to refuse
    // it.
    touch(folder / "elsewhere.caf");
    // An assertion that stops the test, because without the FIFO the name would simply be missing
    // and the lookups below would pass without proving anything.
    ASSERT_EQ(::mkfifo((session / "audio.caf").c_str(), 0600), 0);
    std::filesystem::create_directory(session / "audio.partial.caf");
    EXPECT_EQ(item(std::nullopt).audioURL(), std::nullopt);
    std::filesystem::remove(session / "audio.partial.caf");
    std::filesystem::create_symlink(folder / "elsewhere.caf", session / "audio.partial.caf");
    EXPECT_EQ(item(std::nullopt).audioURL(), std::nullopt);
    std::filesystem::remove(session / "audio.partial.caf");
    touch(session / "audio.partial.caf");
    // The name given is that of the FIFO, which is passed over like a missing file in favour of
    // the partial recording.
    EXPECT_EQ(item("audio.caf").audioURL(), session / "audio.partial.caf");
}

TEST_F(RecoveryItemTest, NamedAudioMustBeARegularFileInsideTheSessionFolder) {
    // Makes "../x" lead to an existing regular file, so its refusal rests on where it lies and not
    // on its absence.
    touch(folder / "x");
    touch(session / "audio.caf");
    std::filesystem::create_directory(session / "sub");
    touch(session / "sub" / "take.caf");
    std::filesystem::create_symlink("/etc/passwd", session / "link.caf");
    std::filesystem::create_directory(session / "folder.caf");
    // Joining an absolute path to the session folder yields the absolute path itself, and joining
    // "" yields the folder. "sub/take.caf" is a regular file below the session folder and is still
    // refused: the recording must lie directly in it. Each refused name falls back to audio.caf.
    for (std::string name : {"../x", "/etc/passwd", "sub/take.caf", ".", "..", "", "link.caf", "folder.caf"}) {
        EXPECT_EQ(item(name).audioURL(), session / "audio.caf") << name;
    }
    std::filesystem::remove(session / "audio.caf");
    // With no fallback left the answer is none, never the file outside the folder.
    EXPECT_EQ(item("../x").audioURL(), std::nullopt);
}

} // namespace
} // namespace velmora
