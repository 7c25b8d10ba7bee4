#pragma once

// Stand-ins for what a dictation reaches outside the controller: the
// microphone recorder, the recording panel, a shortcut driver posting from
// its own thread, a microphone permission the test answers, and look-ups of
// the desktop that the test holds.

#include "Velmora/App/HotKeyDriver.h"
#include "Velmora/App/RecordingHUDPresenting.h"
#include "Velmora/Audio/AudioRecorderError.h"
#include "Velmora/Audio/AudioRecording.h"
#include "platform/system/PrivacyAuthorization.h"
#include "platform/testing/Waiting.h"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace velmora::testing {

// A recorder that writes what the test prepared: `recording` is copied to
// the target file when the capture starts (an empty file without one), and
// the stop ends with `stopError` when set.
class FakeRecorder final : public AudioRecording {
public:
    // Called with the target file before it exists.
    std::function<void(const std::filesystem::path&)> onStart;
    std::filesystem::path recording;
    std::exception_ptr startError;
    std::exception_ptr stopError;

    bool isRunning() const override {
        std::lock_guard lock(mutex_);
        return running_;
    }
    bool isDraining() const override {
        std::lock_guard lock(mutex_);
        return draining_;
    }
    double currentCapturedDuration() const override { return 0; }

    void start(const std::filesystem::path& writingTo, int64_t maximumBytes, LevelCallback onLevel,
               ErrorCallback onCaptureInterrupted) override {
        std::lock_guard lock(mutex_);
        if (startError) std::rethrow_exception(startError);
        if (onStart) onStart(writingTo);
        if (recording.empty()) {
            std::ofstream(writingTo, std::ios::binary);
        } else {
            std::filesystem::copy_file(recording, writingTo);
        }
        file_ = writingTo;
        maximumBytes_ = maximumBytes;
        level_ = std::move(onLevel);
        interruption_ = std::move(onCaptureInterrupted);
        running_ = true;
        ++starts_;
        microphone_.emplace_back("start");
    }

    void captureAhead() override {
        std::lock_guard lock(mutex_);
        microphone_.emplace_back("captureAhead");
    }
    void dropCaptureAhead() override {
        std::lock_guard lock(mutex_);
        microphone_.emplace_back("dropCaptureAhead");
    }
    // The starts, captures ahead and drops, in order.
    std::vector<std::string> microphoneCalls() const {
        std::lock_guard lock(mutex_);
        return microphone_;
    }

    AudioRecordingSummary stop() override {
        std::lock_guard lock(mutex_);
        ++stops_;
        running_ = false;
        if (stopError) {
            try {
                std::rethrow_exception(stopError);
            } catch (const AudioRecorderError& error) {
                if (error.kind() == AudioRecorderError::Kind::writerFinishTimedOut) draining_ = true;
            } catch (...) {
            }
            std::rethrow_exception(stopError);
        }
        return {0, file_};
    }

    void notifyWhenDrainCompletes(ErrorCallback completion) override {
        {
            std::lock_guard lock(mutex_);
            if (draining_) {
                drainCompletion_ = std::move(completion);
                return;
            }
        }
        completion(nullptr);
    }

    // The writer of a timed-out stop finishes, from a thread of its own.
    void finishDrain(std::exception_ptr error) {
        ErrorCallback completion;
        {
            std::lock_guard lock(mutex_);
            draining_ = false;
            completion = std::move(drainCompletion_);
        }
        std::thread([completion, error] {
            if (completion) completion(error);
        }).join();
    }

    // Reports from the recorder's own threads.
    void reportLevel(float level) {
        LevelCallback callback;
        {
            std::lock_guard lock(mutex_);
            callback = level_;
        }
        std::thread([callback, level] { callback(level); }).join();
    }
    void reportInterruption(std::exception_ptr error) {
        ErrorCallback callback;
        {
            std::lock_guard lock(mutex_);
            callback = interruption_;
        }
        std::thread([callback, error] { callback(error); }).join();
    }

