// The controller over stored settings that are damaged, partly unreadable or
// larger than the settings allow: the launch goes on, nothing stored is lost,
// and the user is told in the status line and the journal.
#include "AppModelDictationTestSupport.h"

#include "Velmora/Cleanup/CustomVocabulary.h"
#include "Velmora/Cleanup/TextSnippets.h"
#include "platform/foundation/Base64.h"
#include "platform/foundation/JsonReader.h"
#include "platform/log/testing/JournalCapture.h"
#include "platform/testing/ChildProcess.h"
#include "platform/testing/TestFiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>

namespace velmora::testing {
namespace {

namespace fs = std::filesystem;
using platform::foundation::JsonValue;
using platform::testing::readFile;
using platform::testing::writeFile;

// The value under `key` in the preferences file as it lies on disk.
std::optional<JsonValue> storedOnDisk(const fs::path& file, std::string_view key) {
    const JsonValue document = platform::foundation::parseJson(readFile(file));
    const JsonValue* value = document.find(key);
    return value ? std::optional<JsonValue>(*value) : std::nullopt;
}

// The files beside the preferences file whose names begin with `prefix`.
std::vector<fs::path> besides(const fs::path& file, const std::string& prefix) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(file.parent_path())) {
        if (entry.path().filename().string().rfind(prefix, 0) == 0) found.push_back(entry.path());
    }
    return found;
}

// Everything under `folder` handed to the unprivileged user of the checks,
// and the folders on the way to it opened to them.
void handToUnprivilegedUser(const fs::path& folder) {
    if (::geteuid() != 0) return;
    for (fs::path up = folder.parent_path(); up != up.root_path(); up = up.parent_path()) {
        if (up.string().rfind(fs::temp_directory_path().string(), 0) != 0 || up == fs::temp_directory_path()) break;
        fs::permissions(up, fs::perms::others_exec, fs::perm_options::add);
    }
    EXPECT_EQ(::lchown(folder.c_str(), 65534, 65534), 0);
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        EXPECT_EQ(::lchown(entry.path().c_str(), 65534, 65534), 0) << entry.path();
    }
}

// A folder its user may read but not change: root's, as a read-only volume
// would be (its owner could make it writable again).
void keepFolderFromItsUser(const fs::path& folder) {
    EXPECT_EQ(::lchown(folder.c_str(), 0, 0), 0);
    fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
}

TEST(AppModelStoredSettingsTest, ALaunchOverSettingsThatCannotBeReadOrWrittenGoesOnAndSaysSo) {
    L10n::useResourceFolder(VELMORA_BUILT_RESOURCE_FOLDER);
    enum class Outcome { setAside, leftInPlace, readAsStored };
    struct Case {
        std::string name;
        // Puts the item under the preferences file's name, and makes the
        // folder what the case needs, as the unprivileged user's or root's.
        std::function<void(const fs::path& file)> place;
        Outcome outcome;
    };
    const std::vector<Case> cases = {
        {"a truncated file", [](const fs::path& file) { writeFile(file, R"({"interfaceLanguage":"en",)"); },
         Outcome::setAside},
        {"a FIFO", [](const fs::path& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, Outcome::setAside},
        {"a link to /dev/zero", [](const fs::path& file) { fs::create_symlink("/dev/zero", file); },
         Outcome::setAside},
        {"a file its user cannot read",
         [](const fs::path& file) {
             writeFile(file, R"({"interfaceLanguage":"en"})");
             fs::permissions(file, fs::perms::none);
         },
         Outcome::setAside},
        {"a damaged file in a folder its user cannot change",
         [](const fs::path& file) {
             writeFile(file, R"({"interfaceLanguage":)");
             keepFolderFromItsUser(file.parent_path());
         },
         Outcome::leftInPlace},
        {"a sound file in a folder its user cannot change",
         [](const fs::path& file) {
             writeFile(file, R"({"interfaceLanguage":"en"})");
             fs::permissions(file, fs::perms::others_read, fs::perm_options::add);
             keepFolderFromItsUser(file.parent_path());
         },
         Outcome::readAsStored},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.outcome != Outcome::setAside && ::geteuid() != 0) {
            std::cerr << "skipped \"" << c.name << "\": only root can keep a folder from its user\n";
            continue;
        }
        platform::testing::TemporaryDirectory caseFolder;
        AppModelTestEnvironment caseEnvironment(caseFolder.path());
        const fs::path file = caseEnvironment.defaults().fileURL(AppModelTestEnvironment::domainName);
        fs::create_directories(file.parent_path());
        handToUnprivilegedUser(caseFolder.path());
        c.place(file);
        const std::string before = c.outcome == Outcome::setAside ? std::string() : readFile(file);

        // The user's own launch, in a child with a time and a memory limit: a
        // read that waits for a writer or reads a device ends there.
        const auto status = platform::testing::runInChildWithin(std::chrono::seconds(30), [&] {
            return platform::testing::runAsUnprivilegedUser([&] {
                if (!platform::testing::capAddressSpaceGrowth(std::size_t{1} << 30)) return 10;
                try {
                    AppModel model(caseEnvironment.make());
                    const auto language = model.interfaceLanguage();
                    const auto setAside = caseEnvironment.defaults().setAsideFile();
                    std::string expected;
                    switch (c.outcome) {
                    case Outcome::setAside:
                        if (!setAside || !setAside->setAsideAs) return 1;
                        expected = L10n::string("settings.set_aside", language,
                                                {setAside->setAsideAs->filename().string()});
                        break;
                    case Outcome::leftInPlace:
                        expected = L10n::string("settings.unreadable", language);
                        break;
                    case Outcome::readAsStored:
                        if (language != InterfaceLanguage::english) return 2;
                        expected = model.idleHotKeyInstruction();
                        break;
                    }
                    if (model.statusDetail() != expected) {
                        std::fprintf(stderr, "status: %s\n", model.statusDetail().c_str());
                        return 3;
                    }
                    // The shortcuts the launch stores are in memory at least.
                    return caseEnvironment.defaults().string("toggleGlobalHotKeyTrigger") == "leftOption" ? 0 : 4;
                } catch (...) {
                    return 5;
                }
            });
        });
        EXPECT_EQ(status, 0);

        const auto setAside = besides(file, "preferences.corrupt-");
        if (c.outcome == Outcome::setAside) {
            EXPECT_EQ(setAside.size(), 1u);
            EXPECT_EQ(storedOnDisk(file, "toggleGlobalHotKeyTrigger"), JsonValue("leftOption"));
        } else {
            EXPECT_TRUE(setAside.empty());
            EXPECT_EQ(readFile(file), before);
        }
        fs::permissions(file.parent_path(), fs::perms::owner_all);
    }
}

