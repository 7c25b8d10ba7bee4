// The controller over the real Parakeet service and router and the worker
// program's test flavour on the fixture model set, which hears "hello world"
// in any recording that holds sound. The worker stops itself right before it
// loads the installed model, and the test looks at what the user meets while
// that load is held up; or it downloads the model from a loopback hub, and
// the test quits meanwhile.
#include "AppModelDictationTestSupport.h"

#include "Velmora/Parakeet/ParakeetTranscriptionService.h"
#include "Velmora/Parakeet/ParakeetUpgradeState.h"
#include "Velmora/Transcription/TranscriptionServing.h"
#include "VelmoraParakeetWorker/testing/FixtureModelHub.h"
#include "platform/dispatch/Clock.h"
#include "platform/foundation/Date.h"
#include "platform/testing/ChildProcess.h"
#include "platform/testing/LoopbackHub.h"
#include "platform/testing/TestFiles.h"
#include "worker-protocol/ParakeetIPCJSON.h"
#include "worker-protocol/ParakeetModelReadyMarker.h"
#include "worker-protocol/ParakeetModelVariant.h"
#include "worker-protocol/ParakeetRuntimeContract.h"
#include "worker-protocol/ParakeetWorkerHello.h"

#include <QObject>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <iostream>

namespace velmora::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using B = HotKeyBehavior;
using SetupPhase = LocalSpeechSetupPhase;
using ipc::ParakeetModelVariant;

// The platform recognizer the router falls back to; it only counts.
class CountingPlatformRecognizer final : public TranscriptionServing {
public:
    std::string transcribe(const fs::path&, const std::string&, const std::vector<std::string>&,
                           std::stop_token) override {
        ++calls;
        return "from the platform";
    }
    std::atomic<int> calls{0};
};

class AppModelModelLoadTest : public AppModelDictationTest {
protected:
    void SetUp() override {
        prepareSurroundings();
        installModel();
    }

    void prepareSurroundings() {
        AppModelDictationTest::SetUp();
        configuration = environment.make().parakeetConfiguration();
        fs::create_directories(models());
        writeCaf(folder / "speech.caf", 2.0, 440);
        recorder->recording = folder / "speech.caf";
        insertText = [this](const std::string& text, const TargetSnapshot&, const std::optional<InsertionAdaptation>&) {
            inserted = text;
            return InsertionOutcome::pasteVerified();
        };
    }

    void installModel() {
        fs::copy(fs::path(VELMORA_PARAKEET_FIXTURE_MODELS) / "parakeet-tdt-0.6b-v3", modelFolder(),
                 fs::copy_options::recursive);
        // The marker an earlier successful load left.
        ipc::ParakeetModelReadyMarker marker;
        marker.modelVariant = ParakeetModelVariant::v3Int8;
        marker.korvaneVersion = std::string(ipc::ParakeetRuntimeContract::korvaneVersion);
        marker.modelRepositoryRevision = std::string(ipc::modelRepositoryRevision(marker.modelVariant));
        marker.artifactManifestID = std::string(ipc::artifactManifestID(marker.modelVariant));
        marker.installedAt = platform::foundation::Date::now();
        ipc::ParakeetIPCJSON::writeAtomically(marker, configuration.compatibleReadyMarkerURLs().front());
        // The larger model's background installation waits out a back-off of
        // this version, so whatever starts its installation can only be the
        // routing of a dictation.
        ParakeetUpgradeState(models() / ParakeetUpgradeState::fileName, configuration.upgradeVersion, 900)
            .noteUltraTranscriptionFailure(nullptr, platform::foundation::Date::now());
    }

    fs::path models() const { return configuration.modelDirectoryURL.parent_path(); }
    fs::path modelFolder() const { return configuration.modelDirectoryURL; }
    bool hasAnyMarker() const {
        for (const fs::path& marker : configuration.compatibleReadyMarkerURLs())
            if (fs::exists(marker)) return true;
        return false;
    }
    bool hasValidMarker() const {
        return ipc::ParakeetModelReadyMarker::findInstalled(modelFolder(), ParakeetModelVariant::v3Int8).has_value();
    }

