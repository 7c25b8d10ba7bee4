#pragma once

#include <sys/types.h>

#include <filesystem>

namespace platform::testing {

// A fresh private folder for one test, removed with everything in it when
// the object goes away. Its name carries the id of the process that made
// it, so that what a test ended by its time limit leaves is found and
// removed all the same (removeLeftBy).
class TemporaryDirectory {
public:
    TemporaryDirectory();
    ~TemporaryDirectory();
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& relative) const { return path_ / relative; }

    // Where the folders are made: $TMPDIR, or /tmp without one.
    static std::filesystem::path baseFolder();
    // Removes the folders the process `maker` made below `base` and never
    // removed, as a killed test leaves them: only this user's own real
    // folders, never followed through a link, each file system mounted
    // inside them (a slow home) detached first. The process and what it
    // started must have ended.
    static void removeLeftBy(pid_t maker, const std::filesystem::path& base);

private:
    std::filesystem::path path_;
};

} // namespace platform::testing
