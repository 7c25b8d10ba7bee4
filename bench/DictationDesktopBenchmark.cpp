// The installed program as a user meets it, with a long dictation history
// and on a drive slow to make writes durable: started on a private desktop
// (the desktop tests' X server, window manager, accessibility bus and sound
// server, a text window holding "Notes"), in a fresh home with the local
// model installed (the Parakeet worker's test flavour and its fixture model,
// which hears "hello world" in any sound) and a history of delivered
// sessions written as the session store writes them, spread over the last
// five days. Each run measures
//
//   first window   the program's start (exec) to its first window shown
//                  (mapped and viewable; the dashboard, which the launch
//                  shows)
//   press→panel    the toggle shortcut's key-up through XTest (the moment a
//                  lone modifier counts) to the recording panel shown
//   press→record   the same to the session's record reaching "recording"
//                  on the drive (seen through inotify)
//   stop→field     the second key-up to the dictated text in the text
//                  window's field, read through AT-SPI
//   quit           SIGTERM to the program's exit
//   peak memory    the program's VmHWM just before its exit
//   recorded       the recording's length against the time between the
//                  presses
//
// The press comes once the program's main thread waits for events (its
// launch done), the speech ("hello world") plays once the recording shows,
// and the second press comes --between seconds after the first (or a
// second after the speech, if that was later). Every measurement has its limit: a run that
// passes it is reported as hung there and ended, and later stages are not
// reached. A program whose resident memory passes --memory-cap is killed.
// A run whose text window failed, or whose dictation the platform
// recognizer answered in Parakeet's place, is a failed run: not hung, and
// without a stop→field figure (its failure says when after the stop that
// answer was delivered).
//
//   velmora_dictation_desktop_benchmark --installation NAME=PREFIX [--installation NAME=PREFIX ...]
//       [--sessions 0,300,2000,10000,50000] [--fsync 0.5,2] [--drive-gone] [--slow-home N] [--runs 5]
//       [--between 8] [--limit 60] [--memory-cap 2048] [--repeat-hung] [--dictations 1]
//       [--gtk-labels 0,5000]
//
// With --dictations N each run makes N dictations after its launch, the
// field set to "Notes" again before each, every one the press once the
// program has settled after the last: the later ones are the second press
// → text a user meets all day, with the worker (the test flavour, doing
// its real work on its fixture model) started and warm. With --gtk-labels,
// more conditions (an empty history on a quiet drive): the text window is
// a GTK 3 window whose entry comes after that many labels (0: a GTK 3
// window of the Qt window's size), and a field that never shows on the
// accessibility bus is dictated into all the same, its press measured, its
// text not. Such runs end with one more table: per window and tree, press
// → panel and stop → field of the first and of the later dictations.
//
// PREFIX is an installation made by bench/install-dictation-tree.sh
// (bin/Velmora, the worker's test flavour where the program finds its
// worker, fixture-models/). The conditions are each history size on a quiet
// drive and, with an empty history, each fsync delay (seconds; the quiet
// drive beside them): the program and its worker started with every fsync
// slowed by that much. Every round runs each condition once with each
// installation, the conditions in turn starting one later each round and
// the installations alternating, so that all meet the same machine. A
// condition that hung is not run again unless --repeat-hung. With
// --drive-gone, one more condition: with an empty history and every fsync
// slowed by 2 s, the drive holding the history stops answering altogether
// the moment the dictated text shows in the field (every write to it waits
// from then on), while the dictation's last saves are still under way; the
// quit is measured then, and once the drive is back the next launch (on a
// quiet drive) is given time to settle and the session's record is read:
// its phase and any write left half done (".tmp"). With --slow-home N, one
// more: with an empty history, the whole home (settings, models, history)
// on a network that answers every call 20 to 200 ms late (the FUSE file
// system of platform::testing::SlowHome), N dictations a run (at least
// two, in place of --dictations) made as --dictations makes them: the
// first one's stop→field, which waits for the model read from that home,
// and the later ones'. Ends with a Markdown table of medians with the
// lowest and highest run per table.

#include "BusyProcesses.h"
#include "ProcessorTier.h"
#include "Spread.h"

#include "Velmora/Sessions/testing/DeliveredSessionHistory.h"
#include "Velmora/UI/testing/DesktopTestSupport.h"
#include "Velmora/UI/testing/DictationDesktopSession.h"
#include "platform/accessibility/testing/GtkTextWindow.h"
#include "platform/foundation/Subprocess.h"
#include "platform/testing/SlowFsync.h"
#include "platform/testing/SlowHome.h"
#include "platform/testing/TemporaryDirectory.h"
#include "platform/testing/XvfbTestServer.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <nlohmann/json.hpp>
#include <sndfile.h>

#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using velmora::testing::DictationDesktopSession;

struct Installation {
    std::string name;
    fs::path prefix;
};

struct Condition {
    std::size_t sessions = 0;
    double fsyncSeconds = 0;
    bool driveGoneAtDelivery = false;
    // The window dictated into: the Qt text window, or with `gtkLabels` >= 0
    // a GTK 3 window whose entry comes after that many labels.
    int gtkLabels = -1;
    bool slowHome = false;
    bool operator<(const Condition& other) const {
        return std::tuple(sessions, fsyncSeconds, driveGoneAtDelivery, gtkLabels, slowHome) <
               std::tuple(other.sessions, other.fsyncSeconds, other.driveGoneAtDelivery, other.gtkLabels,
                          other.slowHome);
    }
};

