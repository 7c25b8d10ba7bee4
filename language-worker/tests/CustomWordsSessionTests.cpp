// The custom-words mode of the worker program, run as a child process on
// the scripted engine, the way the custom-words engine runs it.
#include "language-worker/tests/LanguageWorkerTestSupport.h"
#include "platform/foundation/HostInfo.h"
#include "worker-protocol/AudioFileIdentity.h"
#include "worker-protocol/CustomWordsBoostJobRequest.h"
#include "worker-protocol/CustomWordsBoostJobResponse.h"
#include "worker-protocol/CustomWordsBoostReady.h"
#include "worker-protocol/CustomWordsBoostSessionLayout.h"
#include "worker-protocol/CustomWordsBoostStartupFailure.h"
#include "worker-protocol/ParakeetIPCJSON.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>

namespace velmora::langworker {
namespace {

using namespace velmora::langworker::testing;
using ipc::CustomWordsBoostFailureKind;
using ipc::CustomWordsBoostSessionLayout;
using ipc::ParakeetIPCJSON;
using platform::foundation::Uuid;

// Each test runs on its own fixture and in a fixed order: script and descriptor, then start
// record, then worker process, then ready file. Jobs follow as a request file in the session
// folder plus a line with the job's id on the worker's standard input. The start record carries a
// copy of the descriptor, so a script or descriptor has to be changed before start().
class CustomWordsSession : public ::testing::Test {
protected:
    void SetUp() override {
        // Two seconds of tone in two channels at 48 kHz. The segments carry outer blanks on
        // purpose: joined they are " Hallo A und B. ", and the tests expect "Hallo A und B.", so
        // trimming is checked along with joining.
        writeRecording(audio, voicedSamples(2.0, 48000), 48000, 2);
        useScript(R"({"segments": [" Hallo A", " und B. "]})");
    }

    void useScript(const std::string& script) {
        // Puts the "record" key in front of the script's own members by dropping its opening
        // brace: {"loads": false} becomes {"record": "...", "loads": false}. The script must
        // therefore start with a brace and have at least one member, or the comma leaves invalid
        // JSON.
        writeScript(model, R"({"record": ")" + record.string() + R"(", )" + script.substr(1));
        // Taken after the file is written, because size and digest depend on the script. Described
        // earlier, the model would be refused for not matching.
        descriptor = describeModel(model, "fixture");
    }

    std::map<std::string, std::string> environment() const {
        // Tells the worker which model to accept in place of its built-in one. It is encoded at
        // each call, so a descriptor changed by a test counts from the next launch on.
        return {{"VELMORA_TEST_CUSTOM_WORDS_MODEL", ParakeetIPCJSON::encode(descriptor)}};
    }

    void publish(const ipc::CustomWordsBoostStartRequest& start) {
        ParakeetIPCJSON::writeAtomically(start, session.folder / CustomWordsBoostSessionLayout::startFileName);
    }

    std::unique_ptr<WorkerRun> start(double idleSeconds = 60, bool usesGPU = false) {
        // The record has to be in place before the process runs, since a worker that finds none
        // ends with an error. Record and environment both take the same descriptor and so agree.
        publish(startRecord(session, model, descriptor, idleSeconds, usesGPU));
        return launch();
    }

    std::unique_ptr<WorkerRun> launch(std::map<std::string, std::string> extra = {}) {
        auto variables = environment();
        // insert keeps keys that already exist, so extra can add variables but cannot replace the
        // model descriptor set by environment().
        variables.insert(extra.begin(), extra.end());
        return std::make_unique<WorkerRun>(scriptedWorkerProgram(),
                                           std::vector<std::string>{"--custom-words-session", session.folder.string()},
                                           variables);
    }

    bool waitForReady(WorkerRun& worker) {
        return waitUntil([&] {
                   // An exit also ends the wait, so a worker that fails at startup does not use up
                   // the whole timeout. The second look at the ready file then tells the two
                   // outcomes apart.
                   return std::filesystem::exists(session.folder / CustomWordsBoostSessionLayout::readyFileName) ||
                          worker.waitForExit(std::chrono::milliseconds(0)).has_value();
               }) &&
               std::filesystem::exists(session.folder / CustomWordsBoostSessionLayout::readyFileName);
    }

