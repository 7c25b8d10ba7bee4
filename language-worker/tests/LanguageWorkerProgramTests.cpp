// The identification mode of the worker program, run as a child process on
// the scripted engine, the way the application runs it.
#include "language-worker/LanguageWorkerError.h"
#include "language-worker/VelmoraLanguageWorkerMain.h"
#include "language-worker/tests/LanguageWorkerTestSupport.h"
#include "platform/testing/ChildProcess.h"
#include "platform/testing/Waiting.h"
#include "worker-protocol/AutomaticLanguageIDIPCJSON.h"
#include "worker-protocol/AutomaticLanguageIDResponse.h"
#include "worker-protocol/AutomaticLanguageIDRuntimeContract.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/fanotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace velmora::langworker {
namespace {

using namespace velmora::langworker::testing;
using ipc::AutomaticLanguageIDIPCJSON;
using ipc::AutomaticLanguageIDResponse;
using ipc::AutomaticLanguageIDWorkerFailureKind;

// Both texts are compared with the whole of standard error, so each ends in the newline the worker
// puts after its message.
constexpr const char* invalidSession = "Der private Worker-Session-Ordner ist ungültig.\n";
constexpr const char* invalidArguments = "Erwartet: --session <absoluter Session-Ordner>.\n";

// The recording and the model lie beside the session folder and not in it, so a listing of the
// session shows just the records exchanged with the worker.
class IdentificationRun : public ::testing::Test {
protected:
    explicit IdentificationRun(const std::string& home = {}) : session(home) {}

    void SetUp() override {
        // Two seconds at 16000 Hz make 32000 samples. Both files must be on disk before request()
        // is called, because it measures them.
        writeRecording(audio, voicedSamples(2.0, 16000), 16000);
        writeScript(model, script);
    }

    // Takes the recording's identity and the model's size and digest as the files are at this
    // moment. A test that rewrites the model script has to call this afterwards, or the worker
    // finds a model that does not match the request.
    ipc::AutomaticLanguageIDRequest request() { return identificationRequest(session, audio, model); }
    void publish(const ipc::AutomaticLanguageIDRequest& request) {
        AutomaticLanguageIDIPCJSON::writeAtomically(request, session.file("request.v1.json"));
    }
    // Dropping the returned pointer kills a worker whose exit was not collected.
    std::unique_ptr<WorkerRun> start(const std::map<std::string, std::string>& environment = {}) {
        return std::make_unique<WorkerRun>(scriptedWorkerProgram(),
                                           std::vector<std::string>{"--session", session.folder.string()}, environment);
    }
    AutomaticLanguageIDResponse response() {
        return AutomaticLanguageIDIPCJSON::read<AutomaticLanguageIDResponse>(session.file("response.v1.json"));
    }
    // Runs the worker on `request` and expects a failure response.
    ipc::AutomaticLanguageIDWorkerFailure failureFor(const ipc::AutomaticLanguageIDRequest& request,
                                                     const std::map<std::string, std::string>& environment = {}) {
        // The same message is expected twice, in the response and, with a newline, on standard
        // error. A response left by an earlier run has to be removed first, since the worker
        // refuses to replace one.
        publish(request);
        auto worker = start(environment);
        EXPECT_EQ(worker->waitForExit(), 70);
        const auto failure = response().failure();
        if (!failure) {
            ADD_FAILURE() << "no failure response";
            return {};
        }
        EXPECT_EQ(worker->standardError(), failure->message + "\n");
        return *failure;
    }

