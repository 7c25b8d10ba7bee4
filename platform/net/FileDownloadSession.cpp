/*
 * Downloads response bodies into temporary files under one overall time budget, with a size limit
 * and cancellation through a stop token. A fetch settles its limits, creates the file, lets a
 * receiver write the data as it arrives, waits for the task and then decides which of several
 * possible failures to report. The stop token and a timer thread both end a transfer by cancelling
 * its task, so the outcome is sorted out only after both are finished. Between fetches, pauses use
 * a replaceable sleeper that is given the same token.
 */
#include "platform/net/FileDownloadSession.h"

#include "platform/foundation/DomainError.h"
#include "platform/foundation/PosixError.h"
#include "platform/foundation/Uuid.h"
#include "platform/net/LimitedBodyReceiver.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

namespace platform::net {

namespace fs = std::filesystem;
using platform::foundation::DomainError;
using platform::foundation::ErrorDomain;
using platform::foundation::PosixError;
using platform::foundation::URLErrorCode;

namespace {

// Waits until `seconds` have passed or `token` is triggered; whether the
// wait ran its full length.
bool waitFor(double seconds, std::stop_token token) {
    std::mutex mutex;
    std::condition_variable_any condition;
    std::unique_lock lock(mutex);
    // The predicate is always false, so a spurious wake-up does not end the wait; only the time or
    // the token does.
    condition.wait_for(lock, token, std::chrono::duration<double>(seconds), [] { return false; });
    return !token.stop_requested();
}

void realSleep(double seconds, std::stop_token token) {
    if (!waitFor(seconds, token)) std::rethrow_exception(FileDownloadSession::cancellationError());
}

constexpr std::string_view bodyFilePrefix = ".model-range.";
constexpr std::string_view bodyFileSuffix = ".download";

fs::path processTemporaryFolder() {
    // A relative TMPDIR is ignored, since its meaning would change with the working directory.
    if (const char* configured = std::getenv("TMPDIR"); configured != nullptr && configured[0] == '/')
        return configured;
    return "/tmp";
}

} // namespace

// The file lives as long as its owner; an empty path means there is nothing to delete.
FileDownloadSession::TemporaryBody::~TemporaryBody() {
    if (!file_.empty()) ::unlink(file_.c_str());
}

FileDownloadSession::FileDownloadSession(Options options) : options_(std::move(options)) {
    if (!options_.sleeper) options_.sleeper = realSleep;
    if (options_.temporaryFolder.empty()) options_.temporaryFolder = processTemporaryFolder();
    struct stat status {};
    // lstat does not follow a link, so even a dangling one counts as present and is left alone.
    // mkdir makes only the last folder of the path, open to its user alone.
    if (::lstat(options_.temporaryFolder.c_str(), &status) != 0 && errno == ENOENT)
        ::mkdir(options_.temporaryFolder.c_str(), 0700); // a failure shows when a body is made
    // The clock starts at construction and is shared by all fetches, with pauses counted too. With
    // a budget of 60 seconds, a fetch of 20 and a pause of 5 leave 35 for the next fetch.
    if (options_.resourceTimeout) {
        deadline_ = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                           std::chrono::duration<double>(*options_.resourceTimeout));
    }
}

// Goes by the name alone, so a body still being written matches as well; call it only when no
// download is using the folder. A folder that cannot be read ends the loop without a throw.
void FileDownloadSession::removeLeftoverBodies(const fs::path& folder) {
    std::error_code error;
    for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        if (!name.starts_with(bodyFilePrefix) || !name.ends_with(bodyFileSuffix)) continue;
        // A separate error code, so that one file that cannot be removed does not stop the loop.
        std::error_code ignored;
        fs::remove(entry->path(), ignored);
    }
}

std::exception_ptr FileDownloadSession::cancellationError() {
    return std::make_exception_ptr(DomainError(std::string(ErrorDomain::url), URLErrorCode::cancelled, "cancelled"));
}

bool FileDownloadSession::isCancellation(const std::exception_ptr& error) {
    const auto view = platform::foundation::domainErrorView(error);
    // Both parts are compared, because another domain may use the same number for something else.
    return view && view->domain == ErrorDomain::url && view->code == URLErrorCode::cancelled;
}

