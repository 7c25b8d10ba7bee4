#include "platform/foundation/StandardDirectories.h"

#include "platform/testing/ScopedEnvironment.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <functional>

namespace platform::foundation {
namespace {

namespace fs = std::filesystem;

// The session's runtime folder is used only as the session promises it:
// a folder of the user's own that others may not enter. Anything else a
// variable names (from a wrong login script, a service, su) is passed over
// for the private folder in the user's cache, which never lies in the
// shared temporary folder.
TEST(StandardDirectories, ARuntimeFolderIsTheSessionsOnlyWhenItIsPrivate) {
    struct Case {
        const char* name;
        // The value of XDG_RUNTIME_DIR, made by the case; nothing to unset it.
        std::function<std::optional<std::string>(const fs::path& folder)> runtime;
        bool usesTheSessions;
    };
    const auto made = [](fs::perms permissions) {
        return [permissions](const fs::path& folder) -> std::optional<std::string> {
            fs::create_directory(folder / "run");
            fs::permissions(folder / "run", permissions);
            return (folder / "run").string();
        };
    };
    std::vector<Case> cases = {
        {"a private folder", made(fs::perms::owner_all), true},
        {"unset", [](const fs::path&) { return std::nullopt; }, false},
        {"empty", [](const fs::path&) { return std::string(); }, false},
        {"a relative path", [](const fs::path&) { return std::string("run"); }, false},
        {"a missing folder", [](const fs::path& folder) { return (folder / "missing").string(); }, false},
        {"a regular file",
         [](const fs::path& folder) {
             std::ofstream(folder / "file") << "x";
             return (folder / "file").string();
         },
         false},
        {"a folder others may enter", made(fs::perms::owner_all | fs::perms::others_exec), false},
        {"a link to a private folder",
         [&](const fs::path& folder) {
             made(fs::perms::owner_all)(folder);
             fs::create_directory_symlink(folder / "run", folder / "link");
             return (folder / "link").string();
         },
         false},
    };
    if (::geteuid() == 0) {
        cases.push_back({"someone else's folder",
                         [&](const fs::path& folder) {
                             made(fs::perms::owner_all)(folder);
                             EXPECT_EQ(::chown((folder / "run").c_str(), 65534, 65534), 0);
                             return (folder / "run").string();
                         },
                         false});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::testing::TemporaryDirectory folder;
        platform::testing::ScopedEnvironment environment;
        environment.set("HOME", (folder / "home").string());
        environment.unset("XDG_CACHE_HOME");
        const fs::path temporary = folder / "tmp";
        fs::create_directories(temporary);
        environment.set("TMPDIR", temporary.string());
        const auto runtime = c.runtime(folder.path());
        if (runtime) {
            environment.set("XDG_RUNTIME_DIR", *runtime);
        } else {
            environment.unset("XDG_RUNTIME_DIR");
        }

        const auto found = privateRuntimeDirectory("Velmora/Runtime");
        ASSERT_TRUE(found);
        if (c.usesTheSessions) {
            EXPECT_EQ(*found, folder / "run");
            EXPECT_EQ(userRuntimeDirectory(), folder / "run");
            continue;
        }
        EXPECT_FALSE(userRuntimeDirectory());
        EXPECT_EQ(*found, folder / "home" / ".cache" / "Velmora" / "Runtime");
        for (const fs::path& made : {folder / "home" / ".cache" / "Velmora", *found}) {
            EXPECT_EQ(fs::symlink_status(made).permissions() & fs::perms::all, fs::perms::owner_all) << made;
        }
        EXPECT_TRUE(fs::is_empty(temporary));
    }
}

// The private replacement is checked as the session's folder would be: a
// link or a file in its place gives no folder at all, while a folder of the
// user's own that was left open is closed before use.
TEST(StandardDirectories, TheReplacementRuntimeFolderIsTheUsersOwnAndClosed) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& replacement)> place;
        bool found;
    };
    const Case cases[] = {
        {"an open folder of the user's",
         [](const fs::path& replacement) {
             fs::create_directories(replacement);
             fs::permissions(replacement, fs::perms::all);
         },
         true},
        {"a link to a folder",
         [](const fs::path& replacement) {
             fs::create_directories(replacement.parent_path());
             fs::create_directory_symlink(replacement.parent_path(), replacement);
         },
         false},
        {"a file",
         [](const fs::path& replacement) {
             fs::create_directories(replacement.parent_path());
             std::ofstream(replacement) << "x";
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::testing::TemporaryDirectory folder;
        platform::testing::ScopedEnvironment environment;
        environment.unset("XDG_RUNTIME_DIR");
        environment.set("XDG_CACHE_HOME", (folder / "cache").string());
        const fs::path replacement = folder / "cache" / "Velmora" / "Runtime";
        c.place(replacement);
        const auto found = privateRuntimeDirectory("Velmora/Runtime");
        EXPECT_EQ(found.has_value(), c.found);
        if (found) {
            EXPECT_EQ(*found, replacement);
            EXPECT_EQ(fs::status(replacement).permissions() & fs::perms::all, fs::perms::owner_all);
        }
    }
}

} // namespace
} // namespace platform::foundation
