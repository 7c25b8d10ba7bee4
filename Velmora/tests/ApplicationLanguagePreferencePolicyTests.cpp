/*
 * Checks how a language choice is carried over into the "AppleLanguages" entry of a preferences
 * domain, and when apply reports a change. Each test works in its own temporary folder, so the
 * user's real preferences are neither read nor written. The return value matters as much as the
 * stored list, because a true result is what leads to a relaunch.
 */
#include "Velmora/Localization/ApplicationLanguagePreferencePolicy.h"

#include "platform/testing/ScopedEnvironment.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <fstream>

namespace velmora {
namespace {

namespace fs = std::filesystem;
using platform::foundation::JsonValue;
using platform::foundation::UserDefaults;
using platform::testing::ScopedEnvironment;
using platform::testing::TemporaryDirectory;
using L = InterfaceLanguage;

// Each row runs against a fresh home folder, so no row sees what an earlier one stored.
TEST(ApplicationLanguagePreferencePolicy, MirrorsTheChoiceAndReportsChanges) {
    const std::string domain = "app.example.Dictation";
    const JsonValue fr(JsonValue::Array{"fr"});
    const JsonValue de(JsonValue::Array{"de"});
    struct Case {
        std::string name;
        InterfaceLanguage language;
        std::optional<JsonValue> stored;
        bool withDomainName;
        bool changed;
        std::optional<JsonValue> storedAfter;
    };
    // A named language must end up as a list of exactly that one code: [fr, de] and the plain text
    // "fr" are both replaced by [fr] and count as changes. The system choice removes a list but
    // leaves a text alone. Without a domain name the stored value cannot be compared, so french
    // over [fr] still reports a change, while system keeps [de] and reports none.
    const std::vector<Case> cases = {
        {"system removes a stored list", L::system, de, true, true, std::nullopt},
        {"system with nothing stored", L::system, std::nullopt, true, false, std::nullopt},
        {"french over [fr]", L::french, fr, true, false, fr},
        {"french over [de]", L::french, de, true, true, fr},
        {"french over nothing", L::french, std::nullopt, true, true, fr},
        {"french without a domain name", L::french, fr, false, true, fr},
        {"system without a domain name", L::system, de, false, false, de},
        {"french over a text", L::french, JsonValue("fr"), true, true, fr},
        {"system over a text", L::system, JsonValue("de"), true, false, JsonValue("de")},
        {"french over [fr, de]", L::french, JsonValue(JsonValue::Array{"fr", "de"}), true, true, fr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryDirectory home;
        ScopedEnvironment environment;
        environment.set("HOME", home.path());
        // With this variable unset, the preferences land under HOME in .config, where the last
        // check of the loop looks for them.
        environment.unset("XDG_CONFIG_HOME");
        UserDefaults defaults(domain);
        // An unrelated entry that must survive apply; it also makes the preferences file exist in
        // the rows that store no list.
        defaults.set(JsonValue("de"), "interfaceLanguage");
        if (c.stored) defaults.set(*c.stored, "AppleLanguages");

        const bool changed = ApplicationLanguagePreferencePolicy::apply(
            c.language, defaults, c.withDomainName ? std::optional<std::string_view>(domain) : std::nullopt);

        EXPECT_EQ(changed, c.changed);
        EXPECT_EQ(defaults.object("AppleLanguages"), c.storedAfter);
        EXPECT_EQ(defaults.string("interfaceLanguage"), "de");
        EXPECT_TRUE(fs::exists(home / ".config" / domain / "preferences.json"));
    }
}

TEST(ApplicationLanguagePreferencePolicy, SystemWithNothingStoredWritesNothing) {
    TemporaryDirectory home;
    ScopedEnvironment environment;
    environment.set("HOME", home.path());
    environment.unset("XDG_CONFIG_HOME");
    UserDefaults defaults("app.example.Dictation");
    EXPECT_FALSE(ApplicationLanguagePreferencePolicy::apply(L::system, defaults, "app.example.Dictation"));
    // Not even the folder may appear: removing an entry that is absent must not cause a write.
    EXPECT_FALSE(fs::exists(home / ".config"));
}

// A new process would find the same stored list and start the next one.
TEST(ApplicationLanguagePreferencePolicy, AChoiceThatCannotBeStoredAsksForNoRelaunch) {
    TemporaryDirectory home;
    // A file where the domain's folder belongs: nothing can be stored.
    std::ofstream(home / "app.example.Dictation") << "in the way";
    UserDefaults defaults("app.example.Dictation", home.path());
    EXPECT_FALSE(ApplicationLanguagePreferencePolicy::apply(L::french, defaults, "app.example.Dictation"));
    // The defaults object still answers with the new list although nothing reached the disk, so
    // reading the value back cannot reveal the failure; only the false result does.
    EXPECT_EQ(defaults.object("AppleLanguages"), JsonValue(JsonValue::Array{"fr"}));
}

} // namespace
} // namespace velmora
