// Starting and stopping Parakeet worker sessions: the real worker program
// (its test flavour, on a fixture model) where the handshake and a graceful
// stop matter, and scripted fake workers for the faults a worker can show.
// Also the clean-up of session folders that earlier runs left behind and
// the check of a response file.
#include "Velmora/Parakeet/ParakeetWorkerSupervisor.h"
#include "Velmora/Parakeet/tests/FakeParakeetWorker.h"
#include "platform/foundation/FileContents.h"
#include "platform/testing/TemporaryDirectory.h"
#include "worker-protocol/ParakeetIPCJSON.h"
#include "worker-protocol/ParakeetProcessIdentity.h"
#include "worker-protocol/ParakeetWorkerBootstrap.h"
#include "worker-protocol/ParakeetWorkerHello.h"
#include "worker-protocol/ParakeetWorkerSessionLayout.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

namespace velmora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::foundation::Uuid;
using Clock = ParakeetWorkerSupervisor::Clock;
using Layout = ipc::ParakeetWorkerSessionLayout;

// Masks out everything but the permission bits, set-ID and sticky bits included, so a comparison
// with owner_all holds for exactly 0700. A missing folder has unknown permissions and does not
// compare equal either.
fs::perms modeOf(const fs::path& folder) {
    return fs::status(folder).permissions() & fs::perms::mask;
}

// Starts a session within `seconds`; the error of a failed start.
std::optional<ParakeetTranscriptionError> failedStart(ParakeetWorkerSupervisor& supervisor, const fs::path& program,
                                                      double seconds = 30,
                                                      const ParakeetWorkerSupervisor::ProgressHandler& progress = {}) {
    // The session reaches the supervisor only when startSession returns; after a throw the
    // assignment has not happened and the caller gets the error instead. An exception of another
    // type is not caught here and fails the test.
    try {
        // `seconds` goes in twice: as a point on the supervisor's clock, cut to whole clock ticks,
        // and unchanged as a length of time.
        const auto deadline =
            Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
        supervisor.session = supervisor.startSession(program, deadline, false, seconds, progress);
        return std::nullopt;
    } catch (const ParakeetTranscriptionError& error) {
        return error;
    }
}