    // Publishes a job's request and returns its id.
    Uuid job(const std::string& languageCode = "de", std::vector<std::string> terms = {"A", "B"},
             const std::filesystem::path& recording = {}) {
        const auto path = recording.empty() ? audio : recording;
        // The recording's identity is captured here. A file rewritten after this call no longer
        // matches its request, which the audioChanged case relies on.
        ipc::CustomWordsBoostJobRequest request{1,
                                                session.sessionID,
                                                Uuid::random(),
                                                path.string(),
                                                ipc::AudioFileIdentity::capture(path),
                                                languageCode,
                                                std::move(terms)};
        // This only places the request. The worker takes up the job when the test writes the
        // returned id as a line to its input.
        ParakeetIPCJSON::writeAtomically(request, session.folder /
                                                      CustomWordsBoostSessionLayout::requestFileName(request.jobID));
        return request.jobID;
    }

    std::filesystem::path responseFile(const Uuid& jobID) const {
        return session.folder / CustomWordsBoostSessionLayout::responseFileName(jobID);
    }

    ipc::CustomWordsBoostJobResponse answer(WorkerRun& worker, const Uuid& jobID) {
        // EXPECT and not ASSERT, because a fatal assertion returns without a value and cannot be
        // used in a function that returns a response. The worker's error output is added to
        // explain a timeout.
        EXPECT_TRUE(waitUntil([&] { return std::filesystem::exists(responseFile(jobID)); })) << worker.standardError();
        return ParakeetIPCJSON::read<ipc::CustomWordsBoostJobResponse>(responseFile(jobID));
    }

    // To be called once the worker has exited, as the failure file is then complete. A file left
    // by an earlier case would be read just the same, so loops clear the folder first.
    ipc::CustomWordsBoostStartupFailure startupFailure() {
        return ParakeetIPCJSON::read<ipc::CustomWordsBoostStartupFailure>(
            session.folder / CustomWordsBoostSessionLayout::failureFileName);
    }

