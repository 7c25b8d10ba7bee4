#pragma once

#include "platform/testing/TemporaryDirectory.h"

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velmora::testing {

// A program started by a test, ended (and reaped) when the object goes.
// `environment` ("NAME=value") takes the place of the inherited variables of
// the same names; of a name given twice, the first holds. Its standard
// error goes to the file `standardError` where one is named (made anew), to
// nowhere otherwise.
class StartedProgram {
public:
    StartedProgram(const std::vector<std::string>& arguments, const std::vector<std::string>& environment = {},
                   const std::filesystem::path& standardError = {});
    ~StartedProgram();
    StartedProgram(const StartedProgram&) = delete;
    StartedProgram& operator=(const StartedProgram&) = delete;

    pid_t processIdentifier() const { return pid_; }
    // The exit status once the program has ended by itself within
    // `milliseconds`; nothing while it still runs.
    std::optional<int> waitForExit(int milliseconds);
    void signal(int number) const;

private:
    pid_t pid_ = -1;
    bool reaped_ = false;
};

// A window manager on the test's X server, as on a user's desktop: it
// keeps the active window and frames top-level windows. By default it gives
// a new window the focus as it maps it; some desktops are set not to.
class WindowManager {
public:
    struct Options {
        bool focusesNewWindows = true;
    };
    WindowManager() : WindowManager(Options{}) {}
    explicit WindowManager(Options options);

private:
    platform::testing::TemporaryDirectory configFolder_;
    StartedProgram openbox_;
};

// A home in which the first-run guide was completed and English is the
// dictation language, with `morePreferences` (JSON members, each led by a
// comma) in its preferences, and whose local model folder holds the ready
// marker an installation leaves: beside a copy of `modelFolder`, or alone
// when that is empty. `dataHome` is the home's application-support folder.
void prepareDictationHome(const std::filesystem::path& home, const std::filesystem::path& dataHome,
                          const std::string& morePreferences = "", const std::filesystem::path& modelFolder = {});

// Whether `condition` holds within `limit` (longer in a sanitized build),
// looked at every 50 ms.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit);

// The standard output of a command, trimmed, or nothing when it failed.
std::optional<std::string> commandOutput(const std::string& command);
// The X window the window manager reports as active ("0" for none).
std::string activeWindow();

// The user answers the message `program` shows (its shown window made
// active, `key` pressed: Return takes the default button, Escape the one
// that cancels), again until the program ends; its exit status once it
// ended within `limit`.
std::optional<int> answerMessageAndWaitForExit(StartedProgram& program, std::chrono::milliseconds limit,
                                               const std::string& key = "Return");

// The user answers the message `program` shows with `key`, once, and the
// program goes on; whether it showed one within `limit`.
bool answerMessage(StartedProgram& program, const std::string& key, std::chrono::milliseconds limit);

} // namespace velmora::testing
