/*
 * Builds the files and requests the worker tests need and runs the worker program as a real child
 * process. A session folder comes first, then the recording and model beside it, and the request
 * last, because it measures both files. WorkerRun starts the program as a direct child, while
 * OrphanableWorkerRun puts a process in between that the test can kill. Both collect exits through
 * waitForChild, which reaps the child, so a status is kept or the process ID cleared once it is
 * known.
 */
#include "language-worker/tests/LanguageWorkerTestSupport.h"

#include "platform/audio/AudioFileWriter.h"
#include "platform/audio/PcmBuffer.h"
#include "platform/foundation/Subprocess.h"
#include "platform/testing/AudioSignals.h"
#include "platform/testing/Waiting.h"
#include "worker-protocol/AudioFileIdentity.h"
#include "worker-protocol/AutomaticLanguageIDArtifactDigest.h"
#include "worker-protocol/AutomaticLanguageIDRuntimeContract.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace velmora::langworker::testing {

namespace {

// The pointers lead into the strings themselves, so the vector passed in must outlive the exec
// call and stay unchanged until then. The closing null marks the end of the array for execve.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> result;
    for (auto& text : texts) result.push_back(text.data());
    result.push_back(nullptr);
    return result;
}

// Polls every 5 ms instead of blocking, so that a limit can apply. An exit with 70 gives 70, a
// death by signal or a failed waitpid gives -1, and a child still running at the deadline gives no
// value. The child is looked at before the clock, so even a limit of zero gets one look.
std::optional<int> waitForChild(pid_t child, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + platform::testing::waitLimit(limit);
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(child, &status, WNOHANG);
        if (done == child) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (done < 0) return -1;
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

} // namespace

