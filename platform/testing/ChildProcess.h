#pragma once

#include "platform/testing/ProcessStacks.h" // processState

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>

namespace platform::testing {

// Runs `body` in a forked child and returns its exit status (the value
// `body` returns), or -1 when the child died from a signal. Used for checks
// that need another process, such as one without root's privileges.
int runInChild(const std::function<int()>& body);

// Whether a child forked now may start threads. Not under ThreadSanitizer
// while another thread of this process runs (the tool's own aside): the
// tool keeps their ids in the child and ends it when a new thread gets one
// of them (it checks nothing in such a child either). Threads that have
// ended, joined or not, no longer count. A test whose child starts threads
// skips then.
bool forkedChildMayStartThreads();

// Like runInChild for a body that might never return (a read that blocks
// forever): nothing when the child has not ended within waitLimit(limit),
// after which its stacks (and those of what it started) go to standard
// error, and it is killed and reaped.
std::optional<int> runInChildWithin(std::chrono::milliseconds limit, const std::function<int()>& body);

// For the body of a child: caps the process's address space at what it
// maps now plus `bytes`, so that a runaway read or allocation fails there
// (std::bad_alloc) instead of taking the machine's memory. Measured from the
// present size, it holds in sanitized builds too, whose shadow memory is
// mapped already. False when the limit could not be set.
bool capAddressSpaceGrowth(std::size_t bytes);

// The most memory this process has held resident so far, in bytes. A forked
// child starts from what it shares with its parent at the fork.
std::size_t peakResidentBytes();

// The bytes this process has asked of files and pipes with read calls so far
// (pread and the like included; mapped pages are not counted), or nothing
// where the kernel does not say. The difference across a call tells how much
// of a file it read, whatever the page cache held.
std::optional<std::size_t> bytesReadSoFar();
// The same for the calling thread alone.
std::optional<std::size_t> bytesReadByThisThreadSoFar();

// Like runInChild, but the child first drops to the unprivileged user and
// group 65534 ("nobody"), so file permissions apply to it even when the
// tests run as root. Returns 125 when the drop itself fails.
int runAsUnprivilegedUser(const std::function<int()>& body);

// Ends a child this process started: SIGTERM, then SIGKILL once `grace`
// has passed, and reaps it.
void endChildProcess(pid_t pid, std::chrono::milliseconds grace);

// Whether a server listens on the Unix socket at `socketPath`.
bool socketAcceptsConnections(const std::filesystem::path& socketPath);

} // namespace platform::testing
