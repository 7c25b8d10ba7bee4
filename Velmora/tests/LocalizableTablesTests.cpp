/*
 * Reads the string tables of the built application and checks them against the keys the code looks
 * up, against the English table and against the writing rules of each language. The parameterized
 * tests run once for each code from `shippedLanguageCodes`. The table checks parse the files
 * themselves through `shippedTable`, so a missing entry shows as missing instead of being covered
 * by a fallback text. The plural and formatting tests go through `L10n` instead, and must give it
 * the resource folder before their first lookup. The small scanners for placeholders and scripts
 * have tests of their own, because a scanner that finds nothing would let every table pass.
 */
#include "Velmora/Localization/L10n.h"
#include "Velmora/tests/OtherPlatformNames.h"
#include "platform/foundation/StringsTable.h"
#include "platform/testing/TestFiles.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <map>
#include <regex>
#include <set>

namespace velmora {
namespace {

using testing::otherPlatformNamesIn;

// Keys the application's code looks up.
const std::vector<std::string> usedKeys = {
    "interface.language.system",
    "vocabulary.soundsLike.placeholder",
    "vocabulary.soundsLike.help",
    "phase.idle",
    "phase.arming",
    "phase.recording",
    "phase.captured",
    "phase.transcribing",
    "phase.transcribed",
    "phase.inserting",
    "phase.delivered",
    "phase.recoverable",
    "phase.cancelled",
    "common.copied",
    "status.copied_paste",
    "delivery.paste_unverified",
    "delivery.inserted_and_copied",
    "status.too_short_retry",
    "status.no_audio_mic",
    "status.recording_finalize_failed",
    "status.history_saved",
    "history.status.inserted",
    "status.recording_finished_with_error",
    "error.unexpected",
    "hotkey.space",
    "hotkey.left",
    "hotkey.right",
    "hotkey.alone",
    "hotkey.key.ctrl",
    "hotkey.key.alt",
    "hotkey.key.super",
    "hotkey.key.shift",
    "hotkey.key.insert",
    "phase.error",
    "phase.hotkey_missing",
    "status.start_dictation",
    "status.stop_dictation",
    "status.audio_saving",
    "status.cancelled",
    "status.slow_drive",
    "status.recording_held_in_memory",
    "status.recording_kept_in_runtime_folder",
    "status.recording_memory_full",
    "status.history_drive_without_locks",
    "status.history_guarded_in_session",
    "status.history_unguarded",
    "status.computer_busy",
    "status.storage_prepare_failed",
    "common.off",
    "hotkey.toggle_template",
    "hotkey.toggle_only_template",
    "hotkey.hold_only_template",
    "hotkey.disabled",
    "error.storage_full",
    "error.audio_unstable",
    "error.recording_start",
    "error.transcription_failed",
    "status.microphone_preparing",
    "status.start_cancelled",
    "status.previous_processing",
    "status.previous_audio_finishing",
    "status.recovery_processing",
    "status.legacy_remove",
    "status.language_not_ready",
    "status.language_preparing",
    "local_speech.setup.preparing",
    "local_speech.setup.required",
    "status.speak_key",
    "status.speak_release",
    "status.audio_finalizing",
    "status.microphone_stalled_saving",
    "status.processing",
    "status.model_preparing",
    "status.inserting_safely",
    "status.copy_interrupted",
    "status.history_copy_failed",
    "status.recording_recoverable",
    "settings.set_aside",
    "settings.unreadable",
    "settings.values_skipped",
    "settings.values_too_long",
    "settings.vocabulary_unused",
    "app.already_running",
    "app.already_running_elsewhere",
    "app.waiting_for_quit",
    "app.still_quitting",
    "app.earlier_version_running",
    "app.replace_earlier_version",
    "app.replace_older_version",
    "app.replace_other_build",
    "app.later_version_running",
    "app.replace",
    "app.earlier_launch_ended",
    "error.too_many_open_files",
    "status.history_folder_blocked",
    "status.history_folder_denied",
};

// Parses the file anew on each call, so the tests keep the result in a local variable. The code is
// the folder's name: "de" reads de.lproj/Localizable.strings. The transparent comparator lets a
// lookup take a string view or a literal without building a string.
std::map<std::string, std::string, std::less<>> shippedTable(std::string_view code) {
    const std::filesystem::path path =
        std::filesystem::path(VELMORA_BUILT_RESOURCE_FOLDER) / (std::string(code) + ".lproj") / "Localizable.strings";
    return platform::foundation::parseStringsTable(platform::testing::readFile(path));
}

// The code of every interface language the user can choose.
std::vector<std::string> shippedLanguageCodes() {
    // These codes serve both as folder names for `shippedTable` and as test names, so `system`,
    // which picks no table by its own name, stays out.
    std::vector<std::string> codes;
    for (InterfaceLanguage language : allInterfaceLanguages) {
        if (language != InterfaceLanguage::system) codes.emplace_back(rawValue(language));
    }
    return codes;
}

// The parameter is a language code. The suite is instantiated further down from
// `allInterfaceLanguages`, so a language added there runs through every test of this fixture
// without a change here.
class ShippedTable : public ::testing::TestWithParam<std::string> {};

// `usedKeys` is kept by hand and so can hold keys that the source scan below does not match, such
// as "vocabulary.soundsLike.help" with its capital letter.
TEST_P(ShippedTable, ReadsAndHoldsEveryKeyTheCodeUses) {
    const auto table = shippedTable(GetParam());
    for (const std::string& key : usedKeys) {
        auto entry = table.find(key);
        // The lines below dereference the entry, so a missing key has to end the test here. The
        // tests of the other languages still run.
        ASSERT_NE(entry, table.end()) << key;
        EXPECT_NE(entry->second, key) << key;
        EXPECT_FALSE(entry->second.empty()) << key;
    }
}

// Texts in the sources that look like keys of a table's namespace but name
// something else (accessibility identifiers of controls).
const std::set<std::string> nonKeyLiterals = {
    "dashboard.check_updates",
    "dashboard.custom_words_boost",
    "dashboard.custom_words_boost.cancel",
    "dashboard.custom_words_boost.delete",
    "dashboard.custom_words_boost.resume",
    "dashboard.filler_words",
    "dashboard.inline_status",
    "dashboard.launch_at_login",
    "dashboard.launch_at_login_dismiss",
    "dashboard.launch_at_login_error",
    "dashboard.launch_at_login_open_settings",
    "dashboard.launch_at_login_prompt",
    "dashboard.launch_at_login_status",
    "dashboard.primary_action",
    "dashboard.update_status",
    "dashboard.version",
    "onboarding.accessibility.request",
    "onboarding.card",
    "onboarding.divider",
    "onboarding.heading",
    "onboarding.launch_at_login",
    "onboarding.microphone.request",
    "onboarding.permission_status",
    "onboarding.primary_action",
    "onboarding.scroll",
    "onboarding.skip",
    "onboarding.speech",
    "onboarding.speech.request",
    "onboarding.step",
    "onboarding.summary_action",
    "onboarding.summary_detail",
    "onboarding.summary_row",
    "onboarding.summary_symbol",
    "onboarding.try_it.badge",
    "onboarding.try_it.dictate",
    "onboarding.try_it.field",
    "onboarding.try_it.hotkey_instruction",
    "onboarding.try_it.key",
    "onboarding.try_it.no_shortcuts_hint",
    "onboarding.try_it.progress",
    "onboarding.try_it.progress_text",
    "onboarding.try_it.setup",
    "onboarding.try_it.setup_symbol",
    "onboarding.try_it.speech_ready",
    "onboarding.view",
    "snippets.add",
    "snippets.replacement_input",
    "snippets.shortcut_input",
    "snippets.voice_commands",
};

// Collects the quoted, dotted texts of the sources whose first part is also the first part of some
// English key, and reports those the English table lacks. A new identifier that shares such a
// first part without being a key belongs in `nonKeyLiterals`, or it is reported as missing.
TEST(LocalizableTables, EveryKeyLiteralOfTheSourcesIsInTheEnglishTable) {
    const auto english = shippedTable("en");
    std::set<std::string> namespaces;
    // "phase.idle" yields "phase". A key without a dot yields the whole key, since `find` then
    // returns npos and `substr` takes everything.
    for (const auto& [key, text] : english) namespaces.insert(key.substr(0, key.find('.')));

    // Group 1 is the first part and group 2 the rest with its dots: "status.too_short_retry" gives
    // "status" and ".too_short_retry". Both quotes are part of the match, so a text with a space,
    // a capital letter or no dot at all is passed over.
    const std::regex literal(R"re("([a-z][a-z0-9_]*)((?:\.[a-z0-9_]+)+)")re");
    std::vector<std::string> missing;
    // Counts the literals compared with the table. Without it, a wrong folder or a pattern that
    // matches nothing would leave `missing` empty and the test would pass.
    std::size_t checked = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(VELMORA_SOURCE_FOLDER)) {
        const std::filesystem::path& path = entry.path();
        if (!entry.is_regular_file() || (path.extension() != ".cpp" && path.extension() != ".h")) continue;
        bool inTests = false;
        // Compares whole path components, so a folder named tests is left out at any depth, while
        // a file whose name merely contains the word is still read.
        for (const auto& part : path) inTests = inTests || part == "tests";
        if (inTests) continue;
        // The regex iterators point into this string, so it must be a named variable that outlives
        // the loop.
        const std::string source = platform::testing::readFile(path);
        for (auto match = std::sregex_iterator(source.begin(), source.end(), literal); match != std::sregex_iterator();
             ++match) {
            // Drops dotted texts of other kinds, such as file names, unless their first part
            // happens to be one of the table's.
            if (!namespaces.contains((*match)[1].str())) continue;
            const std::string key = (*match)[1].str() + (*match)[2].str();
            if (nonKeyLiterals.contains(key)) continue;
            ++checked;
            // Collected rather than asserted, so that one run lists every missing key. A key
            // missing in two places is listed for both.
            if (!english.contains(key)) missing.push_back(key + " (" + path.filename().string() + ")");
        }
    }
    EXPECT_GT(checked, 20u) << "the scan found the sources";
    EXPECT_TRUE(missing.empty()) << ::testing::PrintToString(missing);
}

// The placeholders of a text: the kind of argument each position takes
// ('@' any value, 'i' a whole number, 'f' a floating-point number).
std::map<int, char> placeholderSignature(const std::string& text) {
    // Ordered by position and not by place in the text, so a translation may swap its arguments:
    // "%2$@ before %1$@" has the same signature as "%1$@ before %2$@".
    std::map<int, char> signature;
    // Numbers the placeholders that state no position of their own. Those that do state one leave
    // this counter alone.
    int next = 1;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') continue;
        std::size_t j = i + 1;
        if (j < text.size() && text[j] == '%') {
            // Moves to the second percent sign, and the loop's increment then passes it. "100%%"
            // so adds nothing, and the second sign of "%%d" is not taken for the start of "%d".
            i = j;
            continue;
        }
        int position = 0;
        // Digits are a position only when a '$' follows. In "%1$lld" the position is 1 and reading
        // goes on after the '$'; in "%5d" the digits are a width, `position` stays 0 and the loops
        // below skip them.
        std::size_t digits = j;
        while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits]))) ++digits;
        if (digits > j && digits < text.size() && text[digits] == '$') {
            position = std::stoi(text.substr(j, digits - j));
            j = digits + 1;
        }
        while (j < text.size() && std::string_view("-+ 0#.").find(text[j]) != std::string_view::npos) ++j;
        while (j < text.size() && (std::isdigit(static_cast<unsigned char>(text[j])) || text[j] == '.')) ++j;
        while (j < text.size() && std::string_view("hlqzjtL").find(text[j]) != std::string_view::npos) ++j;
        // The text ended inside a placeholder, as in "50%" with nothing after it. No kind can be
        // read, so nothing is recorded.
        if (j >= text.size()) break;
        // An unlisted conversion keeps '?' and still takes its position, so it differs from the
        // known kinds. Flags, width, precision and length were skipped before this, which makes
        // "%d" and "%lld" equal. A single percent sign in running text is read as a placeholder
        // too: in "5% of" the space counts as a flag and the 'o' as a whole number.
        char kind = '?';
        if (text[j] == '@') kind = '@';
        if (std::string_view("diuoxXc").find(text[j]) != std::string_view::npos) kind = 'i';
        if (std::string_view("fFeEgGaA").find(text[j]) != std::string_view::npos) kind = 'f';
        // `next` advances only when no position was given: "%@ and %.1f" becomes 1 '@', 2 'f'. A
        // position used twice keeps the kind of its last use.
        signature[position > 0 ? position : next++] = kind;
        i = j;
    }
    return signature;
}

