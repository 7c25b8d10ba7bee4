#pragma once

// Stand-ins for what the controller's runtime reaches: the local speech
// model with a worker whose calls the test holds and answers, and the
// shortcut drivers of the display, some of which the test makes refuse.

#include "Velmora/App/HotKeyDriver.h"
#include "Velmora/App/LocalSpeechModel.h"
#include "Velmora/App/testing/DictationTestDoubles.h"
#include "Velmora/Domain/CancellationError.h"
#include "Velmora/HotKeys/GlobalHotKeyError.h"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <stop_token>
#include <vector>

namespace velmora::testing {

// A local model whose installation the test sets and whose blocking calls
// wait, when the test holds them, until it lets them go or their stop is
// requested (unless the test makes them ignore it).
class FakeLocalSpeechModel final : public LocalSpeechModel {
public:
    bool hasInstalledConfiguredModel() const override {
        std::lock_guard lock(mutex_);
        return v3Installed;
    }
    bool hasUltraService() const override {
        std::lock_guard lock(mutex_);
        return ultraConfigured;
    }
    bool ultraHasInstalledModel() const override {
        std::lock_guard lock(mutex_);
        return ultraConfigured && ultraInstalled;
    }
    bool hasInterruptedSetup() const override {
        std::lock_guard lock(mutex_);
        return interruptedSetup;
    }
    void startBackgroundUpgradeIfNeeded() override {
        std::lock_guard lock(mutex_);
        ++upgradeStarts;
    }
    bool prepareIfInstalled(std::stop_token stop) override {
        std::unique_lock lock(mutex_);
        ++prewarms;
        changed_.notify_all();
        if (!waitUnlessStopped(lock, stop, [&] { return !holdPrewarm; })) {
            ++stoppedPrewarms;
            changed_.notify_all();
            throw CancellationError();
        }
        return v3Installed;
    }
    bool prepareForFirstUse(ProgressHandler progressHandler, std::stop_token stop) override {
        std::unique_lock lock(mutex_);
        ++setups;
        setupProgress_ = std::move(progressHandler);
        changed_.notify_all();
        const bool answered = waitUnlessStopped(lock, stop, [&] { return setupAnswered_; });
        setupAnswered_ = false;
        setupProgress_ = {};
        if (!answered) {
            ++stoppedSetups;
            changed_.notify_all();
            throw CancellationError();
        }
        if (setupError_) std::rethrow_exception(std::exchange(setupError_, nullptr));
        return setupResult_;
    }
    bool releaseWorkerIfIdle() override {
        std::lock_guard lock(mutex_);
        ++releases;
        changed_.notify_all();
        return releaseSucceeds;
    }

    void shutdownWorker() override {
        std::lock_guard lock(mutex_);
        ++shutdowns;
        changed_.notify_all();
    }

    // Setting up: what the model is and how it answers.
    void set(const std::function<void(FakeLocalSpeechModel&)>& change) {
        std::lock_guard lock(mutex_);
        change(*this);
        changed_.notify_all();
    }
    template <typename Value>
    Value read(Value FakeLocalSpeechModel::*field) const {
        std::lock_guard lock(mutex_);
        return this->*field;
    }
    // Blocks (in real time) until `condition` holds.
    bool waitFor(const std::function<bool(const FakeLocalSpeechModel&)>& condition) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return condition(*this); });
    }
    // The running setup reports progress, from the setup's own thread.
    void reportProgress(const ipc::ParakeetModelSetupProgress& progress) {
        ProgressHandler handler;
        {
            std::lock_guard lock(mutex_);
            handler = setupProgress_;
        }
        if (handler) handler(progress);
    }
    // The running setup ends with `result`, or throws `error`.
    void answerSetup(bool result, std::exception_ptr error = nullptr) {
        std::lock_guard lock(mutex_);
        setupResult_ = result;
        setupError_ = error;
        setupAnswered_ = true;
        changed_.notify_all();
    }

    bool v3Installed = true;
    bool ultraConfigured = true;
    bool ultraInstalled = false;
    bool holdPrewarm = false;
    // An unfinished installation of an earlier run is on disk.
    bool interruptedSetup = false;
    // A held call waits on through a stop request, as a worker might that
    // never looks at it.
    bool ignoresStop = false;
    bool releaseSucceeds = true;
    int upgradeStarts = 0;
    int prewarms = 0;
    int setups = 0;
    // Held calls that ended because their stop was requested.
    int stoppedPrewarms = 0;
    int stoppedSetups = 0;
    int releases = 0;
    int shutdowns = 0;

private:
    // False when the stop ended the wait before `done` held.
    bool waitUnlessStopped(std::unique_lock<std::mutex>& lock, const std::stop_token& stop,
                           const std::function<bool()>& done) {
        if (ignoresStop) {
            changed_.wait(lock, done);
            return true;
        }
        return changed_.wait(lock, stop, done);
    }

    mutable std::mutex mutex_;
    mutable std::condition_variable_any changed_;
    ProgressHandler setupProgress_;
    bool setupAnswered_ = false;
    bool setupResult_ = false;
    std::exception_ptr setupError_;
};

// Makes the controller's shortcut drivers; a trigger in `refused` cannot
// be installed, as when another program holds the chord.
class FakeHotKeyDriverFactory {
public:
    std::set<GlobalHotKeyTrigger> refused;
    // Throws for a trigger the desktop cannot install, as a Wayland
    // session's driver does; may be empty.
    std::function<void(GlobalHotKeyTrigger)> desktop;
    std::vector<std::shared_ptr<FakeHotKeyDriver>> made;
    std::vector<GlobalHotKeyTrigger> attempts;

    std::shared_ptr<HotKeyDriver> make(GlobalHotKeyTrigger trigger, std::function<void(const GlobalHotKeyEdge&)> sink) {
        attempts.push_back(trigger);
        if (refused.contains(trigger)) throw GlobalHotKeyError::registration(-9878);
        if (desktop) desktop(trigger);
        auto driver = std::make_shared<FakeHotKeyDriver>(trigger);
        driver->sink = std::move(sink);
        made.push_back(driver);
        return driver;
    }
    // Drivers made and not yet invalidated.
    std::vector<std::shared_ptr<FakeHotKeyDriver>> live() const {
        std::vector<std::shared_ptr<FakeHotKeyDriver>> result;
        for (const auto& driver : made) {
            if (!driver->invalidated) result.push_back(driver);
        }
        return result;
    }
};

} // namespace velmora::testing