TEST(ParakeetWorkerSession, RealWorkerStartsInAPrivateFolderAndStopsOnItsShutdownCommand) {
    platform::testing::TemporaryDirectory folder;
    // The path below "data" matters: XDG_DATA_HOME is set to that same folder further down, so the
    // configured model and the worker's data folder belong to one tree inside the temporary
    // directory.
    const fs::path models = folder / "data" / "Velmora" / "Models";
    fs::create_directories(models);
    fs::copy(fs::path(VELMORA_PARAKEET_FIXTURE_MODELS) / "parakeet-tdt-0.6b-v3", models / "parakeet-tdt-0.6b-v3",
             fs::copy_options::recursive);
    ParakeetWorkerConfiguration configuration;
    configuration.ipcRootURL = folder / "ipc";
    configuration.modelDirectoryURL = models / "parakeet-tdt-0.6b-v3";
    configuration.helloTimeoutSeconds = 60; // the first start of the speech runtime may be slow on a busy machine
    // The overrides keep the run independent of the machine: data comes from the temporary folder,
    // the hub URL is a loopback address, so no download can leave the machine, and the free space
    // is a fixed figure.
    configuration.environmentOverrides = {{"XDG_DATA_HOME", (folder / "data").string()},
                                          {"VELMORA_PARAKEET_WORKER_TEST_HUB_URL", "http://127.0.0.1:9"},
                                          {"VELMORA_PARAKEET_WORKER_TEST_AVAILABLE_BYTES", "2000000000"}};
    ParakeetWorkerSupervisor supervisor(configuration);

    std::vector<ipc::ParakeetModelSetupProgress> forwarded;
    // The start as a whole may take 120 s, twice the hello time, which leaves room for the model
    // to become ready after a slow hello.
    supervisor.session = supervisor.startSession(VELMORA_PARAKEET_WORKER_TEST_FLAVOUR_PROGRAM, Clock::now() + 120s,
                                                 false, 120, [&](const auto& record) { forwarded.push_back(record); });
    // A copy, because stopSession empties supervisor.session and the folder's path is still needed
    // afterwards to check that it has gone.
    const PersistentWorkerSession session = *supervisor.session;
    EXPECT_EQ(session.nextSequence, 1u);
    EXPECT_TRUE(session.modelWasAlreadyInstalled);
    EXPECT_EQ(session.rootURL, configuration.ipcRootURL / ("session-" + session.sessionID.uuidString()));
    // Rebuilds the expected name with the UUID in upper case, so a folder named with lower-case
    // hex digits fails here even though the comparison above would accept it. The cast to unsigned
    // char is needed because toupper is undefined for negative values.
    EXPECT_EQ(
        session.rootURL.filename().string(), "session-" + [&] {
            std::string text = session.sessionID.uuidString();
            for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            return text;
        }());
    for (const fs::path& item : {session.rootURL, session.inboxURL, session.outboxURL, session.scratchURL})
        EXPECT_EQ(modeOf(item), fs::perms::owner_all) << item;
    EXPECT_EQ(session.scratchURL, session.rootURL / "Scratch");
    EXPECT_TRUE(session.process->processGroupWasVerified());
    // With the model already installed there may be no progress at all, and the loop then checks
    // nothing. What does arrive has to carry the instance ID that the session took over.
    for (const auto& record : forwarded) EXPECT_EQ(record.workerInstanceID, session.workerInstanceID);

    // The process handle outlives the session, so the exit status can still be read once the
    // supervisor has dropped it.
    const auto process = session.process;
    supervisor.stopSession(true);
    EXPECT_FALSE(supervisor.session);
    // Exit code 0: it ended on the command, no signal was needed.
    EXPECT_EQ(process->exitStatus(), 0);
    EXPECT_FALSE(fs::exists(session.rootURL));
}

TEST(ParakeetWorkerSession, AHelloThatDoesNotFitLeavesNoWorkerAndNoFolder) {
    // Another request schema; a process group that is not its own.
    for (const std::string body : {"hello 2; sleep 30", "hello 3 1; sleep 30"}) {
        // The sleep keeps the fake worker alive after its bad hello. Without it the worker would
        // end by itself, and the check that it is no longer running would say nothing about the
        // supervisor.
        FakeWorkerSetup setup(body);
        ParakeetWorkerSupervisor supervisor(setup.configuration);
        const auto error = failedStart(supervisor, setup.program);
        ASSERT_TRUE(error) << body;
        EXPECT_EQ(error->localizedDescription(),
                  "Der Parakeet-Worker lieferte keine gültige Antwort: Worker-Hello stimmt nicht mit Prozess und "
                  "IPC-Vertrag überein.");
        // Proves that the fake worker really ran and left its process ID; the check on the next
        // line would mean little without one.
        ASSERT_GT(setup.workerID(), 0);
        EXPECT_FALSE(isRunning(setup.workerID()));
        EXPECT_TRUE(namesIn(setup.configuration.ipcRootURL).empty());
    }
}

