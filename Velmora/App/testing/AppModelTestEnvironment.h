#pragma once

#include "Velmora/App/AppModelEnvironment.h"
#include "Velmora/App/testing/ManualMainThreadExecutor.h"
#include "Velmora/App/testing/RuntimeTestDoubles.h"
#include "platform/dispatch/ManualClock.h"
#include "platform/dispatch/TaskThreads.h"
#include "platform/foundation/UserDefaults.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace velmora {
class StorageQueue;
}

namespace velmora::testing {

// A controller's surroundings inside one folder that the test owns: the
// preferences, the session history, the model and worker folders, a
// hand-turned clock and main thread, and desktop answers the test sets.
// The services are real; those the desktop would have to provide (the
// insertion, the permission requests, the recorder) are absent unless the
// test gives them.
class AppModelTestEnvironment {
public:
    static constexpr std::string_view domainName = "com.velmora.app";

    explicit AppModelTestEnvironment(std::filesystem::path folder);
    // Puts the desktop's own answer about the former product back.
    ~AppModelTestEnvironment();

    const std::filesystem::path& folder() const { return folder_; }
    platform::foundation::UserDefaults& defaults() { return *defaults_; }
    const std::shared_ptr<platform::foundation::UserDefaults>& sharedDefaults() const { return defaults_; }
    platform::dispatch::ManualClock& clock() { return *clock_; }
    const std::shared_ptr<platform::dispatch::ManualClock>& sharedClock() const { return clock_; }
    ManualMainThreadExecutor& executor() { return *executor_; }
    std::filesystem::path sessionRoot() const { return folder_ / "Sessions"; }
    std::filesystem::path modelFolder() const { return folder_ / "Models" / "parakeet-tdt-0.6b-v3"; }
    // The machine's lasting temporary folder ("/var/tmp") of the program.
    std::filesystem::path lastingTemporaryFolder() const { return folder_ / "var-tmp"; }

    // Desktop answers, read at every question.
    std::optional<std::uint64_t> physicalMemoryBytes = std::uint64_t{32} << 30;
    std::vector<std::string> runningApplicationIdentifiers;
    bool legacyApplicationIsInstalled = false;
    std::vector<std::string> preferredLanguages{"en-US"};
    std::string currentLocaleIdentifier = "en-US";
    PermissionSnapshot permissionSnapshot;
    // Free bytes of the history's volume; absent: the volume cannot be asked.
    std::optional<std::int64_t> volumeCapacityBytes = std::int64_t{64} << 30;
    // Free bytes of the runtime folder's volume; absent: the volume's own
    // answer.
    std::optional<std::int64_t> runtimeFolderFreeBytes;
    // A former product's history root beside the own one; none by default.
    std::optional<std::filesystem::path> legacySessionRoot;
    // The session store's work on a thread of its own, as in the running
    // application; by default every job runs at once in the caller's turn,
    // so that a test sees each step's files as soon as the step is over.
    bool storageOnItsOwnThread = false;
    // The local model, installed unless the test says otherwise, and the
    // shortcut drivers.
    std::shared_ptr<FakeLocalSpeechModel> localSpeechModel = std::make_shared<FakeLocalSpeechModel>();
    std::shared_ptr<FakeHotKeyDriverFactory> hotKeyDrivers = std::make_shared<FakeHotKeyDriverFactory>();
    // What the language catalog finds, named in the display locale; it runs
    // on a thread of the load and may block. Absent: every load times out
    // at once, and the provisional list stays.
    std::function<std::vector<AppLanguage>(const platform::foundation::Locale& displayLocale)> languageCatalog;
    // The handlers of the memory-pressure watches the controller made; a
    // call stands for the kernel reporting pressure.
    std::vector<std::function<void()>> memoryPressureHandlers;

    // Waits (in real time, at most `limit`) until the storage thread of the
    // last controller made has run every job posted to it, and the main
    // thread every answer, and again for what those posted; false when
    // that did not happen within the limit. At once with the storage inline.
    bool settleStorage(std::chrono::milliseconds limit = std::chrono::seconds(20));
    // The storage queue of the last controller made, while it lives.
    std::shared_ptr<StorageQueue> storageQueue() const { return storageQueue_.lock(); }

    // The environment the controller takes; the probes read the fields
    // above, so a change made later is seen at the next question. The
    // former product is reported to the preference migration as well.
    AppModelEnvironment make();

private:
    std::filesystem::path folder_;
    std::weak_ptr<StorageQueue> storageQueue_;
    std::shared_ptr<platform::foundation::UserDefaults> defaults_;
    std::shared_ptr<platform::dispatch::ManualClock> clock_;
    std::shared_ptr<ManualMainThreadExecutor> executor_;
    // The language catalog loads on threads the environment it made holds,
    // which can outlast this one (a controller the test keeps longer): it
    // reads this environment only while it is alive.
    struct Liveness {
        std::mutex mutex;
        bool alive = true;
    };
    std::shared_ptr<Liveness> liveness_ = std::make_shared<Liveness>();
    std::shared_ptr<platform::dispatch::TaskThreads> catalogThreads_ =
        std::make_shared<platform::dispatch::TaskThreads>();
};

} // namespace velmora::testing
