#include "DictationDesktopSupport.h"

#include "Velmora/Sessions/testing/DeliveredSessionHistory.h"
#include "VelmoraParakeetWorker/testing/FixtureModelHub.h"
#include "platform/accessibility/AtspiAccessibility.h"
#include "platform/accessibility/testing/AccessibilityTestBus.h"
#include "platform/accessibility/testing/AccessibleControls.h"
#include "platform/accessibility/testing/GtkTextWindow.h"
#include "platform/foundation/FileContents.h"
#include "platform/foundation/SanitizedBuild.h"
#include "platform/foundation/StringsTable.h"
#include "platform/foundation/Subprocess.h"
#include "platform/system/testing/AccessibilityServiceStandIn.h"
#include "platform/testing/AudioSignals.h"
#include "platform/testing/DBusTestBus.h"
#include "platform/testing/DesktopServiceCalls.h"
#include "platform/testing/LoopbackHub.h"
#include "platform/testing/PulseAudioTestServer.h"
#include "platform/testing/ScopedEnvironment.h"
#include "platform/testing/SlowFsync.h"
#include "platform/testing/SlowHome.h"
#include "platform/testing/TemporaryDirectory.h"
#include "platform/testing/XvfbTestServer.h"
#include "worker-protocol/ParakeetModelReadyMarker.h"
#include "worker-protocol/ParakeetModelVariant.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <thread>

namespace velmora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::foundation::Subprocess;
using testing::commandOutput;
using testing::englishText;
using testing::eventually;
using testing::storedSessions;
using testing::trimmed;

// A text as a history row shows it less the direction isolates (U+2066 to
// U+2069) the row puts around each line.
std::string withoutDirectionIsolates(const std::string& shown) {
    std::string text;
    for (std::size_t at = 0; at < shown.size(); ++at) {
        if (shown.compare(at, 2, "\xE2\x81") == 0 && at + 2 < shown.size() &&
            static_cast<unsigned char>(shown[at + 2]) >= 0xA6 && static_cast<unsigned char>(shown[at + 2]) <= 0xA9) {
            at += 2;
            continue;
        }
        text += shown[at];
    }
    return text;
}

// The processes that run `program`.
std::vector<pid_t> processesRunning(const fs::path& program) {
    std::vector<pid_t> found;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code unreadable;
        if (fs::read_symlink(entry.path() / "exe", unreadable) == program) found.push_back(std::stoi(name));
    }
    return found;
}

// Whether the process `program` holds the lock of the history whose data
// folder is `dataHome` (it runs on that history), as the kernel lists it.
bool holdsTheHistory(pid_t program, const fs::path& dataHome) {
    struct stat lock {};
    if (::stat((dataHome / "Velmora" / "instance.lock").c_str(), &lock) != 0) return false;
    std::ifstream locks("/proc/locks");
    std::string line;
    while (std::getline(locks, line)) {
        // "1: FLOCK  ADVISORY  WRITE 1234 00:2f:56789 0 EOF"
        std::istringstream fields(line);
        std::string number, kind, mode, access, pid, file;
        if (!(fields >> number >> kind >> mode >> access >> pid >> file) || kind != "FLOCK") continue;
        const auto inode = file.rfind(':');
        if (pid == std::to_string(program) && inode != std::string::npos &&
            file.substr(inode + 1) == std::to_string(lock.st_ino)) {
            return true;
        }
    }
    return false;
}

// Whether the process `program` runs on the history of `dataHome` and shows
// its dashboard: a launch that took over.
bool runsOnTheHistory(pid_t program, const fs::path& dataHome) {
    return holdsTheHistory(program, dataHome) && !testing::shownDashboardOf(program).empty();
}

// Whether, within `limit`, `program` says that a dictation's text is on the
// clipboard: in its dashboard, and for a moment in its recording panel.
bool saysItsTextIsOnTheClipboard(pid_t program, std::chrono::milliseconds limit) {
    const std::vector<std::string> said{englishText("status.copied_paste"), englishText("common.copied")};
    return eventually(
        [&] {
            const auto elements = platform::accessibility::testing::accessibleElements(program);
            return std::any_of(elements.begin(), elements.end(), [&](const auto& element) {
                return std::find(said.begin(), said.end(), element.name) != said.end();
            });
        },
        limit);
}

// Whether the program `program` shows a window of its own within `limit`.
bool showsAWindowWithin(pid_t program, std::chrono::milliseconds limit) {
    return eventually(
        [&] {
            return !commandOutput("xdotool search --onlyvisible --pid " + std::to_string(program) + " 2>/dev/null")
                        .value_or("")
                        .empty();
        },
        limit);
}

// The dictations of the test's own desktop session, and what the user
// does in the program's dashboard there.
class DictationDesktopTest : public testing::X11DictationDesktop {
protected:
    // Two dictations of `speech` (which the worker's test flavour hears as
    // "hello world", a snippet's shortcut) into the text window holding
    // "Notes": the first continues the word, so its article is lower-cased,
    // the second follows the first's full stop. A worker that missed its
    // start-up deadline (the platform recognizer answers in its place, which
    // says nothing about the rest) has them made again into a fresh field,
    // three times at most. `limit` is how long each step may take, and
    // `deliveredWithin` how long a dictation's words may take.
    void dictateTwiceAfterAWord(pid_t program, platform::foundation::Subprocess& window,
                                const std::filesystem::path& speech, std::chrono::seconds limit,
                                std::chrono::seconds deliveredWithin = 90s) {
        const std::string expected[] = {"Notes the weather is nice.",
                                        "Notes the weather is nice. The weather is nice."};
        bool answered = false;
        for (int attempt = 1; attempt <= 3 && !answered; ++attempt) {
            ASSERT_TRUE(typeIntoTextWindow(window, "Notes"));
            answered = true;
            for (const std::string& field : expected) {
                // The next dictation starts once the panel of the last one is gone.
                ASSERT_TRUE(eventually([&] { return !testing::recordingPanelIsShown(program); }, limit));
                const nlohmann::json session = dictate(program, speech, deliveredWithin);
                ASSERT_FALSE(session.is_null());
                if (testing::parakeetMissedItsStart(session)) {
                    std::cerr << "attempt " << attempt << ": " << session.value("transcriptionFallbackReason", "")
                              << "\n";
                    answered = false;
                    break;
                }
                EXPECT_EQ(session.value("transcriptionEngine", ""), "parakeet-v3") << session.dump();
                EXPECT_EQ(session.value("finalTranscript", ""), "The weather is nice.") << session.dump();
                EXPECT_EQ(session.value("audioFileName", ""), "audio.caf") << session.dump();
                std::string shown;
                EXPECT_TRUE(eventually([&] { return (shown = lineEditText(window.pid())) == field; }, limit))
                    << "the field reads \"" << shown << "\"";
                // A press while the drive still takes the recording is
                // refused ("still being saved"): the user presses again
                // once it is in place.
                const fs::path folder = dataHome / "Velmora" / "Sessions" / session.value("id", "");
                EXPECT_TRUE(eventually(
                    [&] { return fs::exists(folder / "audio.caf") && !fs::exists(folder / "audio.partial.caf"); },
                    deliveredWithin))
                    << "the recording never came into place";
            }
        }
        EXPECT_TRUE(answered) << "the worker missed its start-up deadline in every attempt";
    }

    // Scrolls the program's dashboard as a user does until its control of
    // `role` and `name` is within the window, in its upper `share` where
    // that is less than 1: the window made active and the wheel turned over
    // it. The control in view; nothing when it never came into view.
    std::optional<platform::accessibility::testing::ControlOnScreen>
    scrollIntoView(pid_t program, const std::string& role, const std::string& name, double share = 1) {
        const std::string window =
            commandOutput("xdotool search --onlyvisible --name '^Velmora$' 2>/dev/null | head -1").value_or("");
        if (window.empty()) return std::nullopt;
        commandOutput("xdotool windowactivate --sync " + window + " 2>/dev/null");
        const auto shape = commandOutput("xdotool getwindowgeometry --shell " + window);
        if (!shape) return std::nullopt;
        const auto value = [&](const std::string& key) {
            const auto at = shape->find(key + "=");
            return std::stoi(shape->substr(at + key.size() + 1));
        };
        const int top = value("Y");
        const int bottom = top + static_cast<int>(share * value("HEIGHT"));
        commandOutput("xdotool mousemove " + std::to_string(value("X") + value("WIDTH") / 2) + " " +
                      std::to_string(top + value("HEIGHT") / 2));
        std::optional<platform::accessibility::testing::ControlOnScreen> control;
        const bool inView = eventually(
            [&] {
                control = platform::accessibility::testing::findControl(program, role, name);
                if (control && control->y >= top && control->y + control->height <= bottom) return true;
                commandOutput("xdotool click --repeat 5 5");
                return false;
            },
            20s);
        if (!inView) return std::nullopt;
        return control;
    }

    // Clicks the program's control of `role` and `name` in its dashboard as
    // a user does: scrolled into view, then clicked. False when it never
    // came into view.
    bool clickInDashboard(pid_t program, const std::string& role, const std::string& name) {
        const auto control = scrollIntoView(program, role, name);
        if (!control) return false;
        commandOutput("xdotool mousemove " + std::to_string(control->x + control->width / 2) + " " +
                      std::to_string(control->y + control->height / 2) + " click 1");
        return true;
    }

    // The accessibility bus on, the microphone hearing what plays, "hello
    // world" spoken into `speech`, and the program installed with the
    // Parakeet worker's test flavour, whose fixture model (in the home)
    // hears just that, and a snippet that makes "The weather is nice." of
    // it; the installed program.
    fs::path prepareHelloWorldDictation(const fs::path& speech) {
        EXPECT_TRUE(bus->enableAccessibility());
        routeSpeechToTheMicrophone();
        testing::prepareDictationHome(
            home, dataHome,
            R"(,"textSnippetsEntries":[{"shortcut":"hello world","replacement":"The weather is nice."}])",
            fs::path(VELMORA_PARAKEET_FIXTURE_MODELS) / "parakeet-tdt-0.6b-v3");
        EXPECT_TRUE(commandOutput("espeak-ng -w '" + speech.string() + "' 'hello world'"));
        return installApplication(VELMORA_PARAKEET_WORKER_TEST_FLAVOUR_PROGRAM);
    }
};

