#include "AppModelDictationTestSupport.h"

#include "Velmora/Audio/AudioRecorder.h"
#include "Velmora/Domain/TranscriptionError.h"
#include "platform/audio/PulseAudioCaptureEngine.h"
#include "platform/system/PulseAudioMicrophoneAuthorization.h"
#include "platform/testing/PulseAudioTestServer.h"
#include "platform/testing/Waiting.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

namespace velmora::testing {
namespace {

using namespace std::chrono_literals;
using B = HotKeyBehavior;

// Questions to a sound server that does not answer: each waits until the
// test lets them go, or a minute at most, so that a test of code that waits
// for one fails instead of hanging. Remembers which threads asked.
class UnansweredQuestions {
public:
    // True once let go.
    bool ask() {
        std::unique_lock lock(mutex_);
        askers_.insert(std::this_thread::get_id());
        ++waiting_;
        changed_.wait_for(lock, 60s, [&] { return released_; });
        --waiting_;
        return released_;
    }
    // Questions waiting for an answer right now.
    int waiting() {
        std::lock_guard guard(mutex_);
        return waiting_;
    }
    bool askedFrom(std::thread::id thread) {
        std::lock_guard guard(mutex_);
        return askers_.contains(thread);
    }
    void release() {
        std::lock_guard guard(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int waiting_ = 0;
    bool released_ = false;
    std::set<std::thread::id> askers_;
};

// A capture engine whose questions about the input go unanswered.
class StalledCaptureEngine final : public platform::audio::AudioCaptureEngine {
public:
    explicit StalledCaptureEngine(std::shared_ptr<UnansweredQuestions> questions) : questions_(std::move(questions)) {}

    platform::audio::AudioFormat inputFormat() override {
        return questions_->ask() ? platform::audio::AudioFormat::standard(48000, 1) : platform::audio::AudioFormat{};
    }
    void installTap(uint32_t, const platform::audio::AudioFormat&, TapBlock) override {}
    void removeTap() override {}
    void prepare() override {}
    void start() override {}
    void stop() override {}

private:
    std::shared_ptr<UnansweredQuestions> questions_;
};

// The microphone's standing, as the sound server answers it: not at all.
class StalledMicrophone final : public platform::system::PrivacyAuthorization {
public:
    explicit StalledMicrophone(std::shared_ptr<UnansweredQuestions> questions) : questions_(std::move(questions)) {}

    platform::system::AuthorizationStatus authorizationStatus() override {
        return questions_->ask() ? platform::system::AuthorizationStatus::authorized
                                 : platform::system::AuthorizationStatus::notDetermined;
    }
    void requestAccess(std::function<void(bool granted)> completion) override {
        completion(authorizationStatus() == platform::system::AuthorizationStatus::authorized);
    }

private:
    std::shared_ptr<UnansweredQuestions> questions_;
};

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

// A sound server that stops answering (a daemon that hangs, here stopped
// with SIGSTOP, or one whose every question waits, about the input or the
// microphone's standing): a shortcut's press leaves the main thread free
// while the microphone's start waits, none of its questions is asked there,
// and a quit then answers at once, abandoning that start; the program's
// end waits for none of them. Once the server answers again, the abandoned
// start leaves neither a running microphone nor a session behind.
TEST_F(AppModelMicrophoneTest, ASoundServerThatDoesNotAnswerHoldsNeitherThePressNorTheQuit) {
    enum class Server { stoppedDaemon, inputQuestionsWait, microphoneQuestionsWait };
    struct Case {
        const char* name;
        Server server;
    };
    const Case cases[] = {
        {"the sound server is stopped", Server::stoppedDaemon},
        {"questions about the input wait", Server::inputQuestionsWait},
        {"questions about the microphone's standing wait", Server::microphoneQuestionsWait},
    };
    const std::thread::id mainThread = std::this_thread::get_id();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<platform::testing::PulseAudioTestServer> server;
        std::shared_ptr<UnansweredQuestions> questions;
        std::shared_ptr<AudioRecording> heard = recorder;
        if (c.server == Server::stoppedDaemon) {
            server.emplace();
            microphoneRecorder =
                AudioRecorder::make(std::make_shared<platform::audio::PulseAudioCaptureEngine>(server->address()));
            heard = microphoneRecorder;
        } else {
            questions = std::make_shared<UnansweredQuestions>();
        }
        if (c.server == Server::inputQuestionsWait) {
            microphoneRecorder = AudioRecorder::make(std::make_shared<StalledCaptureEngine>(questions));
            heard = microphoneRecorder;
        }
        auto model = makeDictatingModel([&](AppModelEnvironment& made) {
            made.makeRecorder = [heard] { return heard; };
            if (c.server != Server::microphoneQuestionsWait) return;
            // As on the desktop: the snapshot asks about the microphone too.
            auto stalled = std::make_shared<StalledMicrophone>(questions);
            made.makePermissions = [stalled] { return std::make_shared<PermissionManager>(stalled); };
            made.readPermissionSnapshot = [stalled] {
                PermissionSnapshot snapshot;
                snapshot.accessibility = true;
                snapshot.inputMonitoring = true;
                snapshot.microphone = stalled->authorizationStatus();
                return snapshot;
            };
            made.readAccessibilityTrust = [] { return true; };
        });
        if (server) {
            ASSERT_TRUE(server->freeze(true));
        }
        const auto resume = [&] {
            if (server) server->freeze(false);
            if (questions) questions->release();
        };

        toggleDriver->post(press(1, B::toggle));
        ASSERT_TRUE(environment.executor().runOne());
        // The main thread turns on while the start waits for the server.
        bool turned = false;
        environment.executor().post([&] { turned = true; });
        ASSERT_TRUE(pumpUntil([&] { return turned; }));
        EXPECT_EQ(model->phase(), DictationPhase::arming) << model->statusDetail();
        if (questions) {
            EXPECT_TRUE(platform::testing::eventually([&] { return questions->waiting() > 0; }, 30s, 1ms))
                << "the question to the server ended before the main thread turned";
            EXPECT_FALSE(questions->askedFrom(mainThread)) << "the main thread asked the server";
        }

        // The quit; its short waits (for the prewarm the press began) run
        // out on the test's clock.
        std::optional<bool> mayQuit;
        model->prepareForTermination([&](bool answer) { mayQuit = answer; });
        auto& clock = environment.clock();
        for (int wait = 0; wait < 600 && !mayQuit; ++wait) {
            environment.executor().runUntil(
                [&] { return mayQuit.has_value() || clock.waitForWaiter(clock.uptime() + 0.1, 0ms); }, 30s);
            if (!mayQuit) clock.advance(0.1);
        }
        EXPECT_EQ(mayQuit, std::optional<bool>(true));
        // What the program does as its event loop ends.
        model->endBackgroundWork();
        model->endStorage();
        if (questions) {
            EXPECT_GT(questions->waiting(), 0) << "the quit waited for the server";
            EXPECT_FALSE(questions->askedFrom(mainThread)) << "the main thread asked the server";
        }

        resume();
        EXPECT_TRUE(environment.executor().runUntil(
            [&] {
                if (microphoneRecorder) microphoneRecorder->captureStartQueue()->sync([] {});
                return !heard->isRunning() && sessionFolders().empty();
            },
            60s))
            << "the abandoned start left a recording behind";
        EXPECT_FALSE(heard->holdsCaptureAhead());
        model.reset();
        microphoneRecorder.reset();
    }
}

} // namespace
} // namespace velmora::testing
