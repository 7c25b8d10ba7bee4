#include "AppModelDictationTestSupport.h"

#include <any>

// The press's look-up of the field a dictation is for runs beside the main
// thread: the press, the panel and the recording never wait for it, the
// stop waits for it (within its bound) before anything heard is
// transcribed, and the insertion takes what it found.

namespace velmora::testing {
namespace {

namespace fs = std::filesystem;
using B = HotKeyBehavior;
using Waits = ApplicationWaitConstants;
using platform::accessibility::AccessibilityResult;
using platform::accessibility::AccessibleElement;

class AppModelTargetLookUpTest : public AppModelDictationTest {
protected:
    void SetUp() override {
        AppModelDictationTest::SetUp();
        insertText = [this](const std::string& text, const TargetSnapshot& target,
                            const std::optional<InsertionAdaptation>&) {
            inserted.push_back(target);
            insertedTexts.push_back(text);
            return InsertionOutcome::pasteVerified();
        };
    }

    // The deadline of a wait for the look-up that begins now, on the test's
    // clock.
    double lookUpDeadline() { return environment.clock().uptime() + Waits::Target::lookUpSeconds; }
    // Turns the main thread until the stop waits for the look-up.
    bool stopWaitsForTheLookUp(double deadline) {
        return pumpUntil([&] { return environment.clock().waitForWaiter(deadline, std::chrono::milliseconds(0)); });
    }
    int transcriptions() {
        std::lock_guard lock(routeMutex);
        return routeCalls;
    }
    static const AccessibleElement* elementOf(const TargetSnapshot& target) {
        const auto* element = std::any_cast<std::shared_ptr<AccessibleElement>>(&target.focusedElement);
        return element ? element->get() : nullptr;
    }
    // Lets a held look-up go (by default the first) and runs what its
    // answer posts.
    void takeAnswer(AppModel& model, std::optional<int> arrival = std::nullopt) {
        const std::size_t running = model.runningTargetLookUps();
        lookUps.letGo(arrival);
        ASSERT_TRUE(pumpUntil([&] { return model.runningTargetLookUps() < running; }));
        environment.executor().runPending();
    }

