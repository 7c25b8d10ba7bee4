/*
 * Tests the worker's answers to its bootstrap: hello, ready and startup failure. Two tests launch
 * a real child process, passing it the bootstrap path on its command line and watching its
 * standard output, then check the hello file it leaves in the session folder or its refusal to
 * write one. The others work on records built in memory and pin their exact JSON, how strictly
 * they decode and when the application accepts them. A ready record is checked against both the
 * bootstrap and the earlier hello, a startup failure against the bootstrap alone.
 */
#include "worker-protocol/ParakeetWorkerHello.h"
#include "worker-protocol/ParakeetWorkerReady.h"
#include "worker-protocol/ParakeetWorkerStartupFailure.h"

#include "platform/foundation/JsonReader.h"
#include "platform/testing/TemporaryDirectory.h"
#include "worker-protocol/ParakeetIPCJSON.h"
#include "worker-protocol/ParakeetWorkerBootstrap.h"
#include "worker-protocol/ParakeetWorkerSessionLayout.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>

// POSIX leaves this declaration to the program; the spawn below passes it on so that the child
// runs with the test's own environment.
extern char** environ;

namespace velmora::ipc {
namespace {

namespace fs = std::filesystem;
using platform::foundation::JsonDecodingError;
using platform::foundation::Uuid;
using platform::testing::TemporaryDirectory;

// The stand-in worker, started as a real child with pipes on its standard
// input and output.
class HelloTestWorker {
public:
    // Starts the child and keeps the parent's two pipe ends: the one that writes to its input and
    // the one that reads its output.
    explicit HelloTestWorker(const fs::path& bootstrapLocation) {
        int input[2], output[2];
        // Close-on-exec keeps the raw pipe ends out of the child. If it inherited the write end of
        // its own input, closeInput would never give it an end of file.
        if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Descriptors made by dup2 do not carry the close-on-exec flag, so the child's standard
        // input and output survive the exec.
        posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
        const std::string program = VELMORA_HELLO_TEST_WORKER;
        const std::string location = bootstrapLocation.string();
        // posix_spawn wants pointers to non-const char, hence the casts. The strings behind them
        // are locals that outlive the call, and the list must end with a null pointer.
        char* arguments[] = {const_cast<char*>(program.c_str()), const_cast<char*>("--bootstrap"),
                             const_cast<char*>(location.c_str()), nullptr};
        // posix_spawn returns the error number instead of setting errno, so the result itself goes
        // into the exception text. The null attributes leave the child in this process's group at
        // first.
        const int spawned = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, arguments, environ);
        // The child's pipe ends are closed here next. While the parent held a copy of the output's
        // write end, waitForHello could not see an end of file and would block forever on a worker
        // that ended silently.
        posix_spawn_file_actions_destroy(&actions);
        ::close(input[0]);
        ::close(output[1]);
        stdin_ = input[1];
        stdout_ = output[0];
        if (spawned != 0) {
            pid_ = -1;
            throw std::runtime_error("posix_spawn: " + std::to_string(spawned));
        }
    }

    ~HelloTestWorker() {
        closeInput();
        if (stdout_ >= 0) ::close(stdout_);
        // The guard is essential: kill with -1 would signal every process the user may signal. A
        // worker that has already been reaped has pid_ at -1 and is skipped.
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            reap();
        }
    }

    pid_t pid() const { return pid_; }

    // Blocks until the worker has written its hello (true) or ended without one.
    bool waitForHello() {
        std::string line;
        char c;
        for (;;) {
            // Reads one byte at a time, so nothing after the newline is taken from the pipe.
            ssize_t n = ::read(stdout_, &c, 1);
            if (n < 0 && errno == EINTR) continue;
            // Zero means that every write end is closed, which happens when the worker ends; a
            // read error other than an interruption counts as no hello too.
            if (n <= 0) return false;
            // Only the first line counts, and it must be exactly "hello"; any other text gives
            // false even though the worker may still be running.
            if (c == '\n') return line == "hello";
            line.push_back(c);
        }
    }

    void closeInput() {
        // Resetting the descriptor makes a second call harmless, which the destructor relies on
        // after a test has closed the input itself.
        if (stdin_ >= 0) ::close(stdin_);
        stdin_ = -1;
    }

    // Waits for the worker to end and reaps it; its exit status, or -1.
    int reap() {
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0) {
            if (errno != EINTR) return -1;
        }
        // Once reaped, the id may be given to another process, so it is forgotten to keep the
        // destructor from killing a stranger. From here on pid() returns -1.
        pid_ = -1;
        // A worker killed by a signal has no exit status and gives -1, the same as a failed wait.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
    int stdin_ = -1;
    int stdout_ = -1;
};

