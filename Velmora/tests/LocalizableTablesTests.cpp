#include "Velmora/Localization/L10n.h"
#include "platform/foundation/FileContents.h"
#include "platform/foundation/StringsTable.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <map>
#include <regex>
#include <set>

namespace velmora {
namespace {

// Keys the application's code looks up.
const std::vector<std::string> usedKeys = {
    "interface.language.system",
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
    "phase.error",
    "phase.hotkey_missing",
    "status.start_dictation",
    "status.stop_dictation",
    "status.audio_saving",
    "status.cancelled",
    "status.slow_drive",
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
    "status.processing",
    "status.model_preparing",
    "status.inserting_safely",
    "status.copy_interrupted",
    "status.history_copy_failed",
    "status.recording_recoverable",
};

TEST(LocalizableTables, ShippedTablesReadAndHoldEveryKey) {
    for (const char* code : {"en", "de"}) {
        const std::filesystem::path path = std::filesystem::path(VELMORA_BUILT_RESOURCE_FOLDER) /
                                           (std::string(code) + ".lproj") / "Localizable.strings";
        auto table = platform::foundation::parseStringsTable(platform::foundation::readFileContents(path));
        for (const std::string& key : usedKeys) {
            auto entry = table.find(key);
            ASSERT_NE(entry, table.end()) << key << " missing in " << code;
            EXPECT_NE(entry->second, key) << key << " in " << code;
            EXPECT_FALSE(entry->second.empty()) << key << " in " << code;
        }
    }
}

std::map<std::string, std::string, std::less<>> shippedTable(const char* code) {
    const std::filesystem::path path =
        std::filesystem::path(VELMORA_BUILT_RESOURCE_FOLDER) / (std::string(code) + ".lproj") / "Localizable.strings";
    return platform::foundation::parseStringsTable(platform::foundation::readFileContents(path));
}

// Texts in the sources that look like keys of a table's namespace but name
// something else (accessibility identifiers of controls).
const std::set<std::string> nonKeyLiterals = {};

TEST(LocalizableTables, EveryKeyLiteralOfTheSourcesIsInTheEnglishTable) {
    const auto english = shippedTable("en");
    std::set<std::string> namespaces;
    for (const auto& [key, text] : english) namespaces.insert(key.substr(0, key.find('.')));

    const std::regex literal(R"re("([a-z][a-z0-9_]*)((?:\.[a-z0-9_]+)+)")re");
    std::vector<std::string> missing;
    std::size_t checked = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(VELMORA_SOURCE_FOLDER)) {
        const std::filesystem::path& path = entry.path();
        if (!entry.is_regular_file() || (path.extension() != ".cpp" && path.extension() != ".h")) continue;
        bool inTests = false;
        for (const auto& part : path) inTests = inTests || part == "tests";
        if (inTests) continue;
        const std::string source = platform::foundation::readFileContents(path);
        for (auto match = std::sregex_iterator(source.begin(), source.end(), literal); match != std::sregex_iterator();
             ++match) {
            if (!namespaces.contains((*match)[1].str())) continue;
            const std::string key = (*match)[1].str() + (*match)[2].str();
            if (nonKeyLiterals.contains(key)) continue;
            ++checked;
            if (!english.contains(key)) missing.push_back(key + " (" + path.filename().string() + ")");
        }
    }
    EXPECT_GT(checked, 20u) << "the scan found the sources";
    EXPECT_TRUE(missing.empty()) << ::testing::PrintToString(missing);
}

// The placeholders of a text: the kind of argument each position takes
// ('@' any value, 'i' a whole number, 'f' a floating-point number).
std::map<int, char> placeholderSignature(const std::string& text) {
    std::map<int, char> signature;
    int next = 1;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') continue;
        std::size_t j = i + 1;
        if (j < text.size() && text[j] == '%') {
            i = j;
            continue;
        }
        int position = 0;
        std::size_t digits = j;
        while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits]))) ++digits;
        if (digits > j && digits < text.size() && text[digits] == '$') {
            position = std::stoi(text.substr(j, digits - j));
            j = digits + 1;
        }
        while (j < text.size() && std::string_view("-+ 0#.").find(text[j]) != std::string_view::npos) ++j;
        while (j < text.size() && (std::isdigit(static_cast<unsigned char>(text[j])) || text[j] == '.')) ++j;
        while (j < text.size() && std::string_view("hlqzjtL").find(text[j]) != std::string_view::npos) ++j;
        if (j >= text.size()) break;
        char kind = '?';
        if (text[j] == '@') kind = '@';
        if (std::string_view("diuoxXc").find(text[j]) != std::string_view::npos) kind = 'i';
        if (std::string_view("fFeEgGaA").find(text[j]) != std::string_view::npos) kind = 'f';
        signature[position > 0 ? position : next++] = kind;
        i = j;
    }
    return signature;
}

TEST(LocalizableTables, PlaceholderSignatureReadsPositionsAndKinds) {
    EXPECT_EQ(placeholderSignature("Step %1$lld of %2$lld, 100%%"), (std::map<int, char>{{1, 'i'}, {2, 'i'}}));
    EXPECT_EQ(placeholderSignature("%2$@ before %1$@"), (std::map<int, char>{{1, '@'}, {2, '@'}}));
    EXPECT_EQ(placeholderSignature("%@ and %.1f"), (std::map<int, char>{{1, '@'}, {2, 'f'}}));
    EXPECT_NE(placeholderSignature("%@"), placeholderSignature("%d"));
}

TEST(LocalizableTables, GermanHasEveryEnglishKeyWithTheSamePlaceholders) {
    const auto english = shippedTable("en");
    const auto german = shippedTable("de");
    for (const auto& [key, text] : english) {
        auto entry = german.find(key);
        if (entry == german.end()) {
            ADD_FAILURE() << key << " missing in de";
            continue;
        }
        EXPECT_EQ(placeholderSignature(entry->second), placeholderSignature(text)) << key;
    }
    for (const auto& [key, text] : german) EXPECT_TRUE(english.contains(key)) << key << " only in de";
}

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
         {"⌥ Space", "⌃ Space"},
         "Press ⌥ Space to start and stop, or hold ⌃ Space while you speak.",
         "⌥ Space drücken zum Starten und Beenden, oder ⌃ Space beim Sprechen gedrückt halten."},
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

} // namespace
} // namespace velmora
