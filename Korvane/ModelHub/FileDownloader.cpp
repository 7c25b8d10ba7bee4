/*
 * Fetches files over HTTP, either streamed to a partial file that later attempts can continue or
 * read whole into memory. `download` fixes the partial file's path and retries `attempt`, which
 * decides from that file and its stored validator whether to resume, start over or return at once,
 * then streams the body and checks the result. The validator file beside the partial file is the
 * state that carries over between attempts, and it must describe the bytes on disk. `fetchData`
 * applies similar checks to a body in memory and never resumes.
 */
#include "Korvane/ModelHub/FileDownloader.h"

#include "Korvane/ModelHub/DownloadError.h"
#include "Korvane/ModelHub/HFClient.h"
#include "Korvane/ModelHub/StreamingDownloadDelegate.h"
#include "Korvane/Shared/ModelFileContents.h"
#include "platform/foundation/DomainError.h"
#include "platform/foundation/Uuid.h"
#include "platform/net/URLSession.h"
#include "platform/unicode/UnicodeText.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <future>
#include <system_error>

namespace korvane {

namespace fs = std::filesystem;

using platform::net::HTTPURLResponse;
using platform::net::URLRequest;
using platform::net::URLSession;
using platform::net::URLSessionConfiguration;

namespace {

constexpr double fetchTimeout = 1800;
// Only this many leading bytes of a file are examined for HTML markup.
constexpr std::size_t sniffLength = 512;

fs::path temporaryDirectory() {
    const char* base = std::getenv("TMPDIR");
    // An empty `TMPDIR` counts as unset; otherwise the partial file would land in the current
    // folder.
    if (base && *base) return fs::path(base);
    return fs::path("/tmp");
}

fs::path validatorLocation(const fs::path& partial) {
    fs::path validator = partial;
    // Appends to the file name instead of replacing its extension: "a.partial" gets
    // "a.partial.etag".
    validator += ".etag";
    return validator;
}

// The validator as text without surrounding white space; nothing when the
// file is missing, unreadable or not UTF-8.
std::optional<std::string> readValidator(const fs::path& at) {
    try {
        const std::string content = readModelFile(at, ModelFileLimits::markerBytes);
        if (!platform::unicode::scalars(content)) return std::nullopt;
        return std::string(platform::unicode::trimmingWhitespacesAndNewlines(content));
    } catch (const std::exception&) {
        // An unreadable validator counts as none, which leads `attempt` to discard the bytes
        // rather than fail.
        return std::nullopt;
    }
}

// Replaces the validator file through a private sibling so a reader never
// sees half a value. The folder is left as it is (it may be a shared
// temporary folder).
void writeValidator(const std::string& value, const fs::path& to) {
    // The sibling lies in the same folder because a rename is atomic only within one file system;
    // the random part keeps two writers apart.
    const fs::path temporary = to.parent_path() / ("." + to.filename().string() + "." +
                                                   platform::foundation::Uuid::random().uuidString() + ".tmp");
    // `O_EXCL` refuses a name that already exists, so no other file is overwritten or followed
    // through a link.
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return;
    std::string_view rest = value;
    bool ok = true;
    // A write may take only part of the text, so the loop goes on with the rest. An interrupted
    // call is repeated; any other result of zero or less ends the loop as a failure.
    while (ok && !rest.empty()) {
        ssize_t written = ::write(fd, rest.data(), rest.size());
        if (written < 0 && errno == EINTR) continue;
        ok = written > 0;
        if (ok) rest.remove_prefix(static_cast<std::size_t>(written));
    }
    ok = ok && ::fsync(fd) == 0;
    // The close stands first in the expression so that the descriptor is released even after a
    // failed write or sync.
    ok = ::close(fd) == 0 && ok;
    // The target is replaced only after every step before it succeeded; otherwise the temporary
    // file is removed and the target stays as it was.
    if (!ok || ::rename(temporary.c_str(), to.c_str()) != 0) ::unlink(temporary.c_str());
}

// A file that is already gone or cannot be removed raises no error, so this can run while another
// error is being handled.
void removeQuietly(const fs::path& path) {
    std::error_code ignored;
    fs::remove(path, ignored);
}

// Wraps a status such as 404 as an exception, to serve as the `underlying` of a `DownloadFailed`.
std::exception_ptr httpStatusError(int status) {
    return std::make_exception_ptr(platform::foundation::DomainError(
        std::string(platform::foundation::ErrorDomain::http), status,
        "The operation couldn’t be completed. (HTTP error " + std::to_string(status) + ".)"));
}

// 429 and 503 mean rate limiting; the server's waiting time travels with
// the failure when it named one.
[[noreturn]] void throwRateLimited(const HTTPURLResponse& response, const std::string& verb,
                                   const std::string& subject) {
    const int status = response.statusCode;
    DownloadError limited = DownloadError::rateLimited(status, "Rate limited while " + verb + " " + subject +
                                                                   " (HTTP " + std::to_string(status) + ")");
    // The limit error is wrapped, not replaced, so the original failure stays available beside the
    // delay.
    if (auto delay = HFClient::retryAfter(response))
        throw RetryPolicy::RetryAfterHint(std::make_exception_ptr(limited), *delay);
    throw limited;
}

std::optional<std::string> htmlContentType(const HTTPURLResponse& response) {
    auto type = response.value("Content-Type");
    if (!type) return std::nullopt;
    // Lowered first, so "Text/HTML; charset=utf-8" is recognised as well. The lowered value is
    // returned for use in the error message.
    std::string lowered = platform::unicode::lowercased(*type);
    if (lowered.find("text/html") == std::string::npos) return std::nullopt;
    return lowered;
}

} // namespace

const AppLogger& FileDownloader::logger() {
    static const AppLogger logger("DownloadUtils");
    return logger;
}

fs::path FileDownloader::download(const URLRequest& request, const std::string& path, std::int64_t expectedSize,
                                  const std::optional<fs::path>& partialFileURL, const ByteProgressHandler& onProgress,
                                  int maxAttempts, double minBackoff, const DownloadConfig& config,
                                  const std::optional<URLSessionConfiguration>& configuration,
                                  std::stop_token stopToken, const Timing& timing) {
    // Chosen once, outside the retried function, so that all attempts share one file and a later
    // one can continue what an earlier one wrote. Without a caller's path the name is random, so
    // nothing is resumed across calls.
    const fs::path partial =
        partialFileURL ? *partialFileURL
                       : temporaryDirectory() / (platform::foundation::Uuid::random().uuidString() + ".partial");
    return RetryPolicy::withRetry(
        path, maxAttempts, minBackoff, logger(),
        [&](int attemptNumber) {
            return attempt(request, path, expectedSize, partial, onProgress, config, configuration, attemptNumber,
                           stopToken);
        },
        stopToken, timing.sleeper);
}

fs::path FileDownloader::attempt(const URLRequest& request, const std::string& path, std::int64_t expectedSize,
                                 const fs::path& partial, const ByteProgressHandler& onProgress,
                                 const DownloadConfig& config,
                                 const std::optional<URLSessionConfiguration>& configuration, int attemptNumber,
                                 std::stop_token stopToken) {
    // Checked on each attempt, so switching to offline mode between retries stops the next
    // request.
    if (HFClient::offlineMode()) throw DownloadError::networkDisabled("download(" + path + ")");

    const fs::path validatorFile = validatorLocation(partial);
    URLRequest attemptRequest = request;
    // Missing and empty files both give 0 and are treated alike: there is nothing to resume.
    const std::int64_t size = fileSize(partial);
    const std::optional<std::string> validator = readValidator(validatorFile);
    std::int64_t startOffset = 0;
    if (!validator) {
        // Without a validator nothing proves the bytes belong to the file the
        // server has now.
        if (size > 0) clearPartialDownload(partial);
    } else if (size == 0) {
    } else if (validator->empty()) {
        // An empty validator could not prove anything in `If-Range`, so the bytes are dropped as
        // if it were missing.
        clearPartialDownload(partial);
    } else if (expectedSize > 0 && size >= expectedSize) {
        // The file may already be complete from an earlier run, so it is checked and returned
        // without a request. With 1000 bytes expected, a file of 1200 fails the size check, is
        // cleared, and the request below goes out without a range from offset 0.
        try {
            validateDownloadedArtifact(partial, nullptr, path, expectedSize);
            removeQuietly(validatorFile);
            return partial;
        } catch (const DownloadError&) {
            clearPartialDownload(partial);
        }
    } else {
        // With 700 bytes on disk this asks for "bytes=700-", the first byte still lacking.
        // `If-Range` makes the server send the whole file instead when its validator no longer
        // matches, so old and new contents are not joined.
        attemptRequest.setValue("bytes=" + std::to_string(size) + "-", "Range");
        attemptRequest.setValue(*validator, "If-Range");
        logger().info("Resuming " + path + " from byte " + std::to_string(size) + " (attempt " +
                      std::to_string(attemptNumber) + ")");
        startOffset = size;
    }

    const ResponseHandler recordValidator = [validatorFile](const HTTPURLResponse& response) {
        // A 206 continues the bytes the stored validator already describes, and an error status
        // brings no file contents, so both leave the validator alone.
        if (response.statusCode < 200 || response.statusCode > 299 || response.statusCode == 206) return;
        if (auto value = resumeValidator(response)) {
            writeValidator(*value, validatorFile);
        } else {
            // A full answer without a usable validator replaces the old bytes, so the old
            // validator must go, or the next attempt would resume new bytes under it.
            removeQuietly(validatorFile);
        }
    };

    HTTPURLResponse response = [&] {
        try {
            // Other errors, such as a broken connection or a stall, pass through with the partial
            // file and validator kept, which is what lets the next attempt resume.
            return streamDownload(attemptRequest, partial, startOffset, path, config.minStallBytes, config.stallWindow,
                                  configuration, onProgress, recordValidator, stopToken);
        } catch (const DownloadError& error) {
            // The server answered the resume with bytes from elsewhere; the
            // partial file cannot be continued, so the next attempt starts
            // from byte 0.
            if (error.kind() == DownloadError::Kind::invalidArtifact) clearPartialDownload(partial);
            throw;
        }
    }();

    const int status = response.statusCode;
    // Tested before the general failure below; the partial file is kept, as the limit says nothing
    // about its contents.
    if (status == 429 || status == 503) throwRateLimited(response, "downloading", path);
    if (status == 416) {
        // The server cannot serve the range from this offset, so keeping the file would repeat the
        // same refusal on every attempt.
        clearPartialDownload(partial);
        throw DownloadError::invalidArtifact(path, "server rejected resume range (416)");
    }
    if (status >= 200 && status <= 299) {
        try {
            validateDownloadedArtifact(partial, &response, path, expectedSize);
        } catch (const DownloadError&) {
            // Bytes that fail the check must not be resumed; clearing them makes a further attempt
            // start at byte 0.
            clearPartialDownload(partial);
            throw;
        }
        // The file is complete, so its validator has no more use. The caller receives the partial
        // path itself and is the one to move it into place.
        removeQuietly(validatorFile);
        return partial;
    }
    throw DownloadError::downloadFailed(path, httpStatusError(status));
}

HTTPURLResponse FileDownloader::streamDownload(const URLRequest& request, const fs::path& to, std::int64_t resumeOffset,
                                               const std::string& path, std::int64_t minStallBytes, double stallWindow,
                                               const std::optional<URLSessionConfiguration>& configuration,
                                               const ByteProgressHandler& onProgress, const ResponseHandler& onResponse,
                                               std::stop_token stopToken) {
    // `resumeOffset` must equal the length already in the file, as sent in the `Range` header.
    auto delegate = std::make_shared<StreamingDownloadDelegate>(to, resumeOffset, path, onProgress, onResponse);
    URLRequest watched = request;
    // A rule with a part of zero or less holds no transfer back.
    watched.minimumTransferRate = platform::net::MinimumTransferRate{minStallBytes, stallWindow};
    // Without a caller's configuration the shared client's settings are used, but in a session of
    // its own for this transfer.
    const URLSession session(configuration ? *configuration : HFClient::session().configuration());
    std::promise<HTTPURLResponse> continuation;
    std::future<HTTPURLResponse> outcome = continuation.get_future();
    std::shared_ptr<platform::net::URLSessionDataTask> task;
    {
        // Registered before the task starts, so no stop request is missed. If a stop was already
        // requested, the callback runs right here, before a task exists. Leaving the block waits
        // for a callback still running on another thread, and `delegate` outlives it.
        std::stop_callback onStop(stopToken, [&delegate] { delegate->cancelFromOutside(); });
        task = session.dataTask(watched, delegate);
        // The promise is handed over before `resume`, so the delegate has somewhere to put the
        // outcome when the first event arrives.
        delegate->attach(std::move(continuation), task);
        task->resume();
        // Waits without reading the result, because `get` could throw here and skip the wait for
        // the task below.
        outcome.wait();
    }
    // The transfer's thread lets go of the delegate before the task counts
    // as finished, so nothing of this call outlives it.
    task->waitUntilFinished();
    // Returns the response or rethrows the transfer's failure.
    return outcome.get();
}

std::string FileDownloader::fetchData(const platform::net::URL& from, const std::string& description, int maxAttempts,
                                      double minBackoff, const std::optional<URLSessionConfiguration>& configuration,
                                      std::stop_token stopToken, const Timing& timing) {
    const std::string operation = "fetchFile(" + description + ")";
    // Fails at once, before a request is built or a retry is counted; the check inside the retried
    // function covers a switch made later.
    if (HFClient::offlineMode()) throw DownloadError::networkDisabled(operation);
    const URLRequest request = HFClient::authorizedRequest(from, fetchTimeout);
    return RetryPolicy::withRetry(
        description, maxAttempts, minBackoff, logger(),
        [&](int) {
            if (HFClient::offlineMode()) throw DownloadError::networkDisabled(operation);
            // Both branches yield a temporary, and binding it to the reference keeps it alive
            // until the attempt ends.
            const URLSession& session = configuration ? URLSession(*configuration) : HFClient::session();
            auto [body, response] = session.data(request, stopToken);
            const int status = response.statusCode;
            if (status == 429 || status == 503) throwRateLimited(response, "fetching", description);
            if (status < 200 || status > 299) throw DownloadError::downloadFailed(description, httpStatusError(status));
            // A success status is not enough: an error or login page can arrive with 200, so the
            // declared type, an empty body and the first characters are each checked.
            if (auto type = htmlContentType(response))
                throw DownloadError::invalidArtifact(description, "server returned Content-Type: " + *type);
            if (body.empty()) throw DownloadError::invalidArtifact(description, "empty file");
            if (HFClient::looksLikeHTML(body))
                throw DownloadError::invalidArtifact(description, "response body begins with HTML markup");
            return body;
        },
        stopToken, timing.sleeper);
}

void FileDownloader::validateDownloadedArtifact(const fs::path& at, const HTTPURLResponse* response,
                                                const std::string& path, std::int64_t expectedSize) {
    // Null when the file was already on disk and no request was made; only the checks on the file
    // itself then apply.
    if (response) {
        if (auto type = htmlContentType(*response))
            throw DownloadError::invalidArtifact(path, "server returned Content-Type: " + *type);
    }
    struct stat status {};
    // A file that cannot be examined is reported like an empty one.
    if (::stat(at.c_str(), &status) != 0 || status.st_size == 0)
        throw DownloadError::invalidArtifact(path, "empty file");
    const auto size = static_cast<std::int64_t>(status.st_size);

    int fd = ::open(at.c_str(), O_RDONLY | O_CLOEXEC);
    // If the file cannot be opened the markup check is skipped and the size check still applies.
    if (fd >= 0) {
        std::string head(sniffLength, '\0');
        std::size_t filled = 0;
        // One read may return less than asked for, so reading goes on until 512 bytes, the end of
        // the file or an error; the buffer is then cut to what arrived.
        while (filled < head.size()) {
            ssize_t n = ::read(fd, head.data() + filled, head.size() - filled);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            filled += static_cast<std::size_t>(n);
        }
        ::close(fd);
        head.resize(filled);
        if (HFClient::looksLikeHTML(head))
            throw DownloadError::invalidArtifact(path, "response body begins with HTML markup");
    }
    // Last, so that an HTML page of the wrong length is reported as HTML and not as a size
    // mismatch. An expected size of 0 or less means unknown and accepts any length but zero.
    if (expectedSize > 0 && size != expectedSize) {
        throw DownloadError::invalidArtifact(path, "size mismatch (expected " + std::to_string(expectedSize) +
                                                       " bytes, got " + std::to_string(size) + ")");
    }
}

std::optional<std::string> FileDownloader::resumeValidator(const HTTPURLResponse& response) {
    // A tag starting with "W/" is weak: it promises equivalent contents, not identical bytes, and
    // HTTP does not allow it in `If-Range`. The modification date then takes its place, and
    // without one there is no validator.
    if (auto etag = response.value("ETag"); etag && !etag->starts_with("W/")) return etag;
    return response.value("Last-Modified");
}

std::int64_t FileDownloader::fileSize(const fs::path& at) {
    struct stat status {};
    // A failed lookup counts as 0, so the caller cannot tell a missing file from an empty one.
    if (::stat(at.c_str(), &status) != 0) return 0;
    return static_cast<std::int64_t>(status.st_size);
}

// Removes both files together, since bytes without their validator, or a validator without its
// bytes, cannot be resumed.
void FileDownloader::clearPartialDownload(const fs::path& partial) {
    removeQuietly(partial);
    removeQuietly(validatorLocation(partial));
}

} // namespace korvane
