/*
 * Runs the worker program as a real child process and gives tests a handle on it. A TestSession
 * lays out the folders and the bootstrap contents; tests may still change these until
 * writeBootstrap stores them, and only then should a worker start. WorkerProcess spawns the
 * program with piped input, a file for its error output and a trace file, and later collects its
 * exit status. OrphanableWorker puts another process in between as the worker's parent, so that a
 * test can kill that parent and watch what the worker does. Both rely on waitForChild, which polls
 * and reaps.
 */
#include "WorkerProcess.h"

#include "VelmoraParakeetWorker/WorkerFlavour.h"
#include "platform/foundation/Subprocess.h"
#include "platform/testing/TestFiles.h"
#include "platform/testing/Waiting.h"
#include "worker-protocol/ParakeetIPCJSON.h"
#include "worker-protocol/ParakeetWorkerHello.h"
#include "worker-protocol/ParakeetWorkerSessionLayout.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace velmora::worker::testing {

namespace fs = std::filesystem;
using ipc::ParakeetModelVariant;
using ipc::ParakeetWorkerSessionLayout;

namespace {

// The pointers borrow from texts, which must outlive them and must not grow or change meanwhile.
// The closing null is how exec-style calls find the end of the list.
std::vector<char*> pointersTo(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (std::string& text : texts) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

std::string readOrEmpty(const fs::path& file) {
    return platform::testing::readFile(file);
}

} // namespace

std::string testFlavourProgram() {
    return VELMORA_PARAKEET_WORKER_TEST_FLAVOUR_PROGRAM;
}

fs::path fixtureModels() {
    return VELMORA_PARAKEET_FIXTURE_MODELS;
}

// Existing files are not overwritten, so copying the same model twice below one parent throws.
// Sessions that share their models should therefore install once.
fs::path copyFixtureModel(ParakeetModelVariant variant, const fs::path& parent) {
    const std::string name = variant == ParakeetModelVariant::ultraInt8 ? "parakeet-ultra" : "parakeet-tdt-0.6b-v3";
    fs::create_directories(parent);
    fs::copy(fixtureModels() / name, parent / name, fs::copy_options::recursive);
    return parent / name;
}

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    return platform::testing::eventually(condition, limit);
}

