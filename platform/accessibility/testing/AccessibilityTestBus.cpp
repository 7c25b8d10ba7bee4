#include "platform/accessibility/testing/AccessibilityTestBus.h"

#include "platform/testing/ChildProcess.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace platform::accessibility::testing {
namespace {

using namespace std::chrono_literals;

std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> result;
    for (std::string& text : texts) result.push_back(text.data());
    result.push_back(nullptr);
    return result;
}

// The stock session configuration, which lists the services that start on
// demand (the accessibility bus among them), letting root join too.
std::filesystem::path sessionConfigurationOpenToRoot(const std::filesystem::path& folder) {
    std::filesystem::path stock = "/usr/share/dbus-1/session.conf";
    if (!std::filesystem::exists(stock)) stock = "/etc/dbus-1/session.conf";
    const std::filesystem::path file = folder / "session.conf";
    std::ofstream(file) << R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN")"
                        << "\n \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                        << "<busconfig>\n  <include>" << stock.string() << "</include>\n"
                        << "  <policy context=\"default\"><allow user=\"root\"/></policy>\n</busconfig>\n";
    return file;
}

} // namespace

std::filesystem::path accessibilityHelperProgram() {
    return VELMORA_ACCESSIBILITY_HELPER;
}

AccessibilityTestBus::AccessibilityTestBus(std::optional<uid_t> user) {
    const std::filesystem::path socket = folder_ / "bus";
    address_ = "unix:path=" + socket.string();
    // The stock session configuration: it lists the services that start on
    // demand, the accessibility bus among them.
    std::vector<std::string> arguments = {"dbus-daemon", "--session", "--nofork", "--nopidfile",
                                          "--address=" + address_};
    // The daemon looks its user up: only a user the system lists can run it.
    gid_t group = 0;
    if (user) {
        passwd entry{};
        passwd* found = nullptr;
        std::vector<char> buffer(16384);
        if (::getpwuid_r(*user, &entry, buffer.data(), buffer.size(), &found) != 0 || !found) {
            throw std::runtime_error("the session bus's user " + std::to_string(*user) +
                                     " is not one the system lists");
        }
        group = found->pw_gid;
        arguments[1] = "--config-file=" + sessionConfigurationOpenToRoot(folder_.path()).string();
        // The user's daemon makes its socket in the bus's folder.
        if (::chown(folder_.path().c_str(), *user, group) != 0) {
            throw std::runtime_error("cannot give " + folder_.path().string() + " to the session's user");
        }
    }
    auto argv = pointers(arguments);
    const std::string logPath = (folder_ / "daemon.log").string();
    const int logFile = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (logFile < 0) throw std::runtime_error("cannot create " + logPath);
    // The accessibility bus and its registry are children of the daemon in
    // its process group; once the daemon ends they come to us to be reaped
    // rather than to an init that may not reap them.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    const pid_t parent = ::getpid();
    daemon_ = ::fork();
    if (daemon_ < 0) {
        ::close(logFile);
        throw std::runtime_error("fork failed for the D-Bus daemon");
    }
    if (daemon_ == 0) {
        ::setpgid(0, 0);
        if (user && (::setgroups(0, nullptr) != 0 || ::setgid(group) != 0 || ::setuid(*user) != 0)) ::_exit(125);
        // After the change of user, which clears it.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(126);
        ::dup2(logFile, STDOUT_FILENO);
        ::dup2(logFile, STDERR_FILENO);
        ::execvp("dbus-daemon", argv.data());
        ::_exit(127);
    }
    ::setpgid(daemon_, daemon_);
    ::close(logFile);
    // The socket's file is there once the daemon has bound it, a moment
    // before it listens: a busy machine can let a client in between.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!platform::testing::socketAcceptsConnections(socket)) {
        int status = 0;
        if (::waitpid(daemon_, &status, WNOHANG) == daemon_) {
            daemon_ = -1;
            std::ifstream log(logPath);
            throw std::runtime_error("The D-Bus daemon ended at start: " +
                                     std::string(std::istreambuf_iterator<char>(log), {}));
        }
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(-daemon_, SIGKILL);
            ::waitpid(daemon_, &status, 0);
            daemon_ = -1;
            throw std::runtime_error("The D-Bus daemon did not answer");
        }
        std::this_thread::sleep_for(10ms);
    }
}

AccessibilityTestBus::~AccessibilityTestBus() {
    if (daemon_ <= 0) return;
    const pid_t group = daemon_;
    ::kill(daemon_, SIGTERM);
    int status = 0;
    for (int attempt = 0; attempt < 200 && ::waitpid(daemon_, &status, WNOHANG) == 0; ++attempt) {
        std::this_thread::sleep_for(10ms);
    }
    ::kill(-group, SIGKILL);
    // The daemon and the services it started, whichever are still ours.
    for (int attempt = 0; attempt < 200; ++attempt) {
        const pid_t reaped = ::waitpid(-group, nullptr, WNOHANG);
        if (reaped < 0) break;
        if (reaped == 0) std::this_thread::sleep_for(10ms);
    }
}

bool AccessibilityTestBus::enableAccessibility() const {
    std::vector<std::string> arguments = {"dbus-send",
                                          "--bus=" + address_,
                                          "--print-reply",
                                          "--dest=org.a11y.Bus",
                                          "/org/a11y/bus",
                                          "org.freedesktop.DBus.Properties.Set",
                                          "string:org.a11y.Status",
                                          "string:IsEnabled",
                                          "variant:boolean:true"};
    auto argv = pointers(arguments);
    const pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) {
        // The reply is of no interest; an error says why the switch failed.
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        ::execvp("dbus-send", argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace platform::accessibility::testing
