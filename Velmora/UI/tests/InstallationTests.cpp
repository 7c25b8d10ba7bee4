// The installation as a packager makes it: `cmake --install` of this build
// into a folder of the test's own gives a tree that runs. The installed
// application finds both worker programs in it, the language worker runs on
// the installed whisper libraries, and the installed application starts the
// Parakeet worker (its test flavour, put in place of the program with its
// fixture model) by itself.
#include "DesktopTestSupport.h"

#include "Velmora/LanguageWorker/AutomaticLanguageIdentificationService.h"
#include "Velmora/LanguageWorker/WorkerProgramLocation.h"
#include "language-worker/testing/TinyWhisperModel.h"
#include "language-worker/tests/LanguageWorkerTestSupport.h"
#include "platform/foundation/Subprocess.h"
#include "platform/testing/ScopedEnvironment.h"
#include "platform/testing/TemporaryDirectory.h"
#include "platform/testing/XvfbTestServer.h"
#include "worker-protocol/AutomaticLanguageIDArtifactDigest.h"
#include "worker-protocol/AutomaticLanguageIDRuntimeContract.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

namespace velmora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::foundation::Subprocess;
using testing::eventually;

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

// Every worker session started under a session root from now on, and those
// a ready record reached, also when the application stops the worker and
// removes its folder right after (as it does under memory pressure).
class SessionWatch {
public:
    explicit SessionWatch(const fs::path& root) : root_(root), fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        EXPECT_GE(::inotify_add_watch(fd_, root.c_str(), IN_CREATE), 0) << root;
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
                if (event->wd == rootWatch && (event->mask & IN_ISDIR) && name.rfind("session-", 0) == 0) {
                    const int watch = ::inotify_add_watch(fd_, (root_ / name).c_str(), IN_CREATE | IN_MOVED_TO);
                    if (watch >= 0) sessions_[watch] = name;
                } else if (sessions_.contains(event->wd) && name == "ready.v1.json") {
                    ready_.insert(sessions_[event->wd]);
                }
            }
        }
    }
    const std::set<std::string>& readySessions() const { return ready_; }

private:
    static constexpr int rootWatch = 1;
    fs::path root_;
    int fd_;
    std::map<int, std::string> sessions_;
    std::set<std::string> ready_;
};

class InstallationTest : public ::testing::Test {
protected:
    void SetUp() override {
        prefix = fs::canonical(folder.path()) / "prefix";
        application = prefix / "bin" / "Velmora";
        privateLibraries = prefix / VELMORA_INSTALL_PRIVATE_LIBDIR;
    }

    // `cmake --install` of this build; its exit status.
    int install() {
        Subprocess::Options options;
        options.executable = CMAKE_COMMAND;
        options.arguments = {"--install", VELMORA_BUILD_FOLDER, "--prefix", prefix.string()};
        const auto run = Subprocess::launch(options);
        const auto end = run->waitForExit(300s);
        EXPECT_TRUE(end) << "the installation did not end";
        if (end && end->status != 0) ADD_FAILURE() << run->standardErrorTail()->bytes();
        return end ? end->status : -1;
    }

    platform::testing::TemporaryDirectory folder;
    fs::path prefix;
    fs::path application;
    fs::path privateLibraries;
};

