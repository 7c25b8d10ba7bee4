#pragma once

#include "platform/accessibility/AtspiAccessibility.h"
#include "platform/accessibility/testing/AccessibilityTestBus.h"
#include "platform/foundation/Subprocess.h"
#include "platform/testing/PulseAudioTestServer.h"
#include "platform/testing/ScopedEnvironment.h"
#include "platform/testing/TemporaryDirectory.h"

#include <nlohmann/json.hpp>

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::testing {
class XvfbTestServer;
}

namespace velmora::testing {

std::string trimmed(const std::string& text);
// The history's sessions as the program stored them, by folder name.
std::map<std::string, nlohmann::json> storedSessions(const std::filesystem::path& dataHome);
// The sessions stored since `before`: only the records of folders not in
// it are read, so that looking often at a long history costs little.
std::map<std::string, nlohmann::json> sessionsAfter(const std::filesystem::path& dataHome,
                                                    const std::map<std::string, nlohmann::json>& before);
// The bytes of the recording the session `name` is making on the drive, 0
// while there is none.
std::uintmax_t recordedBytes(const std::filesystem::path& dataHome, const std::string& name);
// The session after `before` in its recording phase whose recording on the
// drive holds more than `bytes`, once one does within `limit`; nothing
// when none did.
std::optional<std::string> recordingOnTheDrive(const std::filesystem::path& dataHome,
                                               const std::map<std::string, nlohmann::json>& before,
                                               std::uintmax_t bytes, std::chrono::milliseconds limit);
// Whether the recording of the session `name` grows within `limit`.
bool recordingGrows(const std::filesystem::path& dataHome, const std::string& name, std::chrono::milliseconds limit);
// Whether the platform recognizer answered the session because the
// Parakeet worker missed its start-up deadline (5 s, longer in a sanitized
// build), as it may on a machine far busier than a desktop; such a session
// says nothing of what Parakeet makes of the dictation.
bool parakeetMissedItsStart(const nlohmann::json& session);

// The recording panel's size on X11.
inline constexpr int recordingPanelWidth = 460;
inline constexpr int recordingPanelHeight = 90;

// What a dictation on a desktop needs besides the display: a runtime folder,
// the accessibility bus on a private session bus, a sound server whose
// microphone hears what plays into it, and a home for the program. A user
// of one kind of display starts the session's services once its display is
// set. Shared by the desktop tests and the benchmarks that drive the program
// as a user does.
//
// The runtime folder and the session bus are the process's, as a user's
// session has one: the field of another program is read through AT-SPI,
// whose library keeps its connections to the session bus and to the
// accessibility bus for the whole process, so a second session with buses
// of its own would go on asking the first one's ended buses. Each session
// has its own sound server, home and programs.
//
// The session may be another user's of the machine, where the tests run as
// root: then the process's runtime folder and buses are that user's (see
// AccessibilityTestBus), which the whole process must share, and the
// session's programs start as that user, in a home the test gives it.
class DictationDesktopSession {
public:
    // The session of `user`; the test's own when none.
    explicit DictationDesktopSession(std::optional<uid_t> user = std::nullopt);
    // What the program kept of the session's history for a next launch in
    // the machine's lasting temporary folder goes with the session.
    ~DictationDesktopSession();

    // The session on the X server `display`, also when the process runs
    // inside a Wayland session, with its session bus started.
    void useX11Display(const platform::testing::XvfbTestServer& display);
    // The private session bus with the accessibility services, started by
    // the process's first session with the environment it has then;
    // afterwards the session's programs use it.
    void startSessionBus();
    // The microphone hears whatever plays into a null sink of its own
    // ("speech"); false when the sound server refused.
    bool routeSpeechToTheMicrophone();
    // The program as installed: `program` in "bin", `resources` as its
    // shared data in "share/velmora", and in "bin/Helpers" the given
    // Parakeet worker (none when empty). For another user the resources are
    // copied: the build's folder may be one only its owner can enter.
    std::filesystem::path installApplication(const std::filesystem::path& program,
                                             const std::filesystem::path& resources,
                                             const std::filesystem::path& parakeetWorker);
    // The test's program `program` placed in the session's folder, where
    // the session's user reaches it too.
    std::filesystem::path placeProgram(const std::filesystem::path& program);
    // The session the program stores after `before`, once it reached the
    // phase `phase` within `limit`; nothing when none did, and then in
    // `lastSeen` (where given) the newest record seen, null for none.
    std::optional<nlohmann::json> sessionReaching(const std::map<std::string, nlohmann::json>& before,
                                                  const std::string& phase, std::chrono::milliseconds limit,
                                                  nlohmann::json* lastSeen = nullptr);
    // Whether the desktop reports the window's application frontmost with
    // its line edit focused.
    bool lineEditIsFocused(pid_t window);
    std::string lineEditText(pid_t window);

