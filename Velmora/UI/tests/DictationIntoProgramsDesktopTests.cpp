// Dictation into the programs people write in, as Debian ships them: the
// installed program on the desktop tests' private desktop (Xvfb, openbox,
// the accessibility bus on a private session bus, a sound server whose
// microphone hears "hello world", the Parakeet worker's test flavour with a
// snippet that makes "The weather is nice." of it), one press and one stop
// into each row's program, and what that program then holds, read as its
// user would see it: a terminal's program gets the bytes (a shell running
// `cat` into a file, the terminal's line discipline passing each byte at
// once), a browser's page shows its field in its title, an editor's or a
// toolkit window's field reads through AT-SPI. Each row prints its press →
// panel and stop → field times.

#include "DictationDesktopSupport.h"

#include "platform/accessibility/AtspiAccessibility.h"
#include "platform/accessibility/testing/GtkTextWindow.h"
#include "platform/foundation/Subprocess.h"
#include "platform/testing/Waiting.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace velmora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using platform::foundation::Subprocess;
using testing::commandOutput;
using testing::eventually;

// What the snippet makes of "hello world".
const std::string dictatedText = "The weather is nice.";

// A row's program as the test opened it: what reads what it holds, and the
// programs beside it. All of them end with it, the stopped ones let go on
// first.
struct OpenedProgram {
    OpenedProgram() = default;
    OpenedProgram(OpenedProgram&&) = default;
    OpenedProgram& operator=(OpenedProgram&&) = default;
    ~OpenedProgram() {
        for (const auto& other : stoppedBeside) other->signal(SIGCONT);
        for (const auto& other : stoppedBeside) other->terminate(5s);
        if (program) program->terminate(5s);
    }

    std::unique_ptr<Subprocess> program;
    // The process whose window the user dictates into.
    pid_t windowOwner = -1;
    // What the program holds in the field, nothing while that cannot be
    // read (no focused field, no file yet).
    std::function<std::optional<std::string>()> read;
    // What the field holds before and must hold after the dictation.
    std::string before;
    std::string after;
    // Programs that stay beside it, stopped once the user is in the row's
    // window.
    std::vector<std::unique_ptr<Subprocess>> stoppedBeside;
};

class DictationIntoProgramsDesktopTest;

struct ProgramRow {
    const char* name;
    // The Debian program the row needs, none for the test's own windows; a
    // row whose program the machine lacks is skipped.
    const char* program;
    std::function<OpenedProgram(DictationIntoProgramsDesktopTest&)> open;
};

