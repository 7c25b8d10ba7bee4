#include "platform/foundation/UserDefaults.h"

#include "platform/foundation/JsonCodingError.h"
#include "platform/foundation/JsonReader.h"
#include "platform/foundation/PosixError.h"
#include "platform/testing/ChildProcess.h"
#include "platform/testing/ScopedEnvironment.h"
#include "platform/testing/TemporaryDirectory.h"
#include "platform/testing/TestFiles.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iostream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace platform::foundation {
namespace {

namespace fs = std::filesystem;
using platform::testing::ScopedEnvironment;
using platform::testing::TemporaryDirectory;
using platform::testing::writeFile;

std::string contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

unsigned permissionBits(const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

TEST(UserDefaults, FindsTheConfigurationFolderFromTheEnvironment) {
    struct Case {
        std::optional<std::string> xdgConfigHome;
        std::string home;
        fs::path expected;
    };
    const std::vector<Case> cases = {
        {"/somewhere/config", "/home/anna", "/somewhere/config"},
        {{}, "/home/anna", "/home/anna/.config"},
        {"", "/home/anna", "/home/anna/.config"},
        {"relative/config", "/home/anna", "/home/anna/.config"},
    };
    for (const Case& c : cases) {
        ScopedEnvironment environment;
        environment.set("HOME", c.home);
        if (c.xdgConfigHome)
            environment.set("XDG_CONFIG_HOME", *c.xdgConfigHome);
        else
            environment.unset("XDG_CONFIG_HOME");
        EXPECT_EQ(UserDefaults::userConfigurationFolder(), c.expected);
    }
}

TEST(UserDefaults, StoresOnePrivateFilePerDomain) {
    TemporaryDirectory tmp;
    ScopedEnvironment environment;
    environment.set("HOME", tmp.path());
    environment.unset("XDG_CONFIG_HOME");

    UserDefaults defaults("app.example.Dictation");
    const fs::path file = tmp / ".config" / "app.example.Dictation" / "preferences.json";
    EXPECT_EQ(defaults.fileURL("app.example.Dictation"), file);
    EXPECT_EQ(defaults.object("missing"), std::nullopt);
    EXPECT_FALSE(fs::exists(file));

    defaults.set(std::vector<std::string>{"de", "en"}, "AppleLanguages");
    defaults.set(JsonValue("de"), "interfaceLanguage");
    defaults.set(JsonValue(true), "flag");
    EXPECT_EQ(contents(file), R"({"AppleLanguages":["de","en"],"flag":true,"interfaceLanguage":"de"})");
    EXPECT_EQ(permissionBits(file), 0600u);
    EXPECT_EQ(permissionBits(file.parent_path()), 0700u);
    EXPECT_EQ(permissionBits(tmp / ".config"), 0700u);

    // A second store reads what the first one wrote.
    UserDefaults other("app.example.Dictation");
    EXPECT_EQ(other.array("AppleLanguages"), (JsonValue::Array{"de", "en"}));
    EXPECT_EQ(other.string("interfaceLanguage"), "de");
    EXPECT_EQ(other.object("flag"), JsonValue(true));
    EXPECT_EQ(other.string("flag"), std::nullopt);

    other.removeObject("flag");
    EXPECT_EQ(defaults.object("flag"), std::nullopt);
    auto domain = defaults.persistentDomain("app.example.Dictation");
    ASSERT_TRUE(domain);
    EXPECT_EQ(domain->size(), 2u);
    EXPECT_EQ(defaults.persistentDomain("app.example.Other"), std::nullopt);
}

TEST(UserDefaults, ValuesOfTheWrongKindReadAsNothing) {
    TemporaryDirectory tmp;
    UserDefaults defaults("domain", tmp.path());
    defaults.set(JsonValue(JsonValue::Array{"fr", 3}), "mixed");
    defaults.set(JsonValue("fr"), "text");
    // A list is read whole, element by element, whatever its elements are.
    EXPECT_EQ(defaults.array("mixed"), (JsonValue::Array{"fr", 3}));
    EXPECT_EQ(defaults.array("text"), std::nullopt);
    EXPECT_EQ(defaults.string("mixed"), std::nullopt);
    EXPECT_EQ(defaults.array("missing"), std::nullopt);
}

// The lines the stores tell while it lives, in place of standard error.
class DiagnosticsLines {
public:
    DiagnosticsLines() {
        UserDefaults::setDiagnosticsHandler([this](const std::string& line) { lines_.push_back(line); });
    }
    ~DiagnosticsLines() { UserDefaults::setDiagnosticsHandler(nullptr); }
    const std::vector<std::string>& lines() const { return lines_; }
    std::size_t count(std::string_view part) const {
        return std::count_if(lines_.begin(), lines_.end(),
                             [&](const std::string& line) { return line.find(part) != std::string::npos; });
    }

private:
    std::vector<std::string> lines_;
};

// A child's body that ends with a status, never with an exception that
// would carry the child on into the tests after this one.
std::function<int()> noThrow(std::function<int()> body) {
    return [body = std::move(body)] {
        try {
            return body();
        } catch (...) {
            return 99;
        }
    };
}

// The files beside a domain's file whose names begin with `prefix`.
std::vector<fs::path> besides(const fs::path& file, const std::string& prefix) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(file.parent_path())) {
        if (entry.path().filename().string().rfind(prefix, 0) == 0) found.push_back(entry.path());
    }
    return found;
}