FileDownloadSession::Fetched FileDownloadSession::fetch(const URLRequest& sent,
                                                        std::optional<std::int64_t> maximumBodyByteCount) {
    URLRequest request = sent;
    if (!request.minimumTransferRate) request.minimumTransferRate = options_.minimumTransferRate;
    std::optional<std::int64_t> limit = options_.maximumBodyByteCount;
    // The caller can only tighten the limit: with 100 in the options, an argument of 40 gives 40
    // and one of 200 gives 100. With neither set there is no limit.
    if (maximumBodyByteCount && (!limit || *maximumBodyByteCount < *limit)) limit = maximumBodyByteCount;

    if (isCancelled()) std::rethrow_exception(cancellationError());
    const DomainError timedOut(std::string(ErrorDomain::url), URLErrorCode::timedOut, "The request timed out.");
    std::optional<std::chrono::steady_clock::duration> remaining;
    if (deadline_) {
        remaining = *deadline_ - std::chrono::steady_clock::now();
        // A budget already used up fails here, before any file is made or request sent.
        if (*remaining <= std::chrono::steady_clock::duration::zero()) throw timedOut;
    }

    // Named like any download in progress, so a body that a crash leaves
    // in a staging folder counts as stale there.
    const fs::path file =
        options_.temporaryFolder /
        (std::string(bodyFilePrefix) + platform::foundation::Uuid::random().uuidString() + std::string(bodyFileSuffix));
    // O_EXCL refuses a name that already exists, links included, so the body never lands in
    // someone else's file.
    const int descriptor = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (descriptor < 0) throw PosixError::fromErrno();
    // Takes charge of the file at once, so that every later throw also deletes it.
    TemporaryBody body(file);

    // The body goes straight into its file as it arrives.
    std::exception_ptr writeError;
    // The callback refers to the local writeError and the descriptor, so both must last until the
    // task has finished.
    auto writer = std::make_shared<LimitedBodyReceiver>(limit, [descriptor, &writeError](std::string_view data) {
        while (!data.empty()) {
            const ssize_t count = ::write(descriptor, data.data(), data.size());
            if (count < 0 && errno == EINTR) continue;
            // A write of zero bytes sets no errno, so EIO stands in for it.
            if (count <= 0) {
                writeError = std::make_exception_ptr(count < 0 ? PosixError::fromErrno() : PosixError(EIO));
                return false;
            }
            data.remove_prefix(static_cast<std::size_t>(count));
        }
        return true;
    });
    std::shared_ptr<URLSessionDataTask> task = options_.urlSession.dataTask(request, writer);
    // The writer gets its task before resume() starts the transfer, so it is there when the first
    // data arrives.
    writer->setTask(task);
    bool resourceTimeExhausted = false;
    {
        // If the token was triggered already, the callback runs right here. Its destructor waits
        // for a call in progress on another thread, so task is not used after this block.
        std::stop_callback onCancel(options_.stopToken, [&task] { task->cancel(); });
        // The whole download has one budget of time; a transfer that would
        // run past it is cut off.
        std::jthread timer;
        if (remaining) {
            timer = std::jthread(
                [&, seconds = std::chrono::duration<double>(*remaining).count()](std::stop_token finished) {
                    // False means that the transfer finished first and the wait was called off, so
                    // there is nothing to cancel.
                    if (waitFor(seconds, finished)) {
                        resourceTimeExhausted = true;
                        task->cancel();
                    }
                });
        }
        task->resume();
        task->waitUntilFinished();
        // Without the stop request, the join would last for the rest of the budget. After it,
        // resourceTimeExhausted is final and can be read without a lock.
        if (timer.joinable()) {
            timer.request_stop();
            timer.join();
        }
    }
    // The result is kept for later, because a time-out, a cancellation or a write error comes
    // before it.
    const int closeError = ::close(descriptor) == 0 ? 0 : errno;

    // Tested before cancellation, because the timer also ends the transfer through cancel() and
    // its time-out must not be taken for the caller's wish to stop.
    if (resourceTimeExhausted) throw timedOut;
    if (isCancelled() || !writer->completed()) std::rethrow_exception(cancellationError());
    // A failed local write is the cause of the stop, so it is reported ahead of whatever error the
    // transfer ended with.
    if (writeError) std::rethrow_exception(writeError);
    if (closeError != 0) throw PosixError(closeError);
    // The writer itself ended a body that grew too long; what came before
    // is the answer.
    if (writer->exceededLimit() && writer->response())
        return Fetched{std::move(body), std::move(*writer->response()), true};
    if (writer->error()) std::rethrow_exception(writer->error());
    if (!writer->response())
        throw DomainError(std::string(ErrorDomain::url), URLErrorCode::badServerResponse,
                          "The server returned a bad response.");
    // The last value tells whether the body was cut at the limit; here it was not.
    return Fetched{std::move(body), std::move(*writer->response()), false};
}

void FileDownloadSession::pause(double seconds) {
    if (isCancelled()) std::rethrow_exception(cancellationError());
    options_.sleeper(seconds, options_.stopToken);
    // A sleeper supplied through the options may simply return early when the token is triggered,
    // so cancellation is tested again here.
    if (isCancelled()) std::rethrow_exception(cancellationError());
}

} // namespace platform::net
