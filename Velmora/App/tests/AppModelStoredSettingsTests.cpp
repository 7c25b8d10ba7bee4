// The controller over stored settings that are damaged, partly unreadable or
// larger than the settings allow: the launch goes on, nothing stored is lost,
// and the user is told in the status line and the journal.
#include "AppModelDictationTestSupport.h"

#include "Velmora/Cleanup/CustomVocabulary.h"
#include "Velmora/Cleanup/TextSnippets.h"
#include "platform/foundation/Base64.h"
#include "platform/foundation/JsonReader.h"
#include "platform/foundation/JsonWriter.h"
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
#include <mutex>

namespace velmora::testing {
namespace {

namespace fs = std::filesystem;
using platform::foundation::JsonValue;
using platform::testing::readFile;
using platform::testing::writeFile;

// The value under `key` in the preferences file as it lies on disk.
std::optional<JsonValue> storedOnDisk(const fs::path& file, std::string_view key) {
    // The file is parsed afresh at each call instead of asking the settings store, so a check sees
    // what reached the disk and not what the program still holds in memory.
    const JsonValue document = platform::foundation::parseJson(readFile(file));
    const JsonValue* value = document.find(key);
    // `value` points into `document`, which ends with this function, so the result has to be a
    // copy. A missing key gives nothing, which differs from a key that stores a JSON null.
    return value ? std::optional<JsonValue>(*value) : std::nullopt;
}

// The files beside the preferences file whose names begin with `prefix`.
std::vector<fs::path> besides(const fs::path& file, const std::string& prefix) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(file.parent_path())) {
        // `rfind` from position 0 can match only at the start of the name. The preferences file
        // itself is in the same folder and is counted too if the prefix fits it, as the prefix
        // "preferences." does.
        if (entry.path().filename().string().rfind(prefix, 0) == 0) found.push_back(entry.path());
    }
    return found;
}

// Everything under `folder` handed to the unprivileged user of the checks,
// and the folders on the way to it opened to them.
void handToUnprivilegedUser(const fs::path& folder) {
    // Giving files to another user takes root. Under an ordinary user the files already belong to
    // whoever runs the test, and nothing needs handing over.
    if (::geteuid() != 0) return;
    // With /tmp as the temporary folder and /tmp/a/b as `folder`, /tmp/a gains the right to pass
    // through and the walk stops at /tmp. `folder` itself is not part of the walk, since it
    // changes its owner below.
    for (fs::path up = folder.parent_path(); up != up.root_path(); up = up.parent_path()) {
        // The walk ends at the temporary folder or as soon as it is outside it, so the permissions
        // of the system's own folders are left as they are.
        if (up.string().rfind(fs::temp_directory_path().string(), 0) != 0 || up == fs::temp_directory_path()) break;
        // Only passing through is added, not listing: the other user can reach a known path below
        // but gains no view of the folders on the way.
        fs::permissions(up, fs::perms::others_exec, fs::perm_options::add);
    }
    EXPECT_EQ(::lchown(folder.c_str(), 65534, 65534), 0);
    // The iterator yields what lies below `folder` but not `folder` itself, hence the separate
    // call before it. `lchown` changes a link and not what the link points to, which matters for a
    // link to a device.
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        EXPECT_EQ(::lchown(entry.path().c_str(), 65534, 65534), 0) << entry.path();
    }
}

// A folder its user may read but not change: root's, as a read-only volume
// would be (its owner could make it writable again).
void keepFolderFromItsUser(const fs::path& folder) {
    // The folder goes back to root after handToUnprivilegedUser gave it away, so this has to run
    // after that function.
    EXPECT_EQ(::lchown(folder.c_str(), 0, 0), 0);
    // The given permissions replace the old ones as a whole and come to 0755. Others may list the
    // folder and open files in it, but creating, renaming or removing an entry needs write
    // permission on the folder, so a damaged file cannot be moved aside.
    fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
}

