#include "DictationDesktopSupport.h"

#include "Velmora/Audio/AudioRecorder.h"

#include "platform/accessibility/testing/AccessibleControls.h"
#include "platform/foundation/StringsTable.h"
#include "platform/foundation/Subprocess.h"
#include "platform/input/testing/PortalTestDesktop.h"
#include "platform/testing/TestFiles.h"
#include "platform/testing/WestonTestServer.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sndfile.h>

#include <signal.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace velmora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::accessibility::testing::pressButtonBeside;
using platform::foundation::Subprocess;
using platform::input::testing::PortalTestDesktop;
using testing::commandOutput;
using testing::eventually;
using testing::storedSessions;
using testing::trimmed;

// The names of everything the application `program` shows, as the
// accessibility tree has them (a label's name is its text).
std::vector<std::string> shownTexts(pid_t program) {
    std::vector<std::string> texts;
    for (auto& element : platform::accessibility::testing::accessibleElements(program)) {
        if (!element.name.empty()) texts.push_back(std::move(element.name));
    }
    return texts;
}

// The length in seconds of a stored recording.
std::optional<double> recordingSeconds(const fs::path& file) {
    SF_INFO info{};
    SNDFILE* sound = sf_open(file.c_str(), SFM_READ, &info);
    if (!sound) return std::nullopt;
    sf_close(sound);
    return static_cast<double>(info.frames) / info.samplerate;
}

// A text of the shipped string table of `language`, its one "%@" filled
// with `argument` where one is given.
std::string shippedText(const std::string& language, const std::string& key, const std::string& argument = {}) {
    const auto table = platform::foundation::parseStringsTable(platform::testing::readFile(
        fs::path(VELMORA_BUILT_RESOURCE_FOLDER) / (language + ".lproj") / "Localizable.strings"));
    const auto found = table.find(key);
    std::string text = found == table.end() ? key : found->second;
    if (const auto at = text.find("%@"); at != std::string::npos && !argument.empty()) text.replace(at, 2, argument);
    return text;
}

bool showsText(pid_t program, const std::string& text) {
    const std::vector<std::string> shown = shownTexts(program);
    return std::find(shown.begin(), shown.end(), text) != shown.end();
}

// Dictation in a Wayland session: a Weston compositor, the real desktop
// portal with the scripted desktop behind it, the program and a text window
// on Qt's Wayland platform, and no X display for either, so the portal is
// the only road to the keys. The desktop's keyboard (through which the
// portal types the paste) is the compositor's seat.
class WaylandDictationDesktopTest : public testing::DictationDesktop {
protected:
    WaylandDictationDesktopTest() : compositor(runtime) {
        environment.unset("DISPLAY");
        environment.set("WAYLAND_DISPLAY", compositor.socketName());
        environment.set("XDG_SESSION_TYPE", "wayland");
        startSessionBus();
    }

    void startPortal(PortalTestDesktop::Options options) {
        options.xDisplay = compositor.input().displayName();
        options.dataHome = folder.path() / "portal-data";
        portal = std::make_unique<PortalTestDesktop>(options);
    }

    std::unique_ptr<Subprocess> openTextWindow() {
        Subprocess::Options options;
        options.executable = ACCESSIBLE_TEXT_WINDOW;
        options.arguments = {"Notes"};
        options.environmentOverrides = {{"QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1"}, {"QT_QPA_PLATFORM", "wayland"}};
        return Subprocess::launch(options);
    }

    // A home as the first-run guide and the question about launching at
    // login left it: a window that opens later would take the focus from
    // the field.
    void prepareHome(const std::string& morePreferences = "") {
        testing::prepareDictationHome(home, dataHome, R"(,"velmoraLaunchAtLoginPromptSeenV1":true)" + morePreferences);
    }