// A folder that the unprivileged user of the checks may enter, and a domain
// folder inside it that the user owns, as a user owns their own.
fs::path usersDomainFolder(const TemporaryDirectory& tmp, const std::string& name) {
    fs::permissions(tmp.path(), fs::perms::all, fs::perm_options::add);
    const fs::path folder = tmp / name;
    fs::create_directories(folder / "domain");
    fs::permissions(folder, fs::perms::all, fs::perm_options::add);
    if (::geteuid() == 0) {
        EXPECT_EQ(::chown((folder / "domain").c_str(), 65534, 65534), 0);
    }
    return folder;
}

TEST(UserDefaults, AFileThatCannotBeReadAsADomainIsSetAsideAndTheDomainStartsAfresh) {
    struct Case {
        std::string name;
        // Puts the damaged item under the file's name.
        std::function<void(const fs::path& file)> place;
        // Whether the item set aside is the one placed.
        std::function<bool(const fs::path& setAside)> isPlaced;
        bool unprivileged = false;
    };
    const auto content = [](std::string bytes) {
        return Case{"", [bytes](const fs::path& file) { writeFile(file, bytes); },
                    [bytes](const fs::path& setAside) { return contents(setAside) == bytes; }};
    };
    const auto named = [](std::string name, Case c) {
        c.name = std::move(name);
        return c;
    };
    const std::string deep = "{\"a\":" + std::string(200000, '[') + std::string(200000, ']') + "}";
    const std::string large = "{\"a\":\"" + std::string(UserDefaults::maximumFileBytes, 'x') + "\"}";
    std::vector<Case> cases = {
        named("truncated", content(R"({"a":1,"b":)")),
        named("empty", content("")),
        named("invalid UTF-8", content("{\"a\":\"\xff\xfe\"}")),
        named("not an object", content("[1,2]")),
        named("nested 200000 deep", content(deep)),
        named("over the size limit", content(large)),
        {"a folder", [](const fs::path& file) { fs::create_directories(file / "inside"); },
         [](const fs::path& setAside) { return fs::is_directory(setAside / "inside"); }},
        {"a FIFO", [](const fs::path& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); },
         [](const fs::path& setAside) { return fs::is_fifo(fs::symlink_status(setAside)); }},
        {"a link to /dev/zero", [](const fs::path& file) { fs::create_symlink("/dev/zero", file); },
         [](const fs::path& setAside) {
             return fs::is_symlink(fs::symlink_status(setAside)) && fs::read_symlink(setAside) == "/dev/zero";
         }},
        named("unreadable to its user", content(R"({"a":"secret"})")),
    };
    cases.back().unprivileged = true;
    const auto unreadable = cases.back().place;
    cases.back().place = [unreadable](const fs::path& file) {
        unreadable(file);
        fs::permissions(file, fs::perms::none);
    };

    TemporaryDirectory tmp;
    for (std::size_t index = 0; index < cases.size(); ++index) {
        const Case& c = cases[index];
        SCOPED_TRACE(c.name);
        const fs::path folder = usersDomainFolder(tmp, "case" + std::to_string(index));
        const fs::path file = folder / "domain" / "preferences.json";
        c.place(file);

        // In a child within a time and a memory limit: a read that waits for
        // a writer, or reads a device, ends there.
        const auto body = [&] {
            if (!platform::testing::capAddressSpaceGrowth(std::size_t{512} << 20)) return 10;
            DiagnosticsLines diagnostics;
            UserDefaults defaults("domain", folder);
            if (defaults.object("a")) return 1;
            const auto setAside = defaults.setAsideFile();
            if (!setAside || setAside->file != file || !setAside->setAsideAs) return 2;
            if (diagnostics.lines().size() != 1 || diagnostics.count(setAside->setAsideAs->string()) != 1) return 3;
            defaults.set(JsonValue(1), "a");
            return diagnostics.lines().size() == 1 ? 0 : 4;
        };
        const auto status = platform::testing::runInChildWithin(std::chrono::seconds(20), [&] {
            return c.unprivileged ? platform::testing::runAsUnprivilegedUser(noThrow(body)) : noThrow(body)();
        });
        EXPECT_EQ(status, 0);

        const auto setAside = besides(file, "preferences.corrupt-");
        ASSERT_EQ(setAside.size(), 1u);
        EXPECT_TRUE(c.isPlaced(setAside.front()));
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file)));
        EXPECT_EQ(contents(file), R"({"a":1})");
    }
}

