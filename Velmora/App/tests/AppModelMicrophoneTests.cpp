#include "AppModelDictationTestSupport.h"

#include "Velmora/Audio/AudioRecorder.h"
#include "Velmora/Domain/TranscriptionError.h"
#include "platform/audio/PulseAudioCaptureEngine.h"
#include "platform/system/PulseAudioMicrophoneAuthorization.h"
#include "platform/testing/PulseAudioTestServer.h"
#include "platform/testing/Waiting.h"

#include <chrono>
#include <optional>

namespace velmora::testing {
namespace {

using namespace std::chrono_literals;

// A controller whose microphone is the desktop's: the sound server's answer
// to the microphone question and its default input, both at `address`.
class AppModelMicrophoneTest : public AppModelDictationTest {
protected:
    std::unique_ptr<AppModel> makeModelHearing(const std::string& address, const char* interfaceLanguage) {
        environment.defaults().set(std::string(interfaceLanguage), "interfaceLanguage");
        microphoneRecorder = AudioRecorder::make(std::make_shared<platform::audio::PulseAudioCaptureEngine>(address));
        return makeDictatingModel([this, address](AppModelEnvironment& made) {
            made.makePermissions = [address] {
                return std::make_shared<PermissionManager>(
                    std::make_shared<platform::system::PulseAudioMicrophoneAuthorization>(address, 10.0));
            };
            made.makeRecorder = [recorder = microphoneRecorder] { return recorder; };
        });
    }

    // Waits (generously) until the recorder has taken `seconds` of input.
    bool waitForCaptured(double seconds) {
        return platform::testing::eventually([&] { return microphoneRecorder->currentCapturedDuration() >= seconds; },
                                             30s, 10ms);
    }

    static InterfaceLanguage languageOf(const char* code) { return *interfaceLanguageFromRawValue(code); }

