/*
 * Checks how records are stored as JSON files and read back, using real folders, threads and a
 * killed child process. A write first encodes the record, then prepares a private parent folder,
 * fills a temporary file beside the target and finally renames it into place. Because of that
 * order a reader sees either the previous document or the new one. The tests look at the folder
 * listing as well as the target, since a forgotten temporary file would not show up in the
 * content.
 */
#include "worker-protocol/ParakeetIPCJSON.h"

#include "platform/foundation/PosixError.h"
#include "platform/testing/FileSyncControl.h"
#include "platform/testing/TemporaryDirectory.h"
#include "platform/testing/TestFiles.h"
#include "worker-protocol/AudioFileIdentity.h"
#include "worker-protocol/AutomaticLanguageIDIPCJSON.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

namespace velmora::ipc {
namespace {

namespace fs = std::filesystem;
using platform::foundation::JsonDecodingError;
using platform::foundation::JsonEncodingError;
using platform::foundation::PosixError;
using platform::testing::TemporaryDirectory;
using platform::testing::writeFile;

// Binary mode gives the bytes exactly as stored, for comparison with the expected document.
std::string contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

// The mask drops the file type but keeps the set-ID and sticky bits, so an unexpected one of these
// would also be noticed. If stat fails, the zeroed structure makes the result 0.
unsigned permissionBits(const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

// Sorted because directory iteration has no defined order. Hidden names are included, which
// matters as temporary files begin with a dot.
std::vector<std::string> entries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A temporary name is a dot, the target name, a dot, a 36-character identifier and ".tmp". For
// "m.json" that is 8 + 36 + 4 = 48 characters.
bool isTemporarySiblingOf(const std::string& name, const std::string& target) {
    const std::string prefix = "." + target + ".";
    return name.size() == prefix.size() + 36 + 4 && name.starts_with(prefix) && name.ends_with(".tmp");
}

TEST(ParakeetIPCJSON, WritesTheCompactSortedDocumentPrivately) {
    TemporaryDirectory tmp;
    const fs::path target = tmp / "x/y/z/m.json";
    // None of the three parent folders exists yet; the write has to create them. The two unset
    // numbers must be missing from the document, not null.
    ParakeetIPCJSON::writeAtomically(AudioFileIdentity{5, 1.5, std::nullopt, std::nullopt}, target);

    EXPECT_EQ(contents(target), R"({"byteCount":5,"modificationTime":1.5})");
    EXPECT_EQ(permissionBits(tmp / "x/y/z"), 0700u);
    EXPECT_EQ(permissionBits(target), 0600u);
    EXPECT_EQ(entries(tmp / "x/y/z"), std::vector<std::string>{"m.json"});

    // A second write replaces the whole document and leaves nothing else behind.
    ParakeetIPCJSON::writeAtomically(AudioFileIdentity{123456, 2, 7, 8}, target);
    EXPECT_EQ(contents(target), R"({"byteCount":123456,"fileNumber":8,"fileSystemNumber":7,"modificationTime":2})");
    EXPECT_EQ(entries(tmp / "x/y/z"), std::vector<std::string>{"m.json"});
}

TEST(ParakeetIPCJSON, TightensTheParentFolderOnEveryWrite) {
    TemporaryDirectory tmp;
    fs::create_directory(tmp / "open");
    // Set explicitly because the process umask may already have narrowed the mode when the folder
    // was created.
    fs::permissions(tmp / "open", fs::perms::all);
    ParakeetIPCJSON::writeAtomically(AudioFileIdentity{.byteCount = 1, .modificationTime = 1}, tmp / "open/m.json");
    EXPECT_EQ(permissionBits(tmp / "open"), 0700u);
}

// Encoding comes before any change on disk. JSON has no form for NaN or infinity, so the write
// fails while the old document is intact, and in the second case before the missing parent folder
// is created.
TEST(ParakeetIPCJSON, AnUnencodableRecordTouchesNothing) {
    TemporaryDirectory tmp;
    const fs::path target = tmp / "m.json";
    writeFile(target, "previous");
    EXPECT_THROW(
        ParakeetIPCJSON::writeAtomically(AudioFileIdentity{.byteCount = 1, .modificationTime = std::nan("")}, target),
        JsonEncodingError);
    EXPECT_EQ(contents(target), "previous");
    EXPECT_EQ(entries(tmp.path()), std::vector<std::string>{"m.json"});
    EXPECT_THROW(ParakeetIPCJSON::writeAtomically(AudioFileIdentity{.byteCount = 1, .modificationTime = INFINITY},
                                                  tmp / "new/m.json"),
                 JsonEncodingError);
    EXPECT_FALSE(fs::exists(tmp / "new"));
}

// A record that outlives its writer (a ready marker, the upgrade state)
// waits for the drive; a message between running programs never does, and
// both are whole for a reader at once.
TEST(ParakeetIPCJSON, OnlyRecordsThatOutliveTheirWriterWaitForTheDrive) {
    const AudioFileIdentity record{5, 1.5, std::nullopt, std::nullopt};
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> write;
        bool flushed;
    };
    // Two functions share the name writeAtomically but differ here: the one in ParakeetIPCJSON
    // flushes, the one for language identification does not. Swapping one for the other would keep
    // the content right and change only the durability.
    const Case cases[] = {
        {"a lasting record", [&](const fs::path& to) { ParakeetIPCJSON::writeAtomically(record, to); }, true},
        {"a message", [&](const fs::path& to) { ParakeetIPCJSON::writeMessage(record, to); }, false},
        {"a language-identification message",
         [&](const fs::path& to) { AutomaticLanguageIDIPCJSON::writeAtomically(record, to); }, false},
    };
    platform::testing::ScopedFileSyncControl control;
    for (const Case& c : cases) {
        TemporaryDirectory tmp;
        const fs::path target = tmp / "folder" / "record.json";
        // Cleared for each case, or the flush seen in the first one would also be counted for the
        // messages after it.
        platform::testing::FileSyncControl::forgetFlushingThreads();
        c.write(target);
        EXPECT_EQ(!platform::testing::FileSyncControl::flushingThreads().empty(), c.flushed) << c.what;
        EXPECT_EQ(ParakeetIPCJSON::read<AudioFileIdentity>(target), record) << c.what;
    }
}

TEST(ParakeetIPCJSON, AFailedPublishRemovesItsTemporaryFile) {
    TemporaryDirectory tmp;
    // The destination is a folder with content, so the final rename fails.
    fs::create_directories(tmp / "m.json/inside");
    EXPECT_THROW(
        ParakeetIPCJSON::writeAtomically(AudioFileIdentity{.byteCount = 1, .modificationTime = 1}, tmp / "m.json"),
        PosixError);
    EXPECT_EQ(entries(tmp.path()), std::vector<std::string>{"m.json"});
    EXPECT_TRUE(fs::is_directory(tmp / "m.json/inside"));

    // A file where the parent folder should be.
    writeFile(tmp / "file", "x");
    // A try block instead of EXPECT_THROW, because the error code has to be inspected. ADD_FAILURE
    // covers the case that nothing is thrown.
    try {
        ParakeetIPCJSON::writeAtomically(AudioFileIdentity{.byteCount = 1, .modificationTime = 1}, tmp / "file/m.json");
        ADD_FAILURE();
    } catch (const PosixError& error) {
        // A path component is a regular file, which the system reports as ENOTDIR. The code must
        // reach the caller unchanged.
        EXPECT_EQ(error.code(), ENOTDIR);
    }
}

TEST(ParakeetIPCJSON, LeftoverTemporarySiblingsDoNotDisturbWrites) {
    TemporaryDirectory tmp;
    // Imitates what a writer that died halfway leaves behind: a valid temporary name with a
    // cut-off document. Neither the next write nor the read may stumble over it.
    writeFile(tmp / ".m.json.0A1B2C3D-4E5F-6A7B-8C9D-0E1F2A3B4C5D.tmp", "{\"byteCount\":");
    ParakeetIPCJSON::writeAtomically(AudioFileIdentity{.byteCount = 3, .modificationTime = 4}, tmp / "m.json");
    EXPECT_EQ(ParakeetIPCJSON::read<AudioFileIdentity>(tmp / "m.json"),
              (AudioFileIdentity{.byteCount = 3, .modificationTime = 4}));
}

TEST(ParakeetIPCJSON, ReadingReportsMissingFilesAndBadDocuments) {
    TemporaryDirectory tmp;
    try {
        ParakeetIPCJSON::read<AudioFileIdentity>(tmp / "missing.json");
        ADD_FAILURE();
    } catch (const PosixError& error) {
        // A missing file is a system error with its code, while a file that exists but holds a bad
        // document gives a decoding error. Callers can therefore tell "not there yet" from
        // "broken".
        EXPECT_EQ(error.code(), ENOENT);
    }
    // Besides empty and cut-off text, these cover a fraction where an integer is needed, a
    // required field that is missing or null, and an array in place of the object.
    for (std::string text : {"", R"({"byteCount":5,"modif)", R"({"byteCount":1.5,"modificationTime":1})",
                             R"({"modificationTime":1})", R"({"byteCount":5,"modificationTime":null})", "[]"}) {
        writeFile(tmp / "m.json", text);
        EXPECT_THROW(ParakeetIPCJSON::read<AudioFileIdentity>(tmp / "m.json"), JsonDecodingError) << text;
    }
    // Unknown keys are skipped even when nested, key order does not matter, and null in an
    // optional field reads as unset. The large number is 2^64 - 1, which neither a signed 64-bit
    // integer nor a double can hold exactly.
    writeFile(tmp / "m.json", R"({"extra":{"nested":[1,2]},"fileNumber":null,"byteCount":5,"modificationTime":1.5,)"
                              R"("fileSystemNumber":18446744073709551615})");
    EXPECT_EQ(ParakeetIPCJSON::read<AudioFileIdentity>(tmp / "m.json"),
              (AudioFileIdentity{5, 1.5, 18446744073709551615u, std::nullopt}));
}

TEST(ParakeetIPCJSON, ConcurrentWritersNeverShowAReaderAHalfDocument) {
    TemporaryDirectory tmp;
    const fs::path target = tmp / "m.json";
    // Gives the reader a document from the start; otherwise its first read could come before any
    // writer had finished and fail with ENOENT.
    ParakeetIPCJSON::writeAtomically(AudioFileIdentity{.byteCount = 0, .modificationTime = 0}, target);

    std::atomic<bool> stop{false};
    std::atomic<int> writes{0};
    std::vector<std::thread> writers;
    for (int w = 0; w < 4; ++w) {
        writers.emplace_back([&, w] {
            // All four writers replace the same target without a lock. This works only if each
            // write uses its own temporary name.
            for (std::int64_t i = 1; !stop; ++i) {
                ParakeetIPCJSON::writeAtomically(AudioFileIdentity{i, w + 0.5, 1, std::uint64_t(w)}, target);
                ++writes;
            }
        });
    }
    int reads = 0;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < end) {
        // The reader needs no lock or retry. A half-written document would throw a decoding error
        // here and fail the test.
        AudioFileIdentity identity = ParakeetIPCJSON::read<AudioFileIdentity>(target);
        ASSERT_GE(identity.byteCount, 0);
        ++reads;
    }
    // Must come before the joins, since the writers loop until they see it.
    stop = true;
    for (auto& writer : writers) writer.join();
    EXPECT_GT(reads, 0);
    EXPECT_GT(writes.load(), 4);
    // With the writers finished, each temporary file must have been renamed away.
    EXPECT_EQ(entries(tmp.path()), std::vector<std::string>{"m.json"});
}

