#include "AppModelRuntimeTestSupport.h"

#include "Velmora/App/testing/DictationTestDoubles.h"
#include "Velmora/Domain/CancellationError.h"
#include "Velmora/Languages/AppLanguage.h"
#include "Velmora/Parakeet/ParakeetTranscriptionError.h"
#include "Velmora/tests/SessionTestSupport.h"
#include "platform/foundation/Date.h"
#include "platform/log/testing/JournalCapture.h"
#include "platform/testing/Waiting.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include <future>

namespace velmora::testing {
namespace {

// The shift starts from a 64-bit one because 32 * GiB is 2 to the power of 35, more than a 32-bit
// integer holds.
constexpr std::uint64_t GiB = std::uint64_t{1} << 30;

using AppModelRuntimeStartTest = AppModelRuntimeTest;

// Counts and identities are both compared: the counts show that nothing was made again, the
// pointers that the model still holds the first HUD and the first pressure source.
TEST_F(AppModelRuntimeStartTest, ASecondStartMakesNothingTwice) {
    int huds = 0;
    AppModelEnvironment made = environment.make();
    // The factory has to be replaced before the environment is moved into the model. It captures
    // the counter by reference, so the counter is declared ahead of the model and outlives it.
    made.makeRecordingHUD = [&](AppModel&) -> std::shared_ptr<RecordingHUDPresenting> {
        ++huds;
        return std::make_shared<FakeRecordingHUD>();
    };
    AppModel model(std::move(made));
    model.startRuntime();
    const auto hud = model.hudController();
    const auto source = model.memoryPressureSource();
    model.startRuntime();
    EXPECT_TRUE(model.runtimeStarted());
    EXPECT_EQ(huds, 1);
    EXPECT_EQ(model.hudController(), hud);
    EXPECT_EQ(environment.memoryPressureHandlers.size(), 1u);
    EXPECT_EQ(model.memoryPressureSource(), source);
    EXPECT_TRUE(model.hasRetentionTask());
    // The test does not run the executor between the two starts, so the end of the warm-up is
    // awaited only here. A second warm-up would have raised the count to 2.
    ASSERT_TRUE(environment.executor().runUntil([&] { return !model.isModelPrewarmRunning(); }));
    EXPECT_EQ(environment.localSpeechModel->read(&FakeLocalSpeechModel::prewarms), 1);
    EXPECT_EQ(model.localSpeechSetupPhase(), LocalSpeechSetupPhase::ready);
}

// The refusal has to come before anything is made: no HUD, retention task, pressure handler,
// shortcut driver or warm-up may exist afterwards. The user learns of it through the failed-cycle
// flag and the status detail.
TEST_F(AppModelRuntimeStartTest, AnInstalledFormerProductKeepsTheRuntimeStopped) {
    environment.legacyApplicationIsInstalled = true;
    int huds = 0;
    AppModelEnvironment made = environment.make();
    made.makeRecordingHUD = [&](AppModel&) -> std::shared_ptr<RecordingHUDPresenting> {
        ++huds;
        return std::make_shared<FakeRecordingHUD>();
    };
    AppModel model(std::move(made));
    model.startRuntime();
    EXPECT_FALSE(model.runtimeStarted());
    EXPECT_TRUE(model.lastCycleFailed());
    EXPECT_EQ(model.statusDetail(), english("status.legacy_remove"));
    EXPECT_EQ(huds, 0);
    EXPECT_FALSE(model.hasRetentionTask());
    EXPECT_TRUE(environment.memoryPressureHandlers.empty());
    EXPECT_TRUE(environment.hotKeyDrivers->made.empty());
    EXPECT_EQ(environment.localSpeechModel->read(&FakeLocalSpeechModel::prewarms), 0);
}

// A fixed language needs 8 GiB and automatic detection 16 GiB, both limits included: 8 * GiB warms
// up, one byte less does not. Forcing lifts the limit for the fixed language at 4 GiB, but neither
// for automatic detection nor for a language that only the platform covers. Memory alone is not
// enough either: v3 must be installed, or Ultra both configured and installed.
TEST_F(AppModelRuntimeStartTest, PrewarmFollowsMemoryLanguageAndInstalledModel) {
    const std::string automatic(AppLanguage::automaticIdentifier);
    struct Case {
        std::string name;
        std::uint64_t memory;
        std::string language;
        bool v3Installed;
        bool ultraConfigured;
        bool ultraInstalled;
        bool force;
        bool prewarms;
    };
    const Case cases[] = {
        {"8 GiB, fixed", 8 * GiB, "de-DE", true, true, false, false, true},
        {"just below 8 GiB, fixed", 8 * GiB - 1, "de-DE", true, true, false, false, false},
        {"16 GiB, automatic", 16 * GiB, automatic, true, true, false, false, true},
        {"below 16 GiB, automatic", 16 * GiB - 1, automatic, true, true, false, false, false},
        {"platform-only language", 32 * GiB, "zh-CN", true, true, false, true, false},
        {"no marker, no Ultra", 32 * GiB, "de-DE", false, false, false, false, false},
        {"no marker, Ultra not installed", 32 * GiB, "de-DE", false, true, false, false, false},
        {"Ultra marker", 32 * GiB, "de-DE", false, true, true, false, true},
        {"4 GiB forced, fixed", 4 * GiB, "de-DE", true, true, false, true, true},
        {"4 GiB forced, automatic", 4 * GiB, automatic, true, true, false, true, false},
    };
    for (const Case& item : cases) {
        environment.physicalMemoryBytes = item.memory;
        environment.localSpeechModel = std::make_shared<FakeLocalSpeechModel>();
        environment.localSpeechModel->set([&](FakeLocalSpeechModel& model) {
            model.v3Installed = item.v3Installed;
            model.ultraConfigured = item.ultraConfigured;
            model.ultraInstalled = item.ultraInstalled;
        });
        auto model = makeModel();
        model->publishLanguageIdentifier(item.language);
        // Called directly instead of through startRuntime, so that the row's force value reaches
        // the decision.
        model->scheduleParakeetPrewarm(item.force);
        // The decision falls within the call: the flag is already right here, before the executor
        // has run.
        EXPECT_EQ(model->isModelPrewarmRunning(), item.prewarms) << item.name;
        if (item.prewarms) {
            EXPECT_TRUE(environment.executor().runUntil([&] { return !model->isModelPrewarmRunning(); })) << item.name;
            EXPECT_EQ(environment.localSpeechModel->read(&FakeLocalSpeechModel::prewarms), 1) << item.name;
        }
    }
}

// A setup state read while the model looked missing follows the model
// again once the warm-up ends, without another start.
TEST_F(AppModelRuntimeStartTest, TheSetupStateIsReadAgainWhenTheWarmUpEnds) {
    const struct {
        const char* what;
        bool installedAfterTheWarmUp;
        LocalSpeechSetupPhase phase;
    } cases[] = {
        {"the load succeeded", true, LocalSpeechSetupPhase::ready},
        {"the load failed", false, LocalSpeechSetupPhase::needsDownload},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        environment.localSpeechModel = std::make_shared<FakeLocalSpeechModel>();
        // Held, the warm-up stays in progress until the test lets it go, which opens the gap for a
        // reading in the middle.
        environment.localSpeechModel->set([](FakeLocalSpeechModel& model) { model.holdPrewarm = true; });
        auto model = startedModel();
        ASSERT_TRUE(model->isModelPrewarmRunning());
        ASSERT_TRUE(environment.localSpeechModel->waitFor([](const auto& fake) { return fake.prewarms == 1; }));
        // Read in the middle of the load, when the model looked missing.
        environment.localSpeechModel->set([](FakeLocalSpeechModel& fake) { fake.v3Installed = false; });
        model->refreshLocalSpeechSetupPhase();
        ASSERT_EQ(model->localSpeechSetupPhase(), LocalSpeechSetupPhase::needsDownload);

        // The installed state is put in place before the hold is lifted, so the reading at the end
        // of the warm-up finds this row's value and not the one from the middle of the load.
        environment.localSpeechModel->set([&](FakeLocalSpeechModel& fake) {
            fake.v3Installed = c.installedAfterTheWarmUp;
            fake.holdPrewarm = false;
        });
        ASSERT_TRUE(environment.executor().runUntil([&] { return !model->isModelPrewarmRunning(); }));
        // The test asks for no refresh after the release, so the phase can only have changed as
        // part of the warm-up's end.
        EXPECT_EQ(model->localSpeechSetupPhase(), c.phase);
    }
}

// A setup and a warm-up must not use the local model at the same time, so a running setup turns
// down even a forced warm-up.
TEST_F(AppModelRuntimeStartTest, NoPrewarmWhileTheSetupRuns) {
    environment.localSpeechModel->set([](FakeLocalSpeechModel& model) { model.v3Installed = false; });
    auto model = makeModel();
    model->prepareLocalSpeechRecognition();
    // A model that is not installed would prevent the warm-up as well. Marking it installed while
    // the setup is still unanswered takes that reason away.
    environment.localSpeechModel->set([](FakeLocalSpeechModel& model) { model.v3Installed = true; });
    model->scheduleParakeetPrewarm(true);
    EXPECT_FALSE(model->isModelPrewarmRunning());
    // The setup is answered and awaited so that it is no longer running when the model is
    // destroyed.
    environment.localSpeechModel->answerSetup(true);
    ASSERT_TRUE(environment.executor().runUntil([&] { return !model->isLocalSpeechSetupRunning(); }));
}

class AppModelMemoryPressureTest : public AppModelRuntimeTest {
protected:
    // Needs a started runtime, since the start registers the one handler. After the join the
    // handler has returned, but what it handed to the main thread waits until the caller runs the
    // executor. A failed ASSERT leaves only this helper, not the test that called it.
    void signalPressure() {
        ASSERT_EQ(environment.memoryPressureHandlers.size(), 1u);
        // The kernel's report comes on the watch's own thread.
        std::thread(environment.memoryPressureHandlers.front()).join();
    }
};

// The release passes through three stages: pressure only marks it as pending, the end of the
// transcription changes nothing yet, and the idle call carries it out. The release count goes 0,
// 0, 1 accordingly.
TEST_F(AppModelMemoryPressureTest, PressureDuringATranscriptionReleasesAtTheNextIdleMoment) {
    // The routed transcription blocks on this promise, so the pressure is certain to arrive while
    // it runs.
    std::promise<void> finish;
    auto finished = finish.get_future().share();
    // Atomic because the transcription's thread writes it while the test's thread polls it.
    std::atomic<bool> transcribing{false};
    AppModelEnvironment made = environment.make();
    made.routeTranscription = [&](const std::filesystem::path&, const std::string&, const std::vector<std::string>&,
                                  std::stop_token) {
        transcribing = true;
        finished.wait();
        return TranscriptionResult{"hello", TranscriptionEngine::parakeetV3, std::nullopt, std::nullopt};
    };
    AppModel model(std::move(made));
    model.startRuntime();
    environment.executor().runPending();
    writeCaf(folder.path() / "take.caf", 1.0);
    // A plain bool is enough here, because the completion is delivered by the executor that the
    // test itself runs.
    bool transcribed = false;
    model.transcribeLocally(folder.path() / "take.caf", "de-DE", std::nullopt, {},
                            [&](auto, std::exception_ptr) { transcribed = true; });
    // The transcription runs on a thread of its own and tells no one.
    ASSERT_TRUE(platform::testing::eventually([&] { return transcribing.load(); }, std::chrono::seconds(10)));

    signalPressure();
    environment.executor().runPending();
    EXPECT_TRUE(model.modelResourceLifecycle().hasPendingRelease);
    EXPECT_EQ(environment.localSpeechModel->read(&FakeLocalSpeechModel::releases), 0);

    finish.set_value();
    ASSERT_TRUE(environment.executor().runUntil([&] { return transcribed; }));
    // The end of a transcription is not by itself the idle moment; a release here would come
    // before runtimeBecameIdle was called.
    EXPECT_EQ(environment.localSpeechModel->read(&FakeLocalSpeechModel::releases), 0);
    model.runtimeBecameIdle();
    ASSERT_TRUE(environment.executor().runUntil([&] { return !model.modelResourceLifecycle().hasPendingRelease; }));
    EXPECT_EQ(environment.localSpeechModel->read(&FakeLocalSpeechModel::releases), 1);
}

// The warm-up here heeds its stop. Pressure asks for the stop, the warm-up ends, and the release
// follows, with the pending flag set from the signal until the release is done.
TEST_F(AppModelMemoryPressureTest, PressureStopsARunningPrewarmAndReleasesTheWorker) {
    environment.localSpeechModel->set([](FakeLocalSpeechModel& model) { model.holdPrewarm = true; });
    auto model = startedModel();
    ASSERT_TRUE(environment.localSpeechModel->waitFor([](const auto& fake) { return fake.prewarms == 1; }));

    signalPressure();
    environment.executor().runPending();
    EXPECT_TRUE(model->modelResourceLifecycle().hasPendingRelease);
    // Nothing lets the held prewarm go: only its stop can end it.
    ASSERT_TRUE(environment.executor().runUntil([&] { return !model->modelResourceLifecycle().hasPendingRelease; }));
    // Counted apart from the warm-ups begun, this shows that the warm-up ended by its stop and did
    // not run to its end.
    EXPECT_EQ(environment.localSpeechModel->read(&FakeLocalSpeechModel::stoppedPrewarms), 1);
    EXPECT_FALSE(model->isModelPrewarmRunning());
    EXPECT_EQ(environment.localSpeechModel->read(&FakeLocalSpeechModel::releases), 1);
}

// Here the warm-up ignores its stop, so the request alone cannot end it. The release must not
// overtake a load still in progress: it stays pending with a count of 0 until the hold is lifted,
// and only then reaches 1.
TEST_F(AppModelMemoryPressureTest, PressureDuringAPrewarmCancelsItAndWaitsForItsEnd) {
    environment.localSpeechModel->set([](FakeLocalSpeechModel& model) {
        model.holdPrewarm = true;
        model.ignoresStop = true;
    });
    auto model = startedModel();
    ASSERT_TRUE(model->isModelPrewarmRunning());
    ASSERT_TRUE(environment.localSpeechModel->waitFor([](const auto& fake) { return fake.prewarms == 1; }));

    signalPressure();
    environment.executor().runPending();
    EXPECT_TRUE(model->modelResourceLifecycle().hasPendingRelease);
    EXPECT_EQ(environment.localSpeechModel->read(&FakeLocalSpeechModel::releases), 0);

    environment.localSpeechModel->set([](FakeLocalSpeechModel& model) { model.holdPrewarm = false; });
    ASSERT_TRUE(environment.executor().runUntil([&] { return !model->modelResourceLifecycle().hasPendingRelease; }));
    EXPECT_FALSE(model->isModelPrewarmRunning());
    EXPECT_EQ(environment.localSpeechModel->read(&FakeLocalSpeechModel::releases), 1);
}

// Why a model was let go that nobody asked to let go is in the journal:
// the system's report with the kernel's stall figures, the stopped
// preparation, and how the preparation ended. The journal connection is
// made on the first entry of a process, so this case runs in a process of
// its own.
using AppModelMemoryPressureJournalTest = AppModelMemoryPressureTest;

TEST_F(AppModelMemoryPressureJournalTest, ThePressureAndTheStoppedPreparationAreLoggedWithTheirReasons) {
    // The model is made inside the captured function, so its start, the pressure and the release
    // all fall within the capture.
    auto journal = platform::log::testing::captureJournal([&] {
        environment.localSpeechModel->set([](FakeLocalSpeechModel& model) { model.holdPrewarm = true; });
        auto model = startedModel();
        if (!environment.localSpeechModel->waitFor([](const auto& fake) { return fake.prewarms == 1; }) ||
            environment.memoryPressureHandlers.size() != 1) {
            // Trouble inside the captured run is printed instead of asserted; the standard error
            // text comes back with the journal and is shown if the last expectation fails.
            std::fprintf(stderr, "no preparation ran\n");
            return;
        }
        std::thread(environment.memoryPressureHandlers.front()).join();
        environment.executor().runPending();
        if (!environment.executor().runUntil([&] { return !model->modelResourceLifecycle().hasPendingRelease; }))
            std::fprintf(stderr, "the model was not released\n");
    });
    // Without a socket there is nothing to compare, which says nothing about the logging itself,
    // so the case is skipped and not failed.
    if (!journal) GTEST_SKIP() << "no private journal socket can be made here";
    std::vector<std::string> messages;
    for (const auto& entry : journal->entries) {
        const auto message = entry.find("MESSAGE");
        if (message != entry.end()) messages.push_back(message->second);
    }
    const auto logged = [&](const std::string& start) {
        // Searching backwards from position 0 can match only at the very start, which makes this a
        // prefix test. The pressure report goes on with figures that differ from run to run, so
        // only its beginning can be compared.
        return std::any_of(messages.begin(), messages.end(),
                           [&](const std::string& message) { return message.rfind(start, 0) == 0; });
    };
    EXPECT_TRUE(logged("Memory pressure reported by the system: ")) << ::testing::PrintToString(messages);
    EXPECT_TRUE(logged("Memory pressure: the local model's preparation is stopped and the model released"));
    // A stopped warm-up ends with a CancellationError. Its text is taken from the exception
    // itself, so the expectation follows if the wording changes.
    EXPECT_TRUE(logged("Preparing the local model failed: " + std::string(CancellationError().what())))
        << ::testing::PrintToString(messages) << journal->standardError;
}

// No pressure is signalled here: with 4 GiB the idle call alone asks for the release. If the
// worker refuses, the request is kept, and the next idle call tries again.
TEST_F(AppModelMemoryPressureTest, ABusyWorkerKeepsTheReleasePendingAndSmallMachinesReleaseAfterEachDictation) {
    environment.physicalMemoryBytes = 4 * GiB;
    environment.localSpeechModel->set([](FakeLocalSpeechModel& model) { model.releaseSucceeds = false; });
    auto model = startedModel();
    model->runtimeBecameIdle();
    // The count proves that a release was really attempted, so the pending flag below cannot just
    // mean that nobody has tried yet.
    ASSERT_TRUE(environment.localSpeechModel->waitFor([](const auto& fake) { return fake.releases == 1; }));
    environment.executor().runPending();
    EXPECT_TRUE(model->modelResourceLifecycle().hasPendingRelease);

    environment.localSpeechModel->set([](FakeLocalSpeechModel& model) { model.releaseSucceeds = true; });
    model->runtimeBecameIdle();
    ASSERT_TRUE(environment.executor().runUntil([&] { return !model->modelResourceLifecycle().hasPendingRelease; }));
}

// With 4 GiB an idle call would otherwise ask for a release, as the case above shows. While audio
// drains the request is not even noted as pending, unlike with a busy worker, where it is kept.
TEST_F(AppModelMemoryPressureTest, IdleWorkWaitsWhileAudioDrains) {
    environment.physicalMemoryBytes = 4 * GiB;
    auto model = startedModel();
    model->setIsAudioDraining(true);
    model->runtimeBecameIdle();
    environment.executor().runPending();
    EXPECT_FALSE(model->modelResourceLifecycle().hasPendingRelease);
    EXPECT_EQ(environment.localSpeechModel->read(&FakeLocalSpeechModel::releases), 0);
}

using AppModelRetentionTest = AppModelRuntimeTest;

// Sessions are kept for 604800 seconds and looked at every 3600. The check after the first hour
// falls into a recording and is passed over without being made up for at once; the one at 7200
// removes the session.
TEST_F(AppModelRetentionTest, AnHourSpentRecordingSkipsThePruneUntilTheNextHour) {
    const double start = environment.clock().uptime();
    // Finished a week ago less half an hour: due within the first hour.
    const auto now = platform::foundation::Date::fromTimeIntervalSince1970(
        std::chrono::duration<double>(environment.clock().now().time_since_epoch()).count());
    // At the start the session is 603000 seconds old, 1800 short of the limit, so the start leaves
    // it alone. After one hour it is 606600 seconds old and 1800 past the limit, so only the
    // recording can save it then.
    SessionMetadata finished = record(DictationPhase::recoverable, now.timeIntervalSinceReferenceDate - 604800 + 1800);
    finished.completedAt = finished.updatedAt;
    finished.finalTranscript = "kept for a week";
    const auto session = putSession(environment.sessionRoot(), finished);
    auto model = startedModel();
    ASSERT_TRUE(std::filesystem::exists(session));
    ASSERT_EQ(model->recentItems().size(), 1u);

    model->setPhase(DictationPhase::recording);
    // The condition holds once something sleeps until the second hour, which shows that the first
    // hour's check is over. Without it the session might still exist merely because the check had
    // not run. The wait of zero only polls, so the executor keeps running in between.
    elapse(start, 3600, [&] { return environment.clock().waitForWaiter(start + 7200, std::chrono::milliseconds(0)); });
    EXPECT_TRUE(std::filesystem::exists(session));

    model->setPhase(DictationPhase::delivered);
    // The list is awaited first, and the folder must be gone as well: the prune has to clear both
    // the display and the disk.
    elapse(start + 3600, 3600, [&] { return model->recentItems().empty(); });
    EXPECT_FALSE(std::filesystem::exists(session));
}

class AppModelLocalSpeechSetupTest : public AppModelRuntimeTest {
protected:
    void SetUp() override {
        AppModelRuntimeTest::SetUp();
        environment.localSpeechModel->set([](FakeLocalSpeechModel& model) { model.v3Installed = false; });
    }

