#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace velmora {

// The program and arguments the process is started again with.
struct ApplicationRelaunchPlan {
    std::filesystem::path executableURL;
    std::vector<std::string> arguments;

    bool operator==(const ApplicationRelaunchPlan&) const = default;
};

struct ApplicationRelauncherConstants {
    // What the children still running when the image is replaced (workers
    // the quit could not end) get to end after SIGTERM, and then after
    // SIGKILL before they are left.
    static constexpr auto childrenGrace = std::chrono::seconds(2);
    static constexpr auto killedChildrenGrace = std::chrono::seconds(1);
};

// Restarts the application for settings that only a new process reads. The
// restart keeps the process: whoever started the program (a session
// manager, a service unit, a terminal) keeps the process it started, and
// its signals still reach the program. The application is asked to quit
// through its normal quit path; once the quit has ended the event loop and
// the controller's work, the process replaces its program image with the
// program as it was started. Main thread only.
struct ApplicationRelauncher {
    // Schedules a relaunch unless one is scheduled already, and asks the
    // application to quit.
    static void relaunch();
    // A relaunch is scheduled and will happen once the quit is done.
    static bool isScheduled();
    // Drops a scheduled relaunch (the quit was refused), so that a later
    // quit ends the program.
    static void cancel();

    // What the process was started with (its arguments as given, before the
    // toolkit takes its own out of them, the environment, the blocked and
    // the ignored signals), which the new image is started with again. The
    // application's entry calls it first.
    static void rememberLaunch(int argc, char** argv);

    // The program the new image is (this program by default) and how the
    // application is asked to quit; set once at launch, and by tests.
    static std::function<std::filesystem::path()>& programPath();
    static std::function<void()>& requestTermination();

    static ApplicationRelaunchPlan plan(const std::filesystem::path& program, const std::vector<std::string>& arguments);

    // Replaces this process's program image as a scheduled relaunch asks:
    // every descriptor past the standard ones is closed by the exec (so
    // that the history's lock, the instance's socket, the display and sound
    // server connections and the workers' pipes go with the old image), the
    // children still running are ended and reaped, and the signals are as
    // at the launch. Returns only when no image could be started (logged),
    // the process then ending as a quit does.
    static void replaceProcessImage();
};

} // namespace velmora