TEST(LocalizableTables, PlaceholderSignatureReadsPositionsAndKinds) {
    EXPECT_EQ(placeholderSignature("Step %1$lld of %2$lld, 100%%"), (std::map<int, char>{{1, 'i'}, {2, 'i'}}));
    EXPECT_EQ(placeholderSignature("%2$@ before %1$@"), (std::map<int, char>{{1, '@'}, {2, '@'}}));
    EXPECT_EQ(placeholderSignature("%@ and %.1f"), (std::map<int, char>{{1, '@'}, {2, 'f'}}));
    // The same position with another kind must differ, or a translation could take a number where
    // English passes a text.
    EXPECT_NE(placeholderSignature("%@"), placeholderSignature("%d"));
}

// A text equal to its key would be taken for a missing one and fall back to
// English; an empty one would leave a blank label.
TEST_P(ShippedTable, HasEveryEnglishKeyWithTheSamePlaceholdersAndNoOther) {
    // The English table runs through this as well. Compared with itself its placeholders cannot
    // differ, but its texts are still checked for being empty or equal to their key.
    const auto english = shippedTable("en");
    const auto table = shippedTable(GetParam());
    for (const auto& [key, text] : english) {
        auto entry = table.find(key);
        if (entry == table.end()) {
            // Records the failure and goes on, so one run names every key the language lacks.
            ADD_FAILURE() << key << " missing";
            continue;
        }
        EXPECT_EQ(placeholderSignature(entry->second), placeholderSignature(text)) << key << ": " << entry->second;
        EXPECT_NE(entry->second, key);
        EXPECT_FALSE(entry->second.empty()) << key;
    }
    // The other direction: finds keys left behind in a translation after English dropped or
    // renamed them.
    for (const auto& [key, text] : table) EXPECT_TRUE(english.contains(key)) << key << " not in en";
}