    // The total is fixed at 1000, so 500 is half of the download and 1000 the whole of it. The
    // session is the same for each record, and only worker, phase and count vary.
    static ipc::ParakeetModelSetupProgress progress(platform::foundation::Uuid worker,
                                                    ipc::ParakeetModelSetupPhase phase, std::int64_t completed) {
        ipc::ParakeetModelSetupProgress record;
        record.sessionID = session;
        record.workerInstanceID = worker;
        record.phase = phase;
        record.completedBytes = completed;
        record.totalBytes = 1000;
        return record;
    }
    // Reports `record` from the setup's thread and lets the main thread
    // apply it.
    void report(const ipc::ParakeetModelSetupProgress& record) {
        // The join guarantees that the record has been handed over before the executor runs;
        // otherwise a check could come ahead of the record.
        std::thread([&] { environment.localSpeechModel->reportProgress(record); }).join();
        environment.executor().runPending();
    }

    // Shared by the tests of this fixture. The values are random, so no test may depend on them,
    // only on whether two records carry the same one.
    static inline const platform::foundation::Uuid session = platform::foundation::Uuid::random();
    static inline const platform::foundation::Uuid worker = platform::foundation::Uuid::random();
};

// The second request arrives while the first is running and is absorbed by it.
TEST_F(AppModelLocalSpeechSetupTest, TwoRequestsStartOneSetup) {
    auto model = startedModel();
    EXPECT_EQ(model->localSpeechSetupPhase(), LocalSpeechSetupPhase::needsDownload);
    model->prepareLocalSpeechRecognition();
    model->prepareLocalSpeechRecognition();
    EXPECT_EQ(model->localSpeechSetupPhase(), LocalSpeechSetupPhase::preparing);
    ASSERT_TRUE(environment.localSpeechModel->waitFor([](const auto& fake) { return fake.setups == 1; }));
    // The model is still not installed at this point, yet a refresh must not turn a running setup
    // back into an offer to download.
    model->refreshLocalSpeechSetupPhase();
    EXPECT_EQ(model->localSpeechSetupPhase(), LocalSpeechSetupPhase::preparing);

    // Marked as installed before the answer, so a look at the model after the setup's end finds it
    // in place.
    environment.localSpeechModel->set([](FakeLocalSpeechModel& fake) { fake.v3Installed = true; });
    environment.localSpeechModel->answerSetup(true);
    ASSERT_TRUE(environment.executor().runUntil([&] { return !model->isLocalSpeechSetupRunning(); }));
    EXPECT_EQ(model->localSpeechSetupPhase(), LocalSpeechSetupPhase::ready);
    // Counted again after the end, because a second setup that had merely been queued would show
    // only now.
    EXPECT_EQ(environment.localSpeechModel->read(&FakeLocalSpeechModel::setups), 1);
}

// A record replaces the one on show only if it is plausible in itself, comes from the same worker
// and does not fall back. After 400, neither 600 from another worker nor 300 from the same one is
// taken, while verifying at 1000 is.
TEST_F(AppModelLocalSpeechSetupTest, ProgressMovesOnlyForwardWithinOneWorker) {
    using Phase = ipc::ParakeetModelSetupPhase;
    auto model = startedModel();
    model->prepareLocalSpeechRecognition();
    ASSERT_TRUE(environment.localSpeechModel->waitFor([](const auto& fake) { return fake.setups == 1; }));

    // Verifying before every byte is there is never a valid first record.
    report(progress(worker, Phase::verifying, 500));
    EXPECT_EQ(model->localSpeechSetupProgress(), std::nullopt);

    report(progress(worker, Phase::downloading, 400));
    ASSERT_TRUE(model->localSpeechSetupProgress());
    EXPECT_EQ(model->localSpeechSetupProgress()->completedBytes, 400);

    // 600 would be a step forward from 400, so it is the other worker's identifier alone that has
    // the record turned away.
    const platform::foundation::Uuid restarted = platform::foundation::Uuid::random();
    report(progress(restarted, Phase::downloading, 600));
    EXPECT_EQ(model->localSpeechSetupProgress()->completedBytes, 400);
    report(progress(worker, Phase::downloading, 300));
    EXPECT_EQ(model->localSpeechSetupProgress()->completedBytes, 400);
    report(progress(worker, Phase::verifying, 1000));
    EXPECT_EQ(model->localSpeechSetupProgress()->phase, Phase::verifying);

    // A failure keeps the last record on show.
    environment.localSpeechModel->answerSetup(false);
    ASSERT_TRUE(environment.executor().runUntil([&] { return !model->isLocalSpeechSetupRunning(); }));
    EXPECT_EQ(model->localSpeechSetupPhase(), LocalSpeechSetupPhase::failed);
    EXPECT_EQ(model->localSpeechSetupProgress()->completedBytes, 1000);
    // The model is not installed, but a refresh must not replace the failure with the plain offer
    // to download, or the user would lose sight of it.
    model->refreshLocalSpeechSetupPhase();
    EXPECT_EQ(model->localSpeechSetupPhase(), LocalSpeechSetupPhase::failed);
}

// A setup an earlier run left unfinished goes on as the runtime starts,
// with nobody to ask for it; without one, or with the model in place, the
// user starts the setup.
TEST_F(AppModelLocalSpeechSetupTest, ASetupAnEarlierRunLeftUnfinishedGoesOnAtTheStart) {
    struct Case {
        std::string name;
        bool installed;
        bool interrupted;
        LocalSpeechSetupPhase phase;
        int setups;
    };
    // The third row has both marks set: an installed model outweighs the unfinished setup, so the
    // phase is ready and no setup starts.
    const Case cases[] = {
        {"an unfinished installation", false, true, LocalSpeechSetupPhase::preparing, 1},
        {"no installation begun", false, false, LocalSpeechSetupPhase::needsDownload, 0},
        {"the model in place", true, true, LocalSpeechSetupPhase::ready, 0},
    };
    for (const Case& item : cases) {
        environment.localSpeechModel = std::make_shared<FakeLocalSpeechModel>();
        environment.localSpeechModel->set([&](FakeLocalSpeechModel& fake) {
            fake.v3Installed = item.installed;
            fake.interruptedSetup = item.interrupted;
        });
        auto model = startedModel();
        EXPECT_EQ(model->localSpeechSetupPhase(), item.phase) << item.name;
        // With no setup under way there is nothing to answer, so these rows end after checking
        // that none was started.
        if (item.setups == 0) {
            EXPECT_FALSE(model->isLocalSpeechSetupRunning()) << item.name;
            EXPECT_EQ(environment.localSpeechModel->read(&FakeLocalSpeechModel::setups), 0) << item.name;
            continue;
        }
        ASSERT_TRUE(environment.localSpeechModel->waitFor([](const auto& fake) { return fake.setups == 1; }))
            << item.name;
        // Carrying the resumed setup through to its end shows that it behaves like one the user
        // asked for, and that it was started just once.
        environment.localSpeechModel->set([](FakeLocalSpeechModel& fake) { fake.v3Installed = true; });
        environment.localSpeechModel->answerSetup(true);
        ASSERT_TRUE(environment.executor().runUntil([&] { return !model->isLocalSpeechSetupRunning(); }));
        EXPECT_EQ(model->localSpeechSetupPhase(), LocalSpeechSetupPhase::ready) << item.name;
        EXPECT_EQ(environment.localSpeechModel->read(&FakeLocalSpeechModel::setups), 1) << item.name;
    }
}

// A cancellation is not a failure, whether it comes as the general error or as the worker's own:
// the phase then follows what is installed. With the model in place that is ready, without it
// needsDownload. Another error, such as the full disk in the last row, leads to failed.
TEST_F(AppModelLocalSpeechSetupTest, ACancelledSetupEndsByWhatIsInstalled) {
    struct Case {
        std::string name;
        std::exception_ptr error;
        bool installedMeanwhile;
        LocalSpeechSetupPhase phase;
    };
    const Case cases[] = {
        {"cancelled, installed", std::make_exception_ptr(CancellationError()), true, LocalSpeechSetupPhase::ready},
        {"worker cancelled, installed", std::make_exception_ptr(ParakeetTranscriptionError::cancelled()), true,
         LocalSpeechSetupPhase::ready},
        {"cancelled, not installed", std::make_exception_ptr(CancellationError()), false,
         LocalSpeechSetupPhase::needsDownload},
        {"failed", std::make_exception_ptr(std::runtime_error("disk full")), false, LocalSpeechSetupPhase::failed},
    };
    for (const Case& item : cases) {
        environment.localSpeechModel = std::make_shared<FakeLocalSpeechModel>();
        environment.localSpeechModel->set([](FakeLocalSpeechModel& fake) { fake.v3Installed = false; });
        auto model = makeModel();
        model->prepareLocalSpeechRecognition();
        ASSERT_TRUE(environment.localSpeechModel->waitFor([](const auto& fake) { return fake.setups == 1; }));
        // Changed while the setup still waits for its answer, as if the model had been installed
        // in the meantime. It has to come before the answer, because the phase is decided when the
        // setup ends.
        environment.localSpeechModel->set(
            [&](FakeLocalSpeechModel& fake) { fake.v3Installed = item.installedMeanwhile; });
        environment.localSpeechModel->answerSetup(false, item.error);
        ASSERT_TRUE(environment.executor().runUntil([&] { return !model->isLocalSpeechSetupRunning(); }));
        EXPECT_EQ(model->localSpeechSetupPhase(), item.phase) << item.name;
    }
}

} // namespace
} // namespace velmora::testing

