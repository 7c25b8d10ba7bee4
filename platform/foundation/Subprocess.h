#pragma once

#include "platform/foundation/BoundedByteTail.h"
#include "platform/foundation/PosixError.h"

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace platform::foundation {

// This process's environment with `overrides` in place of the variables of
// the same names, and added where there are none: one entry per name, since
// children read a doubled one differently (the C library takes the first,
// a shell the last).
std::vector<std::string> environmentWith(const std::map<std::string, std::string>& overrides);

// The program itself could not be started (the pipes were made): carries the
// exec failure's error number, e.g. ENOENT or EACCES.
class SubprocessStartError : public PosixError {
public:
    using PosixError::PosixError;
};

// One child process that the application starts, feeds on its standard
// input and watches until it ends.
//
// - The child inherits only descriptors 0 to 2: standard input is a pipe
//   from this object, standard output the null device, standard error a pipe
//   that a thread of its own drains into a bounded tail. Every pipe end is
//   created close-on-exec, and every other descriptor is closed in the child
//   before it runs the program, so a child never holds another child's pipe.
// - Launching ignores SIGPIPE in this process (once, for good): a write to a
//   child that has gone fails with EPIPE instead of ending the application.
//   The child itself starts with SIGPIPE at its default and an empty signal
//   mask.
// - A second thread waits for the exit of this child's process id only (it
//   never reaps any other child). It first observes the exit without reaping
//   (the process stays a zombie, so its id and its group id cannot be given
//   to another process), publishes the status under the lock, and only then
//   reaps. `signal()` checks and sends under that same lock, so a signal is
//   never sent to an id that the system may have reused.
//
// Both threads hold the shared state, not this object: dropping the object
// neither signals nor waits for the child (end it with `terminate()` first).
// Dropped once the child's exit is published, the object ends both threads
// and joins them; the drain takes what the pipe holds then, and whatever a
// grandchild that kept the pipe writes later is lost. Dropped while the
// child runs, they watch it to its end by themselves.
class Subprocess {
public:
    struct Options {
        std::filesystem::path executable;
        // Without the program name; the child's argv[0] is the executable's path.
        std::vector<std::string> arguments;
        // Added to this process's environment; an override replaces an
        // inherited variable of the same name.
        std::map<std::string, std::string> environmentOverrides;
        // Starts the child as the leader of a new process group.
        bool newProcessGroup = false;
        // Where standard error goes; a tail of 16384 bytes when absent.
        std::shared_ptr<BoundedByteTail> standardErrorTail;
    };

    // How the child ended.
    struct Termination {
        enum class Reason { exited, signalled };
        Reason reason = Reason::exited;
        // The exit code, or the number of the signal that ended the child.
        int status = 0;

        bool operator==(const Termination&) const = default;
    };

    // Starts the child with both threads running. Throws PosixError when a
    // pipe cannot be made, SubprocessStartError when the program cannot be
    // started.
    static std::unique_ptr<Subprocess> launch(Options options);

    ~Subprocess();
    Subprocess(const Subprocess&) = delete;
    Subprocess& operator=(const Subprocess&) = delete;

    pid_t pid() const;

    // Writes all of `bytes` to the child's standard input. Throws PosixError
    // (EPIPE when the child has closed its end or ended, EBADF once the input
    // has been closed).
    void writeToStandardInput(std::string_view bytes);
    // Closes this side of the standard-input pipe; the child reads end of
    // file. Idempotent, never fails.
    void closeStandardInput();

    // Who receives a signal besides the child itself.
    enum class SignalScope {
        // Also the child's process group, when the child leads one.
        groupWhenLeading,
        // The child's process id alone: for a child that has not yet shown
        // that the group it leads is its own.
        processOnly,
    };

    // Sends `signalNumber` while the child has not ended: first to its process
    // group when the scope allows and the child leads one, then to its process
    // id. Returns whether it was sent (false once the exit has been
    // published). Send errors are ignored.
    bool signal(int signalNumber, SignalScope scope = SignalScope::groupWhenLeading);

    // The termination, absent while the child runs.
    std::optional<Termination> termination() const;
    // Waits until the child has ended, the deadline passes or `stop` is
    // requested; the termination, absent when it still runs.
    std::optional<Termination> waitForExit(std::chrono::steady_clock::time_point deadline,
                                           std::stop_token stop = {}) const;
    std::optional<Termination> waitForExit(std::chrono::duration<double> timeout, std::stop_token stop = {}) const;
    // Waits without limit.
    Termination waitForExit() const;

    // Closes the input, sends SIGTERM, waits up to `grace`, sends SIGKILL if
    // the child still runs and returns once its exit has been published.
    Termination terminate(std::chrono::duration<double> grace);

    // The standard-error tail (as given in the options, or the default one).
    const std::shared_ptr<BoundedByteTail>& standardErrorTail() const;

    // Whether the standard-error drain has reached end of file (every writer
    // of the pipe has gone).
    bool standardErrorDrained() const;
    // Waits until the drain has reached end of file or `timeout` has passed;
    // whether it has. The exit can be published before the drain has read
    // the child's last line, and a grandchild may keep the pipe open, so
    // readers of the tail after an exit wait a bounded time.
    bool waitForStandardErrorDrained(std::chrono::duration<double> timeout) const;

    struct State;

private:
    Subprocess(std::shared_ptr<State> state, std::thread drain, std::thread reap);
    std::shared_ptr<State> state_;
    std::thread drain_;
    std::thread reap_;
};

} // namespace platform::foundation