// What one launch needs, with this test process as the worker's parent. Members are initialised in
// declaration order and build on each other: folder needs root and sessionID, bootstrapLocation
// needs folder, and bootstrap needs sessionID. Keep that order when adding or moving members.
struct Session {
    TemporaryDirectory root;
    Uuid sessionID = Uuid::random();
    fs::path folder = root / ParakeetWorkerSessionLayout::sessionFolderName(sessionID);
    fs::path bootstrapLocation = folder / ParakeetWorkerSessionLayout::bootstrapFileName;
    ParakeetWorkerBootstrap bootstrap{1, sessionID, *ParakeetProcessIdentity::capture(::getpid()), "/models/parakeet",
                                      ParakeetModelVariant::v3Int8};
};

TEST(ParakeetWorkerHandshake, ARealWorkerHelloIsAcceptedAndItsForgeriesAreNot) {
    Session session;
    // The file has to be in place before the worker starts, because the worker is given nothing
    // but its path.
    ParakeetIPCJSON::writeAtomically(session.bootstrap, session.bootstrapLocation);

    HelloTestWorker worker(session.bootstrapLocation);
    // The message is evaluated only when the assertion fails, so reap does not wait for a worker
    // that has said hello and is still running.
    ASSERT_TRUE(worker.waitForHello()) << "the worker ended with status " << worker.reap();
    // Kept in a local because pid() no longer returns it after the reap below.
    const pid_t pid = worker.pid();
    const auto hello =
        ParakeetIPCJSON::read<ParakeetWorkerHello>(session.folder / ParakeetWorkerSessionLayout::helloFileName);
    // The child was spawned into the test's process group, so equality with its own pid shows that
    // it has since become the leader of a new one.
    EXPECT_EQ(hello.processGroupID, pid);
    EXPECT_EQ(hello.workerIdentity.processID, pid);
    EXPECT_EQ(hello.sessionID, session.sessionID);
    // With true as the last argument the worker must also still be running; with false only the
    // record is judged. Both hold while the worker waits on its input.
    EXPECT_TRUE(hello.isAcceptedByApplication(session.bootstrap, pid, true));
    EXPECT_TRUE(hello.isAcceptedByApplication(session.bootstrap, pid, false));

    struct Case {
        const char* what;
        std::function<void(ParakeetWorkerHello&)> change;
    };
    // Each forgery changes one field of the genuine hello. They are checked with false, so the
    // refusal comes from the record and not from the state of the process.
    const std::vector<Case> forgeries = {
        {"process group is not the worker's own", [](auto& h) { h.processGroupID = ::getpgrp(); }},
        {"request schema 2", [](auto& h) { h.requestSchemaVersion = 2; }},
        {"schema 2", [](auto& h) { h.schemaVersion = 2; }},
        {"another session", [](auto& h) { h.sessionID = Uuid::random(); }},
        {"another process's identity",
         [](auto& h) { h.workerIdentity = *ParakeetProcessIdentity::capture(::getpid()); }},
    };
    for (const auto& c : forgeries) {
        ParakeetWorkerHello forged = hello;
        c.change(forged);
        EXPECT_FALSE(forged.isAcceptedByApplication(session.bootstrap, pid, false)) << c.what;
    }
    EXPECT_FALSE(hello.isAcceptedByApplication(session.bootstrap, pid + 1, false)) << "not the launched worker";

    // A ready record has to repeat the bootstrap's session and the hello's instance id. The three
    // records after it each break one thing: the instance, the session or the schema version.
    const ParakeetWorkerReady ready{1, session.sessionID, hello.workerInstanceID, true};
    EXPECT_TRUE(ready.isAcceptedByApplication(session.bootstrap, hello));
    EXPECT_FALSE((ParakeetWorkerReady{1, session.sessionID, Uuid::random(), true}.isAcceptedByApplication(
        session.bootstrap, hello)))
        << "a foreign worker instance";
    EXPECT_FALSE((ParakeetWorkerReady{1, Uuid::random(), hello.workerInstanceID, true}.isAcceptedByApplication(
        session.bootstrap, hello)));
    EXPECT_FALSE((ParakeetWorkerReady{2, session.sessionID, hello.workerInstanceID, true}.isAcceptedByApplication(
        session.bootstrap, hello)));

    // The end of file on its input is the worker's cue to finish, and it is expected to do so with
    // status 0.
    worker.closeInput();
    EXPECT_EQ(worker.reap(), 0);
    EXPECT_FALSE(hello.isAcceptedByApplication(session.bootstrap, pid, true)) << "a reaped worker is not current";
    // The same record still passes without the check for a running process, so the refusal just
    // above is due to the worker's end alone.
    EXPECT_TRUE(hello.isAcceptedByApplication(session.bootstrap, pid, false));
}