TEST_F(DictationDesktopTest, TheToggleShortcutPressedTwiceInsertsTheRecognisedTextAndKeepsTheSession) {
    ASSERT_TRUE(bus->enableAccessibility());
    routeSpeechToTheMicrophone();
    testing::prepareDictationHome(home, dataHome);
    const fs::path speech = folder.path() / "speech.wav";
    ASSERT_TRUE(commandOutput("espeak-ng -w '" + speech.string() +
                              "' 'hello world. this is a test of dictation. the weather is nice today.'"));
    // An installation without the worker of the local model.
    const fs::path installed = installApplication({});

    auto window = openTextWindow();
    ASSERT_TRUE(window);
    const std::string before = lineEditText(window->pid());

    const auto program = startProgram(installed);
    ASSERT_TRUE(eventually([] { return testing::dashboardIsShown(); }, 20s)) << "the dashboard never opened";
    // The user goes back to the text window and dictates there.
    ASSERT_TRUE(goToTextWindow(window->pid()));

    const nlohmann::json session = dictate(program->processIdentifier(), speech);
    ASSERT_FALSE(session.is_null());
    // Without the worker Parakeet fails, and the platform recognizer answers
    // in its place.
    EXPECT_EQ(session.value("transcriptionEngine", ""), "apple-speech") << session.dump();
    EXPECT_NE(session.value("transcriptionFallbackReason", "").find("Parakeet"), std::string::npos) << session.dump();
    const std::string transcript = trimmed(session.value("finalTranscript", ""));
    ASSERT_FALSE(transcript.empty());

    // The text may arrive in pieces (typed rather than pasted), so the
    // field is read until it holds the whole transcript.
    std::string field;
    eventually(
        [&] {
            field = lineEditText(window->pid());
            return field.rfind(before, 0) == 0 && trimmed(field.substr(before.size())) == transcript;
        },
        15s);
    ASSERT_EQ(field.rfind(before, 0), 0u) << field;
    EXPECT_EQ(trimmed(field.substr(before.size())), transcript);

    program->signal(SIGTERM);
    EXPECT_EQ(program->waitForExit(15000), 0);
    window->terminate(2s);
}

// Two dictations into a field that already holds a word, through the
// Parakeet worker installed where the application looks for it (its test
// flavour, whose fixture model hears "hello world" in a recording of a few
// seconds) and a snippet that makes a sentence of that. Each is spaced from
// the text before it; the first continues the word, so its article is
// lower-cased, while the second follows the first's full stop and keeps its
// capital.
TEST_F(DictationDesktopTest, TwoDictationsAfterAWordFollowTheTextBeforeTheCaret) {
    const fs::path speech = folder.path() / "speech.wav";
    fs::path installed;
    ASSERT_NO_FATAL_FAILURE(installed = prepareHelloWorldDictation(speech));

    auto window = openTextWindow();
    ASSERT_TRUE(window);
    const auto program = startProgram(installed);
    ASSERT_TRUE(eventually([] { return testing::dashboardIsShown(); }, 20s)) << "the dashboard never opened";

    // On a machine far busier than a desktop (the whole suite beside other
    // builds) the worker may miss its start-up deadline (5 s, longer in a
    // sanitized build), and the platform recognizer answers in its place:
    // that says nothing about the insertion, so the two dictations are made
    // again into a fresh field. The start-up time itself is the worker start
    // benchmark's to measure.
    dictateTwiceAfterAWord(program->processIdentifier(), *window, speech, 15s);

    program->signal(SIGTERM);
    EXPECT_EQ(program->waitForExit(15000), 0);
    window->terminate(2s);
}

// GTK programs, as most desktops run them, coming and going around the
// program's presses: a GTK 3 program that appears after the program's first
// look-ups (the accessibility library once waited for good on itself then,
// freezing the program) and GTK 3 and GTK 4 fields as dictation targets.
// Every press is answered and every text delivered, into the Qt window and
// into the GTK fields alike.
TEST_F(DictationDesktopTest, GtkProgramsThatComeAndGoHoldUpNoPressAndTheirFieldsTakeTheText) {
    const fs::path speech = folder.path() / "speech.wav";
    fs::path installed;
    ASSERT_NO_FATAL_FAILURE(installed = prepareHelloWorldDictation(speech));

    auto notes = openTextWindow();
    ASSERT_TRUE(notes);
    const auto program = startProgram(installed);
    ASSERT_TRUE(eventually([] { return testing::dashboardIsShown(); }, 20s)) << "the dashboard never opened";

    // One dictation into `window`'s field, which holds "Notes" first: the
    // transcript follows it, whichever recognizer answered.
    const auto dictateInto = [&](platform::foundation::Subprocess& window, const std::string& target) {
        SCOPED_TRACE(target);
        ASSERT_TRUE(eventually([&] { return !testing::recordingPanelIsShown(program->processIdentifier()); }, 15s));
        ASSERT_TRUE(typeIntoTextWindow(window, "Notes")) << "the field never took the typed text";
        const nlohmann::json session = dictate(program->processIdentifier(), speech);
        ASSERT_FALSE(session.is_null()) << "the press was not answered";
        std::string transcript = trimmed(session.value("finalTranscript", ""));
        if (transcript.empty()) return;
        // After a word the sentence goes on in lower case.
        transcript[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(transcript[0])));
        std::string shown;
        EXPECT_TRUE(eventually([&] { return (shown = lineEditText(window.pid())) == "Notes " + transcript; }, 15s))
            << "the field reads \"" << shown << "\", the session: " << session.dump();
    };

    dictateInto(*notes, "the Qt window, before any GTK program");
    for (const int version : {3, 4}) {
        // The program's next press comes once a GTK program showed up on
        // the accessibility bus (and took the focus, as new windows do).
        auto passing = platform::accessibility::testing::openGtkTextWindow(3);
        ASSERT_TRUE(eventually([&] { return lineEditIsFocused(passing->pid()); }, 20s))
            << "the GTK program never showed its focused field";
        dictateInto(*notes, "the Qt window, after a GTK 3 program appeared");
        passing->terminate(5s);
        auto target = platform::accessibility::testing::openGtkTextWindow(version);
        dictateInto(*target, "a GTK " + std::to_string(version) + " field");
        target->terminate(5s);
    }
    dictateInto(*notes, "the Qt window, the GTK programs gone");

    program->signal(SIGTERM);
    EXPECT_EQ(program->waitForExit(15000), 0);
    notes->terminate(2s);
}

// The processes `parent` started whose command name begins with `name`.
std::vector<pid_t> childrenNamed(pid_t parent, const std::string& name) {
    std::vector<pid_t> found;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        const auto open = line.find('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        std::string state;
        pid_t parentOf = 0;
        rest >> state >> parentOf;
        if (parentOf == parent && state != "Z" && line.compare(open + 1, name.size(), name) == 0)
            found.push_back(std::stoi(entry.path().filename().string()));
    }
    return found;
}

// The program's accessibility helper stops answering for good, as one
// caught in the accessibility library's deadlock does: the press is
// answered all the same, the dictation goes on and its text reaches the
// clipboard as for a field out of reach, and the next press inserts again.
TEST_F(DictationDesktopTest, AnAccessibilityHelperThatStopsAnsweringCostsThePressOnlyItsInsertion) {
    const fs::path speech = folder.path() / "speech.wav";
    fs::path installed;
    ASSERT_NO_FATAL_FAILURE(installed = prepareHelloWorldDictation(speech));
    auto notes = openTextWindow();
    ASSERT_TRUE(notes);
    const auto program = startProgram(installed);
    ASSERT_TRUE(eventually([] { return testing::dashboardIsShown(); }, 20s)) << "the dashboard never opened";
    const pid_t pid = program->processIdentifier();

    // A first dictation starts the program's helper.
    ASSERT_TRUE(typeIntoTextWindow(*notes, "Notes"));
    nlohmann::json session = dictate(pid, speech);
    ASSERT_FALSE(session.is_null());
    ASSERT_TRUE(eventually([&] { return lineEditText(notes->pid()) != "Notes"; }, 15s)) << "nothing was inserted";
    const auto helpers = childrenNamed(pid, "VelmoraAccessib");
    ASSERT_EQ(helpers.size(), 1u) << "the program runs no accessibility helper";
    const pid_t stuck = helpers.front();

    ASSERT_TRUE(eventually([&] { return !testing::recordingPanelIsShown(pid); }, 15s));
    ASSERT_TRUE(typeIntoTextWindow(*notes, "Notes"));
    ASSERT_EQ(::kill(stuck, SIGSTOP), 0);
    session = dictate(pid, speech);
    ASSERT_FALSE(session.is_null()) << "the press was not answered";
    const std::string transcript = trimmed(session.value("finalTranscript", ""));
    ASSERT_FALSE(transcript.empty()) << session.dump();
    EXPECT_NE(session.value("deliveryDiagnosticCode", ""), "paste-verified") << session.dump();
    EXPECT_EQ(lineEditText(notes->pid()), "Notes");
    EXPECT_TRUE(eventually([&] { return childrenNamed(pid, "VelmoraAccessib") != helpers; }, 10s))
        << "the stuck helper was kept";
    // The text is on the clipboard: pasted by hand after the field's word.
    ASSERT_TRUE(goToTextWindow(notes->pid()));
    xvfb.sendKey("Control_L", true);
    xvfb.sendKey("v", true);
    xvfb.sendKey("v", false);
    xvfb.sendKey("Control_L", false);
    std::string shown;
    EXPECT_TRUE(
        eventually([&] { return (shown = lineEditText(notes->pid())).find(transcript) != std::string::npos; }, 10s))
        << "the field reads \"" << shown << "\"";

    // The next press goes to a new helper and inserts again.
    ASSERT_TRUE(eventually([&] { return !testing::recordingPanelIsShown(pid); }, 15s));
    ASSERT_TRUE(typeIntoTextWindow(*notes, "Notes"));
    session = dictate(pid, speech);
    ASSERT_FALSE(session.is_null());
    EXPECT_TRUE(eventually([&] { return (shown = lineEditText(notes->pid())) != "Notes"; }, 15s))
        << "nothing was inserted after the helper was replaced: " << session.dump();

    program->signal(SIGTERM);
    EXPECT_EQ(program->waitForExit(15000), 0);
    notes->terminate(2s);
}

