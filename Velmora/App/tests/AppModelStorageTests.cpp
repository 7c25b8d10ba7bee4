#include "AppModelDictationTestSupport.h"

#include "Velmora/Audio/AudioRecorder.h"
#include "Velmora/Domain/TranscriptionError.h"
#include "Velmora/Parakeet/ParakeetTranscriptionError.h"
#include "Velmora/tests/AudioTestBuffers.h"
#include "Velmora/tests/FakeCaptureEngine.h"
#include "platform/testing/Waiting.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace velmora::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class AppModelStorageTest : public AppModelDictationTest {
protected:
    void TearDown() override {
        if (mounted) ::umount2(environment.sessionRoot().c_str(), MNT_DETACH);
        AppModelDictationTest::TearDown();
    }

    // A volume of `bytes` as the history's folder, in a mount namespace of
    // this process's own, which nothing outside the test sees and which
    // goes with the process; read-only when asked. Needs the privilege to
    // mount and a process that has started no other thread yet: otherwise
    // the reason why not.
    std::optional<std::string> mountHistoryVolume(std::size_t bytes, bool readOnly = false) {
        static bool privateNamespace = false;
        if (!privateNamespace) {
            if (::unshare(CLONE_NEWNS) != 0) return std::string("no private mount namespace: ") + std::strerror(errno);
            if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
                return std::string("mounts cannot be made private: ") + std::strerror(errno);
            }
            privateNamespace = true;
        }
        const fs::path root = environment.sessionRoot();
        if (mounted) ::umount2(root.c_str(), MNT_DETACH);
        fs::create_directories(root);
        const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
        if (::mount("tmpfs", root.c_str(), "tmpfs", 0, options.c_str()) != 0) {
            return std::string("no tmpfs can be mounted: ") + std::strerror(errno);
        }
        mounted = true;
        if (readOnly && ::mount(nullptr, root.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
            return std::string("the volume cannot be made read-only: ") + std::strerror(errno);
        }
        return std::nullopt;
    }

    // Takes every byte the history's volume has left.
    void fillHistoryVolume() {
        const int fd = ::open((environment.sessionRoot() / "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        const std::vector<char> chunk(4096, 'x');
        while (::write(fd, chunk.data(), chunk.size()) > 0) {
        }
        ::close(fd);
    }

    // A dictation over the program's own recorder and writer, with a
    // microphone the test speaks into, on a history volume of its own: a
    // second of speech reaches the drive, then the disk fills, the user
    // goes on speaking, the writer finds no room and the capture stops;
    // the cycle then ends.
    void dictateUntilTheDiskFills(std::unique_ptr<AppModel>& model, fs::path& session) {
        auto engine = std::make_shared<FakeCaptureEngine>(platform::audio::AudioFormat::standard(48000, 1));
        const std::shared_ptr<AudioRecording> microphoneRecorder =
            AudioRecorder::make(engine, environment.sharedClock());
        model = makeDictatingModel([&](AppModelEnvironment& made) {
            made.makeRecorder = [microphoneRecorder] { return microphoneRecorder; };
        });
        toggleAndWait(*model);
        ASSERT_EQ(model->phase(), DictationPhase::recording);
        session = sessionFolders().front();
        SignalSource tone(440, 48000, 48000);
        for (int buffer = 0; buffer < 47; ++buffer) engine->deliver(*tone.next(1024));
        ASSERT_TRUE(platform::testing::eventually(
            [&] {
                std::error_code missing;
                return fs::file_size(session / "audio.partial.caf", missing) >= 4096 + 30'000 && !missing;
            },
            10s));
        fillHistoryVolume();
        ASSERT_TRUE(platform::testing::eventually(
            [&] {
                engine->deliver(*tone.next(1024));
                environment.executor().runPending();
                return model->phase() != DictationPhase::recording;
            },
            10s));
        ASSERT_TRUE(pumpUntil([&] { return model->phase() == DictationPhase::recoverable && !model->isStopping(); }))
            << model->statusDetail();
        settle();
    }

    bool mounted = false;
};

// A history that takes no more bytes costs no dictation: a disk that fills
// while the user speaks leaves what was recorded transcribed, on the
// clipboard and in the history as after any interrupted capture; a disk
// without room and a read-only history are named as such, in the
// interface's language.
TEST_F(AppModelStorageTest, AHistoryThatTakesNoMoreBytesIsNamedAndCostsNoDictation) {
    enum class Fault { fillsWhileRecording, noRoomForARecording, readOnly };
    struct Case {
        const char* name;
        Fault fault;
        const char* interfaceLanguage;
    };
    const Case cases[] = {
        {"the disk fills while the user speaks", Fault::fillsWhileRecording, "en"},
        {"the disk has no room for a recording", Fault::noRoomForARecording, "en"},
        {"the history is read-only", Fault::readOnly, "de"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        environment.defaults().set(std::string(c.interfaceLanguage), "interfaceLanguage");
        const InterfaceLanguage language =
            std::string(c.interfaceLanguage) == "de" ? InterfaceLanguage::german : InterfaceLanguage::english;
        environment.volumeCapacityBytes = std::int64_t{64} << 30;
        if (c.fault == Fault::fillsWhileRecording || c.fault == Fault::readOnly) {
            if (const auto why = mountHistoryVolume(std::size_t{4} << 20, c.fault == Fault::readOnly)) {
                GTEST_SKIP() << *why;
            }
        }
        if (c.fault == Fault::noRoomForARecording) {
            // Less than the reserve the volume keeps for everything else.
            environment.volumeCapacityBytes = std::int64_t{100} << 20;
        }

        if (c.fault != Fault::fillsWhileRecording) {
            auto model = makeDictatingModel();
            toggleAndWait(*model);
            settle();
            const std::string expected = c.fault == Fault::readOnly
                                             ? L10n::string("error.read_only_storage", language)
                                             : L10n::string("error.disk_short_for_recording", language,
                                                            {std::string("104.9 MB"), std::string("805.3 MB")});
            EXPECT_EQ(model->statusDetail(), expected);
            EXPECT_TRUE(model->lastCycleFailed());
            EXPECT_EQ(model->phase(), DictationPhase::idle);
            continue;
        }

        std::unique_ptr<AppModel> model;
        fs::path session;
        ASSERT_NO_FATAL_FAILURE(dictateUntilTheDiskFills(model, session));

        EXPECT_EQ(routeCalls, 1);
        EXPECT_EQ(model->latestTranscript(), "hello world");
        EXPECT_EQ(pasteboard->content, std::optional<std::string>("hello world"));
        EXPECT_EQ(model->statusDetail(), englishText("error.disk_full") + " " + englishText("status.copy_interrupted"));
        const SessionMetadata stored = readRecord(session);
        EXPECT_EQ(stored.phase, DictationPhase::recoverable);
        EXPECT_EQ(stored.finalTranscript, std::optional<std::string>("hello world"));
        EXPECT_EQ(stored.audioFileName, std::optional<std::string>("audio.caf"));
        EXPECT_EQ(stored.errorMessage,
                  englishText("error.disk_full") + " " + englishText("status.recording_finished_with_error"));
        const StoredAudio kept = readStored(session / "audio.caf");
        EXPECT_GE(kept.samples.size(), std::size_t{15'000});
    }
}

// The full disk stops the capture, not the transcription: a transcription
// of what was kept that then fails is reported as the failure it is, in the
// interface's language, and the session stays recoverable with its audio.
TEST_F(AppModelStorageTest, ATranscriptionThatFailsAfterTheDiskFilledIsNamedAsItself) {
    struct Case {
        const char* name;
        std::exception_ptr error;
        const char* interfaceLanguage;
    };
    const Case cases[] = {
        {"the recognizer timed out", std::make_exception_ptr(TranscriptionError::timedOut()), "en"},
        {"the worker ended", std::make_exception_ptr(ParakeetTranscriptionError::workerExited(3, std::nullopt)), "de"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        environment.defaults().set(std::string(c.interfaceLanguage), "interfaceLanguage");
        const InterfaceLanguage language = *interfaceLanguageFromRawValue(c.interfaceLanguage);
        if (const auto why = mountHistoryVolume(std::size_t{4} << 20)) GTEST_SKIP() << *why;
        routeError = c.error;
        const int routedBefore = routeCalls;
        std::unique_ptr<AppModel> model;
        fs::path session;
        ASSERT_NO_FATAL_FAILURE(dictateUntilTheDiskFills(model, session));

        EXPECT_EQ(routeCalls, routedBefore + 1);
        const std::string failed = L10n::string("error.transcription_failed", language);
        EXPECT_EQ(model->statusDetail(), failed);
        EXPECT_TRUE(model->lastCycleFailed());
        const SessionMetadata stored = readRecord(session);
        EXPECT_EQ(stored.phase, DictationPhase::recoverable);
        EXPECT_EQ(stored.errorMessage, failed);
        EXPECT_EQ(stored.audioFileName, std::optional<std::string>("audio.caf"));
    }
}

// A history that cannot be kept where it belongs (a file where its folder
// or one above it should be, as a data-folder variable naming a file makes
// it) is named from the launch on, as a failure the dashboard shows, and
// every press says again why nothing is recorded instead of doing nothing.
TEST_F(AppModelStorageTest, AHistoryThatCannotBeKeptIsNamedAtLaunchAndAtEveryPress) {
    struct Case {
        const char* name;
        // The history's folder, below the test's folder.
        const char* history;
        // Where the file stands.
        const char* file;
        const char* interfaceLanguage;
    };
    const Case cases[] = {
        {"a file where the history's folder belongs", "Sessions", "Sessions", "en"},
        {"a file where the data folder belongs", "data/Velmora/Sessions", "data", "de"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        environment.defaults().set(std::string(c.interfaceLanguage), "interfaceLanguage");
        const InterfaceLanguage language =
            std::string(c.interfaceLanguage) == "de" ? InterfaceLanguage::german : InterfaceLanguage::english;
        const fs::path history = environment.folder() / c.history;
        putFile(environment.folder() / c.file, "not a folder");
        environment.permissionSnapshot.accessibility = false;
        auto model = makeDictatingModel([&](AppModelEnvironment& made) {
            made.makeSessionStore = [history] { return std::make_shared<SessionStore>(history, std::nullopt); };
        });
        const std::string message = L10n::string("status.history_folder_blocked", language, {history.string()});
        EXPECT_EQ(model->statusDetail(), message);
        EXPECT_TRUE(model->lastCycleFailed());
        // The running program: a permission granted meanwhile, which puts
        // the idle line back, keeps the history's trouble in it.
        model->startRuntime();
        settle();
        EXPECT_EQ(model->statusDetail(), message);
        environment.permissionSnapshot.accessibility = true;
        model->applicationDidBecomeActive();
        ASSERT_TRUE(pumpUntil([&] { return model->isAccessibilityTrusted(); }));
        settle();
        EXPECT_EQ(model->statusDetail(), message);
        EXPECT_TRUE(model->lastCycleFailed());

        // The shortcut and the dashboard's button alike: the microphone is
        // not even asked for.
        toggleDriver->post(press(1, HotKeyBehavior::toggle));
        settle();
        EXPECT_EQ(model->phase(), DictationPhase::idle);
        EXPECT_EQ(model->statusDetail(), message);
        EXPECT_TRUE(model->lastCycleFailed());
        toggleAndWait(*model);
        settle();
        EXPECT_EQ(model->statusDetail(), message);
        EXPECT_TRUE(model->lastCycleFailed());
        EXPECT_TRUE(recorder->microphoneCalls().empty());
        EXPECT_TRUE(fs::is_regular_file(environment.folder() / c.file));
        fs::remove(environment.folder() / c.file);
    }
}

} // namespace
} // namespace velmora::testing
