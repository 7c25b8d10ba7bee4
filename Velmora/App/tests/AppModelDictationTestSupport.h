/*
 * Builds a dictation controller over fakes and drives it by hand. SetUp gives the fakes a
 * consistent target and recording, and makeDictatingModel wires the fixture's members into the
 * controller's factories, then installs the two shortcut drivers. A test sets or swaps those
 * members first, makes the model, posts presses or toggles, and pumps the executor until the phase
 * it expects arrives. The factories capture the fixture by pointer, so a model must not outlive
 * it.
 */
#pragma once

// A controller ready to dictate: a target application with a focused field,
// the clipboard, a recorder and a router the test scripts, and both
// shortcut slots installed with drivers that post from their own threads.

#include "AppModelTestSupport.h"

#include "Velmora/App/testing/DictationTestDoubles.h"
#include "Velmora/Insertion/TextInsertionService.h"
#include "Velmora/System/PermissionManager.h"
#include "Velmora/tests/FakeAccessibility.h"
#include "Velmora/tests/SessionTestSupport.h"

#include <atomic>
#include <filesystem>
#include <mutex>

namespace velmora::testing {

class AppModelDictationTest : public AppModelTest {
protected:
    void SetUp() override {
        AppModelTest::SetUp();
        useEnglishInterface();
        environment.permissionSnapshot.accessibility = true;
        // One process number, 4242, ties the frontmost application, the running list, the field's
        // owner and the focus entry together. Change it in all four places, or a look-up by
        // process no longer leads to this field.
        accessibility->frontmost =
            platform::accessibility::RunningApplication{4242, "org.example.editor", {}, "Editor"};
        accessibility->running[4242] = *accessibility->frontmost;
        field->pid = 4242;
        accessibility->focused[4242] = field;
        // Hooked in ahead of the focus read, so that a test holding lookUps can decide whether the
        // field or the microphone question answers first.
        accessibility->beforeFocusRead = lookUps.passage();
        writeCaf(recordingOf(2.0), 2.0);
        recorder->recording = recordingOf(2.0);
    }

    // A 16 kHz mono recording of `seconds`, made once per test.
    std::filesystem::path recordingOf(double seconds) {
        // std::to_string keeps six decimals, so 2.0 becomes "recording-2.000000.caf"; lengths that
        // differ by less than that share one file.
        const std::filesystem::path path = folder / ("recording-" + std::to_string(seconds) + ".caf");
        if (!std::filesystem::exists(path)) writeCaf(path, seconds);
        return path;
    }

    // `adjust` may change the surroundings made here before the controller
    // takes them.
    std::unique_ptr<AppModel> makeDictatingModel(const std::function<void(AppModelEnvironment&)>& adjust = {}) {
        AppModelEnvironment made = environment.make();
        made.makeInsertion = [this] {
            TextInsertionService::Dependencies dependencies;
            dependencies.accessibility = accessibility;
            dependencies.pasteboard = pasteboard;
            // Reports the paste as posted without sending a key, and the wait below returns at
            // once, so insertion costs no real time.
            dependencies.postPasteShortcut = [](PasteKey) { return true; };
            dependencies.wait = [](std::chrono::milliseconds) {};
            dependencies.logInfo = [](const std::string&) {};
            return std::make_shared<TextInsertionService>(dependencies);
        };
        made.makePermissions = [this] {
            return std::make_shared<PermissionManager>(microphone, nullptr, environment.sharedClock());
        };
        made.makeRecorder = [this] { return recorder; };
        made.frontmostApplication = [this] { return accessibility->frontmost; };
        made.routeTranscription = [this](const std::filesystem::path& url, const std::string& locale,
                                         const std::vector<std::string>&, std::stop_token) {
            // Guards the route fields, since this may run off the test's thread. The call is
            // counted and its arguments kept before the hook or an error, so a failing route is
            // recorded too.
            std::unique_lock lock(routeMutex);
            ++routeCalls;
            routedLocales.push_back(locale);
            routedFiles.push_back(url);
            if (routeHook) {
                // Copied and run unlocked, so a hook may block or take routeMutex itself. The lock
                // is taken again before routeError and routeText are read, so what a hook sets
                // there already counts for this same call.
                auto hook = routeHook;
                lock.unlock();
                hook();
                lock.lock();
            }
            if (routeError) std::rethrow_exception(routeError);
            return TranscriptionResult{routeText, TranscriptionEngine::parakeetV3, std::nullopt, std::nullopt};
        };
        // Taken over once, here: a test must set insertText before making the model, while the
        // route fields are read afresh at each call.
        if (insertText) made.insertText = insertText;
        // Runs after the fixture's own wiring, so it can override any of it, and before the
        // environment is moved into the model.
        if (adjust) adjust(made);
        auto model = std::make_unique<AppModel>(std::move(made));
        model->setLocalSpeechSetupPhase(LocalSpeechSetupPhase::ready);
        model->setHUDController(hud);
        model->startHotKeyEventPipeline();
        toggleDriver = std::make_shared<FakeHotKeyDriver>(GlobalHotKeyTrigger::leftOption);
        // Installing yields the value that ties the sink to this installation, which is how edges
        // from a driver replaced later can be told apart and dropped. Each new model also replaces
        // both driver members, so a test posts to the latest one.
        toggleDriver->sink =
            model->hotKeyEventSink(HotKeySlot::toggle, model->installHotKeyDriver(HotKeySlot::toggle, toggleDriver));
        pushToTalkDriver = std::make_shared<FakeHotKeyDriver>(GlobalHotKeyTrigger::leftCommand);
        pushToTalkDriver->sink = model->hotKeyEventSink(
            HotKeySlot::pushToTalk, model->installHotKeyDriver(HotKeySlot::pushToTalk, pushToTalkDriver));
        return model;
    }