// `nonLatinLetters` yields just the last two. `latin` serves as the expected script of a table,
// and since no letter is ever reported with it, any Cyrillic or Greek letter in such a table
// fails.
enum class Script { latin, cyrillic, greek };

// The script of each letter of a UTF-8 text that is not a Latin one.
std::vector<Script> nonLatinLetters(std::string_view text) {
    std::vector<Script> scripts;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // The first byte tells the length of the character. Longer characters such as the dash "–"
        // are stepped over whole, so their later bytes are not mistaken for first bytes. This
        // relies on the text being valid UTF-8.
        std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        // Two bytes suffice, as they reach up to U+07FF and both ranges lie below that. The second
        // test keeps a text cut off in mid-character from being read past its end.
        if (length == 2 && i + 1 < text.size()) {
            // "П" is the bytes D0 9F: 0x10 shifted by six is 0x400, plus 0x1F gives U+041F, which
            // is Cyrillic. An accented Latin letter such as "ç", U+00E7, falls in neither range.
            const char32_t point = ((lead & 0x1Fu) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3Fu);
            if (point >= 0x0400 && point <= 0x04FF) scripts.push_back(Script::cyrillic);
            if (point >= 0x0370 && point <= 0x03FF) scripts.push_back(Script::greek);
        }
        i += length;
    }
    return scripts;
}