    // The controller with its own Parakeet service, router and local model;
    // its phase changes are noted in `phases`.
    std::unique_ptr<AppModel> makeModel() {
        auto model = makeDictatingModel([this](AppModelEnvironment& made) {
            if (clock) made.clock = clock;
            made.routeTranscription = nullptr;
            made.makeLocalSpeechModel = nullptr;
            made.migrateDefaultModelStorage = [this](bool) { return modelFolder(); };
            made.parakeetConfiguration = [this] {
                ParakeetWorkerConfiguration worker = configuration;
                worker.executableURL = VELMORA_PARAKEET_WORKER_TEST_FLAVOUR_PROGRAM;
                // The speech runtime may start slowly on a busy machine.
                worker.helloTimeoutSeconds = 60;
                if (warmUpSeconds) {
                    worker.helloTimeoutSeconds = *warmUpSeconds;
                    worker.deadlinePolicy.minimumRecognitionSeconds = *warmUpSeconds;
                    worker.deadlinePolicy.recognitionOverheadSeconds = *warmUpSeconds;
                }
                worker.environmentOverrides = {{"XDG_DATA_HOME", models().parent_path().parent_path().string()},
                                               {"VELMORA_PARAKEET_WORKER_TEST_HUB_URL", hubURL},
                                               {"VELMORA_PARAKEET_WORKER_TEST_AVAILABLE_BYTES", "2000000000"}};
                if (stopsBeforeLoading)
                    worker.environmentOverrides["VELMORA_PARAKEET_WORKER_TEST_STOP_BEFORE_LOADING"] = "1";
                if (spinsBeforeHello) {
                    worker.helloTimeoutSeconds = 1;
                    worker.environmentOverrides["VELMORA_PARAKEET_WORKER_TEST_SPIN_BEFORE_HELLO"] =
                        std::to_string(*spinsBeforeHello);
                }
                return worker;
            };
            made.makeFallbackTranscriber = [this]() -> std::shared_ptr<TranscriptionServing> {
                return platformRecognizer;
            };
        });
        QObject::connect(model.get(), &AppModel::localSpeechSetupPhaseChanged,
                         [this, raw = model.get()] { phases.push_back(raw->localSpeechSetupPhase()); });
        return model;
    }

    // Starts the worker as the application does after its start, and waits
    // until it has stopped itself right before its load.
    pid_t startHeldLoad(AppModel& model) {
        model.refreshLocalSpeechSetupPhase();
        EXPECT_EQ(model.localSpeechSetupPhase(), SetupPhase::ready);
        model.scheduleParakeetPrewarm(false);
        EXPECT_TRUE(model.isModelPrewarmRunning());
        pid_t worker = 0;
        pumpUntil(
            [&] {
                worker = heldWorker();
                return worker > 0;
            },
            90s);
        return worker;
    }

    // The worker of a session under the IPC root that has stopped itself.
    pid_t heldWorker() const {
        const pid_t worker = announcedWorker();
        return worker > 0 && platform::testing::processState(worker) == 'T' ? worker : 0;
    }
    // The worker whose hello is in a session folder under the IPC root (the
    // larger model's sessions included).
    pid_t announcedWorker() const {
        for (const fs::path& root : {configuration.ipcRootURL, configuration.ipcRootURL / "Ultra"}) {
            std::error_code error;
            for (const auto& session : fs::directory_iterator(root, error)) {
                try {
                    return ipc::ParakeetIPCJSON::read<ipc::ParakeetWorkerHello>(session.path() / "hello.v1.json")
                        .workerIdentity.processID;
                } catch (...) {
                    // No hello yet, or not a session.
                }
            }
        }
        return 0;
    }

