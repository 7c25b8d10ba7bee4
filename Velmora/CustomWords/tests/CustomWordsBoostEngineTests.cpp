// The custom-words engine with the real language worker program (on its
// scripted engine) and small shell workers that fail as a worker might.
#include "Velmora/CustomWords/CustomWordsBoostEngine.h"
#include "Velmora/Domain/CancellationError.h"
#include "language-worker/tests/LanguageWorkerTestSupport.h"
#include "platform/dispatch/ManualClock.h"
#include "platform/testing/ChildProcess.h"
#include "platform/testing/SlowHome.h"
#include "platform/testing/TestFiles.h"
#include "worker-protocol/CustomWordsBoostSessionLayout.h"
#include "worker-protocol/CustomWordsBoostStartRequest.h"
#include "worker-protocol/ParakeetIPCJSON.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <set>
#include <thread>

namespace velmora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace langworker::testing;
using Reason = CustomWordsBoostUnavailableReason;

// Shell text that reports a worker as ready. It takes the session ID from the start file in the
// session folder, passed as `$2`, and echoes it in the ready file. `PID_IN_READY` has to be set by
// the text placed before it, which lets a test choose a right or a wrong process ID. The file is
// written under a temporary name and then renamed, so the waiting engine cannot read half a
// record.
constexpr const char* readyScript = R"SH(session=$(sed -n 's/.*"sessionID":"\([^"]*\)".*/\1/p' "$2/start.v1.json")
printf '{"footprintBytes":-1,"loadSeconds":0,"peakFootprintBytes":-1,"sessionID":"%s","verifySeconds":0,"workerIdentity":{"processID":%s,"startTimeMicroseconds":0,"startTimeSeconds":0}}' "$session" "$PID_IN_READY" > "$2/ready.tmp"
mv "$2/ready.tmp" "$2/ready.v1.json"
)SH";

// Gives each test its own folder with a recording, a scripted model and a configuration for the
// real worker program. Tests change `configuration` before they build an engine from it.
class CustomWordsEngine : public ::testing::Test {
protected:
    void SetUp() override {
        // The canonical path has its symbolic links resolved, so the folders built on `base`
        // contain none from the temporary directory.
        base = fs::canonical(scratch.path());
        writeRecording(audio, voicedSamples(2.0, 16000), 16000);
        writeScript(model, R"({"segments": [" Wir treffen uns bei Quark."]})");
        // Made after the model file is written, as it describes that file. The same descriptor
        // goes to the engine and, through the environment, to the worker, so both expect the same
        // model.
        const auto descriptor = describeModel(model, "fixture");
        configuration.executableURL = scriptedWorkerProgram();
        configuration.modelURL = model;
        configuration.model = descriptor;
        configuration.ipcRootURL = base / "Velmora" / "CustomWordsWorkerIPC";
        configuration.usesGPU = false;
        configuration.environmentOverrides = {
            {"VELMORA_TEST_CUSTOM_WORDS_MODEL", ipc::ParakeetIPCJSON::encode(descriptor)}};
    }

    void useShellWorker(const std::string& body) {
        const fs::path worker = base / "worker.sh";
        // The stream is a temporary, so the script is flushed and closed at the end of this
        // statement, before anything can run it.
        std::ofstream(worker) << "#!/bin/sh\n" << body << "\n";
        // The file needs execute permission, since the engine starts it as a program.
        fs::permissions(worker, fs::perms::owner_all);
        configuration.executableURL = worker;
    }

    // Runs one job with the fixture's recording and one term. With `waitsForWorkerStartup` off, a
    // job that finds no worker answers `notReady` instead of waiting.
    CustomWordsBoostOutcome job(CustomWordsBoostEngine& engine, const std::string& language = "de") {
        return engine.transcribe(audio, language, {"Quark"});
    }

    std::vector<fs::path> sessions() const {
        std::vector<fs::path> found;
        // The session root does not exist until a session was made, and iterating over a missing
        // folder would throw.
        if (!fs::exists(configuration.ipcRootURL)) return found;
        for (const auto& entry : fs::directory_iterator(configuration.ipcRootURL)) found.push_back(entry.path());
        return found;
    }

    // Declared before the paths because members are initialized in this order and `audio` and
    // `model` are built from it. It is also destroyed after them.
    platform::testing::TemporaryDirectory scratch;
    fs::path base;
    fs::path audio = scratch / "recording.wav";
    fs::path model = scratch / "model.json";
    CustomWordsBoostWorkerConfiguration configuration;
};

TEST_F(CustomWordsEngine, FirstJobStartsTheWorkerAndLaterJobsAreServedByIt) {
    CustomWordsBoostEngine engine(configuration);
    // The job does not wait for the worker it starts, so this call has no text yet.
    EXPECT_EQ(job(engine), CustomWordsBoostOutcome::unavailable(Reason::notReady));
    EXPECT_EQ(job(engine).unavailableReason(), Reason::notReady); // no second start
    // Joins the startup already under way instead of beginning another, which the count of 1
    // confirms. Once it returns, the ready record is there.
    engine.prewarm();
    EXPECT_EQ(engine.startupCount(), 1);
    ASSERT_TRUE(engine.lastReady());

    const auto outcome = job(engine);
    ASSERT_TRUE(outcome.transcription()) << toString(*outcome.unavailableReason());
    // The scripted segment begins with a space; the expected text does not, so the check covers
    // the trimming too.
    EXPECT_EQ(outcome.transcription()->text, "Wir treffen uns bei Quark.");
    EXPECT_GE(outcome.transcription()->seconds, 0);
    ASSERT_EQ(sessions().size(), 1u);
    // Only the start and ready files stay: every job removes its own.
    for (const auto& entry : fs::directory_iterator(sessions().front())) {
        EXPECT_EQ(entry.path().filename().string().rfind("job-", 0), std::string::npos) << entry.path();
    }

    // A failure response is refused, and the session serves the next job.
    EXPECT_EQ(job(engine, "xx"), CustomWordsBoostOutcome::unavailable(Reason::rejected));
    // The response is kept although the job was refused, so the test can tell a failure reported
    // by the worker from a refusal made before any request was written.
    ASSERT_TRUE(engine.lastJobResponse());
    EXPECT_TRUE(engine.lastJobResponse()->failureKind);
    EXPECT_TRUE(job(engine).transcription());
    // Still one startup: neither the jobs nor the refused language led to a new worker.
    EXPECT_EQ(engine.startupCount(), 1);

    engine.shutdown();
    EXPECT_TRUE(sessions().empty());
}

// Any home a user can have will do: the recording, the model and the
// worker's session folders may lie in a folder whose name is no UTF-8.
TEST_F(CustomWordsEngine, TheRealWorkerReDecodesUnderAnyHome) {
    // Three ways to break UTF-8: a byte that occurs in no valid text, a lead byte followed by a
    // newline instead of its second byte, and an overlong form of the slash. The newline also
    // tests code that handles paths line by line.
    for (const std::string home : {"caf\xff", "caf\xc3\nhome", "\xc0\xafhome"}) {
        // `PrintToString` escapes the raw bytes, so the name stays readable in a failure message.
        SCOPED_TRACE(::testing::PrintToString(home));
        const fs::path folder = base / home;
        fs::create_directory(folder);
        // The fixture's own paths are pointed at the new folder, so `job` and `sessions` work on
        // it without change.
        audio = folder / "recording.wav";
        model = folder / "model.json";
        writeRecording(audio, voicedSamples(2.0, 16000), 16000);
        writeScript(model, R"({"segments": [" Wir treffen uns bei Quark."]})");
        const auto descriptor = describeModel(model, "fixture");
        configuration.modelURL = model;
        configuration.model = descriptor;
        configuration.ipcRootURL = folder / "Velmora" / "CustomWordsWorkerIPC";
        // The model was written anew, so the worker needs the new descriptor as well as the
        // engine.
        configuration.environmentOverrides = {
            {"VELMORA_TEST_CUSTOM_WORDS_MODEL", ipc::ParakeetIPCJSON::encode(descriptor)}};
        CustomWordsBoostEngine engine(configuration);
        engine.prewarm();
        ASSERT_TRUE(engine.lastReady());
        const auto outcome = job(engine);
        ASSERT_TRUE(outcome.transcription()) << toString(*outcome.unavailableReason());
        EXPECT_EQ(outcome.transcription()->text, "Wir treffen uns bei Quark.");
        // Ends this worker before the next round moves the session root, so the check below sees
        // this home's sessions.
        engine.shutdown();
        EXPECT_TRUE(sessions().empty());
    }
}

TEST_F(CustomWordsEngine, RecordingsAboveTheLimitAreRefusedWithoutTouchingTheSession) {
    CustomWordsBoostEngine engine(configuration);
    engine.prewarm();
    const auto pid = engine.workerProcessID();
    ASSERT_TRUE(pid);
    const fs::path tooLong = base / "long.wav";
    // A rate of 1000 samples per second keeps the long file small: 300.1 seconds need 300,100
    // samples.
    writeRecording(tooLong, silentSamples(300.1, 1000), 1000);
    EXPECT_EQ(engine.transcribe(tooLong, "de", {"Quark"}), CustomWordsBoostOutcome::unavailable(Reason::rejected));
    // A missing recording and an empty term list get the same answer as one that is too long.
    EXPECT_EQ(engine.transcribe(base / "missing.wav", "de", {"Quark"}).unavailableReason(), Reason::rejected);
    EXPECT_EQ(engine.transcribe(audio, "de", {}).unavailableReason(), Reason::rejected);
    // The same process ID shows that none of the three refusals ended or replaced the worker, and
    // the next job shows that it still works.
    EXPECT_EQ(engine.workerProcessID(), pid);
    EXPECT_TRUE(job(engine).transcription());
    engine.shutdown();
}

TEST_F(CustomWordsEngine, KilledWorkerIsReplacedAfterItsFolderIsRemoved) {
    CustomWordsBoostEngine engine(configuration);
    engine.prewarm();
    const auto pid = engine.workerProcessID();
    ASSERT_TRUE(pid);
    // Noted before the kill, as the folder is expected to be gone afterwards and could not be
    // looked up then.
    const auto deadFolder = sessions().at(0);
    ::kill(*pid, SIGKILL);
    // The signal takes effect at its own time, so the first jobs may get another answer. The test
    // repeats the job until the engine has noticed the loss and answers `notReady`.
    ASSERT_TRUE(
        waitUntil([&] { return engine.transcribe(audio, "de", {"Quark"}).unavailableReason() == Reason::notReady; }));
    // Waits for the replacement to finish, so the count, the old folder and the new process can be
    // checked without a race.
    engine.prewarm();
    EXPECT_EQ(engine.startupCount(), 2);
    EXPECT_FALSE(fs::exists(deadFolder));
    EXPECT_NE(engine.workerProcessID(), pid);
    EXPECT_TRUE(job(engine).transcription());
    engine.shutdown();
}

TEST_F(CustomWordsEngine, FailedStartupCoolsDownForThirtySeconds) {
    // The cool-down is measured on this clock, so the test passes thirty seconds without waiting
    // for them.
    auto clock = std::make_shared<platform::dispatch::ManualClock>();
    // The worker reports a failure and then stays alive, so the engine has to end it. `exec` lets
    // the sleep take over the shell's process ID, so no child is left when that process is killed.
    useShellWorker("echo '{}' > \"$2/failure.v1.json\"\nexec sleep 30");
    CustomWordsBoostEngine engine(configuration, clock);
    EXPECT_EQ(job(engine).unavailableReason(), Reason::notReady);
    engine.prewarm();
    EXPECT_EQ(engine.startupCount(), 1);
    EXPECT_TRUE(sessions().empty());

    // Just before the end of the cool-down neither a job nor a prewarm starts a worker.
    clock->advance(29.9);
    EXPECT_EQ(job(engine).unavailableReason(), Reason::notReady);
    engine.prewarm();
    EXPECT_EQ(engine.startupCount(), 1);

    clock->advance(0.1);
    // The answer is `notReady` on both sides of the limit, so the count below is what shows the
    // new attempt.
    EXPECT_EQ(job(engine).unavailableReason(), Reason::notReady);
    engine.prewarm();
    EXPECT_EQ(engine.startupCount(), 2);
}

// Over a long session startups come and go; the engine keeps the threads
// that still run, not every one it ever started.
TEST_F(CustomWordsEngine, EndedStartupsLeaveNoThreadsBehind) {
    auto clock = std::make_shared<platform::dispatch::ManualClock>();
    useShellWorker("echo '{}' > \"$2/failure.v1.json\"\nexec sleep 30");
    CustomWordsBoostEngine engine(configuration, clock);
    for (int round = 1; round <= 6; ++round) {
        engine.prewarm();
        ASSERT_EQ(engine.startupCount(), round);
        // Without this step the cool-down would hold back the next startup, and the count would
        // stay at 1.
        clock->advance(CustomWordsBoostEngine::startupCoolDownSeconds);
    }
    // Six startups have run by now; a thread kept for each would exceed this limit.
    EXPECT_LE(engine.backgroundThreadCount(), 2u);
}

// The worker's large model on a home slow by 50 to 60 ms a call: a worker
// that reads it for longer than its start-up time, with next to no
// processor time, is waited for and ready; one asleep or stopped still ends
// at that time.
TEST_F(CustomWordsEngine, AWorkerReadingItsModelFromASlowHomeIsWaitedForPastItsStartupTime) {
    platform::testing::TemporaryDirectory drive;
    fs::create_directory(drive / "network");
    std::string whyNot;
    const auto home = platform::testing::SlowHome::mount(drive / "network", drive / "home", whyNot, 50, 60);
    // A machine that cannot mount the slow file system skips the test instead of failing it.
    if (!home) GTEST_SKIP() << whyNot;
    configuration.startupTimeoutSeconds = 1;
    // Read for longer than the start-up time and the stall together,
    // whatever the calls take.
    const auto pages = static_cast<std::size_t>(
        std::ceil((configuration.startupTimeoutSeconds + CustomWordsBoostEngine::startupStallSeconds + 1) / 0.05));
    // One page of 4096 bytes is meant for each slow call, and a call takes at least 0.05 s. If the
    // stall time were 3 s, the sum would be 1 + 3 + 1 = 5 s, which makes 100 pages. The size
    // follows the engine's constant, so the read stays long enough if that constant changes.
    std::ofstream(drive / "network" / "model.bin", std::ios::binary) << std::string(pages * 4096, 'w');
    configuration.environmentOverrides["READER"] = platform::testing::SlowHome::readerProgram().string();
    configuration.environmentOverrides["MODEL"] = (drive / "home" / "model.bin").string();
    // `$$` is the shell's own process ID, and each `exec` keeps it, so the ready file names the
    // process the engine started.
    const std::string ready = std::string("PID_IN_READY=$$\n") + readyScript + "exec sleep 30";
    // The reading worker replaces itself with the reader program and hands over its own path and
    // arguments. `READ` marks the second run of the script, which then skips the reading and
    // reports ready. The other two wait before their ready report, one asleep and one stopped by
    // its own signal, so neither makes progress the engine could see.
    const struct {
        const char* name;
        std::string worker;
        bool ready;
    } cases[] = {
        {"reads its model", "[ -n \"$READ\" ] || READ=1 exec \"$READER\" read \"$MODEL\" \"$0\" \"$@\"\n" + ready,
         true},
        {"is asleep", "sleep 30\n" + ready, false},
        {"is stopped", "kill -STOP $$\n" + ready, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        useShellWorker(c.worker);
        CustomWordsBoostEngine engine(configuration);
        const auto started = std::chrono::steady_clock::now();
        engine.prewarm();
        // Waited for until it was ready, or ended before its sleep was over.
        EXPECT_EQ(engine.lastReady().has_value(), c.ready);
        // A ready report before the start-up time would mean that the read was too short to test
        // the extension.
        if (c.ready) {
            EXPECT_GE(std::chrono::steady_clock::now() - started,
                      std::chrono::duration<double>(configuration.startupTimeoutSeconds))
                << "ready past its start-up time";
        }
        engine.shutdown();
        EXPECT_TRUE(sessions().empty());
    }
}

TEST_F(CustomWordsEngine, ReadyFileOfAnotherProcessEndsTheStartup) {
    // Process 1 is not the worker the engine started, so the otherwise complete ready file must be
    // refused.
    useShellWorker(std::string("PID_IN_READY=1\n") + readyScript + "exec sleep 30");
    // Makes the job wait for the startup to end. One call then shows the final verdict,
    // `workerUnavailable`, instead of `notReady`.
    configuration.waitsForWorkerStartup = true;
    CustomWordsBoostEngine engine(configuration);
    EXPECT_EQ(job(engine).unavailableReason(), Reason::workerUnavailable);
    EXPECT_TRUE(sessions().empty());
    EXPECT_FALSE(engine.lastReady());
}

TEST_F(CustomWordsEngine, SilentWorkerTimesOutAndIsKilledAfterOneSecond) {
    const fs::path marker = base / "signals";
    // The worker reports ready, takes no jobs and answers a termination signal by writing to a
    // file instead of ending. A shell runs its trap after the current command, so the short sleeps
    // let it react quickly.
    useShellWorker(std::string("PID_IN_READY=$$\n") + readyScript + "trap 'echo TERM >> " + marker.string() +
                   "' TERM\nwhile :; do sleep 0.02; done");
    configuration.jobBaseTimeoutSeconds = 0.2;
    // With no share for the length of the recording, the job's time limit is exactly the base time
    // of 0.2 s.
    configuration.jobTimeoutPerAudioSecond = 0;
    CustomWordsBoostEngine engine(configuration);
    engine.prewarm();
    ASSERT_TRUE(engine.workerProcessID());
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(job(engine), CustomWordsBoostOutcome::unavailable(Reason::timedOut));
    // 0.2 s for the job and one second of grace after the first signal make 1.2 s. An earlier end
    // would mean that the worker was killed without its full grace.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 1200ms);
    // Shows that the polite signal came before the kill, which a process cannot trap.
    EXPECT_NE(readFile(marker).find("TERM"), std::string::npos);
    EXPECT_TRUE(sessions().empty());
    EXPECT_FALSE(engine.workerProcessID());
}

// Puts something other than the worker's message under the name a session's
// file is awaited by, as soon as the session exists and `when` says so.
class ForeignFilePlanter {
public:
    using Target = std::function<std::optional<fs::path>(const fs::path& session)>;
    // The thread takes copies of all arguments, so it does not depend on the caller's variables,
    // except for what `target` itself refers to.
    ForeignFilePlanter(fs::path ipcRoot, platform::testing::ForeignFile kind, fs::path outside, Target target)
        : thread_([=](std::stop_token stop) {
              // Each path is used once. Without this record the loop would try to plant the same
              // file again at every look, even after the engine had removed it.
              std::set<fs::path> planted;
              while (!stop.stop_requested()) {
                  // Folders come and go meanwhile: never an iterator that throws.
                  std::error_code error;
                  for (fs::directory_iterator session(ipcRoot, error), end; !error && session != end;
                       session.increment(error)) {
                      const auto at = target(session->path());
                      if (!at || planted.count(*at)) continue;
                      // Recorded before the attempt, so a path that failed is not tried again.
                      planted.insert(*at);
                      try {
                          platform::testing::putForeignFile(kind, *at, outside);
                      } catch (const std::exception&) {
                          // The session went away meanwhile.
                      }
                  }
                  // Short enough to put the file in place soon after the session appears, without
                  // keeping a processor busy.
                  std::this_thread::sleep_for(2ms);
              }
          }) {}

private:
    // A `std::jthread` asks its thread to stop and joins it when destroyed, so no planting goes on
    // after the planter's scope ends.
    std::jthread thread_;
};

// What stands under the ready file's or a response's name is no record the
// worker wrote: the startup or the job ends at once, never waiting on a
// FIFO nor reading a device or a huge file, and never taking a record from
// outside the session. Each case runs in a child with a time limit, as a
// reader that blocks would never return.
TEST_F(CustomWordsEngine, SomethingElseUnderAMessagesNameEndsTheStartupOrTheJobAtOnce) {
    using platform::testing::ForeignFile;
    using Layout = ipc::CustomWordsBoostSessionLayout;
    const fs::path outside = base / "elsewhere.json";
    // Rewrites the ready script so that the worker puts its valid record outside the session. A
    // reader that followed a link to it would find a record that matches in every field, so its
    // place is the sole reason to refuse it.
    const std::string readyElsewhere = [&] {
        std::string script = std::string("PID_IN_READY=$$\n") + readyScript;
        for (const auto& [from, to] :
             {std::pair<std::string, std::string>{"$2/ready.tmp", "$OUTSIDE.tmp"}, {"$2/ready.v1.json", "$OUTSIDE"}})
            for (auto at = script.find(from); at != std::string::npos; at = script.find(from, at + to.size()))
                script.replace(at, from.size(), to);
        return script;
    }();
    configuration.environmentOverrides["OUTSIDE"] = outside.string();
    // Deadlines far past the child's time limit: a case that only ends there fails.
    configuration.startupTimeoutSeconds = 300;
    // The other limit is raised in the same way, so neither timer can end a case within the
    // child's 30 seconds.
    configuration.jobBaseTimeoutSeconds = 300;
    struct Channel {
        const char* name;
        std::string worker;
        ForeignFilePlanter::Target target;
    };
    // The first channel's worker does not write the ready file under its real name. The second
    // reports ready and then just reads its input, so no real response competes with the planted
    // file.
    const std::vector<Channel> channels = {
        {"ready", readyElsewhere + "exec sleep 30",
         [&](const fs::path& session) -> std::optional<fs::path> {
             // Holds back until the worker's record exists, so a planted link has a valid target
             // from the start.
             if (!fs::exists(outside)) return std::nullopt;
             return session / Layout::readyFileName;
         }},
        {"response", std::string("PID_IN_READY=$$\n") + readyScript + "exec cat > /dev/null",
         [&](const fs::path& session) -> std::optional<fs::path> {
             std::error_code error;
             for (fs::directory_iterator entry(session, error), end; !error && entry != end; entry.increment(error)) {
                 const std::string name = entry->path().filename().string();
                 if (!name.starts_with("job-") || !name.ends_with(".request.json")) continue;
                 // "job-" takes four characters and the text form of a UUID 36, so this cuts the
                 // job's ID out of the request's name.
                 const auto jobID = platform::foundation::Uuid::parse(name.substr(4, 36));
                 if (!jobID) continue;
                 ipc::CustomWordsBoostJobResponse response;
                 try {
                     // The session ID is read from the real start file and the job ID from the
                     // request, so the response would be accepted if it stood in the session.
                     response.sessionID =
                         ipc::ParakeetIPCJSON::read<ipc::CustomWordsBoostStartRequest>(session / Layout::startFileName)
                             .sessionID;
                 } catch (const std::exception&) {
                     // The start file could not be read at this moment; the next look tries again.
                     return std::nullopt;
                 }
                 response.jobID = *jobID;
                 response.text = "von draußen";
                 // Written before the path is returned, so the record is complete when the file
                 // that may lead to it is planted.
                 ipc::ParakeetIPCJSON::writeAtomically(response, outside);
                 return session / Layout::responseFileName(*jobID);
             }
             return std::nullopt;
         }},
    };
    for (const Channel& channel : channels) {
        for (const ForeignFile kind : platform::testing::allForeignFiles) {
            SCOPED_TRACE(std::string(channel.name) + ": " + platform::testing::nameOf(kind));
            // Sessions and the outside record of the case before would otherwise trigger the
            // planter too early.
            fs::remove_all(configuration.ipcRootURL);
            fs::remove(outside);
            useShellWorker(channel.worker);
            const bool ready = channel.name == std::string("ready");
            const auto outcome = platform::testing::runInChildWithin(30s, [&] {
                // The cap of 2 GiB makes a reader that takes in a huge file fail in the child
                // instead of using up the machine's memory.
                if (!platform::testing::capAddressSpaceGrowth(std::size_t{2} << 30)) return 9;
                // Started before the engine, so it is already looking when the session folder
                // appears.
                ForeignFilePlanter planter(configuration.ipcRootURL, kind, outside, channel.target);
                // For the ready channel the job has to wait for the startup, or it would answer
                // `notReady` before the file is judged.
                configuration.waitsForWorkerStartup = ready;
                CustomWordsBoostEngine engine(configuration);
                if (!ready) {
                    engine.prewarm();
                    if (!engine.workerProcessID()) return 1;
                }
                // The peak does not fall, so the difference shows how far the job raised it. Up to
                // 256 MiB is allowed.
                const std::size_t before = platform::testing::peakResidentBytes();
                const auto outcome = job(engine);
                if (platform::testing::peakResidentBytes() - before > (std::size_t{256} << 20)) return 3;
                // A bad ready file means there was no worker to use; a bad response means a
                // running worker failed its job.
                const auto expected = ready ? Reason::workerUnavailable : Reason::workerFailed;
                if (outcome.unavailableReason() != expected) return 2;
                return sessions().empty() && !engine.workerProcessID() ? 0 : 4;
            });
            EXPECT_EQ(outcome, 0) << "nothing: it did not end in time; 1: no session; 2: not refused as it should "
                                     "be; 3: it held too much memory; 4: the worker or its folder stayed";
        }
    }
}

TEST_F(CustomWordsEngine, ShutdownAbandonsAStartupAtItsNextLook) {
    useShellWorker("exec sleep 30");
    CustomWordsBoostEngine engine(configuration);
    EXPECT_EQ(job(engine).unavailableReason(), Reason::notReady);
    // The folder shows that the startup is under way, so the shutdown really interrupts one.
    ASSERT_TRUE(waitUntil([&] { return sessions().size() == 1; }));
    const auto started = std::chrono::steady_clock::now();
    engine.shutdown();
    // The worker sleeps for 30 s and the start-up limit is 60 s by default, so an end within one
    // second must come from the shutdown.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
    EXPECT_TRUE(sessions().empty());
    // The cancelled startup counts as failed: no new start right away.
    EXPECT_EQ(job(engine).unavailableReason(), Reason::notReady);
    engine.prewarm();
    EXPECT_EQ(engine.startupCount(), 1);
}

TEST_F(CustomWordsEngine, MissingModelAndCancelledJobs) {
    CustomWordsBoostEngine engine(configuration);
    engine.prewarm();
    std::stop_source stop;
    // Requested before the call, so the job starts out cancelled and the result does not depend on
    // timing.
    stop.request_stop();
    EXPECT_THROW(engine.transcribe(audio, "de", {"Quark"}, stop.get_token()), CancellationError);
    // A cancelled job takes its session with it: the folder is gone although no shutdown was asked
    // for.
    EXPECT_TRUE(sessions().empty());

    // The earlier job left no session, so the next one needs a new worker and meets the missing
    // file.
    fs::remove(model);
    EXPECT_EQ(job(engine).unavailableReason(), Reason::modelMissing);
}

} // namespace
} // namespace velmora
