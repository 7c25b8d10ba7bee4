// The custom-words engine with the real language worker program (on its
// scripted engine) and small shell workers that fail as a worker might.
#include "Velmora/CustomWords/CustomWordsBoostEngine.h"
#include "Velmora/Domain/CancellationError.h"
#include "language-worker/tests/LanguageWorkerTestSupport.h"
#include "platform/dispatch/ManualClock.h"
#include "worker-protocol/ParakeetIPCJSON.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <fstream>
#include <thread>

namespace velmora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace langworker::testing;
using Reason = CustomWordsBoostUnavailableReason;

constexpr const char* readyScript = R"SH(session=$(sed -n 's/.*"sessionID":"\([^"]*\)".*/\1/p' "$2/start.v1.json")
printf '{"footprintBytes":-1,"loadSeconds":0,"peakFootprintBytes":-1,"sessionID":"%s","verifySeconds":0,"workerIdentity":{"processID":%s,"startTimeMicroseconds":0,"startTimeSeconds":0}}' "$session" "$PID_IN_READY" > "$2/ready.tmp"
mv "$2/ready.tmp" "$2/ready.v1.json"
)SH";

class CustomWordsEngine : public ::testing::Test {
protected:
    void SetUp() override {
        base = fs::canonical(scratch.path());
        writeRecording(audio, voicedSamples(2.0, 16000), 16000);
        writeScript(model, R"({"segments": [" Wir treffen uns bei Quark."]})");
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
        std::ofstream(worker) << "#!/bin/sh\n" << body << "\n";
        fs::permissions(worker, fs::perms::owner_all);
        configuration.executableURL = worker;
    }

    CustomWordsBoostOutcome job(CustomWordsBoostEngine& engine, const std::string& language = "de") {
        return engine.transcribe(audio, language, {"Quark"});
    }

    std::vector<fs::path> sessions() const {
        std::vector<fs::path> found;
        if (!fs::exists(configuration.ipcRootURL)) return found;
        for (const auto& entry : fs::directory_iterator(configuration.ipcRootURL)) found.push_back(entry.path());
        return found;
    }

    platform::testing::TemporaryDirectory scratch;
    fs::path base;
    fs::path audio = scratch / "recording.wav";
    fs::path model = scratch / "model.json";
    CustomWordsBoostWorkerConfiguration configuration;
};

TEST_F(CustomWordsEngine, FirstJobStartsTheWorkerAndLaterJobsAreServedByIt) {
    CustomWordsBoostEngine engine(configuration);
    EXPECT_EQ(job(engine), CustomWordsBoostOutcome::unavailable(Reason::notReady));
    EXPECT_EQ(job(engine).unavailableReason(), Reason::notReady); // no second start
    engine.prewarm();
    EXPECT_EQ(engine.startupCount(), 1);
    ASSERT_TRUE(engine.lastReady());

    const auto outcome = job(engine);
    ASSERT_TRUE(outcome.transcription()) << toString(*outcome.unavailableReason());
    EXPECT_EQ(outcome.transcription()->text, "Wir treffen uns bei Quark.");
    EXPECT_GE(outcome.transcription()->seconds, 0);
    ASSERT_EQ(sessions().size(), 1u);
    // Only the start and ready files stay: every job removes its own.
    for (const auto& entry : fs::directory_iterator(sessions().front())) {
        EXPECT_EQ(entry.path().filename().string().rfind("job-", 0), std::string::npos) << entry.path();
    }

    // A failure response is refused, and the session serves the next job.
    EXPECT_EQ(job(engine, "xx"), CustomWordsBoostOutcome::unavailable(Reason::rejected));
    ASSERT_TRUE(engine.lastJobResponse());
    EXPECT_TRUE(engine.lastJobResponse()->failureKind);
    EXPECT_TRUE(job(engine).transcription());
    EXPECT_EQ(engine.startupCount(), 1);

    engine.shutdown();
    EXPECT_TRUE(sessions().empty());
}

TEST_F(CustomWordsEngine, RecordingsAboveTheLimitAreRefusedWithoutTouchingTheSession) {
    CustomWordsBoostEngine engine(configuration);
    engine.prewarm();
    const auto pid = engine.workerProcessID();
    ASSERT_TRUE(pid);
    const fs::path tooLong = base / "long.wav";
    writeRecording(tooLong, silentSamples(300.1, 1000), 1000);
    EXPECT_EQ(engine.transcribe(tooLong, "de", {"Quark"}), CustomWordsBoostOutcome::unavailable(Reason::rejected));
    EXPECT_EQ(engine.transcribe(base / "missing.wav", "de", {"Quark"}).unavailableReason(), Reason::rejected);
    EXPECT_EQ(engine.transcribe(audio, "de", {}).unavailableReason(), Reason::rejected);
    EXPECT_EQ(engine.workerProcessID(), pid);
    EXPECT_TRUE(job(engine).transcription());
    engine.shutdown();
}

TEST_F(CustomWordsEngine, KilledWorkerIsReplacedAfterItsFolderIsRemoved) {
    CustomWordsBoostEngine engine(configuration);
    engine.prewarm();
    const auto pid = engine.workerProcessID();
    ASSERT_TRUE(pid);
    const auto deadFolder = sessions().at(0);
    ::kill(*pid, SIGKILL);
    ASSERT_TRUE(
        waitUntil([&] { return engine.transcribe(audio, "de", {"Quark"}).unavailableReason() == Reason::notReady; }));
    engine.prewarm();
    EXPECT_EQ(engine.startupCount(), 2);
    EXPECT_FALSE(fs::exists(deadFolder));
    EXPECT_NE(engine.workerProcessID(), pid);
    EXPECT_TRUE(job(engine).transcription());
    engine.shutdown();
}

TEST_F(CustomWordsEngine, FailedStartupCoolsDownForThirtySeconds) {
    auto clock = std::make_shared<platform::dispatch::ManualClock>();
    useShellWorker("echo '{}' > \"$2/failure.v1.json\"\nexec sleep 30");
    CustomWordsBoostEngine engine(configuration, clock);
    EXPECT_EQ(job(engine).unavailableReason(), Reason::notReady);
    engine.prewarm();
    EXPECT_EQ(engine.startupCount(), 1);
    EXPECT_TRUE(sessions().empty());

    clock->advance(29.9);
    EXPECT_EQ(job(engine).unavailableReason(), Reason::notReady);
    engine.prewarm();
    EXPECT_EQ(engine.startupCount(), 1);

    clock->advance(0.1);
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
        clock->advance(CustomWordsBoostEngine::startupCoolDownSeconds);
    }
    EXPECT_LE(engine.backgroundThreadCount(), 2u);
}

