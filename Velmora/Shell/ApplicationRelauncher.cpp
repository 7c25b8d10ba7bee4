#include "Velmora/Shell/ApplicationRelauncher.h"

#include "platform/log/SystemLog.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace velmora {

namespace {

// The helper reads the pipe on this descriptor until its end.
constexpr int waitDescriptor = 3;

const platform::log::SystemLog& logger() {
    static const platform::log::SystemLog log("com.velmora.app", "ApplicationRelauncher");
    return log;
}

std::filesystem::path currentProgram() {
    std::error_code error;
    return std::filesystem::read_symlink("/proc/self/exe", error);
}

} // namespace

const char* const ApplicationRelauncher::script = "/bin/cat <&3 >/dev/null 2>&1\n"
                                                  "exec 3<&-\n"
                                                  "exec \"$2\"";

std::optional<ApplicationRelauncher::HelperProcess>& ApplicationRelauncher::helperProcess() {
    static std::optional<HelperProcess> helper;
    return helper;
}

std::function<std::filesystem::path()>& ApplicationRelauncher::programPath() {
    static std::function<std::filesystem::path()> path = [] { return currentProgram(); };
    return path;
}

std::function<void()>& ApplicationRelauncher::requestTermination() {
    static std::function<void()> request;
    return request;
}

void ApplicationRelauncher::HelperProcess::terminate() {
    if (processIdentifier <= 0) return;
    // The helper leads its own session: the signal reaches its wait as well.
    ::kill(-processIdentifier, SIGTERM);
    ::kill(processIdentifier, SIGTERM);
    int status = 0;
    while (::waitpid(processIdentifier, &status, 0) < 0 && errno == EINTR) {
    }
    processIdentifier = -1;
    if (pipeWriter >= 0) ::close(pipeWriter);
    pipeWriter = -1;
}

ApplicationRelaunchPlan ApplicationRelauncher::plan(pid_t processIdentifier, const std::filesystem::path& program) {
    return ApplicationRelaunchPlan{
        "/bin/sh", {"-c", script, "velmora-relauncher", std::to_string(processIdentifier), program.string()}};
}

void ApplicationRelauncher::relaunch() {
    if (helperProcess()) return;
    const ApplicationRelaunchPlan relaunchPlan = plan(::getpid(), programPath() ? programPath()() : currentProgram());

    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        logger().log(platform::log::LogType::error,
                     std::string("Could not schedule Velmora relaunch: ") + std::strerror(errno));
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], waitDescriptor);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Its own session: the helper outlives this process and its terminal.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);

    std::vector<std::string> arguments{relaunchPlan.executableURL.string()};
    arguments.insert(arguments.end(), relaunchPlan.arguments.begin(), relaunchPlan.arguments.end());
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);

    pid_t helper = -1;
    const int result =
        ::posix_spawn(&helper, relaunchPlan.executableURL.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // This process keeps only the writing end, closed by the kernel when it ends.
    ::close(fds[0]);
    if (result != 0) {
        ::close(fds[1]);
        logger().log(platform::log::LogType::error,
                     std::string("Could not schedule Velmora relaunch: ") + std::strerror(result));
        return;
    }
    helperProcess() = HelperProcess{helper, fds[1]};
    if (requestTermination()) requestTermination()();
}

} // namespace velmora