    // Must stay the first member: the paths below are initialised from session.base in order of
    // declaration. They lie outside session.folder, so session.listing() shows only what test and
    // worker exchange.
    SessionFolder session;
    std::filesystem::path audio = session.base / "recording.wav";
    std::filesystem::path model = session.base / "ggml-fixture.bin";
    // The scripted engine logs its calls here as JSON, which is how a test sees the parameters
    // that reached the library inside the child process.
    std::filesystem::path record = session.base / "calls.json";
    ipc::AutomaticLanguageIDModelDescriptor descriptor;
};

// Covers the whole good path: one model load, two jobs answered from a single write, and a normal
// end when the input closes.
TEST_F(CustomWordsSession, LoadsOnceAndAnswersJobsInOrder) {
    auto worker = start(60, true);
    ASSERT_TRUE(waitForReady(*worker)) << worker->standardError();
    const auto ready = ParakeetIPCJSON::read<ipc::CustomWordsBoostReady>(session.folder /
                                                                         CustomWordsBoostSessionLayout::readyFileName);
    EXPECT_EQ(ready.sessionID, session.sessionID);
    // Ties the ready file to this very child process.
    EXPECT_EQ(ready.workerIdentity.processID, worker->pid());
    EXPECT_GE(ready.verifySeconds, 0.0);
    EXPECT_GT(ready.footprintBytes, 0);
    EXPECT_GE(ready.peakFootprintBytes, ready.footprintBytes);

    // Two lines in one write: both jobs, in order; the second in lower case.
    const auto first = job();
    // Both requests are published before any line is written, because an id without a request file
    // is answered with a failure.
    const auto second = job("de", {"Zweite Liste"});
    std::string secondText = second.uuidString();
    // The cast to unsigned char is needed because tolower is undefined for negative values. The
    // lower-case text must be parsed to the same id, since the answer is looked for under the file
    // name made from second.
    for (char& c : secondText) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    worker->write(first.uuidString() + "\n" + secondText + "\n");
    const auto firstAnswer = answer(*worker, first);
    EXPECT_EQ(firstAnswer.text, "Hallo A und B.");
    EXPECT_EQ(firstAnswer.sessionID, session.sessionID);
    EXPECT_EQ(firstAnswer.jobID, first);
    EXPECT_FALSE(firstAnswer.failureKind);
    EXPECT_GT(firstAnswer.footprintBytes, 0);
    EXPECT_EQ(answer(*worker, second).text, "Hallo A und B.");

    // Read after both answers, so both decodes are in the log. Entry 0 has to belong to the job
    // whose line came first.
    const auto calls = nlohmann::json::parse(readFile(record));
    EXPECT_EQ(calls["context"]["use_gpu"], true);
    EXPECT_EQ(calls["context"]["flash_attn"], true);
    EXPECT_EQ(calls["context"]["dtw_token_timestamps"], false);
    ASSERT_EQ(calls["full"].size(), 2u);
    const auto& full = calls["full"][0];
    EXPECT_EQ(full["beam_size"], 5);
    // One thread per active processor, held between 1 and 8: 4 processors give 4 threads, 12 give
    // 8.
    EXPECT_EQ(full["n_threads"], std::clamp(platform::foundation::activeProcessorCount(), 1, 8));
    EXPECT_EQ(full["initial_prompt"], "Glossar: A, B.");
    EXPECT_EQ(full["language"], "de");
    EXPECT_EQ(full["no_context"], true);
    EXPECT_EQ(full["suppress_nst"], true);
    // Only the second job's term appears, so no terms carry over from the job before.
    EXPECT_EQ(calls["full"][1]["initial_prompt"], "Glossar: Zweite Liste.");
    // The 48 kHz stereo recording of 2 s, as 16 kHz mono.
    EXPECT_EQ(calls["fullSampleCounts"], nlohmann::json::array({32000, 32000}));

    // End of input is the regular way to finish a session and gives exit code 0.
    worker->closeInput();
    EXPECT_EQ(worker->waitForExit(), 0);
}

TEST_F(CustomWordsSession, TheGPUChoiceReachesTheContext) {
    auto worker = start(60, false);
    ASSERT_TRUE(waitForReady(*worker)) << worker->standardError();
    // No job is sent: the context is already logged when the ready file exists, so the model is
    // loaded before readiness is announced. Flash attention follows the GPU choice, on with it and
    // off without.
    const auto calls = nlohmann::json::parse(readFile(record));
    EXPECT_EQ(calls["context"]["use_gpu"], false);
    EXPECT_EQ(calls["context"]["flash_attn"], false);
}

// A failed job must cost only its own answer. All cases go to one worker, so each answer also
// shows that the session survived the failures before it.
TEST_F(CustomWordsSession, JobFailuresAreAnsweredAndTheSessionGoesOn) {
    const auto tooLong = session.base / "long.wav";
    // At 8 kHz this is 2,400,080 samples, 80 more than the 300.0 s file below. That one must pass,
    // so the limit itself is still allowed.
    writeRecording(tooLong, silentSamples(300.01, 8000), 8000);
    const auto exact = session.base / "exact.wav";
    writeRecording(exact, silentSamples(300.0, 8000), 8000);
    auto worker = start();
    ASSERT_TRUE(waitForReady(*worker)) << worker->standardError();

    struct Case {
        const char* name;
        Uuid jobID;
        // Empty where the job is expected to succeed.
        std::optional<CustomWordsBoostFailureKind> kind;
        std::string message;
    };
    std::vector<Case> cases;
    cases.push_back({"unknown language", job("xx"), CustomWordsBoostFailureKind::invalidRequest,
                     "Sprache wird nicht unterstützt."});
    // The request holds the identity of the audio as it is now; the file is rewritten before the
    // loop, and utimensat with null times sets its timestamps to the current time. The
    // unknown-language and already-answered jobs use the same file yet expect invalidRequest, so
    // those checks must come before the audio check.
    const auto changed = job();
    cases.push_back(
        {"recording changed", changed, CustomWordsBoostFailureKind::audioChanged, "Audio wurde verändert."});
    cases.push_back(
        {"300.01 s", job("de", {"A"}, tooLong), CustomWordsBoostFailureKind::audioTooLong, "Aufnahme ist zu lang."});
    cases.push_back({"300.0 s", job("de", {"A"}, exact), std::nullopt, ""});
    const auto missing = Uuid::random();
    cases.push_back({"no request file", missing, CustomWordsBoostFailureKind::inference, std::strerror(ENOENT)});
    // Answered in words the response can carry, whatever bytes the file held.
    const auto garbled = Uuid::random();
    // The bytes 0xff and 0xfe never occur in valid UTF-8, so an error text that quoted them could
    // not be stored as JSON.
    writeScript(session.folder / CustomWordsBoostSessionLayout::requestFileName(garbled), "{\"jobID\": \"\xff\xfe\"}");
    cases.push_back({"request not JSON", garbled, CustomWordsBoostFailureKind::inference,
                     "Die Daten konnten nicht gelesen werden, da sie nicht das korrekte Format haben."});
    const auto answered = job();
    // A response that exists before the job's line is sent makes the request invalid. The worker
    // is expected to replace this content with the failure.
    writeScript(responseFile(answered), "earlier");
    cases.push_back(
        {"already answered", answered, CustomWordsBoostFailureKind::invalidRequest, "Job-Anfrage ist ungültig."});
    // Rewritten after its request was published.
    writeRecording(audio, voicedSamples(2.0, 48000), 48000, 2);
    ::utimensat(AT_FDCWD, audio.c_str(), nullptr, 0);

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removing a file that does not exist is no error here. The prepared response must stay,
        // as it is what the already-answered case tests.
        if (c.jobID != answered) std::filesystem::remove(responseFile(c.jobID));
        worker->write(c.jobID.uuidString() + "\n");
        ASSERT_TRUE(waitUntil([&] {
            // Existence alone would end the wait at once for the prepared response, so its old
            // content has to be gone as well.
            return readFile(responseFile(c.jobID)) != "earlier" && std::filesystem::exists(responseFile(c.jobID));
        }));
        const auto response = ParakeetIPCJSON::read<ipc::CustomWordsBoostJobResponse>(responseFile(c.jobID));
        EXPECT_EQ(response.failureKind, c.kind);
        if (c.kind) {
            EXPECT_EQ(response.failureMessage, c.message);
            EXPECT_FALSE(response.text);
        } else {
            EXPECT_TRUE(response.text);
        }
    }
    // A wait of zero only polls: after all these failures the process must still be running.
    EXPECT_FALSE(worker->waitForExit(std::chrono::milliseconds(0)));
    worker->closeInput();
    EXPECT_EQ(worker->waitForExit(), 0);
}

TEST_F(CustomWordsSession, ABlankDecodeAnswersAnEmptyText) {
    // Has to precede start(), because the new script changes the model file and with it the
    // descriptor.
    useScript(R"({"segments": ["  ", "\n"]})");
    auto worker = start();
    ASSERT_TRUE(waitForReady(*worker)) << worker->standardError();
    const auto id = job();
    worker->write(id.uuidString() + "\n");
    // The text is optional, and an empty optional does not equal "". The check thus also proves
    // that a blank decode counts as a success with a text, not as a failure.
    EXPECT_EQ(answer(*worker, id).text, "");
}

TEST_F(CustomWordsSession, TheLoopEndsOnIdleTimeMalformedAndOverlongLines) {
    {
        // The input stays open and no job is sent, so only the idle time of 0.5 s can end this
        // worker. It leaves without a message.
        auto worker = start(0.5);
        ASSERT_TRUE(waitForReady(*worker));
        EXPECT_EQ(worker->waitForExit(std::chrono::seconds(10)), 0);
        EXPECT_EQ(worker->standardError(), "");
    }
    // A carriage return before the line feed is not stripped, so even a valid id is malformed with
    // it. The last case has no line feed at all: 129 bytes are one too many to go on waiting.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"not a job\n", "Ungültige Job-Zeile.\n"},
        {Uuid::random().uuidString() + "\r\n", "Ungültige Job-Zeile.\n"},
        {std::string(129, 'A'), "Job-Zeile zu lang.\n"},
    };
    for (const auto& [bytes, line] : cases) {
        SCOPED_TRACE(line);
        // The previous worker's ready file is still there and would let waitForReady return before
        // the new worker has started.
        std::filesystem::remove(session.folder / CustomWordsBoostSessionLayout::readyFileName);
        auto worker = start();
        ASSERT_TRUE(waitForReady(*worker));
        worker->write(bytes);
        // A bad line ends the session with code 0, unlike a failed start with 70; only the error
        // output names the reason.
        EXPECT_EQ(worker->waitForExit(std::chrono::seconds(10)), 0);
        EXPECT_EQ(worker->standardError(), line);
    }
    // 128 bytes without a line feed wait for the rest of their line.
    std::filesystem::remove(session.folder / CustomWordsBoostSessionLayout::readyFileName);
    auto worker = start();
    ASSERT_TRUE(waitForReady(*worker));
    worker->write(std::string(128, 'A'));
    EXPECT_FALSE(worker->waitForExit(std::chrono::milliseconds(300)));
    // Completes a line of exactly 128 bytes, which is judged by its content and reported as
    // malformed, not as too long.
    worker->write("\n");
    EXPECT_EQ(worker->waitForExit(std::chrono::seconds(10)), 0);
    EXPECT_EQ(worker->standardError(), "Ungültige Job-Zeile.\n");
    // None of the bad lines may have been taken for a job and answered.
    for (const auto& name : session.listing()) EXPECT_EQ(name.find(".response.json"), std::string::npos) << name;
}

