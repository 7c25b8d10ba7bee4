#pragma once

#include "platform/foundation/Uuid.h"
#include "platform/testing/TemporaryDirectory.h"
#include "worker-protocol/ParakeetModelVariant.h"
#include "worker-protocol/ParakeetProcessIdentity.h"
#include "worker-protocol/ParakeetWorkerBootstrap.h"

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

// Runs the worker's test flavour as a real child process, the way the
// application does: a session folder with its bootstrap, a pipe on the
// worker's standard input, TMPDIR pointing at the session's Scratch.
namespace velmora::worker::testing {

// The folder that holds the generated fixture model folders.
std::filesystem::path fixtureModels();
// A private copy of the variant's fixture model folder below `parent`,
// under the name the speech package looks for ("parakeet-tdt-0.6b-v3",
// "parakeet-ultra").
std::filesystem::path copyFixtureModel(ipc::ParakeetModelVariant variant, const std::filesystem::path& parent);

// A session folder ("session-<UUID>", mode 0700) in a fresh temporary folder,
// or in its subfolder `home` (a name of any bytes) together with the
// application-support folder.
struct TestSession {
    explicit TestSession(ipc::ParakeetModelVariant variant = ipc::ParakeetModelVariant::v3Int8,
                         const std::string& home = {});

    platform::testing::TemporaryDirectory root;
    platform::foundation::Uuid sessionID = platform::foundation::Uuid::random();
    std::filesystem::path folder;
    std::filesystem::path bootstrapURL;
    // The worker's application-support folder (its XDG_DATA_HOME).
    std::filesystem::path dataHome;
    // Parent of the model folder, the application's "Velmora/Models" below
    // `dataHome`; nothing is copied into it by default.
    std::filesystem::path models;
    // Parent: this test process.
    ipc::ParakeetWorkerBootstrap bootstrap;

    // Places the fixture model of the bootstrap's variant at the bootstrap's
    // model folder.
    void installFixtureModel() const;
    // Uses the model folder (and application-support folder) of `other`.
    void shareModelsWith(const TestSession& other);
    // The Inbox and Outbox folders the application makes for requests.
    void makeMailboxes() const;
    void writeBootstrap() const;
    // Names of the items in the session folder.
    std::vector<std::string> listing() const;
    std::filesystem::path file(std::string_view name) const { return folder / name; }
};

struct WorkerOptions {
    std::vector<std::string> arguments;
    // Added to (or replacing in) this process's environment. Unless given
    // here, the model hub is an address where nothing answers (so no test
    // ever reaches the public hub) and the volume offers 2 GB.
    std::map<std::string, std::string> environment;
    // Starts the worker as the leader of a new session, so its own setpgid fails.
    bool newSession = false;
};

class WorkerProcess {
public:
    // "--bootstrap <session's bootstrap>", TMPDIR the session's Scratch,
    // XDG_DATA_HOME the session's application-support folder.
    explicit WorkerProcess(const TestSession& session, WorkerOptions options = {});
    explicit WorkerProcess(WorkerOptions options);
    ~WorkerProcess();
    WorkerProcess(const WorkerProcess&) = delete;
    WorkerProcess& operator=(const WorkerProcess&) = delete;

    pid_t pid() const { return pid_; }
    // One line on the worker's standard input.
    void sendLine(const std::string& line);
    void closeInput();

    // The exit code, or -1 for a signal; nothing when it has not ended within
    // `limit`.
    std::optional<int> waitForExit(std::chrono::milliseconds limit = std::chrono::seconds(60));
    bool hasExited();
    // Waits until `file` exists or the worker ends; whether the file exists.
    bool waitForFile(const std::filesystem::path& file, std::chrono::milliseconds limit = std::chrono::seconds(60));
    // All the worker wrote to standard error so far.
    std::string standardError() const;

    // The records the worker published, in order: file name and JSON.
    std::vector<std::pair<std::string, std::string>> trace() const;

private:
    void spawn(const std::string& program, WorkerOptions options);

    platform::testing::TemporaryDirectory scratch_;
    pid_t pid_ = -1;
    int input_ = -1;
    std::optional<int> status_;
};

// The worker program of the test flavour.
std::string testFlavourProgram();

// Spawns the worker from an intermediate process that the test can kill,
// so that the worker's parent goes away while its standard input stays
// open. The bootstrap names the intermediate process as the parent. This
// process becomes a subreaper, so the orphaned worker can still be reaped.
class OrphanableWorker {
public:
    explicit OrphanableWorker(TestSession& session);
    ~OrphanableWorker();
    OrphanableWorker(const OrphanableWorker&) = delete;
    OrphanableWorker& operator=(const OrphanableWorker&) = delete;

    void killParent();
    // The worker's process id, once its hello is there.
    pid_t workerPID() const;
    // As WorkerProcess::waitForExit, for the adopted worker.
    std::optional<int> waitForWorkerExit(pid_t worker, std::chrono::milliseconds limit);

private:
    pid_t parent_ = -1;
    int input_ = -1;
    const TestSession& session_;
};

// Polls `condition` until it holds or `limit` has passed; whether it held.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(60));

// Waits for a child of this process to end within `limit`; its exit code,
// -1 for a signal, nothing when it is still running.
std::optional<int> waitForChild(pid_t child, std::chrono::milliseconds limit);

} // namespace velmora::worker::testing
