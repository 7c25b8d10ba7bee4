/*
 * Checks which files readMappedIfSafe maps and which it reads or finds empty, and that failures
 * arrive as a PosixError with the system's code. Files are made in a temporary folder, except for
 * one that the kernel provides under /proc.
 */
#include "platform/foundation/MappedData.h"
#include "platform/foundation/PosixError.h"

#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace platform::foundation {
namespace {

using platform::testing::TemporaryDirectory;

std::string text(const MappedData& data) {
    return {reinterpret_cast<const char*>(data.bytes().data()), data.size()};
}

TEST(MappedData, MapsARegularFileAndOutlivesItsRemoval) {
    TemporaryDirectory folder;
    auto path = folder / "bytes.bin";
    // The explicit length keeps the zero byte after "RIFF" and what follows it. The temporary
    // stream closes at the end of the statement, so the bytes are in the file before it is mapped.
    std::ofstream(path, std::ios::binary) << std::string("RIFF\0\1\2", 7);
    auto data = MappedData::readMappedIfSafe(path);
    EXPECT_TRUE(data->isMapped());
    // Removing the name doesn't free the file's contents while a mapping still refers to them.
    std::filesystem::remove(path);
    EXPECT_EQ(text(*data), std::string("RIFF\0\1\2", 7));
}

TEST(MappedData, EmptyFileGivesNoBytes) {
    TemporaryDirectory folder;
    auto path = folder / "empty.raw";
    std::ofstream{path};
    // mmap refuses a length of zero, so an empty file can't be backed by a mapping.
    auto data = MappedData::readMappedIfSafe(path);
    EXPECT_EQ(data->size(), 0u);
    EXPECT_FALSE(data->isMapped());
}

TEST(MappedData, FailuresCarryTheSystemError) {
    TemporaryDirectory folder;
    std::filesystem::create_directory(folder / "folder.wav");
    struct Case {
        std::filesystem::path path;
        int code;
    };
    const Case cases[] = {{folder / "missing.wav", ENOENT}, {folder / "folder.wav", EISDIR}};
    for (const auto& c : cases) {
        try {
            MappedData::readMappedIfSafe(c.path);
            ADD_FAILURE() << c.path;
        } catch (const PosixError& error) {
            EXPECT_EQ(error.code(), c.code) << c.path;
        }
    }
}

TEST(MappedData, NonRegularFilesAreRead) {
    // Files under /proc report a size of zero although reading them gives text, so the reported
    // size can't be relied on here.
    auto data = MappedData::readMappedIfSafe("/proc/self/stat");
    EXPECT_FALSE(data->isMapped());
    EXPECT_GT(data->size(), 0u);
}

} // namespace
} // namespace platform::foundation