struct Options {
    std::vector<Installation> installations;
    std::vector<std::size_t> sessions{0, 300, 2000, 10000, 50000};
    std::vector<double> fsyncSeconds{0.5, 2};
    int runs = 5;
    double between = 8;
    double limit = 60;
    double memoryCapMegabytes = 2048;
    bool repeatHung = false;
    bool driveGone = false;
    int dictations = 1;
    // The GTK 3 windows dictated into besides the Qt one, by their labels
    // before the entry.
    std::vector<int> gtkLabels;
    // Dictations a run on the slow home; none: no such condition.
    int slowHomeDictations = 0;
};

template <class Value>
std::vector<Value> listOf(const std::string& text, Value (*parse)(const std::string&)) {
    std::vector<Value> values;
    std::stringstream items(text);
    for (std::string item; std::getline(items, item, ',');)
        if (!item.empty()) values.push_back(parse(item));
    return values;
}

[[noreturn]] void usage(const char* program) {
    std::fprintf(stderr,
                 "usage: %s --installation NAME=PREFIX [--installation NAME=PREFIX ...]\n"
                 "       [--sessions 0,300,2000,10000,50000] [--fsync 0.5,2] [--drive-gone] [--slow-home N]\n"
                 "       [--runs 5] [--between 8] [--limit 60] [--memory-cap 2048] [--repeat-hung]\n"
                 "       [--dictations 1] [--gtk-labels 0,5000]\n",
                 program);
    std::exit(64);
}

Options parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        const auto value = [&]() -> std::string {
            if (i + 1 >= argc) usage(argv[0]);
            return argv[++i];
        };
        if (argument == "--installation") {
            const std::string named = value();
            const auto equals = named.find('=');
            if (equals == std::string::npos || equals == 0) usage(argv[0]);
            options.installations.push_back({named.substr(0, equals), fs::absolute(named.substr(equals + 1))});
        } else if (argument == "--sessions") {
            options.sessions = listOf<std::size_t>(
                value(), [](const std::string& t) -> std::size_t { return static_cast<std::size_t>(std::stoull(t)); });
        } else if (argument == "--fsync") {
            options.fsyncSeconds = listOf<double>(value(), [](const std::string& t) { return std::stod(t); });
        } else if (argument == "--runs") {
            options.runs = std::max(1, std::stoi(value()));
        } else if (argument == "--between") {
            options.between = std::max(2.0, std::stod(value()));
        } else if (argument == "--limit") {
            options.limit = std::max(5.0, std::stod(value()));
        } else if (argument == "--memory-cap") {
            options.memoryCapMegabytes = std::max(100.0, std::stod(value()));
        } else if (argument == "--repeat-hung") {
            options.repeatHung = true;
        } else if (argument == "--drive-gone") {
            options.driveGone = true;
        } else if (argument == "--slow-home") {
            options.slowHomeDictations = std::max(2, std::stoi(value()));
        } else if (argument == "--dictations") {
            options.dictations = std::max(1, std::stoi(value()));
        } else if (argument == "--gtk-labels") {
            options.gtkLabels = listOf<int>(value(), [](const std::string& t) { return std::max(0, std::stoi(t)); });
        } else {
            usage(argv[0]);
        }
    }
    if (options.installations.empty()) usage(argv[0]);
    for (const Installation& installation : options.installations) {
        if (!fs::exists(installation.prefix / "bin" / "Velmora") ||
            !fs::is_directory(installation.prefix / "fixture-models")) {
            std::fprintf(stderr, "%s: no installation made by bench/install-dictation-tree.sh\n",
                         installation.prefix.c_str());
            std::exit(66);
        }
    }
    return options;
}

// The program's own memory figures from /proc (kilobytes), 0 once it is
// gone.
std::int64_t statusKilobytes(pid_t pid, const char* key) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(key, 0) == 0) return std::stoll(line.substr(std::strlen(key)));
    return 0;
}

// The program's windows as the X server has them: every viewable window
// that names the program as its owner, under the root and the window
// manager's frames. Notified of every change of the root's children, so
// that a window is seen as it maps.
class ProgramWindows {
public:
    struct Shown {
        int width = 0;
        int height = 0;
    };

    explicit ProgramWindows(const std::string& displayName) : display_(XOpenDisplay(displayName.c_str())) {
        if (!display_) throw std::runtime_error("cannot open the display " + displayName);
        // Windows come and go while they are asked about.
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        ownerAtom_ = XInternAtom(display_, "_NET_WM_PID", False);
        XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask);
        XFlush(display_);
    }
    ~ProgramWindows() { XCloseDisplay(display_); }
    ProgramWindows(const ProgramWindows&) = delete;
    ProgramWindows& operator=(const ProgramWindows&) = delete;

    // Whether anything changed among the root's children since the last
    // call; at most `wait` is waited for a change.
    bool changed(std::chrono::milliseconds wait) {
        bool any = false;
        const auto until = Clock::now() + wait;
        while (true) {
            while (XPending(display_) > 0) {
                XEvent event;
                XNextEvent(display_, &event);
                any = true;
            }
            if (any || Clock::now() >= until) return any;
            std::this_thread::sleep_for(2ms);
        }
    }

    std::vector<Shown> shownWindowsOf(pid_t pid) {
        std::vector<Shown> shown;
        visit(DefaultRootWindow(display_), pid, 0, shown);
        return shown;
    }

