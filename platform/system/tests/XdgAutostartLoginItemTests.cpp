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
#include <optional>
#include <sstream>
#include <string>
#include <vector>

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
        std::string text;
        LoginItemStatus expected;
    };
    const std::string exec = "Exec=" + program_.string() + "\n";
    const Case cases[] = {
        {"[Desktop Entry]\nType=Application\n" + exec, LoginItemStatus::enabled},
        {"[Desktop Entry]\n" + exec + "Hidden=true\n", LoginItemStatus::notRegistered},
        {"[Desktop Entry]\n" + exec + "X-GNOME-Autostart-enabled=false\n", LoginItemStatus::notRegistered},
        // Keys of another group do not switch the entry off.
        {"[Desktop Entry]\n" + exec + "[Desktop Action quit]\nHidden=true\n", LoginItemStatus::enabled},
        {"not a desktop entry\n", LoginItemStatus::notRegistered},
    };
    fs::create_directories(entry().parent_path());
    for (const Case& entryCase : cases) {
        std::ofstream(entry(), std::ios::trunc) << entryCase.text;
        EXPECT_EQ(item().status(), entryCase.expected) << entryCase.text;
    }
}

// The switch reads on only for an entry whose command starts this program,
// however the command names it; one that starts another program, or one
// that is not there (an earlier installation moved or removed), reads off,
// and switching on writes the entry anew for this program.
TEST_F(XdgAutostartLoginItemTest, OnlyAnEntryThatStartsThisProgramCountsAsRegistered) {
    ::chmod(program_.c_str(), 0755);
    const fs::path link = home_ / "bin" / "velmora-link";
    fs::create_symlink(program_, link);
    const fs::path other = home_ / "earlier" / "velmora";
    fs::create_directories(other.parent_path());
    std::ofstream(other) << "#!/bin/sh\n";
    ::chmod(other.c_str(), 0755);
    const std::string self = program_.string();
    struct Case {
        const char* name;
        std::string lines;
        // $PATH while the entry is read.
        std::string path;
        LoginItemStatus expected;
    };
    const std::string searchPath = (home_ / "nowhere").string() + ":" + program_.parent_path().string();
    const Case cases[] = {
        {"this program, quoted", "Exec=\"" + self + "\"", "", LoginItemStatus::enabled},
        {"this program, unquoted", "Exec=" + self, "", LoginItemStatus::enabled},
        {"this program with arguments and a field code", "Exec=\"" + self + "\" --hidden %U", "",
         LoginItemStatus::enabled},
        {"this program through a link", "Exec=" + link.string(), "", LoginItemStatus::enabled},
        {"this program by name, found in the path", "Exec=velmora", searchPath, LoginItemStatus::enabled},
        {"a name the path does not hold", "Exec=velmora", (home_ / "nowhere").string(), LoginItemStatus::notRegistered},
        {"another program", "Exec=\"" + other.string() + "\"", "", LoginItemStatus::notRegistered},
        {"a program that is gone", "Exec=\"/opt/removed/Velmora\"", "", LoginItemStatus::notRegistered},
        {"another program given this one as its argument", "Exec=/bin/cat " + self, "", LoginItemStatus::notRegistered},
        // "env" sets variables (a scale for the windows, say) and starts
        // the program after them.
        {"this program through env", "Exec=/usr/bin/env " + self, "", LoginItemStatus::enabled},
        {"this program through env with a variable", "Exec=env QT_SCALE_FACTOR=1 " + self, "",
         LoginItemStatus::enabled},
        {"this program through env, a variable unset and the environment's end marked",
         "Exec=env -u LANGUAGE --unset=LC_ALL -- QT_SCALE_FACTOR=1 \"" + self + "\" --hidden", "",
         LoginItemStatus::enabled},
        {"another program through env", "Exec=env QT_SCALE_FACTOR=1 " + other.string(), "",
         LoginItemStatus::notRegistered},
        {"env starting nothing", "Exec=env QT_SCALE_FACTOR=1", "", LoginItemStatus::notRegistered},
        {"env told more than variables", "Exec=env -S \"" + self + "\"", "", LoginItemStatus::notRegistered},
        {"an env that is not there", "Exec=/opt/removed/env " + self, "", LoginItemStatus::notRegistered},
        {"a path split at an unquoted space", "Exec=" + program_.parent_path().string() + " /velmora", "",
         LoginItemStatus::notRegistered},
        {"an open quote", "Exec=\"" + self, "", LoginItemStatus::notRegistered},
        {"a reserved character unquoted", "Exec=" + self + ";reboot", "", LoginItemStatus::notRegistered},
        {"a trial program that is there", "TryExec=" + self + "\nExec=" + self, "", LoginItemStatus::enabled},
        {"a trial program that is gone", "TryExec=/opt/removed/Velmora\nExec=" + self, "",
         LoginItemStatus::notRegistered},
        {"no command", "Name=Velmora", "", LoginItemStatus::notRegistered},
    };
    fs::create_directories(entry().parent_path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        environment_.set("PATH", c.path.empty() ? "/usr/bin:/bin" : c.path);
        std::ofstream(entry(), std::ios::trunc) << "[Desktop Entry]\nType=Application\n" << c.lines << "\n";
        EXPECT_EQ(item().status(), c.expected);
    }
    // Switching on takes the entry over.
    std::ofstream(entry(), std::ios::trunc) << "[Desktop Entry]\nType=Application\nExec=" << other.string() << "\n";
    ASSERT_EQ(item().status(), LoginItemStatus::notRegistered);
    item().registerItem();
    EXPECT_EQ(item().status(), LoginItemStatus::enabled);

    // A program whose path needs every kind of quoting reads as itself.
    const fs::path odd = home_ / "My $Apps \"new\" 100%" / "back\\slash`" / "velmora";
    fs::create_directories(odd.parent_path());
    std::ofstream(odd) << "#!/bin/sh\n";
    const XdgAutostartLoginItem oddItem("com.velmora.app", odd, "Velmora", "com.velmora.app");
    oddItem.registerItem();
    EXPECT_EQ(oddItem.status(), LoginItemStatus::enabled) << read(entry());
    EXPECT_EQ(item().status(), LoginItemStatus::notRegistered);
}

