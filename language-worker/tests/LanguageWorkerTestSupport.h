#pragma once

#include "platform/foundation/Uuid.h"
#include "platform/testing/TemporaryDirectory.h"
#include "worker-protocol/AutomaticLanguageIDModelDescriptor.h"
#include "worker-protocol/AutomaticLanguageIDRequest.h"
#include "worker-protocol/CustomWordsBoostStartRequest.h"
#include "worker-protocol/ParakeetProcessIdentity.h"

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

// Fixtures of the language worker's tests: recordings, session folders,
// the records the application writes, and the worker as a child process.
namespace velmora::langworker::testing {

// `seconds` of a voiced tone (220 Hz) or of digital silence.
std::vector<float> voicedSamples(double seconds, double sampleRate);
std::vector<float> silentSamples(double seconds, double sampleRate);

// A 32-bit float WAV file with `mono` in every channel.
void writeRecording(const std::filesystem::path& path, const std::vector<float>& mono, double sampleRate,
                    unsigned channels = 1);

// A file's descriptor as the application pins it: name, size and SHA-256.
ipc::AutomaticLanguageIDModelDescriptor describeModel(const std::filesystem::path& model,
                                                      const std::string& identifier = "test-model");

// A scripted engine's model file (see ScriptedWhisperEngine) with `script`
// as its JSON text.
void writeScript(const std::filesystem::path& path, const std::string& script);

// A private session folder "session-<UUID>" (mode 0700) in a fresh temporary
// folder, named by its resolved path.
struct SessionFolder {
    SessionFolder();

    platform::testing::TemporaryDirectory root;
    // Resolved path of `root`, for files beside the session.
    std::filesystem::path base;
    platform::foundation::Uuid sessionID = platform::foundation::Uuid::random();
    std::filesystem::path folder;

    std::filesystem::path file(const std::string& name) const { return folder / name; }
    std::vector<std::string> listing() const;
};

// This process as the parent a record names.
ipc::ParakeetProcessIdentity thisProcess();

// An identification request within the contract's bounds for the session,
// the recording and the model file, naming `parent`.
ipc::AutomaticLanguageIDRequest identificationRequest(const SessionFolder& session, const std::filesystem::path& audio,
                                                      const std::filesystem::path& model,
                                                      const ipc::ParakeetProcessIdentity& parent = thisProcess());

// A start record for a custom-words session on `model` (whose descriptor is
// `descriptor`), with the contract's library version and digest.
ipc::CustomWordsBoostStartRequest startRecord(const SessionFolder& session, const std::filesystem::path& model,
                                              const ipc::AutomaticLanguageIDModelDescriptor& descriptor,
                                              double idleSeconds, bool usesGPU = false,
                                              const ipc::ParakeetProcessIdentity& parent = thisProcess());

// The language worker programs built with the tests.
std::string realWorkerProgram();
std::string scriptedWorkerProgram();

// What may stand where the application writes a session's opening record
// (a request, a start record) when something else put it there: how to make
// it at a path, and the description the worker must give for it.
struct HostileRecord {
    std::string name;
    std::function<void(const std::filesystem::path&)> make;
    std::string description;
};
// A FIFO, a link to /dev/zero, files of 1 GiB, 400 MB and 2 MiB, invalid
// UTF-8 and nesting far past any parser's depth.
std::vector<HostileRecord> hostileRecords();

// The address space a worker of these tests may take: several times what it
// needs, far less than reading a device or a huge file whole would cost.
constexpr std::size_t workerAddressSpaceBytes = std::size_t{1} << 30;

// A worker child process with a pipe on its standard input and its
// standard error collected in a file.
class WorkerRun {
public:
    // `newSession` starts the worker as the leader of a session of its own,
    // so that its own setpgid fails. `addressSpaceBytes` caps the worker's
    // address space, so that a runaway allocation fails in it (not in a
    // sanitized build, which reserves terabytes for its shadow memory).
    WorkerRun(const std::string& program, const std::vector<std::string>& arguments,
              const std::map<std::string, std::string>& environment = {}, bool newSession = false,
              std::optional<std::size_t> addressSpaceBytes = std::nullopt);
    ~WorkerRun();
    WorkerRun(const WorkerRun&) = delete;
    WorkerRun& operator=(const WorkerRun&) = delete;

    pid_t pid() const { return pid_; }
    void write(const std::string& bytes);
    void closeInput();
    // The exit code, -1 for a signal; nothing while it runs after `limit`.
    std::optional<int> waitForExit(std::chrono::milliseconds limit = std::chrono::seconds(60));
    std::string standardError() const;

private:
    platform::testing::TemporaryDirectory scratch_;
    pid_t pid_ = -1;
    int input_ = -1;
    std::optional<int> status_;
};

// A worker started by an intermediate process that the test can kill, so
// the worker's parent goes away while its standard input stays open. This
// process becomes a subreaper, so it still reaps the orphaned worker.
class OrphanableWorkerRun {
public:
    // `prepare` is called with the intermediate's identity before the
    // worker starts (to write the records that name it as the parent).
    OrphanableWorkerRun(const std::string& program, const std::vector<std::string>& arguments,
                        const std::map<std::string, std::string>& environment,
                        const std::function<void(const ipc::ParakeetProcessIdentity&)>& prepare);
    ~OrphanableWorkerRun();
    OrphanableWorkerRun(const OrphanableWorkerRun&) = delete;
    OrphanableWorkerRun& operator=(const OrphanableWorkerRun&) = delete;

    pid_t workerPID() const { return worker_; }
    void killParent();
    std::optional<int> waitForWorkerExit(std::chrono::milliseconds limit);

private:
    pid_t parent_ = -1;
    pid_t worker_ = -1;
    int input_ = -1;
};

// Polls until `condition` holds or `limit` passes; whether it held.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(30));

std::string readFile(const std::filesystem::path& path);

} // namespace velmora::langworker::testing