private:
    void visit(Window window, pid_t pid, int depth, std::vector<Shown>& shown) {
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display_, window, &root, &parent, &children, &count)) return;
        for (unsigned index = 0; index < count; ++index) {
            XWindowAttributes attributes{};
            if (!XGetWindowAttributes(display_, children[index], &attributes) || attributes.map_state != IsViewable)
                continue;
            if (ownerOf(children[index]) == pid) shown.push_back({attributes.width, attributes.height});
            if (depth < 2) visit(children[index], pid, depth + 1, shown);
        }
        if (children) XFree(children);
    }

    pid_t ownerOf(Window window) {
        Atom type = 0;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        pid_t owner = 0;
        if (XGetWindowProperty(display_, window, ownerAtom_, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after,
                               &data) == Success &&
            data && format == 32 && items == 1)
            owner = static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data));
        if (data) XFree(data);
        return owner;
    }

    Display* display_;
    Atom ownerAtom_ = 0;
};

// The history's new sessions as they reach the drive: a folder made below
// the root, its record replaced in it. The first moment each phase was seen,
// per session.
class SessionWatch {
public:
    explicit SessionWatch(const fs::path& root) : root_(root), inotify_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        fs::create_directories(root);
        inotify_add_watch(inotify_, root.c_str(), IN_CREATE | IN_MOVED_TO | IN_ONLYDIR);
    }
    ~SessionWatch() { ::close(inotify_); }
    SessionWatch(const SessionWatch&) = delete;
    SessionWatch& operator=(const SessionWatch&) = delete;

    void update() {
        alignas(inotify_event) char buffer[16384];
        while (true) {
            const ssize_t length = ::read(inotify_, buffer, sizeof buffer);
            if (length <= 0) return;
            for (ssize_t at = 0; at < length;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                const std::string name = event->len > 0 ? event->name : "";
                if (const auto folder = folders_.find(event->wd); folder != folders_.end()) {
                    if (name == "metadata.json") readRecord(folder->second);
                } else if ((event->mask & IN_ISDIR) && name.size() == 36) {
                    const fs::path folder = root_ / name;
                    const int watch = inotify_add_watch(inotify_, folder.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE);
                    if (watch >= 0) folders_[watch] = name;
                    newest_ = name;
                    // The record may have come before the watch.
                    readRecord(name);
                }
            }
        }
    }

    // When the newest session was first seen in `phase`.
    std::optional<Clock::time_point> reached(const std::string& phase) const {
        const auto session = phases_.find(newest_);
        if (session == phases_.end()) return std::nullopt;
        const auto found = session->second.find(phase);
        if (found == session->second.end()) return std::nullopt;
        return found->second;
    }
    const nlohmann::json& newestRecord() const {
        static const nlohmann::json none;
        const auto found = records_.find(newest_);
        return found == records_.end() ? none : found->second;
    }
    fs::path newestFolder() const { return newest_.empty() ? fs::path() : root_ / newest_; }

private:
    void readRecord(const std::string& name) {
        std::ifstream file(root_ / name / "metadata.json");
        if (!file) return;
        try {
            nlohmann::json record = nlohmann::json::parse(file);
            if (!record.is_object()) return;
            phases_[name].emplace(record.value("phase", ""), Clock::now());
            records_[name] = std::move(record);
        } catch (const nlohmann::json::exception&) {
        }
    }

    fs::path root_;
    int inotify_;
    std::map<int, std::string> folders_;
    std::map<std::string, std::map<std::string, Clock::time_point>> phases_;
    std::map<std::string, nlohmann::json> records_;
    std::string newest_;
};

// The user goes to the window titled "Notes" of `owner` through the window
// manager, until it is the active window; false when it never was.
bool activateWindowOf(pid_t owner) {
    return velmora::testing::eventually(
        [&] {
            const std::string id =
                velmora::testing::commandOutput("xdotool search --all --onlyvisible --pid " + std::to_string(owner) +
                                                " --name '^Notes$' 2>/dev/null | head -1")
                    .value_or("");
            if (id.empty()) return false;
            if (velmora::testing::activeWindow() != id)
                velmora::testing::commandOutput("xdotool windowactivate --sync " + id + " 2>/dev/null");
            return velmora::testing::activeWindow() == id;
        },
        20s);
}

// The GTK window made active, and its entry given a moment to show as
// focused where the accessibility bus shows it at all.
bool goToGtkWindow(DictationDesktopSession& desktop, pid_t owner) {
    if (!activateWindowOf(owner)) return false;
    velmora::testing::eventually([&] { return desktop.lineEditIsFocused(owner); }, 5s);
    return true;
}

// Whether the field of the text window `owner` reads "Notes" through the
// accessibility bus within a few seconds: where it never does, its text
// cannot be seen arrive.
bool fieldShows(DictationDesktopSession& desktop, pid_t owner) {
    return velmora::testing::eventually([&] { return desktop.lineEditText(owner) == "Notes"; }, 5s);
}

double seconds(Clock::duration duration) {
    return std::chrono::duration<double>(duration).count();
}

// The length of a stored recording in seconds; NAN when it cannot be read.
double recordingSeconds(const fs::path& file) {
    SF_INFO info{};
    SNDFILE* sound = sf_open(file.c_str(), SFM_READ, &info);
    if (!sound) return NAN;
    sf_close(sound);
    return static_cast<double>(info.frames) / info.samplerate;
}

// One dictation of a run, in seconds; NAN for what was not measured.
struct Dictation {
    double pressToPanel = NAN;
    double pressToRecord = NAN;
    double stopToField = NAN;
};