TEST(ParakeetWorkerSession, StartFailuresOfTheWorker) {
    struct Case {
        std::string body;
        ParakeetTranscriptionError::Case expected;
        std::string text;
    };
    // The first and last bodies both exit without a ready record but differ in their error output:
    // text on stderr is quoted after the status, 20 here, while a silent exit gives the plain
    // sentence with status 21. The failure record carries the worker's own session ID, so it is
    // accepted as an answer, and the ready record carries a foreign instance ID, so it is refused.
    const std::vector<Case> cases = {
        {"echo 'Modelldatei fehlt.' >&2; exit 20", ParakeetTranscriptionError::Case::workerExited,
         "Der Parakeet-Worker endete unerwartet (20): Modelldatei fehlt."},
        {"hello; failure \"$sid\"; sleep 30", ParakeetTranscriptionError::Case::workerFailure, "Modell unbrauchbar."},
        {"hello; ready 00000000-0000-0000-0000-0000000000AA; sleep 30",
         ParakeetTranscriptionError::Case::invalidResponse,
         "Der Parakeet-Worker lieferte keine gültige Antwort: Worker-Ready stimmt nicht mit dem Hello überein."},
        // A hello written right before the exit still counts; the missing
        // ready record then makes it an exit.
        {"hello; exit 21", ParakeetTranscriptionError::Case::workerExited,
         "Der Parakeet-Worker endete unerwartet mit Status 21."},
    };
    for (const auto& [body, expected, text] : cases) {
        // A new setup for each body, so that the empty IPC root at the end speaks for this case
        // alone.
        FakeWorkerSetup setup(body);
        ParakeetWorkerSupervisor supervisor(setup.configuration);
        const auto error = failedStart(supervisor, setup.program);
        ASSERT_TRUE(error) << body;
        EXPECT_EQ(error->errorCase(), expected) << body;
        EXPECT_EQ(error->localizedDescription(), text);
        EXPECT_FALSE(isRunning(setup.workerID()));
        EXPECT_TRUE(namesIn(setup.configuration.ipcRootURL).empty()) << body;
    }
}

TEST(ParakeetWorkerSession, ASilentWorkerGetsTheTimeLeftNotTheFullHelloTime) {
    // The start's deadline comes before the end of the 5 s hello time, or
    // after it.
    struct Case {
        std::chrono::milliseconds deadlineAfterLaunch;
        double expectedSeconds;
        std::string shownSeconds;
    };
    // The shorter limit wins. With 750 ms to the deadline and 5 s for the hello the worker gets
    // 0.75 s, shown as 1 second; with 60 s to the deadline it gets the full 5 s.
    for (const auto& [deadlineAfterLaunch, expectedSeconds, shownSeconds] :
         {Case{750ms, 0.75, "1"}, Case{60s, 5.0, "5"}}) {
        // The failure record of another session is no answer.
        FakeWorkerSetup setup("failure 00000000-0000-0000-0000-000000000001; sleep 30");
        setup.configuration.helloTimeoutSeconds = 5;
        const fs::path& ipcRoot = setup.configuration.ipcRootURL;
        // Searches the folders below the IPC root, since the session's ID, and with it the
        // folder's name, is chosen during the start and not known here.
        const auto recordWritten = [&] {
            for (const std::string& name : namesIn(ipcRoot))
                if (fs::exists(ipcRoot / name / Layout::startupFailureFileName)) return true;
            return false;
        };
        // The test's clock stands still from the launch until the supervisor
        // has looked at the worker's record, then jumps past every limit:
        // the time left does not depend on how fast the machine is.
        const Clock::time_point launched{std::chrono::hours(1)};
        // The first reading that finds the record still returns the launch time, which leaves the
        // supervisor a turn to look at the record before a second reading ends the wait. The count
        // does not fall when the folder is removed later, so the clock cannot jump back.
        int readingsWithTheRecord = 0;
        ParakeetWorkerSupervisor supervisor(setup.configuration, [&] {
            if (recordWritten()) ++readingsWithTheRecord;
            return readingsWithTheRecord >= 2 ? launched + std::chrono::hours(1) : launched;
        });
        std::optional<ParakeetTranscriptionError> error;
        // failedStart would take its deadline from the real clock, which has nothing to do with
        // the fixed launch time used here, so the start is written out.
        try {
            supervisor.session =
                supervisor.startSession(setup.program, launched + deadlineAfterLaunch, false,
                                        std::chrono::duration<double>(deadlineAfterLaunch).count(), {});
        } catch (const ParakeetTranscriptionError& thrown) {
            error = thrown;
        }
        ASSERT_TRUE(error);
        EXPECT_EQ(error->errorCase(), ParakeetTranscriptionError::Case::workerStartupTimedOut)
            << error->localizedDescription();
        // Exact comparison works because the clock stands still while the time left is worked out,
        // and both 0.75 and 5.0 have exact binary forms.
        EXPECT_EQ(error->seconds(), expectedSeconds);
        EXPECT_EQ(error->localizedDescription(), "Der Parakeet-Worker antwortete beim Start nicht innerhalb von " +
                                                     shownSeconds +
                                                     " Sekunden. Audio bleibt erhalten und die "
                                                     "Offline-Spracherkennung wird versucht.");
        EXPECT_FALSE(isRunning(setup.workerID()));
        EXPECT_TRUE(namesIn(ipcRoot).empty());
    }
}

