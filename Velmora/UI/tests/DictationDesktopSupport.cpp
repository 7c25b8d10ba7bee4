/*
 * Gives desktop tests the steps of a dictation and turns steps that fail into failures of the
 * running test. The recording steps share one pattern: they take a snapshot of the stored
 * sessions, press the shortcut, and then look only for sessions missing from that snapshot. The
 * X11 constructor has to set the display before anything opens a window. A dictation then runs
 * from the first press through the played speech to the second press and the wait for the stored
 * record.
 */
#include "DictationDesktopSupport.h"

#include "platform/foundation/FileContents.h"
#include "platform/foundation/StringsTable.h"
#include "platform/foundation/Subprocess.h"
#include "platform/testing/XvfbTestServer.h"

#include <thread>

namespace velmora::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string englishText(const std::string& key) {
    // Read and parsed on the first call only; later calls share the table.
    static const auto table = platform::foundation::parseStringsTable(platform::foundation::readRegularFileContents(
        fs::path(VELMORA_BUILT_RESOURCE_FOLDER) / "en.lproj" / "Localizable.strings", 1 << 20));
    // An unknown key throws std::out_of_range instead of yielding an empty text that a test might
    // match by accident.
    return table.at(key);
}

std::filesystem::path DictationDesktop::installApplication(const std::filesystem::path& parakeetWorker) {
    return DictationDesktopSession::installApplication(VELMORA_PROGRAM, VELMORA_BUILT_RESOURCE_FOLDER, parakeetWorker);
}

nlohmann::json DictationDesktop::waitForSession(const std::map<std::string, nlohmann::json>& before,
                                                const std::string& phase, std::chrono::milliseconds limit) {
    nlohmann::json seen;
    const auto session = sessionReaching(before, phase, limit, &seen);
    if (!session) {
        ADD_FAILURE() << (seen.is_null() ? std::string("no session") : seen.dump());
        // This is a null JSON value, so callers test the result with is_null().
        return {};
    }
    return *session;
}

X11DictationDesktop::X11DictationDesktop(std::optional<uid_t> user) : DictationDesktop(user), xvfb(dictationDisplay()) {
    // The window manager started next needs the display to be set already.
    useX11Display(xvfb);
    windowManager = std::make_unique<WindowManager>();
}

std::unique_ptr<platform::foundation::Subprocess> X11DictationDesktop::openTextWindow(const std::string& text) {
    std::string failure;
    auto window = openTextWindowHolding(ACCESSIBLE_TEXT_WINDOW, text, failure);
    if (!window) ADD_FAILURE() << failure;
    return window;
}

std::unique_ptr<StartedProgram> X11DictationDesktop::startProgram(const fs::path& program,
                                                                  const std::vector<std::string>& more,
                                                                  const std::vector<std::string>& arguments,
                                                                  const fs::path& standardError) {
    return std::make_unique<StartedProgram>(programCommand(program, arguments), programEnvironment(more),
                                            standardError);
}

fs::path X11DictationDesktop::prepareHelloWorldDictation(const fs::path& speech) {
    // EXPECT rather than ASSERT, since gtest's fatal assertions cannot be used in a function that
    // returns a value; the later steps run even after a failure here.
    EXPECT_TRUE(bus->enableAccessibility());
    routeSpeechToTheMicrophone();
    prepareDictationHome(home, dataHome,
                         R"(,"textSnippetsEntries":[{"shortcut":"hello world","replacement":"The weather is nice."}])",
                         fs::path(VELMORA_PARAKEET_FIXTURE_MODELS) / "parakeet-tdt-0.6b-v3");
    EXPECT_TRUE(commandOutput("espeak-ng -w '" + speech.string() + "' 'hello world'"));
    return installApplication(VELMORA_PARAKEET_WORKER_TEST_FLAVOUR_PROGRAM);
}

bool X11DictationDesktop::startRecording(pid_t program) {
    return startRecording(program, xvfb);
}

bool X11DictationDesktop::startRecording(pid_t program, const platform::testing::XvfbTestServer& display) {
    // Taken before the first press, so that sessions from earlier dictations do not count as an
    // answer to it.
    const auto before = storedSessions(dataHome);
    const auto pressTaken = [&] { return !sessionsAfter(dataHome, before).empty(); };
    for (int attempt = 0; attempt < 3; ++attempt) {
        std::this_thread::sleep_for(1s);
        tapToggleShortcut(display);
        // Either sign ends the pressing. With neither, an attempt lasts about 1 s + 8 s, so three
        // give up after some 27 s; a press taken late in the last one still gets up to 60 s for
        // its panel.
        if (eventually([&] { return recordingPanelIsShown(program) || pressTaken(); }, 8s))
            return eventually([&] { return recordingPanelIsShown(program); }, 60s);
    }
    return false;
}

nlohmann::json X11DictationDesktop::dictate(pid_t program, const fs::path& speech,
                                            std::chrono::milliseconds deliveredWithin) {
    // Must precede the first press, or the new session would count as an old one and the wait at
    // the end would miss it.
    const auto before = storedSessions(dataHome);
    if (!startRecording(program)) {
        ADD_FAILURE() << "the recording panel never showed";
        return {};
    }
    StartedProgram speaker({"paplay", "--device=speech", speech.string()});
    // A failed playback does not return early, so the second press still ends the recording.
    EXPECT_EQ(speaker.waitForExit(30000), 0);
    // A moment's pause before the end, as users make: the recording
    // holds more than the words.
    std::this_thread::sleep_for(1500ms);
    toggle();
    return waitForSession(before, "delivered", deliveredWithin);
}

bool X11DictationDesktop::closeDashboard(pid_t program) {
    const std::string dashboard = shownDashboardOf(program);
    // The window's id goes into the command below, which needs one to act on.
    if (dashboard.empty()) {
        ADD_FAILURE() << "the program shows no dashboard";
        return false;
    }
    commandOutput("xdotool windowactivate --sync " + dashboard + " key --clearmodifiers alt+F4 2>/dev/null");
    if (!eventually([&] { return shownDashboardOf(program).empty(); }, 10s)) {
        ADD_FAILURE() << "the dashboard never closed";
        return false;
    }
    return true;
}

void X11DictationDesktop::toggle() {
    tapToggleShortcut(xvfb);
}

} // namespace velmora::testing
