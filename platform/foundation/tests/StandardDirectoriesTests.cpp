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

// What must outlive the session is kept in a folder of the user's own below
// the machine's lasting temporary folder, which anyone may write into: its
// name is mkdtemp's, so that nobody could make it first, and it is found
// again by its owner and mode. Whatever else bears its prefix (a link to a
// folder of the user's, another user's folder, a file, a folder left open)
// is no such folder, and a temporary folder whose entries others may
// rename holds none.
TEST(StandardDirectories, ALastingFolderIsTheUsersOwnAndFoundByOwnerAndMode) {
    constexpr std::string_view prefix = "velmora-kept-";
    struct Case {
        const char* name;
        // Puts something with the prefix into the temporary folder first.
        std::function<void(const fs::path& temporary, const fs::path& elsewhere)> place;
        bool temporaryKeepsEntries = true;
    };
    std::vector<Case> cases = {
        {"nothing there yet", [](const fs::path&, const fs::path&) {}},
        {"a link to a private folder of the user's",
         [](const fs::path& temporary, const fs::path& elsewhere) {
             fs::create_directory(elsewhere / "private");
             fs::permissions(elsewhere / "private", fs::perms::owner_all);
             fs::create_directory_symlink(elsewhere / "private", temporary / "velmora-kept-link");
         }},
        {"a file", [](const fs::path& temporary, const fs::path&) { std::ofstream(temporary / "velmora-kept-file"); }},
        {"a folder of the user's left open",
         [](const fs::path& temporary, const fs::path&) {
             fs::create_directory(temporary / "velmora-kept-open");
             fs::permissions(temporary / "velmora-kept-open", fs::perms::all);
         }},
        {"a temporary folder others may rename entries of", [](const fs::path&, const fs::path&) {}, false},
    };
    if (::geteuid() == 0) {
        cases.push_back({"another user's private folder", [](const fs::path& temporary, const fs::path&) {
                             fs::create_directory(temporary / "velmora-kept-theirs");
                             fs::permissions(temporary / "velmora-kept-theirs", fs::perms::owner_all);
                             EXPECT_EQ(::chown((temporary / "velmora-kept-theirs").c_str(), 65534, 65534), 0);
                         }});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::testing::TemporaryDirectory folder;
        const fs::path temporary = folder / "var-tmp";
        fs::create_directory(temporary);
        fs::permissions(temporary, c.temporaryKeepsEntries ? fs::perms::all | fs::perms::sticky_bit : fs::perms::all);
        c.place(temporary, folder.path());
        const std::vector<fs::path> before = lastingPrivateFolders(temporary, prefix);
        EXPECT_EQ(before, std::vector<fs::path>{});

        const auto made = lastingPrivateFolder(temporary, prefix, true);
        if (!c.temporaryKeepsEntries) {
            EXPECT_FALSE(made);
            continue;
        }
        ASSERT_TRUE(made);
        EXPECT_EQ(made->parent_path(), temporary);
        EXPECT_TRUE(made->filename().string().starts_with(prefix));
        EXPECT_NE(made->filename().string(), std::string(prefix) + "XXXXXX");
        EXPECT_EQ(fs::symlink_status(*made).permissions() & fs::perms::all, fs::perms::owner_all);
        // Found again, and never made twice.
        EXPECT_EQ(lastingPrivateFolder(temporary, prefix, true), made);
        EXPECT_EQ(lastingPrivateFolder(temporary, prefix, false), made);
        EXPECT_EQ(lastingPrivateFolders(temporary, prefix), std::vector<fs::path>{*made});
    }
}

} // namespace
} // namespace platform::foundation
