// The installation as a packager makes it: `cmake --install` of this build's
// application into a folder of the test's own, and the Debian package CPack
// makes of it, give a tree that runs. The installed application finds both
// worker programs in it, the language worker runs on the installed whisper
// libraries, and the installed application starts the Parakeet worker (its
// test flavour, put in place of the program with its fixture model) by
// itself. The desktop's files in it are valid and agree with each other.
#include "Velmora/UI/testing/DesktopTestSupport.h"

#include "Velmora/LanguageWorker/AutomaticLanguageIdentificationService.h"
#include "Velmora/LanguageWorker/WorkerProgramLocation.h"
#include "language-worker/testing/TinyWhisperModel.h"
#include "language-worker/tests/LanguageWorkerTestSupport.h"
#include "platform/accessibility/AtspiAccessibility.h"
#include "platform/dispatch/MemoryPressureSource.h"
#include "platform/foundation/Subprocess.h"
#include "platform/log/testing/JournalCapture.h"
#include "platform/system/XdgAutostartLoginItem.h"
#include "platform/testing/ScopedEnvironment.h"
#include "platform/testing/TemporaryDirectory.h"
#include "platform/testing/TestFiles.h"
#include "platform/testing/Waiting.h"
#include "platform/testing/XvfbTestServer.h"
#include "worker-protocol/AutomaticLanguageIDArtifactDigest.h"
#include "worker-protocol/AutomaticLanguageIDRuntimeContract.h"
#include "worker-protocol/ParakeetWorkerSessionLayout.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

namespace velmora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::foundation::Subprocess;
using Layout = ipc::ParakeetWorkerSessionLayout;
constexpr std::string_view accessibilityHelperName = platform::accessibility::AtspiAccessibilityConstants::helperProgramName;

// The conditions run programs: asked every 50 ms.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    return platform::testing::eventually(condition, limit, 50ms);
}

std::set<std::string> namesIn(const fs::path& folder) {
    std::set<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) names.insert(entry.path().filename().string());
    return names;
}

// Library name to the file the loader takes it from, and the names it
// finds nowhere, for a program as the loader would start it now.
struct LoadedLibraries {
    std::map<std::string, fs::path> found;
    std::vector<std::string> missing;
};

LoadedLibraries librariesOf(const fs::path& program) {
    LoadedLibraries libraries;
    const auto listing = testing::commandOutput("ldd '" + program.string() + "'");
    EXPECT_TRUE(listing) << program;
    std::istringstream lines(listing.value_or(""));
    for (std::string line; std::getline(lines, line);) {
        const auto arrow = line.find(" => ");
        if (arrow == std::string::npos) continue;
        std::string name = line.substr(0, arrow);
        name.erase(0, name.find_first_not_of(" \t"));
        std::string target = line.substr(arrow + 4);
        if (target.rfind("not found", 0) == 0) {
            libraries.missing.push_back(name);
            continue;
        }
        libraries.found[name] = target.substr(0, target.find(" ("));
    }
    return libraries;
}

// The processes whose parent is `parent`, with the program each runs.
std::map<pid_t, fs::path> childrenOf(pid_t parent) {
    std::map<pid_t, fs::path> children;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        // "pid (name) state ppid ...": the name may hold spaces and brackets.
        std::istringstream rest(line.substr(line.rfind(')') + 1));
        std::string state;
        pid_t ppid = 0;
        if (!(rest >> state >> ppid) || ppid != parent) continue;
        std::error_code error;
        children[std::stoi(name)] = fs::read_symlink(entry.path() / "exe", error);
    }
    return children;
}