// All of a file; nothing while it does not exist.
std::optional<std::string> fileText(const fs::path& file) {
    std::ifstream stream(file, std::ios::binary);
    if (!stream) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

// The text without the spaces around it: what comes before the caret in a
// terminal is not known, and a space either way is right there. Line breaks
// stay: one would have run the line.
std::string withoutSpacesAround(const std::string& text) {
    const auto first = text.find_first_not_of(' ');
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// The shown window of `owner` that the user dictates into: the largest, as
// a browser's or a terminal's helper windows are small or unmapped.
std::string shownWindowOf(pid_t owner) {
    const auto ids = commandOutput("xdotool search --onlyvisible --pid " + std::to_string(owner) + " 2>/dev/null");
    if (!ids) return "";
    std::istringstream lines(*ids);
    std::string id, largest;
    long largestArea = 0;
    while (std::getline(lines, id)) {
        const auto shape = commandOutput("xdotool getwindowgeometry --shell " + id + " 2>/dev/null");
        if (!shape) continue;
        const auto value = [&](const std::string& key) {
            const auto at = shape->find(key + "=");
            return at == std::string::npos ? 0L : std::stol(shape->substr(at + key.size() + 1));
        };
        if (value("WIDTH") * value("HEIGHT") > largestArea) {
            largestArea = value("WIDTH") * value("HEIGHT");
            largest = id;
        }
    }
    return largest;
}

class DictationIntoProgramsDesktopTest : public testing::X11DictationDesktop,
                                         public ::testing::WithParamInterface<ProgramRow> {
public:
    // A Debian program started as its user starts it from a launcher, in a
    // home of its own below the test's folder and a process group of its
    // own (a browser's or a terminal's children end with it); GTK programs
    // on X11 with their accessibility on.
    std::unique_ptr<Subprocess> startDebianProgram(const std::string& name, const std::vector<std::string>& command) {
        const fs::path programHome = folder.path() / (name + "-home");
        fs::create_directories(programHome);
        Subprocess::Options options;
        options.executable = command.front();
        options.arguments.assign(command.begin() + 1, command.end());
        options.environmentOverrides = {{"HOME", programHome.string()},
                                        {"XDG_CONFIG_HOME", (programHome / ".config").string()},
                                        {"XDG_DATA_HOME", (programHome / ".local" / "share").string()},
                                        {"XDG_CACHE_HOME", (programHome / ".cache").string()},
                                        {"GDK_BACKEND", "x11"},
                                        {"NO_AT_BRIDGE", "0"},
                                        {"GTK_A11Y", "atspi"}};
        options.newProcessGroup = true;
        return Subprocess::launch(std::move(options));
    }

    // A terminal running a shell that writes what it is sent into a file
    // of the test's, each byte as it comes (no line editing, no echo).
    OpenedProgram openTerminal(const std::string& name, std::vector<std::string> command) {
        const fs::path received = folder.path() / (name + ".received");
        command.push_back("stty -icanon -echo; exec cat > '" + received.string() + "'");
        OpenedProgram opened;
        opened.program = startDebianProgram(name, command);
        opened.windowOwner = opened.program->pid();
        opened.read = [received]() -> std::optional<std::string> {
            const auto text = fileText(received);
            if (!text) return std::nullopt;
            return withoutSpacesAround(*text);
        };
        opened.after = dictatedText;
        return opened;
    }

    // A program whose focused field reads through AT-SPI.
    OpenedProgram withAccessibleField(std::unique_ptr<Subprocess> program, const std::string& before) {
        OpenedProgram opened;
        if (!program) return opened;
        opened.windowOwner = program->pid();
        opened.program = std::move(program);
        // The field once found is read as its user reads it, by looking at
        // it: a search for the focus at every look would keep a long
        // window's toolkit busy all along, and every program's question
        // would wait behind the test's.
        opened.read = [this, pid = opened.windowOwner,
                       field = std::make_shared<std::shared_ptr<platform::accessibility::AccessibleElement>>()]()
            -> std::optional<std::string> {
            if (*field) {
                if (auto value = (*field)->value()) return value;
            }
            const auto element = accessibility.focusedElementOfApplication(pid);
            if (!element || (element->role() != "AXTextField" && element->role() != "AXTextArea")) return std::nullopt;
            *field = element;
            return element->value().value_or("");
        };
        opened.before = before;
        opened.after = before.empty() ? dictatedText : before + " the weather is nice.";
        return opened;
    }

    // The Qt text window, its line edit focused and holding "Notes".
    OpenedProgram openQtTextWindow() {
        std::string failure;
        auto window = openTextWindowHolding(ACCESSIBLE_TEXT_WINDOW, "Notes", failure);
        if (!window) ADD_FAILURE() << failure;
        return withAccessibleField(std::move(window), "Notes");
    }

    // An editor with a new document of the test's.
    OpenedProgram openEditor(const std::string& name, std::vector<std::string> command) {
        command.push_back((folder.path() / (name + ".txt")).string());
        return withAccessibleField(startDebianProgram(name, command), "");
    }

    // A local page whose text area, after `paragraphs` paragraphs, is
    // focused and whose title shows what the area holds: "[text]", "~[text]"
    // while the area or the page has no focus.
    fs::path pageWithAField(int paragraphs) {
        const fs::path page = folder.path() / "page.html";
        std::ofstream html(page);
        html << R"(<!DOCTYPE html><html><head><meta charset="utf-8"><title>~[]</title></head><body>)";
        for (int number = 1; number <= paragraphs; ++number) html << "<p>Paragraph " << number << "</p>";
        html << R"(<textarea id="field" rows="6" cols="60" autofocus></textarea>
<script>
const field = document.getElementById("field");
const show = () => {
  const focused = document.hasFocus() && document.activeElement === field;
  document.title = (focused ? "" : "~") + "[" + field.value + "]";
};
for (const event of ["input", "focus", "blur"]) field.addEventListener(event, show);
window.addEventListener("focus", show);
window.addEventListener("blur", show);
setInterval(show, 100);
field.focus();
</script></body></html>)";
        return page;
    }

    // A browser started with `command`, its page's field read off its
    // window's title.
    OpenedProgram openBrowser(const std::string& name, const std::vector<std::string>& command) {
        OpenedProgram opened;
        opened.program = startDebianProgram(name, command);
        opened.windowOwner = opened.program->pid();
        opened.read = [pid = opened.windowOwner]() -> std::optional<std::string> {
            const std::string window = shownWindowOf(pid);
            if (window.empty()) return std::nullopt;
            const std::string title = commandOutput("xdotool getwindowname " + window + " 2>/dev/null").value_or("");
            const auto close = title.rfind(']');
            if (title.rfind('[', 0) != 0 || close == std::string::npos) return std::nullopt;
            return title.substr(1, close - 1);
        };
        opened.after = dictatedText;
        return opened;
    }

    // Chromium, as Debian ships it, on a short page.
    OpenedProgram openChromium(bool accessibilityFlag) {
        std::vector<std::string> command = {"/usr/bin/chromium",
                                            "--user-data-dir=" + (folder.path() / "chromium-profile").string(),
                                            "--no-first-run",
                                            "--no-default-browser-check",
                                            "--disable-background-networking",
                                            "--disable-component-update",
                                            "--disable-sync",
                                            "--disable-quic",
                                            "--disable-gpu",
                                            "--password-store=basic",
                                            "--window-size=900,600"};
        // Chromium refuses to start as root inside its sandbox.
        if (::geteuid() == 0) command.push_back("--no-sandbox");
        if (accessibilityFlag) command.push_back("--force-renderer-accessibility");
        command.push_back("file://" + pageWithAField(0).string());
        return openBrowser("chromium", command);
    }

    // Firefox, as Debian ships it, on a long page: its blocks sit right
    // below the document, the field after 5,000 of them.
    OpenedProgram openFirefoxOnALongPage() {
        const fs::path profile = folder.path() / "firefox-profile";
        fs::create_directories(profile);
        // A first start's pages and questions would take the window.
        std::ofstream(profile / "user.js") << R"(user_pref("browser.shell.checkDefaultBrowser", false);
user_pref("browser.startup.homepage_override.mstone", "ignore");
user_pref("browser.aboutwelcome.enabled", false);
user_pref("datareporting.policy.dataSubmissionEnabled", false);
user_pref("toolkit.telemetry.reportingpolicy.firstRun", false);
user_pref("app.update.enabled", false);
user_pref("browser.tabs.warnOnClose", false);
)";
        return openBrowser("firefox", {"/usr/bin/firefox-esr", "--no-remote", "--new-instance", "--profile",
                                       profile.string(), "file://" + pageWithAField(5000).string()});
    }

    // The user goes to the row's window through the window manager until it
    // is the active window and its field can be read holding what it held
    // at the start; false when it never was within `limit`.
    bool goToProgram(const OpenedProgram& opened, std::chrono::milliseconds limit) {
        return eventually(
            [&] {
                const std::string window = shownWindowOf(opened.windowOwner);
                if (window.empty()) return false;
                if (testing::activeWindow() != window)
                    commandOutput("xdotool windowactivate --sync " + window + " 2>/dev/null");
                return testing::activeWindow() == window && opened.read() == opened.before;
            },
            limit);
    }

    struct TimedDictation {
        nlohmann::json session;
        std::optional<double> pressToPanel;
        std::optional<double> stopToField;
        std::string held;
    };

    // One dictation into the row's program, timed as its user meets it:
    // the press once the program's main thread waits for events (its
    // launch done) to the recording panel shown; the speech, a pause, then
    // the stop to the field holding what it must. The field is looked at
    // until it does, or for `afterTheEnd` once the session has ended.
    TimedDictation dictateTimed(pid_t program, const fs::path& speech, const OpenedProgram& opened,
                                std::chrono::milliseconds afterTheEnd) {
        TimedDictation result;
        const auto seconds = [](Clock::duration duration) { return std::chrono::duration<double>(duration).count(); };
        const auto before = testing::storedSessions(dataHome);
        testing::mainThreadSettles(program, 1s, 30s);
        // A press before the shortcut's grab reaches nobody: then no panel
        // shows and no session starts, and the user presses again.
        bool taken = false;
        for (int attempt = 0; attempt < 3 && !taken; ++attempt) {
            toggle();
            const auto pressed = Clock::now();
            const auto deadline = pressed + platform::testing::waitLimit(8s);
            while (Clock::now() < deadline) {
                if (testing::recordingPanelIsShown(program)) {
                    result.pressToPanel = seconds(Clock::now() - pressed);
                    taken = true;
                    break;
                }
                if (!testing::sessionsAfter(dataHome, before).empty()) {
                    // Taken, however slow its panel is.
                    taken = true;
                    if (eventually([&] { return testing::recordingPanelIsShown(program); }, 60s))
                        result.pressToPanel = seconds(Clock::now() - pressed);
                    break;
                }
                std::this_thread::sleep_for(10ms);
            }
        }
        if (!taken) return result;
        testing::StartedProgram speaker({"paplay", "--device=speech", speech.string()});
        speaker.waitForExit(30000);
        std::this_thread::sleep_for(1500ms);
        toggle();
        const auto stopped = Clock::now();
        const auto hardDeadline = stopped + platform::testing::waitLimit(90s);
        std::optional<Clock::time_point> ended;
        while (Clock::now() < hardDeadline) {
            const auto held = opened.read();
            if (held) result.held = *held;
            if (held == opened.after) {
                result.stopToField = seconds(Clock::now() - stopped);
                break;
            }
            for (const auto& [name, record] : testing::sessionsAfter(dataHome, before)) result.session = record;
            const std::string phase = result.session.is_object() ? result.session.value("phase", "") : "";
            if (!ended && (phase == "delivered" || phase == "recoverable" || phase == "cancelled"))
                ended = Clock::now();
            if (ended && Clock::now() - *ended > platform::testing::waitLimit(afterTheEnd)) break;
            std::this_thread::sleep_for(10ms);
        }
        // The session is delivered once the text is in.
        if (result.stopToField) sessionReaching(before, "delivered", afterTheEnd);
        for (const auto& [name, record] : testing::sessionsAfter(dataHome, before)) result.session = record;
        return result;
    }
};