TEST(ParakeetWorkerHandshake, ARealWorkerRefusesABootstrapOfAnotherSession) {
    Session session;
    // The folder is named after a fresh random id while the record inside carries the session's
    // own, so location and content disagree.
    const fs::path foreignLocation =
        session.root / ParakeetWorkerSessionLayout::sessionFolderName(Uuid::random()) / "bootstrap.v1.json";
    ParakeetIPCJSON::writeAtomically(session.bootstrap, foreignLocation);

    HelloTestWorker worker(foreignLocation);
    EXPECT_FALSE(worker.waitForHello());
    // The exact status tells a deliberate refusal from a crash, for which reap would return -1.
    EXPECT_EQ(worker.reap(), 20);
    // A refusing worker must not leave a hello behind that the application could pick up.
    EXPECT_FALSE(fs::exists(foreignLocation.parent_path() / ParakeetWorkerSessionLayout::helloFileName));
}

TEST(ParakeetWorkerStartupFailure, OptionalInstanceAndStrictKinds) {
    const Uuid session = *Uuid::parse("0A1B2C3D-4E5F-6A7B-8C9D-0E1F2A3B4C5D");
    // A worker can fail before it has an instance id, so the field is optional.
    const ParakeetWorkerStartupFailure early{
        1, session, std::nullopt, {ParakeetWorkerFailureKind::insufficientStorage, "Zu wenig Speicher."}};
    const std::string text = ParakeetIPCJSON::encode(early);
    // The missing instance id is left out of the text altogether instead of being written as null.
    EXPECT_EQ(text, R"({"failure":{"kind":"insufficientStorage","message":"Zu wenig Speicher."},)"
                    R"("schemaVersion":1,"sessionID":"0A1B2C3D-4E5F-6A7B-8C9D-0E1F2A3B4C5D"})");
    EXPECT_EQ(platform::foundation::decodeJson<ParakeetWorkerStartupFailure>(platform::foundation::parseJson(text)),
              early);

    ParakeetWorkerStartupFailure late = early;
    late.workerInstanceID = Uuid::random();
    EXPECT_EQ(platform::foundation::decodeJson<ParakeetWorkerStartupFailure>(platform::foundation::encodeJson(late)),
              late);

    for (const char* kind : {"invalidRequest", "audioUnavailable", "audioChanged", "insufficientStorage",
                             "modelDownload", "modelLoad", "transcription", "emptyResult", "internalFailure"}) {
        // The raw string stops right after the quote that opens the kind, and the next piece
        // starts with the quote that closes it. Only the kind varies between the documents.
        const std::string document = R"({"failure":{"kind":")" + std::string(kind) +
                                     R"(","message":"m"},"schemaVersion":1,"sessionID":")" + session.uuidString() +
                                     "\"}";
        EXPECT_NO_THROW(
            platform::foundation::decodeJson<ParakeetWorkerStartupFailure>(platform::foundation::parseJson(document)))
            << kind;
    }
    // Kinds are matched exactly: an unknown word, a known one with a different capital and an
    // empty one all fail to decode. The rest of the document has the same form as the accepted
    // ones above, so the kind is what causes the error.
    for (const char* kind : {"timeout", "InvalidRequest", ""}) {
        const std::string document = R"({"failure":{"kind":")" + std::string(kind) +
                                     R"(","message":"m"},"schemaVersion":1,"sessionID":")" + session.uuidString() +
                                     "\"}";
        EXPECT_THROW(
            platform::foundation::decodeJson<ParakeetWorkerStartupFailure>(platform::foundation::parseJson(document)),
            JsonDecodingError)
            << kind;
    }

    // The parent identity {1, 2, 3} is made up, so accepting a failure does not depend on a
    // running parent. Early and late both pass, with and without an instance id, as there is no
    // hello to compare it with.
    const ParakeetWorkerBootstrap bootstrap(1, session, {1, 2, 3}, "/m", ParakeetModelVariant::v3Int8);
    EXPECT_TRUE(early.isAcceptedByApplication(bootstrap));
    EXPECT_TRUE(late.isAcceptedByApplication(bootstrap));
    EXPECT_FALSE(
        (ParakeetWorkerStartupFailure{2, session, std::nullopt, early.failure}.isAcceptedByApplication(bootstrap)));
    EXPECT_FALSE((ParakeetWorkerStartupFailure{1, Uuid::random(), std::nullopt, early.failure}.isAcceptedByApplication(
        bootstrap)));
}