struct Run {
    // The run's dictations (several with --dictations), the first's
    // figures also below.
    std::vector<Dictation> dictations;
    // Seconds; NAN for what was not measured.
    double firstWindow = NAN;
    double pressToPanel = NAN;
    double pressToRecord = NAN;
    double stopToField = NAN;
    double quit = NAN;
    double peakMegabytes = NAN;
    double recorded = NAN;
    double betweenPresses = NAN;
    // With the drive gone at the delivery: what the next launch made of the
    // session ("delivered", "recoverable", ...; empty when not read) and
    // whether a write was left half done after it.
    std::string nextLaunchPhase;
    bool temporariesAfterNextLaunch = false;
    // Where the run hung or failed, empty when it went through.
    std::string failure;
    bool hung = false;
};

std::string describe(const Run& run) {
    const auto figure = [](double value, const char* unit) {
        char text[32];
        if (std::isnan(value)) return std::string("-");
        std::snprintf(text, sizeof text, "%.2f%s", value, unit);
        return std::string(text);
    };
    const auto laterDictations = [&] {
        std::string text;
        for (std::size_t index = 1; index < run.dictations.size(); ++index)
            text += (index == 1 ? "; then press→panel, stop→field " : ", ") +
                    figure(run.dictations[index].pressToPanel, " s") + " " +
                    figure(run.dictations[index].stopToField, " s");
        return text;
    };
    return "window " + figure(run.firstWindow, " s") + ", press→panel " + figure(run.pressToPanel, " s") +
           ", press→record " + figure(run.pressToRecord, " s") + ", stop→field " + figure(run.stopToField, " s") +
           ", quit " + figure(run.quit, " s") + ", peak " + figure(run.peakMegabytes, " MB") + ", recorded " +
           figure(run.recorded, " s") + " of " + figure(run.betweenPresses, " s") + laterDictations() +
           (run.failure.empty() ? "" : " — " + run.failure);
}

class Sitting {
public:
    explicit Sitting(const Options& options) : options_(options), display_(velmora::testing::dictationDisplay()) {
        if (!velmora::testing::commandOutput("espeak-ng -w '" + speech_.string() + "' 'hello world'"))
            throw std::runtime_error("espeak-ng made no speech");
    }

