#include "DesktopTestSupport.h"

#include "platform/accessibility/AtspiAccessibility.h"
#include "platform/accessibility/testing/AccessibilityTestBus.h"
#include "platform/foundation/Subprocess.h"
#include "platform/testing/PulseAudioTestServer.h"
#include "platform/testing/ScopedEnvironment.h"
#include "platform/testing/TemporaryDirectory.h"
#include "platform/testing/XvfbTestServer.h"
#include "worker-protocol/ParakeetIPCJSON.h"
#include "worker-protocol/ParakeetModelReadyMarker.h"
#include "worker-protocol/ParakeetRuntimeContract.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

namespace velmora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::foundation::Subprocess;
using testing::commandOutput;

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\n");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t\n") - first + 1);
}

// Whether the program shows its recording panel: a window of the panel's
// size among its shown windows.
bool panelIsShown(pid_t program) {
    const auto ids = commandOutput("xdotool search --onlyvisible --pid " + std::to_string(program) + " 2>/dev/null");
    if (!ids) return false;
    std::istringstream lines(*ids);
    std::string id;
    while (std::getline(lines, id)) {
        const auto shape = commandOutput("xdotool getwindowgeometry --shell " + id + " 2>/dev/null");
        if (shape && shape->find("WIDTH=460") != std::string::npos && shape->find("HEIGHT=90") != std::string::npos) {
            return true;
        }
    }
    return false;
}

// The history's sessions as the program stored them.
std::vector<nlohmann::json> storedSessions(const fs::path& dataHome) {
    std::vector<nlohmann::json> sessions;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(dataHome / "Velmora" / "Sessions", error)) {
        std::ifstream file(entry.path() / "metadata.json");
        if (!file) continue;
        try {
            sessions.push_back(nlohmann::json::parse(file));
        } catch (const nlohmann::json::exception&) {
            // Records are replaced atomically; an unreadable one is no session.
        }
    }
    return sessions;
}

// One dictation as a user makes it: a desktop with a window manager, the
// accessibility bus switched on and a sound server whose microphone hears
// synthesised speech; a text window with its line edit focused; the
// program started in a home in which the local model is installed; the
// toggle shortcut pressed twice.
class DictationDesktopTest : public ::testing::Test {
protected:
    DictationDesktopTest() : xvfb("1280x800x24") {
        environment.set("DISPLAY", xvfb.displayName());
        const fs::path runtime = folder.path() / "run";
        fs::create_directories(runtime);
        ::chmod(runtime.c_str(), 0700);
        // The accessibility bus keeps its socket in the runtime folder.
        environment.set("XDG_RUNTIME_DIR", runtime.string());
        bus = std::make_unique<platform::accessibility::testing::AccessibilityTestBus>();
        environment.set("DBUS_SESSION_BUS_ADDRESS", bus->address());
        environment.set("PULSE_SERVER", pulse.address());
        windowManager = std::make_unique<testing::WindowManager>();
        home = folder.path() / "home";
        dataHome = home / ".local" / "share";
    }

    // The microphone hears whatever plays into a null sink of its own.
    void routeSpeechToTheMicrophone() {
        ASSERT_EQ(pulse.pactl({"load-module", "module-null-sink", "sink_name=speech", "rate=16000", "channels=1"}), 0);
        ASSERT_EQ(
            pulse.pactl({"load-module", "module-loopback", "source=speech.monitor", "sink=discard", "latency_msec=20"}),
            0);
        ASSERT_EQ(pulse.pactl({"set-default-source", "speech.monitor"}), 0);
    }

    // A home in which the first-run guide was completed, English is the
    // dictation language, and the local model's folder holds the ready
    // marker an installation leaves.
    void prepareHome() {
        fs::create_directories(home / ".config" / "com.velmora.app");
        std::ofstream(home / ".config" / "com.velmora.app" / "preferences.json")
            << R"({"velmoraOnboardingCompletedV1":true,"dictationLanguage":"en-US",)"
            << R"("dictationLanguageWasExplicitlySelected":true})";
        const fs::path model = dataHome / "Velmora" / "Models" / "parakeet-tdt-0.6b-v3";
        fs::create_directories(model);
        ipc::ParakeetModelReadyMarker marker;
        marker.modelVariant = ipc::ParakeetModelVariant::v3Int8;
        marker.korvaneVersion = std::string(ipc::ParakeetRuntimeContract::korvaneVersion);
        marker.modelRepositoryRevision = std::string(ipc::modelRepositoryRevision(marker.modelVariant));
        marker.artifactManifestID = std::string(ipc::artifactManifestID(marker.modelVariant));
        marker.installedAt = platform::foundation::Date::now();
        ipc::ParakeetIPCJSON::writeAtomically(marker,
                                              model / std::string(ipc::readyMarkerFileNames(marker.modelVariant)[0]));
    }