    // The variables of the program started as a user starts it in the
    // session's home, on X11, with `more` first (the first of two of one
    // name is the one a program reads); the worker's test flavour is kept
    // off the network unless they name a hub.
    std::vector<std::string> programEnvironment(const std::vector<std::string>& more = {}) const;
    // The command that starts `program` with `arguments` as the session's
    // user starts it.
    std::vector<std::string> programCommand(const std::filesystem::path& program,
                                            const std::vector<std::string>& arguments = {}) const;
    // Gives `path`, and all it holds, to the session's user (nothing for the
    // test's own session).
    void giveToUser(const std::filesystem::path& path) const;
    // Why the session's user cannot run the programs in `programs`, read
    // their sanitizer suppressions and its home; empty when it can, and
    // always for the test's own session.
    std::string whyTheUserCannotStart(const std::vector<std::filesystem::path>& programs) const;

    // On X11: the text window `program` (an accessible line edit holding
    // "Notes", which its standard input changes: "text <words>").
    static std::unique_ptr<platform::foundation::Subprocess> openTextWindow(const std::filesystem::path& program);
    // On X11: the text window `program` opened and gone to (see
    // goToTextWindow), its line edit holding `text` (typed in); nothing,
    // with what went wrong in `failure`, when it did not.
    std::unique_ptr<platform::foundation::Subprocess>
    openTextWindowHolding(const std::filesystem::path& program, const std::string& text, std::string& failure);
    // On X11: the user goes to the text window `window` (see goToTextWindow)
    // and its line edit then holds `text`, typed in; false when it did not
    // within 10 s.
    bool typeIntoTextWindow(platform::foundation::Subprocess& window, const std::string& text);
    // On X11: the user goes to the text window as users do, through the
    // window manager (a click, a switch of windows), until it is the
    // desktop's active window and its line edit the focused element in the
    // accessibility tree, which follows the window's own state a moment
    // later. A window's request for the focus is its program's, which the
    // window manager weighs against the other programs' requests.
    bool goToTextWindow(pid_t window);

    // The user whose session this is; none for the test's own.
    std::optional<uid_t> user;
    platform::testing::TemporaryDirectory folder;
    platform::testing::ScopedEnvironment environment;
    // The sanitizers' options of the user's programs (see
    // sanitizerOptionsReadableFrom), as NAME=value.
    std::vector<std::string> userSanitizerOptions;
    std::filesystem::path runtime;
    std::filesystem::path home;
    std::filesystem::path dataHome;
    platform::accessibility::testing::AccessibilityTestBus* bus = nullptr;
    platform::testing::PulseAudioTestServer pulse;
    platform::accessibility::AtspiAccessibility accessibility{platform::accessibility::testing::accessibilityHelperProgram()};
};

// The X server of the process's dictations: the accessibility bus, which is
// the process's (see DictationDesktopSession), marks the display it started
// on, so the sessions of one process share one display too; each keeps its
// own window manager.
platform::testing::XvfbTestServer& dictationDisplay();

// Taps the toggle shortcut (the left Alt key alone) as a user does: the
// press and, 50 ms later, the release, at which a lone modifier counts.
// Returns once the server has the release.
void tapToggleShortcut(const platform::testing::XvfbTestServer& display);

// On X11, whether the program shows its recording panel: a window of the
// panel's size among its shown windows.
bool recordingPanelIsShown(pid_t program);
// On X11, whether a window named as the dashboard is shown.
bool dashboardIsShown();
// On X11, the X window of the dashboard `program` shows: its shown window
// named as the dashboard other than its recording panel, which carries the
// same name. Empty when it shows none.
std::string shownDashboardOf(pid_t program);

// Whether the main thread of `program` waits in its event loop (blocked in
// poll or the like), as a program that has done what it was asked to does,
// rather than running or waiting for anything else (a drive, a lock).
bool mainThreadWaitsForEvents(pid_t program);
// Whether, within `limit`, the main thread of `program` waits for events
// for `quiet` without a break: what the program was doing (its launch, say)
// is done. Looked at every 10 ms.
bool mainThreadSettles(pid_t program, std::chrono::milliseconds quiet, std::chrono::milliseconds limit);

} // namespace velmora::testing
