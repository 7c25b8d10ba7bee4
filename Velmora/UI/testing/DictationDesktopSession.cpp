/*
 * Builds the surroundings in which a test runs the dictation program, and reads back what it did
 * from its session records, its windows and the accessibility tree. The runtime folder and the
 * session bus belong to the process and are shared by its sessions, which must all be for the same
 * user; home and placed programs lie in each session's own folder. useX11Display sets the display
 * and then starts the bus. For another user, files are handed over with giveToUser once they are
 * in place.
 */
#include "Velmora/UI/testing/DictationDesktopSession.h"

#include "Velmora/Domain/LastingFolder.h"
#include "Velmora/UI/testing/DesktopTestSupport.h"
#include "Velmora/UI/testing/UnprivilegedStart.h"
#include "platform/foundation/SanitizedBuild.h"
#include "platform/foundation/StandardDirectories.h"
#include "platform/testing/Waiting.h"
#include "platform/testing/XvfbTestServer.h"

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace velmora::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::foundation::Subprocess;

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\n");
    if (first == std::string::npos) return "";
    // Since a first kept character exists, the search for the last one succeeds too. For "  ab\n"
    // the positions are 2 and 3, which gives a length of 2.
    return text.substr(first, text.find_last_not_of(" \t\n") - first + 1);
}

std::map<std::string, nlohmann::json> storedSessions(const fs::path& dataHome) {
    return sessionsAfter(dataHome, {});
}

std::map<std::string, nlohmann::json> sessionsAfter(const fs::path& dataHome,
                                                    const std::map<std::string, nlohmann::json>& before) {
    std::map<std::string, nlohmann::json> sessions;
    std::error_code error;
    // With an error code, a sessions folder that does not exist yet yields no entries instead of
    // an exception, so a program that has recorded nothing gives an empty map.
    for (const auto& entry : fs::directory_iterator(dataHome / "Velmora" / "Sessions", error)) {
        const std::string name = entry.path().filename().string();
        // Sessions are told apart by folder name alone: one that is in `before` stays out even if
        // its record has changed since.
        if (before.contains(name)) continue;
        std::ifstream file(entry.path() / "metadata.json");
        if (!file) continue;
        try {
            sessions[name] = nlohmann::json::parse(file);
        } catch (const nlohmann::json::exception&) {
            // Records are replaced atomically; an unreadable one is no session.
        }
    }
    return sessions;
}

std::uintmax_t recordedBytes(const fs::path& dataHome, const std::string& name) {
    std::error_code error;
    const auto size = fs::file_size(dataHome / "Velmora" / "Sessions" / name / "audio.partial.caf", error);
    // A file that is not there counts as 0 bytes, the same as one nothing has been written to yet.
    return error ? std::uintmax_t{0} : size;
}

std::optional<std::string> recordingOnTheDrive(const fs::path& dataHome,
                                               const std::map<std::string, nlohmann::json>& before,
                                               std::uintmax_t bytes, std::chrono::milliseconds limit) {
    std::string found;
    const bool recorded = eventually(
        [&] {
            // The record's phase alone is not enough; more than `bytes` must have reached the
            // file. With 0, an empty file does not count yet. If several sessions qualify, the
            // last by name is taken, as the map is sorted.
            for (const auto& [name, record] : sessionsAfter(dataHome, before))
                if (record.value("phase", "") == "recording" && recordedBytes(dataHome, name) > bytes) found = name;
            return !found.empty();
        },
        limit);
    if (!recorded) return std::nullopt;
    return found;
}

bool recordingGrows(const fs::path& dataHome, const std::string& name, std::chrono::milliseconds limit) {
    // The size at the time of the call is the mark to pass. If the file does not exist yet, the
    // mark is 0 and the first bytes count as growth.
    const auto grown = recordedBytes(dataHome, name);
    return eventually([&] { return recordedBytes(dataHome, name) > grown; }, limit);
}

