/*
 * Spawns a child with pipes on its standard input and standard error, then leaves it to two
 * threads: one drains standard error into the tail, the other waits for the exit. Both threads and
 * the Subprocess share one State, whose mutex guards the termination and the drained flag, while
 * the input descriptor has a lock of its own. The exit is observed, published and only then
 * reaped, and signal() depends on that order. The destructor either stops and joins the threads
 * or, while no exit is published, detaches them.
 */
#include "platform/foundation/Subprocess.h"

#include "platform/foundation/PosixError.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

extern char** environ;

namespace platform::foundation {

// The pid, the tail and stopDraining are set before the threads start and not changed afterwards,
// so they are read without a lock. The last holder, be it a thread or the Subprocess, destroys the
// state.
struct Subprocess::State {
    pid_t pid = -1;
    std::shared_ptr<BoundedByteTail> tail;

    mutable std::mutex mutex;
    // The "any" variant is needed for waits that take a stop token. One condition serves both the
    // exit and the end of the drain, so waiters test a predicate and publishers notify all.
    mutable std::condition_variable_any condition;
    // Guarded by mutex.
    std::optional<Termination> termination;
    // Set when the drain thread finishes, be it by end of file, a read error or a stop request.
    bool drained = false;

    // The input descriptor has its own lock: a write may block on a full pipe
    // while the exit is published.
    std::mutex inputMutex;
    // Becomes -1 once closed; writers test for that.
    int input = -1;

    // Readable once the drain is to take what the pipe holds and end.
    int stopDraining = -1;

    ~State() {
        if (stopDraining >= 0) ::close(stopDraining);
    }

    void closeInput() {
        // Keeps the descriptor from being closed, and its number reused, while
        // writeToStandardInput is using it.
        std::lock_guard lock(inputMutex);
        if (input >= 0) {
            ::close(input);
            input = -1;
        }
    }
};

namespace {

void ignoreBrokenPipes() {
    static std::once_flag once;
    // The disposition belongs to the whole process. Setting it once means later launches leave
    // alone whatever the application installs afterwards.
    std::call_once(once, [] {
        struct sigaction action {};
        action.sa_handler = SIG_IGN;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGPIPE, &action, nullptr);
    });
}

// Resetting to -1 lets closeAll run after some ends were already closed without closing a reused
// number.
void closeQuietly(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// The result points into the strings of texts, which must stay alive and unchanged while it is
// used. The final null ends the list, as exec requires.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> result;
    for (auto& text : texts) result.push_back(text.data());
    result.push_back(nullptr);
    return result;
}

// Spawn attributes and file actions, destroyed on every way out.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
};

// Owns fd and closes it at the end.
void drain(std::shared_ptr<Subprocess::State> state, int fd) {
    char buffer[4096];
    bool stopping = false;
    for (;;) {
        if (!stopping) {
            pollfd watched[] = {{fd, POLLIN, 0}, {state->stopDraining, POLLIN, 0}};
            if (::poll(watched, 2, -1) < 0) {
                if (errno == EINTR) continue;
                break;
            }
            // What the pipe holds now is read without waiting for more.
            if ((watched[1].revents & POLLIN) != 0) {
                // In non-blocking mode an empty pipe makes read fail, which ends the loop.
                // Otherwise a grandchild that holds the pipe open would block this thread and the
                // destructor that joins it.
                stopping = true;
                ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
            }
        }
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) continue;
        // Zero is end of file: every write end has been closed.
        if (count <= 0) break;
        state->tail->append(std::string_view(buffer, static_cast<std::size_t>(count)));
    }
    ::close(fd);
    std::lock_guard lock(state->mutex);
    state->drained = true;
    state->condition.notify_all();
}