TEST(ParakeetWorkerSession, OnlyValidNewProgressOfThisWorkerIsForwarded) {
    // Each record stays long enough for the start's poll to see it even on a
    // loaded machine: a record it never saw would make the next one count.
    FakeWorkerSetup setup(R"(hello
other=$(tr a-z A-Z < /proc/sys/kernel/random/uuid)
step() { progress "$@"; sleep 0.5; }
step "$other" downloading 0 100
step "$wid" downloading 0 100
step "$wid" downloading 0 100
step "$wid" downloading 50 100
step "$wid" downloading 40 100
step "$wid" downloading 60 200
step "$wid" verifying 100 100
step "$wid" downloading 100 100
ready; sleep 30)");
    // The script's eight steps wait half a second each, about 4 s together, well inside the 60 s
    // given to the start below.
    ParakeetWorkerSupervisor supervisor(setup.configuration);
    std::vector<std::tuple<ipc::ParakeetModelSetupPhase, std::int64_t, std::int64_t>> forwarded;
    const auto error = failedStart(supervisor, setup.program, 60, [&](const auto& record) {
        forwarded.emplace_back(record.phase, record.completedBytes, record.totalBytes);
    });
    ASSERT_FALSE(error) << error->localizedDescription();
    using P = ipc::ParakeetModelSetupPhase;
    // Three of the eight records pass. Dropped are the one of another worker, the repeated 0 of
    // 100, the step back from 50 to 40, the 60 with a total changed to 200, and the download
    // record that comes after verifying has begun.
    EXPECT_EQ(forwarded, (std::vector<std::tuple<P, std::int64_t, std::int64_t>>{
                             {P::downloading, 0, 100}, {P::downloading, 50, 100}, {P::verifying, 100, 100}}));
    const pid_t worker = setup.workerID();
    // After its ready record the worker would sleep for another 30 s, so its end right after this
    // call is the work of the stop.
    supervisor.stopSession(false);
    EXPECT_FALSE(isRunning(worker));
}

TEST(ParakeetWorkerSession, ADisobedientWorkerGetsTermAfterTheGraceAndKillAfterAnother) {
    // A shell runs its trap between foreground commands, so the loop sleeps in short steps to let
    // the trap print within the grace. The trap only prints and does not exit, which leaves
    // SIGKILL as the way to end this worker.
    FakeWorkerSetup setup("trap 'echo term >&2' TERM; hello; ready; while :; do sleep 0.05; done");
    ParakeetWorkerSupervisor supervisor(setup.configuration);
    ASSERT_FALSE(failedStart(supervisor, setup.program));
    // Process and folder path are taken out first because stopSession clears the session they
    // belong to.
    const auto process = supervisor.session->process;
    const auto root = supervisor.session->rootURL;
    const auto started = Clock::now();
    supervisor.stopSession(true);
    // The shutdown command goes unanswered for 0.3 s, then SIGTERM for another 0.3 s. There is no
    // upper bound, because a busy machine may take longer.
    EXPECT_GE(Clock::now() - started, 600ms); // two grace periods of 0.3 s
    // For a worker ended by a signal the exit status is the signal's number, so this tells SIGKILL
    // from an end by SIGTERM.
    EXPECT_EQ(process->exitStatus(), SIGKILL);
    // Its trap saw the SIGTERM.
    EXPECT_NE(process->stderrTailAfterExit().value_or("").find("term"), std::string::npos);
    EXPECT_FALSE(fs::exists(root));

    // A negative grace counts as none: the signals follow at once.
    setup.configuration.terminationGraceSeconds = -1;
    // The same fake program serves a second supervisor, built after the change so that it starts
    // with the negative grace.
    ParakeetWorkerSupervisor hasty(setup.configuration);
    ASSERT_FALSE(failedStart(hasty, setup.program));
    const auto second = hasty.session->process;
    hasty.stopSession(false);
    EXPECT_EQ(second->exitStatus(), SIGKILL);
    EXPECT_FALSE(hasty.session);
    hasty.stopSession(true); // no session: nothing happens
}

