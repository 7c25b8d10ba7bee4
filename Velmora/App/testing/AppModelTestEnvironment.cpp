/*
 * Builds the environment a controller runs in from fields that a test can change, and keeps its
 * files under one folder. The make() call fills it with closures that mostly hold a pointer back
 * to this object, so a field changed later counts the next time its closure is called. The
 * environments made share one set of preferences, one clock and one executor. Storage is reached
 * through a weak reference, which settleStorage() uses to alternate between storage jobs and
 * main-thread tasks until both are quiet. The destructor cuts the ties that could outlast the
 * object: the catalog loads, the queued tasks and the process-wide probe.
 */
#include "Velmora/App/testing/AppModelTestEnvironment.h"

#include "Velmora/App/StorageQueue.h"
#include "Velmora/Languages/AppleLanguageCatalog.h"
#include "Velmora/Sessions/SessionStore.h"
#include "Velmora/Sessions/VelmoraBrandMigration.h"
#include "Velmora/Transcription/LocalTranscriptionService.h"
#include "Velmora/Transcription/TranscriptionServing.h"
#include "platform/dispatch/MemoryPressureSource.h"
#include "platform/foundation/Locale.h"

#include <algorithm>
#include <future>

namespace velmora::testing {

// The parameter is moved into folder_, which is declared before defaults_ and so is initialised
// first; the preferences path must therefore be built from folder_, not from the emptied
// parameter.
AppModelTestEnvironment::AppModelTestEnvironment(std::filesystem::path folder)
    : folder_(std::move(folder)),
      defaults_(std::make_shared<platform::foundation::UserDefaults>(std::string(domainName), folder_ / "Preferences")),
      clock_(std::make_shared<platform::dispatch::ManualClock>()),
      executor_(std::make_shared<ManualMainThreadExecutor>()) {
    // Creates the test folder too when it is missing, and accepts one that already exists.
    std::filesystem::create_directories(lastingTemporaryFolder());
}

AppModelTestEnvironment::~AppModelTestEnvironment() {
    {
        // A load copies languageCatalog under this same mutex, so this waits for at most that
        // copy, and a load that comes later finds alive false and leaves the fields alone.
        std::lock_guard lock(liveness_->mutex);
        liveness_->alive = false;
    }
    executor_->close();
    // The probe set by make() is static and its closures point into this object, so it has to be
    // replaced before the fields go.
    VelmoraBrandMigration::setLegacyApplicationProbe(LegacyApplicationProbe::system());
}

bool AppModelTestEnvironment::settleStorage(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        if (auto queue = storageQueue_.lock()) {
            // Shared with the posted job, because after a timeout this function returns while the
            // job may still be waiting to run.
            auto ran = std::make_shared<std::promise<void>>();
            auto future = ran->get_future();
            queue->post(StorageQueue::Priority::normal, [ran] { ran->set_value(); });
            // Gives up the strong reference before blocking, so that the wait does not prolong the
            // queue's life.
            queue.reset();
            if (future.wait_until(deadline) != std::future_status::ready) return false;
        }
        // A task that ran may have posted new storage work, so only a round without tasks ends the
        // loop. If a storage job posts one answer, the first round runs 1 task and goes on, and
        // the second runs 0 and returns true.
        if (executor_->runPending() == 0) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
    }
}

