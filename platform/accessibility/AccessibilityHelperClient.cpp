#include "platform/accessibility/AccessibilityHelperClient.h"

#include "platform/accessibility/AtspiAccessibility.h"

#include "platform/log/SystemLog.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <functional>
#include <set>
#include <thread>

extern char** environ;

namespace platform::accessibility::helper {

namespace {

using namespace std::chrono_literals;

// A helper that has not said it is ready by then never will: its start
// waits on the bus, whose own calls have bounds of this order.
constexpr auto startLimit = 30s;
// How long the requests after an overrun belong to the burst it cost.
constexpr auto burstAfterOverrun = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
    std::chrono::duration<double>(AtspiAccessibilityConstants::overrunBurstSeconds));

// Rounded up: a wait cut short of its deadline by the rounding would take
// an overrun for the helper's end.
int remainingMilliseconds(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Waits for `events` on `descriptor` until `deadline`; false when they did
// not come, the descriptor's error or hang-up counting as come.
bool await(int descriptor, short events, std::chrono::steady_clock::time_point deadline) {
    while (true) {
        pollfd entry{descriptor, events, 0};
        const int result = ::poll(&entry, 1, remainingMilliseconds(deadline));
        if (result > 0) return true;
        if (result == 0) return false;
        if (errno != EINTR) return false;
    }
}

// A reply buffer grown past this by a large answer (a long field's text)
// is given back once the answer was taken.
constexpr std::size_t keptBufferBytes = 1u << 20;

const platform::log::SystemLog& journal() {
    static const platform::log::SystemLog* const log =
        new platform::log::SystemLog("com.velmora.app", "text-insertion");
    return *log;
}

long long millisecondsBetween(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

} // namespace

// Starts the helpers on a thread of its own, which lasts as long as the
// client: the helper's parent-death signal follows the thread that started
// it, and a caller's thread (a pool's, one made for a press) may end while
// its helper should go on. It also reaps the helpers that were killed as
// soon as they are gone, so that none stays a zombie until the next
// request. A process that cannot start the thread starts its helpers on the
// caller's and reaps them at its requests.
class AccessibilityHelperClient::Keeper {
public:
    Keeper() {
        try {
            thread_ = std::thread([this] { run(); });
        } catch (const std::system_error&) {
        }
    }
    ~Keeper() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable()) thread_.join();
    }

    pid_t spawn(const std::function<pid_t()>& start) {
        if (!thread_.joinable()) return start();
        std::unique_lock lock(mutex_);
        std::optional<pid_t> started;
        tasks_.push_back([&] {
            const pid_t process = start();
            std::lock_guard done(mutex_);
            started = process;
        });
        wake_.notify_all();
        changed_.wait(lock, [&] { return started.has_value(); });
        return *started;
    }

    void reap(pid_t process) {
        {
            std::lock_guard lock(mutex_);
            ended_.insert(process);
            reapEnded();
        }
        wake_.notify_all();
    }

    // Waits up to `limit` for every killed helper to be reaped.
    void awaitReaped(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        const auto deadline = std::chrono::steady_clock::now() + limit;
        reapEnded();
        while (!ended_.empty() && std::chrono::steady_clock::now() < deadline) {
            if (thread_.joinable()) {
                changed_.wait_until(lock, std::min(deadline, std::chrono::steady_clock::now() + 1ms));
            } else {
                lock.unlock();
                std::this_thread::sleep_for(1ms);
                lock.lock();
            }
            reapEnded();
        }
    }

private:
    // Under the lock.
    void reapEnded() {
        std::erase_if(ended_, [](pid_t process) {
            const pid_t reaped = ::waitpid(process, nullptr, WNOHANG);
            // Reaped, or by someone else (a handler that reaps every child).
            return reaped == process || (reaped < 0 && errno == ECHILD);
        });
        changed_.notify_all();
    }