    int starts() const {
        std::lock_guard lock(mutex_);
        return starts_;
    }
    int stops() const {
        std::lock_guard lock(mutex_);
        return stops_;
    }
    int64_t maximumBytes() const {
        std::lock_guard lock(mutex_);
        return maximumBytes_;
    }
    bool hasPendingDrain() const {
        std::lock_guard lock(mutex_);
        return static_cast<bool>(drainCompletion_);
    }

private:
    mutable std::mutex mutex_;
    bool running_ = false;
    bool draining_ = false;
    int starts_ = 0;
    std::vector<std::string> microphone_;
    int stops_ = 0;
    int64_t maximumBytes_ = 0;
    std::filesystem::path file_;
    LevelCallback level_;
    ErrorCallback interruption_;
    ErrorCallback drainCompletion_;
};

// The recording panel's calls, in order: "show", "hide 0.8", "hideImmediately".
class FakeRecordingHUD final : public RecordingHUDPresenting {
public:
    std::vector<std::string> calls;

    void show() override { calls.emplace_back("show"); }
    void hide(double seconds) override {
        std::string text = std::to_string(seconds);
        text.erase(text.find_last_not_of('0') + 1);
        if (text.back() == '.') text.pop_back();
        calls.push_back("hide " + text);
    }
    void hideImmediately() override { calls.emplace_back("hideImmediately"); }
};

// A shortcut driver whose edges come from a thread of its own, as the
// desktop's drivers deliver them.
class FakeHotKeyDriver final : public HotKeyDriver {
public:
    explicit FakeHotKeyDriver(GlobalHotKeyTrigger trigger) : trigger_(trigger) {}

    GlobalHotKeyTrigger trigger() const override { return trigger_; }
    void invalidate() override { invalidated = true; }

    std::function<void(const GlobalHotKeyEdge&)> sink;
    bool invalidated = false;

    void post(GlobalHotKeyEdge edge) {
        std::thread([sink = sink, edge] { sink(edge); }).join();
    }

    // What a desktop that binds the shortcut itself answers, from a thread
    // of its own.
    void observeDesktopBinding(std::function<void(const HotKeyDesktopBinding&)> onBinding) override {
        bindingObserver = std::move(onBinding);
    }
    void reportBinding(HotKeyDesktopBinding binding) {
        std::thread([observer = bindingObserver, binding] { observer(binding); }).join();
    }
    std::function<void(const HotKeyDesktopBinding&)> bindingObserver;

    // Whether the shortcut's key switches layouts too, from a thread of its
    // own.
    void observeLayoutSwitchCollision(std::function<void(bool)> onChange) override {
        collisionObserver = std::move(onChange);
    }
    void reportLayoutSwitchCollision(bool collides) {
        std::thread([observer = collisionObserver, collides] { observer(collides); }).join();
    }
    std::function<void(bool)> collisionObserver;

    // Whether another program grabbed the shortcut's key, from a thread of
    // its own.
    void observeKeyGrabbedElsewhere(std::function<void(bool)> onChange) override { grabObserver = std::move(onChange); }
    void reportKeyGrabbedElsewhere(bool grabbed) {
        std::thread([observer = grabObserver, grabbed] { observer(grabbed); }).join();
    }
    std::function<void(bool)> grabObserver;

private:
    GlobalHotKeyTrigger trigger_;
};

// Microphone access that the test grants or refuses; a request stays open
// until the test answers it.
class AnswerableAuthorization final : public platform::system::PrivacyAuthorization {
public:
    explicit AnswerableAuthorization(platform::system::AuthorizationStatus status) : status_(status) {}

