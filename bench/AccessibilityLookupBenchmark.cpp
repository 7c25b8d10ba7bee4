// The frontmost application looked up through the accessibility helper,
// against the same look-up made in the process itself as the layer made it
// before (the library's cache off), and in the process with the cache kept
// and read fresh. On a private X server and session bus with a Qt text
// window and a GTK 3 window open.
//
//   velmora_accessibility_lookup_benchmark [--rounds R] [--lookups N] [--gtk 0|1]
//       [--labels L] [--stopped K] [--timeout SECONDS]
//   velmora_accessibility_lookup_benchmark --freezes TRIALS [--seconds S]
//
// The first form times N look-ups a round in a process of each way's own,
// the ways alternated round by round, and prints the median of the rounds'
// medians with the smallest and largest; with --gtk 0 only the Qt window is
// open (the earlier look-up freezes beside a GTK 3 window); --labels puts the
// GTK 3 window's entry after L labels, --stopped opens K more GTK 3 windows
// first and stops them (SIGSTOP), as hung programs are, and --timeout sets
// the messaging timeout of every look-up (the insertion's 0.15 s, say; the
// library's 0.8 s by default). The second starts TRIALS processes
// a way, each looking up without pause, opens a GTK 3 window once a
// process's first look-up answered and closes it after S seconds, and
// counts the processes whose look-ups stopped answering (none for 5 s).

#include "platform/accessibility/AtspiAccessibility.h"
#include "platform/accessibility/AtspiTree.h"
#include "platform/accessibility/testing/AccessibilityTestBus.h"
#include "platform/accessibility/testing/GtkTextWindow.h"
#include "platform/foundation/Subprocess.h"
#include "platform/testing/TemporaryDirectory.h"
#include "platform/testing/XvfbTestServer.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace atspi = platform::accessibility::atspi;
using platform::accessibility::AtspiAccessibility;

const char* const ways[] = {"in-process-cache-off", "in-process-read-fresh", "helper"};

// The earlier layer's look-up in this process: the applications read with
// the cache off (or kept and cleared), the first with an active window.
std::optional<int32_t> lookUpInProcess(bool cacheOff, AtspiAccessibility& kernel) {
    if (!atspi::connected()) return std::nullopt;
    atspi::GRef<AtspiAccessible> desktop(atspi_get_desktop(0));
    if (!desktop) return std::nullopt;
    std::vector<atspi::GRef<AtspiAccessible>> applications;
    if (cacheOff) {
        atspi_accessible_set_cache_mask(desktop.get(), ATSPI_CACHE_NONE);
        applications = atspi::childrenOf(desktop.get());
        for (auto& application : applications) atspi_accessible_set_cache_mask(application.get(), ATSPI_CACHE_NONE);
    } else {
        applications = atspi::applications();
    }
    for (auto& application : applications) {
        bool active = false;
        for (auto& window : atspi::childrenOf(application.get()))
            active = active || atspi::hasState(window.get(), ATSPI_STATE_ACTIVE);
        if (!active) continue;
        auto process = atspi::processOf(application.get());
        if (process && kernel.runningApplication(*process)) return process;
    }
    return std::nullopt;
}

// One way's process: `lookups` look-ups, each line its microseconds; with
// the count 0, look-ups until it is ended. GLib's context is iterated
// between look-ups, as Qt's event loop does.
int runWay(const std::string& way, long lookups) {
    AtspiAccessibility accessibility(platform::accessibility::testing::accessibilityHelperProgram());
    AtspiAccessibility kernel({});
    if (const char* timeout = std::getenv("LOOKUP_TIMEOUT")) {
        const double seconds = std::atof(timeout);
        accessibility.setSystemWideMessagingTimeout(seconds);
        if (atspi::connected()) atspi_set_timeout(static_cast<int>(seconds * 1000), -1);
    }
    for (long done = 0; lookups == 0 || done < lookups; ++done) {
        const auto start = Clock::now();
        std::optional<int32_t> found;
        if (way == "helper") {
            if (auto application = accessibility.frontmostApplication()) found = application->processIdentifier;
        } else {
            found = lookUpInProcess(way == "in-process-cache-off", kernel);
        }
        const auto took = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
        std::printf("%lld %d\n", static_cast<long long>(took), found ? 1 : 0);
        std::fflush(stdout);
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
    }
    return 0;
}

