/*
 * Writes the body of one HTTP transfer into a partial file as it arrives and turns the way the
 * transfer ends into a single promise outcome. didReceiveResponse checks the status and opens the
 * file, didReceiveData stores each chunk, and didComplete closes the file and picks the outcome.
 * attach supplies the promise and must run before completion, because didComplete without one just
 * returns. Failures met on the way are parked in state_, and didComplete prefers them to the error
 * it is given. lock_ guards state_, while handlers, task cancels and promise fulfilment run
 * outside it.
 */
#include "Korvane/ModelHub/StreamingDownloadDelegate.h"

#include "Korvane/ModelHub/DownloadError.h"
#include "Korvane/Shared/CancellationError.h"
#include "platform/foundation/DomainError.h"
#include "platform/foundation/PosixError.h"
#include "platform/net/MinimumTransferRate.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>

namespace korvane {

using platform::foundation::CocoaErrorCode;
using platform::foundation::DomainError;
using platform::foundation::ErrorDomain;
using platform::foundation::PosixError;
using platform::net::HTTPURLResponse;
using platform::net::ResponseDisposition;

namespace {

// Takes a whole decimal number or nothing: "200" gives 200, while "*", "200 " or a value beyond 64
// bits gives nullopt, because from_chars has to consume the full text.
std::optional<std::int64_t> decimal(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// The full length a response announces: the total of "Content-Range" (the
// last non-empty piece after a "/"), else the Content-Length plus where the
// body starts, else -1.
std::int64_t announcedTotal(const HTTPURLResponse& response, std::int64_t startOffset) {
    if (auto range = response.value("Content-Range")) {
        std::string_view text = *range;
        while (!text.empty() && text.back() == '/') text.remove_suffix(1);
        auto slash = text.rfind('/');
        if (slash != std::string_view::npos) {
            if (auto total = decimal(text.substr(slash + 1))) return *total;
        } else if (auto total = decimal(text)) {
            return *total;
        }
    }
    const std::int64_t length = response.expectedContentLength();
    // An unknown length must not be shifted by startOffset, or -1 + 100 would pass for a total of
    // 99.
    return length >= 0 ? length + startOffset : -1;
}

// The first byte of "bytes <first>-<last>/<total>".
std::optional<std::int64_t> rangeStart(const std::optional<std::string>& header) {
    if (!header) return std::nullopt;
    std::string_view text = *header;
    constexpr std::string_view unit = "bytes ";
    // The size test comes first so that std::equal cannot read past the end of a shorter header.
    // The unit matches in any letter case.
    if (text.size() < unit.size() || !std::equal(unit.begin(), unit.end(), text.begin(), [](char a, char b) {
            return a == std::tolower(static_cast<unsigned char>(b));
        }))
        return std::nullopt;
    text.remove_prefix(unit.size());
    auto dash = text.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    return decimal(text.substr(0, dash));
}

// Quota and file-size limits count as out of space. The exact errno is not lost, as fileError
// nests it as the underlying error.
long cocoaWriteCode(int posixCode) {
    switch (posixCode) {
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        return CocoaErrorCode::fileWriteOutOfSpace;
    case EACCES:
    case EPERM:
    case EROFS:
        return CocoaErrorCode::fileWriteNoPermission;
    case ENOENT:
        return CocoaErrorCode::fileNoSuchFile;
    default:
        return CocoaErrorCode::fileWriteUnknown;
    }
}

// Loops because write may take fewer bytes than asked: of 10 bytes it may store 4, and the next
// pass sends the other 6. On false, errno holds the reason and has to be read before another call
// changes it.
bool writeFully(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t written = ::write(fd, data.data(), data.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (written == 0) {
            errno = EIO;
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

} // namespace

StreamingDownloadDelegate::StreamingDownloadDelegate(std::filesystem::path destination, std::int64_t resumeOffset,
                                                     std::string path, ByteProgressHandler onProgress,
                                                     ResponseHandler onResponse)
    : destination_(std::move(destination)), resumeOffset_(resumeOffset), path_(std::move(path)),
      onProgress_(std::move(onProgress)), onResponse_(std::move(onResponse)) {}

StreamingDownloadDelegate::~StreamingDownloadDelegate() {
    if (state_.handle >= 0) ::close(state_.handle);
}

const AppLogger& StreamingDownloadDelegate::logger() {
    static const AppLogger logger("DownloadUtils");
    return logger;
}

std::exception_ptr StreamingDownloadDelegate::fileError(int code, std::string_view action) const {
    return std::make_exception_ptr(
        DomainError(std::string(ErrorDomain::cocoa), cocoaWriteCode(code),
                    "Cannot " + std::string(action) + " " + destination_.string() + ": " + std::strerror(code),
                    std::make_exception_ptr(PosixError(code)), destination_));
}

void StreamingDownloadDelegate::attach(std::promise<HTTPURLResponse> continuation,
                                       std::shared_ptr<platform::net::URLSessionDataTask> task) {
    {
        std::unique_lock guard(lock_);
        if (state_.cancelled) {
            // Set before the lock is released, so a completion set off by the cancel below finds
            // the transfer finished and leaves the promise alone.
            state_.finished = true;
            guard.unlock();
            task->cancel();
            continuation.set_exception(std::make_exception_ptr(CancellationError()));
            return;
        }
        state_.continuation = std::move(continuation);
        state_.task = task;
    }
}

// Leaves the promise to didComplete. With no task attached yet, the flag alone makes a later
// attach cancel.
void StreamingDownloadDelegate::cancelFromOutside() {
    std::shared_ptr<platform::net::URLSessionDataTask> task;
    {
        std::lock_guard guard(lock_);
        state_.cancelled = true;
        task = state_.task;
    }
    if (task) task->cancel();
}

ResponseDisposition StreamingDownloadDelegate::didReceiveResponse(const HTTPURLResponse& response) {
    if (onResponse_) onResponse_(response);
    const int status = response.statusCode;
    // Other statuses open no file, so didReceiveData drops their body and the partial file is
    // kept; the caller still gets the response and can read its status.
    if (status < 200 || status > 299) return ResponseDisposition::allow;

    std::int64_t startOffset = 0;
    if (status == 206) {
        // Appending anything but the bytes right after the partial file's
        // end would corrupt it.
        const auto header = response.value("Content-Range");
        const auto first = rangeStart(header);
        // A missing or unreadable header gives nullopt, which is unequal to every offset and so
        // refused too. With resumeOffset_ 100, "bytes 100-199/200" passes and "bytes 0-199/200"
        // does not.
        if (first != resumeOffset_) {
            std::lock_guard guard(lock_);
            state_.rangeError = std::make_exception_ptr(DownloadError::invalidArtifact(
                path_, "partial response does not continue at byte " + std::to_string(resumeOffset_) +
                           " (Content-Range: " + header.value_or("none") + ")"));
            return ResponseDisposition::cancel;
        }
        startOffset = resumeOffset_;
    }

    // O_TRUNC is left out because a 206 must keep the bytes already there; ftruncate below empties
    // the file for the other 2xx answers.
    int handle = ::open(destination_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    std::exception_ptr failure;
    if (handle < 0) {
        failure = fileError(errno, "open");
    } else if (status == 206 ? ::lseek(handle, 0, SEEK_END) < 0 : ::ftruncate(handle, 0) != 0) {
        // errno is read here, before close can change it.
        failure = fileError(errno, status == 206 ? "seek in" : "truncate");
        ::close(handle);
        handle = -1;
    }
    std::lock_guard guard(lock_);
    if (failure) {
        state_.writeError = failure;
        return ResponseDisposition::cancel;
    }
    // A further response on the same transfer replaces the descriptor, so the earlier one would
    // leak without this.
    if (state_.handle >= 0) ::close(state_.handle);
    state_.handle = handle;
    // Counting starts at the resumed bytes, so progress covers the whole file: resuming at 100, a
    // first chunk of 50 reports 150.
    state_.bytesWritten = startOffset;
    state_.expectedTotal = announcedTotal(response, startOffset);
    return ResponseDisposition::allow;
}

void StreamingDownloadDelegate::didReceiveData(std::string_view data) {
    std::optional<std::pair<std::int64_t, std::int64_t>> progress;
    bool failed = false;
    {
        // The write stays under the lock so that didComplete cannot close the descriptor halfway
        // through.
        std::lock_guard guard(lock_);
        if (state_.handle < 0 || state_.writeError) return;
        if (writeFully(state_.handle, data)) {
            state_.bytesWritten += static_cast<std::int64_t>(data.size());
            progress.emplace(state_.bytesWritten, state_.expectedTotal);
        } else {
            state_.writeError = fileError(errno, "write to");
            failed = true;
        }
    }
    if (progress) {
        // Runs with the lock released, so the handler may call cancelFromOutside without
        // deadlocking on the non-recursive mutex.
        if (onProgress_) onProgress_(progress->first, progress->second);
        return;
    }
    if (failed) {
        std::shared_ptr<platform::net::URLSessionDataTask> task;
        {
            std::lock_guard guard(lock_);
            state_.cancelled = true;
            task = state_.task;
        }
        if (task) task->cancel();
    }
}

void StreamingDownloadDelegate::didComplete(const std::optional<HTTPURLResponse>& response, std::exception_ptr error) {
    std::optional<std::promise<HTTPURLResponse>> continuation;
    std::shared_ptr<platform::net::URLSessionDataTask> task;
    std::exception_ptr writeError;
    std::exception_ptr rangeError;
    {
        std::lock_guard guard(lock_);
        if (state_.finished || !state_.continuation) return;
        continuation = std::move(state_.continuation);
        // Moving from an optional leaves it engaged, so only reset makes the check above see that
        // the promise is gone.
        state_.continuation.reset();
        state_.finished = true;
        task = std::move(state_.task);
        if (state_.handle >= 0) ::close(state_.handle);
        state_.handle = -1;
        writeError = state_.writeError;
        rangeError = state_.rangeError;
    }
    // The rule that ended a stalled transfer.
    std::optional<platform::net::MinimumTransferRate> stalledUnder;
    try {
        // An exception_ptr is examined by rethrowing it. Other types are swallowed here, but error
        // still holds them for the chain below.
        if (error) std::rethrow_exception(error);
    } catch (const platform::net::TransferStalledError& stall) {
        stalledUnder = stall.rate();
    } catch (...) {
    }
    // The order matters: cancelling after a write or range failure can bring an error of its own,
    // so the stored cause is tested before error. A response counts only when nothing failed.
    if (stalledUnder) {
        logger().warning("Download of " + path_ + " stalled (<" + std::to_string(stalledUnder->bytes) + " bytes in " +
                         std::to_string(static_cast<std::int64_t>(std::trunc(stalledUnder->seconds))) +
                         "s); cancelling for retry.");
        continuation->set_exception(std::make_exception_ptr(DownloadError::stalled(path_, stalledUnder->seconds)));
    } else if (writeError) {
        continuation->set_exception(writeError);
    } else if (rangeError) {
        continuation->set_exception(rangeError);
    } else if (error) {
        continuation->set_exception(error);
    } else if (response) {
        continuation->set_value(*response);
    } else {
        continuation->set_exception(std::make_exception_ptr(DownloadError::invalidResponse()));
    }
}

} // namespace korvane
