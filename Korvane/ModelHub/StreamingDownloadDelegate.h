#pragma once

// Private to the file downloader.

#include "Korvane/ModelHub/DownloadProgress.h"
#include "Korvane/Shared/AppLogger.h"
#include "platform/net/URLSessionDataDelegate.h"
#include "platform/net/URLSessionDataTask.h"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace korvane {

// Moves the body of one transfer into the partial file as it arrives
// (appending on 206, rewriting from byte 0 on any other 2xx), reports byte
// progress, names a transfer that the net layer's minimum rate ended (too
// few bytes in a stall window) a stall, and hands the waiting caller
// exactly one outcome.
class StreamingDownloadDelegate final : public platform::net::URLSessionDataDelegate {
public:
    using ResponseHandler = std::function<void(const platform::net::HTTPURLResponse&)>;

    StreamingDownloadDelegate(std::filesystem::path destination, std::int64_t resumeOffset, std::string path,
                              ByteProgressHandler onProgress, ResponseHandler onResponse);
    ~StreamingDownloadDelegate() override;

    // Category "DownloadUtils".
    static const AppLogger& logger();

    // Takes the promise that receives the outcome and the task. When the
    // transfer was cancelled already, fulfils the promise at once with
    // CancellationError and cancels the task.
    void attach(std::promise<platform::net::HTTPURLResponse> continuation,
                std::shared_ptr<platform::net::URLSessionDataTask> task);
    // The waiting caller was cancelled; may come before `attach`.
    void cancelFromOutside();

    platform::net::ResponseDisposition didReceiveResponse(const platform::net::HTTPURLResponse& response) override;
    void didReceiveData(std::string_view data) override;
    void didComplete(const std::optional<platform::net::HTTPURLResponse>& response, std::exception_ptr error) override;

private:
    struct State {
        std::optional<std::promise<platform::net::HTTPURLResponse>> continuation;
        std::shared_ptr<platform::net::URLSessionDataTask> task;
        // Open on the partial file while a 2xx body arrives; -1 otherwise.
        int handle = -1;
        std::int64_t bytesWritten = 0;
        std::int64_t expectedTotal = -1;
        std::exception_ptr writeError;
        // A 206 that does not continue the partial file where it ends.
        std::exception_ptr rangeError;
        bool finished = false;
        bool cancelled = false;
    };

    std::exception_ptr fileError(int code, std::string_view action) const;

    const std::filesystem::path destination_;
    const std::int64_t resumeOffset_;
    const std::string path_;
    const ByteProgressHandler onProgress_;
    const ResponseHandler onResponse_;
    std::mutex lock_;
    State state_;
};

} // namespace korvane