TEST(ParakeetIPCJSON, AWriterKilledMidWriteLeavesAReadableTarget) {
    TemporaryDirectory tmp;
    const fs::path target = tmp / "m.json";
    // A record large enough that a kill is likely to land in the middle of a write. Its own
    // jsonFields is all the reader and writer need to handle it.
    struct Big {
        std::string text;
        std::int64_t round = 0;
        static constexpr auto jsonFields() {
            using platform::foundation::jsonField;
            return std::tuple{jsonField("text", &Big::text), jsonField("round", &Big::round)};
        }
    };
    // The delay grows with each attempt, from 3 ms through 10, 17 and 24 to 31 ms, so the kill
    // hits the writer at different points.
    for (int attempt = 0; attempt < 5; ++attempt) {
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            Big big{std::string(4 << 20, 'x'), 0};
            // The child never leaves this loop, so it cannot return into the test framework it
            // inherited from the parent.
            for (;; ++big.round) {
                ParakeetIPCJSON::writeAtomically(big, target);
                // Sent after the first complete write, so the parent knows that this child has
                // published a document before it is killed. The odd cast only silences the warning
                // about an ignored result.
                if (big.round == 0) (void)!::write(ready[1], "r", 1);
            }
        }
        char byte;
        // Blocks until that signal arrives; the delay before the kill starts only then.
        ASSERT_EQ(::read(ready[0], &byte, 1), 1);
        ::usleep(static_cast<useconds_t>(3000 + attempt * 7000));
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        ::close(ready[0]);
        ::close(ready[1]);

        Big read = ParakeetIPCJSON::read<Big>(target);
        // 4 << 20 is 4194304 characters. The full length shows that the target is a whole
        // document, whichever round it came from.
        EXPECT_EQ(read.text.size(), std::size_t{4 << 20});
        int leftovers = 0;
        for (const std::string& name : entries(tmp.path())) {
            if (name == "m.json") continue;
            EXPECT_TRUE(isTemporarySiblingOf(name, "m.json")) << name;
            ++leftovers;
            fs::remove(tmp / name);
        }
        // One writer has at most one temporary file in progress, and SIGKILL gives it no chance to
        // remove it. Leftovers are deleted in the loop above so that the next attempt counts from
        // zero.
        EXPECT_LE(leftovers, 1);
    }
}

} // namespace
} // namespace velmora::ipc