// Whether a process still runs; an ended one no parent reaped yet does not.
bool isRunning(pid_t process) {
    std::ifstream stat("/proc/" + std::to_string(process) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    std::istringstream rest(line.substr(line.rfind(')') + 1));
    std::string state;
    return (rest >> state) && state != "Z" && state != "X";
}

// Every worker session started under a session root from now on, those a
// ready record reached, also when the application stops the worker and
// removes its folder right after (as it does under memory pressure), and
// those whose folder went before they were ready: the application gave up
// on their worker. Only the sessions right under the root count: the
// background installation's workers keep theirs in a folder of their own.
// What happened to each is kept with its time, to say why a start failed.
class SessionWatch {
public:
    explicit SessionWatch(const fs::path& root)
        : root_(root), fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)), start_(std::chrono::steady_clock::now()) {
        EXPECT_EQ(::inotify_add_watch(fd_, root.c_str(), IN_CREATE | IN_DELETE | IN_MOVED_FROM), rootWatch) << root;
    }
    ~SessionWatch() { ::close(fd_); }
    SessionWatch(const SessionWatch&) = delete;
    SessionWatch& operator=(const SessionWatch&) = delete;

    // Takes in what happened since the last call.
    void update() {
        alignas(inotify_event) char buffer[4096];
        for (ssize_t length; (length = ::read(fd_, buffer, sizeof buffer)) > 0;) {
            for (char* at = buffer; at < buffer + length;) {
                const auto* event = reinterpret_cast<const inotify_event*>(at);
                at += sizeof(inotify_event) + event->len;
                const std::string name = event->len > 0 ? event->name : "";
                const bool session =
                    event->wd == rootWatch && (event->mask & IN_ISDIR) && name.rfind("session-", 0) == 0;
                if (session && (event->mask & IN_CREATE)) {
                    note(name, "made");
                    const int watch = ::inotify_add_watch(fd_, (root_ / name).c_str(), IN_CREATE | IN_MOVED_TO);
                    if (watch >= 0) sessions_[watch] = name;
                    // The records may have come before the watch.
                    for (const std::string_view record : {helloRecord, failureRecord, readyRecord})
                        if (fs::exists(root_ / name / record)) noteRecord(name, std::string(record));
                } else if (session) {
                    note(name, "gone");
                    if (!ready_.contains(name)) abandoned_.insert(name);
                } else if (sessions_.contains(event->wd)) {
                    noteRecord(sessions_[event->wd], name);
                }
            }
        }
    }
    const std::set<std::string>& readySessions() const { return ready_; }
    const std::set<std::string>& abandonedSessions() const { return abandoned_; }

    // Each session that never became ready, with what happened to it and
    // when, counted from the watch's start.
    std::string unreadySessions() const {
        std::ostringstream text;
        for (const auto& [name, events] : timelines_) {
            if (ready_.contains(name)) continue;
            text << "  " << name << ":";
            for (const auto& [seconds, what] : events) text << " " << what << " at " << seconds << " s;";
            text << "\n";
        }
        return text.str();
    }

private:
    static constexpr int rootWatch = 1;
    static constexpr std::string_view helloRecord = Layout::helloFileName;
    static constexpr std::string_view failureRecord = Layout::startupFailureFileName;
    static constexpr std::string_view readyRecord = Layout::readyFileName;

    void note(const std::string& session, const std::string& what) {
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
        timelines_[session].emplace_back(std::round(seconds * 100) / 100, what);
    }
    void noteRecord(const std::string& session, const std::string& record) {
        auto& seen = records_[session];
        if (seen.contains(record)) return;
        if (record == helloRecord) note(session, "hello");
        if (record == failureRecord) note(session, "start-up failure");
        if (record == readyRecord) {
            note(session, "ready");
            ready_.insert(session);
        }
        seen.insert(record);
    }

    fs::path root_;
    int fd_;
    std::chrono::steady_clock::time_point start_;
    std::map<int, std::string> sessions_;
    std::set<std::string> ready_;
    std::set<std::string> abandoned_;
    std::map<std::string, std::set<std::string>> records_;
    std::map<std::string, std::vector<std::pair<double, std::string>>> timelines_;
};

// A file's text.
std::string contents(const fs::path& file) {
    std::ifstream stream(file, std::ios::binary);
    std::ostringstream text;
    text << stream.rdbuf();
    return text.str();
}

// The value of `key` in the main group of a desktop entry's text.
std::optional<std::string> desktopEntryValue(const std::string& text, const std::string& key) {
    std::istringstream lines(text);
    bool mainGroup = false;
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.front() == '[') mainGroup = line == "[Desktop Entry]";
        if (mainGroup && line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
    }
    return std::nullopt;
}

std::string quoted(const fs::path& path) {
    return "'" + path.string() + "'";
}

// What a command wrote to its standard output and error, and its exit status.
struct CommandResult {
    int status = -1;
    std::string output;
};

CommandResult runCommand(const std::string& command) {
    CommandResult result;
    const auto output = testing::commandOutput("{ " + command + "; } 2>&1; echo \"exit status $?\"");
    if (!output) return result;
    const auto marker = output->rfind("exit status ");
    if (marker == std::string::npos) return result;
    result.status = std::stoi(output->substr(marker + 12));
    result.output = output->substr(0, marker);
    return result;
}