void reap(std::shared_ptr<Subprocess::State> state) {
    siginfo_t info{};
    int result;
    do {
        info = siginfo_t{};
        // WNOWAIT leaves the child a zombie: its id stays taken until the
        // status below has been published.
        result = ::waitid(P_PID, static_cast<id_t>(state->pid), &info, WEXITED | WNOWAIT);
    } while (result < 0 && errno == EINTR);

    Subprocess::Termination termination;
    // For these two codes si_status is a signal number; for a normal exit it is the exit code.
    if (result == 0 && (info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED)) {
        termination = {Subprocess::Termination::Reason::signalled, info.si_status};
    } else if (result == 0) {
        termination = {Subprocess::Termination::Reason::exited, info.si_status};
    } else {
        // Someone else reaped our child; nothing is left to signal.
        termination = {Subprocess::Termination::Reason::exited, -1};
    }
    {
        std::lock_guard lock(state->mutex);
        state->termination = termination;
        state->condition.notify_all();
    }
    // Collects the zombie that WNOWAIT left behind. From the publication above on, signal()
    // refuses to send, so the id may now be given up. The status is dropped because info already
    // supplied it.
    if (result == 0) {
        int status = 0;
        while (::waitpid(state->pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    // From here on, writes fail with EBADF.
    state->closeInput();
}

} // namespace

std::unique_ptr<Subprocess> Subprocess::launch(Options options) {
    ignoreBrokenPipes();

    int input[2] = {-1, -1};
    int error[2] = {-1, -1};
    if (::pipe2(input, O_CLOEXEC) != 0) throw PosixError::fromErrno();
    if (::pipe2(error, O_CLOEXEC) != 0) {
        // Taken before the descriptors are closed, since close may change errno.
        const auto failure = PosixError::fromErrno();
        closeQuietly(input[0]);
        closeQuietly(input[1]);
        throw failure;
    }
    auto closeAll = [&] {
        closeQuietly(input[0]);
        closeQuietly(input[1]);
        closeQuietly(error[0]);
        closeQuietly(error[1]);
    };

    // Works as a one-way switch: the destructor writes to it and nobody reads it, so it stays
    // readable once set.
    const int stopDraining = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (stopDraining < 0) {
        const auto failure = PosixError::fromErrno();
        closeAll();
        throw failure;
    }
    const auto closeAllAndStop = [&] {
        closeAll();
        ::close(stopDraining);
    };

    SpawnSetup setup;
    // dup2 clears close-on-exec on 0 to 2; everything from 3 up is closed,
    // including descriptors other threads opened without close-on-exec.
    int failed = posix_spawn_file_actions_adddup2(&setup.actions, input[0], 0);
    // Each step runs only if the earlier ones succeeded, so failed keeps the first error. These
    // functions return the error number instead of setting errno.
    failed = failed ? failed : posix_spawn_file_actions_addopen(&setup.actions, 1, "/dev/null", O_WRONLY, 0);
    failed = failed ? failed : posix_spawn_file_actions_adddup2(&setup.actions, error[1], 2);
    // Must come last: file actions run in order, and the dup2 steps above still need the pipe
    // ends.
    failed = failed ? failed : posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);

    sigset_t empty;
    // Without an empty mask the child would inherit the signals blocked in the launching thread,
    // and a blocked SIGTERM would not reach it.
    sigemptyset(&empty);
    sigset_t defaults;
    sigemptyset(&defaults);
    // An ignored signal stays ignored across exec, so the child would otherwise inherit the
    // setting made by ignoreBrokenPipes.
    sigaddset(&defaults, SIGPIPE);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (options.newProcessGroup) flags |= POSIX_SPAWN_SETPGROUP;
    failed = failed ? failed : posix_spawnattr_setsigmask(&setup.attributes, &empty);
    failed = failed ? failed : posix_spawnattr_setsigdefault(&setup.attributes, &defaults);
    // Zero makes the child's own pid the group id. It takes effect only with POSIX_SPAWN_SETPGROUP
    // in the flags.
    failed = failed ? failed : posix_spawnattr_setpgroup(&setup.attributes, 0);
    failed = failed ? failed : posix_spawnattr_setflags(&setup.attributes, flags);
    if (failed != 0) {
        closeAllAndStop();
        throw PosixError(failed);
    }

    // These vectors own the text that argv and envp point into, so they must last until
    // posix_spawn returns.
    std::vector<std::string> argumentTexts;
    argumentTexts.push_back(options.executable.string());
    for (const auto& argument : options.arguments) argumentTexts.push_back(argument);
    auto environmentTexts = environmentWith(options.environmentOverrides);
    auto argv = pointers(argumentTexts);
    auto envp = pointers(environmentTexts);

    pid_t pid = -1;
    failed =
        ::posix_spawn(&pid, argumentTexts.front().c_str(), &setup.actions, &setup.attributes, argv.data(), envp.data());
    if (failed != 0) {
        closeAllAndStop();
        throw SubprocessStartError(failed);
    }
    // The parent must drop the child's ends. With error[1] open here the drain would never see end
    // of file, and with input[0] open a write to a dead child would not fail with EPIPE.
    closeQuietly(input[0]);
    closeQuietly(error[1]);

    auto state = std::make_shared<State>();
    state->pid = pid;
    state->input = input[1];
    state->tail = options.standardErrorTail ? options.standardErrorTail : std::make_shared<BoundedByteTail>(16384);
    // The state now owns this descriptor and closes it in its destructor; error[0] passes to the
    // drain thread below.
    state->stopDraining = stopDraining;
    std::thread draining(drain, state, error[0]);
    std::thread reaping;
    try {
        reaping = std::thread(reap, state);
    } catch (...) {
        // Without a reaper the drain watches the child by itself, as a
        // dropped running child's threads do.
        draining.detach();
        throw;
    }
    return std::unique_ptr<Subprocess>(new Subprocess(std::move(state), std::move(draining), std::move(reaping)));
}

Subprocess::Subprocess(std::shared_ptr<State> state, std::thread drain, std::thread reap)
    : state_(std::move(state)), drain_(std::move(drain)), reap_(std::move(reap)) {}

Subprocess::~Subprocess() {
    // Detached threads remain valid because each holds its own reference to the state.
    if (!termination()) {
        drain_.detach();
        reap_.detach();
        return;
    }
    // An eventfd takes an eight-byte count, and any nonzero count makes it readable, which wakes
    // the drain from poll.
    const std::uint64_t one = 1;
    (void)!::write(state_->stopDraining, &one, sizeof one);
    drain_.join();
    // Returns soon, since the exit is published and only the reaping and the closing of the input
    // can remain.
    reap_.join();
}

pid_t Subprocess::pid() const {
    return state_->pid;
}

void Subprocess::writeToStandardInput(std::string_view bytes) {
    // Held for the whole text, so texts written by several threads do not mix.
    std::lock_guard lock(state_->inputMutex);
    if (state_->input < 0) throw PosixError(EBADF);
    while (!bytes.empty()) {
        const ssize_t written = ::write(state_->input, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) throw PosixError::fromErrno();
        // A write may take only part of the bytes: if 4096 of 10000 went, the next round sends the
        // remaining 5904.
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

void Subprocess::closeStandardInput() {
    state_->closeInput();
}

bool Subprocess::signal(int signalNumber, SignalScope scope) {
    // Held across the sends: the reaper publishes under this lock before it
    // reaps, so while the exit is unpublished the id (and the group id it
    // leads) still belong to our child.
    std::lock_guard lock(state_->mutex);
    if (state_->termination) return false;
    const pid_t pid = state_->pid;
    // A child that was not made a leader has another group id, often this process's own, and is
    // then reached by its pid alone. A leader is sent the signal by both calls.
    if (scope == SignalScope::groupWhenLeading && ::getpgid(pid) == pid) ::kill(-pid, signalNumber);
    ::kill(pid, signalNumber);
    return true;
}

std::optional<Subprocess::Termination> Subprocess::termination() const {
    std::lock_guard lock(state_->mutex);
    return state_->termination;
}

std::optional<Subprocess::Termination> Subprocess::waitForExit(std::chrono::steady_clock::time_point deadline,
                                                               std::stop_token stop) const {
    std::unique_lock lock(state_->mutex);
    state_->condition.wait_until(lock, stop, deadline, [&] { return state_->termination.has_value(); });
    // Read under the lock after any wake-up, so an exit that coincides with the deadline or a stop
    // request is still reported.
    return state_->termination;
}

std::optional<Subprocess::Termination> Subprocess::waitForExit(std::chrono::duration<double> timeout,
                                                               std::stop_token stop) const {
    // A negative timeout becomes a plain check of the present state.
    if (timeout.count() < 0) timeout = std::chrono::duration<double>(0);
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(timeout);
    return waitForExit(deadline, std::move(stop));
}

Subprocess::Termination Subprocess::waitForExit() const {
    std::unique_lock lock(state_->mutex);
    // The reaper publishes a termination even when waitid fails, so this wait does not depend on
    // its success.
    state_->condition.wait(lock, [&] { return state_->termination.has_value(); });
    return *state_->termination;
}

Subprocess::Termination Subprocess::terminate(std::chrono::duration<double> grace) {
    // End of file comes first, so that a child that reads until its input ends can finish by
    // itself.
    closeStandardInput();
    if (auto ended = termination()) return *ended;
    // The result can be ignored: if the child ended in between, nothing is sent and the next wait
    // returns at once.
    signal(SIGTERM);
    if (auto ended = waitForExit(grace)) return *ended;
    signal(SIGKILL);
    // SIGKILL cannot be caught or ignored, which is why this wait has no limit.
    return waitForExit();
}

const std::shared_ptr<BoundedByteTail>& Subprocess::standardErrorTail() const {
    return state_->tail;
}

bool Subprocess::standardErrorDrained() const {
    std::lock_guard lock(state_->mutex);
    return state_->drained;
}

bool Subprocess::waitForStandardErrorDrained(std::chrono::duration<double> timeout) const {
    std::unique_lock lock(state_->mutex);
    // The exit notifies the same condition; the predicate sends such a wake-up back to waiting.
    return state_->condition.wait_for(lock, timeout, [&] { return state_->drained; });
}

std::vector<std::string> environmentWith(const std::map<std::string, std::string>& overrides) {
    std::vector<std::string> result;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        std::string_view text(*entry);
        const auto equals = text.find('=');
        // An entry without an equals sign counts as a name as a whole, since substr accepts npos
        // as its length.
        const std::string name(text.substr(0, equals));
        if (overrides.count(name) == 0) result.emplace_back(text);
    }
    // An override with an empty value gives "NAME=", which sets the variable to empty text and
    // does not remove it.
    for (const auto& [name, value] : overrides) result.push_back(name + "=" + value);
    return result;
}

} // namespace platform::foundation