class AppModelStoredListsTest : public AppModelTest {};

TEST_F(AppModelStoredListsTest, AnUnreadableElementCostsOnlyItselfAndTheRestIsKeptThroughAChange) {
    struct Case {
        std::string name;
        std::string key;
        // The stored settings, as members of the file's object.
        std::string stored;
        // What the controller reads, and the one change the user makes.
        std::function<bool(const AppModel&)> readsTheRest;
        std::function<void(AppModel&)> change;
        JsonValue storedAfterTheChange;
        std::string skippedInTheJournal;
    };
    const auto snippetsAdding = [](std::string shortcut, std::string replacement) {
        return [shortcut, replacement](AppModel& model) {
            model.setTextSnippets(TextSnippets::adding(shortcut, replacement, model.textSnippets()));
        };
    };
    const std::vector<Case> cases = {
        {"a vocabulary of four words and a number", std::string(CustomVocabulary::entriesKey),
         R"("customVocabularyEntries":["Anna","Bert","Carla","Dora",42])",
         [](const AppModel& model) {
             return model.vocabularyEntries() == TextList{"Anna", "Bert", "Carla", "Dora"};
         },
         [](AppModel& model) { model.addVocabularyEntry("Emil"); },
         JsonValue(JsonValue::Array{"Anna", "Bert", "Carla", "Dora", "Emil"}), "42"},
        {"spoken forms with a number", std::string(CustomVocabulary::pronunciationsKey),
         R"("customVocabularyEntries":["Anna","Bert"],"customVocabularyPronunciations":{"Anna":"ah nah","Bert":7})",
         [](const AppModel& model) { return model.vocabularyPronunciations() == TextMap{{"Anna", "ah nah"}}; },
         [](AppModel& model) { model.setVocabularyPronunciation("bairt", "Bert"); },
         JsonValue(JsonValue::Object{{"Anna", "ah nah"}, {"Bert", "bairt"}}), R"({"Bert":7})"},
        {"snippet data with a snippet missing a member", std::string(TextSnippets::entriesKey),
         R"("textSnippetsEntries":{"$type":"data","$base64":")" +
             platform::foundation::base64Encoded(
                 R"([{"shortcut":"brb","replacement":"be right back"},{"shortcut":"x"},{"shortcut":"sig","replacement":"Anna"}])") +
             R"("})",
         [](const AppModel& model) {
             return model.textSnippets() == TextSnippetList{{"brb", "be right back"}, {"sig", "Anna"}};
         },
         snippetsAdding("omw", "on my way"), JsonValue(), R"({"shortcut":"x"})"},
        {"snippets kept as maps beside a text", std::string(TextSnippets::entriesKey),
         R"("textSnippetsEntries":[{"shortcut":"brb","replacement":"be right back"},"text"])",
         [](const AppModel& model) { return model.textSnippets() == TextSnippetList{{"brb", "be right back"}}; },
         snippetsAdding("omw", "on my way"), JsonValue(), R"("text")"},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::testing::TemporaryDirectory caseFolder;
        AppModelTestEnvironment caseEnvironment(caseFolder.path());
        const fs::path file = caseEnvironment.defaults().fileURL(AppModelTestEnvironment::domainName);
        const std::string document = R"({"interfaceLanguage":"en",)" + c.stored + "}";
        writeFile(file, document);
        const std::optional<JsonValue> original = storedOnDisk(file, c.key);

        // The journal names what was skipped.
        const auto journal = platform::log::testing::captureJournal([&] { AppModel model(caseEnvironment.make()); });
        if (journal) {
            bool named = false;
            for (const auto& entry : journal->entries) {
                const auto message = entry.find("MESSAGE");
                named = named || (message != entry.end() && message->second.find('"' + c.key + '"') != std::string::npos &&
                                  message->second.find(c.skippedInTheJournal) != std::string::npos);
            }
            EXPECT_TRUE(named) << journal->entries.size() << " entries; " << journal->standardError;
        }

        auto model = std::make_unique<AppModel>(caseEnvironment.make());
        EXPECT_TRUE(c.readsTheRest(*model));
        EXPECT_EQ(model->statusDetail(), L10n::string("settings.values_skipped", InterfaceLanguage::english, {1}));
        // The launch wrote its shortcuts, and left the list as it was.
        EXPECT_EQ(storedOnDisk(file, "toggleGlobalHotKeyTrigger"), JsonValue("leftOption"));
        EXPECT_EQ(storedOnDisk(file, c.key), original);
        EXPECT_TRUE(besides(file, "preferences.skipped-").empty());

        c.change(*model);
        const auto copies = besides(file, "preferences.skipped-");
        ASSERT_EQ(copies.size(), 1u);
        EXPECT_EQ(platform::foundation::parseJson(readFile(copies.front())),
                  JsonValue(JsonValue::Object{{c.key, *original}}));
        if (c.storedAfterTheChange != JsonValue()) {
            EXPECT_EQ(storedOnDisk(file, c.key), c.storedAfterTheChange);
        } else {
            EXPECT_EQ(TextSnippets::load(caseEnvironment.defaults()), model->textSnippets());
            EXPECT_EQ(model->textSnippets().size(), original->asArray() ? 2u : 3u);
        }
        // Changed once, copied once.
        c.change(*model);
        EXPECT_EQ(besides(file, "preferences.skipped-").size(), 1u);
    }
}