// Ten GTK programs on the accessibility bus, stopped (SIGSTOP) beside the
// row's Qt window once the user is in it: they take the bus's messages and
// answer none.
OpenedProgram openBesideStoppedPrograms(DictationIntoProgramsDesktopTest& test) {
    std::vector<std::unique_ptr<Subprocess>> beside;
    for (int count = 0; count < 10; ++count) {
        auto other = platform::accessibility::testing::openGtkTextWindow(3);
        const pid_t pid = other->pid();
        EXPECT_TRUE(eventually([&] { return test.lineEditIsFocused(pid); }, 20s))
            << "the GTK program " << count << " never showed its focused field";
        beside.push_back(std::move(other));
    }
    OpenedProgram opened = test.openQtTextWindow();
    opened.stoppedBeside = std::move(beside);
    return opened;
}

const ProgramRow rows[] = {
    {"QtLineEdit", nullptr, [](DictationIntoProgramsDesktopTest& test) { return test.openQtTextWindow(); }},
    {"Gtk3EditorMousepad", "/usr/bin/mousepad",
     [](DictationIntoProgramsDesktopTest& test) {
         return test.openEditor("mousepad", {"/usr/bin/mousepad", "--disable-server"});
     }},
    {"Gtk4EditorGnomeTextEditor", "/usr/bin/gnome-text-editor",
     [](DictationIntoProgramsDesktopTest& test) {
         return test.openEditor("gnome-text-editor", {"/usr/bin/gnome-text-editor", "--standalone"});
     }},
    {"VteTerminalXfce4Terminal", "/usr/bin/xfce4-terminal",
     [](DictationIntoProgramsDesktopTest& test) {
         return test.openTerminal("xfce4-terminal",
                                  {"/usr/bin/xfce4-terminal", "--disable-server", "-x", "/bin/sh", "-c"});
     }},
    {"Xterm", "/usr/bin/xterm",
     [](DictationIntoProgramsDesktopTest& test) {
         return test.openTerminal("xterm", {"/usr/bin/xterm", "-e", "/bin/sh", "-c"});
     }},
    {"KittyWithoutAccessibility", "/usr/bin/kitty",
     [](DictationIntoProgramsDesktopTest& test) {
         return test.openTerminal("kitty", {"/usr/bin/kitty", "/bin/sh", "-c"});
     }},
    {"ChromiumWithItsAccessibilityFlag", "/usr/bin/chromium",
     [](DictationIntoProgramsDesktopTest& test) { return test.openChromium(true); }},
    {"ChromiumWithoutItsAccessibilityFlag", "/usr/bin/chromium",
     [](DictationIntoProgramsDesktopTest& test) { return test.openChromium(false); }},
    {"Gtk3EntryAfter5000Labels", nullptr,
     [](DictationIntoProgramsDesktopTest& test) {
         return test.withAccessibleField(platform::accessibility::testing::openGtkTextWindow(3, false, 5000), "");
     }},
    {"FirefoxTextAreaAfter5000Paragraphs", "/usr/bin/firefox-esr",
     [](DictationIntoProgramsDesktopTest& test) { return test.openFirefoxOnALongPage(); }},
    {"QtLineEditBeside10StoppedPrograms", nullptr, openBesideStoppedPrograms},
};