// Each entry pairs a way to make a bad record with the text the worker prints for it, without the
// final newline. The last two are small enough to be read whole, so they fail in decoding and not
// with EFBIG.
std::vector<HostileRecord> hostileRecords() {
    // Head and size are captured by value because the returned function runs after this one has
    // ended.
    const auto sized = [](std::string head, std::uintmax_t bytes) {
        return [head, bytes](const std::filesystem::path& path) {
            writeScript(path, head);
            std::filesystem::resize_file(path, bytes); // sparse: nothing of it is written
        };
    };
    const std::string undecodable =
        "Die Daten konnten nicht gelesen werden, da sie nicht das korrekte Format haben.";
    return {
        {"FIFO", [](const std::filesystem::path& path) { ::mkfifo(path.c_str(), 0600); }, std::strerror(EINVAL)},
        {"link to /dev/zero",
         [](const std::filesystem::path& path) { std::filesystem::create_symlink("/dev/zero", path); },
         std::strerror(ELOOP)},
        {"1 GiB", sized("{", std::uintmax_t{1} << 30), std::strerror(EFBIG)},
        {"400 MB", sized(R"({"schemaVersion": 1, "padding": ")", 400'000'000), std::strerror(EFBIG)},
        // Far more than a record of paths and a few short fields can need.
        {"2 MiB", sized(R"({"schemaVersion": 1, "padding": ")", std::uintmax_t{2} << 20), std::strerror(EFBIG)},
        {"invalid UTF-8",
         [](const std::filesystem::path& path) { writeScript(path, "{\"sessionID\": \"\xff\xfe\x01\x1b[2J\"}"); },
         undecodable},
        {"deep nesting",
         [](const std::filesystem::path& path) { writeScript(path, std::string(100'000, '[')); }, undecodable},
    };
}

// The count is cut to a whole number: 2.0 seconds at 16000 Hz give 32000 samples.
std::vector<float> voicedSamples(double seconds, double sampleRate) {
    return platform::testing::sine(220, sampleRate, static_cast<std::size_t>(seconds * sampleRate), 0.3f);
}

std::vector<float> silentSamples(double seconds, double sampleRate) {
    return std::vector<float>(static_cast<std::size_t>(seconds * sampleRate), 0.0f);
}

// Puts the same mono signal into each channel and writes it in pieces: 100000 samples go out as
// 65536 and then 34464 frames.
void writeRecording(const std::filesystem::path& path, const std::vector<float>& mono, double sampleRate,
                    unsigned channels) {
    using namespace platform::audio;
    AudioFileWriter writer(path, {CommonFormat::pcmFloat32, sampleRate, channels}, CommonFormat::pcmFloat32, false);
    constexpr std::size_t chunk = 65536;
    for (std::size_t start = 0; start < mono.size(); start += chunk) {
        const auto frames = static_cast<std::uint32_t>(std::min(chunk, mono.size() - start));
        auto buffer = PcmBuffer::make(AudioFormat::standard(sampleRate, channels), frames);
        for (unsigned channel = 0; channel < channels; ++channel) {
            std::copy_n(mono.begin() + static_cast<std::ptrdiff_t>(start), frames, buffer->floatChannelData(channel));
        }
        buffer->setFrameLength(frames);
        writer.write(*buffer);
    }
}

// Describes the file as it is now; rewriting the model afterwards makes size and digest stale.
ipc::AutomaticLanguageIDModelDescriptor describeModel(const std::filesystem::path& model,
                                                      const std::string& identifier) {
    return ipc::AutomaticLanguageIDModelDescriptor(identifier, model.filename().string(),
                                                   static_cast<std::int64_t>(std::filesystem::file_size(model)),
                                                   ipc::AutomaticLanguageIDArtifactDigest::sha256Hex(model));
}

// The temporary stream is closed at the end of the statement, so the bytes are in the file before
// the worker is started. Nothing is added to the text, not even a newline.
void writeScript(const std::filesystem::path& path, const std::string& script) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << script;
}

SessionFolder::SessionFolder(const std::string& home) {
    // Resolved first, so that paths built on it hold no links or dots from the temporary folder's
    // own path.
    base = std::filesystem::canonical(root.path());
    if (!home.empty()) {
        base /= home;
        std::filesystem::create_directory(base);
    }
    // The folder's name and the requests carry the same session ID; the worker refuses a request
    // whose ID is another.
    folder = base / ("session-" + sessionID.uuidString());
    std::filesystem::create_directory(folder);
    // Set explicitly, so that the mode does not depend on the umask.
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
}

// Sorted, because directory order is unspecified. A folder the worker has removed gives an empty
// list instead of an exception.
std::vector<std::string> SessionFolder::listing() const {
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

ipc::ParakeetProcessIdentity thisProcess() {
    return *ipc::ParakeetProcessIdentity::capture(::getpid());
}

// Each call draws a new request ID and captures the recording and the model afresh, so both files
// must exist by then.
ipc::AutomaticLanguageIDRequest identificationRequest(const SessionFolder& session, const std::filesystem::path& audio,
                                                      const std::filesystem::path& model,
                                                      const ipc::ParakeetProcessIdentity& parent) {
    using Contract = ipc::AutomaticLanguageIDRuntimeContract;
    return ipc::AutomaticLanguageIDRequest(1, session.sessionID, platform::foundation::Uuid::random(), parent,
                                           audio.string(), ipc::AudioFileIdentity::capture(audio), model.string(),
                                           describeModel(model), std::string(Contract::whisperCPPVersion),
                                           std::string(Contract::whisperFrameworkArtifactSHA256),
                                           Contract::maximumAnalysisSeconds, Contract::maximumWindowSeconds, 0.5, 3);
}

// Takes the descriptor as given instead of measuring the file, so a caller can pass one that does
// not match it.
ipc::CustomWordsBoostStartRequest startRecord(const SessionFolder& session, const std::filesystem::path& model,
                                              const ipc::AutomaticLanguageIDModelDescriptor& descriptor,
                                              double idleSeconds, bool usesGPU,
                                              const ipc::ParakeetProcessIdentity& parent) {
    using Contract = ipc::AutomaticLanguageIDRuntimeContract;
    return ipc::CustomWordsBoostStartRequest(
        1, session.sessionID, parent, model.string(), descriptor, std::string(Contract::whisperCPPVersion),
        std::string(Contract::whisperFrameworkArtifactSHA256), idleSeconds, usesGPU);
}

std::string realWorkerProgram() {
    return VELMORA_LANGUAGE_WORKER_PROGRAM;
}
std::string scriptedWorkerProgram() {
    return VELMORA_LANGUAGE_WORKER_SCRIPTED_PROGRAM;
}

WorkerRun::WorkerRun(const std::string& program, const std::vector<std::string>& arguments,
                     const std::map<std::string, std::string>& environment, bool newSession,
                     std::optional<std::size_t> addressSpaceBytes) {
    int pipeEnds[2];
    // Close-on-exec keeps other children from inheriting the write end, which would hold the
    // worker's input open after closeInput(). The copies dup2 makes in the child lack the flag and
    // so survive the exec.
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    // A file cannot fill up and block the worker the way an unread pipe would, and it can still be
    // read after the exit.
    const int errorFile = ::open((scratch_ / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    std::vector<std::string> argumentTexts{program};
    argumentTexts.insert(argumentTexts.end(), arguments.begin(), arguments.end());
    auto environmentTexts = platform::foundation::environmentWith(environment);
    auto argv = pointers(argumentTexts);
    auto envp = pointers(environmentTexts);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The sanitizers reserve huge address ranges for themselves, so a capped program could not
    // start.
    addressSpaceBytes.reset();
#endif
    const rlimit cap{addressSpaceBytes.value_or(RLIM_INFINITY), addressSpaceBytes.value_or(RLIM_INFINITY)};
    // Only what is safe between fork and exec runs in the child.
    pid_ = ::fork();
    if (pid_ == 0) {
        ::dup2(pipeEnds[0], STDIN_FILENO);
        ::dup2(errorFile, STDERR_FILENO);
        // Makes the child the leader of a new session and group before the program begins.
        if (newSession) ::setsid();
        if (addressSpaceBytes) ::setrlimit(RLIMIT_AS, &cap);
        ::execve(program.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(pipeEnds[0]);
    ::close(errorFile);
    input_ = pipeEnds[1];
    if (pid_ < 0) throw std::runtime_error("cannot start " + program);
}

// Kills and reaps a worker whose status was never collected, so that no test leaves a process
// behind.
WorkerRun::~WorkerRun() {
    closeInput();
    if (!status_ && pid_ > 0) {
        ::kill(pid_, SIGKILL);
        waitForChild(pid_, std::chrono::seconds(10));
    }
}

void WorkerRun::write(const std::string& bytes) {
    std::size_t done = 0;
    // A pipe may take fewer bytes than offered, so the rest is sent in further rounds.
    while (done < bytes.size()) {
        const ssize_t written = ::write(input_, bytes.data() + done, bytes.size() - done);
        if (written <= 0) throw std::runtime_error("cannot write to the worker");
        done += static_cast<std::size_t>(written);
    }
}

// Setting -1 makes a second call harmless; the number could by then belong to another open file.
void WorkerRun::closeInput() {
    if (input_ >= 0) ::close(input_);
    input_ = -1;
}

// A child can be reaped once, so its status is kept and returned by later calls. After a timeout
// nothing is kept and a later call waits again.
std::optional<int> WorkerRun::waitForExit(std::chrono::milliseconds limit) {
    if (!status_) status_ = waitForChild(pid_, limit);
    return status_;
}

std::string WorkerRun::standardError() const {
    return readFile(scratch_ / "stderr");
}

// The test process forks an intermediate, which forks the worker. Being a subreaper, the test
// process inherits the worker when the intermediate dies and can then collect its status. The
// intermediate waits for a byte on "go", so prepare can write a request naming it before the
// worker exists.
OrphanableWorkerRun::OrphanableWorkerRun(const std::string& program, const std::vector<std::string>& arguments,
                                         const std::map<std::string, std::string>& environment,
                                         const std::function<void(const ipc::ParakeetProcessIdentity&)>& prepare) {
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    int input[2];
    int go[2];
    int report[2];
    if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(go, O_CLOEXEC) != 0 || ::pipe2(report, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    // Everything the intermediate needs is made before it forks, so it
    // calls only what is safe between fork and exec.
    std::vector<std::string> argumentTexts{program};
    argumentTexts.insert(argumentTexts.end(), arguments.begin(), arguments.end());
    auto environmentTexts = platform::foundation::environmentWith(environment);
    auto argv = pointers(argumentTexts);
    auto envp = pointers(environmentTexts);
    parent_ = ::fork();
    if (parent_ == 0) {
        char byte = 0;
        if (::read(go[0], &byte, 1) != 1) ::_exit(1);
        const pid_t worker = ::fork();
        if (worker == 0) {
            ::dup2(input[0], STDIN_FILENO);
            ::execve(program.c_str(), argv.data(), envp.data());
            ::_exit(127);
        }
        (void)!::write(report[1], &worker, sizeof worker);
        // Stays alive as the worker's parent until it is killed. It does not collect the worker,
        // so one that ends early remains a zombie until then.
        for (;;) ::pause();
    }
    ::close(input[0]);
    ::close(go[0]);
    ::close(report[1]);
    // Kept open, so the worker does not see the end of its input when the intermediate dies.
    input_ = input[1];
    // The intermediate's start time must be readable before it is named.
    std::optional<ipc::ParakeetProcessIdentity> identity;
    waitUntil([&] { return (identity = ipc::ParakeetProcessIdentity::capture(parent_)).has_value(); });
    prepare(*identity);
    (void)!::write(go[1], "g", 1);
    ::close(go[1]);
    // Blocks until the intermediate has sent the worker's process ID.
    if (::read(report[0], &worker_, sizeof worker_) != sizeof worker_) throw std::runtime_error("no worker");
    ::close(report[0]);
}

// The intermediate goes first, since the worker becomes this process's child, and can be reaped
// here, after that. The tests for a positive ID matter: kill(-1, SIGKILL) would signal every
// process this user may signal.
OrphanableWorkerRun::~OrphanableWorkerRun() {
    if (input_ >= 0) ::close(input_);
    if (parent_ > 0) {
        ::kill(parent_, SIGKILL);
        waitForChild(parent_, std::chrono::seconds(10));
    }
    if (worker_ > 0 && ::kill(worker_, 0) == 0) {
        ::kill(worker_, SIGKILL);
        waitForChild(worker_, std::chrono::seconds(10));
    }
}

void OrphanableWorkerRun::killParent() {
    ::kill(parent_, SIGKILL);
    // Reaping here means that the parent is really gone on return; clearing the ID keeps the
    // destructor from signalling a process that reuses it.
    waitForChild(parent_, std::chrono::seconds(10));
    parent_ = -1;
}

// Call this after killParent(): until then the worker is not this process's child, waitpid fails
// and the result is -1. Once a status is returned the ID is cleared, so a second call has no
// worker to wait for.
std::optional<int> OrphanableWorkerRun::waitForWorkerExit(std::chrono::milliseconds limit) {
    auto status = waitForChild(worker_, limit);
    if (status) worker_ = -1;
    return status;
}

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    return platform::testing::eventually(condition, limit);
}

// A file that does not exist reads as empty text, which lets tests poll for a record before the
// worker has written it.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

} // namespace velmora::langworker::testing
