#pragma once

#include "platform/foundation/JsonCoding.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <tuple>

namespace velmora::ipc {

// One audio (or model) file by size, modification time and file-system
// identity. Two captures are equal exactly when the file is unchanged.
struct AudioFileIdentity {
    std::int64_t byteCount = 0;
    // Seconds, with fraction, since 1970 (a plain number, not a message-file date).
    double modificationTime = 0;
    std::optional<std::uint64_t> fileSystemNumber;
    std::optional<std::uint64_t> fileNumber;

    // Identity of the regular file at `location` (a symbolic link is refused,
    // even one to a regular file). Throws AudioFileIdentityError, or
    // platform::foundation::PosixError when the file system itself refuses
    // (nothing there, a folder on the way that cannot be searched).
    static AudioFileIdentity capture(const std::filesystem::path& location);

    bool operator==(const AudioFileIdentity&) const = default;

    static constexpr auto jsonFields() {
        using platform::foundation::jsonField;
        return std::tuple{
            jsonField("byteCount", &AudioFileIdentity::byteCount),
            jsonField("modificationTime", &AudioFileIdentity::modificationTime),
            jsonField("fileSystemNumber", &AudioFileIdentity::fileSystemNumber),
            jsonField("fileNumber", &AudioFileIdentity::fileNumber),
        };
    }
};

} // namespace velmora::ipc