// Each case puts an item where the preferences file belongs, launches the controller in a child
// process as the unprivileged user, and has the child answer with a number. The parent then looks
// at the folder to see what the launch left there.
TEST(AppModelStoredSettingsTest, ALaunchOverSettingsThatCannotBeReadOrWrittenGoesOnAndSaysSo) {
    // The expected texts are looked up through L10n, so it is pointed at the built resources
    // before the first text is asked for.
    L10n::useResourceFolder(VELMORA_BUILT_RESOURCE_FOLDER);
    // With `setAside` the item is renamed to a "preferences.corrupt-" name and its old place stays
    // empty. With `leftInPlace` the bytes stay and the status line reports them as unreadable.
    // With `readAsStored` the settings are used and there is nothing to report.
    enum class Outcome { setAside, leftInPlace, readAsStored };
    struct Case {
        std::string name;
        // Puts the item under the preferences file's name, and makes the
        // folder what the case needs, as the unprivileged user's or root's.
        std::function<void(const fs::path& file)> place;
        // This also decides how the case is run: the two outcomes other than `setAside` need root
        // to prepare the folder, and only for those two is the file read beforehand.
        Outcome outcome;
    };
    // The first four items lie in a folder the user may change, so they can be renamed away. The
    // last two lie in a folder withdrawn by keepFolderFromItsUser and differ only in whether the
    // file's content is sound.
    const std::vector<Case> cases = {
        {"a truncated file", [](const fs::path& file) { writeFile(file, R"({"interfaceLanguage":"en",)"); },
         Outcome::setAside},
        {"a FIFO", [](const fs::path& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, Outcome::setAside},
        {"a link to /dev/zero", [](const fs::path& file) { fs::create_symlink("/dev/zero", file); }, Outcome::setAside},
        {"a file its user cannot read",
         [](const fs::path& file) {
             // The content is sound, so the missing permission alone makes the file unreadable.
             // Renaming it still works, because that depends on the rights to the folder and not
             // on those to the file.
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
             // When root runs the case, the file is root's, and the user reads it through the
             // permission for others. Adding that here keeps the case independent of the umask the
             // test was started with.
             fs::permissions(file, fs::perms::others_read, fs::perm_options::add);
             keepFolderFromItsUser(file.parent_path());
         },
         Outcome::readAsStored},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The `setAside` cases need no change of owner and run for every user. Only the single
        // case is passed over, so the test goes on with the next one.
        if (c.outcome != Outcome::setAside && ::geteuid() != 0) {
            std::cerr << "skipped \"" << c.name << "\": only root can keep a folder from its user\n";
            continue;
        }
        platform::testing::TemporaryDirectory caseFolder;
        // A folder of its own for each case keeps a file set aside in one round out of the counts
        // of the next.
        AppModelTestEnvironment caseEnvironment(caseFolder.path());
        const fs::path file = caseEnvironment.defaults().fileURL(AppModelTestEnvironment::domainName);
        fs::create_directories(file.parent_path());
        // The folder is handed over before the item is placed. The other way round, the item would
        // become the user's own, and the owner that keepFolderFromItsUser sets would be undone.
        handToUnprivilegedUser(caseFolder.path());
        c.place(file);
        // Only the cases with a regular, readable file are read here. Reading the FIFO would wait
        // for a writer and reading /dev/zero would not end, and this is the parent, which has no
        // time limit of its own.
        const std::string before = c.outcome == Outcome::setAside ? std::string() : readFile(file);

        // The user's own launch, in a child with a time and a memory limit: a
        // read that waits for a writer or reads a device ends there.
        const auto status = platform::testing::runInChildWithin(std::chrono::seconds(30), [&] {
            // A failed expectation would stay in the child's own memory, so the checks are
            // numbered: 1 nothing set aside, 2 wrong language, 3 wrong status line, 4 wrong
            // shortcut, 5 an exception, 6 a shortcut written to the store, 10 no memory limit. 0
            // means that all of them held.
            return platform::testing::runAsUnprivilegedUser([&] {
                // The limit is 1 << 30 bytes, or 1 GiB, of growth. A read of an endless device
                // then runs out of memory quickly instead of using up the machine's until the 30
                // seconds are over.
                if (!platform::testing::capAddressSpaceGrowth(std::size_t{1} << 30)) return 10;
                try {
                    // The controller is built inside the child, after the change of user, so that
                    // the launch meets the files with the unprivileged user's rights and not with
                    // root's.
                    AppModel model(caseEnvironment.make());
                    const auto language = model.interfaceLanguage();
                    const auto setAside = caseEnvironment.defaults().setAsideFile();
                    std::string expected;
                    switch (c.outcome) {
                    case Outcome::setAside:
                        // Two things can be absent: the report of a damaged file, and within it
                        // the name the file was moved to. Both are needed here, because the
                        // expected text quotes that name.
                        if (!setAside || !setAside->setAsideAs) return 1;
                        expected = L10n::string("settings.set_aside", language, {setAside->setAsideAs->string()});
                        break;
                    case Outcome::leftInPlace:
                        // This text takes no file name, since the file is still where it was.
                        expected = L10n::string("settings.unreadable", language);
                        break;
                    case Outcome::readAsStored:
                        if (language != InterfaceLanguage::english) return 2;
                        // Settings that were read leave nothing to report, so the status line has
                        // to be the ordinary instruction for the idle state.
                        expected = model.idleHotKeyInstruction();
                        break;
                    }
                    if (model.statusDetail() != expected) {
                        // The exit number says only that the status line was wrong. The text goes
                        // to standard error, which is the child's way of showing what it was.
                        std::fprintf(stderr, "status: %s\n", model.statusDetail().c_str());
                        return 3;
                    }
                    // The shortcuts are resolved, and not written.
                    if (model.toggleHotKeyTrigger() != GlobalHotKeyTrigger::leftOption) return 4;
                    // The shortcut just compared has a value although nothing is stored under its
                    // key. A launch that wrote its resolved values back would end with 6.
                    return caseEnvironment.defaults().object("toggleGlobalHotKeyTrigger") ? 6 : 0;
                } catch (...) {
                    // A launch over damaged settings has to go on, so an exception that leaves the
                    // controller is a failure of the case. A failed allocation under the memory
                    // limit that nobody catches ends here as well.
                    return 5;
                }
            });
        });
        // The parent's checks below go on even when the child failed, so one run shows both the
        // child's number and the state of the folder.
        EXPECT_EQ(status, 0);

        const auto setAside = besides(file, "preferences.corrupt-");
        if (c.outcome == Outcome::setAside) {
            // Exactly one file is expected: none would mean the user's data was lost, two that the
            // launch moved something twice.
            EXPECT_EQ(setAside.size(), 1u);
            // The defaults are in memory; nothing was written in its place.
            EXPECT_FALSE(fs::exists(fs::symlink_status(file)));
        } else {
            EXPECT_TRUE(setAside.empty());
            // The comparison is byte for byte, so a rewrite with the same meaning but another
            // layout would fail too.
            EXPECT_EQ(readFile(file), before);
        }
        // The owner gets full rights back before `caseFolder` goes out of scope at the end of the
        // round and its content has to be removed.
        fs::permissions(file.parent_path(), fs::perms::owner_all);
    }
}

// The fixture adds nothing to AppModelTest and serves to give these tests a suite name of their
// own.
class AppModelStoredListsTest : public AppModelTest {};

// Every case launches the controller twice over the same file, once for the journal and once for
// the user's change. Both launches have to leave the file untouched. The first change then keeps a
// copy of the old value, and a repeated change adds no second copy.
TEST_F(AppModelStoredListsTest, AnUnreadableElementCostsOnlyItselfAndTheRestIsKeptThroughAChange) {
    struct Case {
        std::string name;
        // The key under which the unreadable element lies. It selects the value read from disk, it
        // has to appear in the journal, and it is the single member of the copy.
        std::string key;
        // The stored settings, as members of the file's object.
        std::string stored;
        // What the controller reads, and the one change the user makes.
        std::function<bool(const AppModel&)> readsTheRest;
        // This is run twice on the same controller, so it has to be a change that may be repeated.
        std::function<void(AppModel&)> change;
        // An empty JsonValue means that the stored form is not compared literally; the list is
        // then read back through TextSnippets::loadStored instead.
        JsonValue storedAfterTheChange;
        std::string skippedInTheJournal;
        // What the launch tells the user: one entry, said as one.
        std::string notice = "1 stored entry of your vocabulary or text snippets could not be read and is skipped. A "
                             "copy is kept when you change them.";
    };
    // The two texts are captured by value, since the parameters are gone by the time the change
    // runs. The change builds on the controller's present list, so the snippets that could be read
    // stay in it.
    const auto snippetsAdding = [](std::string shortcut, std::string replacement) {
        return [shortcut, replacement](AppModel& model) {
            model.setTextSnippets(TextSnippets::adding(shortcut, replacement, model.textSnippets()));
        };
    };
    // The cases cover a list, a map, encoded data and a list of maps. Each stores exactly one
    // entry that cannot be used, which is why the notices speak of one entry.
    const std::vector<Case> cases = {
        {"a vocabulary of four words and a number", std::string(CustomVocabulary::entriesKey),
         R"("customVocabularyEntries":["Anna","Bert","Carla","Dora",42])",
         [](const AppModel& model) {
             // 42 is no text and is passed over, which leaves four words. Adding "Emil" stores
             // five, and the number then survives only in the copy.
             return model.vocabularyEntries() == TextList{"Anna", "Bert", "Carla", "Dora"};
         },
         [](AppModel& model) { model.addVocabularyEntry("Emil"); },
         JsonValue(JsonValue::Array{"Anna", "Bert", "Carla", "Dora", "Emil"}), "42"},
        {"spoken forms with a number", std::string(CustomVocabulary::pronunciationsKey),
         R"("customVocabularyEntries":["Anna","Bert"],"customVocabularyPronunciations":{"Anna":"ah nah","Bert":7})",
         [](const AppModel& model) {
             // The form for "Bert" is a number and is left out, the one for "Anna" stays. The
             // change names the spoken form first and the entry second, so "bairt" ends up under
             // "Bert".
             return model.vocabularyPronunciations() == TextMap{{"Anna", "ah nah"}};
         },
         [](AppModel& model) { model.setVocabularyPronunciation("bairt", "Bert"); },
         JsonValue(JsonValue::Object{{"Anna", "ah nah"}, {"Bert", "bairt"}}), R"({"Bert":7})"},
        {"snippet data with a snippet missing a member", std::string(TextSnippets::entriesKey),
         R"("textSnippetsEntries":{"$type":"data","$base64":")" +
             platform::foundation::base64Encoded(
                 R"([{"shortcut":"brb","replacement":"be right back"},{"shortcut":"x"},{"shortcut":"sig","replacement":"Anna"}])") +
             R"("})",
         [](const AppModel& model) {
             // The second of the three snippets has no replacement. The ones before and after it
             // are kept in their order, so a bad entry does not end the reading.
             return model.textSnippets() == TextSnippetList{{"brb", "be right back"}, {"sig", "Anna"}};
         },
         snippetsAdding("omw", "on my way"), JsonValue(), R"({"shortcut":"x"})"},
        {"snippets kept as maps beside a text", std::string(TextSnippets::entriesKey),
         R"("textSnippetsEntries":[{"shortcut":"brb","replacement":"be right back"},"text"])",
         [](const AppModel& model) {
             return model.textSnippets() == TextSnippetList{{"brb", "be right back"}};
         },
         snippetsAdding("omw", "on my way"), JsonValue(), R"("text")"},
        // The journal quotes the user's text with its direction override
        // shown, so that the line reads as written.
        {"a snippet with a direction override", std::string(TextSnippets::entriesKey),
         R"("textSnippetsEntries":[{"shortcut":"brb","replacement":"be right back"},{"shortcut":"\u202Eevil"}])",
         [](const AppModel& model) {
             return model.textSnippets() == TextSnippetList{{"brb", "be right back"}};
         },
         snippetsAdding("omw", "on my way"), JsonValue(), "{\"shortcut\":\"\uFFFDevil\"}"},
        // An entry skipped for its length is too long, not unreadable.
        {"a snippet whose replacement is too long", std::string(TextSnippets::entriesKey),
         R"("textSnippetsEntries":[{"shortcut":"brb","replacement":"be right back"},{"shortcut":"long","replacement":")" +
             std::string(TextSnippets::maximumReplacementCharacters + 1, 'x') + R"("}])",
         [](const AppModel& model) {
             // The replacement is one character over the limit. The expected journal text is only
             // the beginning of the entry, and it starts with "replacement" although the file has
             // "shortcut" first, so what is matched is the entry written out again and not the
             // bytes of the file.
             return model.textSnippets() == TextSnippetList{{"brb", "be right back"}};
         },
         snippetsAdding("omw", "on my way"), JsonValue(), R"({"replacement":"xxx)",
         "1 stored entry of your vocabulary or text snippets is too long and is skipped. A copy is kept when you "
         "change them."},
        {"a spoken form that is too long", std::string(CustomVocabulary::pronunciationsKey),
         R"("customVocabularyEntries":["Anna","Bert"],"customVocabularyPronunciations":{"Anna":"ah nah","Bert":")" +
             std::string(CustomVocabulary::maximumEntryCharacters + 1, 'b') + R"("})",
         [](const AppModel& model) {
             // The form is one character over the limit for an entry, so "Bert" has no spoken form
             // until the change gives it a short one.
             return model.vocabularyPronunciations() == TextMap{{"Anna", "ah nah"}};
         },
         [](AppModel& model) { model.setVocabularyPronunciation("bairt", "Bert"); },
         JsonValue(JsonValue::Object{{"Anna", "ah nah"}, {"Bert", "bairt"}}), R"({"Bert":"bbb)",
         "1 stored entry of your vocabulary or text snippets is too long and is skipped. A copy is kept when you "
         "change them."},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::testing::TemporaryDirectory caseFolder;
        AppModelTestEnvironment caseEnvironment(caseFolder.path());
        const fs::path file = caseEnvironment.defaults().fileURL(AppModelTestEnvironment::domainName);
        // The interface language with its mirror for the platform, which the
        // launch would otherwise bring up to date.
        const std::string document = R"({"AppleLanguages":["en"],"interfaceLanguage":"en",)" + c.stored + "}";
        // The text is written directly and not through the settings store, so its exact bytes are
        // known and can be compared after the launches.
        writeFile(file, document);
        // This is taken before any change, because the change replaces the value on disk and the
        // copy is compared with it afterwards.
        const std::optional<JsonValue> original = storedOnDisk(file, c.key);

        // The journal names what was skipped.
        const auto journal = platform::log::testing::captureJournal([&] { AppModel model(caseEnvironment.make()); });
        // Where the journal cannot be captured, only the checks on it are left out and the rest of
        // the case still runs.
        if (journal) {
            bool named = false;
            for (const auto& entry : journal->entries) {
                const auto message = entry.find("MESSAGE");
                // The key and the skipped element have to be in the same message. The key is
                // searched with its quotation marks, so a longer key that contains it does not
                // count. An entry without a MESSAGE field is passed over.
                named =
                    named || (message != entry.end() && message->second.find('"' + c.key + '"') != std::string::npos &&
                              message->second.find(c.skippedInTheJournal) != std::string::npos);
            }
            EXPECT_TRUE(named) << journal->entries.size() << " entries; " << journal->standardError;
            for (const auto& entry : journal->entries) {
                const auto message = entry.find("MESSAGE");
                if (message != entry.end()) {
                    // The character itself may not reach the journal in any entry, because it
                    // would reverse the order in which the rest of the line is shown.
                    EXPECT_EQ(message->second.find("\u202E"), std::string::npos);
                }
            }
        }

        // The controller of the captured launch lived only within its lambda. This second one is
        // kept for the user's changes.
        auto model = std::make_unique<AppModel>(caseEnvironment.make());
        EXPECT_TRUE(c.readsTheRest(*model));
        EXPECT_EQ(model->statusDetail(), c.notice);
        // The launch wrote nothing, and left the list as it was.
        EXPECT_EQ(readFile(file), document);
        // A copy is due only when something stored is about to be replaced, and so far nothing is.
        EXPECT_TRUE(besides(file, "preferences.skipped-").empty());

        c.change(*model);
        const auto copies = besides(file, "preferences.skipped-");
        // This has to stop the test on failure, since the next check takes the first element of
        // the list.
        ASSERT_EQ(copies.size(), 1u);
        // The copy is an object with the one key and its whole old value, readable elements
        // included. In the first case that is
        // {"customVocabularyEntries":["Anna","Bert","Carla","Dora",42]}.
        EXPECT_EQ(platform::foundation::parseJson(readFile(copies.front())),
                  JsonValue(JsonValue::Object{{c.key, *original}}));
        if (c.storedAfterTheChange != JsonValue()) {
            EXPECT_EQ(storedOnDisk(file, c.key), c.storedAfterTheChange);
        } else {
            // The snippets are compared after reading them back, so the check does not depend on
            // the form in which the store keeps them.
            EXPECT_EQ(TextSnippets::loadStored(caseEnvironment.defaults()).snippets, model->textSnippets());
            // The cases stored as a list have one readable snippet, and with the added one that
            // makes 2. The case stored as data has two readable ones, which makes 3.
            EXPECT_EQ(model->textSnippets().size(), original->asArray() ? 2u : 3u);
        }
        // Changed once, copied once.
        c.change(*model);
        EXPECT_EQ(besides(file, "preferences.skipped-").size(), 1u);
    }
}