    // The program started as a user starts it, from `program`, in the
    // prepared home, with `language` as the desktop's language. Its windows
    // are drawn into shared memory, as the compositor draws without a GPU:
    // Mesa's EGL, which Qt would load for nothing, keeps what it set up at
    // exit. The leak checker of a sanitized build is told that Qt's Wayland
    // client never destroys the compositor's globals it bound (the bottom
    // frame the checker records for them is libwayland-client's); nothing
    // of ours allocates there. Its clipboard also keeps every offer's data
    // until the compositor cancels the offer, which no exit waits for, so
    // the texts handed to it stay behind; the X11 tests still check them.
    std::unique_ptr<testing::StartedProgram> startProgram(const fs::path& program, const std::string& language = "en") {
        const fs::path suppressions = folder.path() / "leak-suppressions.txt";
        std::ofstream(suppressions) << "leak:libwayland-client.so\n"
                                    << "leak:platform::ui::QtPasteboard::setString\n";
        return std::make_unique<testing::StartedProgram>(
            std::vector<std::string>{program.string()},
            std::vector<std::string>{"HOME=" + home.string(), "XDG_CONFIG_HOME=" + (home / ".config").string(),
                                     "XDG_DATA_HOME=" + dataHome.string(), "QT_QPA_PLATFORM=wayland",
                                     "QT_WAYLAND_CLIENT_BUFFER_INTEGRATION=none",
                                     "LSAN_OPTIONS=suppressions=" + suppressions.string(), "LANGUAGE=" + language});
    }

    // Whether the program's window (its dashboard) has the focus.
    bool programIsFrontmost() {
        const auto frontmost = accessibility.frontmostApplication();
        return frontmost && frontmost->processIdentifier == program->processIdentifier();
    }

    // The program is up with its dashboard, and the desktop holds both of
    // its shortcuts; then the text window opens and, as the newest window,
    // has the focus.
    std::unique_ptr<Subprocess> startDesktop(const fs::path& installed) {
        program = startProgram(installed);
        EXPECT_TRUE(eventually([&] { return programIsFrontmost(); }, 60s)) << "the dashboard never opened";
        EXPECT_TRUE(portal->waitForBinding("toggle", 60s)) << "the toggle shortcut was never bound";
        EXPECT_TRUE(portal->waitForBinding("push-to-talk", 60s)) << "the hold shortcut was never bound";
        auto window = openTextWindow();
        EXPECT_TRUE(eventually([&] { return lineEditIsFocused(window->pid()); }, 30s))
            << "the line edit never had the focus";
        return window;
    }

    struct Start {
        nlohmann::json session;
        // Just before the desktop reported the press that started it.
        std::chrono::steady_clock::time_point pressed;
        // When the test saw it recording: its microphone was heard by then.
        std::chrono::steady_clock::time_point seen;
    };

    // The desktop reports the shortcut pressed (and, as for a key tap,
    // released) until a recording starts: a press while the program still
    // prepares the local model is answered with a notice instead. A press
    // the program took has left a session at once, and another press would
    // end that recording: its start is waited for instead, however slow.
    Start startRecording(const std::string& shortcut, bool release) {
        for (int attempt = 0; attempt < 3; ++attempt) {
            const auto before = storedSessions(dataHome);
            Start start;
            start.pressed = std::chrono::steady_clock::now();
            EXPECT_TRUE(portal->activate(shortcut));
            if (release) {
                EXPECT_TRUE(portal->deactivate(shortcut));
            }
            bool taken = false;
            const auto recording = [&] {
                for (const auto& [name, record] : storedSessions(dataHome)) {
                    if (before.contains(name)) continue;
                    taken = true;
                    if (record.value("phase", "") == "recording") {
                        start.session = record;
                        start.session["folder"] = name;
                    }
                }
                return !start.session.is_null();
            };
            if (eventually([&] { return recording() || taken; }, 8s) && (recording() || eventually(recording, 60s))) {
                start.seen = std::chrono::steady_clock::now();
                return start;
            }
            if (taken) break;
            if (!release) portal->deactivate(shortcut);
            std::this_thread::sleep_for(1s);
        }
        ADD_FAILURE() << "no recording started";
        return {};
    }

    void speak(const fs::path& speech) {
        testing::StartedProgram speaker({"paplay", "--device=speech", speech.string()});
        EXPECT_EQ(speaker.waitForExit(30000), 0);
    }