// A setup's cause travels with its failure, and a record without one reads
// and writes as before; a cause of a kind this side does not know fails the
// record, as any unknown kind does.
TEST(ParakeetWorkerStartupFailure, ACauseTravelsWithTheFailureOnlyWhenThereIsOne) {
    const Uuid session = *Uuid::parse("0A1B2C3D-4E5F-6A7B-8C9D-0E1F2A3B4C5D");
    using Cause = ParakeetWorkerFailureCause;
    // The code 503 is a number inside the cause, separate from the message that happens to mention
    // it too.
    const ParakeetWorkerStartupFailure failure{
        1,
        session,
        std::nullopt,
        {ParakeetWorkerFailureKind::modelDownload, "HTTP 503", Cause{Cause::Kind::serverStatus, 503}}};
    const std::string text = ParakeetIPCJSON::encode(failure);
    EXPECT_EQ(text, R"({"failure":{"cause":{"code":503,"kind":"serverStatus"},"kind":"modelDownload",)"
                    R"("message":"HTTP 503"},"schemaVersion":1,"sessionID":"0A1B2C3D-4E5F-6A7B-8C9D-0E1F2A3B4C5D"})");
    EXPECT_EQ(platform::foundation::decodeJson<ParakeetWorkerStartupFailure>(platform::foundation::parseJson(text)),
              failure);
    // A cause may come without a code, which then decodes to an empty optional and not to zero.
    const std::string withoutCode =
        R"({"failure":{"cause":{"kind":"slowTransfer"},"kind":"modelDownload","message":"m"},"schemaVersion":1,)"
        R"("sessionID":"0A1B2C3D-4E5F-6A7B-8C9D-0E1F2A3B4C5D"})";
    EXPECT_EQ(
        platform::foundation::decodeJson<ParakeetWorkerStartupFailure>(platform::foundation::parseJson(withoutCode))
            .failure.cause,
        (Cause{Cause::Kind::slowTransfer, std::nullopt}));
    // The failure's own kind is a known one here, so the error can only come from the cause. The
    // whole record is rejected; the cause is not silently dropped.
    const std::string unknown =
        R"({"failure":{"cause":{"kind":"solarFlare"},"kind":"modelDownload","message":"m"},"schemaVersion":1,)"
        R"("sessionID":"0A1B2C3D-4E5F-6A7B-8C9D-0E1F2A3B4C5D"})";
    EXPECT_THROW(
        platform::foundation::decodeJson<ParakeetWorkerStartupFailure>(platform::foundation::parseJson(unknown)),
        JsonDecodingError);
}

TEST(ParakeetWorkerHandshake, HelloAndReadyTravelAsMessageFiles) {
    const Uuid session = *Uuid::parse("0A1B2C3D-4E5F-6A7B-8C9D-0E1F2A3B4C5D");
    const Uuid instance = *Uuid::parse("00000000-0000-4000-8000-00000000000A");
    // The differing numbers show which value lands under which key: in {77, 5, 6} the 5 becomes
    // startTimeSeconds and the 6 startTimeMicroseconds, while the closing 3 is
    // requestSchemaVersion.
    const ParakeetWorkerHello hello{1, session, instance, {77, 5, 6}, 77, 3};
    EXPECT_EQ(ParakeetIPCJSON::encode(hello), R"({"processGroupID":77,"requestSchemaVersion":3,"schemaVersion":1,)"
                                              R"("sessionID":"0A1B2C3D-4E5F-6A7B-8C9D-0E1F2A3B4C5D","workerIdentity":)"
                                              R"({"processID":77,"startTimeMicroseconds":6,"startTimeSeconds":5},)"
                                              R"("workerInstanceID":"00000000-0000-4000-8000-00000000000A"})");
    EXPECT_EQ(platform::foundation::decodeJson<ParakeetWorkerHello>(platform::foundation::encodeJson(hello)), hello);

    // The flag is false on purpose: the text below shows that it is written out and not omitted.
    const ParakeetWorkerReady ready{1, session, instance, false};
    EXPECT_EQ(ParakeetIPCJSON::encode(ready), R"({"modelWasAlreadyInstalled":false,"schemaVersion":1,)"
                                              R"("sessionID":"0A1B2C3D-4E5F-6A7B-8C9D-0E1F2A3B4C5D",)"
                                              R"("workerInstanceID":"00000000-0000-4000-8000-00000000000A"})");
    EXPECT_EQ(platform::foundation::decodeJson<ParakeetWorkerReady>(platform::foundation::encodeJson(ready)), ready);
}

} // namespace
} // namespace velmora::ipc