// Whether any entry of the journal captured while `body` ran names `part`;
// nothing where the journal cannot be captured here.
std::optional<bool> journalNames(const std::function<void()>& body, const std::string& part) {
    const auto journal = platform::log::testing::captureJournal(body);
    // Nothing is different from false here: the caller rejects only false, so a machine without a
    // journal to capture does not fail the test.
    if (!journal) return std::nullopt;
    for (const auto& entry : journal->entries) {
        const auto message = entry.find("MESSAGE");
        if (message != entry.end() && message->second.find(part) != std::string::npos) return true;
    }
    return false;
}

// Settings the interface language is English in, with the platform's
// mirror of it in place, so that nothing needs bringing up to date.
std::string storedSettings(const std::string& members) {
    // `members` comes without braces and without a leading comma. The comma is added only when
    // there is something to follow it, since a trailing one would make the document invalid JSON.
    return R"({"AppleLanguages":["en"],"interfaceLanguage":"en")" + (members.empty() ? "" : "," + members) + "}";
}

// Wraps the JSON text of a list in the form the settings file uses for binary data. For example,
// "[]" becomes {"$type":"data","$base64":"W10="}.
std::string snippetData(const std::string& list) {
    return R"({"$type":"data","$base64":")" + platform::foundation::base64Encoded(list) + R"("})";
}