    // One dictation with the toggle shortcut; the session once it ended in
    // `phase`.
    nlohmann::json dictate(const fs::path& speech, const std::string& phase = "delivered") {
        const auto before = storedSessions(dataHome);
        if (startRecording("toggle", true).session.is_null()) return {};
        // The recording names the key that ends it: the chord the desktop
        // bound for the toggle shortcut.
        EXPECT_TRUE(eventually(
            [&] { return showsText(program->processIdentifier(), shippedText("en", "status.speak_key", "Alt+Space")); },
            10s))
            << ::testing::PrintToString(shownTexts(program->processIdentifier()));
        speak(speech);
        std::this_thread::sleep_for(1500ms);
        EXPECT_TRUE(portal->activate("toggle"));
        EXPECT_TRUE(portal->deactivate("toggle"));
        return waitForSession(before, phase, 90s);
    }

    fs::path speech() {
        const fs::path file = folder.path() / "speech.wav";
        if (!fs::exists(file)) {
            EXPECT_TRUE(commandOutput("espeak-ng -w '" + file.string() +
                                      "' 'hello world. this is a test of dictation. the weather is nice today.'"));
        }
        return file;
    }

    platform::testing::WestonTestServer compositor;
    std::unique_ptr<PortalTestDesktop> portal;
    std::unique_ptr<testing::StartedProgram> program;
};

// Dictations started and ended by the desktop's shortcut signals. The
// first goes into a field that refuses accessibility's edits, so it is
// pasted: the clipboard, and the paste keystroke that the portal's keyboard
// types into the compositor. The second goes in through accessibility.
// Before the third the user copies a text in the text window; the third is
// pasted again, but the compositor keeps that clipboard (it takes a
// selection only with a newer input serial than the one it holds, and a
// program in the background gets none), so what the field gets is the
// copied text: that dictation is no delivery, and its text stays in the
// history. The copied text is one no recognizer gives, so the field tells
// the two roads apart whatever the dictations were heard as.
TEST_F(WaylandDictationDesktopTest, PortalShortcutsDictateAndEachRoadSaysWhetherTheTextArrived) {
    ASSERT_TRUE(bus->enableAccessibility());
    routeSpeechToTheMicrophone();
    startPortal({});
    prepareHome();
    auto window = startDesktop(installApplication({}));
    ASSERT_FALSE(HasFailure());
    // Single modifiers have no portal form: the chords are offered instead.
    std::set<std::string> offered;
    for (const auto& binding : portal->bindings()) offered.insert(binding.identifier + "=" + binding.preferredTrigger);
    EXPECT_EQ(offered, (std::set<std::string>{"toggle=ALT+space", "push-to-talk=CTRL+space"}));

    struct Dictation {
        const char* field;
        const char* phase;
        const char* delivery;
    };
    const Dictation dictations[] = {
        {"refuse accessible edits", "delivered", "paste-verified"},
        {"accept accessible edits", "delivered", "ax-direct"},
        {"refuse accessible edits", "recoverable", "retained-only"},
    };
    const std::string copied = "[copied in the text window]";
    std::string field = lineEditText(window->pid());
    for (const Dictation& dictation : dictations) {
        SCOPED_TRACE(dictation.delivery);
        const bool delivered = std::string(dictation.phase) == "delivered";
        window->writeToStandardInput(std::string(dictation.field) + "\n");
        if (!delivered) {
            window->writeToStandardInput("copy " + copied + "\n");
            ASSERT_TRUE(eventually(
                [&] { return window->standardErrorTail()->bytes().find("copied\n") != std::string::npos; }, 10s));
        }
        const nlohmann::json session = dictate(speech(), dictation.phase);
        ASSERT_FALSE(session.is_null());
        EXPECT_EQ(session.value("deliveryDiagnosticCode", ""), dictation.delivery) << session.dump();
        const std::string transcript = trimmed(session.value("finalTranscript", ""));
        ASSERT_FALSE(transcript.empty());
        // The field gains the transcript where the text arrived, and the
        // copied text where the paste met the older clipboard.
        const std::string gained = delivered ? transcript : copied;
        std::string now;
        EXPECT_TRUE(eventually(
            [&] {
                now = lineEditText(window->pid());
                return now.rfind(field, 0) == 0 && trimmed(now.substr(field.size())) == gained;
            },
            15s))
            << "the field reads \"" << now << "\"";
        field = lineEditText(window->pid());
    }
    using Key = PortalTestDesktop::KeyEvent;
    const std::vector<Key> paste = {{0xffe3, true}, {0x76, true}, {0x76, false}, {0xffe3, false}};
    std::vector<Key> twice = paste;
    twice.insert(twice.end(), paste.begin(), paste.end());
    EXPECT_EQ(portal->keyEvents(), twice);
    // Asked once for the keyboard, whose restore token is kept privately.
    EXPECT_EQ(portal->keyboardQuestions(), 1u);
    const std::string preferences =
        platform::testing::readFile(home / ".config" / "com.velmora.app" / "preferences.json");
    EXPECT_NE(preferences.find("\"waylandRemoteKeyboardRestoreToken\":\"restore-token-1\""), std::string::npos)
        << preferences;

    program->signal(SIGTERM);
    EXPECT_EQ(program->waitForExit(15000), 0);
    window->terminate(2s);
}