// The width and height a PNG file's header gives; nothing for another file.
std::optional<std::pair<std::uint32_t, std::uint32_t>> pngSize(const fs::path& file) {
    const std::string bytes = contents(file);
    if (bytes.size() < 24 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 || bytes.compare(12, 4, "IHDR") != 0)
        return std::nullopt;
    const auto word = [&](std::size_t at) {
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
        return value;
    };
    return std::pair{word(16), word(20)};
}

class InstallationTest : public ::testing::Test {
protected:
    void SetUp() override {
        scratch = fs::canonical(folder.path());
        prefix = scratch / "prefix";
    }

    // A program of this build run to its end within five minutes; its exit
    // status, with its error output reported when it failed.
    static int run(const fs::path& executable, std::vector<std::string> arguments) {
        Subprocess::Options options;
        options.executable = executable;
        options.arguments = std::move(arguments);
        const auto started = Subprocess::launch(options);
        const auto end = started->waitForExit(300s);
        EXPECT_TRUE(end) << executable << " did not end";
        if (end && end->status != 0) ADD_FAILURE() << executable << ": " << started->standardErrorTail()->bytes();
        return end ? end->status : -1;
    }

    // `cmake --install` of this build's application, as the package holds
    // it; its exit status.
    int install() {
        return run(CMAKE_COMMAND,
                   {"--install", VELMORA_BUILD_FOLDER, "--prefix", prefix.string(), "--component", "application"});
    }

    // The workers of the installation at `root` (a prefix), where the
    // application installed there finds them, and every program loads; the
    // language worker takes the whisper libraries from the installation,
    // whatever the build tree holds.
    static void expectProgramsFindEachOther(const fs::path& root) {
        const fs::path application = root / "bin" / "Velmora";
        const fs::path helpers = root / VELMORA_INSTALL_HELPERSDIR;
        for (const std::string_view worker : {WorkerProgramLocation::parakeetWorkerName,
                                              WorkerProgramLocation::languageWorkerName, accessibilityHelperName})
            EXPECT_EQ(WorkerProgramLocation::find(worker, application), helpers / worker);
        for (const fs::path& program : {application, helpers / WorkerProgramLocation::parakeetWorkerName,
                                        helpers / WorkerProgramLocation::languageWorkerName,
                                        helpers / accessibilityHelperName})
            EXPECT_TRUE(librariesOf(program).missing.empty()) << program;
        const auto languageWorkerLibraries = librariesOf(helpers / WorkerProgramLocation::languageWorkerName);
        ASSERT_TRUE(languageWorkerLibraries.found.contains("libwhisper.so.1"));
        for (const auto& [name, file] : languageWorkerLibraries.found) {
            if (name.rfind("libwhisper", 0) == 0 || name.rfind("libggml", 0) == 0) {
                EXPECT_EQ(fs::canonical(file).parent_path(), root / VELMORA_INSTALL_PRIVATE_LIBDIR) << name;
            }
        }
    }

    // The application's language identification on the language worker it
    // finds beside the installed `application`.
    void expectLanguageIdentificationRuns(const fs::path& application) {
        const fs::path model = scratch / "ggml-tiny-random.bin";
        langworker::testing::writeTinyWhisperModel(model);
        const fs::path recording = scratch / "recording.wav";
        langworker::testing::writeRecording(recording, langworker::testing::voicedSamples(2.0, 16000), 16000);
        AutomaticLanguageIDWorkerConfiguration identification = AutomaticLanguageIDWorkerConfiguration::live();
        identification.executableURL =
            WorkerProgramLocation::find(WorkerProgramLocation::languageWorkerName, application);
        identification.modelURL = model;
        identification.model = langworker::testing::describeModel(model);
        identification.ipcRootURL = scratch / "ipc" / "LanguageIDWorkerIPC";
        identification.requiresRecommendedModelContract = false;
        AutomaticLanguageIdentificationService service(identification);
        const auto identified = service.identifyLanguage(recording, "en_US");
        EXPECT_FALSE(identified.evidence.aggregateTopProbabilities.empty());
    }