TEST(ParakeetWorkerSession, ACancelledJobEndsTheReadyWaitAndTheWorker) {
    FakeWorkerSetup setup("hello; sleep 30");
    ParakeetWorkerSupervisor supervisor(setup.configuration);
    // Cancelled once the worker has said hello, while it prepares its model.
    std::jthread canceller([&](std::stop_token stop) {
        while (!stop.stop_requested()) {
            for (const auto& name : namesIn(setup.configuration.ipcRootURL))
                if (fs::exists(setup.configuration.ipcRootURL / name / Layout::helloFileName)) {
                    // The pause gives the supervisor time to read the hello and move on to waiting
                    // for the ready record, so that the cancellation falls into that wait.
                    std::this_thread::sleep_for(100ms);
                    supervisor.currentJobWasCancelled = true;
                    return;
                }
            std::this_thread::sleep_for(5ms);
        }
    });
    const auto error = failedStart(supervisor, setup.program);
    ASSERT_TRUE(error);
    // The case separates a cancelled start from one that ran into its deadline, which would end
    // the worker and remove the folder as well.
    EXPECT_EQ(error->errorCase(), ParakeetTranscriptionError::Case::cancelled);
    EXPECT_EQ(error->localizedDescription(), "Die Parakeet-Transkription wurde abgebrochen.");
    EXPECT_FALSE(isRunning(setup.workerID()));
    EXPECT_TRUE(namesIn(setup.configuration.ipcRootURL).empty());
}

TEST(ParakeetWorkerSession, AMissingProgramLeavesNoFolder) {
    FakeWorkerSetup setup("exit 0");
    ParakeetWorkerSupervisor supervisor(setup.configuration);
    // The path lies in the setup's own folder, where nothing of that name is created, so the
    // launch itself fails and the script of the setup does not run.
    const auto error = failedStart(supervisor, setup.folder / "missing");
    ASSERT_TRUE(error);
    EXPECT_EQ(error->errorCase(), ParakeetTranscriptionError::Case::workerExited);
    // No process came into being that could have an exit status, and -1 stands in its place.
    EXPECT_EQ(error->status(), -1);
    EXPECT_TRUE(namesIn(setup.configuration.ipcRootURL).empty());
}

// A session folder as an earlier run leaves it.
fs::path staleFolder(const fs::path& root, const Uuid& id, const ipc::ParakeetProcessIdentity& parent,
                     std::optional<ipc::ParakeetProcessIdentity> worker,
                     ipc::ParakeetModelVariant variant = ipc::ParakeetModelVariant::v3Int8,
                     std::optional<std::string> contract = {}, std::optional<Uuid> namedSession = {}) {
    const fs::path folder = root / ("session-" + id.uuidString());
    // Creates the root as well when it is missing, which the tests rely on for the folder
    // "elsewhere".
    fs::create_directories(folder);
    // The bootstrap names the folder's own session unless `namedSession` gives another, which
    // makes a folder whose name and content disagree.
    ipc::ParakeetIPCJSON::writeAtomically(ipc::ParakeetWorkerBootstrap(1, namedSession.value_or(id), parent,
                                                                       "/m/parakeet-tdt-0.6b-v3", variant, contract),
                                          folder / Layout::bootstrapFileName);
    // Without a worker no hello is written, as when the earlier run ended before its worker had
    // reported.
    if (worker) {
        ipc::ParakeetWorkerHello hello;
        hello.sessionID = id;
        hello.workerInstanceID = Uuid::random();
        hello.workerIdentity = *worker;
        // The hello is otherwise a fitting one, leading its own process group and using request
        // schema 3, so that the identities decide about the folder and not a faulty record.
        hello.processGroupID = worker->processID;
        hello.requestSchemaVersion = 3;
        ipc::ParakeetIPCJSON::writeAtomically(hello, folder / Layout::helloFileName);
    }
    return folder;
}