// Texts a language shares with English or German as its own words.
const std::map<std::string, std::set<std::string>, std::less<>> ownWordsSharedWithEnglishOrGerman = {
    {"cs", {"Mikrofon"}},
    {"da", {"System", "Problem", "Mikrofon"}},
    {"de", {"Details", "System", "Problem"}},
    {"en", {"Details", "System", "Problem"}},
    {"et", {"Mikrofon"}},
    {"hr", {"Problem", "Mikrofon"}},
    {"hu", {"Mikrofon"}},
    {"nl", {"Details", "Later", "Links", "Rechts", "Automatisch"}},
    {"pl", {"Problem", "Mikrofon"}},
    {"sl", {"Mikrofon"}},
    {"sv", {"System", "Problem", "Mikrofon"}},
    {"tr", {"Mikrofon"}},
};

// Every text names this computer and its own settings, not another
// platform's, and is written in the table's language: in its script, and
// not copied over from the English or German table.
TEST_P(ShippedTable, NamesNoOtherPlatformAndIsWrittenInItsOwnLanguage) {
    const std::string code = GetParam();
    const auto table = shippedTable(code);
    const auto english = shippedTable("en");
    const auto german = shippedTable("de");
    // Codes not named here count as Latin. A new Cyrillic or Greek table has to be added, or each
    // of its letters fails the comparison with `script` below.
    const Script script = code == "bg" || code == "ru" || code == "uk" ? Script::cyrillic
                          : code == "el"                               ? Script::greek
                                                                       : Script::latin;
    // Many languages have no entry, so this may be the end iterator and is compared with it before
    // use.
    const auto shared = ownWordsSharedWithEnglishOrGerman.find(code);
    // Taken out before looking for Latin words, because "%1$lld" would otherwise count as one
    // through its "lld".
    const std::regex placeholder(R"re(%(\d+\$)?[-+ 0#]*\d*(\.\d+)?(hh|h|ll|l|q|z|j|t|L)?[@diuoxXcfFeEgGaA])re");
    const std::regex latinWord("[A-Za-z]{2,}");
    for (const auto& [key, text] : table) {
        EXPECT_TRUE(otherPlatformNamesIn(text).empty())
            << code << " " << key << ": " << text << " names " << ::testing::PrintToString(otherPlatformNamesIn(text));
        // Keys are named as their caps print them, in every language.
        if (key.starts_with("hotkey.key.")) continue;

        const std::vector<Script> letters = nonLatinLetters(text);
        // Catches a Greek letter in a Russian text as well as a Cyrillic one in a Polish text.
        // Latin letters are not reported, since key names and the application's name may stand in
        // any language.
        for (Script letter : letters) EXPECT_EQ(letter, script) << code << " " << key << ": " << text;
        // A text in another script may hold Latin words, but not consist of them alone. "Нажмите
        // Alt+Space" passes because it has Cyrillic letters; "Settings" in the Russian table
        // fails. A text that is empty once its placeholders, "Velmora" and "OK" are removed passes
        // too.
        if (script != Script::latin) {
            std::string words = std::regex_replace(text, placeholder, "");
            for (const char* name : {"Velmora", "OK"}) {
                for (auto at = words.find(name); at != std::string::npos; at = words.find(name))
                    words.erase(at, std::string_view(name).size());
            }
            if (std::regex_search(words, latinWord)) {
                EXPECT_FALSE(letters.empty()) << code << " " << key << ": " << text;
            }
        }

        // The whole text must equal the shared word: "System" is excused for Swedish, but a longer
        // sentence copied from English that contains it is not.
        const bool isOwnWord = text == "OK" || text == "Velmora" ||
                               (shared != ownWordsSharedWithEnglishOrGerman.end() && shared->second.contains(text));
        if (isOwnWord) continue;
        // Each of the two source tables is spared the comparison with itself, yet English is still
        // compared with German and German with English. That is why "System" and "Problem" are
        // listed for both. A key absent from the table compared with is no failure here, as the
        // key test above reports it.
        if (code != "en") {
            const auto inEnglish = english.find(key);
            EXPECT_FALSE(inEnglish != english.end() && inEnglish->second == text)
                << code << " " << key << " is the English text: " << text;
        }
        if (code != "de") {
            const auto inGerman = german.find(key);
            EXPECT_FALSE(inGerman != german.end() && inGerman->second == text)
                << code << " " << key << " is the German text: " << text;
        }
    }
}