    using AppModelDictationTest::pumpUntil;
    bool pumpUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
        return environment.executor().runUntil(condition, limit);
    }

    ParakeetWorkerConfiguration configuration;
    // Where the worker fetches the model: by default an address where
    // nothing answers.
    std::string hubURL = "http://127.0.0.1:9";
    bool stopsBeforeLoading = true;
    // A shorter budget for the warm-up (and the hello) than the live one.
    std::optional<double> warmUpSeconds;
    // Seconds the worker keeps a processor busy before its hello, which it
    // then has one second for.
    std::optional<int> spinsBeforeHello;
    // The controller's clock when not the test's hand-turned one.
    std::shared_ptr<platform::dispatch::Clock> clock;
    std::shared_ptr<CountingPlatformRecognizer> platformRecognizer = std::make_shared<CountingPlatformRecognizer>();
    std::vector<SetupPhase> phases;
    std::string inserted;
};

// The launch's warm-up worker stops for good in the middle of its load. A
// dictation that needs it does not wait out the warm-up's deadline and then
// its own: within a few seconds the stuck worker is replaced, and the
// replacement (held in its load too, until the test lets it go on) answers.
// The model stays installed throughout: its ready marker never goes.
TEST_F(AppModelModelLoadTest, ADictationReplacesAWarmUpWorkerStuckInItsLoad) {
    auto model = makeModel();
    const pid_t stuck = startHeldLoad(*model);
    ASSERT_GT(stuck, 0) << "the worker never reached its load";
    ASSERT_TRUE(hasValidMarker()) << "a proven folder keeps its marker while it loads";

    toggleDriver->post(press(1, B::toggle));
    ASSERT_TRUE(pumpUntil([&] { return model->phase() == DictationPhase::recording; }))
        << "the shortcut must start a dictation while the model loads";
    toggleDriver->post(press(2, B::toggle));
    // Far less than the warm-up's own deadline of 120 s.
    pid_t replacement = 0;
    ASSERT_TRUE(pumpUntil(
        [&] {
            replacement = heldWorker();
            return platform::testing::processState(stuck) == 0 && replacement > 0 && replacement != stuck;
        },
        30s))
        << "the stuck worker was not replaced";
    EXPECT_EQ(model->phase(), DictationPhase::transcribing);
    EXPECT_TRUE(hasValidMarker()) << "ending a stuck load keeps the marker";
    model->refreshLocalSpeechSetupPhase();
    EXPECT_EQ(model->localSpeechSetupPhase(), SetupPhase::ready);

    ASSERT_EQ(::kill(replacement, SIGCONT), 0);
    ASSERT_TRUE(pumpUntil([&] { return model->phase() == DictationPhase::delivered; }, 60s))
        << "phase " << static_cast<int>(model->phase());
    ASSERT_TRUE(pumpUntil([&] { return !model->isModelPrewarmRunning(); }, 10s));
    settle();

    const auto sessions = sessionFolders();
    ASSERT_EQ(sessions.size(), 1u);
    const SessionMetadata record = readRecord(sessions.front());
    EXPECT_EQ(record.transcriptionEngine, "parakeet-v3");
    EXPECT_EQ(record.rawTranscript, "hello world");
    EXPECT_FALSE(inserted.empty());
    EXPECT_EQ(platformRecognizer->calls, 0);
    const fs::path largerModelSessions = configuration.ipcRootURL / "Ultra";
    EXPECT_FALSE(fs::exists(largerModelSessions)) << "no installation of the larger model";
    EXPECT_FALSE(fs::exists(configuration.ultraModelDirectoryURL.value()));
    EXPECT_TRUE(hasValidMarker());
    EXPECT_EQ(model->localSpeechSetupPhase(), SetupPhase::ready);
    ASSERT_FALSE(phases.empty());
    EXPECT_EQ(std::count(phases.begin(), phases.end(), SetupPhase::ready), static_cast<long>(phases.size()))
        << "the setup phase stays installed throughout";
}