// A command's arguments as the desktop entry rules have them: the value's
// escapes first, then the quoting, then the field codes.
TEST(XdgAutostartCommand, SplitsAndUnquotesAsTheDesktopEntryRulesSay) {
    using Arguments = std::optional<std::vector<std::string>>;
    struct Case {
        const char* value;
        Arguments expected;
    };
    const Case cases[] = {
        {"app  one two", Arguments({"app", "one", "two"})},
        {R"("/opt/my app/run" --x)", Arguments({"/opt/my app/run", "--x"})},
        // A quote, a backtick, a dollar sign and a backslash are escaped
        // inside quotes; the value's own escape of the backslash comes
        // first, so both spellings of an escaped quote read as one.
        {R"("a\\"b" "c\"d")", Arguments({"a\"b", "c\"d"})},
        {R"("\\\\" "\\$HOME" "\\`x\\`")", Arguments({"\\", "$HOME", "`x`"})},
        // The value's "\s" is a space, which then separates arguments.
        {R"(a\sb)", Arguments({"a", "b"})},
        {"app %U --name %c", Arguments({"app", "--name"})},
        {"app 100%% \"50%%\"", Arguments({"app", "100%", "50%"})},
        {R"("open)", std::nullopt},
        {R"("a"b)", std::nullopt},
        {R"("a\x")", std::nullopt},
        {"app;reboot", std::nullopt},
        {"~/bin/app", std::nullopt},
        {"app %x", std::nullopt},
        {"", Arguments(std::vector<std::string>{})},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(XdgAutostartLoginItem::commandArguments(c.value), c.expected) << c.value;
    }
}