    static GlobalHotKeyEdge press(std::uint64_t gesture, HotKeyBehavior behavior) {
        return {gesture, behavior, GlobalHotKeyEdgeKind::pressed};
    }
    static GlobalHotKeyEdge release(std::uint64_t gesture, HotKeyBehavior behavior) {
        return {gesture, behavior, GlobalHotKeyEdgeKind::released};
    }

    bool pumpUntil(const std::function<bool()>& condition) { return environment.executor().runUntil(condition); }
    // Runs the start or stop of the interface's action to its end.
    void toggleAndWait(AppModel& model) {
        // The completion callback ends the wait, not a phase, so the same helper serves starting
        // and stopping. A failed assertion leaves only this helper; callers still check the phase
        // themselves.
        bool finished = false;
        model.toggleDictation(std::nullopt, [&] { finished = true; });
        ASSERT_TRUE(pumpUntil([&] { return finished; }));
    }
    // The cycle is over: nothing runs and nothing waits for the main thread.
    void settle() {
        // The first pass runs what is queued, the pause lets other threads post their results, and
        // the second pass runs those. Work slower than 20 ms escapes it, so wait for a definite
        // result with pumpUntil.
        environment.executor().runPending();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        environment.executor().runPending();
    }

    std::vector<std::filesystem::path> sessionFolders() const {
        std::vector<std::filesystem::path> folders;
        // Iterating a missing folder would throw, and a start that was cancelled early may leave
        // none. Plain files in the root are skipped, and the order of the result is unspecified.
        if (!std::filesystem::exists(environment.sessionRoot())) return folders;
        for (const auto& entry : std::filesystem::directory_iterator(environment.sessionRoot())) {
            if (entry.is_directory()) folders.push_back(entry.path());
        }
        return folders;
    }

    std::shared_ptr<FakeAccessibility> accessibility = std::make_shared<FakeAccessibility>();
    // Where the press's look-up of its field may be held.
    HeldLookUps lookUps;
    std::shared_ptr<FakeElement> field = std::make_shared<FakeElement>();
    std::shared_ptr<FakePasteboard> pasteboard = std::make_shared<FakePasteboard>();
    // Already authorized, so a start asks nothing; tests of the open question put in a
    // notDetermined one before making the model.
    std::shared_ptr<AnswerableAuthorization> microphone =
        std::make_shared<AnswerableAuthorization>(platform::system::AuthorizationStatus::authorized);
    // SetUp hands its two-second recording to this instance only; a recorder swapped in later
    // starts without it.
    std::shared_ptr<FakeRecorder> recorder = std::make_shared<FakeRecorder>();
    std::shared_ptr<FakeRecordingHUD> hud = std::make_shared<FakeRecordingHUD>();
    // Null until makeDictatingModel has run.
    std::shared_ptr<FakeHotKeyDriver> toggleDriver;
    std::shared_ptr<FakeHotKeyDriver> pushToTalkDriver;
    std::function<InsertionOutcome(const std::string&, const TargetSnapshot&,
                                   const std::optional<InsertionAdaptation>&)>
        insertText;

    std::mutex routeMutex;
    std::string routeText = "hello world";
    std::exception_ptr routeError;
    std::function<void()> routeHook;
    int routeCalls = 0;
    std::vector<std::string> routedLocales;
    std::vector<std::filesystem::path> routedFiles;
};

} // namespace velmora::testing