// A dictation cut short by a crash: the program is killed while it records,
// and started again. The session it left is kept with its recording, and
// the history's Transcribe button, clicked in the dashboard, makes its
// transcript and copies it; pasted into another program's field it is the
// text stored with the session.
TEST_F(DictationDesktopTest, ADictationCutShortByACrashIsTranscribedFromTheHistoryAfterTheRestart) {
    ASSERT_TRUE(bus->enableAccessibility());
    routeSpeechToTheMicrophone();
    testing::prepareDictationHome(home, dataHome, "",
                                  fs::path(VELMORA_PARAKEET_FIXTURE_MODELS) / "parakeet-tdt-0.6b-v3");
    const fs::path speech = folder.path() / "speech.wav";
    ASSERT_TRUE(commandOutput("espeak-ng -w '" + speech.string() + "' 'hello world'"));
    const fs::path installed = installApplication(VELMORA_PARAKEET_WORKER_TEST_FLAVOUR_PROGRAM);

    std::string sessionName;
    {
        const auto program = startProgram(installed);
        ASSERT_TRUE(eventually([] { return testing::dashboardIsShown(); }, 20s)) << "the dashboard never opened";
        ASSERT_TRUE(startRecording(program->processIdentifier())) << "the recording panel never showed";
        testing::StartedProgram speaker({"paplay", "--device=speech", speech.string()});
        EXPECT_EQ(speaker.waitForExit(30000), 0);
        // Killed while it records, after a moment of the recording reached
        // the drive.
        const auto recording = testing::recordingOnTheDrive(dataHome, {}, 32000, 10s);
        ASSERT_TRUE(recording) << "no recording on the drive";
        sessionName = *recording;
        program->signal(SIGKILL);
        EXPECT_EQ(program->waitForExit(10000), 128 + SIGKILL);
    }

    const auto program = startProgram(installed, {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1"});
    ASSERT_TRUE(eventually([] { return testing::dashboardIsShown(); }, 20s))
        << "the dashboard never opened after the restart";
    ASSERT_TRUE(
        eventually([&] { return storedSessions(dataHome)[sessionName].value("phase", "") == "recoverable"; }, 20s))
        << storedSessions(dataHome)[sessionName].dump();
    EXPECT_EQ(storedSessions(dataHome)[sessionName].value("recoveryDetailCode", ""), "processing-interrupted");

    // The history is the dashboard's last card: the user scrolls down to
    // it and clicks the row's button.
    std::optional<platform::accessibility::testing::ControlOnScreen> transcribe;
    ASSERT_TRUE(eventually(
        [&] {
            transcribe = platform::accessibility::testing::findControl(program->processIdentifier(), "push button",
                                                                       "Transcribe");
            return transcribe && transcribe->enabled;
        },
        20s))
        << "no Transcribe button in the history";
    ASSERT_TRUE(clickInDashboard(program->processIdentifier(), "push button", "Transcribe"))
        << "the history's row never came into view";

    nlohmann::json recovered;
    ASSERT_TRUE(eventually(
        [&] {
            recovered = storedSessions(dataHome)[sessionName];
            return !trimmed(recovered.value("finalTranscript", "")).empty();
        },
        90s))
        << recovered.dump();
    EXPECT_EQ(recovered.value("phase", ""), "recoverable");
    EXPECT_EQ(recovered.value("audioFileName", ""), "audio.caf");
    const std::string transcript = recovered.value("finalTranscript", "");

    // Pasted into another program, the clipboard holds that text.
    auto textWindow = openTextWindow("");
    ASSERT_TRUE(textWindow);
    ASSERT_TRUE(goToTextWindow(textWindow->pid()));
    ASSERT_TRUE(eventually([&] { return lineEditText(textWindow->pid()).empty(); }, 10s));
    xvfb.sendKey("Control_L", true);
    xvfb.sendKey("v", true);
    xvfb.sendKey("v", false);
    xvfb.sendKey("Control_L", false);
    std::string pasted;
    EXPECT_TRUE(eventually([&] { return (pasted = lineEditText(textWindow->pid())) == transcript; }, 10s))
        << "pasted \"" << pasted << "\", stored \"" << transcript << "\"";

    program->signal(SIGTERM);
    EXPECT_EQ(program->waitForExit(15000), 0);
    textWindow->terminate(2s);
}

// A runtime variable that names no usable folder (a file, a folder others
// may enter) costs no dictation: the worker sessions go to the private
// replacement folder and Parakeet transcribes as ever.
TEST_F(DictationDesktopTest, ARuntimeVariableNamingNoPrivateFolderCostsNoDictation) {
    routeSpeechToTheMicrophone();
    testing::prepareDictationHome(home, dataHome, "",
                                  fs::path(VELMORA_PARAKEET_FIXTURE_MODELS) / "parakeet-tdt-0.6b-v3");
    const fs::path speech = folder.path() / "speech.wav";
    ASSERT_TRUE(commandOutput("espeak-ng -w '" + speech.string() + "' 'hello world'"));
    const fs::path installed = installApplication(VELMORA_PARAKEET_WORKER_TEST_FLAVOUR_PROGRAM);
    const fs::path runtimeFile = folder.path() / "run-file";
    std::ofstream(runtimeFile) << "not a folder";
    const fs::path openRuntime = folder.path() / "open-run";
    fs::create_directories(openRuntime);
    fs::permissions(openRuntime, fs::perms::all);
    const std::pair<const char*, fs::path> cases[] = {
        {"a regular file", runtimeFile},
        {"a folder others may enter", openRuntime},
    };
    for (const auto& [name, named] : cases) {
        SCOPED_TRACE(name);
        const auto program = startProgram(installed, {"XDG_RUNTIME_DIR=" + named.string()});
        ASSERT_TRUE(eventually([] { return testing::dashboardIsShown(); }, 20s)) << "the dashboard never opened";
        // A worker that misses its start-up deadline on a machine far
        // busier than a desktop says nothing about its folders: the
        // dictation is made again.
        nlohmann::json session;
        for (int attempt = 1; attempt <= 3; ++attempt) {
            ASSERT_TRUE(eventually([&] { return !testing::recordingPanelIsShown(program->processIdentifier()); }, 15s));
            session = dictate(program->processIdentifier(), speech);
            if (!testing::parakeetMissedItsStart(session)) break;
        }
        EXPECT_EQ(session.value("transcriptionEngine", ""), "parakeet-v3") << session.dump();
        EXPECT_EQ(trimmed(session.value("finalTranscript", "")), "hello world") << session.dump();
        EXPECT_TRUE(fs::is_regular_file(runtimeFile));
        EXPECT_TRUE(fs::is_empty(openRuntime));
        program->signal(SIGTERM);
        EXPECT_EQ(program->waitForExit(15000), 0);
        ASSERT_TRUE(eventually([] { return !testing::dashboardIsShown(); }, 10s));
    }
}

// A history that cannot be kept where the data folder says (a variable
// naming a file, or a file in the way of the program's own folder) is named
// by the dashboard from the launch on, never as "ready", and a press of the
// shortcut says it again instead of doing nothing.
TEST_F(DictationDesktopTest, AHistoryThatCannotBeKeptIsNamedFromTheLaunchAndAtAPress) {
    ASSERT_TRUE(bus->enableAccessibility());
    testing::prepareDictationHome(home, dataHome);
    const fs::path installed = installApplication({});
    const std::string blocked = englishText("status.history_folder_blocked");
    const std::string speechSetup = englishText("local_speech.setup.required");
    const fs::path dataFile = folder.path() / "data-file";
    std::ofstream(dataFile) << "not a folder";
    const fs::path blockedData = folder.path() / "blocked-data";
    fs::create_directories(blockedData);
    std::ofstream(blockedData / "Velmora") << "not a folder";
    const std::pair<const char*, fs::path> cases[] = {
        {"a data folder variable naming a file", dataFile},
        {"a file where the program's folder belongs", blockedData},
    };
    for (const auto& [name, data] : cases) {
        SCOPED_TRACE(name);
        std::string message = blocked;
        message.replace(message.find("%@"), 2, (data / "Velmora" / "Sessions").string());
        const auto program =
            startProgram(installed, {"XDG_DATA_HOME=" + data.string(), "QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1"});
        const pid_t pid = program->processIdentifier();
        const auto shows = [&](const std::string& text) {
            for (const auto& element : platform::accessibility::testing::accessibleElements(pid))
                if (element.name == text) return true;
            return false;
        };
        EXPECT_TRUE(eventually([&] { return shows(message); }, 20s)) << "the dashboard never named the history";
        EXPECT_FALSE(shows(englishText("dashboard.hotkeys.both_active")));
        // Once the shortcut is grabbed (the launch is done), the user presses it.
        testing::mainThreadSettles(pid, 1s, 30s);
        const auto saying = [&] {
            std::vector<std::string> named;
            for (const auto& element : platform::accessibility::testing::accessibleElements(pid))
                if (element.name == message || element.name == speechSetup) named.push_back(element.name);
            return named;
        };
        const std::vector<std::string> before = saying();
        toggle();
        // The press is taken once the program has settled again; what it
        // says then is said where the history's message was, and nothing
        // else that would stop a recording (the missing speech model, which
        // lives in that same folder) takes its place.
        std::vector<std::string> after;
        EXPECT_TRUE(
            eventually([&] { return testing::mainThreadSettles(pid, 1s, 5s) && (after = saying()) == before; }, 30s))
            << "the press did not say why nothing is recorded: " << after.size() << " elements name the history or "
            << "the speech model, " << before.size() << " before the press";
        EXPECT_FALSE(testing::recordingPanelIsShown(pid)) << "a recording started";
        EXPECT_TRUE(fs::is_regular_file(dataFile));
        program->signal(SIGTERM);
        EXPECT_EQ(program->waitForExit(15000), 0);
        ASSERT_TRUE(eventually([] { return !testing::dashboardIsShown(); }, 10s));
    }
}

// Every way of ending the program from outside takes the one quit path: a
// recording that runs is stopped and kept in the history for a later
// transcription, and the program ends of itself. A closed terminal (SIGHUP)
// ends it as SIGTERM does, not at once with the session left in its
// recording phase; one started to outlive its terminal (nohup) goes on
// recording until it is told to quit.
TEST_F(DictationDesktopTest, ASignalToEndTheProgramKeepsTheRunningRecordingForTheHistory) {
    testing::prepareDictationHome(home, dataHome);
    const fs::path installed = installApplication({});
    const std::string kept = englishText("status.recording_recoverable");
    const fs::path sessions = dataHome / "Velmora" / "Sessions";
    struct Case {
        const char* name;
        int number;
        bool underNohup;
    };
    const Case cases[] = {
        {"SIGTERM", SIGTERM, false},
        {"SIGINT", SIGINT, false},
        {"SIGHUP", SIGHUP, false},
        {"SIGHUP under nohup", SIGHUP, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // nohup runs the program in its own process.
        const auto program = c.underNohup ? startProgram("nohup", {}, {installed.string()}) : startProgram(installed);
        ASSERT_TRUE(eventually([] { return testing::dashboardIsShown(); }, 20s)) << "the dashboard never opened";
        const auto before = storedSessions(dataHome);
        ASSERT_TRUE(startRecording(program->processIdentifier())) << "the recording panel never showed";
        // A second of audio on the drive, enough to be kept.
        const auto recording = testing::recordingOnTheDrive(dataHome, before, 4096 + 32000, 20s);
        ASSERT_TRUE(recording) << "no recording on the drive";
        const std::string session = *recording;

        program->signal(c.number);
        if (c.underNohup) {
            EXPECT_EQ(program->waitForExit(2000), std::nullopt) << "the hang-up ended the program";
            EXPECT_TRUE(testing::recordingGrows(dataHome, session, 10s)) << "the recording stopped";
            program->signal(SIGTERM);
        }
        EXPECT_EQ(program->waitForExit(30000), 0);
        const nlohmann::json record = storedSessions(dataHome)[session];
        EXPECT_EQ(record.value("phase", ""), "recoverable") << record.dump();
        EXPECT_EQ(record.value("audioFileName", ""), "audio.caf") << record.dump();
        EXPECT_EQ(record.value("errorMessage", ""), kept) << record.dump();
        EXPECT_TRUE(fs::is_regular_file(sessions / session / "audio.caf"));
        ASSERT_TRUE(eventually([] { return !testing::dashboardIsShown(); }, 10s));
    }
}

// Two programs on one history would each answer the shortcut and record
// every dictation twice. A second launch while the first records (its
// dashboard closed, as the user left it), from wherever it is started,
// either hands over to the first (the same session, whose channel it
// reaches), which shows its dashboard again, or, where it cannot reach it
// (su, cron or a remote shell set no runtime folder, or another one; a
// runtime variable naming a file), says in a window of its own that Velmora
// already runs and ends. A launch in a second desktop session of the user
// (another display) says so on its own display, whether it reaches the
// first or not, and raises nothing of the first's there. Either way the first's recording goes on
// untouched, and the press that stops it makes one delivered session, no
// second one.
TEST_F(DictationDesktopTest, ASecondLaunchOnTheHistoryNeverRecordsBesideTheFirst) {
    ASSERT_TRUE(bus->enableAccessibility());
    testing::prepareDictationHome(home, dataHome, "",
                                  fs::path(VELMORA_PARAKEET_FIXTURE_MODELS) / "parakeet-tdt-0.6b-v3");
    const fs::path installed = installApplication(VELMORA_PARAKEET_WORKER_TEST_FLAVOUR_PROGRAM);
    const fs::path otherRuntime = folder.path() / "other-run";
    fs::create_directories(otherRuntime);
    fs::permissions(otherRuntime, fs::perms::owner_all);
    const fs::path runtimeFile = folder.path() / "run-file";
    std::ofstream(runtimeFile) << "not a folder";
    // A second desktop session of the same user, with a window manager of
    // its own.
    platform::testing::XvfbTestServer otherDisplay;
    environment.set("DISPLAY", otherDisplay.displayName());
    const auto otherWindowManager = std::make_unique<testing::WindowManager>();
    environment.set("DISPLAY", xvfb.displayName());
    struct Case {
        const char* name;
        // Unset when absent.
        std::optional<fs::path> runtime;
        bool handsOver;
        // The display of the second launch; the first's when none.
        const platform::testing::XvfbTestServer* display = nullptr;
        // What it says when it does not hand over.
        const char* says = "app.already_running";
    };
    const Case cases[] = {
        {"the same session", runtime, true},
        {"no runtime folder", std::nullopt, false},
        {"another runtime folder", otherRuntime, false},
        {"a runtime variable naming a file", runtimeFile, false},
        // The first instance answers that it serves another display: the
        // launch says so where its user looks.
        {"another display, the same runtime folder", runtime, false, &otherDisplay, "app.already_running_elsewhere"},
        {"another display, another runtime folder", otherRuntime, false, &otherDisplay},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto first = startProgram(installed);
        ASSERT_TRUE(eventually([] { return testing::dashboardIsShown(); }, 20s)) << "the dashboard never opened";
        const auto before = storedSessions(dataHome);
        ASSERT_TRUE(startRecording(first->processIdentifier())) << "the recording panel never showed";
        const auto recording = testing::recordingOnTheDrive(dataHome, before, 4096 + 3200, 20s);
        ASSERT_TRUE(recording) << "no recording on the drive";
        const std::string name = *recording;
        // The user closes the dashboard; the program records on.
        ASSERT_TRUE(closeDashboard(first->processIdentifier()));

        // Started with a temporary folder of its own, in which it must leave
        // nothing of its own either.
        const fs::path temporary = folder.path() / ("second-tmp-" + std::to_string(&c - cases));
        fs::create_directories(temporary);
        environment.set("TMPDIR", temporary.string());
        if (c.runtime) {
            environment.set("XDG_RUNTIME_DIR", c.runtime->string());
        } else {
            environment.unset("XDG_RUNTIME_DIR");
        }
        // The second launch's desktop tools look at its display too.
        if (c.display) environment.set("DISPLAY", c.display->displayName());
        auto second = startProgram(installed, {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1"});
        environment.set("XDG_RUNTIME_DIR", runtime.string());
        environment.unset("TMPDIR");
        if (c.handsOver) {
            EXPECT_EQ(second->waitForExit(15000), 0);
            EXPECT_TRUE(eventually([&] { return !testing::shownDashboardOf(first->processIdentifier()).empty(); }, 15s))
                << "the first instance never showed its dashboard";
        } else {
            const pid_t pid = second->processIdentifier();
            std::string window;
            const bool said = eventually(
                [&] {
                    for (const auto& element : platform::accessibility::testing::accessibleElements(pid)) {
                        if (element.name != englishText(c.says)) continue;
                        window = commandOutput("xdotool search --all --onlyvisible --pid " + std::to_string(pid) +
                                               " 2>/dev/null | head -1")
                                     .value_or("");
                        return !window.empty();
                    }
                    return false;
                },
                20s);
            EXPECT_TRUE(said) << "the second launch never said that Velmora runs";
            EXPECT_FALSE(testing::recordingPanelIsShown(pid));
            // The user reads it and closes it; the launch then ends.
            if (said) commandOutput("xdotool windowactivate --sync " + window + " key --clearmodifiers Return");
            EXPECT_EQ(second->waitForExit(15000), 1);
            environment.set("DISPLAY", xvfb.displayName());
            // Nothing of the first instance came up on its own display.
            EXPECT_EQ(testing::shownDashboardOf(first->processIdentifier()), "");
        }
        // (The toolkit keeps a runtime folder of its own there when the
        // session names none.)
        for (const auto& entry : fs::directory_iterator(temporary)) {
            EXPECT_EQ(entry.path().filename().string().find("elmora"), std::string::npos) << entry.path();
        }
        EXPECT_EQ(storedSessions(dataHome)[name].value("phase", ""), "recording")
            << storedSessions(dataHome)[name].dump();
        EXPECT_TRUE(testing::recordingGrows(dataHome, name, 10s)) << "the first instance stopped recording";

        // One press: the first delivers its recording, and nothing else
        // starts one.
        toggle();
        nlohmann::json session;
        EXPECT_TRUE(eventually(
            [&] {
                session = storedSessions(dataHome)[name];
                return session.value("phase", "") == "delivered" &&
                       !trimmed(session.value("finalTranscript", "")).empty();
            },
            90s))
            << session.dump();
        // Whatever else the press started is on the drive once the program
        // has settled.
        testing::mainThreadSettles(first->processIdentifier(), 1s, 30s);
        EXPECT_EQ(storedSessions(dataHome).size(), before.size() + 1) << "the press made more than one session";
        first->signal(SIGTERM);
        EXPECT_EQ(first->waitForExit(15000), 0);
        // Whatever is left of a second program that ran beside the first.
        second.reset();
        ASSERT_TRUE(eventually([] { return !testing::dashboardIsShown(); }, 10s));
    }
}

// A launch while the running instance quits (with a recording to keep, on a
// slow drive) is not handed over to the instance that ends: it waits for
// the history and says that it waits. The first is held in its quit (a
// drive that does not answer), and either ends within the wait, when the
// launch runs, or outlasts it, when the launch says that Velmora is still
// quitting (not that it runs in another session) and ends; the next launch
// after the quit runs.
TEST_F(DictationDesktopTest, ALaunchWhileTheFirstInstanceQuitsWaitsForItAndSaysSo) {
    testing::prepareDictationHome(home, dataHome);
    const fs::path installed = installApplication({});
    const fs::path socket = runtime / "velmora" / "instance.socket";
    struct Case {
        const char* name;
        bool quitOutlastsTheWait;
    };
    const Case cases[] = {{"the quit ends within the wait", false}, {"the quit outlasts the wait", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto first = startProgram(installed, platform::testing::slowFsyncEnvironment(0.5));
        ASSERT_TRUE(eventually([] { return testing::dashboardIsShown(); }, 60s)) << "the dashboard never opened";
        const auto before = storedSessions(dataHome);
        ASSERT_TRUE(startRecording(first->processIdentifier())) << "the recording panel never showed";
        ASSERT_TRUE(testing::recordingOnTheDrive(dataHome, before, 4096 + 3200, 30s)) << "no recording on the drive";

        // The quit begins (the first stops listening at once) and is held.
        first->signal(SIGTERM);
        ASSERT_TRUE(eventually([&] { return !fs::exists(socket); }, 30s)) << "the first never began to quit";
        first->signal(SIGSTOP);
        const fs::path said = folder.path() / (std::string("second-") + std::to_string(&c - cases) + ".err");
        const auto second = startProgram(installed, {}, {}, said);
        const auto tells = [&](const std::string& key) {
            std::ifstream text(said);
            return std::string(std::istreambuf_iterator<char>(text), {}).find(englishText(key)) != std::string::npos;
        };
        EXPECT_TRUE(eventually([&] { return tells("app.waiting_for_quit"); }, 30s))
            << "the launch never said that it waits";
        if (c.quitOutlastsTheWait) {
            EXPECT_TRUE(eventually([&] { return tells("app.still_quitting"); }, 60s))
                << "the launch never said that Velmora is still quitting";
            EXPECT_FALSE(tells("app.already_running")) << "the launch took the quitting Velmora for another session";
            // The user reads it and closes it; the launch then ends.
            EXPECT_EQ(testing::answerMessageAndWaitForExit(*second, 30s), 1);
            EXPECT_FALSE(holdsTheHistory(second->processIdentifier(), dataHome));
        }
        first->signal(SIGCONT);
        EXPECT_EQ(first->waitForExit(60000), 0);
        if (c.quitOutlastsTheWait) {
            const auto next = startProgram(installed);
            EXPECT_TRUE(eventually([&] { return runsOnTheHistory(next->processIdentifier(), dataHome); }, 60s))
                << "the next launch never ran";
            next->signal(SIGTERM);
            EXPECT_EQ(next->waitForExit(30000), 0);
        } else {
            EXPECT_TRUE(eventually([&] { return runsOnTheHistory(second->processIdentifier(), dataHome); }, 60s))
                << "the launch during the quit never ran";
            EXPECT_EQ(second->waitForExit(0), std::nullopt);
            second->signal(SIGTERM);
            EXPECT_EQ(second->waitForExit(30000), 0);
        }
        ASSERT_TRUE(eventually([] { return !testing::dashboardIsShown(); }, 10s));
    }
}

// When the display the program runs on goes away (the desktop session
// ended under it) a moment after a dictation was delivered, on a drive slow
// to make writes durable, the program ends and lets go of the history, and
// what it delivered is kept: the saves still waiting for the drive are
// written before it ends (the toolkit ends the process from inside its event
// loop, where no quit runs). The next launch in a session that remains runs
// on the history and holds the session as delivered, with its text.
TEST_F(DictationDesktopTest, WhenItsDisplayEndsTheProgramKeepsWhatItDeliveredAndTheNextLaunchTakesOver) {
    routeSpeechToTheMicrophone();
    testing::prepareDictationHome(home, dataHome);
    const fs::path speech = folder.path() / "speech.wav";
    ASSERT_TRUE(commandOutput("espeak-ng -w '" + speech.string() +
                              "' 'hello world. this is a test of dictation. the weather is nice today.'"));
    // Without the worker of the local model the platform recognizer answers.
    const fs::path installed = installApplication({});
    platform::testing::XvfbTestServer ending;
    // Every flush takes two seconds: each save of the dictation's end (a
    // transcript, the record, the other transcript, each a file and its
    // folder to flush) waits behind the ones before it, so the last of them
    // reach the drive seconds after the delivery.
    std::vector<std::string> slowDrive = platform::testing::slowFsyncEnvironment(2.0);
    slowDrive.push_back("DISPLAY=" + ending.displayName());
    slowDrive.push_back("QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1");
    const auto first = startProgram(installed, slowDrive);
    // It runs once it listens for later launches.
    ASSERT_TRUE(eventually([&] { return fs::exists(runtime / "velmora" / "instance.socket"); }, 60s));
    environment.set("DISPLAY", ending.displayName());
    ASSERT_TRUE(eventually([&] { return !testing::shownDashboardOf(first->processIdentifier()).empty(); }, 60s));
    testing::mainThreadSettles(first->processIdentifier(), 1s, 60s);

    // The user dictates in that session, with no field to type into: the
    // text is delivered on the clipboard.
    const auto before = storedSessions(dataHome);
    ASSERT_TRUE(startRecording(first->processIdentifier(), ending)) << "the recording panel never showed";
    testing::StartedProgram speaker({"paplay", "--device=speech", speech.string()});
    EXPECT_EQ(speaker.waitForExit(30000), 0);
    std::this_thread::sleep_for(1500ms);
    testing::tapToggleShortcut(ending);
    // The delivery is said the moment the text is on the clipboard, in the
    // turn of the program's main thread that hands its saves to the drive.
    ASSERT_TRUE(saysItsTextIsOnTheClipboard(first->processIdentifier(), 90s)) << "the dictation was never delivered";
    environment.set("DISPLAY", xvfb.displayName());

    ending.stop();
    EXPECT_TRUE(first->waitForExit(60000).has_value()) << "the program outlived its display";
    // What it delivered is on the drive, whole.
    const auto stored = testing::sessionsAfter(dataHome, before);
    ASSERT_EQ(stored.size(), 1u) << "the dictation left " << stored.size() << " sessions";
    const std::string name = stored.begin()->first;
    const fs::path sessionFolder = dataHome / "Velmora" / "Sessions" / name;
    const nlohmann::json delivered = stored.begin()->second;
    EXPECT_EQ(delivered.value("phase", ""), "delivered") << delivered.dump();
    const std::string transcript = delivered.value("finalTranscript", "");
    EXPECT_FALSE(trimmed(transcript).empty()) << delivered.dump();
    EXPECT_TRUE(fs::is_regular_file(sessionFolder / "transcript-final.txt"));
    std::ifstream finalTranscript(sessionFolder / "transcript-final.txt");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(finalTranscript), {}), transcript);
    // No write was cut short before its rename.
    for (const auto& entry : fs::directory_iterator(sessionFolder)) {
        EXPECT_FALSE(entry.path().filename().string().ends_with(".tmp")) << entry.path();
    }

    const auto next = startProgram(installed);
    EXPECT_TRUE(eventually([&] { return runsOnTheHistory(next->processIdentifier(), dataHome); }, 60s))
        << "the next launch never ran";
    // Once it has read the history, the session is as delivered: not taken
    // up as one the program was cut short in.
    testing::mainThreadSettles(next->processIdentifier(), 1s, 60s);
    const nlohmann::json kept = storedSessions(dataHome)[name];
    EXPECT_EQ(kept.value("phase", ""), "delivered") << kept.dump();
    EXPECT_EQ(kept.value("finalTranscript", ""), transcript) << kept.dump();
    next->signal(SIGTERM);
    EXPECT_EQ(next->waitForExit(30000), 0);
}

// A sound server that hangs from before the launch (stopped in its tracks,
// its socket still taking connections): neither the launch of an existing
// user (the dashboard, the runtime's start) nor a new user's (the setup
// guide over it) nor a press asks it anything on the main thread. The
// questions go to threads of their own, and the windows come as at once.
TEST_F(DictationDesktopTest, ASoundServerThatHangsIsAskedNothingOnTheMainThread) {
    using Clock = std::chrono::steady_clock;
    const fs::path installed = installApplication({});
    struct Case {
        const char* name;
        bool existingUser;
    };
    // The fixture's home is a new user's until the second case makes it an
    // existing user's.
    const Case cases[] = {{"a new user's launch with the guide", false},
                          {"an existing user's launch and a press", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.existingUser) testing::prepareDictationHome(home, dataHome);
        const fs::path calls = folder.path() / ("sound-server-calls-" + std::to_string(&c - cases));
        ASSERT_TRUE(pulse.freeze(true));
        const auto launched = Clock::now();
        const auto program = startProgram(installed, platform::testing::desktopServiceCallsEnvironment(calls));
        const pid_t pid = program->processIdentifier();
        ASSERT_TRUE(showsAWindowWithin(pid, 60s)) << "no window came";
        std::cout << c.name << ": the first window after "
                  << std::chrono::duration<double>(Clock::now() - launched).count() << " s\n";
        if (c.existingUser) {
            testing::mainThreadSettles(pid, 1s, 30s);
            testing::tapToggleShortcut(xvfb);
        }
        // Longer than a question to the server waits for its answer.
        std::this_thread::sleep_for(8s);
        EXPECT_TRUE(testing::mainThreadSettles(pid, 1s, 30s)) << "the main thread never came back to its events";
        const auto asked =
            platform::testing::readDesktopServiceCalls(calls, platform::testing::DesktopService::soundServer);
        EXPECT_EQ(asked.fromTheMainThread, 0u) << "the main thread asked the sound server";
        EXPECT_GT(asked.fromOtherThreads, 0u) << "nothing asked the sound server";

        ASSERT_TRUE(pulse.freeze(false));
        program->signal(SIGTERM);
        EXPECT_EQ(program->waitForExit(30000), 0);
        ASSERT_TRUE(eventually([&] { return !testing::dashboardIsShown(); }, 10s));
    }
}

// A session bus whose accessibility service holds its name and does not
// answer, as a bus launcher that hangs does: neither a new user's launch
// (the setup guide over the dashboard, the service answering nothing at
// all) nor an existing user's (the dashboard, the runtime's start), a
// dictation's presses or the banner's request for accessibility (the
// service answering nothing about its switch) asks it anything on the main
// thread; the questions go to threads of their own, and the trust reads as
// missing. Once the service answers, as when the user switches
// accessibility on in the settings the banner opened, the trust follows:
// the banner goes. For the existing user the service tells the
// accessibility bus's address, where Qt's bridge, told to offer the tree
// whatever the switch says, shows the dashboard to the test.
TEST_F(DictationDesktopTest, AnAccessibilityBusThatHangsIsAskedNothingOnTheMainThread) {
    using Silence = platform::system::testing::AccessibilityServiceStandIn::Silence;
    ASSERT_TRUE(bus->enableAccessibility());
    const auto accessibilityBus = commandOutput("dbus-send --bus='" + bus->address() +
                                                "' --print-reply=literal --dest=org.a11y.Bus /org/a11y/bus "
                                                "org.a11y.Bus.GetAddress");
    ASSERT_TRUE(accessibilityBus && !trimmed(*accessibilityBus).empty()) << "the accessibility bus has no address";
    const fs::path installed = installApplication({});
    const std::string openSettings = englishText("dashboard.permission.macos");
    const auto bannerShows = [&](pid_t pid) {
        const auto button = platform::accessibility::testing::findControl(pid, "push button", openSettings);
        return button && button->showing;
    };
    struct Case {
        const char* name;
        bool existingUser;
        Silence silence;
    };
    // The fixture's home is a new user's until the second case makes it an
    // existing user's.
    const Case cases[] = {{"a new user's launch with the guide", false, Silence::altogether},
                          {"an existing user's launch, a dictation and the banner", true, Silence::aboutItsSwitch}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.existingUser) testing::prepareDictationHome(home, dataHome);
        platform::testing::DBusTestBus session;
        platform::system::testing::AccessibilityServiceStandIn service(
            session.address(), true, c.silence, c.existingUser ? trimmed(*accessibilityBus) : std::string());
        const fs::path calls = folder.path() / ("accessibility-bus-calls-" + std::to_string(&c - cases));
        std::vector<std::string> variables = platform::testing::desktopServiceCallsEnvironment(calls);
        variables.push_back("DBUS_SESSION_BUS_ADDRESS=" + session.address());
        variables.push_back("QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1");
        const auto program = startProgram(installed, variables);
        const pid_t pid = program->processIdentifier();
        ASSERT_TRUE(showsAWindowWithin(pid, 60s)) << "no window came";
        if (c.existingUser) {
            // Once the shortcut is grabbed (the launch is done), the user presses it.
            testing::mainThreadSettles(pid, 1s, 30s);
            ASSERT_TRUE(startRecording(pid)) << "the recording panel never showed";
            toggle();
            EXPECT_TRUE(eventually([&] { return !testing::recordingPanelIsShown(pid); }, 60s))
                << "the recording never ended";
            EXPECT_TRUE(eventually([&] { return bannerShows(pid); }, 30s)) << "the missing trust was never shown";
            ASSERT_TRUE(clickInDashboard(pid, "push button", openSettings)) << "the banner's button never showed";
        }
        // Longer than a question to the service waits for its answer.
        std::this_thread::sleep_for(5s);
        if (c.existingUser) {
            // While the request still looks for the trust, once a second.
            service.setSilence(Silence::none);
            EXPECT_TRUE(eventually([&] { return !bannerShows(pid); }, 20s)) << "the trust the service gives never came";
        }
        EXPECT_TRUE(testing::mainThreadSettles(pid, 1s, 30s)) << "the main thread never came back to its events";
        const auto asked =
            platform::testing::readDesktopServiceCalls(calls, platform::testing::DesktopService::accessibilityBus);
        EXPECT_EQ(asked.fromTheMainThread, 0u) << "the main thread asked the accessibility bus";
        EXPECT_GT(asked.fromOtherThreads, 0u) << "nothing asked the accessibility bus";

        program->signal(SIGTERM);
        EXPECT_EQ(program->waitForExit(30000), 0);
        ASSERT_TRUE(eventually([&] { return !testing::dashboardIsShown(); }, 10s));
    }
}

// The drive stops answering altogether just as a dictation is delivered,
// its last saves still under way (every flush slow): a quit then ends within
// its bound, letting go of the history, although the drive never answers
// again. Once the drive is back, the next launch finishes the session as the
// drive holds it: in the history, delivered or kept for a transcription with
// what it holds, in no middle phase, and with no write left half done.
TEST_F(DictationDesktopTest, AQuitWhileTheDriveAnswersNothingEndsAtItsBoundAndTheNextLaunchFinishesTheSession) {
    using Clock = std::chrono::steady_clock;
    routeSpeechToTheMicrophone();
    testing::prepareDictationHome(home, dataHome);
    const fs::path speech = folder.path() / "speech.wav";
    ASSERT_TRUE(commandOutput("espeak-ng -w '" + speech.string() + "' 'hello world. this is a test of dictation.'"));
    const fs::path installed = installApplication({});
    const fs::path gate = folder.path() / "the-drive-answers-nothing";
    std::vector<std::string> drive = platform::testing::slowFsyncEnvironment(2.0);
    for (std::string& variable : platform::testing::stalledWritesEnvironment(fs::canonical(dataHome), gate)) {
        drive.push_back(std::move(variable));
    }
    drive.push_back("QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1");
    const auto first = startProgram(installed, drive);
    ASSERT_TRUE(eventually([] { return testing::dashboardIsShown(); }, 60s)) << "the dashboard never opened";
    testing::mainThreadSettles(first->processIdentifier(), 1s, 60s);

    const auto before = storedSessions(dataHome);
    ASSERT_TRUE(startRecording(first->processIdentifier())) << "the recording panel never showed";
    const auto recording = testing::recordingOnTheDrive(dataHome, before, 4096 + 3200, 30s);
    ASSERT_TRUE(recording) << "no recording on the drive";
    const fs::path sessionFolder = dataHome / "Velmora" / "Sessions" / *recording;
    testing::StartedProgram speaker({"paplay", "--device=speech", speech.string()});
    EXPECT_EQ(speaker.waitForExit(30000), 0);
    std::this_thread::sleep_for(1500ms);
    toggle();
    // Said while the dictation's saves still wait for the drive.
    ASSERT_TRUE(saysItsTextIsOnTheClipboard(first->processIdentifier(), 90s)) << "the dictation was never delivered";

    std::ofstream{gate};
    const auto quitting = Clock::now();
    first->signal(SIGTERM);
    const auto status = first->waitForExit(60000);
    const double quit = std::chrono::duration<double>(Clock::now() - quitting).count();
    ASSERT_TRUE(status) << "the program still runs " << quit << " s after SIGTERM";
    EXPECT_EQ(*status, 0);
    std::cout << "The quit took " << quit << " s with the drive answering nothing.\n";
    // A write the drive never took: what the launch's repair is for.
    const auto halfDone = [&] {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(sessionFolder)) {
            const std::string name = entry.path().filename().string();
            if (name.ends_with(".tmp")) names.push_back(name);
        }
        return names;
    };
    EXPECT_FALSE(halfDone().empty()) << "the quit left no write to the drive";

    fs::remove(gate);
    const auto next = startProgram(installed);
    EXPECT_TRUE(eventually([&] { return runsOnTheHistory(next->processIdentifier(), dataHome); }, 60s))
        << "the next launch never ran";
    testing::mainThreadSettles(next->processIdentifier(), 1s, 60s);
    nlohmann::json session;
    EXPECT_TRUE(eventually(
        [&] {
            session = storedSessions(dataHome)[*recording];
            const std::string phase = session.is_object() ? session.value("phase", "") : "";
            return phase == "delivered" || phase == "recoverable";
        },
        30s))
        << "the session was left " << session.dump();
    if (session.value("phase", "") == "recoverable") {
        EXPECT_TRUE(fs::is_regular_file(sessionFolder / session.value("audioFileName", "audio.caf"))) << session.dump();
    }
    EXPECT_EQ(halfDone(), std::vector<std::string>{});
    next->signal(SIGTERM);
    EXPECT_EQ(next->waitForExit(30000), 0);
}

// The disk holding the history fills while the user speaks (a volume of its
// own for the history, in a mount namespace of the program's own, filled by
// the test): the audio kept is transcribed and copied as after any
// interrupted capture, the session leaves its recording phase, and its
// message names the full disk.
TEST_F(DictationDesktopTest, ADiskThatFillsWhileTheUserSpeaksCostsNoDictation) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting the history's volume needs root";
    const fs::path probe = folder.path() / "mount-probe";
    fs::create_directories(probe);
    if (!commandOutput("unshare --mount --propagation private -- mount -t tmpfs -o size=1M tmpfs '" + probe.string() +
                       "' 2>/dev/null")) {
        GTEST_SKIP() << "no private mount namespace with a tmpfs can be made here";
    }
    testing::prepareDictationHome(home, dataHome, "",
                                  fs::path(VELMORA_PARAKEET_FIXTURE_MODELS) / "parakeet-tdt-0.6b-v3");
    const fs::path installed = installApplication(VELMORA_PARAKEET_WORKER_TEST_FLAVOUR_PROGRAM);
    const fs::path sessions = dataHome / "Velmora" / "Sessions";
    fs::create_directories(sessions);

    // Room for the smallest recording the program starts (a quarter of
    // what is above its 256 MiB reserve must reach 128 MiB), little more.
    const auto program = startProgram("unshare", {},
                                      {"--mount", "--propagation", "private", "--", "/bin/sh", "-c",
                                       "mount -t tmpfs -o size=820M,mode=0700 tmpfs \"$0\" && exec \"$@\"",
                                       sessions.string(), installed.string()});
    // The program's own view of its files.
    const fs::path seen = fs::path("/proc") / std::to_string(program->processIdentifier()) / "root";
    const fs::path seenDataHome = seen / dataHome.relative_path();
    const fs::path seenSessions = seen / sessions.relative_path();

    ASSERT_TRUE(eventually([] { return testing::dashboardIsShown(); }, 20s)) << "the dashboard never opened";
    ASSERT_TRUE(startRecording(program->processIdentifier())) << "the recording panel never showed";
    const auto recording = testing::recordingOnTheDrive(seenDataHome, {}, 4096 + 32000, 20s);
    ASSERT_TRUE(recording) << "no second of recording on the drive";
    const std::string name = *recording;

    // Everything the volume has left goes to another file.
    {
        std::ofstream filler(seenSessions / "filler", std::ios::binary);
        const std::string chunk(1 << 20, 'x');
        while (filler.write(chunk.data(), static_cast<std::streamsize>(chunk.size()))) {
        }
    }

    nlohmann::json session;
    EXPECT_TRUE(eventually(
        [&] {
            session = storedSessions(seenDataHome)[name];
            return session.value("phase", "") == "recoverable" &&
                   !trimmed(session.value("finalTranscript", "")).empty();
        },
        90s))
        << session.dump();
    EXPECT_EQ(session.value("audioFileName", ""), "audio.caf") << session.dump();
    EXPECT_EQ(session.value("errorMessage", "").rfind("The disk is full.", 0), 0u) << session.dump();
    EXPECT_EQ(session.value("deliveryDescription", "").rfind("The disk is full.", 0), 0u) << session.dump();

    program->signal(SIGTERM);
    EXPECT_EQ(program->waitForExit(15000), 0);
}

// A first setup killed half-way: the program started in a home whose guide
// was completed but whose model is not installed, the download asked for on
// the dashboard, and the program and its worker killed while the model's
// first range is on its way from a hub on 127.0.0.1. The partial file is
// then kept as it was, damaged, or replaced by a link to a file elsewhere.
// Started again, the program goes on with the setup by itself, never
// follows the link, ends with the model installed, and its shortcut records.
TEST_F(DictationDesktopTest, ASetupKilledHalfWayGoesOnAtTheNextStartAndTheShortcutThenRecords) {
    using ipc::ParakeetModelVariant;
    ASSERT_TRUE(bus->enableAccessibility());
    routeSpeechToTheMicrophone();
    platform::testing::LoopbackHub hub;
    worker::testing::serveFixtureModels(hub, VELMORA_PARAKEET_FIXTURE_MODELS);
    std::vector<std::string> weights;
    for (const ParakeetModelVariant variant : {ParakeetModelVariant::v3Int8, ParakeetModelVariant::ultraInt8})
        weights.push_back(worker::testing::fixtureHubPath(variant, "Encoder.mlmodelc/weights/weight.bin"));
    const auto weightsRequested = [&] {
        for (const std::string& path : weights)
            if (!hub.requests(path).empty()) return true;
        return false;
    };
    const fs::path installed = installApplication(VELMORA_PARAKEET_WORKER_TEST_FLAVOUR_PROGRAM);
    const fs::path workerProgram = installed.parent_path() / "Helpers" / "VelmoraParakeetWorker";
    const std::vector<std::string> hubVariables{"VELMORA_PARAKEET_WORKER_TEST_HUB_URL=" + hub.baseURL(),
                                                "VELMORA_PARAKEET_WORKER_TEST_AVAILABLE_BYTES=2000000000",
                                                "QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1"};
    const fs::path models = dataHome / "Velmora" / "Models";
    const auto partialFile = [&]() -> std::optional<fs::path> {
        for (const ParakeetModelVariant variant : {ParakeetModelVariant::v3Int8, ParakeetModelVariant::ultraInt8}) {
            const fs::path partial =
                models / ipc::installationFolderName(variant) / "Encoder.mlmodelc" / "weights" / ".weight.bin.partial";
            std::error_code error;
            if (fs::symlink_status(partial, error).type() != fs::file_type::not_found) return partial;
        }
        return std::nullopt;
    };
    const auto modelInstalled = [&] {
        return ipc::ParakeetModelReadyMarker::findInstalled(models / "parakeet-ultra", ParakeetModelVariant::ultraInt8)
                   .has_value() ||
               ipc::ParakeetModelReadyMarker::findInstalled(models / "parakeet-tdt-0.6b-v3",
                                                            ParakeetModelVariant::v3Int8)
                   .has_value();
    };
    const fs::path elsewhere = folder.path() / "elsewhere.bin";
    const auto cases = velmora::worker::testing::partialFileChanges(elsewhere);
    // Slow enough that the first range is still on its way when the program
    // is killed; the next start is served at once. Each case scripts again
    // what the one before used up.
    std::vector<std::string> slowed = weights;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testing::prepareDictationHome(home, dataHome);
        fs::remove_all(models);
        hub.clearRequests();
        for (const std::string& path : slowed)
            hub.scriptFaults(path, {platform::testing::HubFault::normal().throttled(16, 500ms)});
        slowed.clear();
        {
            const auto program = startProgram(installed, hubVariables);
            ASSERT_TRUE(eventually([] { return testing::dashboardIsShown(); }, 20s)) << "the dashboard never opened";
            // The user clicks the setup card's button.
            ASSERT_TRUE(eventually(
                [&] {
                    const auto button = platform::accessibility::testing::findControl(
                        program->processIdentifier(), "push button", "Download Speech Model");
                    return button && button->enabled;
                },
                20s))
                << "no button to download the model";
            ASSERT_TRUE(clickInDashboard(program->processIdentifier(), "push button", "Download Speech Model"));
            ASSERT_TRUE(eventually(weightsRequested, 90s))
                << "the download never reached an encoder's weights (" << hub.requests().size() << " requests)";
            for (const std::string& path : weights)
                if (!hub.requests(path).empty()) slowed.push_back(path);
            const std::vector<pid_t> workers = processesRunning(workerProgram);
            program->signal(SIGKILL);
            EXPECT_EQ(program->waitForExit(10000), 128 + SIGKILL);
            for (const pid_t worker : workers) ::kill(worker, SIGKILL);
            ASSERT_TRUE(eventually([&] { return processesRunning(workerProgram).empty(); }, 10s));
        }
        const std::optional<fs::path> partial = partialFile();
        ASSERT_TRUE(partial) << "no partial file of the encoder's weights";
        EXPECT_EQ(fs::file_size(*partial), 0u) << "nothing of the first range was appended";
        c.change(*partial);
        hub.clearRequests();

        const auto program = startProgram(installed, hubVariables);
        EXPECT_TRUE(eventually(weightsRequested, 60s)) << "the setup did not go on at the start";
        ASSERT_TRUE(eventually(modelInstalled, 120s)) << "the model was never installed";
        EXPECT_FALSE(partialFile());
        if (fs::exists(elsewhere)) {
            std::ifstream kept(elsewhere, std::ios::binary);
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "not a model");
        }
        EXPECT_TRUE(startRecording(program->processIdentifier())) << "the shortcut starts no recording";
        toggle();
        program->signal(SIGTERM);
        EXPECT_EQ(program->waitForExit(30000), 0);
    }
}