    // Must stay ahead of audio and model, which are built from session.base when the fixture is
    // constructed.
    SessionFolder session;
    std::filesystem::path audio = session.base / "recording.wav";
    std::filesystem::path model = session.base / "ggml-scripted.bin";
    // The model file is this JSON text. The largest of its four values, 0.6 at index 2, comes back
    // as "de" at the head of a ranking of three.
    std::string script = R"({"detections": [[0.1, 0.2, 0.6, 0.1]]})";
};

TEST(LanguageWorkerProgram, BadArgumentsAreRefused) {
    // Each of these ends in the same usage line and status 70, the custom-words option with a
    // missing or surplus value included.
    const std::vector<std::vector<std::string>> cases{
        {},
        {"--session"},
        {"--session", "relative/session"},
        {"--session", ""},
        {"--other", "/tmp"},
        {"--session", "/tmp", "extra"},
        {"--custom-words-session", "/tmp", "extra"},
        {"--custom-words-session"},
    };
    for (const auto& arguments : cases) {
        SCOPED_TRACE(::testing::PrintToString(arguments));
        WorkerRun worker(scriptedWorkerProgram(), arguments);
        EXPECT_EQ(worker.waitForExit(), 70);
        EXPECT_EQ(worker.standardError(), invalidArguments);
    }
}

TEST_F(IdentificationRun, AnswersWithTheRankedLanguages) {
    const auto sent = request();
    publish(sent);
    auto worker = start();
    ASSERT_EQ(worker->waitForExit(), 0) << worker->standardError();
    EXPECT_EQ(worker->standardError(), "");
    const auto answer = response();
    EXPECT_EQ(answer.schemaVersion, 1);
    // Session, request, library digest, model and recording must come back as they were sent, so
    // that the answer can be tied to its request; the process ID has to be the worker's own.
    EXPECT_EQ(answer.sessionID, sent.sessionID);
    EXPECT_EQ(answer.requestID, sent.requestID);
    EXPECT_EQ(answer.workerIdentity.processID, worker->pid());
    EXPECT_EQ(answer.whisperCPPVersion, ipc::AutomaticLanguageIDRuntimeContract::whisperCPPVersion);
    EXPECT_EQ(answer.whisperFrameworkArtifactSHA256, sent.whisperFrameworkArtifactSHA256);
    EXPECT_EQ(answer.model, sent.model);
    EXPECT_EQ(answer.audioIdentity, sent.audioIdentity);
    EXPECT_GT(answer.processingSeconds, 0.0);
    const auto result = answer.result();
    ASSERT_TRUE(result);
    const auto& ranking = result->aggregateTopProbabilities;
    ASSERT_EQ(ranking.size(), 3u);
    EXPECT_EQ(ranking[0].languageCode, "de");
    EXPECT_NEAR(ranking[0].probability, 0.6, 1e-6);
    EXPECT_EQ(result->windows.size(), 1u);
    // The session folder stays for the application to remove.
    EXPECT_EQ(session.listing(), (std::vector<std::string>{"request.v1.json", "response.v1.json"}));
}

// Any folder a user can have: the session, the recording and the model lie
// in a home whose name is no UTF-8.
class IdentificationUnderAnyHome : public IdentificationRun, public ::testing::WithParamInterface<std::string> {
protected:
    // GetParam() works this early because GoogleTest sets the parameter before it constructs the
    // fixture.
    IdentificationUnderAnyHome() : IdentificationRun(GetParam()) {}
};

TEST_P(IdentificationUnderAnyHome, AnswersWithTheRankedLanguages) {
    const auto sent = request();
    publish(sent);
    auto worker = start();
    ASSERT_EQ(worker->waitForExit(), 0) << worker->standardError();
    const auto answer = response();
    // The path travels through the JSON request and back into a file lookup, so an equal identity
    // shows that its odd bytes survived.
    EXPECT_EQ(answer.audioIdentity, sent.audioIdentity);
    const auto result = answer.result();
    ASSERT_TRUE(result);
    ASSERT_FALSE(result->aggregateTopProbabilities.empty());
    EXPECT_EQ(result->aggregateTopProbabilities[0].languageCode, "de");
}

// A lone 0xFF, a lead byte followed by a line break, an overlong encoding of "/", and a four-byte
// character cut after its third byte. A hex escape takes in all hex digits after it; "home" can
// follow \xaf directly because h is not one.
INSTANTIATE_TEST_SUITE_P(Homes, IdentificationUnderAnyHome,
                         ::testing::Values("caf\xff", "caf\xc3\nhome", "\xc0\xafhome", "x\xf0\x9f\x98"));

TEST_F(IdentificationRun, AWorkerThatAlreadyLeadsItsGroupRunsAndOthersLeadTheirOwn) {
    publish(request());
    // Started through setsid, this worker already leads its session and group. Linux refuses
    // setpgid to a session leader, so the worker must not depend on that call succeeding.
    WorkerRun leader(scriptedWorkerProgram(), {"--session", session.folder.string()}, {}, true);
    ASSERT_EQ(leader.waitForExit(), 0) << leader.standardError();
    EXPECT_TRUE(response().result());

    std::filesystem::remove(session.file("response.v1.json"));
    // The 20-second pause in the engine keeps the worker alive while its group is looked up, and
    // the record file shows that it got that far. The request is built again because the new
    // script changes the model's size and digest.
    writeScript(model,
                R"({"melSleepMilliseconds": 20000, "record": ")" + (session.base / "calls.json").string() + R"("})");
    publish(request());
    auto worker = start();
    ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(session.base / "calls.json"); }));
    EXPECT_EQ(::getpgid(worker->pid()), worker->pid());
}

