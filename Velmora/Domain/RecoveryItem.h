#pragma once

#include "Velmora/Domain/SessionMetadata.h"

#include <filesystem>
#include <optional>

namespace velmora {

// A stored session as the history sees it: its record and its folder.
struct RecoveryItem {
    SessionMetadata metadata;
    std::filesystem::path directoryURL;

    // The session's recording, looked up on disk at every call: the file the
    // record names, else "audio.caf", else "audio.partial.caf" (a recording
    // whose finalisation did not complete), else "audio.wav" or "audio.m4a"
    // (recordings found in a folder without a record, which a record may not
    // name or may name wrongly), else nothing. The record's name
    // is used only when it is a bare file name, since the record may come
    // from an older product's folder or a damaged file and must not point
    // the history elsewhere; every candidate must be a regular file that is
    // no symbolic link, since a FIFO would block whoever opens it.
    std::optional<std::filesystem::path> audioURL() const;

    const platform::foundation::Uuid& id() const { return metadata.id; }

    bool operator==(const RecoveryItem&) const = default;
};

} // namespace velmora