// Gives the exit code, -1 if a signal ended the child or waitpid failed, and nothing if time ran
// out. A child can be reaped only once: asking again after a result gives -1, so callers have to
// keep the first answer.
std::optional<int> waitForChild(pid_t child, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + platform::testing::waitLimit(limit);
    for (;;) {
        int status = 0;
        const pid_t ended = ::waitpid(child, &status, WNOHANG);
        // Checked before the deadline, so even a limit of zero looks at the child once.
        if (ended == child) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (ended < 0 && errno != EINTR) return -1;
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// The recorded parent is the test process itself. Nothing is written here except the session
// folder.
TestSession::TestSession(ParakeetModelVariant variant, const std::string& home)
    : folder(root / home / ParakeetWorkerSessionLayout::sessionFolderName(sessionID)),
      bootstrapURL(folder / ParakeetWorkerSessionLayout::bootstrapFileName), dataHome(root / home / "data"),
      models(dataHome / "Velmora" / "Models"),
      bootstrap(
          1, sessionID, *ipc::ParakeetProcessIdentity::capture(::getpid()),
          (models / (variant == ParakeetModelVariant::ultraInt8 ? "parakeet-ultra" : "parakeet-tdt-0.6b-v3")).string(),
          variant) {
    fs::create_directories(folder);
    // Set explicitly because the mode of a newly created folder depends on the umask.
    fs::permissions(folder, fs::perms::owner_all);
}

// Only the parent is passed, since copyFixtureModel appends the model's name again:
// models/parakeet-ultra is filled by copying into models.
void TestSession::installFixtureModel() const {
    copyFixtureModel(bootstrap.modelVariant, fs::path(bootstrap.modelDirectoryPath).parent_path());
}

// All three change together because the worker learns of the place twice, through XDG_DATA_HOME
// and through the bootstrap. Call it before writeBootstrap and before starting the worker.
void TestSession::shareModelsWith(const TestSession& other) {
    dataHome = other.dataHome;
    models = other.models;
    bootstrap.modelDirectoryPath = other.bootstrap.modelDirectoryPath;
}

void TestSession::makeMailboxes() const {
    for (std::string_view name :
         {ParakeetWorkerSessionLayout::inboxFolderName, ParakeetWorkerSessionLayout::outboxFolderName}) {
        fs::create_directories(folder / name);
        fs::permissions(folder / name, fs::perms::owner_all);
    }
}

void TestSession::writeBootstrap() const {
    ipc::ParakeetIPCJSON::writeAtomically(bootstrap, bootstrapURL);
}

// Sorted because a directory_iterator promises no order.
std::vector<std::string> TestSession::listing() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// emplace leaves existing entries alone, so a test can set either variable itself. Empty arguments
// mean the usual bootstrap call; use the other constructor to start without any.
WorkerProcess::WorkerProcess(const TestSession& session, WorkerOptions options) {
    if (options.arguments.empty()) options.arguments = {"--bootstrap", session.bootstrapURL.string()};
    options.environment.emplace("TMPDIR", (session.folder / ParakeetWorkerSessionLayout::scratchFolderName).string());
    options.environment.emplace("XDG_DATA_HOME", session.dataHome.string());
    spawn(testFlavourProgram(), std::move(options));
}

WorkerProcess::WorkerProcess(WorkerOptions options) {
    spawn(testFlavourProgram(), std::move(options));
}

void WorkerProcess::spawn(const std::string& program, WorkerOptions options) {
    // Assigned rather than emplaced, so it overrides the caller's value: trace() reads exactly
    // this file. The two settings below are only defaults.
    options.environment[std::string(WorkerFlavour::testTraceVariable)] = (scratch_ / "trace").string();
    // Port 9 (discard) has no listener on a test machine.
    options.environment.emplace(std::string(WorkerFlavour::testHubVariable), "http://127.0.0.1:9");
    options.environment.emplace(std::string(WorkerFlavour::testAvailableBytesVariable), "2000000000");
    int input[2];
    // Close-on-exec keeps the write end out of the worker and of children spawned later. An
    // inherited copy would hold the pipe open, and closeInput would not bring end of input.
    if (::pipe2(input, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    const int errorFile = ::open((scratch_ / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (errorFile < 0) throw std::runtime_error("stderr file");

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The descriptors made by dup2 lose the close-on-exec flag, so just these two reach the
    // worker.
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errorFile, STDERR_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (options.newSession) posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);

    std::vector<std::string> argumentTexts{program};
    argumentTexts.insert(argumentTexts.end(), options.arguments.begin(), options.arguments.end());
    std::vector<std::string> environmentTexts = platform::foundation::environmentWith(options.environment);
    // Taken only once both text lists are complete, as a later insertion could move the strings.
    std::vector<char*> arguments = pointersTo(argumentTexts);
    std::vector<char*> environment = pointersTo(environmentTexts);
    // posix_spawn returns its error number instead of setting errno, hence strerror(spawned)
    // below.
    const int spawned =
        ::posix_spawn(&pid_, program.c_str(), &actions, &attributes, arguments.data(), environment.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(input[0]);
    ::close(errorFile);
    input_ = input[1];
    if (spawned != 0) {
        pid_ = -1;
        throw std::runtime_error("posix_spawn: " + std::string(std::strerror(spawned)));
    }
}

WorkerProcess::~WorkerProcess() {
    closeInput();
    // Once a status is known the child has been reaped and its number may belong to another
    // process, so no signal is sent then.
    if (pid_ > 0 && !status_) {
        ::kill(pid_, SIGKILL);
        waitForExit();
    }
}

void WorkerProcess::sendLine(const std::string& line) {
    const std::string text = line + "\n";
    // A short write counts as a failure, so the worker is never left with half a line unnoticed.
    if (::write(input_, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        throw std::runtime_error("cannot write to the worker");
}

// Ends the worker's input. Resetting to -1 allows repeated calls and keeps the destructor from
// closing a reused descriptor.
void WorkerProcess::closeInput() {
    if (input_ >= 0) ::close(input_);
    input_ = -1;
}

std::optional<int> WorkerProcess::waitForExit(std::chrono::milliseconds limit) {
    // Keeps the status for later calls, since a second waitpid would fail. A timeout stores
    // nothing, so waiting can go on.
    if (!status_) status_ = waitForChild(pid_, limit);
    return status_;
}

bool WorkerProcess::hasExited() {
    return waitForExit(std::chrono::milliseconds(0)).has_value();
}

bool WorkerProcess::waitForFile(const fs::path& file, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        std::error_code ignored;
        if (fs::exists(file, ignored)) return true;
        // Looks once more because the worker may have written the file and exited after the check
        // above.
        if (hasExited() || std::chrono::steady_clock::now() >= deadline) return fs::exists(file, ignored);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

std::string WorkerProcess::standardError() const {
    return readOrEmpty(scratch_ / "stderr");
}

// Splits the trace file into lines and each line at its first tab: "a", tab, "b" becomes the pair
// a and b, and a line without a tab gets an empty second part.
std::vector<std::pair<std::string, std::string>> WorkerProcess::trace() const {
    std::vector<std::pair<std::string, std::string>> records;
    const std::string text = readOrEmpty(scratch_ / "trace");
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        // On a last line without a newline, end is npos; the count is then huge and substr stops
        // at the end of the text.
        const std::string line = text.substr(start, end - start);
        const std::size_t tab = line.find('\t');
        records.emplace_back(line.substr(0, tab), tab == std::string::npos ? "" : line.substr(tab + 1));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return records;
}

// As a subreaper the test process inherits the worker once the process between them dies, and can
// then wait for it. The session is kept by reference and must outlive this object.
OrphanableWorker::OrphanableWorker(TestSession& session) : session_(session) {
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    // The second pipe holds the forked process back. Its process number is known only after the
    // fork, yet must be in the bootstrap before the worker reads it.
    int input[2], go[2];
    if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(go, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    const std::string program = testFlavourProgram();
    const std::string bootstrap = session.bootstrapURL.string();
    const std::string tmpdir = "TMPDIR=" + (session.folder / ParakeetWorkerSessionLayout::scratchFolderName).string();
    const std::string dataHome = "XDG_DATA_HOME=" + session.dataHome.string();
    parent_ = ::fork();
    if (parent_ < 0) throw std::runtime_error("fork");
    if (parent_ == 0) {
        // The stand-in application: waits for its bootstrap, starts the
        // worker on the shared input pipe and stays until it is killed.
        char signal;
        if (::read(go[0], &signal, 1) != 1) ::_exit(90);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
        char* arguments[] = {const_cast<char*>(program.c_str()), const_cast<char*>("--bootstrap"),
                             const_cast<char*>(bootstrap.c_str()), nullptr};
        // The complete environment: the worker receives nothing else from the test process.
        char* environment[] = {const_cast<char*>(tmpdir.c_str()), const_cast<char*>(dataHome.c_str()), nullptr};
        pid_t worker;
        if (::posix_spawn(&worker, program.c_str(), &actions, nullptr, arguments, environment) != 0) ::_exit(91);
        // pause returns after a handled signal, hence the loop; the child must never run on into
        // the test's code.
        for (;;) ::pause();
    }
    ::close(input[0]);
    ::close(go[0]);
    // The test keeps this end open when the parent is killed, so the parent's death alone brings
    // the worker no end of input.
    input_ = input[1];
    // Captured while the child is still waiting on the pipe, and stored in the caller's session as
    // well.
    session.bootstrap.parentIdentity = *ipc::ParakeetProcessIdentity::capture(parent_);
    session.writeBootstrap();
    const char signal = 'g';
    [[maybe_unused]] const ssize_t written = ::write(go[1], &signal, 1);
    ::close(go[1]);
}

OrphanableWorker::~OrphanableWorker() {
    // The forked parent holds a copy of this end too, so input ends only once that process is gone
    // as well.
    if (input_ >= 0) ::close(input_);
    killParent();
}

void OrphanableWorker::killParent() {
    if (parent_ <= 0) return;
    ::kill(parent_, SIGKILL);
    // Waiting reaps the parent, so it is not left behind as a zombie.
    waitForChild(parent_, std::chrono::seconds(60));
    parent_ = -1;
}

// Only the forked process got this number from posix_spawn, so it is read from the hello file,
// which has to exist by then.
pid_t OrphanableWorker::workerPID() const {
    return ipc::ParakeetIPCJSON::read<ipc::ParakeetWorkerHello>(
               session_.file(ParakeetWorkerSessionLayout::helloFileName))
        .workerIdentity.processID;
}

// Useful only after killParent. Before that the worker is not a child of this process, waitpid
// fails and the answer is -1 at once.
std::optional<int> OrphanableWorker::waitForWorkerExit(pid_t worker, std::chrono::milliseconds limit) {
    return waitForChild(worker, limit);
}

} // namespace velmora::worker::testing