    std::shared_ptr<AudioRecorder> microphoneRecorder;
};

// Without a sound server, or with one that has no input left, there is no
// microphone to allow: a press says so, in the interface's language, and
// leaves nothing behind. Nothing was refused.
TEST_F(AppModelMicrophoneTest, APressWithoutAMicrophoneSaysThereIsNone) {
    enum class Fault { noServerAtLaunch, serverGoneAfterADictation, inputRemoved };
    struct Case {
        const char* name;
        Fault fault;
        const char* interfaceLanguage;
    };
    const Case cases[] = {
        {"no sound server at launch", Fault::noServerAtLaunch, "en"},
        {"the sound server went away after a dictation", Fault::serverGoneAfterADictation, "de"},
        {"the sound server has no input left", Fault::inputRemoved, "fr"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<platform::testing::PulseAudioTestServer> server;
        std::string address = "unix:" + (folder.path() / "no-server.sock").string();
        if (c.fault != Fault::noServerAtLaunch) {
            server.emplace();
            address = server->address();
        }
        auto model = makeModelHearing(address, c.interfaceLanguage);
        if (c.fault == Fault::serverGoneAfterADictation) {
            toggleAndWait(*model);
            ASSERT_EQ(model->phase(), DictationPhase::recording) << model->statusDetail();
            ASSERT_TRUE(waitForCaptured(0.5));
            toggleAndWait(*model);
            ASSERT_EQ(model->phase(), DictationPhase::delivered) << model->statusDetail();
            server.reset();
        }
        if (c.fault == Fault::inputRemoved) {
            ASSERT_TRUE(server->removeSource());
        }
        const std::size_t sessionsBefore = sessionFolders().size();

        toggleAndWait(*model);
        settle();
        EXPECT_EQ(model->statusDetail(),
                  L10n::string("permission.error.microphone_unavailable", languageOf(c.interfaceLanguage)));
        EXPECT_TRUE(model->lastCycleFailed());
        EXPECT_EQ(model->phase(), DictationPhase::idle);
        EXPECT_EQ(sessionFolders().size(), sessionsBefore);
    }
}

// A muted microphone delivers audio that is all silence: however long the
// user speaks into it, the recording holds nothing. The user reads what a
// microphone that delivers nothing gets, in the interface's language (and
// what a quit that finds no audio says); nothing is transcribed and nothing
// empty is kept.
TEST_F(AppModelMicrophoneTest, AMutedMicrophoneIsNamedAsOneThatRecordedNothing) {
    struct Case {
        const char* name;
        double seconds;
        const char* interfaceLanguage;
        bool endedByQuit;
        const char* message;
    };
    const Case cases[] = {
        {"muted for two seconds", 2.0, "en", false, "status.no_audio_mic"},
        {"muted for a moment", 0.6, "de", false, "status.no_audio_mic"},
        {"muted, then the program quits", 1.0, "en", true, "status.no_audio"},
    };
    // What the recognizer makes of silence.
    routeError = std::make_exception_ptr(TranscriptionError::emptyResult());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::testing::PulseAudioTestServer server;
        ASSERT_TRUE(server.muteSource(true));
        auto model = makeModelHearing(server.address(), c.interfaceLanguage);
        const int routedBefore = routeCalls;

        toggleAndWait(*model);
        ASSERT_EQ(model->phase(), DictationPhase::recording) << model->statusDetail();
        ASSERT_TRUE(waitForCaptured(c.seconds));
        if (c.endedByQuit) {
            std::optional<bool> mayQuit;
            model->prepareForTermination([&](bool answer) { mayQuit = answer; });
            ASSERT_TRUE(pumpUntil([&] { return mayQuit.has_value(); }));
            EXPECT_EQ(mayQuit, true);
        } else {
            toggleAndWait(*model);
        }
        settle();

        EXPECT_EQ(model->statusDetail(), L10n::string(c.message, languageOf(c.interfaceLanguage)));
        EXPECT_NE(model->phase(), DictationPhase::recoverable);
        EXPECT_EQ(routeCalls, routedBefore);
        EXPECT_TRUE(sessionFolders().empty());
    }
}

// The desktop's source stops delivering in the middle of a dictation (the
// sound server suspends it): the watchdog ends the recording, and the toggle
// press the user then makes to stop it starts no second recording. Once the
// source is back, the next press dictates again.
TEST_F(AppModelMicrophoneTest, AToggleAfterTheSourceFrozeStopsRatherThanStarts) {
    platform::testing::PulseAudioTestServer server;
    auto model = makeModelHearing(server.address(), "en");
    const auto cycleIsOver = [&] {
        const DictationPhase phase = model->phase();
        return !model->isStopping() && (phase == DictationPhase::idle || phase == DictationPhase::delivered ||
                                        phase == DictationPhase::recoverable || phase == DictationPhase::cancelled);
    };
    toggleDriver->post(press(1, HotKeyBehavior::toggle));
    ASSERT_TRUE(pumpUntil([&] { return model->phase() == DictationPhase::recording; })) << model->statusDetail();
    ASSERT_TRUE(waitForCaptured(0.5));
    ASSERT_TRUE(server.suspendSource(true));
    ASSERT_TRUE(environment.executor().runUntil(cycleIsOver, 30s)) << model->statusDetail();
    settle();
    const DictationPhase ended = model->phase();
    const std::size_t sessions = sessionFolders().size();

    toggleDriver->post(press(2, HotKeyBehavior::toggle));
    ASSERT_TRUE(environment.executor().runOne());
    settle();
    EXPECT_EQ(model->phase(), ended) << "the press meant as the stop started a recording";
    EXPECT_FALSE(microphoneRecorder->holdsCaptureAhead());
    EXPECT_EQ(sessionFolders().size(), sessions);

    ASSERT_TRUE(server.suspendSource(false));
    toggleDriver->post(press(3, HotKeyBehavior::toggle));
    ASSERT_TRUE(pumpUntil([&] { return model->phase() == DictationPhase::recording; })) << model->statusDetail();
    ASSERT_TRUE(waitForCaptured(0.5));
    toggleDriver->post(press(4, HotKeyBehavior::toggle));
    ASSERT_TRUE(environment.executor().runUntil([&] { return model->phase() == DictationPhase::delivered; }, 30s))
        << model->statusDetail();
}

} // namespace
} // namespace velmora::testing