TEST(UserDefaults, AWriteThatFailsIsToldOnceAndTheChangeIsKeptInMemory) {
    struct Case {
        std::string name;
        std::string stored;
        // Makes the writes fail, in the child that writes; false when this
        // machine cannot.
        std::function<bool(const fs::path& folder)> breakWrites;
        // Lets writes succeed again, where the case can.
        std::function<void(const fs::path& folder)> mendWrites;
        bool unprivileged = false;
        std::string said;
    };
    const std::vector<Case> cases = {
        {"a folder its user cannot write", R"({"kept":true})", [](const fs::path&) { return true; }, nullptr, true,
         "could not be written"},
        {"a damaged file that cannot be set aside", R"({"kept":)", [](const fs::path&) { return true; }, nullptr, true,
         "changes are kept only until the program ends"},
        // A volume of its own in a mount namespace of the child, filled up.
        {"a full volume", R"({"kept":true})",
         [](const fs::path& folder) {
             const std::string saved = contents(folder / "domain" / "preferences.json");
             if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                 ::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=64k,mode=0755") != 0) {
                 return false;
             }
             writeFile(folder / "domain" / "preferences.json", saved);
             std::ofstream filler(folder / "filler", std::ios::binary);
             const std::string block(4096, 'x');
             for (int i = 0; i < 64 && filler; ++i) filler << block << std::flush;
             return true;
         },
         [](const fs::path& folder) { fs::remove(folder / "filler"); }, false, "could not be written"},
        {"a file past the size limit", R"({"kept":true})", [](const fs::path&) { return true; }, nullptr, false,
         "more than"},
    };

    TemporaryDirectory tmp;
    for (std::size_t index = 0; index < cases.size(); ++index) {
        const Case& c = cases[index];
        SCOPED_TRACE(c.name);
        fs::permissions(tmp.path(), fs::perms::all, fs::perm_options::add);
        const fs::path folder = tmp / ("case" + std::to_string(index));
        const fs::path file = folder / "domain" / "preferences.json";
        writeFile(file, c.stored);
        // Readable, but the folders are root's: only root could write there.
        fs::permissions(folder, fs::perms::all, fs::perm_options::add);
        fs::permissions(folder / "domain", fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
        fs::permissions(file, fs::perms::others_read, fs::perm_options::add);

        const bool oversized = c.name == "a file past the size limit";
        const auto body = [&] {
            if (!c.breakWrites(folder)) return 77;
            DiagnosticsLines diagnostics;
            UserDefaults defaults("domain", folder);
            const JsonValue large(std::string(oversized ? UserDefaults::maximumFileBytes : 1, 'x'));
            defaults.set(large, "first");
            defaults.set(JsonValue(2), "second");
            if (defaults.object("first") != large || defaults.integer("second") != 2) return 1;
            if (diagnostics.count(c.said) != 1) return 2;
            if (!c.mendWrites) return 0;
            c.mendWrites(folder);
            defaults.set(JsonValue(3), "third");
            if (diagnostics.count("is written again") != 1) return 3;
            return contents(file) == R"({"first":"x","kept":true,"second":2,"third":3})" ? 0 : 4;
        };
        const auto status = platform::testing::runInChildWithin(std::chrono::seconds(20), [&] {
            return c.unprivileged ? platform::testing::runAsUnprivilegedUser(noThrow(body)) : noThrow(body)();
        });
        if (status == 77) {
            std::cerr << "skipped \"" << c.name << "\": no volume of its own can be made here\n";
            continue;
        }
        EXPECT_EQ(status, 0);
        EXPECT_EQ(contents(file), c.stored);
    }
}

TEST(UserDefaults, ReadsAreAnsweredFromWhatWasReadOnce) {
    TemporaryDirectory tmp;
    const fs::path file = tmp / "domain" / "preferences.json";
    writeFile(file, R"({"a":"first"})");
    // Whatever comes under the name later is not read again, even an item
    // no read would come back from.
    const auto status = platform::testing::runInChildWithin(std::chrono::seconds(20), noThrow([&] {
                                                                UserDefaults defaults("domain", tmp.path());
                                                                if (defaults.string("a") != "first") return 1;
                                                                fs::remove(file);
                                                                if (::mkfifo(file.c_str(), 0600) != 0) return 2;
                                                                UserDefaults second("domain", tmp.path());
                                                                if (second.string("a") != "first" ||
                                                                    defaults.persistentDomain("domain")->size() != 1)
                                                                    return 3;
                                                                // Stores of one domain share their changes.
                                                                fs::remove(file);
                                                                second.set(JsonValue("second"), "a");
                                                                if (defaults.string("a") != "second") return 4;
                                                                return contents(file) == R"({"a":"second"})" ? 0 : 5;
                                                            }));
    EXPECT_EQ(status, 0);
}

TEST(UserDefaults, ALinkedFileIsReplacedWhereItLiesAndTheLinkStays) {
    TemporaryDirectory tmp;
    const fs::path dotfiles = tmp / "dotfiles";
    writeFile(dotfiles / "velmora.json", R"({"a":1})");
    fs::permissions(dotfiles, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
    fs::create_directories(tmp / "config" / "domain");
    const fs::path link = tmp / "config" / "domain" / "preferences.json";
    fs::create_symlink("../../dotfiles/velmora.json", link);
    {
        UserDefaults defaults("domain", tmp / "config");
        EXPECT_EQ(defaults.integer("a"), 1);
        defaults.set(JsonValue(2), "b");
    }
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::read_symlink(link), "../../dotfiles/velmora.json");
    EXPECT_EQ(contents(dotfiles / "velmora.json"), R"({"a":1,"b":2})");
    EXPECT_EQ(permissionBits(dotfiles), 0755u);
    EXPECT_EQ(fs::directory_iterator(dotfiles)->path().filename(), "velmora.json");
    UserDefaults reader("domain", tmp / "config");
    EXPECT_EQ(reader.integer("b"), 2);
}