    std::vector<TargetSnapshot> inserted;
    std::vector<std::string> insertedTexts;
};

TEST_F(AppModelTargetLookUpTest, ThePressRecordsAndShowsThePanelWhileItsLookUpIsHeld) {
    enum class Start { togglePress, pushToTalkPress, menu };
    struct Case {
        const char* name;
        Start start;
    };
    const Case cases[] = {
        {"the toggle shortcut", Start::togglePress},
        {"the push-to-talk shortcut", Start::pushToTalkPress},
        {"the menu's action", Start::menu},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        hud->calls.clear();
        recorder = std::make_shared<FakeRecorder>();
        recorder->recording = recordingOf(2.0);
        auto model = makeDictatingModel();
        const auto held = lookUps.hold();
        switch (c.start) {
        case Start::togglePress:
            toggleDriver->post(press(1, B::toggle));
            break;
        case Start::pushToTalkPress:
            pushToTalkDriver->post(press(1, B::pushToTalk));
            break;
        case Start::menu:
            model->toggleDictation(std::nullopt);
            break;
        }
        ASSERT_TRUE(pumpUntil([&] { return model->phase() == DictationPhase::recording; }));
        EXPECT_TRUE(lookUps.waitForHeld());
        EXPECT_EQ(lookUps.held(), 1) << "the recording waited for the look-up";
        EXPECT_EQ(hud->calls, std::vector<std::string>{"show"});
        EXPECT_EQ(recorder->starts(), 1);
    }
}

// The stop pressed before the look-up answered waits for it, transcribes
// nothing meanwhile, and the insertion gets the field the press found; the
// record names its application.
TEST_F(AppModelTargetLookUpTest, TheInsertionTakesTheFieldItsLookUpFoundOnceItAnswers) {
    auto model = makeDictatingModel();
    const auto held = lookUps.hold();
    toggleDriver->post(press(1, B::toggle));
    ASSERT_TRUE(pumpUntil([&] { return model->phase() == DictationPhase::recording; }));
    const auto folders = sessionFolders();
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_FALSE(readRecord(folders.front()).targetBundleIdentifier) << "known before the look-up answered";
    toggleDriver->post(press(2, B::toggle));
    ASSERT_TRUE(stopWaitsForTheLookUp(lookUpDeadline()));
    environment.executor().runPending();
    EXPECT_EQ(transcriptions(), 0);
    EXPECT_TRUE(inserted.empty());

    lookUps.letGo();
    ASSERT_TRUE(pumpUntil([&] { return model->phase() == DictationPhase::delivered; })) << model->statusDetail();
    ASSERT_EQ(inserted.size(), 1u);
    EXPECT_EQ(insertedTexts.front(), "hello world");
    const TargetSnapshot& target = inserted.front();
    EXPECT_EQ(elementOf(target), field.get());
    EXPECT_EQ(target.processIdentifier, 4242);
    EXPECT_EQ(target.bundleIdentifier, "org.example.editor");
    EXPECT_EQ(target.originFieldAssessment, DictationTargetFieldAssessment::editableNonSecure);
    const SessionMetadata record = readRecord(folders.front());
    EXPECT_EQ(record.targetBundleIdentifier, "org.example.editor");
    EXPECT_EQ(record.targetApplicationName, "Editor");
    EXPECT_EQ(record.targetProcessIdentifier, 4242);
    EXPECT_EQ(record.deliveryDiagnosticCode, "paste-verified");
}

// A password field had the focus at the press, and the look-up says so only
// after the start went on: whenever it answers, the dictation ends as one
// that found the field at once. Nothing it heard stays in the history or is
// transcribed, nothing is typed or copied, and the user did nothing wrong.
TEST_F(AppModelTargetLookUpTest, APasswordFieldFoundLateEndsTheDictationUnheard) {
    enum class Answer { whileTheMicrophoneQuestionIsOpen, whileItRecords, afterTheStop };
    struct Case {
        const char* name;
        Answer when;
        DictationPhase phase;
    };
    const Case cases[] = {
        {"while the microphone question is open", Answer::whileTheMicrophoneQuestionIsOpen, DictationPhase::idle},
        {"while it records", Answer::whileItRecords, DictationPhase::cancelled},
        {"after the stop was pressed", Answer::afterTheStop, DictationPhase::cancelled},
    };
    field->subroleValue = {AccessibilityResult::success, "AXSecureTextField"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool records = c.when != Answer::whileTheMicrophoneQuestionIsOpen;
        hud->calls.clear();
        recorder = std::make_shared<FakeRecorder>();
        recorder->recording = recordingOf(2.0);
        pasteboard = std::make_shared<FakePasteboard>();
        microphone =
            std::make_shared<AnswerableAuthorization>(records ? platform::system::AuthorizationStatus::authorized
                                                              : platform::system::AuthorizationStatus::notDetermined);
        auto model = makeDictatingModel();
        const auto held = lookUps.hold();
        toggleDriver->post(press(1, B::toggle));
        switch (c.when) {
        case Answer::whileTheMicrophoneQuestionIsOpen:
            ASSERT_TRUE(pumpUntil([&] { return microphone->hasPendingRequest(); }));
            lookUps.letGo();
            // Answered in any case: the controller waits for the question.
            EXPECT_TRUE(pumpUntil([&] { return model->statusDetail() == englishText("status.cancelled"); }))
                << model->statusDetail();
            microphone->answer(true);
            break;
        case Answer::whileItRecords:
            ASSERT_TRUE(pumpUntil([&] { return model->phase() == DictationPhase::recording; }));
            lookUps.letGo();
            break;
        case Answer::afterTheStop:
            ASSERT_TRUE(pumpUntil([&] { return model->phase() == DictationPhase::recording; }));
            toggleDriver->post(press(2, B::toggle));
            ASSERT_TRUE(stopWaitsForTheLookUp(lookUpDeadline()));
            lookUps.letGo();
            break;
        }
        ASSERT_TRUE(pumpUntil([&] {
            return model->statusDetail() == englishText("status.cancelled") && !model->currentMetadata() &&
                   model->phase() != DictationPhase::arming;
        })) << model->statusDetail();
        settle();

        EXPECT_EQ(model->phase(), c.phase);
        EXPECT_EQ(model->statusDetail(), englishText("status.cancelled"));
        EXPECT_FALSE(model->lastCycleFailed());
        EXPECT_TRUE(sessionFolders().empty());
        EXPECT_EQ(recorder->starts(), records ? 1 : 0);
        EXPECT_EQ(recorder->stops(), records ? 1 : 0);
        EXPECT_EQ(transcriptions(), 0);
        EXPECT_TRUE(inserted.empty());
        EXPECT_EQ(pasteboard->content, "what the user copied");
        EXPECT_EQ(pasteboard->writes, 0);
        if (records) {
            EXPECT_EQ(hud->calls, (std::vector<std::string>{"show", "hideImmediately", "hide 1.5"}));
        }
    }
}

// The bound is all a look-up that never answers costs: the stop waits it out
// and no longer, and the text then goes to the clipboard, as for a field
// that is not known, with the clipboard's message. The answer that comes
// after the dictation ended changes nothing.
TEST_F(AppModelTargetLookUpTest, ALookUpThatNeverAnswersCostsOneBoundAndTheTextGoesToTheClipboard) {
    insertText = nullptr;
    auto model = makeDictatingModel();
    const auto held = lookUps.hold();
    toggleDriver->post(press(1, B::toggle));
    ASSERT_TRUE(pumpUntil([&] { return model->phase() == DictationPhase::recording; }));
    const auto folders = sessionFolders();
    ASSERT_EQ(folders.size(), 1u);
    toggleDriver->post(press(2, B::toggle));
    auto& clock = environment.clock();
    const double due = lookUpDeadline();
    ASSERT_TRUE(stopWaitsForTheLookUp(due));
    clock.advance(Waits::Target::lookUpSeconds / 2);
    environment.executor().runPending();
    EXPECT_TRUE(clock.waitForWaiter(due, std::chrono::milliseconds(0))) << "the stop waits out its whole bound";
    EXPECT_EQ(transcriptions(), 0);

    clock.advance(due - clock.uptime());
    ASSERT_TRUE(pumpUntil([&] { return model->phase() == DictationPhase::delivered; })) << model->statusDetail();
    EXPECT_EQ(lookUps.held(), 1);
    EXPECT_EQ(pasteboard->content, "hello world");
    EXPECT_TRUE(field->setTexts.empty());
    EXPECT_TRUE(model->latestTranscriptWasCopied());
    const SessionMetadata record = readRecord(folders.front());
    EXPECT_EQ(record.deliveryDiagnosticCode, "clipboard-only");
    EXPECT_EQ(record.deliveryDescription, model->statusDetail());
    EXPECT_FALSE(record.targetBundleIdentifier);

    const std::string status = model->statusDetail();
    takeAnswer(*model);
    EXPECT_EQ(model->phase(), DictationPhase::delivered);
    EXPECT_EQ(model->statusDetail(), status);
    EXPECT_EQ(readRecord(folders.front()), record);
}

// A second press while the first start waits cancels it; the look-up of that
// cancelled press answers only once the next dictation's has, and its
// password field is not the next dictation's.
TEST_F(AppModelTargetLookUpTest, AnAnswerForAnEarlierPressChangesNothing) {
    microphone = std::make_shared<AnswerableAuthorization>(platform::system::AuthorizationStatus::notDetermined);
    auto model = makeDictatingModel();
    const auto held = lookUps.hold();
    toggleDriver->post(press(1, B::toggle));
    ASSERT_TRUE(pumpUntil([&] { return microphone->hasPendingRequest(); }));
    toggleDriver->post(press(2, B::toggle));
    EXPECT_TRUE(pumpUntil([&] { return model->statusDetail() == englishText("status.start_cancelled"); }));
    microphone->answer(true);

    toggleDriver->post(press(3, B::toggle));
    ASSERT_TRUE(pumpUntil([&] { return model->phase() == DictationPhase::recording; }));
    ASSERT_TRUE(lookUps.waitForHeld(2));
    const std::string recordingStatus = model->statusDetail();
    const int firstPress = 0;
    const int thirdPress = 1;
    takeAnswer(*model, thirdPress);
    const SessionMetadata record = *model->currentMetadata();
    field->subroleValue = {AccessibilityResult::success, "AXSecureTextField"};
    takeAnswer(*model, firstPress);
    EXPECT_EQ(model->phase(), DictationPhase::recording);
    EXPECT_EQ(model->statusDetail(), recordingStatus);
    EXPECT_EQ(*model->currentMetadata(), record);

    toggleDriver->post(press(4, B::toggle));
    ASSERT_TRUE(pumpUntil([&] { return model->phase() == DictationPhase::delivered; })) << model->statusDetail();
    ASSERT_EQ(inserted.size(), 1u);
    EXPECT_EQ(elementOf(inserted.front()), field.get());
    EXPECT_TRUE(inserted.front().originFieldAssessment == DictationTargetFieldAssessment::editableNonSecure)
        << "the field of the earlier press";
}

} // namespace
} // namespace velmora::testing