    void run() {
        std::unique_lock lock(mutex_);
        while (!stopping_) {
            if (!tasks_.empty()) {
                auto task = std::move(tasks_.front());
                tasks_.pop_front();
                lock.unlock();
                task();
                lock.lock();
                changed_.notify_all();
                continue;
            }
            reapEnded();
            // A killed helper ends within moments: it is looked at often
            // until it has, and nothing is looked at otherwise.
            if (ended_.empty()) {
                wake_.wait(lock, [&] { return stopping_ || !tasks_.empty() || !ended_.empty(); });
            } else {
                wake_.wait_for(lock, 2ms, [&] { return stopping_ || !tasks_.empty(); });
            }
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> tasks_;
    std::set<pid_t> ended_;
    bool stopping_ = false;
    std::thread thread_;
};

AccessibilityHelperClient::AccessibilityHelperClient(std::filesystem::path program) : program_(std::move(program)) {}

AccessibilityHelperClient::~AccessibilityHelperClient() {
    std::lock_guard lock(mutex_);
    discard();
    // Killed, they end at once: a second is for a machine at its limit.
    if (keeper_) keeper_->awaitReaped(1s);
}

std::optional<pid_t> AccessibilityHelperClient::helperProcess() const {
    std::lock_guard lock(mutex_);
    if (process_ <= 0) return std::nullopt;
    return process_;
}

void AccessibilityHelperClient::release(Generation generation, Handle handle) {
    std::lock_guard lock(mutex_);
    if (generation == generation_ && process_ > 0 && handle != 0) released_.push_back(handle);
}

bool AccessibilityHelperClient::start() {
    if (program_.empty() || ::access(program_.c_str(), X_OK) != 0) return false;
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return false;
    // The helper's end goes to a fixed descriptor; from one above it, so
    // that the copy never is the descriptor itself and loses its
    // close-on-exec flag either way.
    const int helperEnd = ::fcntl(ends[1], F_DUPFD_CLOEXEC, AccessibilityHelperConstants::socketDescriptor + 1);
    ::close(ends[1]);
    if (helperEnd < 0) {
        ::close(ends[0]);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, helperEnd, AccessibilityHelperConstants::socketDescriptor);
    // Nothing else of ours reaches the helper, whatever lacks the flag.
    posix_spawn_file_actions_addclosefrom_np(&actions, AccessibilityHelperConstants::socketDescriptor + 1);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t signals;
    sigemptyset(&signals);
    posix_spawnattr_setsigmask(&attributes, &signals);
    // Signals the caller blocks or ignores (SIGPIPE, say) are the helper's
    // defaults, as a new process's.
    sigfillset(&signals);
    posix_spawnattr_setsigdefault(&attributes, &signals);
    // A group of its own: the terminal's Ctrl+Z, which stops the
    // application's group, leaves the helper running.
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
    std::string path = program_.string();
    std::string parent = std::string(AccessibilityHelperConstants::parentArgument) + std::to_string(::getpid());
    char* arguments[] = {path.data(), parent.data(), nullptr};
    pid_t process = -1;
    int failure = 0;
    if (!keeper_) keeper_ = std::make_unique<Keeper>();
    keeper_->spawn([&] {
        failure = ::posix_spawn(&process, path.c_str(), &actions, &attributes, arguments, environ);
        return process;
    });
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(helperEnd);
    if (failure != 0) {
        ::close(ends[0]);
        return false;
    }
    ::fcntl(ends[0], F_SETFL, ::fcntl(ends[0], F_GETFL) | O_NONBLOCK);
    process_ = process;
    socket_ = ends[0];
    ready_ = false;
    connected_ = false;
    startedAt_ = Clock::now();
    input_.clear();
    released_.clear();
    ++generation_;
    return true;
}

void AccessibilityHelperClient::discard() {
    if (socket_ >= 0) ::close(socket_);
    socket_ = -1;
    if (process_ > 0) {
        ::kill(process_, SIGKILL);
        keeper_->reap(process_);
    }
    process_ = -1;
    ready_ = false;
    std::string().swap(input_);
    released_.clear();
}

bool AccessibilityHelperClient::send(const std::string& bytes, Clock::time_point deadline) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t put = ::send(socket_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (put > 0) {
            sent += static_cast<std::size_t>(put);
            continue;
        }
        if (put < 0 && errno == EINTR) continue;
        if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && await(socket_, POLLOUT, deadline)) continue;
        return false;
    }
    return true;
}

std::optional<std::string> AccessibilityHelperClient::receive(Clock::time_point deadline) {
    while (true) {
        if (input_.size() >= 4) {
            const std::uint32_t length = frameLength(input_.data());
            if (length > AccessibilityHelperConstants::maximumFrameBytes) return std::nullopt;
            if (input_.size() >= 4 + static_cast<std::size_t>(length)) {
                std::string frame = input_.substr(4, length);
                input_.erase(0, 4 + static_cast<std::size_t>(length));
                if (input_.capacity() > keptBufferBytes) std::string(input_).swap(input_);
                return frame;
            }
        }
        char buffer[65536];
        const ssize_t got = ::recv(socket_, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got > 0) {
            input_.append(buffer, static_cast<std::size_t>(got));
            continue;
        }
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && await(socket_, POLLIN, deadline)) continue;
        return std::nullopt;
    }
}