// An entry as an earlier installation of ours wrote it, naming another
// program or one that is gone, is written anew for this program; an entry
// the user wrote or changed, or one that starts this program already, is
// left as it is.
TEST_F(XdgAutostartLoginItemTest, TakesOverOnlyAnEntryOfAnotherInstallationOfOurs) {
    const fs::path other = home_ / "earlier" / "velmora";
    fs::create_directories(other.parent_path());
    std::ofstream(other) << "#!/bin/sh\n";
    const std::string ours = XdgAutostartLoginItem::entryText(program_, "Velmora", "com.velmora.app");
    struct Case {
        const char* name;
        std::string text;
        bool takenOver;
    };
    const Case cases[] = {
        {"ours, naming a program that is gone",
         XdgAutostartLoginItem::entryText("/opt/removed/Velmora", "Velmora", "com.velmora.app"), true},
        {"ours, naming another program", XdgAutostartLoginItem::entryText(other, "Velmora", "com.velmora.app"), true},
        {"ours as the first versions wrote it, without an icon", XdgAutostartLoginItem::entryText(other, "Velmora", ""),
         true},
        {"ours, naming this program", ours, false},
        {"ours, switched off by the desktop",
         XdgAutostartLoginItem::entryText(other, "Velmora", "com.velmora.app") + "Hidden=true\n", false},
        {"ours, its command changed by the user",
         "[Desktop Entry]\nType=Application\nName=Velmora\nExec=\"" + other.string() +
             "\" --hidden\nIcon=com.velmora.app\nTerminal=false\nX-GNOME-Autostart-enabled=true\n",
         false},
        {"another name", XdgAutostartLoginItem::entryText(other, "Dictation", "com.velmora.app"), false},
        {"written by hand", "[Desktop Entry]\nType=Application\nExec=" + other.string() + "\n", false},
    };
    fs::create_directories(entry().parent_path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(entry(), std::ios::trunc) << c.text;
        EXPECT_EQ(item().adoptEntryOfAnotherInstallation(), c.takenOver);
        EXPECT_EQ(read(entry()), c.takenOver ? ours : c.text);
    }
    fs::remove(entry());
    EXPECT_FALSE(item().adoptEntryOfAnotherInstallation()) << "no entry, none is written";
    EXPECT_FALSE(fs::exists(entry()));
}

// Switching on replaces whatever entry is there, and switching off removes
// it: the user's own (written or changed by hand) is kept beside as a copy
// first, and a launcher its command had before the program ("env" and its
// variables) goes on starting this one. An entry of ours leaves no copy.
TEST_F(XdgAutostartLoginItemTest, ReplacingOrRemovingTheUsersEntryKeepsItsLauncherAndACopy) {
    const std::string self = "\"" + program_.string() + "\"";
    struct Case {
        const char* name;
        std::string before;
        bool switchOn;
        // The command then, when switched on.
        std::string exec;
        bool copied;
    };
    const std::string scaled = "[Desktop Entry]\nType=Application\nName=Velmora (scaled)\n"
                               "Exec=env QT_SCALE_FACTOR=1 /opt/removed/Velmora\nX-KDE-autostart-phase=2\n";
    const Case cases[] = {
        {"the user's, through env, naming a program that is gone", scaled, true, "env QT_SCALE_FACTOR=1 " + self, true},
        {"the user's, its variable needing quotes",
         "[Desktop Entry]\nExec=env \"QT_STYLE_OVERRIDE=a b\" /opt/removed/Velmora\n", true,
         "env \"QT_STYLE_OVERRIDE=a b\" " + self, true},
        {"the user's, without a launcher", "[Desktop Entry]\nExec=/opt/removed/Velmora --hidden\n", true, self, true},
        {"ours, naming a program that is gone",
         XdgAutostartLoginItem::entryText("/opt/removed/Velmora", "Velmora", "com.velmora.app"), true, self, false},
        {"none", "", true, self, false},
        {"the user's, starting this program through env, switched off",
         "[Desktop Entry]\nExec=env QT_SCALE_FACTOR=1 " + program_.string() + "\n", false, "", true},
        {"ours, switched off", XdgAutostartLoginItem::entryText(program_, "Velmora", "com.velmora.app"), false, "",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(entry().parent_path());
        fs::create_directories(entry().parent_path());
        if (!c.before.empty()) std::ofstream(entry()) << c.before;
        if (c.switchOn) {
            item().registerItem();
            EXPECT_EQ(item().status(), LoginItemStatus::enabled);
            EXPECT_EQ(read(entry()), "[Desktop Entry]\nType=Application\nName=Velmora\nExec=" + c.exec +
                                         "\nIcon=com.velmora.app\nTerminal=false\nX-GNOME-Autostart-enabled=true\n");
        } else {
            item().unregisterItem();
            EXPECT_FALSE(fs::exists(entry()));
        }
        std::vector<fs::path> copies;
        for (const auto& file : fs::directory_iterator(entry().parent_path())) {
            if (file.path() != entry()) copies.push_back(file.path());
        }
        ASSERT_EQ(copies.size(), c.copied ? 1u : 0u);
        if (!c.copied) continue;
        EXPECT_EQ(copies.front().filename().string().rfind("com.velmora.app.desktop.replaced-", 0), 0u)
            << copies.front();
        // No session starts it: it is no "*.desktop" file.
        EXPECT_NE(copies.front().extension(), ".desktop");
        EXPECT_EQ(read(copies.front()), c.before);
        EXPECT_EQ(fs::status(copies.front()).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write);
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
        if (fs::is_regular_file(entry())) {
            EXPECT_EQ(read(entry()), bytes);
        }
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