bool parakeetMissedItsStart(const nlohmann::json& session) {
    // The worker's own words for it.
    const std::string missed = "antwortete beim Start nicht innerhalb von " +
                               std::to_string(5 * platform::foundation::sanitizedSlowdownFactor) + " Sekunden";
    // The text is matched word for word, including the seconds, so it has to change together with
    // the worker's message. The is_object test comes first because value() throws on a json that
    // is not an object, such as a null one.
    return session.is_object() && session.value("transcriptionFallbackReason", "").find(missed) != std::string::npos;
}

namespace {

// A link where the file system allows one: the programs are large.
void linkOrCopy(const fs::path& built, const fs::path& placed) {
    std::error_code error;
    // A hard link cannot cross file systems, in which case the program is copied. If `placed`
    // already exists, both ways fail and copy_file throws.
    fs::create_hard_link(built, placed, error);
    if (error) fs::copy_file(built, placed);
}

// The session of the process's dictations (see DictationDesktopSession).
struct SharedSession {
    explicit SharedSession(std::optional<uid_t> owner) : user(owner) {
        fs::create_directories(runtime);
        ::chmod(runtime.c_str(), 0700);
        if (user) {
            // The user passes through the folder to a runtime folder of its own.
            ::chmod(folder.path().c_str(), 0711);
            if (::chown(runtime.c_str(), *user, primaryGroupOf(*user)) != 0) {
                throw std::runtime_error("cannot give away " + runtime.string());
            }
        }
    }

    // The order of the members matters: `runtime` is built from `folder`, and `bus`, declared
    // last, is destroyed first, while the runtime folder still exists.
    const std::optional<uid_t> user;
    platform::testing::TemporaryDirectory folder;
    const fs::path runtime = folder.path() / "run";
    std::unique_ptr<platform::accessibility::testing::AccessibilityTestBus> bus;
};

SharedSession& sharedSession(std::optional<uid_t> user) {
    // The first call creates the session for its user, and it lasts until the process ends. The
    // argument of a later call is only compared with that user.
    static SharedSession session(user);
    // The process's connections to the buses stay with the first user's.
    if (session.user != user) throw std::logic_error("this process's desktop session is another user's");
    return session;
}

} // namespace

DictationDesktopSession::DictationDesktopSession(std::optional<uid_t> user) : user(user) {
    runtime = sharedSession(user).runtime;
    // The accessibility bus and the compositor keep their sockets there.
    environment.set("XDG_RUNTIME_DIR", runtime.string());
    // These are only paths; the constructor does not create the folders.
    home = folder.path() / "home";
    dataHome = home / ".local" / "share";
    if (user) {
        // The user passes through the folder to its home and its programs.
        ::chmod(folder.path().c_str(), 0711);
        userSanitizerOptions = sanitizerOptionsReadableFrom(folder.path());
    }
}

DictationDesktopSession::~DictationDesktopSession() {
    // The destructor uses error codes, so a folder that cannot be read or removed does not throw
    // out of it. Without a separate user, the process's own effective user owns the lasting
    // folders to look through.
    const std::string prefix = lastingFolderPrefix(user.value_or(::geteuid()));
    // The name is derived from this session's own sessions folder, so the histories of other
    // sessions under the same prefix are left alone.
    const std::string history = lastingHistoryFolderName(dataHome / "Velmora" / "Sessions");
    std::error_code error;
    for (fs::directory_iterator entry(std::string(platform::foundation::lastingTemporaryFolder), error), end;
         !error && entry != end; entry.increment(error)) {
        if (!entry->path().filename().string().starts_with(prefix)) continue;
        // The user's lasting folder itself stays for the programs of other
        // sessions that may be writing into it.
        std::error_code ignored;
        fs::remove_all(entry->path() / history, ignored);
    }
}

void DictationDesktopSession::useX11Display(const platform::testing::XvfbTestServer& display) {
    // The display is set and the Wayland variables are cleared before the bus starts, so that what
    // starts from here on finds the X server and no Wayland session.
    environment.set("DISPLAY", display.displayName());
    environment.unset("WAYLAND_DISPLAY");
    environment.unset("XDG_SESSION_TYPE");
    startSessionBus();
}