TEST(UserDefaults, AMarkedValueIsCopiedAsideBeforeItsFirstChange) {
    TemporaryDirectory tmp;
    DiagnosticsLines diagnostics;
    UserDefaults defaults("domain", tmp.path());
    const JsonValue stored(JsonValue::Array{"Anna", 1});
    defaults.set(stored, "list");
    defaults.keepCopyBeforeReplacing("list");
    defaults.keepCopyBeforeReplacing("missing");
    defaults.set(JsonValue(true), "other");
    EXPECT_TRUE(besides(defaults.fileURL("domain"), "preferences.skipped-").empty());

    defaults.set(JsonValue(JsonValue::Array{"Anna", "Bert"}), "list");
    defaults.removeObject("list");
    const auto copies = besides(defaults.fileURL("domain"), "preferences.skipped-");
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(contents(copies.front()), R"({"list":["Anna",1]})");
    EXPECT_EQ(permissionBits(copies.front()), 0600u);
    EXPECT_EQ(diagnostics.count(copies.front().string()), 1u);
    EXPECT_EQ(contents(defaults.fileURL("domain")), R"({"other":true})");
}

TEST(UserDefaults, RefusesDomainNamesThatLeaveTheFolder) {
    TemporaryDirectory tmp;
    for (const std::string& name :
         std::vector<std::string>{"", ".", "..", "a/b", "../escape", std::string("a\0b", 3)}) {
        EXPECT_FALSE(UserDefaults::isValidDomainName(name));
        EXPECT_THROW(UserDefaults(name, tmp.path()), std::invalid_argument);
    }
    writeFile(tmp / "preferences.json", R"({"a":1})");
    UserDefaults defaults("domain", tmp.path() / "sub");
    EXPECT_EQ(defaults.persistentDomain(".."), std::nullopt);
    EXPECT_TRUE(UserDefaults::isValidDomainName("app.example.Dictation"));
}

TEST(UserDefaults, ConcurrentChangesAllLand) {
    TemporaryDirectory tmp;
    UserDefaults defaults("domain", tmp.path());
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&, i] {
            for (int j = 0; j < 5; ++j) defaults.set(JsonValue(j), "key" + std::to_string(i) + "-" + std::to_string(j));
        });
    }
    for (auto& thread : threads) thread.join();
    auto domain = defaults.persistentDomain("domain");
    ASSERT_TRUE(domain);
    EXPECT_EQ(domain->size(), 40u);
}

TEST(UserDefaults, TypedValuesRoundTripAndOtherKindsReadAsNothing) {
    TemporaryDirectory tmp;
    UserDefaults defaults("domain", tmp.path());
    const std::string bytes("\x00\xFF{\"x\":1}", 9);
    defaults.set(JsonValue(true), "bool");
    defaults.set(JsonValue(std::int64_t{-9007199254740993}), "integer");
    defaults.set(JsonValue(0.1), "double");
    defaults.set(JsonValue("text"), "string");
    defaults.set(JsonValue(JsonValue::Array{true, "two", JsonValue::Object{{"three", "3"}}}), "array");
    defaults.set(std::map<std::string, std::string>{{"Haiku", "high coo"}, {"", "empty key"}}, "dictionary");
    defaults.setData(bytes, "data");

    // A second store reads the file afresh.
    UserDefaults reader("domain", tmp.path());
    EXPECT_EQ(reader.boolValue("bool"), true);
    EXPECT_EQ(reader.integer("integer"), -9007199254740993);
    EXPECT_EQ(reader.doubleValue("double"), 0.1);
    EXPECT_EQ(reader.string("string"), "text");
    EXPECT_EQ(reader.array("array"), (JsonValue::Array{true, "two", JsonValue::Object{{"three", "3"}}}));
    EXPECT_EQ(reader.dictionary("dictionary"), (JsonValue::Object{{"Haiku", "high coo"}, {"", "empty key"}}));
    EXPECT_EQ(reader.dictionary("dictionary")->size(), 2u);
    EXPECT_EQ(reader.data("data"), bytes);
    defaults.setData("", "empty");
    EXPECT_EQ(reader.data("empty"), "");

    // Every reader refuses every other kind; numbers read as either number.
    const std::vector<std::string> keys = {"bool", "integer", "double", "string", "array", "dictionary", "data"};
    for (const std::string& key : keys) {
        const bool number = key == "integer" || key == "double";
        EXPECT_EQ(reader.boolValue(key).has_value(), key == "bool") << key;
        EXPECT_EQ(reader.integer(key).has_value(), key == "integer") << key; // 0.1 is not whole
        EXPECT_EQ(reader.doubleValue(key).has_value(), number) << key;
        EXPECT_EQ(reader.string(key).has_value(), key == "string") << key;
        EXPECT_EQ(reader.array(key).has_value(), key == "array") << key;
        EXPECT_EQ(reader.dictionary(key).has_value(), key == "dictionary") << key;
        EXPECT_EQ(reader.data(key).has_value(), key == "data") << key;
        EXPECT_EQ(reader.boolValue("missing-" + key), std::nullopt);
    }
    EXPECT_EQ(reader.doubleValue("integer"), -9007199254740992.0);
}