// What each row's program holds after one dictation into it. A worker that
// missed its start-up deadline on a machine far busier than a desktop (the
// platform recognizer answers in its place, which says nothing about the
// insertion) has the row made again with a fresh program, three times at
// most.
TEST_P(DictationIntoProgramsDesktopTest, TheDictatedTextArrives) {
    const ProgramRow& row = GetParam();
    if (row.program && ::access(row.program, X_OK) != 0) GTEST_SKIP() << row.program << " is not installed";
    const fs::path speech = folder.path() / "speech.wav";
    fs::path installed;
    ASSERT_NO_FATAL_FAILURE(installed = prepareHelloWorldDictation(speech));

    for (int attempt = 1; attempt <= 3; ++attempt) {
        OpenedProgram opened = row.open(*this);
        ASSERT_TRUE(opened.program);
        const auto program = startProgram(installed);
        ASSERT_TRUE(eventually([] { return testing::dashboardIsShown(); }, 20s)) << "the dashboard never opened";
        // The user goes back to the program and dictates there.
        ASSERT_TRUE(goToProgram(opened, 30s))
            << "the program's window never became active with its field reading \"" << opened.before
            << "\" (it reads \"" << opened.read().value_or("<nothing>") << "\")";
        for (const auto& other : opened.stoppedBeside) other->signal(SIGSTOP);

        const TimedDictation dictated = dictateTimed(program->processIdentifier(), speech, opened, 15s);
        if (testing::parakeetMissedItsStart(dictated.session)) {
            std::cerr << "attempt " << attempt << ": " << dictated.session.value("transcriptionFallbackReason", "")
                      << "\n";
            continue;
        }
        const auto shown = [](const std::optional<double>& seconds) {
            char text[32] = "never";
            if (seconds) std::snprintf(text, sizeof text, "%.2f s", *seconds);
            return std::string(text);
        };
        std::cout << row.name << ": press → panel " << shown(dictated.pressToPanel) << ", stop → field "
                  << shown(dictated.stopToField) << std::endl;
        if (dictated.pressToPanel) RecordProperty("pressToPanelSeconds", shown(dictated.pressToPanel));
        if (dictated.stopToField) RecordProperty("stopToFieldSeconds", shown(dictated.stopToField));
        EXPECT_TRUE(dictated.pressToPanel) << "the recording panel never showed";
        ASSERT_TRUE(dictated.session.is_object()) << "the press left no session";
        EXPECT_EQ(dictated.session.value("phase", ""), "delivered") << dictated.session.dump();
        EXPECT_EQ(dictated.session.value("finalTranscript", ""), dictatedText) << dictated.session.dump();
        EXPECT_TRUE(dictated.stopToField) << "the program holds \"" << dictated.held << "\" instead of \""
                                          << opened.after << "\"; the session: " << dictated.session.dump();
        for (const auto& other : opened.stoppedBeside) other->signal(SIGCONT);
        program->signal(SIGTERM);
        EXPECT_EQ(program->waitForExit(15000), 0);
        return;
    }
    ADD_FAILURE() << "the worker missed its start-up deadline in every attempt";
}

INSTANTIATE_TEST_SUITE_P(Programs, DictationIntoProgramsDesktopTest, ::testing::ValuesIn(rows),
                         [](const ::testing::TestParamInfo<ProgramRow>& info) { return info.param.name; });

} // namespace
} // namespace velmora