void DictationDesktopSession::startSessionBus() {
    auto& shared = sharedSession(user).bus;
    // The first session to get here makes the bus and later ones reuse it. `bus` only points to
    // it; SharedSession stays the owner.
    if (!shared) shared = std::make_unique<platform::accessibility::testing::AccessibilityTestBus>(user);
    bus = shared.get();
    environment.set("DBUS_SESSION_BUS_ADDRESS", bus->address());
    environment.set("PULSE_SERVER", pulse.address());
}

bool DictationDesktopSession::routeSpeechToTheMicrophone() {
    // What is played into the sink `speech` comes out of its monitor, which becomes the default
    // source, so programs hear it as their microphone. The sink must be loaded before its monitor
    // can be named, and the chain stops at the first command that fails.
    return pulse.pactl({"load-module", "module-null-sink", "sink_name=speech", "rate=16000", "channels=1"}) == 0 &&
           pulse.pactl(
               {"load-module", "module-loopback", "source=speech.monitor", "sink=discard", "latency_msec=20"}) == 0 &&
           pulse.pactl({"set-default-source", "speech.monitor"}) == 0;
}

fs::path DictationDesktopSession::installApplication(const fs::path& program, const fs::path& resources,
                                                     const fs::path& parakeetWorker) {
    const fs::path prefix = folder.path() / "application";
    fs::create_directories(prefix / "bin" / "Helpers");
    fs::create_directories(prefix / "share");
    linkOrCopy(program, prefix / "bin" / "Velmora");
    if (!parakeetWorker.empty()) linkOrCopy(parakeetWorker, prefix / "bin" / "Helpers" / "VelmoraParakeetWorker");
    linkOrCopy(platform::accessibility::testing::accessibilityHelperProgram(),
               prefix / "bin" / "Helpers" / platform::accessibility::AtspiAccessibilityConstants::helperProgramName);
    // A symbolic link would lead out of the session's folder to a place the other user may not be
    // able to read, and handing over the link would not change its target. That user therefore
    // gets a copy.
    if (user) {
        fs::copy(resources, prefix / "share" / "velmora", fs::copy_options::recursive);
    } else {
        fs::create_directory_symlink(resources, prefix / "share" / "velmora");
    }
    return prefix / "bin" / "Velmora";
}

fs::path DictationDesktopSession::placeProgram(const fs::path& program) {
    // The program lies directly in the session's folder, where whyTheUserCannotStart picks up
    // regular files.
    const fs::path placed = folder.path() / program.filename();
    linkOrCopy(program, placed);
    return placed;
}

std::optional<nlohmann::json>
DictationDesktopSession::sessionReaching(const std::map<std::string, nlohmann::json>& before, const std::string& phase,
                                         std::chrono::milliseconds limit, nlohmann::json* lastSeen) {
    nlohmann::json session;
    const bool reached = eventually(
        [&] {
            // If several new sessions exist, the last by folder name is kept. While there is none,
            // `session` stays null and the is_object test below keeps the wait going.
            for (const auto& [name, record] : sessionsAfter(dataHome, before)) session = record;
            return session.is_object() && session.value("phase", "") == phase;
        },
        limit);
    // This is filled in on a timeout too, so a caller can tell which phase the session got to.
    if (lastSeen) *lastSeen = session;
    if (!reached) return std::nullopt;
    return session;
}

bool DictationDesktopSession::lineEditIsFocused(pid_t window) {
    // The window's program has to be the frontmost one before its focused element is asked for; a
    // focused field in a window behind another does not count.
    const auto frontmost = accessibility.frontmostApplication();
    if (!frontmost || frontmost->processIdentifier != window) return false;
    const auto element = accessibility.focusedElementOfApplication(window);
    return element && element->role() == "AXTextField";
}

std::string DictationDesktopSession::lineEditText(pid_t window) {
    const auto element = accessibility.focusedElementOfApplication(window);
    // An empty text stands for no focused element, for an element without a value and for an empty
    // field alike.
    return element ? element->value().value_or("") : "";
}