// On a crowded processor the worker takes longer than its hello time to say
// hello, working all the while: the dictation waits for it, says meanwhile
// that the computer is busy, and is answered by it.
TEST_F(AppModelModelLoadTest, ADictationWaitsForAWorkerSlowToStartOnABusyProcessorAndSaysSo) {
    stopsBeforeLoading = false;
    spinsBeforeHello = 3;
    auto model = makeModel();
    toggleDriver->post(press(1, B::toggle));
    ASSERT_TRUE(pumpUntil([&] { return model->phase() == DictationPhase::recording; }));
    toggleDriver->post(press(2, B::toggle));
    ASSERT_TRUE(pumpUntil([&] { return model->statusDetail() == englishText("status.computer_busy"); }, 60s))
        << model->statusDetail();
    EXPECT_EQ(model->phase(), DictationPhase::transcribing);
    ASSERT_TRUE(pumpUntil([&] { return model->phase() == DictationPhase::delivered; }, 90s))
        << "phase " << static_cast<int>(model->phase()) << ": " << model->statusDetail();
    settle();

    const auto sessions = sessionFolders();
    ASSERT_EQ(sessions.size(), 1u);
    const SessionMetadata record = readRecord(sessions.front());
    EXPECT_EQ(record.transcriptionEngine, "parakeet-v3");
    EXPECT_EQ(record.rawTranscript, "hello world");
    EXPECT_EQ(platformRecognizer->calls, 0) << "the worker answered, not the fallback";
}

TEST_F(AppModelModelLoadTest, ALoadThatFailsLeavesNoMarkerAndTheModelMustBeSetUp) {
    // The files still prove themselves, but the speech package takes the
    // folder for another revision and, being offline, refuses to load it.
    std::ofstream(modelFolder() / ".korvane-revision") << "0123456789abcdef0123456789abcdef01234567\n";
    auto model = makeModel();
    const pid_t worker = startHeldLoad(*model);
    ASSERT_GT(worker, 0) << "the worker never reached its load";
    model->refreshLocalSpeechSetupPhase();
    EXPECT_EQ(model->localSpeechSetupPhase(), SetupPhase::ready) << "installed while the load runs";

    ASSERT_EQ(::kill(worker, SIGCONT), 0);
    ASSERT_TRUE(pumpUntil([&] { return !model->isModelPrewarmRunning(); }, 60s));
    settle();
    EXPECT_FALSE(hasAnyMarker()) << "no marker outlives a failed load";
    EXPECT_EQ(model->localSpeechSetupPhase(), SetupPhase::needsDownload);
    ASSERT_FALSE(phases.empty());
    EXPECT_EQ(phases.back(), SetupPhase::needsDownload);
    EXPECT_EQ(std::count(phases.begin(), phases.end(), SetupPhase::ready), static_cast<long>(phases.size()) - 1)
        << "ready until the load failed";
    EXPECT_FALSE(fs::exists(configuration.ipcRootURL / "Ultra"));
}

// A warm-up whose worker never goes on with its load ends at its deadline;
// the worker it ends leaves the proven model installed.
TEST_F(AppModelModelLoadTest, AWarmUpThatTimesOutInItsLoadLeavesTheModelInstalled) {
    warmUpSeconds = 20;
    auto model = makeModel();
    const pid_t worker = startHeldLoad(*model);
    ASSERT_GT(worker, 0) << "the worker never reached its load";
    ASSERT_TRUE(pumpUntil([&] { return !model->isModelPrewarmRunning(); }, 90s)) << "the warm-up never timed out";
    settle();
    EXPECT_EQ(platform::testing::processState(worker), 0) << "the stuck worker is gone";
    EXPECT_TRUE(hasValidMarker()) << "a time-out is no failed proof of the files";
    model->refreshLocalSpeechSetupPhase();
    EXPECT_EQ(model->localSpeechSetupPhase(), SetupPhase::ready);
}