    Run run(const Installation& installation, const Condition& condition) {
        Run result;
        DictationDesktopSession desktop;
        desktop.useX11Display(display_);
        velmora::testing::WindowManager windowManager;
        if (!desktop.bus->enableAccessibility() || !desktop.routeSpeechToTheMicrophone()) {
            result.failure = "the desktop's services did not start";
            return result;
        }
        // A slow home is made on the real drive and then mounted slow where
        // the program finds its home.
        const fs::path madeHome = condition.slowHome ? desktop.folder.path() / "network" : desktop.home;
        const fs::path madeData = madeHome / fs::relative(desktop.dataHome, desktop.home);
        velmora::testing::prepareDictationHome(madeHome, madeData, "",
                                               installation.prefix / "fixture-models" / "parakeet-tdt-0.6b-v3");
        const fs::path root = desktop.dataHome / "Velmora" / "Sessions";
        const auto writing = Clock::now();
        velmora::testing::DeliveredSessionHistory::write(madeData / "Velmora" / "Sessions", condition.sessions);
        historySeconds_[condition.sessions].push_back(seconds(Clock::now() - writing));
        std::unique_ptr<platform::testing::SlowHome> slowHome;
        if (condition.slowHome) {
            std::string whyNot;
            slowHome = platform::testing::SlowHome::mount(madeHome, desktop.home, whyNot);
            if (!slowHome) {
                result.failure = "no slow home: " + whyNot;
                return result;
            }
        }

        // What goes wrong with the text window is the desktop's, not the
        // program's: a failed run, not a hung one.
        std::string windowFailure;
        std::unique_ptr<platform::foundation::Subprocess> window;
        if (condition.gtkLabels < 0) {
            window = desktop.openTextWindowHolding(ACCESSIBLE_TEXT_WINDOW, "Notes", windowFailure);
        } else {
            window = platform::accessibility::testing::openGtkTextWindow(3, false, condition.gtkLabels);
            if (activateWindowOf(window->pid())) {
                window->writeToStandardInput("text Notes\n");
            } else {
                windowFailure = "the GTK window never became active";
                window.reset();
            }
        }
        if (!window) {
            result.failure = "the text window: " + windowFailure;
            return result;
        }

        const auto limit = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options_.limit));
        const std::int64_t capKilobytes = static_cast<std::int64_t>(options_.memoryCapMegabytes * 1024);
        SessionWatch sessions(root);
        ProgramWindows windows(display_.displayName());
        std::vector<std::string> more;
        if (condition.fsyncSeconds > 0) more = platform::testing::slowFsyncEnvironment(condition.fsyncSeconds);
        const fs::path gate = desktop.folder.path() / "the-drive-answers-nothing";
        if (condition.driveGoneAtDelivery) {
            for (std::string& variable :
                 platform::testing::stalledWritesEnvironment(fs::canonical(desktop.dataHome), gate)) {
                more.push_back(std::move(variable));
            }
        }
        const auto started = Clock::now();
        velmora::testing::StartedProgram program({(installation.prefix / "bin" / "Velmora").string()},
                                                 desktop.programEnvironment(more));
        const pid_t pid = program.processIdentifier();
        std::int64_t peak = 0;
        // Memory looked at and capped, the program's end noticed; false
        // once it is over.
        const auto stillRunning = [&] {
            peak = std::max(peak, statusKilobytes(pid, "VmHWM:"));
            if (statusKilobytes(pid, "VmRSS:") > capKilobytes) {
                result.failure = "killed with over " + std::to_string(capKilobytes / 1024) + " MB resident";
                result.hung = true;
                program.signal(SIGKILL);
                program.waitForExit(10000);
                return false;
            }
            if (const auto status = program.waitForExit(0)) {
                result.failure = "ended by itself (" + std::to_string(*status) + ")";
                return false;
            }
            return true;
        };
        // The quit, measured where the program still runs; the run's result.
        const auto finish = [&] {
            result.peakMegabytes = static_cast<double>(peak) / 1024;
            if (program.waitForExit(0)) return result;
            peak = std::max(peak, statusKilobytes(pid, "VmHWM:"));
            const auto terminated = Clock::now();
            program.signal(SIGTERM);
            while (Clock::now() - terminated < limit) {
                peak = std::max(peak, statusKilobytes(pid, "VmHWM:"));
                if (program.waitForExit(0)) {
                    result.quit = seconds(Clock::now() - terminated);
                    break;
                }
                std::this_thread::sleep_for(5ms);
            }
            result.peakMegabytes = static_cast<double>(peak) / 1024;
            if (std::isnan(result.quit)) {
                if (result.failure.empty())
                    result.failure = "no exit within " + std::to_string(static_cast<int>(options_.limit)) + " s";
                result.hung = true;
                program.signal(SIGKILL);
                program.waitForExit(10000);
            }
            return result;
        };

        // The first window.
        while (std::isnan(result.firstWindow)) {
            if (!stillRunning()) return finish();
            if (Clock::now() - started > limit) {
                result.failure = "no window within " + std::to_string(static_cast<int>(options_.limit)) + " s";
                result.hung = true;
                return finish();
            }
            windows.changed(20ms);
            if (!windows.shownWindowsOf(pid).empty()) result.firstWindow = seconds(Clock::now() - started);
        }

        // The user goes back to the text window and waits for the launch.
        // A field the accessibility bus does not show (one after thousands
        // of labels) is dictated into all the same: its press is measured.
        if (condition.gtkLabels >= 0 ? !goToGtkWindow(desktop, window->pid())
                                     : !desktop.goToTextWindow(window->pid())) {
            result.failure = "the text window never became active with its line edit focused";
            window->terminate(2s);
            return finish();
        }
        const bool fieldReads = fieldShows(desktop, window->pid());
        if (!velmora::testing::mainThreadSettles(pid, 1s, std::chrono::duration_cast<std::chrono::milliseconds>(limit)))
            std::printf("    (pressed without the program settling within %.0f s)\n", options_.limit);
        if (!stillRunning()) return finish();

        const int dictations = condition.slowHome ? options_.slowHomeDictations : options_.dictations;
        for (int dictation = 0; dictation < dictations; ++dictation) {
            if (dictation > 0) {
                // The next dictation starts from "Notes" again, once the
                // last one's panel is gone and the program has settled, as
                // a user dictates again a moment later.
                window->writeToStandardInput("text Notes\n");
                const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(limit);
                velmora::testing::eventually([&] { return desktop.lineEditText(window->pid()) == "Notes"; }, 5s);
                velmora::testing::eventually([&] { return !velmora::testing::recordingPanelIsShown(pid); }, waited);
                velmora::testing::mainThreadSettles(pid, 1s, waited);
                if (!stillRunning()) return finish();
            }
            Dictation measured;
            // Until this press's session shows, the newest is the last
            // dictation's, whose phases say nothing of this one.
            sessions.update();
            const fs::path earlier = sessions.newestFolder();
            const auto thisSession = [&] { return sessions.newestFolder() != earlier; };
            velmora::testing::tapToggleShortcut(display_);
            const auto pressed = Clock::now();
            while (std::isnan(measured.pressToRecord) || std::isnan(measured.pressToPanel)) {
                if (!stillRunning()) return finish();
                sessions.update();
                if (std::isnan(measured.pressToRecord) && thisSession())
                    if (const auto recording = sessions.reached("recording"))
                        measured.pressToRecord = seconds(*recording - pressed);
                if (std::isnan(measured.pressToPanel)) {
                    windows.changed(0ms);
                    for (const auto& shown : windows.shownWindowsOf(pid))
                        if (shown.width == velmora::testing::recordingPanelWidth &&
                            shown.height == velmora::testing::recordingPanelHeight)
                            measured.pressToPanel = seconds(Clock::now() - pressed);
                }
                if (Clock::now() - pressed > limit) {
                    if (std::isnan(measured.pressToRecord)) {
                        result.failure = "no recording within " + std::to_string(static_cast<int>(options_.limit)) +
                                         " s of the press";
                        result.hung = true;
                        return finish();
                    }
                    break; // a recording without its panel
                }
                std::this_thread::sleep_for(5ms);
            }
            // The user speaks once the recording shows, and pauses before the
            // second press.
            {
                velmora::testing::StartedProgram speaker({"paplay", "--device=speech", speech_.string()});
                speaker.waitForExit(30000);
            }
            std::this_thread::sleep_until(std::max(
                pressed + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options_.between)),
                Clock::now() + 1s));

            velmora::testing::tapToggleShortcut(display_);
            const auto stopped = Clock::now();
            result.betweenPresses = seconds(stopped - pressed);
            // The field's texts as they change, until the record says
            // delivered and the field holds its text.
            std::vector<std::pair<Clock::time_point, std::string>> fieldTexts;
            std::string expected;
            bool ended = false;
            while (!ended) {
                if (!stillRunning()) return finish();
                sessions.update();
                const std::string text = desktop.lineEditText(window->pid());
                if (fieldTexts.empty() || fieldTexts.back().second != text) fieldTexts.emplace_back(Clock::now(), text);
                if (condition.driveGoneAtDelivery && text.starts_with("Notes ") && text.size() > 6) {
                    // The text is there; the saves behind it are not.
                    expected = text;
                    std::ofstream{gate};
                    break;
                }
                static const nlohmann::json none;
                const nlohmann::json& record = thisSession() ? sessions.newestRecord() : none;
                const std::string phase = record.is_object() ? record.value("phase", "") : "";
                if (phase == "delivered") {
                    // What the platform recognizer delivers in Parakeet's place
                    // is no measure of the tree's Parakeet path.
                    if (!record.value("transcriptionEngine", "").starts_with("parakeet")) {
                        char after[32];
                        std::snprintf(after, sizeof after, "%.2f s", seconds(Clock::now() - stopped));
                        result.failure = "answered by the fallback recognizer (" +
                                         record.value("transcriptionEngine", "") + ") " + after +
                                         " after the stop: " + record.value("transcriptionFallbackReason", "");
                        ended = true;
                        break;
                    }
                    if (!fieldReads) {
                        result.failure = "the field does not show on the accessibility bus";
                        ended = true;
                        break;
                    }
                    expected = "Notes " + velmora::testing::trimmed(record.value("finalTranscript", ""));
                    if (text == expected) break;
                } else if (phase == "recoverable" || phase == "cancelled") {
                    result.failure = "the dictation ended " + phase + ": " + record.value("errorMessage", "");
                    ended = true;
                }
                if (Clock::now() - stopped > limit) {
                    result.failure =
                        "no text in the field within " + std::to_string(static_cast<int>(options_.limit)) + " s";
                    result.hung = true;
                    ended = true;
                }
                std::this_thread::sleep_for(5ms);
            }
            for (const auto& [when, text] : fieldTexts)
                if (!expected.empty() && text == expected) {
                    measured.stopToField = seconds(when - stopped);
                    break;
                }
            result.dictations.push_back(measured);
            if (dictation == 0) {
                result.pressToPanel = measured.pressToPanel;
                result.pressToRecord = measured.pressToRecord;
                result.stopToField = measured.stopToField;
            }
            // A dictation that failed ends the run's dictations; the drive
            // gone at the delivery ends them too.
            if (ended || condition.driveGoneAtDelivery) break;
        }
        if (condition.driveGoneAtDelivery) {
            window->terminate(2s);
            const fs::path folder = sessions.newestFolder();
            finish();
            fs::remove(gate);
            if (!std::isnan(result.quit)) nextLaunch(installation, desktop, folder, limit, result);
            return result;
        }
        // On the slow home the recording is not read back: each of its
        // pages would be a late call, for a figure its table does not show.
        const nlohmann::json& record = sessions.newestRecord();
        if (record.is_object() && !condition.slowHome)
            result.recorded =
                recordingSeconds(sessions.newestFolder() / record.value("audioFileName", "audio.partial.caf"));
        // Settled again before the quit, as a user quits some time later.
        velmora::testing::mainThreadSettles(pid, 500ms, std::chrono::duration_cast<std::chrono::milliseconds>(limit));
        window->terminate(2s);
        return finish();
    }

    const std::map<std::size_t, std::vector<double>>& historySeconds() const { return historySeconds_; }

    // The launch after a quit that left writes to a drive that answered
    // nothing: settled, then what it made of the session in `folder`.
    static void nextLaunch(const Installation& installation, DictationDesktopSession& desktop, const fs::path& folder,
                           Clock::duration limit, Run& result) {
        velmora::testing::StartedProgram program({(installation.prefix / "bin" / "Velmora").string()},
                                                 desktop.programEnvironment({}));
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(limit);
        velmora::testing::mainThreadSettles(program.processIdentifier(), 2s, waited);
        try {
            const auto record = nlohmann::json::parse(std::ifstream(folder / "metadata.json"));
            result.nextLaunchPhase = record.value("phase", "?");
        } catch (const std::exception&) {
            result.nextLaunchPhase = "unreadable";
        }
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(folder, error))
            if (entry.path().filename().string().ends_with(".tmp")) result.temporariesAfterNextLaunch = true;
        program.signal(SIGTERM);
        if (!program.waitForExit(30000)) {
            program.signal(SIGKILL);
            program.waitForExit(10000);
        }
    }

