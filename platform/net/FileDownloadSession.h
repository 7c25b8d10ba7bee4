#pragma once

#include "platform/net/HTTPURLResponse.h"
#include "platform/net/MinimumTransferRate.h"
#include "platform/net/URLRequest.h"
#include "platform/net/URLSession.h"

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <utility>

namespace platform::net {

// The transfers of one large download, fetched piece by piece: each answer's
// body goes straight into a private file as it arrives, so no body is ever
// held in memory; all transfers share one budget of time and one
// cancellation, and the pauses between attempts end with that cancellation.
class FileDownloadSession {
public:
    // Waits `seconds` on a monotonic clock; ends early, throwing the
    // cancellation failure, once `stopToken` is triggered.
    using Sleeper = std::function<void(double seconds, std::stop_token stopToken)>;

    struct Options {
        // Empty: the real pause.
        Sleeper sleeper;
        std::stop_token stopToken;
        // Where answer bodies are written while they arrive (made, mode
        // 0700, when missing); empty: the process's temporary folder
        // ($TMPDIR, else /tmp).
        std::filesystem::path temporaryFolder;
        // Seconds all transfers of the session may take together; none: no
        // limit.
        std::optional<double> resourceTimeout;
        // A body longer than this is not taken: the transfer ends once it
        // has passed the limit, or at its response when that announces more,
        // and the answer says so. None: any length.
        std::optional<std::int64_t> maximumBodyByteCount;
        // The slowest any transfer of the session may go on, for requests
        // that bring no rule of their own; none: only their idle time-out.
        std::optional<MinimumTransferRate> minimumTransferRate;
        // What the transfers go through (its proxies).
        URLSession urlSession;
    };

    // A body on disk that is deleted when the object goes, so no body
    // outlives the attempt that fetched it.
    class TemporaryBody {
    public:
        explicit TemporaryBody(std::filesystem::path file) : file_(std::move(file)) {}
        ~TemporaryBody();
        TemporaryBody(const TemporaryBody&) = delete;
        TemporaryBody& operator=(const TemporaryBody&) = delete;
        TemporaryBody(TemporaryBody&& other) noexcept : file_(std::exchange(other.file_, {})) {}

        const std::filesystem::path& file() const { return file_; }

    private:
        std::filesystem::path file_;
    };

    struct Fetched {
        TemporaryBody body;
        HTTPURLResponse response;
        // The body passed its limit (or the response announced that it
        // would); the file holds no more than the limit and the rest was
        // never received.
        bool bodyExceededLimit = false;
    };

    explicit FileDownloadSession(Options options);
    FileDownloadSession(const FileDownloadSession&) = delete;
    FileDownloadSession& operator=(const FileDownloadSession&) = delete;

    // Sends the request and writes the answer's body, whatever the status,
    // into a new private file (mode 0600) of the temporary folder, named as
    // a download in progress (".model-range.<UUID>.download"). A transport
    // failure is thrown as its URL-domain DomainError, a cancellation or an
    // exhausted time budget as the cancellation or time-out failure of that
    // domain, a failure to write the body as its PosixError, a transfer
    // slower than its minimum rate as TransferStalledError. The body's limit
    // is the smaller of `maximumBodyByteCount` (the length this one answer
    // may have) and the session's.
    Fetched fetch(const URLRequest& request, std::optional<std::int64_t> maximumBodyByteCount = std::nullopt);

    // The pause before the next attempt.
    void pause(double seconds);

    std::stop_token stopToken() const { return options_.stopToken; }
    bool isCancelled() const { return options_.stopToken.stop_requested(); }

    // Removes the body files that a session cut short (by a crash) left in
    // `folder`; nothing else. Never fails.
    static void removeLeftoverBodies(const std::filesystem::path& folder);

    // The failure a cancelled transfer or pause ends with (URL domain, -999).
    static std::exception_ptr cancellationError();
    static bool isCancellation(const std::exception_ptr& error);

private:
    Options options_;
    std::optional<std::chrono::steady_clock::time_point> deadline_;
};

} // namespace platform::net