    // The installed `application` starts the Parakeet worker it finds,
    // ahead of the first dictation, in a home with the installed model: the
    // worker's test flavour in place of the program, its fixture model in
    // the home. Off the network, should it try.
    void expectApplicationStartsTheParakeetWorker(const fs::path& application) {
        const auto found = WorkerProgramLocation::find(WorkerProgramLocation::parakeetWorkerName, application);
        ASSERT_TRUE(found);
        const fs::path worker = *found;
        fs::copy_file(VELMORA_PARAKEET_WORKER_TEST_FLAVOUR_PROGRAM, worker, fs::copy_options::overwrite_existing);
        const fs::path home = scratch / "home";
        const fs::path dataHome = home / ".local" / "share";
        testing::prepareDictationHome(home, dataHome, "",
                                      fs::path(VELMORA_PARAKEET_FIXTURE_MODELS) / "parakeet-tdt-0.6b-v3");
        // The application's session root made beforehand (private, as it
        // checks), so that every session in it is seen from its start.
        const fs::path runtime = scratch / "run";
        const fs::path sessions = runtime / "Velmora" / "ParakeetWorkerIPC";
        fs::create_directories(sessions);
        for (const fs::path& private_ : {runtime, runtime / "Velmora", sessions}) ::chmod(private_.c_str(), 0700);
        platform::testing::XvfbTestServer xvfb;
        platform::testing::ScopedEnvironment environment;
        environment.set("DISPLAY", xvfb.displayName());

        // On a machine far busier than a desktop (the whole suite beside
        // other builds) the worker may miss its start-up deadline; the
        // application then goes on without it until the next dictation.
        // That says nothing about the installation, so the application is
        // started again, at most three times. The start-up time itself is
        // the worker start benchmark's to measure. Memory pressure on the
        // machine makes the application release its model, the starting
        // worker too, as it should: a start that met pressure does not
        // count, among six starts at most. Whether it met pressure is the
        // application's own account, in its journal, which the test gives
        // it where the test may make a mount namespace; elsewhere a watch
        // of the same kernel trigger stands in, whose window of two seconds
        // can miss a short stall that the application's own caught.
        platform::log::testing::ProgramJournal journal(scratch / "journal");
        const auto journalled = journal.command({application.string()});
        std::atomic<bool> watchedPressure = false;
        platform::dispatch::MemoryPressureSource pressureWatch([&] { watchedPressure = true; });
        if (!journalled) pressureWatch.resume();
        bool ready = false;
        bool workerStarted = false;
        int counted = 0;
        for (int start = 1; start <= 6 && counted < 3 && !ready; ++start) {
            watchedPressure = false;
            const std::size_t earlierEntries = journal.entries().size();
            // What the application logged during this start.
            const auto logged = [&] {
                std::vector<std::string> messages;
                const auto entries = journal.entries();
                for (std::size_t i = earlierEntries; i < entries.size(); ++i) {
                    const auto category = entries[i].find("LOG_CATEGORY");
                    const auto message = entries[i].find("MESSAGE");
                    messages.push_back((category == entries[i].end() ? "" : "[" + category->second + "] ") +
                                       (message == entries[i].end() ? "" : message->second));
                }
                return messages;
            };
            const auto metPressure = [&] {
                if (!journalled) return watchedPressure.load();
                for (const std::string& message : logged())
                    if (message.find("] Memory pressure reported by the system") != std::string::npos) return true;
                return false;
            };
            SessionWatch watch(sessions);
            testing::StartedProgram program(journalled.value_or(std::vector<std::string>{application.string()}),
                                            {"HOME=" + home.string(), "XDG_CONFIG_HOME=" + (home / ".config").string(),
                                             "XDG_DATA_HOME=" + dataHome.string(),
                                             "XDG_RUNTIME_DIR=" + runtime.string(), "QT_QPA_PLATFORM=xcb",
                                             "VELMORA_PARAKEET_WORKER_TEST_HUB_URL=http://127.0.0.1:9"});
            pid_t started = 0;
            eventually(
                [&] {
                    bool running = false;
                    for (const auto& [pid, executable] : childrenOf(program.processIdentifier())) {
                        if (executable != worker) continue;
                        started = pid;
                        running = true;
                    }
                    watch.update();
                    ready = !watch.readySessions().empty();
                    // Under pressure the application may release its model
                    // before it started the local model's worker, and then
                    // starts none: its other worker has come and gone.
                    return ready || !watch.abandonedSessions().empty() || (metPressure() && started != 0 && !running);
                },
                90s);
            workerStarted = workerStarted || started != 0;
            if (!ready) {
                std::cerr << "start " << start << ": no session of the worker became ready\n"
                          << watch.unreadySessions() << "  the kernel's memory stall figures now:\n"
                          << contents("/proc/pressure/memory");
                if (journalled) {
                    std::cerr << "  the application's journal:\n";
                    for (const std::string& message : logged()) std::cerr << "    " << message << "\n";
                }
            }
            if (!ready && metPressure()) {
                std::cerr << "the application met memory pressure meanwhile: the start does not count\n";
            } else if (!ready) {
                ++counted;
            }

            program.signal(SIGTERM);
            EXPECT_EQ(program.waitForExit(15000), 0);
            if (started != 0) {
                EXPECT_TRUE(eventually([&] { return !isRunning(started); }, 10s));
            }
        }
        EXPECT_TRUE(workerStarted) << "the application started no " << worker;
        EXPECT_TRUE(ready) << "no session of the worker became ready in any of three starts";
    }

