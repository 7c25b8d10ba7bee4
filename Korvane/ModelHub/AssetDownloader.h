#pragma once

#include "Korvane/Error.h"
#include "Korvane/Shared/AppLogger.h"
#include "platform/net/URL.h"
#include "platform/net/URLSession.h"

#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>
#include <variant>

namespace korvane {

// Fetches single assets (lexicons, grapheme-to-phoneme tables) to a place
// on disk unless they are already there: one plain request, without token,
// retry or resume. A body that is empty or a web page is never stored, and
// offline mode is honoured like everywhere else in the hub client.
struct AssetDownloader {
    AssetDownloader() = delete;

    // Stores the body, held in memory, at the destination.
    using DataWriter = std::function<void(const std::string& bytes, const std::filesystem::path& destination)>;
    // Puts the temporary file that holds the body at the destination.
    using FileMover =
        std::function<void(const std::filesystem::path& temporaryFile, const std::filesystem::path& destination)>;

    struct TransferModeData {
        DataWriter writer;
    };
    struct TransferModeFile {
        FileMover mover;
    };
    using TransferMode = std::variant<TransferModeData, TransferModeFile>;

    struct Descriptor {
        // Names the asset in log lines and errors.
        std::string description;
        platform::net::URL remoteURL;
        std::filesystem::path destinationURL;
        // An existing file at the destination counts as the asset.
        bool skipIfExists = false;
        TransferMode transferMode;
    };

    // A non-2xx answer.
    class Error : public korvane::Error {
    public:
        struct InvalidResponse {
            std::string description;
            int statusCode = 0;
        };

        static Error invalidResponse(std::string description, int statusCode);

        const InvalidResponse& errorCase() const { return case_; }
        std::string_view typeName() const noexcept override { return "AssetDownloader.Error"; }

    private:
        explicit Error(InvalidResponse errorCase);
        InvalidResponse case_;
    };

    // Writes atomically (private temporary sibling, then rename).
    static void defaultDataWriter(const std::string& bytes, const std::filesystem::path& destination);
    // Removes what is at the destination, then moves the temporary file there.
    static void defaultFileMover(const std::filesystem::path& temporaryFile, const std::filesystem::path& destination);

    // The destination, fetched when needed. The answer must be 2xx
    // (Error::invalidResponse otherwise) and its body neither empty nor a
    // web page (DownloadError::invalidArtifact otherwise); nothing is
    // stored then. In offline mode a missing asset fails with
    // DownloadError::networkDisabled before anything is created.
    static std::filesystem::path ensure(const Descriptor& descriptor, const platform::net::URLSession& session,
                                        const AppLogger& logger, std::stop_token stopToken = {});
    // The body of a 2xx answer, whatever it holds. Refused in offline mode.
    static std::string fetchData(const platform::net::URL& from, const std::string& description,
                                 const platform::net::URLSession& session, const AppLogger& logger,
                                 std::stop_token stopToken = {});
};

} // namespace korvane
