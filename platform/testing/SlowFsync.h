#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace platform::testing {

// The variables ("NAME=value") that give a program started with them, and
// every program it starts, a drive on which each fsync, fdatasync, syncfs
// and waiting sync_file_range or msync returns `seconds` later than
// the drive itself took (the preloaded library of SlowFsyncPreload.cpp).
// In a build with AddressSanitizer the program is told not to mind that
// the library comes before the sanitizer's runtime. With a `trace` file,
// every flush that waited adds the path of the file it flushed to it, one
// line each (readFlushedFiles reads them).
std::vector<std::string> slowFsyncEnvironment(double seconds, const std::filesystem::path& trace = {});

// The variables that make every write to a regular file below `folder`
// wait while the file `gate` exists, added to those of slowFsyncEnvironment
// (the same preloaded library): a drive that stops answering for as long
// as the test keeps the gate.
std::vector<std::string> stalledWritesEnvironment(const std::filesystem::path& folder,
                                                  const std::filesystem::path& gate);

// The same drive that stops answering reads of its files and opens of its
// paths as well while the gate exists, as a network home that is gone
// does: the variables of stalledWritesEnvironment and the one that adds
// the reads.
std::vector<std::string> stalledAccessEnvironment(const std::filesystem::path& folder,
                                                  const std::filesystem::path& gate);

// The paths a trace file of slowFsyncEnvironment names, in the order of
// their flushes; none while nothing was flushed.
std::vector<std::string> readFlushedFiles(const std::filesystem::path& trace);

} // namespace platform::testing