TEST(UserDefaults, NumbersAndStoredFormsAtTheirEdges) {
    TemporaryDirectory tmp;
    UserDefaults defaults("domain", tmp.path());
    defaults.set(JsonValue(3.0), "wholeDouble");
    defaults.set(JsonValue(std::uint64_t{18446744073709551615u}), "hugeUnsigned");
    defaults.set(JsonValue(9.3e18), "hugeDouble");
    defaults.set(JsonValue(JsonValue::Object{{"a", "x"}, {"b", 2}}), "mixedMap");
    defaults.set(JsonValue(JsonValue::Object{{"$type", "data"}, {"$base64", "not base64!"}}), "badData");
    defaults.set(JsonValue(JsonValue::Object{{"$type", "data"}, {"$base64", "QQ=="}, {"other", 1}}), "threeMembers");
    defaults.set(JsonValue(JsonValue::Object{{"$type", "text"}, {"$base64", "QQ=="}}), "otherType");
    EXPECT_EQ(defaults.integer("wholeDouble"), 3);
    EXPECT_EQ(defaults.integer("hugeUnsigned"), std::nullopt);
    EXPECT_EQ(defaults.doubleValue("hugeUnsigned"), 18446744073709551615.0);
    EXPECT_EQ(defaults.integer("hugeDouble"), std::nullopt);
    EXPECT_EQ(defaults.dictionary("mixedMap"), (JsonValue::Object{{"a", "x"}, {"b", 2}}));
    EXPECT_EQ(defaults.data("badData"), std::nullopt);
    // Only the exact stored form of bytes is bytes; anything else is a map.
    for (std::string key : {"threeMembers", "otherType"}) {
        EXPECT_EQ(defaults.data(key), std::nullopt) << key;
        EXPECT_TRUE(defaults.dictionary(key)) << key;
    }

    defaults.setData("A", "bytes");
    EXPECT_EQ(defaults.object("bytes"), JsonValue(JsonValue::Object{{"$type", "data"}, {"$base64", "QQ=="}}));
}

// A second copy of the program and a hand edit change the file while a
// store holds what it read: each write takes only its own changes into the
// file as it then stands.
TEST(UserDefaults, AWriteTakesOnlyItsOwnChangesIntoTheFileAsItStands) {
    TemporaryDirectory tmp;
    const fs::path file = tmp / "domain" / "preferences.json";
    writeFile(file, R"({"language":"de","user":"kept"})");
    UserDefaults defaults("domain", tmp.path());
    ASSERT_EQ(defaults.string("user"), "kept");

    writeFile(file, R"({"handEdited":true,"language":"de","user":"kept"})");
    defaults.set(JsonValue("fr"), "language");
    EXPECT_EQ(contents(file), R"({"handEdited":true,"language":"fr","user":"kept"})");

    // The other copy read the file before the hand edit, as this one did.
    const int status = platform::testing::runInChild(noThrow([&] {
        UserDefaults second("domain", tmp.path());
        second.set(JsonValue(JsonValue::Array{"Anna"}), "vocabulary");
        second.removeObject("user");
        return second.hasUnwrittenChanges() ? 1 : 0;
    }));
    EXPECT_EQ(status, 0);
    EXPECT_EQ(contents(file), R"({"handEdited":true,"language":"fr","vocabulary":["Anna"]})");

    defaults.set(JsonValue(true), "flag");
    EXPECT_EQ(contents(file), R"({"flag":true,"handEdited":true,"language":"fr","vocabulary":["Anna"]})");
    // A key changed both here and elsewhere holds the last change.
    writeFile(file, R"({"flag":true,"handEdited":true,"language":"it","vocabulary":["Anna"]})");
    defaults.set(JsonValue("es"), "language");
    EXPECT_EQ(contents(file), R"({"flag":true,"handEdited":true,"language":"es","vocabulary":["Anna"]})");
    // What this store reads stays what it read and changed itself.
    EXPECT_EQ(defaults.string("user"), "kept");
    EXPECT_EQ(defaults.object("handEdited"), std::nullopt);
}

