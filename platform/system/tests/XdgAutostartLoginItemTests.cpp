#include "platform/system/XdgAutostartLoginItem.h"

#include "platform/testing/ChildProcess.h"
#include "platform/testing/ScopedEnvironment.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

namespace platform::system {
namespace {

namespace fs = std::filesystem;

// Every case gets its own HOME and configuration folder, so the developer's
// own autostart folder is never touched.
class XdgAutostartLoginItemTest : public ::testing::Test {
protected:
    void SetUp() override {
        environment_.set("HOME", (home_ / "home").string());
        environment_.set("XDG_CONFIG_HOME", (home_ / "config").string());
        program_ = home_ / "bin" / "velmora";
        fs::create_directories(program_.parent_path());
        std::ofstream(program_) << "#!/bin/sh\n";
    }

    XdgAutostartLoginItem item() const {
        return XdgAutostartLoginItem("com.velmora.app", program_, "Velmora", "com.velmora.app");
    }
    fs::path entry() const { return home_ / "config" / "autostart" / "com.velmora.app.desktop"; }
    static std::string read(const fs::path& path) {
        std::ostringstream text;
        text << std::ifstream(path).rdbuf();
        return text.str();
    }

    platform::testing::TemporaryDirectory home_;
    platform::testing::ScopedEnvironment environment_;
    fs::path program_;
};

TEST_F(XdgAutostartLoginItemTest, EntryRoundTripsThroughTheConfigurationFolder) {
    EXPECT_EQ(item().entryPath(), entry());
    EXPECT_EQ(item().status(), LoginItemStatus::notRegistered);

    item().registerItem();
    ASSERT_TRUE(fs::is_regular_file(entry()));
    const std::string text = read(entry());
    EXPECT_EQ(text.rfind("[Desktop Entry]\n", 0), 0u);
    EXPECT_NE(text.find("Type=Application\n"), std::string::npos);
    EXPECT_NE(text.find("Exec=\"" + program_.string() + "\"\n"), std::string::npos);
    EXPECT_NE(text.find("Icon=com.velmora.app\n"), std::string::npos);
    EXPECT_EQ(item().status(), LoginItemStatus::enabled);
    // No temporary file is left beside the entry.
    EXPECT_EQ(std::distance(fs::directory_iterator(entry().parent_path()), fs::directory_iterator()), 1);

    item().unregisterItem();
    EXPECT_FALSE(fs::exists(entry()));
    EXPECT_EQ(item().status(), LoginItemStatus::notRegistered);
    // Removing what is not there is no failure.
    EXPECT_NO_THROW(item().unregisterItem());
}

TEST_F(XdgAutostartLoginItemTest, FollowsHomeWhenTheConfigurationFolderIsUnsetOrRelative) {
    for (const char* value : {"", "relative/config"}) {
        environment_.set("XDG_CONFIG_HOME", value);
        EXPECT_EQ(XdgAutostartLoginItem::autostartFolder(), home_ / "home" / ".config" / "autostart") << value;
    }
}

TEST_F(XdgAutostartLoginItemTest, EntriesSwitchedOffByTheDesktopCountAsNotRegistered) {
    struct Case {
        const char* text;
        LoginItemStatus expected;
    };
    const Case cases[] = {
        {"[Desktop Entry]\nType=Application\nExec=velmora\n", LoginItemStatus::enabled},
        {"[Desktop Entry]\nExec=velmora\nHidden=true\n", LoginItemStatus::notRegistered},
        {"[Desktop Entry]\nExec=velmora\nX-GNOME-Autostart-enabled=false\n", LoginItemStatus::notRegistered},
        // Keys of another group do not switch the entry off.
        {"[Desktop Entry]\nExec=velmora\n[Desktop Action quit]\nHidden=true\n", LoginItemStatus::enabled},
        {"not a desktop entry\n", LoginItemStatus::notRegistered},
    };
    fs::create_directories(entry().parent_path());
    for (const Case& entryCase : cases) {
        std::ofstream(entry(), std::ios::trunc) << entryCase.text;
        EXPECT_EQ(item().status(), entryCase.expected) << entryCase.text;
    }
}

// The entry is read at every launch, before any window: whatever stands
// under its name is judged without waiting on it or reading more than an
// entry can hold. Each read runs in a child within a time and a memory
// limit, so that one that blocks or runs away fails its case.
TEST_F(XdgAutostartLoginItemTest, WhateverStandsUnderTheEntrysNameNeitherHoldsUpNorFloodsTheLaunch) {
    using namespace std::chrono_literals;
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> place;
        LoginItemStatus expected;
    };
    // A valid entry padded with a comment to `bytes` bytes.
    const auto entryOfBytes = [&](std::size_t bytes) {
        std::string text = XdgAutostartLoginItem::entryText(program_, "Velmora", "") + "#";
        text.append(bytes - text.size() - 1, 'x');
        return text + "\n";
    };
    const fs::path kept = home_ / "dotfiles" / "velmora.desktop";
    fs::create_directories(kept.parent_path());
    std::ofstream(kept) << XdgAutostartLoginItem::entryText(program_, "Velmora", "");
    const Case cases[] = {
        {"a FIFO", [](const fs::path& entry) { ASSERT_EQ(::mkfifo(entry.c_str(), 0600), 0); },
         LoginItemStatus::notRegistered},
        {"a link to /dev/zero", [](const fs::path& entry) { fs::create_symlink("/dev/zero", entry); },
         LoginItemStatus::notRegistered},
        // Real bytes, so that only the bound tells the two apart: read
        // whole, either would count as an entry switched on.
        {"an entry of just over the bound",
         [&](const fs::path& entry) {
             std::ofstream(entry) << entryOfBytes(XdgAutostartLoginItem::maximumEntryBytes + 1);
         },
         LoginItemStatus::notRegistered},
        {"an entry of the bound itself",
         [&](const fs::path& entry) { std::ofstream(entry) << entryOfBytes(XdgAutostartLoginItem::maximumEntryBytes); },
         LoginItemStatus::enabled},
        {"a folder", [](const fs::path& entry) { fs::create_directory(entry); }, LoginItemStatus::notRegistered},
        {"a link to the user's own entry", [&](const fs::path& entry) { fs::create_symlink(kept, entry); },
         LoginItemStatus::enabled},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(entry());
        fs::create_directories(entry().parent_path());
        c.place(entry());
        const auto kind = fs::symlink_status(entry()).type();
        const std::string bytes = fs::is_regular_file(entry()) ? read(entry()) : std::string();
        const auto status = platform::testing::runInChildWithin(20s, [&] {
            if (!platform::testing::capAddressSpaceGrowth(std::size_t{256} << 20)) return 100;
            const auto before = platform::testing::bytesReadSoFar();
            const LoginItemStatus found = item().status();
            const auto after = platform::testing::bytesReadSoFar();
            if (before && after && *after - *before > 2 * XdgAutostartLoginItem::maximumEntryBytes) return 101;
            return static_cast<int>(found);
        });
        EXPECT_EQ(status, static_cast<int>(c.expected))
            << "nothing: the read did not end; 100: no memory cap; 101: far more read than an entry holds";
        // Judged, never mended: whatever stands there is left as it was.
        EXPECT_EQ(fs::symlink_status(entry()).type(), kind);
        if (fs::is_regular_file(entry())) EXPECT_EQ(read(entry()), bytes);
    }
}

// What the folder holds runs as the user at the next login, so a folder the
// item makes, and each missing one above it, is the user's alone whatever
// the umask; a folder already there keeps its mode.
TEST_F(XdgAutostartLoginItemTest, FoldersItMakesArePrivateWhateverTheUmask) {
    struct Case {
        mode_t umask;
        bool configFolderExists;
    };
    for (const Case c : {Case{000, false}, Case{002, false}, Case{022, false}, Case{000, true}, Case{002, true}}) {
        SCOPED_TRACE(::testing::Message()
                     << "umask " << std::oct << c.umask << (c.configFolderExists ? ", config there" : ""));
        fs::remove_all(home_ / "config");
        if (c.configFolderExists) {
            fs::create_directories(home_ / "config");
            fs::permissions(home_ / "config", fs::perms(0755));
        }
        const mode_t previous = ::umask(c.umask);
        item().registerItem();
        ::umask(previous);
        const auto mode = [](const fs::path& folder) { return fs::status(folder).permissions() & fs::perms::all; };
        EXPECT_EQ(mode(entry().parent_path()), fs::perms::owner_all);
        EXPECT_EQ(mode(home_ / "config"), c.configFolderExists ? fs::perms(0755) : fs::perms::owner_all);
        EXPECT_EQ(item().status(), LoginItemStatus::enabled);
    }
}

TEST_F(XdgAutostartLoginItemTest, MissingProgramIsNotFound) {
    const XdgAutostartLoginItem missing("com.velmora.app", home_ / "bin" / "gone", "Velmora", "com.velmora.app");
    EXPECT_EQ(missing.status(), LoginItemStatus::notFound);
    const XdgAutostartLoginItem unnamed("com.velmora.app", fs::path(), "Velmora", "com.velmora.app");
    EXPECT_EQ(unnamed.status(), LoginItemStatus::notFound);
}

TEST_F(XdgAutostartLoginItemTest, UnwritableFolderThrowsAndLeavesNoEntry) {
    // A file where the autostart folder belongs stops root as well.
    fs::create_directories(home_ / "config");
    std::ofstream(home_ / "config" / "autostart") << "in the way";
    EXPECT_THROW(item().registerItem(), LoginItemError);
    EXPECT_EQ(item().status(), LoginItemStatus::notRegistered);
}

TEST(XdgAutostartEntryText, QuotesTheProgramPathAndRefusesLineBreaks) {
    const std::string text = XdgAutostartLoginItem::entryText("/opt/my $app/\"v\"%1\\x", "Velmora", "");
    EXPECT_NE(text.find("Exec=\"/opt/my \\\\$app/\\\\\"v\\\\\"%%1\\\\\\\\x\"\n"), std::string::npos) << text;
    // No icon, no icon line.
    EXPECT_EQ(text.find("Icon="), std::string::npos) << text;
    EXPECT_EQ(XdgAutostartLoginItem::entryText("/opt/velmora\nHidden=true", "Velmora", "velmora"), "");
    EXPECT_EQ(XdgAutostartLoginItem::entryText("/opt/velmora", "Velmora\nHidden=true", "velmora"), "");
    EXPECT_EQ(XdgAutostartLoginItem::entryText("/opt/velmora", "Velmora", "velmora\nHidden=true"), "");
}

} // namespace
} // namespace platform::system
