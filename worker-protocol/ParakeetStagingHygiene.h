#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace velmora::ipc {

// Clears the model staging tree of temporary download files that an
// interrupted run left behind. Only such files are removed, only the user's
// own, and symbolic links are never followed.
struct ParakeetStagingHygiene {
    // Removes every stale download file in the tree below `root` and returns
    // how many went. Throws platform::foundation::PosixError when the root
    // itself cannot be examined, ParakeetStagingHygieneError::invalidRoot
    // when it is not a real folder of this user (nothing is removed then),
    // and enumerationFailed when the walk fails part-way (files removed
    // before that stay removed).
    static std::int64_t purgeStaleDownloadFiles(const std::filesystem::path& root);

    // "." + any text + "." + UUID + ".download", the name a download gets
    // while its bytes arrive.
    static bool isStaleDownloadFileName(std::string_view name);
};

} // namespace velmora::ipc
