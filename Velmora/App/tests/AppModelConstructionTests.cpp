/*
 * Checks what building the controller does and what it leaves undone: services come into being
 * when asked for, keep their identity and take their settings from the environment handed to the
 * constructor. The fixture's environment is turned into a controller, either through its helper or
 * by hand when a test must replace a hook or vary a value first. Tasks posted to the main thread
 * wait in the environment's executor, so a test decides when they run by pumping it.
 */
#include "AppModelTestSupport.h"

#include "Velmora/App/ParakeetRoutingEngine.h"
#include "Velmora/CustomWords/CustomWordsBoostEngine.h"
#include "Velmora/CustomWords/CustomWordsBoostModelStore.h"
#include "Velmora/Parakeet/ParakeetTranscriptionService.h"
#include "Velmora/Transcription/ReliableTranscriptionRouter.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace velmora::testing {
namespace {

namespace fs = std::filesystem;

// Children of this process, from every thread's list.
std::size_t childProcessCount() {
    std::size_t count = 0;
    // Linux lists a child under the thread that created it, so the main thread's list alone would
    // miss a worker started from a background thread. A list that cannot be opened yields no ids
    // and adds nothing to the count.
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        std::ifstream children(task.path() / "children");
        std::string pid;
        while (children >> pid) ++count;
    }
    return count;
}

TEST_F(AppModelTest, ConstructionAndTheLazyServicesStartNoProcess) {
    // The count is compared with a baseline rather than with zero, because the test process may
    // already have children of its own.
    const std::size_t before = childProcessCount();
    auto model = makeModel();
    EXPECT_EQ(childProcessCount(), before);

    auto router = model->transcriber();
    ASSERT_TRUE(router);
    auto parakeet = model->parakeetTranscriber();
    ASSERT_TRUE(parakeet);
    // The router's primary engine is the controller's one Parakeet service.
    auto primary = std::dynamic_pointer_cast<ParakeetRoutingEngine>(router->primary());
    ASSERT_TRUE(primary);
    EXPECT_EQ(primary->service(), parakeet);
    // Asking again must return the same objects; a second router or service would not share the
    // state of the first.
    EXPECT_EQ(model->transcriber(), router);
    EXPECT_EQ(model->parakeetTranscriber(), parakeet);
    ASSERT_TRUE(model->customWordsBoostEngine());
    EXPECT_EQ(model->customWordsBoostEngine(), model->customWordsBoostEngine());
    EXPECT_EQ(model->customWordsBoostEngine()->startupCount(), 0);
    EXPECT_EQ(childProcessCount(), before);
}

TEST_F(AppModelTest, ParakeetServiceUsesTheMigratedModelFolderWithTheUpgrade) {
    auto model = makeModel();
    const auto& configuration = model->parakeetTranscriber()->configuration();
    EXPECT_EQ(configuration.modelDirectoryURL, environment.modelFolder());
    EXPECT_TRUE(configuration.enablesUltraUpgrade);
    EXPECT_TRUE(model->parakeetTranscriber()->ultraService());
}

TEST_F(AppModelTest, CustomWordsWorkerLingersLongerFromSixteenGibibytes) {
    struct Case {
        std::optional<std::uint64_t> memory;
        double idleSeconds;
    };
    // 17179869184 is 16 × 1024³, so the first case sits exactly on the limit and gets 300 seconds,
    // while one byte less gets 60. An unknown memory size is treated like a small one.
    for (const Case& c : {Case{17179869184ull, 300}, Case{17179869183ull, 60}, Case{std::nullopt, 60}}) {
        platform::testing::TemporaryDirectory caseFolder;
        AppModelTestEnvironment caseEnvironment(caseFolder.path());
        caseEnvironment.physicalMemoryBytes = c.memory;
        AppModel model(caseEnvironment.make());
        const auto& configuration = model.customWordsBoostEngine()->configuration();
        EXPECT_EQ(configuration.idleSeconds, c.idleSeconds) << (c.memory ? *c.memory : 0);
        EXPECT_EQ(configuration.modelURL, caseFolder / "Models" / "custom-words" / configuration.model.fileName);
        EXPECT_EQ(configuration.ipcRootURL, caseFolder / "Runtime" / "CustomWordsWorkerIPC");
        EXPECT_EQ(configuration.startupTimeoutSeconds, 60);
        EXPECT_EQ(configuration.jobBaseTimeoutSeconds, 15);
        EXPECT_EQ(configuration.jobTimeoutPerAudioSecond, 0.5);
        EXPECT_EQ(configuration.pollIntervalSeconds, 0.005);
        EXPECT_EQ(configuration.terminationGraceSeconds, 1.0);
        EXPECT_TRUE(configuration.usesGPU);
        EXPECT_FALSE(configuration.executableURL);
        EXPECT_FALSE(configuration.waitsForWorkerStartup);
    }
}

TEST_F(AppModelTest, ConstructionAppliesTheAppearanceAndReadsTheModelState) {
    environment.defaults().set(std::string("light"), "appAppearance");
    std::vector<AppAppearance> applied;
    AppModelEnvironment made = environment.make();
    // The hook has to be in place before the environment is moved into the constructor, since the
    // appearance is applied during construction.
    made.applyAppearance = [&](AppAppearance appearance) { applied.push_back(appearance); };
    AppModel model(std::move(made));
    EXPECT_EQ(applied, std::vector<AppAppearance>{AppAppearance::light});
    EXPECT_EQ(model.customWordsBoostState(), model.customWordsBoostStore()->currentState());
}

TEST_F(AppModelTest, MainThreadTasksRunInOrderAndNotAfterTheControllerIsGone) {
    auto model = makeModel();
    std::vector<int> ran;
    std::thread poster([&] {
        model->runOnMainThread([&](AppModel&) { ran.push_back(1); });
        model->runOnMainThread([&](AppModel& same) {
            EXPECT_EQ(&same, model.get());
            ran.push_back(2);
        });
    });
    poster.join();
    // The poster thread has ended, yet nothing has run: posting only queues, and the tasks wait
    // until this thread pumps the executor.
    EXPECT_TRUE(ran.empty());
    EXPECT_EQ(environment.executor().runPending(), 2u);
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));

    model->runOnMainThread([&](AppModel&) { ran.push_back(3); });
    model.reset();
    // The executor still counts the queued entry as run, but the task inside it is skipped because
    // its controller is gone, so 3 is never appended.
    EXPECT_EQ(environment.executor().runPending(), 1u);
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));
}

} // namespace
} // namespace velmora::testing