// Hold-to-talk: the recording runs from the desktop's activation of the
// shortcut to its deactivation. The program's own account of the stop is its
// stored session leaving the recording phase, which it writes once its
// recorder has stopped and the file is finished: that comes soon after the
// release, and the file holds as much audio as the hold lasted, no more than
// from the press until that account and no less than from the moment the
// test saw it recording (its microphone opened before) until the release.
TEST_F(WaylandDictationDesktopTest, HoldToTalkRecordsFromActivationToDeactivation) {
    // The test server's own microphone: a steady tone, heard at once.
    ASSERT_TRUE(bus->enableAccessibility());
    startPortal({});
    prepareHome();
    auto window = startDesktop(installApplication({}));
    ASSERT_FALSE(HasFailure());

    const Start start = startRecording("push-to-talk", false);
    ASSERT_FALSE(start.session.is_null());
    const std::string folderName = start.session.value("folder", "");
    std::this_thread::sleep_for(3s);
    const auto released = std::chrono::steady_clock::now();
    ASSERT_TRUE(portal->deactivate("push-to-talk"));
    // A stop waits for the recording's file at most the writer's own limit;
    // as long again is left for the desktop's signal to reach the program
    // and for its record to be written.
    constexpr auto stopLimit = 2 * std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::duration<double>(
                                       AudioRecorder::AudioRecorderConstants::writerFinishTimeout));
    std::string phase;
    EXPECT_TRUE(eventually(
        [&] {
            phase = storedSessions(dataHome)[folderName].value("phase", "");
            return !phase.empty() && phase != "recording";
        },
        stopLimit))
        << "the recording went on after the release";
    const auto stopped = std::chrono::steady_clock::now();
    const fs::path session = dataHome / "Velmora" / "Sessions" / folderName;
    ASSERT_TRUE(eventually([&] { return fs::exists(session / "audio.caf"); }, 30s)) << "phase " << phase;
    const auto seconds = recordingSeconds(session / "audio.caf");
    ASSERT_TRUE(seconds.has_value());
    const auto between = [](auto from, auto to) { return std::chrono::duration<double>(to - from).count(); };
    EXPECT_GE(*seconds, between(start.seen, released));
    EXPECT_LE(*seconds, between(start.pressed, stopped));
    // A tone holds no words; the dictation ends without text, its recording
    // kept.
    EXPECT_TRUE(eventually(
        [&] { return storedSessions(dataHome)[start.session.value("folder", "")].value("phase", "") == "recoverable"; },
        90s));

    program->signal(SIGTERM);
    EXPECT_EQ(program->waitForExit(15000), 0);
    window->terminate(2s);
}

