#pragma once

#include <filesystem>
#include <functional>
#include <string>

namespace velmora::ipc {

// The SHA-256 with which both programs verify pinned model files. The file
// is read in 1 MiB blocks, so memory use does not grow with its size.
struct AutomaticLanguageIDArtifactDigest {
    // 64 lower-case hexadecimal digits. Throws what
    // AudioFileIdentity::capture throws for a missing or unsuitable file,
    // platform::foundation::PosixError when it cannot be opened or read, and
    // AutomaticLanguageIDArtifactError::changedDuringHash when its identity
    // at the end of the read differs from the one at the start.
    static std::string sha256Hex(const std::filesystem::path& of);

    // The same, calling `afterEachBlock` once each block has been fed; lets
    // a caller watch the read (the tests change the file in the middle).
    static std::string sha256Hex(const std::filesystem::path& of, const std::function<void()>& afterEachBlock);
};

} // namespace velmora::ipc