    std::unique_ptr<Subprocess> openTextWindow() {
        Subprocess::Options options;
        options.executable = ACCESSIBLE_TEXT_WINDOW;
        options.arguments = {"Notes"};
        options.environmentOverrides = {{"QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1"}, {"QT_QPA_PLATFORM", "xcb"}};
        return Subprocess::launch(options);
    }

    // Whether the desktop reports the window's application frontmost with
    // its line edit focused.
    bool lineEditIsFocused(pid_t window) {
        const auto frontmost = accessibility.frontmostApplication();
        if (!frontmost || frontmost->processIdentifier != window) return false;
        const auto element = accessibility.focusedElementOfApplication(window);
        return element && element->role() == "AXTextField";
    }

    std::string lineEditText(pid_t window) {
        const auto element = accessibility.focusedElementOfApplication(window);
        return element ? element->value().value_or("") : "";
    }

    void toggle() {
        xvfb.sendKey("Alt_L", true);
        std::this_thread::sleep_for(50ms);
        xvfb.sendKey("Alt_L", false);
    }

    platform::testing::XvfbTestServer xvfb;
    platform::testing::TemporaryDirectory folder;
    platform::testing::ScopedEnvironment environment;
    fs::path home;
    fs::path dataHome;
    std::unique_ptr<platform::accessibility::testing::AccessibilityTestBus> bus;
    platform::testing::PulseAudioTestServer pulse;
    std::unique_ptr<testing::WindowManager> windowManager;
    platform::accessibility::AtspiAccessibility accessibility;
};

TEST_F(DictationDesktopTest, TheToggleShortcutPressedTwiceInsertsTheRecognisedTextAndKeepsTheSession) {
    ASSERT_TRUE(bus->enableAccessibility());
    routeSpeechToTheMicrophone();
    prepareHome();
    const fs::path speech = folder.path() / "speech.wav";
    ASSERT_TRUE(commandOutput("espeak-ng -w '" + speech.string() +
                              "' 'hello world. this is a test of dictation. the weather is nice today.'"));

    auto window = openTextWindow();
    ASSERT_TRUE(eventually([&] { return lineEditIsFocused(window->pid()); }, 20s))
        << "the line edit never had the focus";
    const std::string before = lineEditText(window->pid());

    testing::StartedProgram program({VELMORA_PROGRAM},
                                    {"HOME=" + home.string(), "XDG_CONFIG_HOME=" + (home / ".config").string(),
                                     "XDG_DATA_HOME=" + dataHome.string(), "QT_QPA_PLATFORM=xcb"});
    ASSERT_TRUE(eventually(
        [] { return commandOutput("xdotool search --onlyvisible --name '^Velmora$' 2>/dev/null").has_value(); }, 20s))
        << "the dashboard never opened";
    // The user goes back to the text window and dictates there.
    window->writeToStandardInput("activate\n");
    ASSERT_TRUE(eventually([&] { return lineEditIsFocused(window->pid()); }, 10s));

    // The shortcut is grabbed once the launch is done, and a press before
    // that reaches nobody: the user presses again when no panel shows.
    bool recording = false;
    for (int attempt = 0; attempt < 3 && !recording; ++attempt) {
        std::this_thread::sleep_for(1s);
        toggle();
        recording = eventually([&] { return panelIsShown(program.processIdentifier()); }, 8s);
    }
    ASSERT_TRUE(recording) << "the recording panel never showed";
    testing::StartedProgram speaker({"paplay", "--device=speech", speech.string()});
    EXPECT_EQ(speaker.waitForExit(30000), 0);
    toggle();

    std::vector<nlohmann::json> sessions;
    ASSERT_TRUE(eventually(
        [&] {
            sessions = storedSessions(dataHome);
            return sessions.size() == 1 && sessions[0].value("phase", "") == "delivered";
        },
        90s))
        << (sessions.empty() ? std::string("no session") : sessions[0].dump());
    const nlohmann::json& session = sessions[0];
    // A build tree holds no worker of the local model: Parakeet fails and
    // the platform recognizer answers in its place.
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

    program.signal(SIGTERM);
    EXPECT_EQ(program.waitForExit(15000), 0);
    window->terminate(2s);
}

} // namespace
} // namespace velmora