// A Wayland session whose desktop offers no shortcut portal, and no X
// display: the dashboard says, in the user's language (the desktop's
// German), that no shortcut can work because the desktop offers no
// shortcut service, and keys typed anywhere record nothing. A recording
// started with the dashboard's button names that button as what ends it,
// and the recording panel offers it.
TEST_F(WaylandDictationDesktopTest, WithoutThePortalOrX11TheDashboardSaysSoAndNothingRecords) {
    ASSERT_TRUE(bus->enableAccessibility());
    PortalTestDesktop::Options options;
    options.offersGlobalShortcuts = false;
    startPortal(options);
    prepareHome();
    program = startProgram(installApplication({}), "de");
    const std::string message = shippedText("de", "hotkey.error.no_desktop_shortcuts");
    std::vector<std::string> shown;
    EXPECT_TRUE(eventually(
        [&] {
            shown = shownTexts(program->processIdentifier());
            return std::find(shown.begin(), shown.end(), message) != shown.end();
        },
        60s))
        << ::testing::PrintToString(shown);

    auto window = openTextWindow();
    ASSERT_TRUE(eventually([&] { return lineEditIsFocused(window->pid()); }, 30s));
    for (const char* key : {"Alt_L", "Super_L"}) {
        compositor.input().sendKey(key, true);
        compositor.input().sendKey(key, false);
    }
    compositor.input().sendKey("Alt_L", true);
    compositor.input().sendKey("space", true);
    compositor.input().sendKey("space", false);
    compositor.input().sendKey("Alt_L", false);
    std::this_thread::sleep_for(3s);
    EXPECT_TRUE(storedSessions(dataHome).empty());
    EXPECT_TRUE(portal->bindings().empty());
    // The status line gives the reason, not that a shortcut "could not be
    // set up".
    EXPECT_FALSE(showsText(program->processIdentifier(), shippedText("de", "dashboard.hotkeys.unavailable")));

    const std::string stop = shippedText("de", "status.stop_dictation");
    ASSERT_TRUE(eventually(
        [&] {
            return pressButtonBeside(program->processIdentifier(), shippedText("de", "status.start_dictation"),
                                     shippedText("de", "dashboard.dictate"));
        },
        30s))
        << ::testing::PrintToString(shownTexts(program->processIdentifier()));
    std::string folderName;
    ASSERT_TRUE(eventually(
        [&] {
            for (const auto& [name, record] : storedSessions(dataHome)) {
                if (record.value("phase", "") == "recording") folderName = name;
            }
            return !folderName.empty();
        },
        60s))
        << "no recording started";
    const std::string instruction = shippedText("de", "status.speak_button", stop);
    EXPECT_TRUE(eventually([&] { return showsText(program->processIdentifier(), instruction); }, 10s))
        << ::testing::PrintToString(shownTexts(program->processIdentifier()));
    // The panel's own button, beside its language button, ends it.
    EXPECT_TRUE(eventually(
        [&] {
            return pressButtonBeside(program->processIdentifier(), stop,
                                     shippedText("de", "hud.language.accessibility"));
        },
        10s))
        << "the recording panel offers no stop button";
    EXPECT_TRUE(eventually(
        [&] {
            const std::string phase = storedSessions(dataHome)[folderName].value("phase", "");
            return !phase.empty() && phase != "recording";
        },
        30s))
        << "the recording went on";

    program->signal(SIGTERM);
    EXPECT_EQ(program->waitForExit(15000), 0);
    window->terminate(2s);
}