TEST_F(IdentificationRun, AMissingOrUnreadableRequestIsRefusedWithoutAnswer) {
    auto missing = start();
    EXPECT_EQ(missing->waitForExit(), 70);
    EXPECT_EQ(missing->standardError(), std::string(std::strerror(ENOENT)) + "\n");
    writeScript(session.file("request.v1.json"), R"({"schemaVersion": "one"})");
    auto undecodable = start();
    EXPECT_EQ(undecodable->waitForExit(), 70);
    EXPECT_EQ(undecodable->standardError(),
              "Die Daten konnten nicht gelesen werden, da sie nicht das korrekte Format haben.\n");
    EXPECT_EQ(session.listing(), std::vector<std::string>{"request.v1.json"});
}

TEST_F(IdentificationRun, ARequestNoApplicationWroteEndsTheWorkerUnanswered) {
    for (const auto& hostile : hostileRecords()) {
        SCOPED_TRACE(hostile.name);
        // Clears the record of the round before: a FIFO or link cannot be made where a file
        // exists, and writing to a leftover FIFO would wait for a reader.
        std::filesystem::remove(session.file("request.v1.json"));
        hostile.make(session.file("request.v1.json"));
        // The cap on address space keeps a worker that reads an endless or huge record whole from
        // going unnoticed.
        WorkerRun worker(scriptedWorkerProgram(), {"--session", session.folder.string()}, {}, false,
                         workerAddressSpaceBytes);
        // A worker stuck on the FIFO yields no status once the limit is over, which fails the
        // comparison instead of hanging the test.
        EXPECT_EQ(worker.waitForExit(std::chrono::seconds(20)), 70);
        EXPECT_EQ(worker.standardError(), hostile.description + "\n");
        EXPECT_EQ(session.listing(), std::vector<std::string>{"request.v1.json"});
    }
}

TEST_F(IdentificationRun, InvalidSessionFoldersAreRefusedWithoutAnswer) {
    publish(request());
    // The link, like the plain file below, carries a well-formed session name, so it is refused
    // for its kind and not for its name.
    const auto link = session.base / ("session-" + platform::foundation::Uuid::random().uuidString());
    std::filesystem::create_directory_symlink(session.folder, link);
    const auto misnamed = session.base / "session-not-a-uuid";
    std::filesystem::create_directory(misnamed);
    const auto plainFile = session.base / ("session-" + platform::foundation::Uuid::random().uuidString());
    writeScript(plainFile, "");
    // The dot-dot path leads to the genuine session folder through x, which is created below so
    // that the path resolves; its spelling alone is at fault.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"link", link.string()},
        {"dot-dot", (session.base / "x" / ".." / session.folder.filename()).string()},
        {"misnamed", misnamed.string()},
        {"file", plainFile.string()},
    };
    std::filesystem::create_directory(session.base / "x");
    for (const auto& [name, path] : cases) {
        SCOPED_TRACE(name);
        WorkerRun worker(scriptedWorkerProgram(), {"--session", path});
        EXPECT_EQ(worker.waitForExit(), 70);
        EXPECT_EQ(worker.standardError(), invalidSession);
    }
    // Owned by someone else.
    ASSERT_EQ(::chown(session.folder.c_str(), 65534, 65534), 0);
    {
        // The folder now belongs to user 65534. Giving it away takes root, so this test has to run
        // as root.
        WorkerRun worker(scriptedWorkerProgram(), {"--session", session.folder.string()});
        EXPECT_EQ(worker.waitForExit(), 70);
        EXPECT_EQ(worker.standardError(), invalidSession);
    }
    ASSERT_EQ(::chown(session.folder.c_str(), ::geteuid(), ::getegid()), 0);
    EXPECT_FALSE(std::filesystem::exists(session.file("response.v1.json")));

    // This name is no valid session name either, yet the message is that of a missing file:
    // existence is looked at before the name.
    WorkerRun missing(scriptedWorkerProgram(), {"--session", (session.base / "session-absent").string()});
    EXPECT_EQ(missing.waitForExit(), 70);
    EXPECT_EQ(missing.standardError(), std::string(std::strerror(ENOENT)) + "\n");
}