bool AccessibilityHelperClient::awaitReady(Clock::time_point deadline) {
    if (!await(socket_, POLLIN, deadline)) {
        if (Clock::now() - startedAt_ > startLimit) discard();
        return false;
    }
    auto frame = receive(deadline);
    if (!frame) {
        // Ended before it was ready, or half a hello by the deadline.
        if (Clock::now() >= deadline && Clock::now() - startedAt_ <= startLimit) return false;
        discard();
        return false;
    }
    MessageReader hello(std::move(*frame));
    const bool answer = hello.byte() == static_cast<std::uint8_t>(FrameKind::answer);
    connected_ = hello.boolean() && answer;
    ready_ = hello.good();
    if (!ready_) discard();
    return ready_;
}

std::optional<std::string> AccessibilityHelperClient::receiveAnswer(Clock::time_point& deadline,
                                                                    std::chrono::milliseconds bound,
                                                                    Clock::time_point ceiling,
                                                                    Clock::time_point& lastProgress) {
    while (auto frame = receive(deadline)) {
        if (frame->empty()) return std::nullopt;
        if (static_cast<FrameKind>((*frame)[0]) == FrameKind::progress) {
            lastProgress = Clock::now();
            deadline = std::min(ceiling, lastProgress + bound);
            continue;
        }
        frame->erase(0, 1);
        return frame;
    }
    return std::nullopt;
}

std::optional<AccessibilityHelperClient::Answer>
AccessibilityHelperClient::call(Operation operation, const MessageWriter& arguments,
                                std::chrono::milliseconds messagingTimeout, std::chrono::milliseconds bound,
                                std::chrono::milliseconds ceiling, std::optional<Generation> handleOf) {
    const auto begun = Clock::now();
    auto deadline = begun + bound;
    // Waiting for another thread's request counts against the bound; a
    // request whose bound went by meanwhile never reaches the helper, which
    // would otherwise be ended for the time this one waited.
    std::unique_lock lock(mutex_, deadline);
    if (!lock.owns_lock() || Clock::now() >= deadline) return std::nullopt;
    if (keeper_) keeper_->awaitReaped(0ms);
    if (handleOf && (*handleOf != generation_ || process_ <= 0)) return std::nullopt;
    // A ready helper has nothing to say between requests: anything to read
    // is its end (a helper that crashed, or that someone ended).
    if (process_ > 0 && ready_ && await(socket_, POLLIN, Clock::now())) discard();
    if (process_ <= 0) {
        if (handleOf || !start()) return std::nullopt;
    }
    if (!ready_ && !awaitReady(Clock::now() < impatientUntil_ ? Clock::now() : deadline)) return std::nullopt;
    if (!connected_) return std::nullopt;

    MessageWriter request;
    request.byte(static_cast<std::uint8_t>(operation));
    request.integer(messagingTimeout.count());
    request.integer(static_cast<std::int64_t>(released_.size()));
    for (Handle handle : released_) request.integer(static_cast<std::int64_t>(handle));
    request.append(arguments);
    released_.clear();
    // The request's own time starts once it is the helper's.
    const auto sent = Clock::now();
    const auto lastCeiling = sent + ceiling;
    deadline = std::min(lastCeiling, sent + bound);
    if (!send(request.framed(), deadline)) {
        discard();
        return std::nullopt;
    }
    auto lastProgress = sent;
    auto reply = receiveAnswer(deadline, bound, lastCeiling, lastProgress);
    if (!reply) {
        // Overrun or gone: nothing frees a helper caught in the library's
        // deadlock, so it is replaced.
        const auto now = Clock::now();
        const bool overran = now >= deadline;
        if (overran) {
            const bool pastCeiling = now >= lastCeiling;
            journal().log(platform::log::LogType::error,
                          "accessibility helper " + std::to_string(process_) +
                              " ended: " + std::string(operationName(operation)) +
                              (pastCeiling ? " ran past its ceiling of " + std::to_string(ceiling.count()) + " ms"
                                           : " had no answer for " +
                                                 std::to_string(millisecondsBetween(lastProgress, now)) + " ms") +
                              ", " + std::to_string(millisecondsBetween(sent, now)) + " ms in all, the last progress " +
                              std::to_string(millisecondsBetween(lastProgress, now)) + " ms before");
        }
        discard();
        if (overran && start()) impatientUntil_ = Clock::now() + burstAfterOverrun;
        return std::nullopt;
    }
    return Answer{MessageReader(std::move(*reply)), generation_};
}

} // namespace platform::accessibility::helper