// A history of two thousand delivered sessions (some weeks of use), the
// dashboard open on it: a dictation is delivered into the field, and the
// history's first rows, scrolled to, show the newest sessions, the new one
// first.
TEST_F(DictationDesktopTest, WithALongHistoryADictationIsDeliveredAndTheHistoryShowsTheNewestSessionsFirst) {
    ASSERT_TRUE(bus->enableAccessibility());
    routeSpeechToTheMicrophone();
    testing::prepareDictationHome(home, dataHome, "",
                                  fs::path(VELMORA_PARAKEET_FIXTURE_MODELS) / "parakeet-tdt-0.6b-v3");
    const auto history = testing::DeliveredSessionHistory::write(dataHome / "Velmora" / "Sessions", 2000);
    const fs::path speech = folder.path() / "speech.wav";
    ASSERT_TRUE(commandOutput("espeak-ng -w '" + speech.string() + "' 'hello world'"));
    const fs::path installed = installApplication(VELMORA_PARAKEET_WORKER_TEST_FLAVOUR_PROGRAM);

    auto window = openTextWindow();
    ASSERT_TRUE(window);
    const auto program = startProgram(installed, {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1"});
    ASSERT_TRUE(eventually([] { return testing::dashboardIsShown(); }, 20s)) << "the dashboard never opened";
    ASSERT_TRUE(goToTextWindow(window->pid()));
    testing::mainThreadSettles(program->processIdentifier(), 1s, 30s);

    const auto before = storedSessions(dataHome);
    toggle();
    nlohmann::json session;
    ASSERT_TRUE(sessionReaching(before, "recording", 30s, &session))
        << "no recording after the press: " << session.dump();
    testing::StartedProgram speaker({"paplay", "--device=speech", speech.string()});
    EXPECT_EQ(speaker.waitForExit(30000), 0);
    std::this_thread::sleep_for(1500ms);
    toggle();
    session = waitForSession(before, "delivered", 60s);
    ASSERT_FALSE(session.is_null());
    const std::string transcript = trimmed(session.value("finalTranscript", ""));
    ASSERT_FALSE(transcript.empty()) << session.dump();
    std::string field;
    EXPECT_TRUE(eventually([&] { return (field = lineEditText(window->pid())) == "Notes " + transcript; }, 15s))
        << "the field reads \"" << field << "\", the session holds \"" << transcript << "\"";

    // The user scrolls down to the history, the dashboard's last card, until
    // its first rows are in view.
    ASSERT_TRUE(scrollIntoView(program->processIdentifier(), "push button", englishText("history.collapse"), 0.5))
        << "the history never came into view";
    // The history's rows (each offers to copy its text) from the top of the
    // window down. A row shows its whole text once opened, which the user
    // does with a click on it; the list opens a new session's row itself.
    const auto rows = [&] {
        auto groups = platform::accessibility::testing::groupsHolding(program->processIdentifier(), "push button",
                                                                      englishText("common.copy"));
        std::erase_if(groups, [](const auto& group) { return !group.place.showing; });
        std::stable_sort(groups.begin(), groups.end(),
                         [](const auto& a, const auto& b) { return a.place.y < b.place.y; });
        return groups;
    };
    const auto textOf = [](const platform::accessibility::testing::AccessibleGroup& row) {
        for (const std::string& label : row.labels)
            if (const std::string text = withoutDirectionIsolates(label); !trimmed(text).empty()) return text;
        return std::string();
    };
    const std::string open = englishText("history.text.show");
    const std::vector<std::string> newest{transcript, history.sessions()[0].finalTranscript,
                                          history.sessions()[1].finalTranscript};
    std::vector<std::string> shown;
    for (std::size_t index = 0; index < newest.size(); ++index) {
        auto shownRows = rows();
        ASSERT_GT(shownRows.size(), index) << "the history shows " << shownRows.size() << " rows";
        if (textOf(shownRows[index]).empty()) {
            for (const auto& [control, place] : shownRows[index].controls)
                if (control.role == "push button" && control.name == open)
                    commandOutput("xdotool mousemove " + std::to_string(place.x + place.width / 2) + " " +
                                  std::to_string(place.y + place.height / 2) + " click 1");
        }
        std::string text;
        EXPECT_TRUE(eventually(
            [&] {
                shownRows = rows();
                text = shownRows.size() > index ? textOf(shownRows[index]) : "";
                return !text.empty();
            },
            10s))
            << "row " << index + 1 << " never showed its text";
        shown.push_back(text);
    }
    EXPECT_EQ(shown, newest) << "the history's first rows";

    program->signal(SIGTERM);
    EXPECT_EQ(program->waitForExit(30000), 0);
    window->terminate(2s);
}

// A recording of `lead` seconds of silence and then `seconds` of a steady
// tone, 16 kHz mono, which the worker's fixture model hears as words.
void writeTone(const fs::path& file, double lead, double seconds) {
    SF_INFO info{};
    info.samplerate = 16000;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* sound = sf_open(file.c_str(), SFM_WRITE, &info);
    ASSERT_NE(sound, nullptr) << sf_strerror(nullptr);
    std::vector<float> samples(static_cast<std::size_t>(lead * 16000), 0.0f);
    const auto tone = platform::testing::sine(440, 16000, static_cast<std::size_t>(seconds * 16000), 0.5f);
    samples.insert(samples.end(), tone.begin(), tone.end());
    sf_write_float(sound, samples.data(), static_cast<sf_count_t>(samples.size()));
    sf_close(sound);
}

// Where a stored recording holds a tone: its length, where the first sound
// starts and how long it lasts without a break, in seconds, in 10 ms steps.
struct ToneInRecording {
    double seconds = 0;
    std::optional<double> onset;
    double length = 0;
};

std::optional<ToneInRecording> toneIn(const fs::path& file) {
    SF_INFO info{};
    SNDFILE* sound = sf_open(file.c_str(), SFM_READ, &info);
    if (!sound) return std::nullopt;
    std::vector<float> frames(static_cast<std::size_t>(info.frames) * static_cast<std::size_t>(info.channels));
    const sf_count_t read = sf_readf_float(sound, frames.data(), info.frames);
    sf_close(sound);
    ToneInRecording found;
    found.seconds = static_cast<double>(read) / info.samplerate;
    const auto step = static_cast<sf_count_t>(info.samplerate / 100);
    bool sounding = false;
    for (sf_count_t start = 0; start + step <= read; start += step) {
        double energy = 0;
        for (sf_count_t frame = start; frame < start + step; ++frame) {
            const float sample = frames[static_cast<std::size_t>(frame * info.channels)];
            energy += static_cast<double>(sample) * sample;
        }
        // The tone's level is 0.35; what a sink plays of silence is 0.
        const bool loud = std::sqrt(energy / static_cast<double>(step)) > 0.1;
        if (loud && !found.onset) {
            found.onset = static_cast<double>(start) / info.samplerate;
            sounding = true;
        }
        if (!loud && sounding) sounding = false;
        if (loud && sounding) found.length += static_cast<double>(step) / info.samplerate;
    }
    return found;
}

// A drive slow to make writes durable (a busy disk, a home on the network,
// an SD card): every fsync of the program and of its worker takes as long
// as the case says. The user presses the shortcut, a tone sounds at once
// and stops after a few seconds, and the user presses again a few seconds
// later. The recording holds what the microphone heard from the press on,
// within 0.2 s, to the second press, and the words the worker hears in it
// are delivered into the field.
// A drive that is slow to flush, or that stops answering altogether for a
// while in the middle of a dictation.
struct SlowDrive {
    double fsyncSeconds = 0;
    // From `stallFrom` seconds after the press on, every write to the
    // history waits for `stallSeconds`.
    double stallFrom = 0;
    double stallSeconds = 0;
    // The second press comes this many seconds into the stall (none: after
    // it), and the words must reach the field before the drive answers.
    double stopInStall = 0;
};

class SlowDriveDictationTest : public DictationDesktopTest, public ::testing::WithParamInterface<SlowDrive> {};

TEST_P(SlowDriveDictationTest, TheRecordingHoldsWhatWasSaidFromThePressOnAndTheWordsAreDelivered) {
    using Clock = std::chrono::steady_clock;
    const SlowDrive drive = GetParam();
    constexpr double lead = 0.5;
    // The tone lasts past the stall, so that what is heard while the drive
    // does not answer is in it; with the stop pressed during the stall, up
    // to a second before the stop.
    const double toneSeconds = drive.stopInStall > 0    ? drive.stallFrom + drive.stopInStall - 1
                               : drive.stallSeconds > 0 ? drive.stallFrom + drive.stallSeconds + 2
                                                        : 2.5;
    // A sanitized build's program reaches its capture later after the press
    // (half a second under ThreadSanitizer on a quiet machine, a second more
    // on a loaded one).
    constexpr double slack = platform::foundation::sanitizedSlowdownFactor > 1 ? 2.0 : 0.2;
    ASSERT_TRUE(bus->enableAccessibility());
    routeSpeechToTheMicrophone();
    testing::prepareDictationHome(
        home, dataHome, R"(,"textSnippetsEntries":[{"shortcut":"hello world","replacement":"The weather is nice."}])",
        fs::path(VELMORA_PARAKEET_FIXTURE_MODELS) / "parakeet-tdt-0.6b-v3");
    const fs::path tone = folder.path() / "tone.wav";
    writeTone(tone, lead, toneSeconds);
    const fs::path installed = installApplication(VELMORA_PARAKEET_WORKER_TEST_FLAVOUR_PROGRAM);
    const fs::path probeFile = folder.path() / "captured-by-the-server.raw";
    double serverCaptured = 0;

    auto window = openTextWindow();
    ASSERT_TRUE(window);
    const fs::path flushes = folder.path() / "flushes";
    const fs::path gate = folder.path() / "drive-stalls";
    auto environment = platform::testing::slowFsyncEnvironment(drive.fsyncSeconds, flushes);
    fs::create_directories(dataHome / "Velmora" / "Sessions");
    for (std::string& variable :
         platform::testing::stalledWritesEnvironment(fs::canonical(dataHome / "Velmora" / "Sessions"), gate)) {
        environment.push_back(std::move(variable));
    }
    const auto program = startProgram(installed, environment);
    ASSERT_TRUE(eventually([] { return testing::dashboardIsShown(); }, 60s)) << "the dashboard never opened";

    // A worker that misses its start-up deadline on a machine far busier
    // than a desktop is answered by the platform recognizer, which says
    // nothing of what Parakeet makes of the recording: the dictation is made
    // again into a fresh field.
    nlohmann::json session;
    fs::path sessionFolder;
    const fs::path recording = folder.path() / "recording.caf";
    Clock::time_point pressed;
    Clock::time_point toneStarts;
    Clock::time_point stopped;
    bool deliveredWhileTheDriveStalled = false;
    for (int attempt = 1; attempt <= 3; ++attempt) {
        if (attempt > 1) {
            std::cerr << "attempt " << attempt - 1 << ": " << session.value("transcriptionFallbackReason", "") << "\n";
            ASSERT_TRUE(typeIntoTextWindow(*window, "Notes"));
        }
        ASSERT_TRUE(eventually([&] { return !testing::recordingPanelIsShown(program->processIdentifier()); }, 15s));
        ASSERT_TRUE(goToTextWindow(window->pid()));
        // A press before the launch is done reaches nobody; the user waits
        // until the program has settled, or for as long as users wait.
        testing::mainThreadSettles(program->processIdentifier(), 1s, 60s);

        const auto before = storedSessions(dataHome);
        toggle();
        pressed = Clock::now();
        // A second recording of the microphone from the press to the stop:
        // what the sound server captured in between, which on a busy machine
        // is less than the time between the presses (its virtual input falls
        // behind the clock).
        testing::StartedProgram probe({"sh", "-c",
                                       "exec parec --device=speech.monitor --raw --format=s16le --rate=16000 "
                                       "--channels=1 > \"$0\"",
                                       probeFile.string()});
        testing::StartedProgram speaker({"paplay", "--device=speech", tone.string()});
        toneStarts = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(lead));
        ASSERT_TRUE(sessionReaching(before, "recording", 60s, &session))
            << "no recording after the press: " << session.dump();
        const std::string name = session.value("id", "");
        // A second name for the file being recorded: whatever the program
        // does with it later (it finishes it in place and may let a silent
        // one go), the test reads what it recorded.
        sessionFolder = dataHome / "Velmora" / "Sessions" / name;
        fs::remove(recording);
        EXPECT_TRUE(eventually(
            [&] {
                std::error_code error;
                fs::create_hard_link(sessionFolder / "audio.partial.caf", recording, error);
                return !error;
            },
            10s))
            << "no recording on the drive";
        const auto seconds = [](double value) {
            return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(value));
        };
        const Clock::time_point stallEnds = pressed + seconds(drive.stallFrom + drive.stallSeconds);
        if (drive.stallSeconds > 0) {
            std::this_thread::sleep_until(pressed + seconds(drive.stallFrom));
            std::ofstream{gate};
            if (drive.stopInStall > 0) {
                std::this_thread::sleep_until(pressed + seconds(drive.stallFrom + drive.stopInStall));
            } else {
                std::this_thread::sleep_until(stallEnds);
                fs::remove(gate);
            }
        }
        EXPECT_EQ(speaker.waitForExit(60000), 0);
        // The second press comes six seconds after the first (after the
        // tone, with a stall), or a second after the recording showed if
        // that was later; or when the case says, during the stall.
        const auto last = drive.stopInStall > 0    ? seconds(drive.stallFrom + drive.stopInStall)
                          : drive.stallSeconds > 0 ? seconds(lead + toneSeconds + 1)
                                                   : Clock::duration(6s);
        std::this_thread::sleep_until(std::max<Clock::time_point>(pressed + last, Clock::now() + 1s));
        toggle();
        stopped = Clock::now();
        probe.signal(SIGTERM);
        EXPECT_TRUE(probe.waitForExit(30000)) << "the second recording did not end";
        std::error_code sizeError;
        serverCaptured = static_cast<double>(fs::file_size(probeFile, sizeError)) / (16000 * 2);
        if (drive.stopInStall > 0) {
            // The words come from what the program holds, while the drive
            // still holds the recording's writes; the record follows once it
            // answers.
            deliveredWhileTheDriveStalled =
                eventually([&] { return lineEditText(window->pid()) != "Notes"; }, 60s) && Clock::now() < stallEnds;
            std::this_thread::sleep_until(stallEnds);
            fs::remove(gate);
        }

        EXPECT_TRUE(eventually(
            [&] {
                session = storedSessions(dataHome)[name];
                const std::string phase = session.is_object() ? session.value("phase", "") : "";
                return phase == "delivered" || phase == "recoverable" || phase == "cancelled" ||
                       !fs::exists(sessionFolder);
            },
            90s))
            << "the dictation never ended: " << session.dump();
        if (!testing::parakeetMissedItsStart(session)) break;
    }
    EXPECT_FALSE(testing::parakeetMissedItsStart(session))
        << "the worker missed its start-up deadline in every attempt";
    if (drive.stopInStall > 0) {
        EXPECT_TRUE(deliveredWhileTheDriveStalled) << "the words waited for the drive";
    }

    const auto heard = toneIn(recording);
    ASSERT_TRUE(heard) << "no recording at " << recording;
    const auto seconds = [](auto duration) { return std::chrono::duration<double>(duration).count(); };
    EXPECT_TRUE(heard->onset) << "the tone is missing from the recording of " << heard->seconds << " s";
    if (heard->onset) {
        // Started later than the press by more than the slack, the
        // recording would hold the tone's start that much earlier.
        EXPECT_GE(*heard->onset, seconds(toneStarts - pressed) - slack)
            << "the recording starts " << seconds(toneStarts - pressed) - *heard->onset << " s after the press";
        EXPECT_GE(heard->length, toneSeconds - slack) << "of the tone's " << toneSeconds << " s";
    }
    // A second recording that failed would let any recording pass below.
    EXPECT_GT(serverCaptured, seconds(stopped - pressed) / 2)
        << "the second recording holds " << serverCaptured << " s of the " << seconds(stopped - pressed)
        << " s between the presses";
    // The program cannot hold more than the server captured; it must hold
    // all of that.
    EXPECT_GE(heard->seconds, std::min(seconds(stopped - pressed), serverCaptured) - slack)
        << "the recording of " << heard->seconds << " s ends before the second press, " << seconds(stopped - pressed)
        << " s after the first; the sound server captured " << serverCaptured << " s in between";

    ASSERT_TRUE(session.is_object()) << "the session is gone from the history";
    EXPECT_EQ(session.value("phase", ""), "delivered") << session.dump();
    EXPECT_EQ(session.value("finalTranscript", ""), "The weather is nice.") << session.dump();
    std::string field;
    EXPECT_TRUE(eventually([&] { return (field = lineEditText(window->pid())) == "Notes the weather is nice."; }, 15s))
        << "the field reads \"" << field << "\"";

    // What the user keeps waits for the drive; the messages between the
    // program and its workers, which nothing reads after either ends, never
    // do: on this drive a worker's start would otherwise miss its deadline.
    const auto flushed = platform::testing::readFlushedFiles(flushes);
    EXPECT_TRUE(std::any_of(flushed.begin(), flushed.end(), [&](const std::string& path) {
        return path.starts_with(sessionFolder.string());
    })) << "the session's files were never flushed";
    const std::string models = (dataHome / "Velmora" / "Models").string();
    EXPECT_TRUE(std::any_of(flushed.begin(), flushed.end(), [&](const std::string& path) {
        return path.starts_with(models);
    })) << "the model's ready marker was never flushed";
    for (const std::string& path : flushed) EXPECT_EQ(path.find("WorkerIPC"), std::string::npos) << path;

    program->signal(SIGTERM);
    EXPECT_EQ(program->waitForExit(30000), 0);
    window->terminate(2s);
}