TEST_F(IdentificationRun, RequestsOfAnotherSessionOrParentAreRefusedWithoutAnswer) {
    const std::string refused =
        "Die Language-ID-Anfrage ist ungültig: Session, Elternprozess oder Runtime-Grenzen stimmen nicht.\n";
    struct Case {
        const char* name;
        std::function<void(ipc::AutomaticLanguageIDRequest&)> change;
    };
    // Each change breaks one tie between the request and this run, and all get the same refusal.
    // Process 1 exists but is not the parent; a start time off by one microsecond stands for a
    // later process that was given the same ID.
    const std::vector<Case> cases{
        {"foreign session", [](auto& r) { r.sessionID = platform::foundation::Uuid::random(); }},
        {"not the parent", [](auto& r) { r.parentIdentity = *ipc::ParakeetProcessIdentity::capture(1); }},
        {"parent restarted", [](auto& r) { r.parentIdentity.startTimeMicroseconds += 1; }},
        {"other library version", [](auto& r) { r.whisperCPPVersion = "1.9.4"; }},
        {"too many candidates", [](auto& r) { r.topCandidateCount = 9; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto changed = request();
        c.change(changed);
        publish(changed);
        auto worker = start();
        EXPECT_EQ(worker->waitForExit(), 70);
        EXPECT_EQ(worker->standardError(), refused);
        EXPECT_FALSE(std::filesystem::exists(session.file("response.v1.json")));
    }
    // An answer already there is never replaced.
    publish(request());
    // The request is valid this time and the text is no response at all: a file of that name is
    // enough for the refusal.
    writeScript(session.file("response.v1.json"), "earlier");
    auto worker = start();
    EXPECT_EQ(worker->waitForExit(), 70);
    EXPECT_EQ(worker->standardError(), refused);
    EXPECT_EQ(readFile(session.file("response.v1.json")), "earlier");
}

TEST_F(IdentificationRun, UnsafePathsAndAForeignModelNameAreRefusedWithoutAnswer) {
    const auto link = session.base / "link.wav";
    std::filesystem::create_symlink(audio, link);
    const auto folder = session.base / "folder.wav";
    std::filesystem::create_directory(folder);
    const auto dotted = (session.base / "x" / ".." / "recording.wav").string();
    std::filesystem::create_directory(session.base / "x");
    // A name may hold line breaks and terminal controls; the line shows the
    // breaks as spaces and the controls as their symbols, and stays one line.
    const auto controls = session.base / "folder\n\x1b[2J\u2028.wav";
    std::filesystem::create_directory(controls);
    // Traced for the last pair: the line break and U+2028 each become a space, ESC becomes U+241B,
    // and "[2J" stays as plain text. That path is a folder, so it is refused and its name reaches
    // the message.
    const std::vector<std::pair<std::string, std::string>> paths{
        {link.string(), link.string()},
        {folder.string(), folder.string()},
        {dotted, dotted},
        {controls.string(), (session.base / "folder \u241B[2J .wav").string()},
    };
    for (const auto& [path, shown] : paths) {
        SCOPED_TRACE(path);
        auto changed = request();
        // The identity still describes the real recording. The path is refused before the two are
        // compared, since a mismatch there would be answered with audioChanged.
        changed.audioPath = path;
        publish(changed);
        auto worker = start();
        EXPECT_EQ(worker->waitForExit(), 70);
        EXPECT_EQ(worker->standardError(), "Ein Worker-Pfad ist nicht sicher: " + shown + "\n");
    }
    auto unsafeModel = request();
    unsafeModel.modelPath = link.string();
    publish(unsafeModel);
    auto worker = start();
    EXPECT_EQ(worker->waitForExit(), 70);
    EXPECT_EQ(worker->standardError(), "Ein Worker-Pfad ist nicht sicher: " + link.string() + "\n");

    auto renamed = request();
    // The descriptor's name changes while the file keeps its own. Unlike a wrong size or digest,
    // which gets a response, a wrong name is refused unanswered.
    renamed.model.fileName = "ggml-other.bin";
    publish(renamed);
    auto second = start();
    EXPECT_EQ(second->waitForExit(), 70);
    EXPECT_EQ(second->standardError(),
              "Das Language-ID-Modell ist ungültig: Dateiname stimmt nicht mit dem Modellvertrag überein.\n");
    EXPECT_FALSE(std::filesystem::exists(session.file("response.v1.json")));
}

TEST_F(IdentificationRun, AnUnreadableRecordingIsUnsafe) {
    // Root reads everything; the check runs as an unprivileged user, who may
    // look into the folder but not read the recording.
    std::filesystem::permissions(session.base, std::filesystem::perms::owner_all | std::filesystem::perms::group_exec |
                                                   std::filesystem::perms::others_exec);
    ::chmod(audio.c_str(), 0600);
    // The callback reports through its status: 0 for the expected kind of error, 1 for another
    // kind, 2 for a foreign exception, 3 for none.
    const int status = platform::testing::runAsUnprivilegedUser([&] {
        try {
            VelmoraLanguageWorkerMain::validateSafeRegularFilePath(audio.string());
        } catch (const LanguageWorkerError& error) {
            return error.kind() == LanguageWorkerError::Kind::unsafePath ? 0 : 1;
        } catch (...) {
            return 2;
        }
        return 3;
    });
    EXPECT_EQ(status, 0);
    // The same call passes for this user, so the missing read permission made the difference
    // above.
    EXPECT_NO_THROW(VelmoraLanguageWorkerMain::validateSafeRegularFilePath(audio.string()));
}

TEST_F(IdentificationRun, FailuresAfterTheProofAreAnswered) {
    struct Case {
        const char* name;
        std::function<void(ipc::AutomaticLanguageIDRequest&)> change;
        std::map<std::string, std::string> environment;
        AutomaticLanguageIDWorkerFailureKind kind;
        std::string message;
    };
    using K = AutomaticLanguageIDWorkerFailureKind;
    // These requests pass the checks on session, parent and paths, so the worker owes them a
    // response. In the first, the request names the right version and the library reports another.
    // Adding one to byteCount leaves the file a byte short of the claim; 64 times "a" has the form
    // of a digest but not this file's value.
    const std::vector<Case> cases{
        {"library of another version",
         [](auto&) {},
         {{"VELMORA_SCRIPTED_WHISPER_VERSION", "1.9.3"}},
         K::invalidRequest,
         "Die Language-ID-Anfrage ist ungültig: whisper.cpp-Version oder Framework-SHA stimmt nicht."},
        {"model one byte short",
         [](auto& r) { r.model.byteCount += 1; },
         {},
         K::modelInvalid,
         "Das Language-ID-Modell ist ungültig: Dateigröße stimmt nicht."},
        {"model of another digest",
         [](auto& r) { r.model.sha256 = std::string(64, 'a'); },
         {},
         K::modelInvalid,
         "Das Language-ID-Modell ist ungültig: SHA-256 stimmt nicht."},
        {"recording changed before",
         [](auto& r) { r.audioIdentity.modificationTime -= 10; },
         {},
         K::audioChanged,
         "Audio wurde während der Analyse verändert."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(session.file("response.v1.json"));
        auto changed = request();
        c.change(changed);
        const auto failure = failureFor(changed, c.environment);
        EXPECT_EQ(failure.kind, c.kind);
        EXPECT_EQ(failure.message, c.message);
        // A failed answer still names the model as the request claimed it, wrong size or digest
        // included.
        const auto answer = response();
        EXPECT_EQ(answer.requestID, changed.requestID);
        EXPECT_EQ(answer.model, changed.model);
    }
}

TEST_F(IdentificationRun, LibraryFailuresAreAnsweredAsInference) {
    // Written before request() is called, so size and digest fit and the run gets as far as the
    // engine. The scripted -3 reappears at the end of the message.
    writeScript(model, R"({"melResult": -3})");
    const auto failure = failureFor(request());
    EXPECT_EQ(failure.kind, AutomaticLanguageIDWorkerFailureKind::inference);
    EXPECT_EQ(failure.message, "whisper.cpp Language-ID ist fehlgeschlagen: Mel-Konvertierung: -3");

    std::filesystem::remove(session.file("response.v1.json"));
    // A model that does not load is told apart from a failing computation by a kind of its own.
    writeScript(model, R"({"loads": false})");
    const auto load = failureFor(request());
    EXPECT_EQ(load.kind, AutomaticLanguageIDWorkerFailureKind::modelLoad);
}

TEST_F(IdentificationRun, ARecordingRewrittenDuringTheAnalysisIsReported) {
    const auto record = session.base / "calls.json";
    writeScript(model,
                R"({"detections": [[1.0]], "melSleepMilliseconds": 600, "record": ")" + record.string() + R"("})");
    publish(request());
    auto worker = start();
    // The record can exist with an empty list at first. Waiting for a filled one puts the
    // rewriting below inside the 600 ms pause of the mel step.
    ASSERT_TRUE(waitUntil([&] {
        return readFile(record).find("\"melThreadCounts\":[") != std::string::npos &&
               readFile(record).find("\"melThreadCounts\":[]") == std::string::npos;
    }));
    // The samples are the same as before, so the change shows in the file's identity and not in
    // its sound.
    writeRecording(audio, voicedSamples(2.0, 16000), 16000);
    EXPECT_EQ(worker->waitForExit(), 70);
    const auto failure = response().failure();
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->kind, AutomaticLanguageIDWorkerFailureKind::audioChanged);
}

TEST_F(IdentificationRun, AClosedStandardInputEndsTheWorkerAndRemovesTheSession) {
    const auto record = session.base / "calls.json";
    // The engine pauses for 20 seconds and the exit is awaited for 5, so the worker has to be
    // ended while its engine call is still running.
    writeScript(model, R"({"melSleepMilliseconds": 20000, "record": ")" + record.string() + R"("})");
    publish(request());
    auto worker = start();
    ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(record); }));
    const auto closed = std::chrono::steady_clock::now();
    worker->closeInput();
    EXPECT_EQ(worker->waitForExit(std::chrono::seconds(5)), 0);
    // About one watchdog round; generous for a loaded machine.
    EXPECT_LT(std::chrono::steady_clock::now() - closed, std::chrono::seconds(2));
    EXPECT_FALSE(std::filesystem::exists(session.folder));
}

