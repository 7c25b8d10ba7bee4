#pragma once

#include "Korvane/ModelHub/DownloadConfig.h"
#include "Korvane/ModelHub/DownloadProgress.h"
#include "Korvane/ModelHub/RetryPolicy.h"
#include "Korvane/Shared/AppLogger.h"
#include "platform/net/HTTPURLResponse.h"
#include "platform/net/URL.h"
#include "platform/net/URLRequest.h"
#include "platform/net/URLSessionConfiguration.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

namespace korvane {

// Fetches single files from the model hub: streamed into a partial file that
// survives failed attempts, resumed with a ranged request guarded by the
// server's validator (kept in "<partial>.etag"), ended when fewer than
// `minStallBytes` arrive in a stall window (the net layer's minimum rate,
// the rule of every download of the system), proven
// before it is handed back, and retried under `RetryPolicy`.
struct FileDownloader {
    FileDownloader() = delete;

    // What downloads wait with between attempts. Empty: the system clock.
    // Stall windows are timed by the transfer itself, in real time.
    struct Timing {
        RetryPolicy::Sleeper sleeper;
    };

    // Category "DownloadUtils".
    static const AppLogger& logger();

    // Downloads into `partialFileURL` (a new "<UUID>.partial" in the
    // temporary folder when absent) and returns that location once the file
    // is proven; the caller moves it into place. `expectedSize` of 0 or less
    // means no size was listed. Only the stall settings of `config` are
    // used. Each attempt opens its own session with `configuration`, or with
    // that of the shared hub session.
    static std::filesystem::path download(const platform::net::URLRequest& request, const std::string& path,
                                          std::int64_t expectedSize,
                                          const std::optional<std::filesystem::path>& partialFileURL,
                                          const ByteProgressHandler& onProgress, int maxAttempts, double minBackoff,
                                          const DownloadConfig& config,
                                          const std::optional<platform::net::URLSessionConfiguration>& configuration,
                                          std::stop_token stopToken = {}, const Timing& timing = {});

    // A small file, whole, in memory, with the same status, rate-limit and
    // HTML checks.
    static std::string fetchData(const platform::net::URL& from, const std::string& description, int maxAttempts,
                                 double minBackoff,
                                 const std::optional<platform::net::URLSessionConfiguration>& configuration,
                                 std::stop_token stopToken = {}, const Timing& timing = {});

    // Throws DownloadError::invalidArtifact for an HTML content type, an
    // empty file, a body that begins with HTML markup, or a size other than
    // the listed one. `response` is null when no transfer took place.
    static void validateDownloadedArtifact(const std::filesystem::path& at,
                                           const platform::net::HTTPURLResponse* response, const std::string& path,
                                           std::int64_t expectedSize);

private:
    using ResponseHandler = std::function<void(const platform::net::HTTPURLResponse&)>;

    static std::filesystem::path attempt(const platform::net::URLRequest& request, const std::string& path,
                                         std::int64_t expectedSize, const std::filesystem::path& partial,
                                         const ByteProgressHandler& onProgress, const DownloadConfig& config,
                                         const std::optional<platform::net::URLSessionConfiguration>& configuration,
                                         int attemptNumber, std::stop_token stopToken);
    // One transfer into `to`; returns the final response.
    static platform::net::HTTPURLResponse
    streamDownload(const platform::net::URLRequest& request, const std::filesystem::path& to, std::int64_t resumeOffset,
                   const std::string& path, std::int64_t minStallBytes, double stallWindow,
                   const std::optional<platform::net::URLSessionConfiguration>& configuration,
                   const ByteProgressHandler& onProgress, const ResponseHandler& onResponse, std::stop_token stopToken);
    // A strong ETag, else Last-Modified.
    static std::optional<std::string> resumeValidator(const platform::net::HTTPURLResponse& response);
    // 0 when the file is missing or unreadable.
    static std::int64_t fileSize(const std::filesystem::path& at);
    // Removes the partial file and its validator file; failures are ignored.
    static void clearPartialDownload(const std::filesystem::path& partial);
};

} // namespace korvane