TEST_F(CustomWordsEngine, ReadyFileOfAnotherProcessEndsTheStartup) {
    useShellWorker(std::string("PID_IN_READY=1\n") + readyScript + "exec sleep 30");
    configuration.waitsForWorkerStartup = true;
    CustomWordsBoostEngine engine(configuration);
    EXPECT_EQ(job(engine).unavailableReason(), Reason::workerUnavailable);
    EXPECT_TRUE(sessions().empty());
    EXPECT_FALSE(engine.lastReady());
}

TEST_F(CustomWordsEngine, SilentWorkerTimesOutAndIsKilledAfterOneSecond) {
    const fs::path marker = base / "signals";
    useShellWorker(std::string("PID_IN_READY=$$\n") + readyScript + "trap 'echo TERM >> " + marker.string() +
                   "' TERM\nwhile :; do sleep 0.02; done");
    configuration.jobBaseTimeoutSeconds = 0.2;
    configuration.jobTimeoutPerAudioSecond = 0;
    CustomWordsBoostEngine engine(configuration);
    engine.prewarm();
    ASSERT_TRUE(engine.workerProcessID());
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(job(engine), CustomWordsBoostOutcome::unavailable(Reason::timedOut));
    EXPECT_GE(std::chrono::steady_clock::now() - started, 1200ms);
    EXPECT_NE(readFile(marker).find("TERM"), std::string::npos);
    EXPECT_TRUE(sessions().empty());
    EXPECT_FALSE(engine.workerProcessID());
}

TEST_F(CustomWordsEngine, ShutdownAbandonsAStartupAtItsNextLook) {
    useShellWorker("exec sleep 30");
    CustomWordsBoostEngine engine(configuration);
    EXPECT_EQ(job(engine).unavailableReason(), Reason::notReady);
    ASSERT_TRUE(waitUntil([&] { return sessions().size() == 1; }));
    const auto started = std::chrono::steady_clock::now();
    engine.shutdown();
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
    stop.request_stop();
    EXPECT_THROW(engine.transcribe(audio, "de", {"Quark"}, stop.get_token()), CancellationError);
    EXPECT_TRUE(sessions().empty());

    fs::remove(model);
    EXPECT_EQ(job(engine).unavailableReason(), Reason::modelMissing);
}

} // namespace
} // namespace velmora
