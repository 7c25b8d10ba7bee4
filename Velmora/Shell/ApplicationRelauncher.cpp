#include "Velmora/Shell/ApplicationRelauncher.h"

#include "platform/log/SystemLog.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string_view>
#include <thread>

extern char** environ;

namespace velmora {

namespace {

using Constants = ApplicationRelauncherConstants;

const platform::log::SystemLog& logger() {
    // Never destroyed: a thread still running as the process exits may log.
    static const platform::log::SystemLog* const log =
        new platform::log::SystemLog("com.velmora.app", "ApplicationRelauncher");
    return *log;
}

// What the process was started with.
struct Launch {
    bool remembered = false;
    std::vector<std::string> arguments;
    std::vector<std::string> environment;
    sigset_t blocked{};
    std::vector<int> ignoredSignals;
    // Which of the standard descriptors were open: a descriptor the run
    // opened under a free standard number is no standard stream of the new
    // image.
    bool standardOpen[3] = {true, true, true};
};

Launch& launch() {
    static Launch remembered;
    return remembered;
}

bool& scheduled() {
    static bool isScheduled = false;
    return isScheduled;
}

std::filesystem::path currentProgram() {
    std::error_code error;
    std::string path = std::filesystem::read_symlink("/proc/self/exe", error).string();
    // A program replaced under the running one (an update) reads so: the
    // one now at its path is started.
    constexpr std::string_view replaced = " (deleted)";
    if (path.ends_with(replaced)) path.erase(path.size() - replaced.size());
    return path;
}

void markCloseOnExec(int fd) {
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

// Descriptors the libraries opened without closing them on exec (and
// inherited ones) would reach the new image, and one image after another
// would pile them up.
void closeDescriptorsOnExec() {
    for (int fd = 0; fd < 3; ++fd) {
        if (!launch().standardOpen[fd]) markCloseOnExec(fd);
    }
    if (::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
    // Kernels before 5.11.
    DIR* folder = ::opendir("/proc/self/fd");
    if (!folder) return;
    const int own = ::dirfd(folder);
    while (const dirent* entry = ::readdir(folder)) {
        const int fd = std::atoi(entry->d_name);
        if (fd >= 3 && fd != own) markCloseOnExec(fd);
    }
    ::closedir(folder);
}

// The processes whose parent is this one, ended or not.
std::vector<pid_t> childProcesses() {
    std::vector<pid_t> children;
    const pid_t self = ::getpid();
    DIR* folder = ::opendir("/proc");
    if (!folder) return children;
    while (const dirent* entry = ::readdir(folder)) {
        const std::string_view name = entry->d_name;
        if (name.empty() || name.find_first_not_of("0123456789") != std::string_view::npos) continue;
        std::ifstream stat("/proc/" + std::string(name) + "/stat");
        std::string text;
        if (!std::getline(stat, text)) continue;
        // "pid (name) state ppid ...": the name may hold anything, the
        // last parenthesis closes it.
        const auto close = text.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        long parent = 0;
        if (std::sscanf(text.c_str() + close + 1, " %c %ld", &state, &parent) != 2) continue;
        if (parent == self) children.push_back(static_cast<pid_t>(std::atol(std::string(name).c_str())));
    }
    ::closedir(folder);
    return children;
}

// Reaps the children of `children` that have ended; answers those that
// still run.
std::vector<pid_t> reaped(const std::vector<pid_t>& children) {
    std::vector<pid_t> running;
    for (const pid_t child : children) {
        int status = 0;
        const pid_t result = ::waitpid(child, &status, WNOHANG);
        if (result == 0) running.push_back(child);
    }
    return running;
}

std::vector<pid_t> waitForChildren(std::vector<pid_t> children, std::chrono::steady_clock::duration grace) {
    const auto deadline = std::chrono::steady_clock::now() + grace;
    children = reaped(children);
    while (!children.empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        children = reaped(children);
    }
    return children;
}

// The new image knows nothing of the old one's children: a worker the quit
// could not end would run on beside the new image's own, and an ended one
// would stay unreaped.
void endChildren() {
    std::vector<pid_t> children = reaped(childProcesses());
    if (children.empty()) return;
    for (const pid_t child : children) ::kill(child, SIGTERM);
    children = waitForChildren(std::move(children), Constants::childrenGrace);
    for (const pid_t child : children) ::kill(child, SIGKILL);
    children = waitForChildren(std::move(children), Constants::killedChildrenGrace);
    for (const pid_t child : children) {
        logger().log(platform::log::LogType::error,
                     "Process " + std::to_string(child) + " of the old program did not end before the relaunch");
    }
}

void restoreLaunchSignals() {
    if (!launch().remembered) return;
    for (int number = 1; number < NSIG; ++number) {
        if (number == SIGKILL || number == SIGSTOP) continue;
        struct sigaction current {};
        if (::sigaction(number, nullptr, &current) != 0) continue;
        const bool ignoredAtLaunch = std::find(launch().ignoredSignals.begin(), launch().ignoredSignals.end(),
                                               number) != launch().ignoredSignals.end();
        const bool ignoredNow = !(current.sa_flags & SA_SIGINFO) && current.sa_handler == SIG_IGN;
        if (ignoredAtLaunch == ignoredNow) continue;
        struct sigaction restored {};
        restored.sa_handler = ignoredAtLaunch ? SIG_IGN : SIG_DFL;
        sigemptyset(&restored.sa_mask);
        ::sigaction(number, &restored, nullptr);
    }
    ::pthread_sigmask(SIG_SETMASK, &launch().blocked, nullptr);
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> result;
    for (std::string& text : strings) result.push_back(text.data());
    result.push_back(nullptr);
    return result;
}

} // namespace

std::function<std::filesystem::path()>& ApplicationRelauncher::programPath() {
    static std::function<std::filesystem::path()> path = [] { return currentProgram(); };
    return path;
}

std::function<void()>& ApplicationRelauncher::requestTermination() {
    static std::function<void()> request;
    return request;
}

bool ApplicationRelauncher::isScheduled() {
    return scheduled();
}

void ApplicationRelauncher::cancel() {
    scheduled() = false;
}

void ApplicationRelauncher::rememberLaunch(int argc, char** argv) {
    Launch& remembered = launch();
    remembered = Launch{};
    remembered.remembered = true;
    for (int index = 0; index < argc && argv[index]; ++index) remembered.arguments.emplace_back(argv[index]);
    for (char** variable = environ; variable && *variable; ++variable) remembered.environment.emplace_back(*variable);
    ::pthread_sigmask(SIG_SETMASK, nullptr, &remembered.blocked);
    for (int number = 1; number < NSIG; ++number) {
        struct sigaction current {};
        if (::sigaction(number, nullptr, &current) == 0 && !(current.sa_flags & SA_SIGINFO) &&
            current.sa_handler == SIG_IGN) {
            remembered.ignoredSignals.push_back(number);
        }
    }
    for (int fd = 0; fd < 3; ++fd) remembered.standardOpen[fd] = ::fcntl(fd, F_GETFD) >= 0;
}

ApplicationRelaunchPlan ApplicationRelauncher::plan(const std::filesystem::path& program,
                                                    const std::vector<std::string>& arguments) {
    return ApplicationRelaunchPlan{program, arguments};
}

void ApplicationRelauncher::relaunch() {
    if (scheduled()) return;
    scheduled() = true;
    if (requestTermination()) requestTermination()();
}

void ApplicationRelauncher::replaceProcessImage() {
    if (!scheduled()) return;
    scheduled() = false;
    std::vector<std::string> arguments = launch().arguments;
    const std::filesystem::path program = programPath() ? programPath()() : currentProgram();
    if (arguments.empty()) arguments.push_back(program.string());
    const ApplicationRelaunchPlan relaunchPlan = plan(program, arguments);
    std::vector<std::string> environment = launch().remembered ? launch().environment : std::vector<std::string>();
    if (!launch().remembered) {
        for (char** variable = environ; variable && *variable; ++variable) environment.emplace_back(*variable);
    }

    // Said to a terminal the program runs in too: the process it started
    // goes on with a new program.
    const std::string restart = "Velmora starts again as " + relaunchPlan.executableURL.string();
    logger().log(platform::log::LogType::info, restart);
    std::fprintf(stderr, "%s\n", restart.c_str());
    std::fflush(stderr);
    endChildren();
    closeDescriptorsOnExec();
    restoreLaunchSignals();
    std::vector<std::string> argumentTexts = relaunchPlan.arguments;
    std::vector<char*> argv = pointers(argumentTexts);
    std::vector<char*> envp = pointers(environment);
    ::execve(relaunchPlan.executableURL.c_str(), argv.data(), envp.data());
    const int error = errno;
    // The running image itself, which is there whatever became of its file.
    if (relaunchPlan.executableURL == currentProgram()) ::execve("/proc/self/exe", argv.data(), envp.data());
    logger().log(platform::log::LogType::error,
                 std::string("Could not schedule Velmora relaunch: ") + std::strerror(error));
}

} // namespace velmora