TEST_F(IdentificationRun, AWorkerMetByAFIFOForItsRequestDoesNotOutliveItsParent) {
    OrphanableWorkerRun worker(scriptedWorkerProgram(), {"--session", session.folder.string()}, {},
                               [&](const ipc::ParakeetProcessIdentity&) {
                                   ASSERT_EQ(::mkfifo(session.file("request.v1.json").c_str(), 0600), 0);
                               });
    // Until it has ended or its watchdog runs beside the main thread, so that
    // the parent it watches is the one that goes.
    const auto threads = [pid = worker.workerPID()] {
        std::error_code ignored;
        const auto tasks = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ignored);
        return std::distance(begin(tasks), end(tasks));
    };
    // 'Z' can last here because the intermediate parent does not collect its child. The result is
    // left unchecked, as the exit below decides the test.
    waitUntil([&] { return platform::testing::processState(worker.workerPID()) == 'Z' || threads() >= 2; });
    worker.killParent();
    // Any status will do: the worker may have refused the FIFO or been ended by its watchdog.
    EXPECT_TRUE(worker.waitForWorkerExit(std::chrono::seconds(10)));
}

// The parent is watched before the request is read: a worker held up in
// the request's opening (by the kernel until this test answers, as a
// stalled network folder would hold it) still ends once its parent has gone,
// and removes its session.
TEST_F(IdentificationRun, AParentThatGoesWhileTheRequestIsOpenedEndsTheWorker) {
    // Permission events need the content class, which the kernel grants to privileged processes;
    // elsewhere the test is skipped.
    const int watch = ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY);
    if (watch < 0) GTEST_SKIP() << "no fanotify permission events here: " << std::strerror(errno);
    std::optional<OrphanableWorkerRun> worker;
    worker.emplace(scriptedWorkerProgram(), std::vector<std::string>{"--session", session.folder.string()},
                   std::map<std::string, std::string>{}, [&](const ipc::ParakeetProcessIdentity& parent) {
                       // Published before the mark is set, because this process's own opening of a
                       // marked file would wait for an answer that it has to give itself.
                       publish(identificationRequest(session, audio, model, parent));
                       EXPECT_EQ(::fanotify_mark(watch, FAN_MARK_ADD, FAN_OPEN_PERM, AT_FDCWD,
                                                 session.file("request.v1.json").c_str()),
                                 0);
                   });
    pollfd pending{watch, POLLIN, 0};
    const bool held =
        ::poll(&pending, 1, static_cast<int>(platform::testing::waitLimit(std::chrono::seconds(30)).count())) == 1;
    fanotify_event_metadata event{};
    // Reads just when poll has reported an event; on this blocking descriptor the read would
    // otherwise hang the test.
    const bool read = held && ::read(watch, &event, sizeof event) == static_cast<ssize_t>(sizeof event);
    std::optional<int> exit;
    // The parent is killed and the exit awaited while the opening is still unanswered, so nothing
    // in the request can be what ends the worker.
    if (read) {
        worker->killParent();
        exit = worker->waitForWorkerExit(std::chrono::seconds(10));
        const fanotify_response allow{event.fd, FAN_ALLOW};
        (void)!::write(watch, &allow, sizeof allow);
        ::close(event.fd);
    }
    ::close(watch); // lets any other opening through
    // Ends a worker that still runs, now that nothing holds up its opening. The assertions follow
    // the cleanup because a failing ASSERT leaves the function at once.
    worker.reset();
    ASSERT_TRUE(read) << "the worker never opened its request";
    EXPECT_EQ(exit, 0) << "the worker outlived its parent";
    EXPECT_FALSE(std::filesystem::exists(session.folder));
}

TEST_F(IdentificationRun, AParentThatGoesEndsTheWorkerAndRemovesTheSession) {
    const auto record = session.base / "calls.json";
    writeScript(model, R"({"melSleepMilliseconds": 20000, "record": ")" + record.string() + R"("})");
    // Unlike in the closed-input test, standard input stays open: the test process keeps the write
    // end, so the worker has to notice the loss of its parent.
    OrphanableWorkerRun worker(scriptedWorkerProgram(), {"--session", session.folder.string()}, {},
                               [&](const ipc::ParakeetProcessIdentity& parent) {
                                   // The request has to name the intermediate process as parent;
                                   // naming the test process would get it refused.
                                   publish(identificationRequest(session, audio, model, parent));
                               });
    ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(record); }));
    worker.killParent();
    EXPECT_EQ(worker.waitForWorkerExit(std::chrono::seconds(5)), 0);
    EXPECT_FALSE(std::filesystem::exists(session.folder));
}

} // namespace
} // namespace velmora::langworker