TEST(LocalizableTables, TheScanFindsOtherPlatformsAndStrayLanguages) {
    EXPECT_EQ(otherPlatformNamesIn("auf diesem Mac"), std::vector<std::string>{"Mac"});
    // One hit and not two: "Apple" inside "Apples" is followed by a letter and does not count as a
    // word, so the longer form is listed by itself.
    EXPECT_EQ(otherPlatformNamesIn("Apples lokale Erkennung"), std::vector<std::string>{"Apples"});
    EXPECT_EQ(otherPlatformNamesIn("Open System Settings"), std::vector<std::string>{"System Settings"});
    // A key symbol does not begin with an ASCII letter, so it counts wherever it stands, without
    // the test for word boundaries.
    EXPECT_EQ(otherPlatformNamesIn("Press \u2318 Space"), std::vector<std::string>{"\u2318"});
    EXPECT_TRUE(otherPlatformNamesIn("Macros stay on this computer").empty());
    // The search respects case, so the ordinary words in lower case stay allowed.
    EXPECT_TRUE(otherPlatformNamesIn("Open the system settings").empty());
    EXPECT_EQ(nonLatinLetters("Ctrl+Пробел"), (std::vector<Script>(6, Script::cyrillic)));
    EXPECT_EQ(nonLatinLetters("Διάστημα").size(), 8u);
    // The dash has three bytes and "ç" two, so both ways past the ranges are covered.
    EXPECT_TRUE(nonLatinLetters("Leertaste – Espaço").empty());
}