TEST(ParakeetWorkerSession, StaleFoldersGoOnlyWhenTheirApplicationAndWorkerAreGone) {
    platform::testing::TemporaryDirectory folder;
    ParakeetWorkerConfiguration configuration;
    configuration.ipcRootURL = folder / "ipc";
    fs::create_directories(configuration.ipcRootURL);
    const auto root = configuration.ipcRootURL;
    // The test process itself serves as the living one, since it surely runs until the clean-up is
    // done.
    const auto alive = *ipc::ParakeetProcessIdentity::capture(::getpid());
    // This process id with another start time: a process that has ended.
    auto dead = alive;
    // A process ID can be given out again, so the ID alone does not show that a process still
    // lives. One second's difference in the start time makes this another process.
    dead.startTimeSeconds += 1;
    // This process id and start time under another boot: an application
    // and its worker from before the machine restarted.
    auto beforeRestart = alive;
    beforeRestart.bootID = Uuid::random();
    // This very process as a record of an earlier build names it.
    auto withoutBoot = alive;
    withoutBoot.bootID.reset();

    const auto gone = staleFolder(root, Uuid::random(), dead, dead);
    const auto goneBeforeRestart = staleFolder(root, Uuid::random(), beforeRestart, beforeRestart);
    // A record without a boot ID cannot be told apart by the boot, so process ID and start time
    // decide, and they match this process: the folder stays.
    const auto liveEarlierBuild = staleFolder(root, Uuid::random(), withoutBoot, std::nullopt);
    const auto goneWithoutHello = staleFolder(root, Uuid::random(), dead, std::nullopt);
    // One living side is enough to keep a folder: here the worker has outlived its application, in
    // the next one the application lives and its worker has ended.
    const auto liveWorker = staleFolder(root, Uuid::random(), dead, alive);
    const auto liveParent = staleFolder(root, Uuid::random(), alive, dead);
    // Both processes are gone here and in the next folder, so the disagreement of the bootstrap,
    // over the session or over the contract, is the one thing that keeps them.
    const auto otherSession =
        staleFolder(root, Uuid::random(), dead, dead, ipc::ParakeetModelVariant::v3Int8, {}, Uuid::random());
    const auto otherContract =
        staleFolder(root, Uuid::random(), dead, dead, ipc::ParakeetModelVariant::v3Int8, "older-contract");
    // With no bootstrap nothing tells whose folder it is, and it is left alone.
    const auto noBootstrap = root / ("session-" + Uuid::random().uuidString());
    fs::create_directories(noBootstrap);
    // The helper makes only well-formed names, so the folder is built outside the root and then
    // renamed into it.
    const auto badName = staleFolder(folder / "elsewhere", Uuid::random(), dead, dead);
    fs::rename(badName, root / "session-not-a-uuid");
    // The target would be removed if it lay in the root itself, and the link has a valid session
    // name. A clean-up that followed the link would delete a folder outside the root.
    const auto linkTarget = staleFolder(folder / "elsewhere", Uuid::random(), dead, dead);
    const auto link = root / linkTarget.filename();
    fs::create_directory_symlink(linkTarget, link);
    std::optional<fs::path> foreign;
    // Giving a folder to another user needs root's rights, so in an ordinary run this case is left
    // out.
    if (::geteuid() == 0) {
        foreign = staleFolder(root, Uuid::random(), dead, dead);
        ASSERT_EQ(::chown(foreign->c_str(), 65534, 65534), 0);
    }

    ParakeetWorkerSupervisor(configuration).cleanupStaleSessions();
    EXPECT_FALSE(fs::exists(gone));
    EXPECT_FALSE(fs::exists(goneWithoutHello));
    EXPECT_FALSE(fs::exists(goneBeforeRestart));
    // symlink_status looks at the link itself, so a removed link is noticed even while its target
    // is still there.
    for (const fs::path& kept : {liveWorker, liveParent, liveEarlierBuild, otherSession, otherContract, noBootstrap,
                                 root / "session-not-a-uuid", link, linkTarget})
        EXPECT_TRUE(fs::exists(fs::symlink_status(kept))) << kept;
    if (foreign) {
        EXPECT_TRUE(fs::exists(*foreign));
    }
    // The root was created above with the default permissions of the process; the supervisor has
    // to narrow it to the owner.
    EXPECT_EQ(modeOf(root), fs::perms::owner_all);
}

