#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace platform::testing {

// A home on a slow network for a test: the FUSE file system of
// SlowHomeFileSystem.cpp mounted over a folder of the real drive, every call
// answered 20 to 200 ms late (or within the range given), writes taken in
// pieces of 4 KiB and no allocation ahead. Unmounted when it goes, also
// while a program still holds files in it.
class SlowHome {
public:
    // Mounts `backing` (which must exist) at `mountPoint` (made if missing).
    // Nothing, with the reason in `whyNot`, where this machine cannot mount
    // one (no /dev/fuse, no right to mount): the test says so and skips.
    // With a `callLog`, every call the file system answers is written there.
    static std::unique_ptr<SlowHome> mount(const std::filesystem::path& backing,
                                           const std::filesystem::path& mountPoint, std::string& whyNot,
                                           int minimumMilliseconds = 20, int maximumMilliseconds = 200,
                                           const std::filesystem::path& callLog = {});
    ~SlowHome();
    SlowHome(const SlowHome&) = delete;
    SlowHome& operator=(const SlowHome&) = delete;

    // The program that reads a file as a program reads its model, a page at
    // a time, and then runs another in its place, in the same process:
    // `<reader> read|map FILE PROGRAM [ARGUMENTS...]` ("read" asks for every
    // page with a read, "map" touches every page of a mapping). On a slow
    // home each page is a late call; meanwhile the process waits in the
    // kernel with next to no processor time, as a worker does while its
    // model comes in.
    static std::filesystem::path readerProgram();

    const std::filesystem::path& mountPoint() const { return mountPoint_; }
    struct Call {
        std::string name;           // getattr, open, write, ...
        std::filesystem::path path; // below the mount point
    };
    // The calls answered so far, in their order (none without a call log).
    std::vector<Call> calls() const;

private:
    SlowHome(std::filesystem::path mountPoint, pid_t server, std::filesystem::path callLog)
        : mountPoint_(std::move(mountPoint)), server_(server), callLog_(std::move(callLog)) {}

    std::filesystem::path mountPoint_;
    pid_t server_;
    std::filesystem::path callLog_;
};

} // namespace platform::testing