struct Child {
    pid_t process = -1;
    int output = -1;
};

Child startWay(const std::string& self, const std::string& way, long lookups) {
    int pipe[2];
    if (::pipe(pipe) != 0) std::abort();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipe[0]);
    std::string count = std::to_string(lookups);
    std::vector<char*> arguments = {const_cast<char*>(self.c_str()), const_cast<char*>("--way"),
                                    const_cast<char*>(way.c_str()), count.data(), nullptr};
    Child child;
    if (::posix_spawn(&child.process, self.c_str(), &actions, nullptr, arguments.data(), environ) != 0) std::abort();
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe[1]);
    child.output = pipe[0];
    return child;
}

// The next line of the child's output within `limit`; nothing when none came.
std::optional<std::string> nextLine(int output, std::string& pending, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (true) {
        if (auto end = pending.find('\n'); end != std::string::npos) {
            std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return std::nullopt;
        pollfd entry{output, POLLIN, 0};
        if (::poll(&entry, 1, static_cast<int>(left)) <= 0) continue;
        char buffer[4096];
        const ssize_t got = ::read(output, buffer, sizeof buffer);
        if (got <= 0) return std::nullopt;
        pending.append(buffer, static_cast<std::size_t>(got));
    }
}

void end(Child& child) {
    ::kill(child.process, SIGKILL);
    ::waitpid(child.process, nullptr, 0);
    ::close(child.output);
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

} // namespace

int main(int argc, char** argv) {
    const std::string self = "/proc/self/exe";
    if (argc == 4 && std::string(argv[1]) == "--way") return runWay(argv[2], std::atol(argv[3]));
    int rounds = 7;
    long lookups = 200;
    int freezes = 0;
    int seconds = 3;
    bool withGtk = true;
    int labels = 0;
    int stoppedWindows = 0;
    std::string timeout;
    for (int index = 1; index + 1 < argc; index += 2) {
        const std::string option = argv[index];
        if (option == "--rounds") rounds = std::atoi(argv[index + 1]);
        if (option == "--lookups") lookups = std::atol(argv[index + 1]);
        if (option == "--freezes") freezes = std::atoi(argv[index + 1]);
        if (option == "--seconds") seconds = std::atoi(argv[index + 1]);
        if (option == "--gtk") withGtk = std::atoi(argv[index + 1]) != 0;
        if (option == "--labels") labels = std::atoi(argv[index + 1]);
        if (option == "--stopped") stoppedWindows = std::atoi(argv[index + 1]);
        if (option == "--timeout") timeout = argv[index + 1];
    }
    const std::string program = std::filesystem::canonical(self).string();

    platform::testing::XvfbTestServer xvfb;
    platform::testing::TemporaryDirectory runtime;
    setenv("DISPLAY", xvfb.displayName().c_str(), 1);
    setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
    platform::accessibility::testing::AccessibilityTestBus bus;
    setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
    if (!bus.enableAccessibility()) return 1;
    platform::foundation::Subprocess::Options qt;
    qt.executable = ACCESSIBLE_TEXT_WINDOW;
    qt.arguments = {"Notes"};
    qt.environmentOverrides = {{"QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1"}, {"QT_QPA_PLATFORM", "xcb"}};
    auto qtWindow = platform::foundation::Subprocess::launch(qt);

    if (freezes > 0) {
        std::printf("| way | processes | look-ups | processes frozen |\n|---|---|---|---|\n");
        for (const char* way : ways) {
            int frozen = 0;
            long answered = 0;
            for (int trial = 0; trial < freezes; ++trial) {
                Child child = startWay(program, way, 0);
                std::string pending;
                bool stuck = !nextLine(child.output, pending, 30s);
                std::unique_ptr<platform::foundation::Subprocess> gtk;
                if (!stuck) {
                    ++answered;
                    gtk = platform::accessibility::testing::openGtkTextWindow(3);
                    const auto until = Clock::now() + std::chrono::seconds(seconds);
                    while (!stuck && Clock::now() < until) {
                        if (nextLine(child.output, pending, 5s)) {
                            ++answered;
                        } else {
                            stuck = true;
                        }
                    }
                    gtk->terminate(5s);
                }
                if (stuck) ++frozen;
                end(child);
            }
            std::printf("| %s | %d | %ld | %d |\n", way, freezes, answered, frozen);
            std::fflush(stdout);
        }
        qtWindow->terminate(5s);
        return 0;
    }

    // Hung programs: on the bus, then stopped.
    std::vector<std::unique_ptr<platform::foundation::Subprocess>> stopped;
    {
        AtspiAccessibility accessibility(platform::accessibility::testing::accessibilityHelperProgram());
        for (int window = 0; window < stoppedWindows; ++window) {
            stopped.push_back(platform::accessibility::testing::openGtkTextWindow(3));
            const auto until = Clock::now() + 30s;
            while (!accessibility.focusedElementOfApplication(stopped.back()->pid()) && Clock::now() < until) {
                std::this_thread::sleep_for(100ms);
            }
            stopped.back()->signal(SIGSTOP);
        }
    }
    if (!timeout.empty()) setenv("LOOKUP_TIMEOUT", timeout.c_str(), 1);
    std::unique_ptr<platform::foundation::Subprocess> gtkWindow;
    if (withGtk) gtkWindow = platform::accessibility::testing::openGtkTextWindow(3, false, labels);
    std::this_thread::sleep_for(3s);
    if (gtkWindow) gtkWindow->writeToStandardInput("focus\n");
    std::this_thread::sleep_for(1s);
    std::vector<std::vector<double>> medians(std::size(ways));
    std::vector<std::vector<double>> firsts(std::size(ways));
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t at = 0; at < std::size(ways); ++at) {
            // Alternated: the way that goes first moves round by round.
            const std::size_t way = (at + static_cast<std::size_t>(round)) % std::size(ways);
            Child child = startWay(program, ways[way], lookups + 1);
            // A way that froze answers no more: 10 s without a look-up ends it.
            std::string pending;
            std::vector<double> times;
            for (long line = 0; line <= lookups; ++line) {
                auto text = nextLine(child.output, pending, 10s);
                if (!text) break;
                const double microseconds = std::atof(text->c_str());
                if (line == 0) {
                    firsts[way].push_back(microseconds);
                } else {
                    times.push_back(microseconds);
                }
            }
            end(child);
            if (!times.empty()) medians[way].push_back(median(times));
        }
    }
    std::printf("| way | look-up, median of %d rounds (ms) | min–max of the rounds (ms) | first look-up, median (ms) |\n"
                "|---|---|---|---|\n",
                rounds);
    for (std::size_t way = 0; way < std::size(ways); ++way) {
        if (medians[way].empty()) {
            std::printf("| %s | no answer | | |\n", ways[way]);
            continue;
        }
        const auto [low, high] = std::minmax_element(medians[way].begin(), medians[way].end());
        std::printf("| %s | %.3f | %.3f–%.3f | %.1f |\n", ways[way], median(medians[way]) / 1000, *low / 1000,
                    *high / 1000, median(firsts[way]) / 1000);
    }
    if (gtkWindow) gtkWindow->terminate(5s);
    for (auto& window : stopped) {
        window->signal(SIGCONT);
        window->terminate(5s);
    }
    qtWindow->terminate(5s);
    return 0;
}