// Counts are said by the language's own plural rules: every table's plural
// texts are patterns its language reads, each message naming the count.
TEST_P(ShippedTable, PluralTextsNameEveryCountInTheirOwnForm) {
    L10n::useResourceFolder(VELMORA_BUILT_RESOURCE_FOLDER);
    // The parameter came from `rawValue`, so reading it back must give a language; the result is
    // dereferenced without a check.
    const InterfaceLanguage language = *interfaceLanguageFromRawValue(GetParam());
    for (const char* key : {"settings.values_skipped", "settings.values_too_long"}) {
        std::set<std::string> messages;
        // Chosen to reach different plural forms. In Russian 1, 21 and 101 share one form, 2, 3
        // and 22 another, and 5 and 11 a third; Slovenian has a form of its own for 2.
        for (const std::int64_t count : {1, 2, 3, 5, 11, 21, 22, 101}) {
            const std::string text = L10n::plural(key, language, count);
            EXPECT_NE(text.find(std::to_string(count)), std::string::npos) << GetParam() << " " << key << ": " << text;
            // A brace or percent sign left in the message means that a pattern was shown without
            // being filled in.
            EXPECT_EQ(text.find_first_of("{}%"), std::string::npos) << GetParam() << " " << key << ": " << text;
            // Replacing the number leaves the wording alone to be compared: "1 stored entry" and
            // "2 stored entries" become "N stored entry" and "N stored entries". With the numbers
            // left in, the eight messages would differ anyway and the check below would prove
            // nothing.
            messages.insert(std::regex_replace(text, std::regex("[0-9]+"), "N"));
        }
        // One entry is said otherwise than many, in every language.
        EXPECT_GT(messages.size(), 1u) << GetParam() << " " << key;
    }
    // Asks for English whatever the parameter is, so these exact texts are checked again in each
    // language's run.
    EXPECT_EQ(
        L10n::plural("settings.values_skipped", InterfaceLanguage::english, 1),
        "1 stored entry of your vocabulary or text snippets could not be read and is skipped. A copy is kept when "
        "you change them.");
    EXPECT_EQ(L10n::plural("settings.values_too_long", InterfaceLanguage::english, 2),
              "2 stored entries of your vocabulary or text snippets are too long and are skipped. A copy is kept when "
              "you change them.");
}