    platform::system::AuthorizationStatus authorizationStatus() override {
        std::lock_guard lock(mutex_);
        return status_;
    }
    void requestAccess(std::function<void(bool granted)> completion) override {
        std::lock_guard lock(mutex_);
        pending_ = std::move(completion);
    }
    bool hasPendingRequest() const {
        std::lock_guard lock(mutex_);
        return static_cast<bool>(pending_);
    }
    void answer(bool granted) {
        std::function<void(bool)> completion;
        {
            std::lock_guard lock(mutex_);
            status_ = granted ? platform::system::AuthorizationStatus::authorized
                              : platform::system::AuthorizationStatus::denied;
            completion = std::move(pending_);
        }
        if (completion) completion(granted);
    }

private:
    mutable std::mutex mutex_;
    platform::system::AuthorizationStatus status_;
    std::function<void(bool)> pending_;
};

// Look-ups of the desktop held on the thread that asks until the test lets
// them go, each by the order it came in (counted from 0 for the object's
// life): as a bus busy with a window of thousands of objects, or a program
// that does not answer, holds the press's look-up of its target. A look-up
// passes by itself after `longestHold` of real time, so that a test that
// never lets one go fails instead of hanging.
class HeldLookUps {
public:
    static constexpr std::chrono::milliseconds longestHold = platform::testing::waitLimit(std::chrono::seconds(30));

    // Lets every look-up held so far go when it ends, and opens the gate.
    class Scope {
    public:
        explicit Scope(HeldLookUps& lookUps) : lookUps_(lookUps) {}
        ~Scope() { lookUps_.open(); }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        HeldLookUps& lookUps_;
    };

    // What the asking thread calls; it returns once its look-up may go on.
    std::function<void()> passage() const {
        return [state = state_] {
            std::unique_lock lock(state->mutex);
            const int ticket = state->arrived++;
            state->changed.notify_all();
            state->changed.wait_for(lock, longestHold, [&] {
                return !state->holding || ticket < state->heldFrom || state->freed.contains(ticket);
            });
            ++state->passed;
            state->changed.notify_all();
        };
    }

    // From now on every look-up waits, until the scope ends: made after the
    // controller, it lets the look-ups go before the controller (which waits
    // for them) goes.
    [[nodiscard]] std::unique_ptr<Scope> hold() {
        {
            std::lock_guard lock(state_->mutex);
            state_->holding = true;
            state_->heldFrom = state_->arrived;
            state_->freed.clear();
        }
        return std::make_unique<Scope>(*this);
    }
    // Lets the look-up that came `arrival`th go; by default the first one
    // still held or still to come.
    void letGo(std::optional<int> arrival = std::nullopt) {
        std::lock_guard lock(state_->mutex);
        int ticket = state_->heldFrom;
        if (arrival) {
            ticket = *arrival;
        } else {
            while (state_->freed.contains(ticket)) ++ticket;
        }
        state_->freed.insert(ticket);
        state_->changed.notify_all();
    }
    void open() {
        std::lock_guard lock(state_->mutex);
        state_->holding = false;
        state_->changed.notify_all();
    }
    // Waits (in real time, at most `limit`) until `count` look-ups wait at
    // the gate.
    bool waitForHeld(int count = 1, std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
        std::unique_lock lock(state_->mutex);
        return state_->changed.wait_for(lock, platform::testing::waitLimit(limit),
                                        [&] { return state_->arrived - state_->passed >= count; });
    }
    // Waits likewise until `count` look-ups have gone on in all.
    bool waitForPassed(int count, std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
        std::unique_lock lock(state_->mutex);
        return state_->changed.wait_for(lock, platform::testing::waitLimit(limit),
                                        [&] { return state_->passed >= count; });
    }
    int held() const {
        std::lock_guard lock(state_->mutex);
        return state_->arrived - state_->passed;
    }

private:
    // Shared with the passages, which threads that outlast the test's
    // object may still hold.
    struct State {
        mutable std::mutex mutex;
        std::condition_variable changed;
        bool holding = false;
        int arrived = 0;
        // Held are the look-ups from this one on that are not freed.
        int heldFrom = 0;
        std::set<int> freed;
        int passed = 0;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

} // namespace velmora::testing