// Memory pressure while the prewarm's worker loads: the prewarm is stopped
// (its worker with it) rather than waited for, and the release follows.
TEST_F(AppModelModelLoadTest, MemoryPressureStopsAPrewarmInTheMiddleOfItsLoad) {
    auto model = makeModel();
    const pid_t worker = startHeldLoad(*model);
    ASSERT_GT(worker, 0) << "the worker never reached its load";

    bool released = false;
    model->releaseIdleModelUnderMemoryPressure([&] { released = true; });
    // The held worker never goes on by itself: only the prewarm's stop ends it.
    ASSERT_TRUE(pumpUntil([&] { return released; }, 60s)) << "the release waits for the held prewarm";
    EXPECT_FALSE(model->isModelPrewarmRunning());
    EXPECT_FALSE(model->modelResourceLifecycle().hasPendingRelease);
    EXPECT_EQ(platform::testing::processState(worker), 0) << "the loading worker is gone";
    settle();
    EXPECT_TRUE(hasValidMarker()) << "a load cut short leaves the proven model installed";
    model->refreshLocalSpeechSetupPhase();
    EXPECT_EQ(model->localSpeechSetupPhase(), SetupPhase::ready);
}

} // namespace
} // namespace velmora::testing

namespace velmora::testing {
namespace {

// The first model setup from a model hub on 127.0.0.1 that serves the
// fixture model sets, the encoders' weights so slowly that the download is
// still under way whenever the test acts. The controller runs on the real
// clock: the quit's waits are the real ones.
class AppModelModelDownloadTest : public AppModelModelLoadTest {
protected:
    void SetUp() override {
        prepareSurroundings();
        worker::testing::serveFixtureModels(hub, VELMORA_PARAKEET_FIXTURE_MODELS);
        for (const ParakeetModelVariant variant : {ParakeetModelVariant::v3Int8, ParakeetModelVariant::ultraInt8}) {
            const std::string weights = worker::testing::fixtureHubPath(variant, "Encoder.mlmodelc/weights/weight.bin");
            hub.scriptFaults(weights, {platform::testing::HubFault::normal().throttled(16, 500ms)});
            encoderWeights.push_back(weights);
        }
        hubURL = hub.baseURL();
        stopsBeforeLoading = false;
        clock = platform::dispatch::Clock::system();
    }

    bool encoderWeightsRequested() const {
        return std::any_of(encoderWeights.begin(), encoderWeights.end(),
                           [&](const std::string& path) { return !hub.requests(path).empty(); });
    }
    // Session folders left under the IPC root, the larger model's included.
    std::size_t sessionFolderCount() const {
        std::size_t count = 0;
        std::error_code error;
        for (fs::recursive_directory_iterator entry(configuration.ipcRootURL, error), end; !error && entry != end;
             entry.increment(error))
            if (entry->path().filename().string().starts_with("session-")) ++count;
        return count;
    }