std::vector<std::string> DictationDesktopSession::programEnvironment(const std::vector<std::string>& more) const {
    // The caller's variables come first because StartedProgram keeps the first of a name: a HOME
    // given in `more` wins over the one added below.
    std::vector<std::string> variables = more;
    for (std::string variable : {"HOME=" + home.string(), "XDG_CONFIG_HOME=" + (home / ".config").string(),
                                 "XDG_DATA_HOME=" + dataHome.string(), std::string("QT_QPA_PLATFORM=xcb"),
                                 std::string("VELMORA_PARAKEET_WORKER_TEST_HUB_URL=http://127.0.0.1:9")})
        variables.push_back(std::move(variable));
    variables.insert(variables.end(), userSanitizerOptions.begin(), userSanitizerOptions.end());
    return variables;
}

std::vector<std::string> DictationDesktopSession::programCommand(const fs::path& program,
                                                                 const std::vector<std::string>& arguments) const {
    std::vector<std::string> command;
    // The words that switch to the user must precede the program, which then becomes an argument
    // of theirs.
    if (user) command = commandAsUser(*user);
    command.push_back(program.string());
    command.insert(command.end(), arguments.begin(), arguments.end());
    return command;
}

void DictationDesktopSession::giveToUser(const fs::path& path) const {
    if (!user) return;
    // lchown changes a symbolic link itself and not the file it leads to, so nothing outside the
    // tree changes hands through a link.
    const auto give = [this, group = primaryGroupOf(*user)](const fs::path& item) {
        if (::lchown(item.c_str(), *user, group) != 0) throw std::runtime_error("cannot give away " + item.string());
    };
    give(path);
    // symlink_status does not follow links, so a link to a folder is given away and its contents
    // are left as they are. The iteration below does not enter linked folders either.
    if (!fs::is_directory(fs::symlink_status(path))) return;
    for (const auto& entry : fs::recursive_directory_iterator(path)) give(entry.path());
}

std::string DictationDesktopSession::whyTheUserCannotStart(const std::vector<fs::path>& programs) const {
    if (!user) return "";
    // Besides the home, the regular files directly in the session's folder are checked; its
    // subfolders are not searched.
    std::vector<fs::path> files = {home};
    for (const auto& entry : fs::directory_iterator(folder.path()))
        if (entry.is_regular_file()) files.push_back(entry.path());
    return whyUserCannotStart(*user, programs, files);
}

std::unique_ptr<Subprocess> DictationDesktopSession::openTextWindow(const fs::path& program) {
    Subprocess::Options options;
    options.executable = program;
    options.arguments = {"Notes"};
    // Qt otherwise offers its accessibility tree only when an assistive technology is announced;
    // the field is read through that tree.
    options.environmentOverrides = {{"QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1"}, {"QT_QPA_PLATFORM", "xcb"}};
    return Subprocess::launch(options);
}

std::unique_ptr<Subprocess>
DictationDesktopSession::openTextWindowHolding(const fs::path& program, const std::string& text, std::string& failure) {
    auto window = openTextWindow(program);
    if (!goToTextWindow(window->pid())) {
        failure = "the text window never became active with its line edit focused";
        return nullptr;
    }
    if (!typeIntoTextWindow(*window, text)) {
        failure = "the field never read \"" + text + "\"";
        return nullptr;
    }
    return window;
}

bool DictationDesktopSession::typeIntoTextWindow(Subprocess& window, const std::string& text) {
    // The field is read as the focused element of its window, which it is
    // only while that window is the active one: a window opened since (the
    // dashboard at the program's launch) may have the focus now, depending
    // on which of them the window manager activated last.
    if (!goToTextWindow(window.pid())) return false;
    // The command is a single line ended by the line break, so `text` must not contain one.
    window.writeToStandardInput("text " + text + "\n");
    return eventually([&] { return lineEditText(window.pid()) == text; }, 10s);
}

bool DictationDesktopSession::goToTextWindow(pid_t window) {
    return eventually(
        [&] {
            const std::string id = commandOutput("xdotool search --all --onlyvisible --pid " + std::to_string(window) +
                                                 " --name '^Notes$' 2>/dev/null | head -1")
                                       .value_or("");
            // Each round starts from the search again, so a window that appears late is still
            // found. It is activated only if it is not active already, and success needs both the
            // active window and the focused line edit in the same round.
            if (id.empty()) return false;
            if (activeWindow() != id) commandOutput("xdotool windowactivate --sync " + id + " 2>/dev/null");
            return activeWindow() == id && lineEditIsFocused(window);
        },
        20s);
}