AppModelEnvironment AppModelTestEnvironment::make() {
    // Set for the whole process: with several environments alive, the latest make() decides what
    // the migration sees.
    VelmoraBrandMigration::setLegacyApplicationProbe({
        [this] {
            return std::find(runningApplicationIdentifiers.begin(), runningApplicationIdentifiers.end(),
                             VelmoraBrandMigration::legacyBundleIdentifier) != runningApplicationIdentifiers.end();
        },
        [this] { return legacyApplicationIsInstalled; },
    });

    AppModelEnvironment environment;
    environment.defaults = defaults_;
    environment.bundleIdentifier = std::string(domainName);
    environment.clock = clock_;
    environment.executor = executor_;
    environment.physicalMemoryBytes = [this] { return physicalMemoryBytes; };
    environment.readPermissionSnapshot = [this] { return permissionSnapshot; };
    environment.runningApplicationIdentifiers = [this] { return runningApplicationIdentifiers; };
    environment.legacyApplicationIsInstalled = [this] { return legacyApplicationIsInstalled; };
    environment.preferredLanguages = [this] { return preferredLanguages; };
    environment.currentLocaleIdentifier = [this] { return currentLocaleIdentifier; };
    environment.makeSessionStore = [this] {
        return std::make_shared<SessionStore>(sessionRoot(), legacySessionRoot,
                                              [this](const std::filesystem::path&) { return volumeCapacityBytes; });
    };
    environment.makeStorageQueue = [this] {
        auto queue = storageOnItsOwnThread ? StorageQueue::thread("test-storage") : StorageQueue::inlineQueue();
        // Held weakly, so the queue ends with its owners; a second queue made replaces the first
        // as the one settleStorage() waits for.
        storageQueue_ = queue;
        return queue;
    };
    environment.acquireInstanceLock = [this](const std::filesystem::path& historyRoot) {
        return ApplicationInstanceLock::claim(historyRoot, folder_ / "Runtime");
    };
    // Nothing is moved here: the flag is ignored and the path is returned whether or not the
    // folder exists.
    environment.migrateDefaultModelStorage = [this](bool) { return modelFolder(); };
    environment.freeBytesOutsideTheHistory =
        [this](const std::filesystem::path& folder) -> std::optional<std::int64_t> {
        if (runtimeFolderFreeBytes) return runtimeFolderFreeBytes;
        // Throws when the folder does not exist, so a test without a preset figure needs a real
        // folder here.
        const std::filesystem::space_info space = std::filesystem::space(folder);
        return static_cast<std::int64_t>(space.available);
    };
    environment.lastingTemporaryFolder = lastingTemporaryFolder();
    environment.customWordsModelStoreConfiguration = [this] {
        // Starts from the live settings and replaces just the folder and the clock; everything
        // else stays as in the running program.
        CustomWordsBoostModelStoreConfiguration configuration = CustomWordsBoostModelStoreConfiguration::live();
        configuration.directoryURL = folder_ / "Models" / "custom-words";
        configuration.clock = clock_;
        return configuration;
    };
    environment.parakeetConfiguration = [this] {
        ParakeetConfigurationSources sources;
        sources.applicationSupportDirectories = {folder_ / "ApplicationSupport"};
        sources.homeDirectory = folder_ / "Home";
        sources.privateRuntimeFolder = folder_ / "Runtime";
        return ParakeetWorkerConfiguration::live(sources);
    };
    environment.languageIdentificationConfiguration = [this] {
        AutomaticLanguageIDWorkerConfiguration configuration = AutomaticLanguageIDWorkerConfiguration::live();
        configuration.ipcRootURL = folder_ / "Runtime" / "LanguageIDWorkerIPC";
        return configuration;
    };
    environment.makeFallbackTranscriber = []() -> std::shared_ptr<TranscriptionServing> {
        return std::make_shared<LocalTranscriptionService>();
    };
    environment.customWordsIPCRoot = [this] { return folder_ / "Runtime" / "CustomWordsWorkerIPC"; };
    environment.makeLocalSpeechModel = [this]() -> std::shared_ptr<LocalSpeechModel> { return localSpeechModel; };
    // The behavior and the string are dropped, so the fake drivers are told the trigger and the
    // sink alone.
    environment.makeHotKeyDriver = [this](GlobalHotKeyTrigger trigger, HotKeyBehavior, const std::string&,
                                          std::function<void(const GlobalHotKeyEdge&)> sink) {
        return hotKeyDrivers->make(trigger, std::move(sink));
    };
    environment.makeMemoryPressureSource = [this](std::function<void()> handler) {
        // The copy must be stored first, since the handler is moved into the source below and
        // would be empty afterwards.
        memoryPressureHandlers.push_back(handler);
        // A real watch that reads a file without pressure on the test's
        // clock, so it never reports by itself.
        platform::dispatch::MemoryPressureSource::Options options;
        options.pressureFile = folder_ / "no-memory-pressure";
        options.usesTrigger = false;
        options.clock = clock_;
        return std::make_shared<platform::dispatch::MemoryPressureSource>(std::move(handler), options);
    };
    // The mutex, clock and threads are captured as shared pointers because a load can outlast this
    // object; the captured this may be followed only under the lock, once alive is confirmed.
    environment.loadLanguageCatalog = [this, liveness = liveness_, clock = clock_, threads = catalogThreads_](
                                          const platform::foundation::Locale& displayLocale, double deadline) {
        // Copied out so that it runs without the lock; a catalog that blocks would otherwise block
        // the destructor as well. What the function itself captures must outlive the load.
        std::function<std::vector<AppLanguage>(const platform::foundation::Locale&)> catalog;
        {
            std::lock_guard lock(liveness->mutex);
            if (liveness->alive) catalog = languageCatalog;
        }
        // Empty for two reasons, no catalog set or the environment already gone, and both answer
        // at once without waiting for the deadline.
        if (!catalog) return AppleLanguageLoadOutcome::timedOut();
        // The real race against the deadline, on the test's clock.
        return AppleLanguageCatalog::firstResult(
            deadline, [catalog, displayLocale] { return catalog(displayLocale); }, *threads, clock);
    };
    return environment;
}

} // namespace velmora::testing
