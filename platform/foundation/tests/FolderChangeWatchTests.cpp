#include "platform/foundation/FolderChangeWatch.h"

#include "platform/testing/TemporaryDirectory.h"
#include "platform/testing/TestFiles.h"

#include <gtest/gtest.h>

#include <poll.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace platform::foundation {
namespace {

namespace fs = std::filesystem;
using platform::testing::TemporaryDirectory;
using platform::testing::writeFile;

// Whether the watch's descriptor tells of a change right now, without
// waiting: what an event loop would wake for.
bool wakes(const FolderChangeWatch& watch) {
    pollfd wait{watch.descriptor(), POLLIN, 0};
    return ::poll(&wait, 1, 0) == 1;
}

// Every way a file of the folder gets new contents or goes is told, as a
// change of that file and no other; an event loop waiting on the watch
// wakes for nothing while nothing happens.
TEST(FolderChangeWatch, TellsEachWayAFileChangesAndNothingElse) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& folder)> change;
        bool toldOfTheFile;
    };
    const Case cases[] = {
        {"written in place", [](const fs::path& folder) { writeFile(folder / "preferences.json", "{\"a\":2}"); }, true},
        {"written beside and moved over it, as editors save",
         [](const fs::path& folder) {
             writeFile(folder / ".preferences.json.swp", "{\"a\":3}");
             fs::rename(folder / ".preferences.json.swp", folder / "preferences.json");
         },
         true},
        {"removed", [](const fs::path& folder) { fs::remove(folder / "preferences.json"); }, true},
        {"moved away",
         [](const fs::path& folder) { fs::rename(folder / "preferences.json", folder / "preferences.old"); }, true},
        {"another file written", [](const fs::path& folder) { writeFile(folder / "preferences.lock", ""); }, false},
        {"only read",
         [](const fs::path& folder) {
             std::ifstream read(folder / "preferences.json");
             std::string text;
             read >> text;
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryDirectory tmp;
        const fs::path folder = tmp / "domain";
        writeFile(folder / "preferences.json", "{\"a\":1}");
        std::string reason;
        const auto watch = FolderChangeWatch::make(folder, &reason);
        ASSERT_NE(watch, nullptr) << reason;
        EXPECT_FALSE(wakes(*watch)) << "told of a change before one";
        c.change(folder);
        EXPECT_EQ(watch->takeChangesOf("preferences.json"), c.toldOfTheFile);
        // Taken: nothing waits any more.
        EXPECT_FALSE(wakes(*watch));
        EXPECT_FALSE(watch->takeChangesOf("preferences.json"));
        EXPECT_FALSE(watch->folderIsGone());
    }
}

TEST(FolderChangeWatch, TellsThatItsFolderWentAndThatThereIsNoneToWatch) {
    TemporaryDirectory tmp;
    const fs::path folder = tmp / "domain";
    fs::create_directories(folder);
    const auto watch = FolderChangeWatch::make(folder);
    ASSERT_NE(watch, nullptr);
    fs::remove_all(folder);
    EXPECT_TRUE(wakes(*watch));
    watch->takeChangesOf("preferences.json");
    EXPECT_TRUE(watch->folderIsGone());

    std::string reason;
    EXPECT_EQ(FolderChangeWatch::make(folder, &reason), nullptr);
    EXPECT_NE(reason.find(folder.string()), std::string::npos) << reason;
    // A file is no folder to watch.
    writeFile(tmp / "file", "");
    EXPECT_EQ(FolderChangeWatch::make(tmp / "file"), nullptr);
}

} // namespace
} // namespace platform::foundation