platform::testing::XvfbTestServer& dictationDisplay() {
    // The display is created at the first call and shared by later callers until the process ends.
    static platform::testing::XvfbTestServer display("1280x800x24");
    return display;
}

void tapToggleShortcut(const platform::testing::XvfbTestServer& display) {
    display.sendKey("Alt_L", true);
    std::this_thread::sleep_for(50ms);
    display.sendKey("Alt_L", false);
}

namespace {

// The shown windows of `program` (of those `criteria` of xdotool's search
// select) that are, or are not, of the recording panel's size.
std::vector<std::string> shownWindowsOf(pid_t program, const std::string& criteria, bool panels) {
    std::vector<std::string> found;
    const auto ids = commandOutput("xdotool search --onlyvisible --pid " + std::to_string(program) + " " + criteria +
                                   " 2>/dev/null");
    // xdotool's search fails when nothing matches, which here means no windows and is not an
    // error.
    if (!ids) return found;
    std::istringstream lines(*ids);
    std::string id;
    while (std::getline(lines, id)) {
        const auto shape = commandOutput("xdotool getwindowgeometry --shell " + id + " 2>/dev/null");
        // A window may close between the search and this query; it is then passed over.
        if (!shape) continue;
        const bool panel = shape->find("WIDTH=" + std::to_string(recordingPanelWidth)) != std::string::npos &&
                           shape->find("HEIGHT=" + std::to_string(recordingPanelHeight)) != std::string::npos;
        if (panel == panels) found.push_back(id);
    }
    return found;
}

} // namespace

bool recordingPanelIsShown(pid_t program) {
    return !shownWindowsOf(program, "", true).empty();
}

bool dashboardIsShown() {
    // No process is named, so a window with this title from any program on the display counts. The
    // search's exit status alone gives the answer.
    return commandOutput("xdotool search --onlyvisible --name '^Velmora$' 2>/dev/null").has_value();
}

std::string shownDashboardOf(pid_t program) {
    // Passing false leaves out windows of the recording panel's size, even if they bear the same
    // title.
    const auto windows = shownWindowsOf(program, "--name '^Velmora$'", false);
    return windows.empty() ? std::string() : windows.front();
}

bool mainThreadWaitsForEvents(pid_t program) {
    // The system call the thread is blocked in, by number; "running" or
    // nothing while it runs.
    std::ifstream file("/proc/" + std::to_string(program) + "/syscall");
    long number = -1;
    // The extraction fails on the word "running", and also when the process is gone or the file
    // cannot be read; all of these count as not waiting.
    if (!(file >> number)) return false;
    // Some architectures, such as 64-bit ARM, lack the older calls and have only the variants that
    // are listed without a condition.
    for (const long waitForEvents : {
#ifdef SYS_poll
             long{SYS_poll},
#endif
#ifdef SYS_select
             long{SYS_select},
#endif
#ifdef SYS_epoll_wait
             long{SYS_epoll_wait},
#endif
             long{SYS_ppoll}, long{SYS_pselect6}, long{SYS_epoll_pwait}})
        if (number == waitForEvents) return true;
    return false;
}

bool mainThreadSettles(pid_t program, std::chrono::milliseconds quiet, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + platform::testing::waitLimit(limit);
    auto waitingSince = std::chrono::steady_clock::now();
    bool waiting = false;
    while (std::chrono::steady_clock::now() < deadline) {
        const auto now = std::chrono::steady_clock::now();
        // One look that finds the thread running starts the quiet time over. With `quiet` at 200
        // ms, a thread seen waiting from 0 ms, running at 150 and waiting again at 160 has settled
        // at 360 at the earliest. `limit` must therefore be longer than `quiet`.
        if (!mainThreadWaitsForEvents(program)) {
            waiting = false;
        } else if (!waiting) {
            waiting = true;
            waitingSince = now;
        } else if (now - waitingSince >= quiet) {
            return true;
        }
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

} // namespace velmora::testing
