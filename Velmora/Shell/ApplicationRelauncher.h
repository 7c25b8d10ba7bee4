#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velmora {

// The program and arguments of a relaunch helper.
struct ApplicationRelaunchPlan {
    std::filesystem::path executableURL;
    std::vector<std::string> arguments;

    bool operator==(const ApplicationRelaunchPlan&) const = default;
};

// Restarts the application for settings that only a new process reads: a
// detached shell waits until this process has ended and then starts the
// program again, and the application is asked to quit through its normal
// quit path. Main thread only.
struct ApplicationRelauncher {
    // The helper's script. It waits for the end of a pipe whose only writer
    // is this process: the pipe reaches its end when the process is gone,
    // whatever becomes of its process id afterwards.
    static const char* const script;

    // The running helper of a scheduled relaunch.
    struct HelperProcess {
        pid_t processIdentifier = -1;
        // This process's end of the helper's pipe.
        int pipeWriter = -1;
        // Ends the helper and its wait, so that no relaunch follows.
        void terminate();
    };

    // Schedules a relaunch unless one is scheduled already.
    static void relaunch();

    static std::optional<HelperProcess>& helperProcess();

    // The program the helper starts (this program by default) and how the
    // application is asked to quit; set once at launch, and by tests.
    static std::function<std::filesystem::path()>& programPath();
    static std::function<void()>& requestTermination();

    static ApplicationRelaunchPlan plan(pid_t processIdentifier, const std::filesystem::path& program);
};

} // namespace velmora
