#include "platform/foundation/UserDefaults.h"

#include "platform/foundation/JsonCodingError.h"
#include "platform/foundation/PosixError.h"
#include "platform/testing/ChildProcess.h"
#include "platform/testing/ScopedEnvironment.h"
#include "platform/testing/TemporaryDirectory.h"
#include "platform/testing/TestFiles.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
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
    EXPECT_EQ(other.stringArray("AppleLanguages"), (std::vector<std::string>{"de", "en"}));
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
    EXPECT_EQ(defaults.stringArray("mixed"), std::nullopt);
    EXPECT_EQ(defaults.stringArray("text"), std::nullopt);
    EXPECT_EQ(defaults.string("mixed"), std::nullopt);
    EXPECT_EQ(defaults.stringArray("missing"), std::nullopt);
}

TEST(UserDefaults, NeverOverwritesAFileItCannotRead) {
    TemporaryDirectory tmp;
    const std::vector<std::string> damagedContents = {"{\"a\":", "[1,2]", "not json", "\"text\""};
    for (const std::string& damaged : damagedContents) {
        UserDefaults defaults("domain", tmp.path());
        const fs::path file = defaults.fileURL("domain");
        writeFile(file, damaged);
        EXPECT_EQ(defaults.object("a"), std::nullopt);
        EXPECT_EQ(defaults.persistentDomain("domain"), std::nullopt);
        EXPECT_THROW(defaults.set(JsonValue(1), "a"), JsonDecodingError) << damaged;
        EXPECT_THROW(defaults.removeObject("a"), JsonDecodingError) << damaged;
        EXPECT_EQ(contents(file), damaged);
    }

    // Something of the wrong kind where the file belongs.
    UserDefaults defaults("folder", tmp.path());
    fs::create_directories(defaults.fileURL("folder"));
    EXPECT_EQ(defaults.object("a"), std::nullopt);
    EXPECT_THROW(defaults.set(JsonValue(1), "a"), PosixError);
    EXPECT_TRUE(fs::is_directory(defaults.fileURL("folder")));
}

TEST(UserDefaults, AnUnreadableFileReadsAsNothingAndIsNotReplaced) {
    TemporaryDirectory tmp;
    fs::permissions(tmp.path(), fs::perms::all, fs::perm_options::add);
    UserDefaults writer("domain", tmp.path());
    writer.set(JsonValue("secret"), "key");
    const fs::path file = writer.fileURL("domain");
    // The folder may be entered by anyone, but the file stays private.
    fs::permissions(file.parent_path(), fs::perms::others_exec, fs::perm_options::add);

    int status = platform::testing::runAsUnprivilegedUser([&] {
        UserDefaults reader("domain", tmp.path());
        if (reader.object("key")) return 1;
        try {
            reader.set(JsonValue("other"), "key");
            return 2;
        } catch (const PosixError& error) {
            return error.code() == EACCES ? 0 : 3;
        }
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(writer.string("key"), "secret");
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
    EXPECT_EQ(reader.stringDictionary("dictionary"),
              (std::map<std::string, std::string>{{"Haiku", "high coo"}, {"", "empty key"}}));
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
    EXPECT_EQ(defaults.stringDictionary("mixedMap"), std::nullopt);
    EXPECT_TRUE(defaults.dictionary("mixedMap"));
    EXPECT_EQ(defaults.data("badData"), std::nullopt);
    // Only the exact stored form of bytes is bytes; anything else is a map.
    for (std::string key : {"threeMembers", "otherType"}) {
        EXPECT_EQ(defaults.data(key), std::nullopt) << key;
        EXPECT_TRUE(defaults.dictionary(key)) << key;
    }

    defaults.setData("A", "bytes");
    EXPECT_EQ(defaults.object("bytes"), JsonValue(JsonValue::Object{{"$type", "data"}, {"$base64", "QQ=="}}));
}

} // namespace
} // namespace platform::foundation