    platform::testing::TemporaryDirectory folder;
    fs::path scratch;
    fs::path prefix;
};

TEST_F(InstallationTest, TheInstalledApplicationFindsAndRunsBothWorkers) {
    ASSERT_EQ(install(), 0);

    // The application alone in "bin"; its workers, the whisper libraries
    // and nothing of whisper.cpp's own installation (headers, CMake
    // packages, pkg-config files) in the private library folder; the
    // shared data, the desktop's files and the package's documents in
    // "share".
    const fs::path privateLibraries = prefix / VELMORA_INSTALL_PRIVATE_LIBDIR;
    const std::string libraryTop = fs::path(VELMORA_INSTALL_PRIVATE_LIBDIR).begin()->string();
    EXPECT_EQ(namesIn(prefix), (std::set<std::string>{"bin", libraryTop, "share"}));
    EXPECT_EQ(namesIn(prefix / "bin"), std::set<std::string>{"Velmora"});
    EXPECT_EQ(namesIn(prefix / libraryTop).size(), 1u);
    ASSERT_EQ(prefix / VELMORA_INSTALL_HELPERSDIR, privateLibraries);
    for (const std::string& name : namesIn(privateLibraries)) {
        if (name == WorkerProgramLocation::parakeetWorkerName || name == WorkerProgramLocation::languageWorkerName ||
            name == accessibilityHelperName)
            continue;
        EXPECT_TRUE(name.rfind("lib", 0) == 0 && name.find(".so") != std::string::npos) << name;
    }
    EXPECT_EQ(namesIn(prefix / "share"),
              (std::set<std::string>{"applications", "doc", "icons", "metainfo", "velmora"}));
    EXPECT_TRUE(fs::is_regular_file(prefix / "share" / "velmora" / "en.lproj" / "Localizable.strings"));
    // The whisper library is installed as built: the contract's digest holds.
    EXPECT_EQ(ipc::AutomaticLanguageIDArtifactDigest::sha256Hex(fs::canonical(privateLibraries / "libwhisper.so.1")),
              ipc::AutomaticLanguageIDRuntimeContract::whisperFrameworkArtifactSHA256);

    // The README's account of the installation names every program of the
    // private folder as its name says what it is ("the accessibility
    // helper" for VelmoraAccessibilityHelper).
    const std::string readme = platform::testing::readFile(fs::path(VELMORA_SOURCE_ROOT) / "README.md");
    const auto account = readme.find("The installation runs as it stands");
    ASSERT_NE(account, std::string::npos) << "the README gives no account of the installation";
    std::string told = readme.substr(account, readme.find("\n\n", account) - account);
    std::replace(told.begin(), told.end(), '\n', ' ');
    std::transform(told.begin(), told.end(), told.begin(), [](unsigned char c) { return std::tolower(c); });
    for (const std::string& name : namesIn(privateLibraries)) {
        if (name.rfind("lib", 0) == 0 || name.rfind("Velmora", 0) != 0) continue;
        std::string words;
        for (const char c : name.substr(std::string_view("Velmora").size())) {
            if (std::isupper(static_cast<unsigned char>(c)) && !words.empty()) words += ' ';
            words += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        EXPECT_NE(told.find(words), std::string::npos) << "the README does not name the " << words;
    }

    expectProgramsFindEachOther(prefix);
    expectLanguageIdentificationRuns(prefix / "bin" / "Velmora");
    expectApplicationStartsTheParakeetWorker(prefix / "bin" / "Velmora");
}

// The desktop's view of the installation: the entry in the applications
// menu, the icon at every size of the icon theme and the AppStream
// description, each valid as the desktop's own tools judge it, naming each
// other and the installed program as the autostart entry the program
// writes names it, also in a folder whose name the entry must quote.
TEST_F(InstallationTest, TheDesktopEntryIconsAndAppStreamDescriptionAreValidAndAgree) {
    prefix = scratch / "my $apps \"v\" 100%";
    ASSERT_EQ(install(), 0);
    const std::string identifier = VELMORA_APPLICATION_ID;
    const fs::path entry = prefix / "share" / "applications" / (identifier + ".desktop");
    const fs::path metainfo = prefix / "share" / "metainfo" / (identifier + ".metainfo.xml");

    const auto validated = runCommand("desktop-file-validate " + quoted(entry));
    EXPECT_EQ(validated.status, 0) << validated.output;
    EXPECT_EQ(validated.output, "");
    const auto described = runCommand("appstreamcli validate --no-net --pedantic " + quoted(metainfo));
    EXPECT_EQ(described.status, 0) << described.output;

    const std::string text = contents(entry);
    const std::string autostart =
        platform::system::XdgAutostartLoginItem::entryText(prefix / "bin" / "Velmora", "Velmora", identifier);
    for (const char* key : {"Exec", "Icon", "Name"}) {
        EXPECT_TRUE(desktopEntryValue(text, key)) << key;
        EXPECT_EQ(desktopEntryValue(text, key), desktopEntryValue(autostart, key)) << key;
    }
    EXPECT_EQ(desktopEntryValue(text, "StartupNotify"), "true");
    EXPECT_NE(desktopEntryValue(text, "Categories").value_or("").find("Utility;"), std::string::npos);
    EXPECT_FALSE(desktopEntryValue(text, "Keywords").value_or("").empty());

    const fs::path icons = prefix / "share" / "icons" / "hicolor";
    EXPECT_EQ(contents(icons / "scalable" / "apps" / (identifier + ".svg")),
              contents(fs::path(VELMORA_BUILT_RESOURCE_FOLDER) / "icons" / "velmora.svg"));
    for (const std::uint32_t size : {16u, 22u, 24u, 32u, 48u, 64u, 128u, 256u, 512u}) {
        const std::string folder = std::to_string(size) + "x" + std::to_string(size);
        EXPECT_EQ(pngSize(icons / folder / "apps" / (identifier + ".png")), std::pair(size, size)) << folder;
    }

    const std::string description = contents(metainfo);
    EXPECT_NE(description.find("<id>" + identifier + "</id>"), std::string::npos);
    EXPECT_NE(description.find("<launchable type=\"desktop-id\">" + identifier + ".desktop</launchable>"),
              std::string::npos);
    EXPECT_NE(description.find("<release version=\"" VELMORA_VERSION "\""), std::string::npos);
}

// The Debian package: made by CPack from the installation, holding the
// application, both workers, the desktop entry and the icons under /usr,
// clean as lintian judges it; unpacked into a folder, its program runs and
// finds both workers; installed and removed, it leaves none of its files.
TEST_F(InstallationTest, TheDebianPackageHoldsTheApplicationWhichRunsFromIt) {
    const fs::path packages = scratch / "packages";
    ASSERT_EQ(run(CPACK_COMMAND, {"--config", VELMORA_BUILD_FOLDER "/CPackConfig.cmake", "-B", packages.string()}), 0);
    const fs::path package = packages / ("velmora_" VELMORA_VERSION "_amd64.deb");
    ASSERT_TRUE(fs::is_regular_file(package))
        << "no " << package << " among " << ::testing::PrintToString(namesIn(packages));

    const auto listing = runCommand("dpkg-deb --contents " + quoted(package));
    ASSERT_EQ(listing.status, 0) << listing.output;
    const std::string helpers = "./usr/" VELMORA_INSTALL_HELPERSDIR "/";
    for (const std::string& file :
         {std::string("./usr/bin/Velmora"), helpers + "VelmoraParakeetWorker", helpers + "VelmoraLanguageWorker",
          helpers + std::string(accessibilityHelperName),
          std::string("./usr/share/applications/" VELMORA_APPLICATION_ID ".desktop"),
          std::string("./usr/share/metainfo/" VELMORA_APPLICATION_ID ".metainfo.xml"),
          std::string("./usr/share/icons/hicolor/scalable/apps/" VELMORA_APPLICATION_ID ".svg"),
          std::string("./usr/share/icons/hicolor/48x48/apps/" VELMORA_APPLICATION_ID ".png"),
          std::string("./usr/share/velmora/en.lproj/Localizable.strings"),
          std::string("./usr/share/doc/velmora/copyright")})
        EXPECT_NE(listing.output.find(" " + file + "\n"), std::string::npos) << file;
    // Nothing outside /usr, nothing of the development component.
    std::istringstream lines(listing.output);
    for (std::string line; std::getline(lines, line);) {
        const auto path = line.find(" ./");
        ASSERT_NE(path, std::string::npos) << line;
        const std::string name = line.substr(path + 1);
        EXPECT_TRUE(name == "./" || name.rfind("./usr/", 0) == 0) << name;
        EXPECT_EQ(name.find("/include/"), std::string::npos) << name;
        EXPECT_EQ(name.find("/cmake/"), std::string::npos) << name;
    }
    // Its dependencies were read from the programs: the desktop's libraries
    // the application links, the ML runtime the Parakeet worker links.
    const auto depends = runCommand("dpkg-deb --field " + quoted(package) + " Depends");
    EXPECT_NE(depends.output.find("libqt6widgets6"), std::string::npos) << depends.output;
    EXPECT_NE(depends.output.find("libtorch"), std::string::npos) << depends.output;

    if (fs::exists("/usr/bin/lintian")) {
        const auto judged = runCommand("lintian --tag-display-limit 0 " + quoted(package));
        std::cerr << "lintian:\n" << judged.output;
        std::istringstream verdicts(judged.output);
        for (std::string line; std::getline(verdicts, line);) EXPECT_NE(line.rfind("E: ", 0), 0u) << line;
    } else {
        std::cerr << "lintian is not installed: the package was not judged\n";
    }

    const fs::path unpacked = scratch / "unpacked";
    const auto extracted = runCommand("dpkg -x " + quoted(package) + " " + quoted(unpacked));
    ASSERT_EQ(extracted.status, 0) << extracted.output;
    const fs::path root = unpacked / "usr";
    EXPECT_EQ(
        desktopEntryValue(contents(root / "share" / "applications" / (VELMORA_APPLICATION_ID ".desktop")), "Exec"),
        "\"/usr/bin/Velmora\"");
    expectProgramsFindEachOther(root);
    expectLanguageIdentificationRuns(root / "bin" / "Velmora");
    expectApplicationStartsTheParakeetWorker(root / "bin" / "Velmora");

    // Installed into a root of its own and removed again, the package
    // leaves nothing but the package database. Its only maintainer scripts
    // (CPack's ldconfig calls) run outside that root, so an ldconfig that
    // does nothing stands in for the machine's.
    if (::geteuid() == 0) {
        const fs::path system = scratch / "system";
        const fs::path database = system / "var" / "lib" / "dpkg";
        for (const char* folder : {"info", "updates", "triggers"}) fs::create_directories(database / folder);
        for (const char* file : {"status", "available"}) std::ofstream(database / file);
        const fs::path tools = scratch / "tools";
        fs::create_directories(tools);
        std::ofstream(tools / "ldconfig") << "#!/bin/sh\nexit 0\n";
        fs::permissions(tools / "ldconfig", fs::perms::owner_all);
        const std::string dpkg = "PATH=" + quoted(tools) + ":\"$PATH\" dpkg --root=" + quoted(system) +
                                 " --force-depends --force-script-chrootless ";
        const auto installed = runCommand(dpkg + "--install " + quoted(package));
        ASSERT_EQ(installed.status, 0) << installed.output;
        EXPECT_TRUE(fs::is_regular_file(system / "usr" / "bin" / "Velmora"));
        const auto purged = runCommand(dpkg + "--purge velmora");
        ASSERT_EQ(purged.status, 0) << purged.output;
        EXPECT_EQ(namesIn(system), std::set<std::string>{"var"});
        EXPECT_EQ(namesIn(system / "var"), std::set<std::string>{"lib"});
        EXPECT_EQ(namesIn(system / "var" / "lib"), std::set<std::string>{"dpkg"});
    } else {
        std::cerr << "not root: the package was not installed and removed\n";
    }
}

} // namespace
} // namespace velmora
