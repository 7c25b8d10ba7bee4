#pragma once

#include "Velmora/UI/testing/DesktopTestSupport.h"
#include "Velmora/UI/testing/DictationDesktopSession.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::foundation {
class Subprocess;
}

namespace velmora::testing {

// The program's English text of `key`, as this build ships it.
std::string englishText(const std::string& key);

// A dictation's desktop (see DictationDesktopSession) for one test, with
// this build's program installed and the session's failures reported as
// the test's own. A fixture for one kind of display starts the session's
// services once its display is set.
class DictationDesktop : public ::testing::Test, public DictationDesktopSession {
protected:
    explicit DictationDesktop(std::optional<uid_t> user = std::nullopt) : DictationDesktopSession(user) {}

    void routeSpeechToTheMicrophone() { ASSERT_TRUE(DictationDesktopSession::routeSpeechToTheMicrophone()); }
    // The program as installed from this build, with the given Parakeet
    // worker in "bin/Helpers" (none when empty).
    std::filesystem::path installApplication(const std::filesystem::path& parakeetWorker);
    // The session the program stores after `before`, once it reached the
    // phase `phase` within `limit`; an empty record, and a failure of the
    // test, when none did.
    nlohmann::json waitForSession(const std::map<std::string, nlohmann::json>& before, const std::string& phase,
                                  std::chrono::milliseconds limit);
};

// One dictation as a user makes it: a desktop with a window manager, the
// accessibility bus switched on and a sound server whose microphone hears
// synthesised speech; a text window with its line edit focused; the
// program started in a home in which the local model is installed; the
// toggle shortcut pressed twice. On the X server of the process's
// dictations, of the session of `user` (the test's own when none).
class X11DictationDesktop : public DictationDesktop {
protected:
    explicit X11DictationDesktop(std::optional<uid_t> user = std::nullopt);

    // The text window, its line edit focused and holding `text`; nothing,
    // and a failure of the test, when it never was.
    std::unique_ptr<platform::foundation::Subprocess> openTextWindow(const std::string& text = "Notes");

    // The program started as the session's user starts it, from `program`
    // with `arguments`, in the prepared home, with `more` variables (which
    // take the place of those here), its standard error into the file
    // `standardError` where one is named; the worker's test flavour is kept
    // off the network unless they name a hub.
    std::unique_ptr<StartedProgram> startProgram(const std::filesystem::path& program,
                                                 const std::vector<std::string>& more = {},
                                                 const std::vector<std::string>& arguments = {},
                                                 const std::filesystem::path& standardError = {});

    // Presses the shortcut until the recording panel shows: it is grabbed
    // once the launch is done, and a press before that reaches nobody, so
    // the user presses again when no panel shows. A press the program took
    // has left a session at once, and another press would end that
    // recording: its panel is waited for instead, however slow it is.
    bool startRecording(pid_t program);
    // The same on `display`, the one the program shows its windows on (the
    // test's desktop tools look there too).
    bool startRecording(pid_t program, const platform::testing::XvfbTestServer& display);

    // The accessibility bus on, the microphone hearing what plays, "hello
    // world" spoken into `speech`, and the program installed with the
    // Parakeet worker's test flavour, whose fixture model (in the home)
    // hears just that, and a snippet that makes "The weather is nice." of
    // it; the installed program.
    std::filesystem::path prepareHelloWorldDictation(const std::filesystem::path& speech);

    // One dictation of the speech in `speech`: the shortcut pressed, the
    // speech played into the microphone, the shortcut pressed again. The
    // session it left once delivered within `deliveredWithin` of the second
    // press; an empty record when none was.
    nlohmann::json dictate(pid_t program, const std::filesystem::path& speech,
                           std::chrono::milliseconds deliveredWithin = std::chrono::seconds(90));

    // The user closes the dashboard `program` shows (Alt+F4 on it); the
    // program keeps running. False, and a failure of the test, when it
    // showed none or it never closed.
    bool closeDashboard(pid_t program);

    void toggle();

    platform::testing::XvfbTestServer& xvfb;
    std::unique_ptr<WindowManager> windowManager;
};

} // namespace velmora::testing