TEST_F(CustomWordsSession, AStartThatIsNotProvedWritesItsFailure) {
    struct Case {
        const char* name;
        // Alters a start record that is otherwise correct, so a case fails for its one change
        // alone.
        std::function<void(ipc::CustomWordsBoostStartRequest&)> change;
        std::map<std::string, std::string> environment;
        CustomWordsBoostFailureKind kind;
        std::string message;
    };
    using K = CustomWordsBoostFailureKind;
    // Four different causes share this message, so the trace with the case name is what tells a
    // failing case apart.
    const std::string refused = "Session, Elternprozess oder Grenzen stimmen nicht.";
    const std::vector<Case> cases{
        {"foreign session", [](auto& r) { r.sessionID = Uuid::random(); }, {}, K::invalidRequest, refused},
        {"not the parent",
         [](auto& r) { r.parentIdentity = *ipc::ParakeetProcessIdentity::capture(1); },
         {},
         K::invalidRequest,
         refused},
        {"idle time of 0", [](auto& r) { r.idleSeconds = 0; }, {}, K::invalidRequest, refused},
        {"not the contract's model",
         [](auto&) {},
         {{"VELMORA_TEST_CUSTOM_WORDS_MODEL", ""}},
         K::invalidRequest,
         refused},
        {"library of another version",
         [](auto&) {},
         {{"VELMORA_SCRIPTED_WHISPER_VERSION", "1.9.3"}},
         K::invalidRequest,
         "whisper.cpp-Version stimmt nicht."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the files of the case before, or startupFailure() could read an old failure.
        for (const auto& name : session.listing()) std::filesystem::remove(session.folder / name);
        auto changed = startRecord(session, model, descriptor, 60);
        c.change(changed);
        publish(changed);
        auto environment = c.environment;
        std::unique_ptr<WorkerRun> worker;
        // The key serves only as a marker in this test. launch() would keep the fixture's
        // descriptor under that name, so this worker is run without the variables.
        if (environment.count("VELMORA_TEST_CUSTOM_WORDS_MODEL") != 0) {
            // The program's own contract model, which no fixture matches.
            worker = std::make_unique<WorkerRun>(
                scriptedWorkerProgram(), std::vector<std::string>{"--custom-words-session", session.folder.string()});
        } else {
            worker = launch(environment);
        }
        EXPECT_EQ(worker->waitForExit(), 70);
        const auto failure = startupFailure();
        // The foreign-session case puts another id into the start record, yet the failure must
        // name this session, so the id cannot be copied from the record.
        EXPECT_EQ(failure.sessionID, session.sessionID);
        EXPECT_EQ(failure.kind, c.kind);
        EXPECT_EQ(failure.message, c.message);
        EXPECT_EQ(worker->standardError(), c.message + "\n");
        EXPECT_FALSE(std::filesystem::exists(session.folder / CustomWordsBoostSessionLayout::readyFileName));
    }
}

TEST_F(CustomWordsSession, AModelThatIsNotTheNamedOneIsRefused) {
    struct Case {
        const char* name;
        std::function<void()> change;
        CustomWordsBoostFailureKind kind;
        std::string message;
    };
    using K = CustomWordsBoostFailureKind;
    // The size, digest and name cases change only the descriptor and leave the file alone; adding
    // 1 to byteCount makes the file one byte short. The last case describes its new script
    // correctly, passes those checks and so fails only on loading.
    const std::vector<Case> cases{
        {"one byte short", [&] { descriptor.byteCount += 1; }, K::modelInvalid, "Dateigröße stimmt nicht."},
        {"other digest", [&] { descriptor.sha256 = std::string(64, 'b'); }, K::modelInvalid, "SHA-256 stimmt nicht."},
        {"other name", [&] { descriptor.fileName = "ggml-other.bin"; }, K::modelInvalid, "Dateiname stimmt nicht."},
        {"does not load", [&] { useScript(R"({"loads": false})"); }, K::modelLoad,
         "whisper.cpp konnte das Modell nicht laden."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& name : session.listing()) std::filesystem::remove(session.folder / name);
        // Restores model file and descriptor, since each change alters shared fixture state that
        // would otherwise spill into the next case.
        useScript(R"({"segments": []})");
        c.change();
        auto worker = start();
        EXPECT_EQ(worker->waitForExit(), 70);
        const auto failure = startupFailure();
        EXPECT_EQ(failure.kind, c.kind);
        EXPECT_EQ(failure.message, c.message);
    }
    for (const auto& name : session.listing()) std::filesystem::remove(session.folder / name);
    useScript(R"({"segments": []})");
    const auto link = session.base / "ggml-link.bin";
    std::filesystem::create_symlink(model, link);
    // The descriptor takes the link's name and already fits the target's content, which leaves the
    // symbolic link itself as the reason for refusal.
    descriptor.fileName = "ggml-link.bin";
    publish(startRecord(session, link, descriptor, 60));
    auto worker = launch();
    EXPECT_EQ(worker->waitForExit(), 70);
    EXPECT_EQ(startupFailure().message, "Modellpfad ist nicht sicher.");
}

TEST_F(CustomWordsSession, AStartRecordNoApplicationWroteEndsTheSessionWithoutFiles) {
    const auto startFile = session.folder / CustomWordsBoostSessionLayout::startFileName;
    for (const auto& hostile : hostileRecords()) {
        SCOPED_TRACE(hostile.name);
        // The previous record has to go first, so that make() finds the path free.
        std::filesystem::remove(startFile);
        hostile.make(startFile);
        WorkerRun worker(scriptedWorkerProgram(), {"--custom-words-session", session.folder.string()}, environment(),
                         false, workerAddressSpaceBytes);
        // The limited wait turns a worker that hangs on such a record into a failed test.
        EXPECT_EQ(worker.waitForExit(std::chrono::seconds(20)), 70);
        EXPECT_EQ(worker.standardError(), "Custom-Words-Session ist ungültig: " + hostile.description + "\n");
        // No failure file is written here, in contrast to a readable record with wrong values: the
        // reason appears on standard error only. The start record itself is left in place.
        EXPECT_EQ(session.listing(), std::vector<std::string>{std::string(CustomWordsBoostSessionLayout::startFileName)});
    }
}

TEST_F(CustomWordsSession, AnUnprovedSessionWritesNothing) {
    // The third path is a proper session folder that holds no start record, hence the system's
    // text for a missing file.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"relative/session", "Session-Pfad ist nicht absolut."},
        {(session.base / "session-not-a-uuid").string(), "Der private Worker-Session-Ordner ist ungültig."},
        {session.folder.string(), std::strerror(ENOENT)},
    };
    // The folder really exists, so its name is the only thing left to refuse.
    std::filesystem::create_directory(session.base / "session-not-a-uuid");
    for (const auto& [path, message] : cases) {
        SCOPED_TRACE(path);
        WorkerRun worker(scriptedWorkerProgram(), {"--custom-words-session", path}, environment());
        EXPECT_EQ(worker.waitForExit(), 70);
        EXPECT_EQ(worker.standardError(), "Custom-Words-Session ist ungültig: " + message + "\n");
        EXPECT_TRUE(session.listing().empty());
    }
}

} // namespace
} // namespace velmora::langworker