// A key changed by hand and by the program between the program's read and
// its write: the program's own edits are made to the value as it stands,
// or, where they cannot be, the stored value is copied aside first. A key
// removed by hand is such an edit too.
TEST(UserDefaults, AKeyChangedByHandAndByTheProgramKeepsBothChangesOrACopy) {
    struct Case {
        const char* name;
        const char* stored;   // the key's value when the program read it
        const char* handEdit; // what the file holds under it at the write (none: removed)
        const char* program;  // the value the program sets
        const char* written;  // what the file then holds under it (none: nothing)
        bool copied;          // the hand-edited value was copied aside
        bool said;            // a line says a removed key was stored again
    };
    const Case cases[] = {
        {"a word added by hand stays beside the program's", R"(["Anna","Bert"])", R"(["Anna","Bert","Hand"])",
         R"(["Anna","Bert","Carl"])", R"(["Anna","Bert","Hand","Carl"])", false, false},
        {"a word removed by the program, one added by hand", R"(["Anna","Bert"])", R"(["Hand","Anna","Bert"])",
         R"(["Anna"])", R"(["Hand","Anna"])", false, false},
        {"a word removed by hand stays removed", R"(["Anna","Bert"])", R"(["Anna"])", R"(["Anna","Bert","Carl"])",
         R"(["Anna","Carl"])", false, false},
        {"the same word added by both is there once", R"(["Anna"])", R"(["Anna","Carl"])", R"(["Anna","Carl"])",
         R"(["Anna","Carl"])", false, false},
        {"a list the program had not stored yet", "", R"(["Hand"])", R"(["Carl"])", R"(["Hand","Carl"])", false, false},
        {"a snippet added by hand stays beside the program's", R"({"brb":"be right back"})",
         R"({"brb":"be right back","omw":"on my way"})", R"({"brb":"be right back","ty":"thank you"})",
         R"({"brb":"be right back","omw":"on my way","ty":"thank you"})", false, false},
        {"one snippet changed by both: the program's, the stored copied", R"({"brb":"be right back"})",
         R"({"brb":"back soon"})", R"({"brb":"be back"})", R"({"brb":"be back"})", true, false},
        {"a text changed by both: the program's, the stored copied", R"("de")", R"("it")", R"("fr")", R"("fr")", true,
         false},
        {"a list made something else by hand: copied", R"(["Anna"])", R"("Anna")", R"(["Anna","Carl"])",
         R"(["Anna","Carl"])", true, false},
        {"unchanged by hand: the program's value as it is", R"(["Anna","Bert"])", R"(["Anna","Bert"])",
         R"(["Bert","Anna"])", R"(["Bert","Anna"])", false, false},
        {"a list removed by hand keeps only the program's addition", R"(["Anna","Bert"])", nullptr,
         R"(["Anna","Bert","Carl"])", R"(["Carl"])", false, false},
        {"a list removed by hand stays removed when the program only removes", R"(["Anna","Bert"])", nullptr,
         R"(["Anna"])", nullptr, false, false},
        {"a map removed by hand keeps only the program's new snippet", R"({"brb":"be right back"})", nullptr,
         R"({"brb":"be right back","ty":"thank you"})", R"({"ty":"thank you"})", false, false},
        {"a snippet the program changed in a map removed by hand: the program's, said", R"({"brb":"be right back"})",
         nullptr, R"({"brb":"be back"})", R"({"brb":"be back"})", false, true},
        {"a text removed by hand: the program's, said", R"("de")", nullptr, R"("fr")", R"("fr")", false, true},
        {"a key the program had not stored yet, none by hand", "", nullptr, R"(["Carl"])", R"(["Carl"])", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryDirectory tmp;
        DiagnosticsLines diagnostics;
        const fs::path file = tmp / "domain" / "preferences.json";
        const std::string stored = *c.stored ? std::string(R"("words":)") + c.stored + "," : "";
        writeFile(file, "{" + stored + R"("other":1})");
        UserDefaults defaults("domain", tmp.path());
        ASSERT_EQ(defaults.integer("other"), 1);

        const auto withWords = [](const char* words) {
            return std::string(R"({"other":2)") + (words ? std::string(R"(,"words":)") + words : "") + "}";
        };
        writeFile(file, withWords(c.handEdit));
        defaults.set(parseJson(c.program), "words");
        EXPECT_EQ(contents(file), withWords(c.written));
        const auto copies = besides(file, "preferences.replaced-");
        ASSERT_EQ(copies.size(), c.copied ? 1u : 0u);
        if (c.copied) {
            EXPECT_EQ(contents(copies.front()), std::string(R"({"words":)") + c.handEdit + "}");
            EXPECT_EQ(permissionBits(copies.front()), 0600u);
            EXPECT_EQ(diagnostics.count(copies.front().string()), 1u);
        }
        EXPECT_EQ(diagnostics.count("\"words\" had been removed from " + file.string()), c.said ? 1u : 0u);
        // What the program reads stays what it set.
        EXPECT_EQ(defaults.object("words"), parseJson(c.program));
    }
}

// A settings file deleted by hand is the removal of every key in it: a
// change the program makes afterwards brings only its own edits.
TEST(UserDefaults, AFileDeletedByHandTakesOnlyTheChangesMadeSince) {
    TemporaryDirectory tmp;
    const fs::path file = tmp / "domain" / "preferences.json";
    writeFile(file, R"({"language":"de","words":["Anna","Bert"]})");
    UserDefaults defaults("domain", tmp.path());
    ASSERT_TRUE(defaults.array("words"));
    fs::remove(file);
    defaults.set(std::vector<std::string>{"Anna", "Bert", "Carl"}, "words");
    EXPECT_EQ(contents(file), R"({"words":["Carl"]})");
    defaults.set(JsonValue(true), "flag");
    EXPECT_EQ(contents(file), R"({"flag":true,"words":["Carl"]})");
}

// The file as another writer left it while the program runs, taken in when
// the program is told of the change: a value written by hand reads as
// written, a key removed by hand (or the whole file) reads as gone and what
// it held is copied aside first, with a line that says so; a file caught
// half written changes nothing, nor do keys the program changed and could
// not write yet.
TEST(UserDefaults, TheFileAsAnotherWriterLeftItIsTakenInWhenTold) {
    struct Case {
        const char* name;
        const char* handEdit; // the file then (none: removed)
        std::set<std::string> changed;
        const char* reads;   // what the store holds then, as a file would
        const char* removed; // the copy of what went (none: no copy)
    };
    const char* read = R"({"dictationLanguage":"en-US","words":["Anna","Bert"]})";
    const Case cases[] = {
        {"a value written by hand",
         R"({"dictationLanguage":"de","words":["Anna","Bert"]})",
         {"dictationLanguage"},
         R"({"dictationLanguage":"de","words":["Anna","Bert"]})",
         nullptr},
        {"a key added by hand",
         R"({"dictationLanguage":"en-US","flag":true,"words":["Anna","Bert"]})",
         {"flag"},
         R"({"dictationLanguage":"en-US","flag":true,"words":["Anna","Bert"]})",
         nullptr},
        {"a key removed by hand",
         R"({"dictationLanguage":"en-US"})",
         {"words"},
         R"({"dictationLanguage":"en-US"})",
         R"({"words":["Anna","Bert"]})"},
        {"the whole file removed", nullptr, {"dictationLanguage", "words"}, "{}", read},
        {"caught half written", R"({"dictationLanguage":"de","wor)", {}, read, nullptr},
        {"as it was (the program's own write)", read, {}, read, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryDirectory tmp;
        DiagnosticsLines diagnostics;
        const fs::path file = tmp / "domain" / "preferences.json";
        writeFile(file, read);
        UserDefaults defaults("domain", tmp.path());
        ASSERT_EQ(defaults.string("dictationLanguage"), "en-US");
        if (c.handEdit) {
            writeFile(file, c.handEdit);
        } else {
            fs::remove(file);
        }
        EXPECT_EQ(defaults.takeChangesFromFile(), c.changed);
        EXPECT_EQ(defaults.persistentDomain("domain").value_or(JsonValue::Object{}), *parseJson(c.reads).asObject());
        const auto copies = besides(file, "preferences.removed-");
        ASSERT_EQ(copies.size(), c.removed ? 1u : 0u);
        EXPECT_EQ(diagnostics.count("removed from " + file.string()), c.removed ? 1u : 0u);
        if (c.removed) {
            EXPECT_EQ(parseJson(contents(copies.front())), parseJson(c.removed));
            EXPECT_EQ(permissionBits(copies.front()), 0600u);
            EXPECT_EQ(diagnostics.count(copies.front().string()), 1u);
        }
        // Told again with nothing new: nothing changes, nothing is copied.
        EXPECT_EQ(defaults.takeChangesFromFile(), std::set<std::string>{});
        EXPECT_EQ(besides(file, "preferences.removed-").size(), copies.size());
    }

    // A change the program could not write yet (the file would pass its
    // bound) stays the program's, whatever the file holds under its key.
    TemporaryDirectory tmp;
    const fs::path file = tmp / "domain" / "preferences.json";
    writeFile(file, read);
    UserDefaults defaults("domain", tmp.path());
    const JsonValue large(std::string(UserDefaults::maximumFileBytes, 'x'));
    {
        DiagnosticsLines quiet;
        defaults.set(large, "dictationLanguage");
    }
    ASSERT_TRUE(defaults.hasUnwrittenChanges());
    writeFile(file, R"({"dictationLanguage":"de","words":["Anna"]})");
    EXPECT_EQ(defaults.takeChangesFromFile(), std::set<std::string>{"words"});
    EXPECT_EQ(defaults.object("dictationLanguage"), large);
    EXPECT_EQ(defaults.array("words"), (JsonValue::Array{"Anna"}));
}

// The program's later changes to a list it merged bring only its new edits.
TEST(UserDefaults, LaterChangesToAMergedListKeepWhatWasAddedByHand) {
    TemporaryDirectory tmp;
    const fs::path file = tmp / "domain" / "preferences.json";
    writeFile(file, R"({"words":["Anna"]})");
    UserDefaults defaults("domain", tmp.path());
    ASSERT_TRUE(defaults.array("words"));
    writeFile(file, R"({"words":["Anna","Hand"]})");
    defaults.set(std::vector<std::string>{"Anna", "Carl"}, "words");
    defaults.set(std::vector<std::string>{"Anna", "Carl", "Dora"}, "words");
    defaults.set(std::vector<std::string>{"Carl", "Dora"}, "words");
    EXPECT_EQ(contents(file), R"({"words":["Hand","Carl","Dora"]})");
}

TEST(UserDefaults, ProcessesWritingAtOnceLoseNoneOfEachOthersChanges) {
    TemporaryDirectory tmp;
    constexpr int writers = 4;
    constexpr int keysEach = 25;
    int start[2];
    ASSERT_EQ(::pipe(start), 0);
    std::vector<pid_t> children;
    for (int writer = 0; writer < writers; ++writer) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(start[1]);
            char byte;
            // All begin together, once the parent closes its end.
            while (::read(start[0], &byte, 1) < 0 && errno == EINTR) {
            }
            UserDefaults defaults("domain", tmp.path());
            for (int key = 0; key < keysEach; ++key) {
                defaults.set(JsonValue(key), "writer" + std::to_string(writer) + "-" + std::to_string(key));
            }
            ::_exit(defaults.hasUnwrittenChanges() ? 1 : 0);
        }
        children.push_back(child);
    }
    ::close(start[0]);
    ::close(start[1]);
    for (const pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    UserDefaults reader("domain", tmp.path());
    const auto domain = reader.persistentDomain("domain");
    ASSERT_TRUE(domain);
    EXPECT_EQ(domain->size(), std::size_t{writers * keysEach});
}

// The settings file may be the user's own: a link into a dotfiles folder, a
// file with a second name, another mode or another owner. A write changes
// its content and nothing else about it.
TEST(UserDefaults, AWriteKeepsTheFileItsLinksAndOtherNamesLeadTo) {
    struct Case {
        std::string name;
        unsigned mode;
        // Where the file lies and what else names it, under `root`.
        bool throughALink;
        bool secondName;
        bool otherOwner;
    };
    const std::vector<Case> cases = {
        {"a file of mode 0644", 0644, false, false, false},
        {"a file with a second name", 0640, false, true, false},
        {"a link to a file of mode 0644 with a second name", 0644, true, true, false},
        {"a link to a file of another owner", 0640, true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.otherOwner && ::geteuid() != 0) {
            std::cerr << "skipped \"" << c.name << "\": only root writes a file of another owner\n";
            continue;
        }
        TemporaryDirectory tmp;
        const fs::path named = tmp / "config" / "domain" / "preferences.json";
        const fs::path file = c.throughALink ? tmp / "dotfiles" / "velmora.json" : named;
        writeFile(file, R"({"a":1})");
        fs::permissions(file, static_cast<fs::perms>(c.mode));
        if (c.throughALink) {
            fs::create_directories(named.parent_path());
            fs::create_symlink("../../dotfiles/velmora.json", named);
        }
        const fs::path other = file.parent_path() / "backup.json";
        if (c.secondName) fs::create_hard_link(file, other);
        if (c.otherOwner) {
            ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
        }
        struct stat before {};
        ASSERT_EQ(::stat(file.c_str(), &before), 0);

        UserDefaults("domain", tmp / "config").set(JsonValue(2), "b");

        struct stat after {};
        ASSERT_EQ(::stat(file.c_str(), &after), 0);
        EXPECT_EQ(contents(file), R"({"a":1,"b":2})");
        EXPECT_EQ(after.st_mode & 07777, c.mode);
        EXPECT_EQ(after.st_uid, before.st_uid);
        EXPECT_EQ(after.st_gid, before.st_gid);
        if (c.throughALink) {
            EXPECT_TRUE(fs::is_symlink(named));
        }
        if (c.secondName) {
            EXPECT_EQ(after.st_ino, before.st_ino);
            EXPECT_EQ(contents(other), R"({"a":1,"b":2})");
        }
    }
}

// A file that could not be read at the start is the user's as long as it
// stays in place: its defaults in memory are no settings to write over it,
// even once the file could be read again.
TEST(UserDefaults, AFileThatCouldNotBeReadWhenTheProcessRanOutOfDescriptorsIsNeverWritten) {
    TemporaryDirectory tmp;
    const fs::path file = tmp / "domain" / "preferences.json";
    const std::string stored = R"({"vocabulary":["Anna","Bert"]})";
    writeFile(file, stored);

    const auto status = platform::testing::runInChildWithin(
        std::chrono::seconds(20), noThrow([&] {
            // The undefined-behaviour checker of a sanitized build looks at
            // an object of a type it has not met through a pipe, and with no
            // descriptor left takes it for a broken one. A domain under a
            // file in place of its folder fails on the same road while
            // descriptors remain, so the checker meets those types first.
            writeFile(tmp / "blocked", "");
            if (UserDefaults("blocked", tmp.path()).object("vocabulary")) return 8;
            DiagnosticsLines diagnostics;
            UserDefaults defaults("domain", tmp.path());
            // Every descriptor from the lowest free one on is refused.
            const int lowestFree = ::dup(0);
            if (lowestFree < 0) return 1;
            ::close(lowestFree);
            rlimit saved{};
            if (::getrlimit(RLIMIT_NOFILE, &saved) != 0) return 2;
            rlimit exhausted = saved;
            exhausted.rlim_cur = static_cast<rlim_t>(lowestFree);
            if (::setrlimit(RLIMIT_NOFILE, &exhausted) != 0) return 3;
            const bool readNothing = !defaults.object("vocabulary");
            if (::setrlimit(RLIMIT_NOFILE, &saved) != 0) return 4;
            if (!readNothing) return 5;
            if (diagnostics.count("changes are kept only until the program ends") != 1) return 6;

            defaults.set(JsonValue(JsonValue::Array{"Carla"}), "vocabulary");
            defaults.set(JsonValue(true), "flag");
            return defaults.hasUnwrittenChanges() && defaults.object("flag") == JsonValue(true) ? 0 : 7;
        }));
    EXPECT_EQ(status, 0);
    EXPECT_EQ(contents(file), stored);
    EXPECT_TRUE(besides(file, "preferences.corrupt-").empty());
}

} // namespace
} // namespace platform::foundation