TEST_F(InstallationTest, TheInstalledApplicationFindsAndRunsBothWorkers) {
    ASSERT_EQ(install(), 0);

    // The application, its workers where it looks for them, the whisper
    // libraries and the shared data, and nothing of whisper.cpp's own
    // installation (headers, CMake packages, pkg-config files).
    const std::string libraryTop = fs::path(VELMORA_INSTALL_PRIVATE_LIBDIR).begin()->string();
    EXPECT_EQ(namesIn(prefix), (std::set<std::string>{"bin", libraryTop, "share"}));
    EXPECT_EQ(namesIn(prefix / "bin"), (std::set<std::string>{"Helpers", "Velmora"}));
    EXPECT_EQ(namesIn(prefix / "bin" / "Helpers"),
              (std::set<std::string>{"VelmoraLanguageWorker", "VelmoraParakeetWorker"}));
    EXPECT_EQ(namesIn(prefix / "share"), std::set<std::string>{"velmora"});
    EXPECT_TRUE(fs::is_regular_file(prefix / "share" / "velmora" / "en.lproj" / "Localizable.strings"));
    EXPECT_EQ(namesIn(prefix / libraryTop).size(), 1u);
    for (const std::string& name : namesIn(privateLibraries))
        EXPECT_TRUE(name.rfind("lib", 0) == 0 && name.find(".so") != std::string::npos) << name;
    // The whisper library is installed as built: the contract's digest holds.
    EXPECT_EQ(ipc::AutomaticLanguageIDArtifactDigest::sha256Hex(fs::canonical(privateLibraries / "libwhisper.so.1")),
              ipc::AutomaticLanguageIDRuntimeContract::whisperFrameworkArtifactSHA256);

    for (const std::string_view worker :
         {WorkerProgramLocation::parakeetWorkerName, WorkerProgramLocation::languageWorkerName})
        EXPECT_EQ(WorkerProgramLocation::find(worker, application), prefix / "bin" / "Helpers" / worker);

    // Every program loads; the language worker takes the whisper libraries
    // from the installation, whatever the build tree holds.
    for (const fs::path& program : {application, prefix / "bin" / "Helpers" / "VelmoraParakeetWorker",
                                    prefix / "bin" / "Helpers" / "VelmoraLanguageWorker"})
        EXPECT_TRUE(librariesOf(program).missing.empty()) << program;
    const auto languageWorkerLibraries = librariesOf(prefix / "bin" / "Helpers" / "VelmoraLanguageWorker");
    ASSERT_TRUE(languageWorkerLibraries.found.contains("libwhisper.so.1"));
    for (const auto& [name, file] : languageWorkerLibraries.found) {
        if (name.rfind("libwhisper", 0) == 0 || name.rfind("libggml", 0) == 0) {
            EXPECT_EQ(fs::canonical(file).parent_path(), privateLibraries) << name;
        }
    }

    // The application's language identification on the installed worker.
    const fs::path scratch = fs::canonical(folder.path());
    const fs::path model = scratch / "ggml-tiny-random.bin";
    langworker::testing::writeTinyWhisperModel(model);
    const fs::path recording = scratch / "recording.wav";
    langworker::testing::writeRecording(recording, langworker::testing::voicedSamples(2.0, 16000), 16000);
    AutomaticLanguageIDWorkerConfiguration identification = AutomaticLanguageIDWorkerConfiguration::live();
    identification.executableURL = WorkerProgramLocation::find(WorkerProgramLocation::languageWorkerName, application);
    identification.modelURL = model;
    identification.model = langworker::testing::describeModel(model);
    identification.ipcRootURL = scratch / "ipc" / "LanguageIDWorkerIPC";
    identification.requiresRecommendedModelContract = false;
    AutomaticLanguageIdentificationService service(identification);
    const auto identified = service.identifyLanguage(recording, "en_US");
    EXPECT_FALSE(identified.evidence.aggregateTopProbabilities.empty());

    // The installed application starts the Parakeet worker it finds, ahead
    // of the first dictation, in a home with the installed model: the
    // worker's test flavour in place of the program, its fixture model in
    // the home. Off the network, should it try.
    const fs::path worker = prefix / "bin" / "Helpers" / "VelmoraParakeetWorker";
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

    // On a machine far busier than a desktop (the whole suite beside other
    // builds) the worker may miss its 5 s start-up deadline; the application
    // then goes on without it until the next dictation. That says nothing
    // about the installation, so the application is started again, at most
    // three times. The start-up time itself is the worker start benchmark's
    // to measure.
    bool ready = false;
    for (int attempt = 1; attempt <= 3 && !ready; ++attempt) {
        SessionWatch watch(sessions);
        testing::StartedProgram program(
            {application.string()}, {"HOME=" + home.string(), "XDG_CONFIG_HOME=" + (home / ".config").string(),
                                     "XDG_DATA_HOME=" + dataHome.string(), "XDG_RUNTIME_DIR=" + runtime.string(),
                                     "QT_QPA_PLATFORM=xcb", "VELMORA_PARAKEET_WORKER_TEST_HUB_URL=http://127.0.0.1:9"});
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
                // A worker that went before any session was ready: the
                // application gave up on it.
                return ready || (started != 0 && !running);
            },
            90s);
        EXPECT_NE(started, 0) << "the application started no " << worker;
        if (!ready) std::cerr << "attempt " << attempt << ": no session of the worker became ready\n";

        program.signal(SIGTERM);
        EXPECT_EQ(program.waitForExit(15000), 0);
        if (started != 0) {
            EXPECT_TRUE(eventually([&] { return !isRunning(started); }, 10s));
        }
    }
    EXPECT_TRUE(ready) << "no session of the worker became ready in any of three starts";
}

} // namespace
} // namespace velmora