    platform::testing::LoopbackHub hub;
    std::vector<std::string> encoderWeights;
};

TEST_F(AppModelModelDownloadTest, AQuitDuringTheFirstDownloadEndsTheWorkerAndIsAccepted) {
    auto model = makeModel();
    model->refreshLocalSpeechSetupPhase();
    ASSERT_EQ(model->localSpeechSetupPhase(), SetupPhase::needsDownload);
    model->prepareLocalSpeechRecognition();
    ASSERT_TRUE(pumpUntil(
        [&] {
            return encoderWeightsRequested() && model->localSpeechSetupProgress() &&
                   model->localSpeechSetupProgress()->phase == ipc::ParakeetModelSetupPhase::downloading;
        },
        90s))
        << "the download never reached an encoder's weights";
    const pid_t worker = announcedWorker();
    ASSERT_GT(worker, 0);
    ASSERT_NE(platform::testing::processState(worker), 0) << "the worker runs while it downloads";

    std::optional<bool> answer;
    const auto asked = std::chrono::steady_clock::now();
    model->prepareForTermination([&](bool mayTerminate) { answer = mayTerminate; });
    // The quit's own budget: 600 waits of 0.1 s for the runtime, then the
    // worker's graceful end (2 s for "shutdown.v1", 2 s after SIGTERM).
    ASSERT_TRUE(pumpUntil([&] { return answer.has_value(); }, 120s)) << "no answer to the quit";
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
    std::cout << "quit during the first download answered after " << elapsed << " s\n";

    EXPECT_EQ(answer, true) << model->statusDetail();
    EXPECT_LT(elapsed, 64.0);
    EXPECT_EQ(platform::testing::processState(worker), 0) << "the downloading worker is gone";
    EXPECT_FALSE(model->isLocalSpeechSetupRunning());
    EXPECT_EQ(model->localSpeechSetupPhase(), SetupPhase::needsDownload);
    EXPECT_FALSE(hasAnyMarker());
    EXPECT_EQ(sessionFolderCount(), 0u) << "the session folder goes with its worker";
}

// A first setup whose worker is killed while the model's first range is on
// its way, the partial file then kept as it was, damaged, or replaced by a
// link to a file elsewhere. The next start goes on with the setup by
// itself; the worker proves what it finds before it uses it, never follows
// the link, and the model ends installed.
TEST_F(AppModelModelDownloadTest, ASetupKilledInItsFirstRangeGoesOnAtTheNextStart) {
    const fs::path elsewhere = folder / "elsewhere.bin";
    const auto cases = velmora::worker::testing::partialFileChanges(elsewhere);
    const auto partialFile = [&]() -> std::optional<fs::path> {
        for (const ParakeetModelVariant variant : {ParakeetModelVariant::v3Int8, ParakeetModelVariant::ultraInt8}) {
            const fs::path partial = models() / ipc::installationFolderName(variant) / "Encoder.mlmodelc" / "weights" /
                                     ".weight.bin.partial";
            std::error_code error;
            if (fs::symlink_status(partial, error).type() != fs::file_type::not_found) return partial;
        }
        return std::nullopt;
    };
    const auto quit = [&](AppModel& model) {
        std::optional<bool> answer;
        model.prepareForTermination([&](bool mayTerminate) { answer = mayTerminate; });
        EXPECT_TRUE(pumpUntil([&] { return answer.has_value(); }, 120s)) << "no answer to the quit";
    };
    // The weights whose slow first answer a case used up.
    std::vector<std::string> slowed;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(models());
        fs::create_directories(models());
        hub.clearRequests();
        // Slow enough that the first range is still on its way when the
        // worker is killed.
        for (const std::string& weights : slowed)
            hub.scriptFaults(weights, {platform::testing::HubFault::normal().throttled(16, 500ms)});
        slowed.clear();
        {
            auto model = makeModel();
            model->refreshLocalSpeechSetupPhase();
            ASSERT_EQ(model->localSpeechSetupPhase(), SetupPhase::needsDownload);
            model->prepareLocalSpeechRecognition();
            ASSERT_TRUE(pumpUntil([&] { return encoderWeightsRequested() && announcedWorker() > 0; }, 90s))
                << "the download never reached an encoder's weights";
            for (const std::string& weights : encoderWeights)
                if (!hub.requests(weights).empty()) slowed.push_back(weights);
            const pid_t worker = announcedWorker();
            ::kill(worker, SIGKILL);
            ASSERT_TRUE(pumpUntil(
                [&] {
                    const char state = platform::testing::processState(worker);
                    return state == 0 || state == 'Z';
                },
                30s));
            quit(*model);
        }
        const std::optional<fs::path> partial = partialFile();
        ASSERT_TRUE(partial) << "no partial file of the encoder's weights";
        EXPECT_EQ(fs::file_size(*partial), 0u) << "nothing of the first range was appended";
        c.change(*partial);
        hub.clearRequests();

        auto model = makeModel();
        model->startRuntime();
        EXPECT_TRUE(model->isLocalSpeechSetupRunning()) << "the setup did not go on at the start";
        EXPECT_TRUE(pumpUntil([&] { return model->localSpeechSetupPhase() == SetupPhase::ready; }, 120s))
            << "phase " << static_cast<int>(model->localSpeechSetupPhase());
        EXPECT_TRUE(encoderWeightsRequested());
        EXPECT_FALSE(partialFile()) << "the installation is in place";
        if (fs::exists(elsewhere)) {
            std::ifstream kept(elsewhere, std::ios::binary);
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "not a model");
        }
        quit(*model);
    }
}

} // namespace
} // namespace velmora::testing