// Values the launch cannot read, or reads only tidied or resolved: each is
// used as the settings take it, and none is written back.
TEST(AppModelStoredSettingsTest, TheLaunchWritesNothingTheUserDidNotChange) {
    L10n::useResourceFolder(VELMORA_BUILT_RESOURCE_FOLDER);
    using T = GlobalHotKeyTrigger;
    struct Case {
        std::string name;
        std::string stored;
        std::function<bool(const AppModel&)> uses;
    };
    // In the first two cases a text and a number stand where a boolean belongs. Neither is taken
    // as "off", so the shortcut stays on. With both slots on the left control key, push-to-talk is
    // the one that moves, to the left command key.
    const std::vector<Case> cases = {
        {"a shortcut switched off, as text", R"("toggleGlobalHotKeyEnabled":"false")",
         [](const AppModel& model) { return model.toggleHotKeyIsEnabled(); }},
        {"a shortcut switched off, as a number", R"("pushToTalkGlobalHotKeyEnabled":0)",
         [](const AppModel& model) { return model.pushToTalkHotKeyIsEnabled(); }},
        {"an unknown trigger name", R"("toggleGlobalHotKeyTrigger":"capsLock")",
         [](const AppModel& model) { return model.toggleHotKeyTrigger() == T::leftOption; }},
        {"an older single shortcut", R"("globalHotKeyTrigger":"rightOption")",
         [](const AppModel& model) { return model.pushToTalkHotKeyTrigger() == T::rightOption; }},
        {"both slots on one trigger",
         R"("pushToTalkGlobalHotKeyTrigger":"leftControl","toggleGlobalHotKeyTrigger":"leftControl")",
         [](const AppModel& model) { return model.pushToTalkHotKeyTrigger() == T::leftCommand; }},
        {"an unknown appearance and a switch of another kind", R"("appAppearance":"sepia","voiceCommandsEnabled":"no")",
         [](const AppModel& model) {
             // "sepia" falls back to the system's appearance, and the text "no" is not taken as
             // false, so voice commands stay on.
             return model.appearance() == AppAppearance::system && model.voiceCommandsEnabled();
         }},
        {"a vocabulary with blanks and case twins",
         R"("customVocabularyEntries":[" Anna ","anna","","Bert\nBerg","BERT BERG","  "])",
         [](const AppModel& model) {
             // Six stored entries become two. " Anna " loses its blanks, "anna" repeats it in
             // another case, the line break in "Bert\nBerg" becomes a blank, "BERT BERG" repeats
             // that, and the two blank entries are dropped.
             return model.vocabularyEntries() == TextList{"Anna", "Bert Berg"};
         }},
        {"the older vocabulary text", R"("customVocabulary":"Anna, Bert")",
         [](const AppModel& model) {
             return model.vocabularyEntries() == TextList{"Anna", "Bert"};
         }},
        {"spoken forms of no entry",
         R"("customVocabularyEntries":["Anna"],"customVocabularyPronunciations":{"Anna":"ah nah","Gone":"gone"})",
         [](const AppModel& model) {
             // "Gone" is not in the vocabulary, so its form is not used, though it stays in the
             // file.
             return model.vocabularyPronunciations() == TextMap{{"Anna", "ah nah"}};
         }},
        {"snippets with a repeat",
         R"("textSnippetsEntries":)" +
             snippetData(
                 R"([{"replacement":"be right back","shortcut":"brb"},{"replacement":"other","shortcut":"BRB"}])"),
         [](const AppModel& model) {
             // "BRB" counts as the same shortcut as "brb", and the first of the two wins.
             return model.textSnippets() == TextSnippetList{{"brb", "be right back"}};
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::testing::TemporaryDirectory caseFolder;
        AppModelTestEnvironment caseEnvironment(caseFolder.path());
        const fs::path file = caseEnvironment.defaults().fileURL(AppModelTestEnvironment::domainName);
        const std::string document = storedSettings(c.stored);
        writeFile(file, document);

        AppModel model(caseEnvironment.make());
        EXPECT_TRUE(c.uses(model));
        EXPECT_EQ(readFile(file), document);
        // The prefix fits the preferences file itself, so a count of 1 means that it is alone,
        // with neither a file set aside nor a copy next to it.
        EXPECT_EQ(besides(file, "preferences.").size(), 1u) << "nothing beside the file";
    }
}

// What the launch could not read, or used tidied, stays stored through the
// user's changes of other settings; the user's own change of it replaces it,
// a copy kept first, and the journal of the launch names it.
TEST(AppModelStoredSettingsTest, AChangeReplacesOnlyWhatTheUserChangedAndKeepsACopyOfIt) {
    L10n::useResourceFolder(VELMORA_BUILT_RESOURCE_FOLDER);
    using T = GlobalHotKeyTrigger;
    struct Case {
        std::string name;
        std::string key;
        std::string stored;
        // A change of some other setting, which has to leave the value under `key` exactly as it
        // was stored.
        std::function<void(AppModel&)> changeAnother;
        std::function<void(AppModel&)> changeIt;
        // An empty JsonValue stands for a value that is only required to differ from the old one.
        JsonValue storedAfterwards;
    };
    // This serves two cases in opposite roles: as the unrelated change beside the spoken forms,
    // and as the user's own change of the snippets.
    const auto addSnippet = [](AppModel& model) {
        model.setTextSnippets(TextSnippets::adding("omw", "on my way", model.textSnippets()));
    };
    // Selecting no trigger switches a slot off. The stored "false" and 0 were used as "on", so
    // switching off is a real change, and it replaces them with a proper false.
    const std::vector<Case> cases = {
        {"a shortcut switched off, as text", "toggleGlobalHotKeyEnabled", R"("toggleGlobalHotKeyEnabled":"false")",
         [](AppModel& model) { model.setHotKeySelection(T::rightCommand, HotKeySlot::pushToTalk); },
         [](AppModel& model) { model.setHotKeySelection(std::nullopt, HotKeySlot::toggle); }, JsonValue(false)},
        {"a shortcut switched off, as a number", "pushToTalkGlobalHotKeyEnabled",
         R"("pushToTalkGlobalHotKeyEnabled":0)",
         [](AppModel& model) { model.setHotKeySelection(T::rightOption, HotKeySlot::toggle); },
         [](AppModel& model) { model.setHotKeySelection(std::nullopt, HotKeySlot::pushToTalk); }, JsonValue(false)},
        {"an unknown trigger name", "toggleGlobalHotKeyTrigger", R"("toggleGlobalHotKeyTrigger":"capsLock")",
         [](AppModel& model) { model.setHotKeySelection(T::rightCommand, HotKeySlot::pushToTalk); },
         [](AppModel& model) { model.setHotKeySelection(T::rightOption, HotKeySlot::toggle); },
         JsonValue("rightOption")},
        {"an unknown appearance", "appAppearance", R"("appAppearance":"sepia")",
         [](AppModel& model) { model.setShowsMenuBarExtra(false); },
         [](AppModel& model) { model.setAppearance(AppAppearance::dark); }, JsonValue("dark")},
        {"a switch of another kind", "voiceCommandsEnabled", R"("voiceCommandsEnabled":"no")",
         [](AppModel& model) { model.setFillerWordsRemovalEnabled(false); },
         [](AppModel& model) { model.setVoiceCommandsEnabled(false); }, JsonValue(false)},
        {"a vocabulary with blanks and case twins", "customVocabularyEntries",
         R"("customVocabularyEntries":[" Anna ","anna","","Bert"])",
         [](AppModel& model) { model.setAppearance(AppAppearance::dark); },
         [](AppModel& model) { model.addVocabularyEntry("Carla"); },
         JsonValue(JsonValue::Array{"Anna", "Bert", "Carla"})},
        {"spoken forms of no entry", "customVocabularyPronunciations",
         R"("customVocabularyEntries":["Anna"],"customVocabularyPronunciations":{"Anna":"ah nah","Gone":"gone"})",
         addSnippet, [](AppModel& model) { model.setVocabularyPronunciation("an na", "Anna"); },
         JsonValue(JsonValue::Object{{"Anna", "an na"}})},
        {"snippets with a repeat", "textSnippetsEntries",
         R"("textSnippetsEntries":)" +
             snippetData(
                 R"([{"replacement":"be right back","shortcut":"brb"},{"replacement":"other","shortcut":"BRB"}])"),
         [](AppModel& model) { model.addVocabularyEntry("Carla"); }, addSnippet, JsonValue()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::testing::TemporaryDirectory caseFolder;
        AppModelTestEnvironment caseEnvironment(caseFolder.path());
        caseEnvironment.permissionSnapshot.accessibility = true;
        const fs::path file = caseEnvironment.defaults().fileURL(AppModelTestEnvironment::domainName);
        writeFile(file, storedSettings(c.stored));
        const std::optional<JsonValue> original = storedOnDisk(file, c.key);
        // A key that does not match the stored text would be noticed here, before the value is
        // dereferenced further down.
        ASSERT_TRUE(original);

        const auto named = journalNames([&] { AppModel model(caseEnvironment.make()); }, '"' + c.key + '"');
        // Only a journal that was captured and does not name the key fails. A result of nothing,
        // where no journal can be captured, is accepted.
        EXPECT_NE(named, std::optional(false));

        auto model = std::make_unique<AppModel>(caseEnvironment.make());
        model->startRuntime();
        // Work posted by the start of the runtime is run before the changes, so a write hidden in
        // it would show up in the comparison that follows.
        caseEnvironment.executor().runPending();
        c.changeAnother(*model);
        // The unrelated change writes the file. The unreadable value has to come through that
        // write as it was, and not as the tidied or default value the controller is using.
        EXPECT_EQ(storedOnDisk(file, c.key), original);
        EXPECT_TRUE(besides(file, "preferences.skipped-").empty());

        c.changeIt(*model);
        if (c.storedAfterwards != JsonValue()) {
            EXPECT_EQ(storedOnDisk(file, c.key), c.storedAfterwards);
        } else {
            // The exact stored form of the snippets is left open; what counts is that the old
            // value with its repeat has been replaced.
            EXPECT_NE(storedOnDisk(file, c.key), original);
        }
        const auto copies = besides(file, "preferences.skipped-");
        ASSERT_EQ(copies.size(), 1u);
        EXPECT_EQ(platform::foundation::parseJson(readFile(copies.front())),
                  JsonValue(JsonValue::Object{{c.key, *original}}));
    }
}

// A second copy of the program and a hand edit change the settings while
// the program runs: the next change in the dashboard keeps all of theirs.
TEST(AppModelStoredSettingsTest, SettingsChangedElsewhereWhileTheProgramRunsSurviveItsNextChange) {
    L10n::useResourceFolder(VELMORA_BUILT_RESOURCE_FOLDER);
    platform::testing::TemporaryDirectory caseFolder;
    AppModelTestEnvironment caseEnvironment(caseFolder.path());
    const fs::path file = caseEnvironment.defaults().fileURL(AppModelTestEnvironment::domainName);
    writeFile(file, storedSettings(R"("customVocabularyEntries":["Anna"])"));
    AppModel model(caseEnvironment.make());

    // The edit replaces the whole file behind the controller's back. It adds an entry, a language
    // and a key the program does not know, and the running controller still has the older state in
    // memory.
    writeFile(file, storedSettings(R"("customVocabularyEntries":["Anna","Bert"],"dictationLanguage":"fr-FR",)"
                                   R"("dotfilesToolKey":1)"));
    // This write may change only its own key. Writing out the state from the launch would lose
    // "Bert", the language and the unknown key.
    model.setAppearance(AppAppearance::dark);
    // The second copy read the file at its start, as this one did.
    const int status = platform::testing::runInChild([&] {
        try {
            // A store of its own over the same domain and folder, in another process, so the two
            // writers share nothing but the file.
            platform::foundation::UserDefaults second(std::string(AppModelTestEnvironment::domainName),
                                                      caseFolder / "Preferences");
            second.set(JsonValue(false), "fillerWordsRemovalEnabled");
            // A change that did not reach the disk is reported as 1, so a failed write is not
            // mistaken later for a lost one.
            return second.hasUnwrittenChanges() ? 1 : 0;
        } catch (...) {
            return 2;
        }
    });
    ASSERT_EQ(status, 0);
    // The first controller writes again after the second copy did, so the switch stored by that
    // copy has to survive this change as well.
    model.setTextSnippets({{"omw", "on my way"}});

    const JsonValue document = platform::foundation::parseJson(readFile(file));
    // The first three values come from the hand edit, the appearance from the controller's first
    // change, and the switch from the second copy.
    for (const auto& [key, expected] : std::vector<std::pair<std::string, JsonValue>>{
             {"customVocabularyEntries", JsonValue(JsonValue::Array{"Anna", "Bert"})},
             {"dictationLanguage", JsonValue("fr-FR")},
             {"dotfilesToolKey", JsonValue(1)},
             {"appAppearance", JsonValue("dark")},
             {"fillerWordsRemovalEnabled", JsonValue(false)},
         }) {
        // The key has to be there before its value is dereferenced in the next check.
        ASSERT_TRUE(document.find(key)) << key;
        EXPECT_EQ(platform::foundation::writeJson(*document.find(key)), platform::foundation::writeJson(expected))
            << key;
    }
    EXPECT_TRUE(document.find("textSnippetsEntries"));
}

// Settings another writer stores while the program runs (by hand, say)
// reach the controller once the store has taken them in: each follows what
// is stored now, a removed vocabulary leaves the list, a language nothing
// here transcribes stays unused, and while a dictation runs the changes
// wait for its end.
TEST(AppModelStoredSettingsTest, SettingsWrittenByHandWhileTheProgramRunsReachIt) {
    L10n::useResourceFolder(VELMORA_BUILT_RESOURCE_FOLDER);
    platform::testing::TemporaryDirectory caseFolder;
    AppModelTestEnvironment caseEnvironment(caseFolder.path());
    const fs::path file = caseEnvironment.defaults().fileURL(AppModelTestEnvironment::domainName);
    // This is appended to each text below and carries no comma at its end, so it has to stay the
    // last member.
    const std::string explicitly = R"("dictationLanguageWasExplicitlySelected":true)";
    writeFile(file,
              storedSettings(R"("customVocabularyEntries":["Anna","Bert"],"dictationLanguage":"en-US",)" + explicitly));
    AppModel model(caseEnvironment.make());
    // These two stop the test on failure, because the edits below are judged by how they differ
    // from this starting point.
    ASSERT_EQ(model.languageIdentifier(), "en-US");
    ASSERT_EQ(model.vocabularyEntries(), (TextList{"Anna", "Bert"}));

    // `stored` describes the complete settings after the edit and not a difference, so a key left
    // out of it counts as removed.
    struct Edit {
        const char* name;
        std::string stored;
        std::function<bool()> followed;
    };
    // The edits build on each other and their order matters. The second expects the language the
    // first one set, because "qaa-QM" is not used, and the fourth brings back a vocabulary after
    // the third removed it.
    const Edit edits[] = {
        {"the dictation language",
         R"("customVocabularyEntries":["Anna","Bert"],"dictationLanguage":"velmora-auto",)" + explicitly,
         [&] { return model.languageIdentifier() == "velmora-auto"; }},
        {"a language nothing here transcribes",
         R"("customVocabularyEntries":["Anna","Bert"],"dictationLanguage":"qaa-QM",)" + explicitly,
         [&] { return model.languageIdentifier() == "velmora-auto"; }},
        {"the vocabulary removed", R"("dictationLanguage":"velmora-auto",)" + explicitly,
         [&] { return model.vocabularyEntries().empty() && !model.showsCustomWordsBoost(); }},
        {"a vocabulary and a snippet added, the clean-up switches turned",
         R"("customVocabularyEntries":["Carl"],"textSnippetsEntries":[{"shortcut":"brb","replacement":"Be right back."}],)"
         R"("voiceCommandsEnabled":false,"fillerWordsRemovalEnabled":false,"dictationLanguage":"velmora-auto",)" +
             explicitly,
         [&] {
             return model.vocabularyEntries() == TextList{"Carl"} && model.textSnippets().size() == 1 &&
                    !model.voiceCommandsEnabled() && !model.fillerWordsRemovalEnabled();
         }},
    };
    for (const Edit& edit : edits) {
        SCOPED_TRACE(edit.name);
        writeFile(file, storedSettings(edit.stored));
        // The store first takes in the file and returns the keys that changed, then the controller
        // follows those keys. Without the first step it would still be given the old values.
        model.takeHandEditedSettings(caseEnvironment.defaults().takeChangesFromFile());
        EXPECT_TRUE(edit.followed());
    }
    // Of the four edits only the third removes the vocabulary, so one copy is expected after all
    // of them.
    EXPECT_EQ(besides(file, "preferences.removed-").size(), 1u) << "the removed vocabulary was not copied";

    // During a dictation the language and vocabulary are locked, as in the
    // dashboard; the change comes once it has ended.
    model.setPhase(DictationPhase::recording);
    writeFile(file, storedSettings(R"("customVocabularyEntries":["Dora"],"dictationLanguage":"en-US",)" + explicitly));
    // The store has the new values from here on, but the controller holds them back, so the checks
    // below still find what the last edit left: the automatic language and "Carl".
    model.takeHandEditedSettings(caseEnvironment.defaults().takeChangesFromFile());
    EXPECT_EQ(model.languageIdentifier(), "velmora-auto");
    EXPECT_EQ(model.vocabularyEntries(), (TextList{"Carl"}));
    model.setPhase(DictationPhase::delivered);
    // The end of the dictation alone brings the waiting values in; the file is not taken in a
    // second time.
    EXPECT_EQ(model.languageIdentifier(), "en-US");
    EXPECT_EQ(model.vocabularyEntries(), (TextList{"Dora"}));
    // Taking in what the program itself stored changes nothing.
    model.setVocabularyEntries({"Dora", "Emil"});
    // The controller has just written this change itself. If its key were returned here, the
    // program would treat its own writes as edits by someone else.
    EXPECT_EQ(caseEnvironment.defaults().takeChangesFromFile(), std::set<std::string>{});
}

// The notice names the file set aside by its whole name, readably also
// where the folder's name is no UTF-8.
TEST(AppModelStoredSettingsTest, TheNoticeNamesAFileSetAsideReadablyWhateverItsFoldersName) {
    L10n::useResourceFolder(VELMORA_BUILT_RESOURCE_FOLDER);
    platform::testing::TemporaryDirectory caseFolder;
    // The bytes ff and fe do not occur in valid UTF-8. The escape for the second one ends at "H"
    // because that is no hexadecimal digit; a letter from A to F in its place would be read as
    // part of it.
    AppModelTestEnvironment caseEnvironment(caseFolder / "Anna\xff\xfeHome");
    const fs::path file = caseEnvironment.defaults().fileURL(AppModelTestEnvironment::domainName);
    writeFile(file, R"({"interfaceLanguage":"en",)");

    AppModel model(caseEnvironment.make());
    const auto setAside = caseEnvironment.defaults().setAsideFile();
    // Both the report and the new name within it are dereferenced below.
    ASSERT_TRUE(setAside && setAside->setAsideAs);
    const std::optional<std::string> notice = model.settingsNotice();
    ASSERT_TRUE(notice);
    EXPECT_TRUE(platform::foundation::isValidUtf8(*notice)) << *notice;
    std::string readable = setAside->setAsideAs->string();
    // Each of the two invalid bytes is expected as one replacement character, so the readable name
    // differs from the real path only at this place. The path itself keeps its raw bytes, as a
    // file can be opened only by those.
    readable.replace(readable.find("\xff\xfe"), 2, "\uFFFD\uFFFD");
    EXPECT_NE(notice->find(readable), std::string::npos) << *notice;
    // The status line shows the same text as the notice, so the readable form reaches both.
    EXPECT_EQ(model.statusDetail(), *notice);
}

// Adds nothing to AppModelDictationTest; the tests need its recording and transcription helpers
// because they follow the vocabulary through whole dictations.
class AppModelLargeVocabularyTest : public AppModelDictationTest {};

TEST_F(AppModelLargeVocabularyTest, AHundredThousandEntriesAreUsedAsFarAsTheSettingsAllowAndStayStored) {
    JsonValue::Array stored;
    for (int index = 0; index < 100000; ++index) stored.emplace_back("word" + std::to_string(index));
    environment.defaults().set(JsonValue(stored), CustomVocabulary::entriesKey);
    // One form belongs to an entry within the limit and one to an entry far beyond it, which tells
    // apart what is used and what is merely kept.
    environment.defaults().set(std::map<std::string, std::string>{{"word1", "werd one"}, {"word99999", "last one"}},
                               CustomVocabulary::pronunciationsKey);
    const fs::path file = environment.defaults().fileURL(AppModelTestEnvironment::domainName);

    auto model = makeDictatingModel();
    // The size is checked first, since `front` and `back` may not be called on an empty list. The
    // 250 entries in use are word0 to word249.
    ASSERT_EQ(model->vocabularyEntries().size(), CustomVocabulary::maximumEntryCount);
    EXPECT_EQ(model->vocabularyEntries().front(), "word0");
    EXPECT_EQ(model->vocabularyEntries().back(), "word249");
    EXPECT_EQ(model->vocabularyPronunciations(), (TextMap{{"word1", "werd one"}}));
    // The notice gives the entries in use and those left over: 100000 - 250 = 99750.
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
    // The limit is 64 << 10, or 65536 bytes. The whole list would need over 500000 bytes for its
    // words alone, so a record that held all of it could not pass.
    EXPECT_LT(fs::file_size(folders.front() / "metadata.json"), std::uintmax_t{64} << 10);
    toggleAndWait(*model);
    // The dictation has to be over before the list is changed, because the vocabulary is locked
    // while one runs.
    settle();

    // A change of the list keeps the entries left unused, and their spoken
    // forms.
    model->removeVocabularyEntry("word0");
    const auto afterRemoval = storedOnDisk(file, CustomVocabulary::entriesKey);
    ASSERT_TRUE(afterRemoval && afterRemoval->asArray());
    // One of 100000 entries is gone. Writing back only the list in use would leave about 250 and
    // lose the rest of the user's words.
    ASSERT_EQ(afterRemoval->asArray()->size(), 99999u);
    EXPECT_EQ(afterRemoval->asArray()->front(), JsonValue("word1"));
    EXPECT_EQ(afterRemoval->asArray()->back(), JsonValue("word99999"));
    EXPECT_EQ(storedOnDisk(file, CustomVocabulary::pronunciationsKey),
              JsonValue(JsonValue::Object{{"word1", "werd one"}, {"word99999", "last one"}}));
    // The addition is accepted although the file holds far more than 250 entries, so the length of
    // the stored list does not block it. The stored count goes from 99999 back to 100000.
    EXPECT_TRUE(
        std::holds_alternative<CustomVocabulary::AdditionResult::Added>(model->addVocabularyEntry("Zed").value));
    EXPECT_EQ(model->vocabularyEntries().size(), CustomVocabulary::maximumEntryCount);
    EXPECT_EQ(storedOnDisk(file, CustomVocabulary::entriesKey)->asArray()->size(), 100000u);
}

// A list longer than the settings allow, given to the published list as a
// binding may, is used by a dictation only as far as the settings would use
// it: the transcription and the insertion see at most 250 entries, each
// within its length limit.
TEST_F(AppModelLargeVocabularyTest, ADictationUsesNoMoreOfAListThanTheSettingsWould) {
    // The first entry is an "e" with 5000 combining accents, which looks like a single character
    // but takes 10001 bytes. It is there to show that such an entry does not slip under the length
    // limit.
    TextList list{"e" + [] {
        std::string marks;
        for (int index = 0; index < 5000; ++index) marks += "\u0301";
        return marks;
    }()};
    for (int index = 0; index < 300; ++index) list.push_back("word" + std::to_string(index));
    // Of the 301 entries the first is dropped for its length, and the limit then leaves word0 to
    // word249. The two checks below pin this down, so the expectation does not rest on the
    // function alone.
    const TextList used = CustomVocabulary::entriesInUse(list);
    ASSERT_EQ(used.size(), CustomVocabulary::maximumEntryCount);
    ASSERT_EQ(used.front(), "word0");

    // The transcription and the insertion may report from other threads than the one that runs the
    // test, so both results are guarded by one mutex.
    std::mutex seenMutex;
    std::optional<TextList> transcribedWith;
    std::optional<TextList> insertedWith;
    insertText = [&](const std::string&, const TargetSnapshot&, const std::optional<InsertionAdaptation>& adaptation) {
        std::lock_guard guard(seenMutex);
        // A missing adaptation is recorded as an empty list. The wait below then still ends, and
        // the comparison shows the difference instead of a timeout.
        insertedWith = adaptation ? adaptation->vocabulary : TextList{};
        return InsertionOutcome::axDirect();
    };
    auto model = makeDictatingModel([&](AppModelEnvironment& made) {
        // The previous route is copied into the lambda before the assignment replaces it. Calling
        // `made.routeTranscription` from inside would make the function call itself.
        made.routeTranscription = [&, route = made.routeTranscription](const fs::path& url, const std::string& locale,
                                                                       const std::vector<std::string>& vocabulary,
                                                                       std::stop_token stop) {
            {
                std::lock_guard guard(seenMutex);
                transcribedWith = vocabulary;
            }
            // The lock was released at the end of the block above, so the transcription does not
            // hold up the test's own look at the results.
            return route(url, locale, vocabulary, stop);
        };
    });
    // The list goes in at full length, including the entry that is too long. Cutting it down is
    // left to the dictation.
    model->setVocabularyEntries(list);
    toggleAndWait(*model);
    toggleAndWait(*model);
    // The insertion comes after the transcription, so once it has been seen both results are
    // there. The lock is taken anew for each look and is free in between for the callbacks.
    ASSERT_TRUE(pumpUntil([&] {
        std::lock_guard guard(seenMutex);
        return insertedWith.has_value();
    }));
    settle();
    // The lock is taken only after the remaining work has settled, since a callback that needed it
    // during that time would wait for this thread.
    std::lock_guard guard(seenMutex);
    EXPECT_EQ(transcribedWith, std::optional(used));
    EXPECT_EQ(insertedWith, std::optional(used));
}

} // namespace
} // namespace velmora::testing