TEST(ParakeetWorkerSession, AResponseMustAnswerExactlyTheRequestSent) {
    platform::testing::TemporaryDirectory folder;
    ParakeetWorkerConfiguration configuration;
    configuration.ipcRootURL = folder / "ipc";
    const ParakeetWorkerSupervisor supervisor(configuration);

    ipc::ParakeetTranscriptionRequest request;
    request.sessionID = Uuid::random();
    request.workerInstanceID = Uuid::random();
    request.sequence = 2;
    request.requestID = Uuid::random();
    const fs::path url = folder / "response.json";
    // A file that is not there yet gives an empty result and not an error, so a caller can tell an
    // answer still to come from a bad one.
    EXPECT_FALSE(supervisor.tryReadValidatedResponse(url, request));

    ipc::ParakeetIPCJSON::writeAtomically(
        ipc::ParakeetTranscriptionResponse::recognized(request.sessionID, request.workerInstanceID, 2,
                                                       request.requestID, "Hallo Welt", {}),
        url);
    auto read = supervisor.tryReadValidatedResponse(url, request);
    ASSERT_TRUE(read);
    // Once the file exists the result holds one of two things, the response or the error that
    // explains why it was refused.
    ASSERT_TRUE(std::holds_alternative<ipc::ParakeetTranscriptionResponse>(*read));
    EXPECT_EQ(std::get<ipc::ParakeetTranscriptionResponse>(*read).rawTranscript(), "Hallo Welt");

    // The answer to the request before.
    ipc::ParakeetIPCJSON::writeAtomically(
        ipc::ParakeetTranscriptionResponse::recognized(request.sessionID, request.workerInstanceID, 1,
                                                       request.requestID, "Hallo Welt", {}),
        url);
    // Session, worker and request ID all still match; sequence 1 in place of 2 is enough to refuse
    // the answer.
    read = supervisor.tryReadValidatedResponse(url, request);
    ASSERT_TRUE(read);
    ASSERT_TRUE(std::holds_alternative<ParakeetTranscriptionError>(*read));
    EXPECT_EQ(std::get<ParakeetTranscriptionError>(*read).localizedDescription(),
              "Der Parakeet-Worker lieferte keine gültige Antwort: Session, Worker, Sequenz oder Request-ID stimmt "
              "nicht.");

    // The temporary stream is closed at the end of the statement, so the whole text is on disk
    // before it is read. Content that is not JSON comes back as an error value and is neither
    // thrown nor taken for an answer still to come.
    std::ofstream(url, std::ios::trunc) << "{ nicht json";
    read = supervisor.tryReadValidatedResponse(url, request);
    ASSERT_TRUE(read);
    ASSERT_TRUE(std::holds_alternative<ParakeetTranscriptionError>(*read));
    EXPECT_EQ(std::get<ParakeetTranscriptionError>(*read).errorCase(),
              ParakeetTranscriptionError::Case::invalidResponse);
}

} // namespace
} // namespace velmora