// A new user's first launch on a Wayland desktop without the shortcut
// service: the guide teaches the buttons on every page and is practised
// and finished with them. The practice page's button starts the dictation,
// the recording panel (which the compositor gives the keys, as it does
// every new window) stops it with Space on its Stop button, the words land
// in the practice field, and Finish ends the guide.
TEST_F(WaylandDictationDesktopTest, WithoutThePortalTheGuideIsPractisedAndFinishedWithTheButtons) {
    ASSERT_TRUE(bus->enableAccessibility());
    routeSpeechToTheMicrophone();
    PortalTestDesktop::Options options;
    options.offersGlobalShortcuts = false;
    startPortal(options);
    prepareHome();
    // The model is installed, but the guide was never shown: the launch
    // counts as a fresh installation's.
    std::ofstream(home / ".config" / "com.velmora.app" / "preferences.json")
        << R"({"velmoraOnboardingFreshInstallationPendingV1":true,"dictationLanguage":"en-US",)"
        << R"("dictationLanguageWasExplicitlySelected":true,"velmoraLaunchAtLoginPromptSeenV1":true})";
    program = startProgram(installApplication({}));
    const pid_t pid = program->processIdentifier();
    const auto shows = [&](const std::string& key) { return showsText(pid, shippedText("en", key)); };
    const auto waitToShow = [&](const std::string& key) {
        EXPECT_TRUE(eventually([&] { return shows(key); }, 60s))
            << key << " never showed: " << ::testing::PrintToString(shownTexts(pid));
    };

    waitToShow("onboarding.welcome.subtitle.without_shortcut");
    EXPECT_FALSE(shows("onboarding.welcome.subtitle"));
    for (const char* page :
         {"onboarding.welcome.title", "onboarding.microphone.title", "onboarding.accessibility.title"}) {
        ASSERT_TRUE(pressButtonBeside(pid, shippedText("en", "onboarding.continue"), shippedText("en", page))) << page;
    }
    waitToShow("launch_at_login.help.without_shortcut");
    EXPECT_FALSE(shows("launch_at_login.help"));
    ASSERT_TRUE(
        pressButtonBeside(pid, shippedText("en", "onboarding.continue"), shippedText("en", "onboarding.ready.title")));
    const std::string start = shippedText("en", "status.start_dictation");
    const std::string stop = shippedText("en", "status.stop_dictation");
    const std::string sample = shippedText("en", "onboarding.try_it.sample.without_shortcut");
    std::string named = sample;
    named.replace(named.find("%1$@"), 4, start);
    named.replace(named.find("%2$@"), 4, stop);
    EXPECT_TRUE(eventually([&] { return showsText(pid, named); }, 30s)) << ::testing::PrintToString(shownTexts(pid));
    EXPECT_FALSE(shows("onboarding.try_it.sample"));
    EXPECT_TRUE(shows("hotkey.error.no_desktop_shortcuts"));
    EXPECT_FALSE(shows("onboarding.try_it.fallback_hint"));

    // The page's own button, once the microphone's answer and the language
    // let it start.
    std::string folderName;
    const auto recording = [&] {
        for (const auto& [name, record] : storedSessions(dataHome)) {
            if (record.value("phase", "") == "recording") folderName = name;
        }
        return !folderName.empty();
    };
    const std::string tryIt = shippedText("en", "onboarding.try_it.title");
    // Pressed again while it does not start: the button waits for the
    // microphone's first answer. It takes no press while a start is on its
    // way.
    ASSERT_TRUE(eventually(
        [&] {
            if (!storedSessions(dataHome).empty()) return true;
            pressButtonBeside(pid, start, tryIt);
            return !storedSessions(dataHome).empty();
        },
        60s))
        << "the page's button started nothing";
    ASSERT_TRUE(eventually(recording, 60s)) << "no recording started";
    // The panel shows its Stop button, beside its language button.
    ASSERT_TRUE(eventually(
        [&] {
            const auto button = platform::accessibility::testing::findControl(pid, "push button", stop);
            return button && button->showing;
        },
        20s))
        << "the recording panel offers no stop button";
    speak(speech());
    compositor.input().sendKey("space", true);
    compositor.input().sendKey("space", false);
    EXPECT_TRUE(eventually(
        [&] {
            const std::string phase = storedSessions(dataHome)[folderName].value("phase", "");
            return !phase.empty() && phase != "recording";
        },
        30s))
        << "Space on the panel did not stop the recording";
    // The guide is the program's own window: the words stay on the
    // clipboard and in the history, and reach the practice field.
    nlohmann::json session;
    EXPECT_TRUE(eventually(
        [&] {
            session = storedSessions(dataHome)[folderName];
            return !trimmed(session.value("finalTranscript", "")).empty();
        },
        90s))
        << session.dump();
    EXPECT_TRUE(eventually([&] { return showsText(pid, shippedText("en", "onboarding.try_it.ready")); }, 30s))
        << "the practice never arrived: " << ::testing::PrintToString(shownTexts(pid));

    const fs::path preferences = home / ".config" / "com.velmora.app" / "preferences.json";
    ASSERT_TRUE(pressButtonBeside(pid, shippedText("en", "onboarding.finish"), tryIt));
    EXPECT_TRUE(eventually(
        [&] {
            return platform::testing::readFile(preferences).find("\"velmoraOnboardingCompletedV1\":true") !=
                   std::string::npos;
        },
        30s))
        << platform::testing::readFile(preferences);
    EXPECT_TRUE(eventually(
        [&] {
            const auto finish = platform::accessibility::testing::findControl(pid, "push button",
                                                                              shippedText("en", "onboarding.finish"));
            return !finish || !finish->showing;
        },
        30s))
        << "the guide stayed";

    program->signal(SIGTERM);
    EXPECT_EQ(program->waitForExit(15000), 0);
}

} // namespace
} // namespace velmora