namespace velmora::testing {
namespace {

// A failed setup names its own cause, in the interface's language: the
// advice about the connection and the free space only where one of them is
// the likely cause, the system's refusal in the user's words (never its
// English text), and the general sentence when nothing is known.
TEST_F(AppModelLocalSpeechSetupTest, AFailedSetupNamesItsCauseInTheUsersLanguage) {
    // The table holds whole sentences instead of keys, so it needs the built translations for both
    // languages.
    L10n::useResourceFolder(VELMORA_BUILT_RESOURCE_FOLDER);
    using Cause = ipc::ParakeetWorkerFailureCause;
    using Kind = ipc::ParakeetWorkerFailureKind;
    // The same German message goes into each worker failure and occurs in none of the expected
    // sentences: the wording has to come from kind and cause, not from the worker's text. Within
    // this test the name hides the fixture's worker identifier.
    const auto worker = [](Kind kind, std::optional<Cause> cause) {
        return std::make_exception_ptr(
            ParakeetTranscriptionError::workerFailure(ipc::ParakeetWorkerFailure{kind, "Meldung des Workers", cause}));
    };
    struct Case {
        const char* what;
        std::exception_ptr error;
        const char* english;
        const char* german;
    };
    // A stated cause decides the sentence, and some bring their number along: status 503 appears
    // in the text, as does system error 9999, while ELOOP has words of its own. With no cause the
    // kind decides: too little storage keeps its own advice, a download failure gets the general
    // sentence. A timeout reads like a lost connection, and the text of an unrelated exception is
    // dropped.
    const Case cases[] = {
        {"no connection", worker(Kind::modelDownload, Cause{Cause::Kind::connection, std::nullopt}),
         "The speech model could not be downloaded. Check the internet connection and try again.",
         "Das Sprachmodell konnte nicht geladen werden. Bitte die Internetverbindung prüfen und erneut versuchen."},
        {"too little space", worker(Kind::insufficientStorage, std::nullopt),
         "There is not enough free space for the speech model. Free at least 1.5 GB and try again.",
         "Für das Sprachmodell ist nicht genug Speicher frei. Bitte mindestens 1,5 GB freigeben und erneut versuchen."},
        {"a server error", worker(Kind::modelDownload, Cause{Cause::Kind::serverStatus, 503}),
         "The download server answered with error 503. Try again later.",
         "Der Download-Server hat mit Fehler 503 geantwortet. Bitte später erneut versuchen."},
        {"too much", worker(Kind::modelDownload, Cause{Cause::Kind::unusableAnswer, std::nullopt}),
         "The download server sent something other than the speech model. Try again later.",
         "Der Download-Server hat etwas anderes als das Sprachmodell gesendet. Bitte später erneut versuchen."},
        {"too slowly", worker(Kind::modelDownload, Cause{Cause::Kind::slowTransfer, std::nullopt}),
         "The download server sent the speech model too slowly. Try again later.",
         "Der Download-Server hat das Sprachmodell zu langsam gesendet. Bitte später erneut versuchen."},
        {"the wrong bytes", worker(Kind::modelDownload, Cause{Cause::Kind::damagedDownload, std::nullopt}),
         "The downloaded speech model was damaged and has been removed. Try again.",
         "Das geladene Sprachmodell war beschädigt und wurde entfernt. Bitte erneut versuchen."},
        {"a link loop", worker(Kind::modelDownload, Cause{Cause::Kind::systemError, ELOOP}),
         "The speech model could not be set up: a link leads in a circle or too deep.",
         "Das Sprachmodell konnte nicht eingerichtet werden: ein Link führt im Kreis oder zu tief."},
        {"an error without words of its own", worker(Kind::modelDownload, Cause{Cause::Kind::systemError, 9999}),
         "The speech model could not be set up: system error 9999.",
         "Das Sprachmodell konnte nicht eingerichtet werden: Systemfehler 9999."},
        {"the setup's time ran out", std::make_exception_ptr(ParakeetTranscriptionError::timedOut(21600, true)),
         "The speech model could not be downloaded. Check the internet connection and try again.",
         "Das Sprachmodell konnte nicht geladen werden. Bitte die Internetverbindung prüfen und erneut versuchen."},
        {"a worker that gives no cause", worker(Kind::modelDownload, std::nullopt),
         "The speech model could not be set up.", "Das Sprachmodell konnte nicht eingerichtet werden."},
        {"anything else", std::make_exception_ptr(std::runtime_error("Invalid argument")),
         "The speech model could not be set up.", "Das Sprachmodell konnte nicht eingerichtet werden."},
    };
    // One model serves all rows, so each row also shows that a failed setup can be started again
    // and that the new failure replaces the one before.
    auto model = makeModel();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        model->prepareLocalSpeechRecognition();
        ASSERT_TRUE(environment.localSpeechModel->waitFor([](const auto& fake) { return fake.setups > 0; }));
        environment.localSpeechModel->answerSetup(false, c.error);
        ASSERT_TRUE(environment.executor().runUntil([&] { return !model->isLocalSpeechSetupRunning(); }));
        ASSERT_EQ(model->localSpeechSetupPhase(), LocalSpeechSetupPhase::failed);
        // The failure is kept as a cause and put into words only on request, so the same one can
        // be read in both languages.
        EXPECT_EQ(model->localSpeechSetupFailure().localizedDescription(InterfaceLanguage::english), c.english);
        EXPECT_EQ(model->localSpeechSetupFailure().localizedDescription(InterfaceLanguage::german), c.german);
        // Back to zero so that the next row waits for its own setup. With the old count left, the
        // wait would end at once, and the answer could come before that setup had begun.
        environment.localSpeechModel->set([](FakeLocalSpeechModel& fake) { fake.setups = 0; });
    }
}

} // namespace
} // namespace velmora::testing
