#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace korvane {

// One file of a model-hub repository listing.
struct RemoteFile {
    // The content identity the hub publishes, kept exactly as sent.
    struct ContentID {
        enum class Kind {
            // SHA-256 of the file's bytes (large-file storage).
            lfsSHA256,
            // SHA-1 of "blob <size>\0" followed by the bytes (a git blob id).
            gitBlobSHA1,
        };
        Kind kind;
        std::string value;

        static ContentID lfsSHA256(std::string value) { return {Kind::lfsSHA256, std::move(value)}; }
        static ContentID gitBlobSHA1(std::string value) { return {Kind::gitBlobSHA1, std::move(value)}; }

        bool operator==(const ContentID&) const = default;
    };

    // Relative to the repository root, folders joined by "/".
    std::string path;
    // Bytes; -1 when the listing gave none.
    std::int64_t size = -1;
    std::optional<ContentID> contentID;

    bool operator==(const RemoteFile&) const = default;
};

} // namespace korvane