private:
    const Options& options_;
    platform::testing::XvfbTestServer& display_;
    platform::testing::TemporaryDirectory folder_;
    const fs::path speech_ = folder_.path() / "speech.wav";
    std::map<std::size_t, std::vector<double>> historySeconds_;
};

// The window a condition dictates into, as the output names it.
std::string windowName(const Condition& condition) {
    if (condition.gtkLabels < 0) return "";
    if (condition.gtkLabels == 0) return ", a GTK 3 window";
    return ", a GTK 3 window with " + std::to_string(condition.gtkLabels) + " labels before its entry";
}

// "median (lowest–highest)" of `values`, with how many of `count` were not
// measured (NAN).
std::string spreadOfValues(const std::vector<double>& all, const char* unit, int decimals = 2) {
    std::vector<double> values;
    for (const double value : all)
        if (!std::isnan(value)) values.push_back(value);
    if (values.empty()) return all.empty() ? "" : "not reached";
    const bench::Spread spread = bench::spreadOf(values);
    char text[96];
    std::snprintf(text, sizeof text, "%.*f%s (%.*f–%.*f)", decimals, spread.median, unit, decimals, spread.low,
                  decimals, spread.high);
    std::string shown = text;
    if (values.size() < all.size())
        shown +=
            ", " + std::to_string(all.size() - values.size()) + " of " + std::to_string(all.size()) + " not reached";
    return shown;
}