// The code itself becomes the end of the test's name. GoogleTest accepts only letters, digits and
// underscores there and wants each name once, so a code with a hyphen would need converting.
INSTANTIATE_TEST_SUITE_P(EveryInterfaceLanguage, ShippedTable, ::testing::ValuesIn(shippedLanguageCodes()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

// Both languages get the same arguments, so each row shows that the two texts use them alike.
// Arguments go in untranslated: "No audio." stays English inside the German sentence.
TEST(LocalizableTables, ShippedTextsTakeTheirArgumentsInBothLanguages) {
    L10n::useResourceFolder(VELMORA_BUILT_RESOURCE_FOLDER);
    struct Case {
        const char* key;
        std::vector<FormatArgument> arguments;
        const char* english;
        const char* german;
    };
    const std::vector<Case> cases = {
        {"onboarding.progress.value", {2, 5}, "Step 2 of 5", "Schritt 2 von 5"},
        {"vocabulary.invalid.limit",
         {std::int64_t{250}},
         "The list holds at most 250 entries.",
         "Die Liste fasst höchstens 250 Einträge."},
        {"hotkey.toggle_template",
         {"Alt+Space", "Ctrl+Space"},
         "Press Alt+Space to start and stop, or hold Ctrl+Space while you speak.",
         "Alt+Space drücken zum Starten und Beenden, oder Ctrl+Space beim Sprechen gedrückt halten."},
        {"status.recovery_failed",
         {"No audio."},
         "The transcription failed: No audio.",
         "Die Transkription ist fehlgeschlagen: No audio."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(L10n::string(c.key, InterfaceLanguage::english, c.arguments), c.english);
        EXPECT_EQ(L10n::string(c.key, InterfaceLanguage::german, c.arguments), c.german);
    }
}

// The further tables are read by the interface itself, arguments and
// typography included (French spaces before a colon and inside its quotes).
TEST(LocalizableTables, FurtherLanguagesFormatRealTextsWithTheirArguments) {
    L10n::useResourceFolder(VELMORA_BUILT_RESOURCE_FOLDER);
    using L = InterfaceLanguage;
    struct Case {
        InterfaceLanguage language;
        const char* key;
        std::vector<FormatArgument> arguments;
        const char* expected;
    };
    // The no-break spaces are written as escapes because they look like plain spaces in an editor
    // but compare as different. Replacing one with a typed space makes its row fail.
    const std::vector<Case> cases = {
        {L::french, "onboarding.progress.value", {2, 5}, "Étape 2 sur 5"},
        {L::french, "status.recovery_failed", {"No audio."}, "La transcription a échoué\u00a0: No audio."},
        {L::french, "vocabulary.added", {"Velmora"}, "«\u00a0Velmora\u00a0» ajouté."},
        {L::russian,
         "hotkey.toggle_template",
         {"Alt+Space", "Ctrl+Space"},
         "Нажмите Alt+Space, чтобы начать и закончить, или удерживайте Ctrl+Space, пока говорите."},
        {L::polish, "vocabulary.invalid.limit", {std::int64_t{250}}, "Lista mieści najwyżej 250 wpisów."},
        {L::greek, "onboarding.progress.value", {2, 5}, "Βήμα 2 από 5"},
        {L::hungarian,
         "hotkey.error.fallback",
         {"Alt+Space", "Ctrl+Space"},
         "Alt+Space nem érhető el, ezért helyette ez van használatban: Ctrl+Space."},
        {L::turkish, "status.speak_key", {"Alt+Space"}, "Şimdi konuşun. Bitirmek için Alt+Space tuşuna basın."},
        {L::maltese, "status.delete_failed", {"disk full"}, "Id-dettatura ma setgħetx titħassar: disk full"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(L10n::string(c.key, c.language, c.arguments), c.expected) << rawValue(c.language) << " " << c.key;
    }
}

} // namespace
} // namespace velmora
