#pragma once

#include "Velmora/Parakeet/BoundedStderrBuffer.h"
#include "platform/foundation/Subprocess.h"

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace velmora {

// The application's handle on one running Parakeet worker: a one-line
// command channel on its standard input, its standard error in a bounded
// tail, and its exit status, published once by a thread of its own.
//
// A signal reaches the worker only while that status is absent, so an id the
// system has handed on is never signalled. Until the worker's hello has shown
// that it leads a process group of its own, signals go to its process id
// only; afterwards to the group first (so a helper the worker started goes
// too) and then to the worker. Dropping the handle neither signals nor waits:
// the supervisor ends the worker first.
class ManagedParakeetProcess {
public:
    // Starts the worker with standard output on the null device and the
    // environment of this process plus `environmentOverrides`. Throws
    // ParakeetTranscriptionError: `ipcSetup` when the pipes cannot be made,
    // `workerExited` with status -1 and the system's description when the
    // program cannot be started (nothing is left running then).
    static std::shared_ptr<ManagedParakeetProcess>
    launch(const std::filesystem::path& executableURL, const std::vector<std::string>& arguments,
           const std::map<std::string, std::string>& environmentOverrides);

    pid_t processID() const { return process_->pid(); }

    // Writes `command` and a line feed in one write. Throws
    // ParakeetTranscriptionError `invalidResponse` for a command that is not
    // valid UTF-8 (nothing is written), PosixError when the worker has closed
    // its input or ended (no SIGPIPE reaches the application).
    void send(const std::string& command);

    // To the worker's group once verified, then to the worker; nothing once
    // its exit has been published.
    void signal(int signalNumber);

    bool processGroupWasVerified() const;
    // Called once the worker's hello has shown that its process group id is
    // its process id.
    void markProcessGroupVerified();

    // The exit status (exit code or signal number), absent while it runs.
    std::optional<std::int32_t> exitStatus() const;
    // Waits up to `timeout` seconds; the exit status, absent when it still runs.
    std::optional<std::int32_t> waitForExit(double timeout) const;
    // Waits without limit.
    std::int32_t waitForExit() const;

    const BoundedStderrBuffer& stderrBuffer() const { return *stderrBuffer_; }
    // The error tail of a worker that has ended: waits up to a quarter second
    // for the drain to read what the worker wrote last.
    std::optional<std::string> stderrTailAfterExit() const;

private:
    ManagedParakeetProcess(std::unique_ptr<platform::foundation::Subprocess> process,
                           std::shared_ptr<BoundedStderrBuffer> stderrBuffer);

    std::unique_ptr<platform::foundation::Subprocess> process_;
    std::shared_ptr<BoundedStderrBuffer> stderrBuffer_;
    mutable std::mutex mutex_;
    bool processGroupWasVerified_ = false;
};

} // namespace velmora