INSTANTIATE_TEST_SUITE_P(
    FsyncDelays, SlowDriveDictationTest,
    ::testing::Values(SlowDrive{0.0}, SlowDrive{0.5}, SlowDrive{2.0}, SlowDrive{0.0, 3, 10}, SlowDrive{0.0, 3, 40, 15}),
    [](const ::testing::TestParamInfo<SlowDrive>& info) {
        const SlowDrive& drive = info.param;
        if (drive.stopInStall > 0) {
            return "WritesStall" + std::to_string(static_cast<int>(drive.stallSeconds)) + "sStopPressed" +
                   std::to_string(static_cast<int>(drive.stopInStall)) + "sIntoTheStall";
        }
        if (drive.stallSeconds > 0) {
            return "WritesStall" + std::to_string(static_cast<int>(drive.stallSeconds)) + "sMidDictation";
        }
        return drive.fsyncSeconds == 0
                   ? std::string("QuietDrive")
                   : "EveryFsync" + std::to_string(static_cast<int>(drive.fsyncSeconds * 1000)) + "ms";
    });

// A home on a slow network, the whole of it (a FUSE file system whose every
// call is answered 20 to 200 ms late, which takes reads and writes in
// pieces of 4 KiB and cannot allocate ahead): its settings, its models and
// its history. The user dictates twice into another program's field. Both
// presses record and both dictations are delivered by the local model, the
// first once the worker has read the model from the home, with no fallback
// to the platform recognizer; the quit ends within its bound, and the
// history holds both sessions.
TEST_F(DictationDesktopTest, OnAHomeSlowToAnswerEveryCallTwoDictationsAreDelivered) {
    ASSERT_TRUE(bus->enableAccessibility());
    routeSpeechToTheMicrophone();
    // Made on the real drive, then mounted slow where the program finds
    // its home.
    const fs::path network = folder.path() / "network";
    testing::prepareDictationHome(
        network, network / fs::relative(dataHome, home),
        R"(,"textSnippetsEntries":[{"shortcut":"hello world","replacement":"The weather is nice."}])",
        fs::path(VELMORA_PARAKEET_FIXTURE_MODELS) / "parakeet-tdt-0.6b-v3");
    std::string whyNot;
    auto slowHome = platform::testing::SlowHome::mount(network, home, whyNot);
    if (!slowHome) {
        GTEST_SKIP() << whyNot;
    }
    const fs::path speech = folder.path() / "speech.wav";
    ASSERT_TRUE(commandOutput("espeak-ng -w '" + speech.string() + "' 'hello world'"));
    const fs::path installed = installApplication(VELMORA_PARAKEET_WORKER_TEST_FLAVOUR_PROGRAM);

    auto window = openTextWindow();
    ASSERT_TRUE(window);
    const auto program = startProgram(installed);
    ASSERT_TRUE(eventually([] { return testing::dashboardIsShown(); }, 60s)) << "the dashboard never opened";
    ASSERT_TRUE(goToTextWindow(window->pid()));
    testing::mainThreadSettles(program->processIdentifier(), 1s, 60s);

    // As on a quiet drive, a worker that missed its start-up deadline makes
    // the two dictations again; each waits longer for the drive, the first
    // for the model read from it, a page at a time (proved, then loaded).
    dictateTwiceAfterAWord(program->processIdentifier(), *window, speech, 30s, 300s);

    // The quit waits for the history's saves a short while only, and the
    // end of the process for their writes.
    program->signal(SIGTERM);
    EXPECT_EQ(program->waitForExit(60000), 0);
    window->terminate(2s);
    std::size_t delivered = 0;
    for (const auto& [name, record] : storedSessions(dataHome)) {
        if (record.value("phase", "") == "delivered") ++delivered;
    }
    EXPECT_GE(delivered, 2u);
}

} // namespace
} // namespace velmora