// The figure of the runs' dictations: the first of each run, or the later
// ones.
std::vector<double> dictationFigures(const std::vector<Run>& runs, double Dictation::*figure, bool later) {
    std::vector<double> values;
    for (const Run& run : runs)
        for (std::size_t index = later ? 1 : 0;
             index < (later ? run.dictations.size() : std::min<std::size_t>(1, run.dictations.size())); ++index)
            values.push_back(run.dictations[index].*figure);
    return values;
}

// "median (lowest–highest)" of the runs' values that were measured, with
// how many were not.
std::string spreadText(const std::vector<Run>& runs, double Run::*figure, const char* unit, int decimals = 2) {
    std::vector<double> values;
    int missing = 0;
    for (const Run& run : runs) {
        if (std::isnan(run.*figure))
            ++missing;
        else
            values.push_back(run.*figure);
    }
    if (values.empty()) return runs.empty() ? "" : "not reached";
    const bench::Spread spread = bench::spreadOf(values);
    char text[96];
    if (values.size() == 1)
        std::snprintf(text, sizeof text, "%.*f%s", decimals, spread.median, unit);
    else
        std::snprintf(text, sizeof text, "%.*f%s (%.*f–%.*f)", decimals, spread.median, unit, decimals, spread.low,
                      decimals, spread.high);
    std::string shown = text;
    if (missing > 0) shown += ", " + std::to_string(missing) + " of " + std::to_string(runs.size()) + " not reached";
    return shown;
}

std::string failures(const std::vector<Run>& runs) {
    std::map<std::string, int> counted;
    for (const Run& run : runs)
        if (!run.failure.empty()) ++counted[run.failure];
    std::string text;
    for (const auto& [failure, count] : counted)
        text += (text.empty() ? "" : "; ") + failure + (count > 1 ? " (" + std::to_string(count) + " runs)" : "");
    return text.empty() ? "" : text;
}

} // namespace