class AppModelLargeVocabularyTest : public AppModelDictationTest {};

TEST_F(AppModelLargeVocabularyTest, AHundredThousandEntriesAreUsedAsFarAsTheSettingsAllowAndStayStored) {
    JsonValue::Array stored;
    for (int index = 0; index < 100000; ++index) stored.emplace_back("word" + std::to_string(index));
    environment.defaults().set(JsonValue(stored), CustomVocabulary::entriesKey);
    environment.defaults().set(std::map<std::string, std::string>{{"word1", "werd one"}, {"word99999", "last one"}},
                               CustomVocabulary::pronunciationsKey);
    const fs::path file = environment.defaults().fileURL(AppModelTestEnvironment::domainName);

    auto model = makeDictatingModel();
    ASSERT_EQ(model->vocabularyEntries().size(), CustomVocabulary::maximumEntryCount);
    EXPECT_EQ(model->vocabularyEntries().front(), "word0");
    EXPECT_EQ(model->vocabularyEntries().back(), "word249");
    EXPECT_EQ(model->vocabularyPronunciations(), (TextMap{{"word1", "werd one"}}));
    EXPECT_EQ(model->statusDetail(),
              L10n::string("settings.vocabulary_unused", InterfaceLanguage::english, {250, 99750}));
    EXPECT_EQ(storedOnDisk(file, CustomVocabulary::entriesKey), JsonValue(stored));

    // A recording starts with what the settings use, and its record is as
    // small as that.
    toggleAndWait(*model);
    ASSERT_EQ(model->phase(), DictationPhase::recording);
    const auto folders = sessionFolders();
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_EQ(readRecord(folders.front()).vocabulary, model->vocabularyEntries());
    EXPECT_LT(fs::file_size(folders.front() / "metadata.json"), std::uintmax_t{64} << 10);
    toggleAndWait(*model);
    settle();

    // A change of the list keeps the entries left unused, and their spoken
    // forms.
    model->removeVocabularyEntry("word0");
    const auto afterRemoval = storedOnDisk(file, CustomVocabulary::entriesKey);
    ASSERT_TRUE(afterRemoval && afterRemoval->asArray());
    ASSERT_EQ(afterRemoval->asArray()->size(), 99999u);
    EXPECT_EQ(afterRemoval->asArray()->front(), JsonValue("word1"));
    EXPECT_EQ(afterRemoval->asArray()->back(), JsonValue("word99999"));
    EXPECT_EQ(storedOnDisk(file, CustomVocabulary::pronunciationsKey),
              JsonValue(JsonValue::Object{{"word1", "werd one"}, {"word99999", "last one"}}));
    EXPECT_TRUE(std::holds_alternative<CustomVocabulary::AdditionResult::Added>(model->addVocabularyEntry("Zed").value));
    EXPECT_EQ(model->vocabularyEntries().size(), CustomVocabulary::maximumEntryCount);
    EXPECT_EQ(storedOnDisk(file, CustomVocabulary::entriesKey)->asArray()->size(), 100000u);
}

} // namespace
} // namespace velmora::testing
