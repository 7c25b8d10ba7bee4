#pragma once

#include "platform/net/HTTPURLResponse.h"
#include "platform/net/URLRequest.h"
#include "worker-protocol/ParakeetModelDownloadPolicy.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <stop_token>
#include <utility>

namespace velmora::worker {

// What all transfers of one model installation share: the request and
// whole-transfer time-outs, the folder where answer bodies land, the pause
// between attempts and the cancellation of the whole installation. Tests
// replace the pause and the folder; the program keeps the defaults.
class ModelDownloadSession {
public:
    // Waits `seconds` on a monotonic clock; ends early, throwing the
    // cancellation failure, once `stopToken` is triggered.
    using Sleeper = std::function<void(double seconds, std::stop_token stopToken)>;

    struct Options {
        // Empty: the real pause.
        Sleeper sleeper;
        std::stop_token stopToken;
        // Where answer bodies are written while they arrive; empty: the
        // process's temporary folder ($TMPDIR, which the application points
        // at the session's Scratch folder).
        std::filesystem::path temporaryFolder;
        // Seconds all transfers of the session may take together.
        double resourceTimeout = ipc::ParakeetModelDownloadPolicy::resourceTimeout;
    };
    static Options defaultOptions();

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
        platform::net::HTTPURLResponse response;
    };

    explicit ModelDownloadSession(Options options = defaultOptions());
    // Cancels whatever is still in flight; nothing more can be fetched.
    ~ModelDownloadSession();
    ModelDownloadSession(const ModelDownloadSession&) = delete;
    ModelDownloadSession& operator=(const ModelDownloadSession&) = delete;

    // Sends the request and writes the answer's body, whatever the status,
    // into a new private file (mode 0600) of the temporary folder. A
    // transport failure is thrown as its URL-domain DomainError, a
    // cancellation or an exhausted whole-transfer time as the cancellation
    // or time-out failure of that domain.
    Fetched fetch(const platform::net::URLRequest& request);

    // The pause before the next attempt.
    void pause(double seconds);

    std::stop_token stopToken() const { return options_.stopToken; }
    bool isCancelled() const { return options_.stopToken.stop_requested(); }

    // The failure a cancelled transfer or pause ends with (URL domain, -999).
    static std::exception_ptr cancellationError();
    static bool isCancellation(const std::exception_ptr& error);

private:
    Options options_;
    std::chrono::steady_clock::time_point deadline_;
};

} // namespace velmora::worker