int main(int argc, char** argv) {
    const Options options = parse(argc, argv);
    std::vector<Condition> conditions;
    for (const std::size_t size : options.sessions) conditions.push_back({size, 0});
    if (!options.fsyncSeconds.empty()) {
        if (std::find_if(conditions.begin(), conditions.end(),
                         [](const Condition& c) { return c.sessions == 0 && c.fsyncSeconds == 0; }) == conditions.end())
            conditions.push_back({0, 0});
        for (const double delay : options.fsyncSeconds) conditions.push_back({0, delay});
    }
    if (options.driveGone) conditions.push_back({0, 2, true});
    if (!options.gtkLabels.empty()) {
        if (std::find_if(conditions.begin(), conditions.end(), [](const Condition& c) {
                return c.sessions == 0 && c.fsyncSeconds == 0 && !c.driveGoneAtDelivery && c.gtkLabels < 0;
            }) == conditions.end())
            conditions.push_back({0, 0});
        for (const int labels : options.gtkLabels) conditions.push_back({0, 0, false, labels});
    }
    if (options.slowHomeDictations > 0) conditions.push_back({0, 0, false, -1, true});

    std::printf("processor: %s, %u cores\n", bench::processorTier().c_str(), std::thread::hardware_concurrency());
    std::printf("load before: %s\n", bench::loadAverage().c_str());
    for (const Installation& installation : options.installations)
        std::printf("installation %s: %s\n", installation.name.c_str(), installation.prefix.c_str());
    std::fflush(stdout);

    Sitting sitting(options);
    std::map<std::pair<Condition, std::string>, std::vector<Run>> runs;
    for (int round = 0; round < options.runs; ++round) {
        std::vector<Installation> order = options.installations;
        if (round % 2 == 1) std::reverse(order.begin(), order.end());
        for (std::size_t step = 0; step < conditions.size(); ++step) {
            const Condition& condition = conditions[(step + static_cast<std::size_t>(round)) % conditions.size()];
            for (const Installation& installation : order) {
                auto& done = runs[{condition, installation.name}];
                if (!options.repeatHung &&
                    std::any_of(done.begin(), done.end(), [](const Run& run) { return run.hung; }))
                    continue;
                const Run run = sitting.run(installation, condition);
                done.push_back(run);
                std::printf("round %d, %s, %zu sessions, fsync +%.1f s%s%s: %s%s\n", round + 1,
                            installation.name.c_str(), condition.sessions, condition.fsyncSeconds,
                            condition.driveGoneAtDelivery ? ", drive gone at the delivery"
                            : condition.slowHome          ? ", the whole home slow"
                                                          : "",
                            windowName(condition).c_str(), describe(run).c_str(),
                            run.nextLaunchPhase.empty()
                                ? ""
                                : (", next launch: " + run.nextLaunchPhase +
                                   (run.temporariesAfterNextLaunch ? " with a write left half done" : ""))
                                      .c_str());
                std::fflush(stdout);
            }
        }
    }
    std::printf("load after: %s\n", bench::loadAverage().c_str());
    for (const auto& [size, values] : sitting.historySeconds()) {
        const bench::Spread spread = bench::spreadOf(values);
        std::printf("writing %zu sessions: %.2f s (%.2f–%.2f)\n", size, spread.median, spread.low, spread.high);
    }

    if (!options.sessions.empty()) {
        std::printf("\n| sessions | tree | first window | press → panel | press → record | stop → field | quit | "
                    "peak memory | runs | hung or failed |\n|---:|---|---|---|---|---|---|---|---:|---|\n");
        for (const std::size_t size : options.sessions)
            for (const Installation& installation : options.installations) {
                const auto& measured = runs[{Condition{size, 0}, installation.name}];
                std::printf("| %zu | %s | %s | %s | %s | %s | %s | %s | %zu | %s |\n", size, installation.name.c_str(),
                            spreadText(measured, &Run::firstWindow, " s").c_str(),
                            spreadText(measured, &Run::pressToPanel, " s").c_str(),
                            spreadText(measured, &Run::pressToRecord, " s").c_str(),
                            spreadText(measured, &Run::stopToField, " s").c_str(),
                            spreadText(measured, &Run::quit, " s").c_str(),
                            spreadText(measured, &Run::peakMegabytes, " MB", 0).c_str(), measured.size(),
                            failures(measured).c_str());
            }
    }
    if (!options.fsyncSeconds.empty()) {
        std::printf("\n| every fsync | tree | press → panel | press → record | stop → field | recorded | between the "
                    "presses | runs | hung or failed |\n|---|---|---|---|---|---|---|---:|---|\n");
        std::vector<double> delays{0};
        delays.insert(delays.end(), options.fsyncSeconds.begin(), options.fsyncSeconds.end());
        for (const double delay : delays)
            for (const Installation& installation : options.installations) {
                const auto& measured = runs[{Condition{0, delay}, installation.name}];
                char label[32];
                std::snprintf(label, sizeof label, delay == 0 ? "as the drive takes it" : "+%.1f s", delay);
                std::printf("| %s | %s | %s | %s | %s | %s | %s | %zu | %s |\n", label, installation.name.c_str(),
                            spreadText(measured, &Run::pressToPanel, " s").c_str(),
                            spreadText(measured, &Run::pressToRecord, " s").c_str(),
                            spreadText(measured, &Run::stopToField, " s").c_str(),
                            spreadText(measured, &Run::recorded, " s", 1).c_str(),
                            spreadText(measured, &Run::betweenPresses, " s", 1).c_str(), measured.size(),
                            failures(measured).c_str());
            }
    }
    if (options.dictations > 1 || !options.gtkLabels.empty()) {
        std::printf("\n| window | tree | press → panel, first | stop → field, first | press → panel, later | stop → "
                    "field, later | runs | dictations | hung or failed |\n|---|---|---|---|---|---|---:|---:|---|\n");
        std::vector<int> windows{-1};
        windows.insert(windows.end(), options.gtkLabels.begin(), options.gtkLabels.end());
        for (const int labels : windows)
            for (const Installation& installation : options.installations) {
                const auto& measured = runs[{Condition{0, 0, false, labels}, installation.name}];
                std::size_t dictations = 0;
                for (const Run& run : measured) dictations += run.dictations.size();
                const std::string window = labels < 0    ? std::string("Qt line edit")
                                           : labels == 0 ? std::string("GTK 3 entry")
                                                         : "GTK 3 entry after " + std::to_string(labels) + " labels";
                std::printf("| %s | %s | %s | %s | %s | %s | %zu | %zu | %s |\n", window.c_str(),
                            installation.name.c_str(),
                            spreadOfValues(dictationFigures(measured, &Dictation::pressToPanel, false), " s").c_str(),
                            spreadOfValues(dictationFigures(measured, &Dictation::stopToField, false), " s").c_str(),
                            spreadOfValues(dictationFigures(measured, &Dictation::pressToPanel, true), " s").c_str(),
                            spreadOfValues(dictationFigures(measured, &Dictation::stopToField, true), " s").c_str(),
                            measured.size(), dictations, failures(measured).c_str());
            }
    }
    if (options.driveGone) {
        std::printf("\n| the drive, from the delivery on | tree | quit | the next launch found | runs | hung or failed "
                    "|\n|---|---|---|---|---:|---|\n");
        for (const Installation& installation : options.installations) {
            const auto& measured = runs[{Condition{0, 2, true}, installation.name}];
            std::map<std::string, int> found;
            for (const Run& run : measured)
                if (!run.nextLaunchPhase.empty())
                    ++found[run.nextLaunchPhase + (run.temporariesAfterNextLaunch ? " (a .tmp left)" : "")];
            std::string phases;
            for (const auto& [phase, count] : found)
                phases += (phases.empty() ? "" : ", ") + std::to_string(count) + " " + phase;
            std::printf("| answers nothing (every fsync +2 s before) | %s | %s | %s | %zu | %s |\n",
                        installation.name.c_str(), spreadText(measured, &Run::quit, " s").c_str(),
                        phases.empty() ? "-" : phases.c_str(), measured.size(), failures(measured).c_str());
        }
    }
    if (options.slowHomeDictations > 0) {
        std::printf("\n| the home | tree | first window | first dictation: stop → field | later ones: stop → field | "
                    "quit | runs | hung or failed |\n|---|---|---|---|---|---|---:|---|\n");
        for (const Installation& installation : options.installations) {
            const auto& measured = runs[{Condition{0, 0, false, -1, true}, installation.name}];
            const std::vector<double> later = dictationFigures(measured, &Dictation::stopToField, true);
            std::printf("| every call 20–200 ms late | %s | %s | %s | %s, %zu dictation%s | %s | %zu | %s |\n",
                        installation.name.c_str(), spreadText(measured, &Run::firstWindow, " s").c_str(),
                        spreadOfValues(dictationFigures(measured, &Dictation::stopToField, false), " s").c_str(),
                        spreadOfValues(later, " s").c_str(), later.size(), later.size() == 1 ? "" : "s",
                        spreadText(measured, &Run::quit, " s").c_str(), measured.size(), failures(measured).c_str());
        }
    }
    return 0;
}
