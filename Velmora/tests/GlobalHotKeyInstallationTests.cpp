/*
 * Checks three pieces that shortcut installation relies on, each by itself: the counter that hands
 * out registration identifiers, the choice and order of triggers to try, and the text shown for
 * each error. The tests compare returned values with short sequences or tables and install no
 * shortcut.
 */
#include "Velmora/HotKeys/GlobalHotKeyAvailabilityPolicy.h"
#include "Velmora/HotKeys/GlobalHotKeyError.h"
#include "Velmora/HotKeys/HotKeyRegistrationIdentifiers.h"
#include "Velmora/Localization/L10n.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

using T = GlobalHotKeyTrigger;
using Triggers = std::vector<GlobalHotKeyTrigger>;

TEST(HotKeyRegistrationIdentifiers, StartAtOneAndSkipZeroWhenTheyWrap) {
    HotKeyRegistrationIdentifiers identifiers;
    EXPECT_EQ(identifiers.next(), 1u);
    EXPECT_EQ(identifiers.next(), 2u);
    // One below the largest 32-bit value, so the next two calls cover the last identifier and the
    // wrap: 4294967295 + 1 gives 0, which is skipped in favour of 1.
    identifiers.lastIdentifier = 4294967294u;
    EXPECT_EQ(identifiers.next(), 4294967295u);
    EXPECT_EQ(identifiers.next(), 1u);
    EXPECT_EQ(identifiers.lastIdentifier, 1u);
}

TEST(GlobalHotKeyAvailabilityPolicy, OffersChordsInOrderAndAModifierOnlyAsTheGrantedPreference) {
    struct Case {
        T preferred;
        bool granted;
        Triggers fallback;
        // Exclusion beats preference: a granted leftOption that is listed here is still left out.
        std::set<T> excluding;
        Triggers expected;
    };
    // Contains rightCommand, a lone modifier, which must drop out unless it is the granted
    // preference. controlSpace is listed once in the results even when it is both preferred and a
    // fallback.
    const Triggers fallback = {T::optionSpace, T::rightCommand, T::controlSpace};
    for (const Case& c : {
             Case{T::leftOption, false, fallback, {}, {T::optionSpace, T::controlSpace}},
             Case{T::leftOption, true, fallback, {}, {T::leftOption, T::optionSpace, T::controlSpace}},
             Case{T::rightCommand, true, fallback, {}, {T::rightCommand, T::optionSpace, T::controlSpace}},
             Case{T::controlSpace, false, fallback, {T::controlSpace}, {T::optionSpace}},
             Case{T::controlSpace, true, fallback, {}, {T::controlSpace, T::optionSpace}},
             Case{T::leftOption, true, fallback, {T::leftOption, T::optionSpace}, {T::controlSpace}},
             Case{T::commandOptionSpace, false, {}, {}, {T::commandOptionSpace}},
         }) {
        EXPECT_EQ(
            GlobalHotKeyAvailabilityPolicy::installationCandidates(c.preferred, c.granted, c.fallback, c.excluding),
            c.expected)
            << rawValue(c.preferred) << (c.granted ? " granted" : " not granted");
    }
}

TEST(GlobalHotKeyError, DescribesEachCaseByItsKeyWithoutTheStatus) {
    using Kind = GlobalHotKeyError::Kind;
    const std::pair<GlobalHotKeyError, std::string_view> cases[] = {
        {GlobalHotKeyError::eventHandlerInstallation(-9874), "hotkey.error.handler"},
        {GlobalHotKeyError::registration(10), "hotkey.error.registration"},
        {GlobalHotKeyError::modifierMonitoringPermissionRequired(), "hotkey.error.permission"},
        {GlobalHotKeyError::eventTapUnavailable(), "hotkey.error.listener"},
        {GlobalHotKeyError::noUsableShortcut(), "hotkey.error.none"},
        {GlobalHotKeyError::duplicateTrigger(), "hotkey.error.duplicate"},
    };
    for (const auto& [error, key] : cases) {
        EXPECT_EQ(error.localizedDescription(InterfaceLanguage::english),
                  L10n::string(key, InterfaceLanguage::english));
        // what() takes no language and carries the German text, whereas localizedDescription()
        // follows its argument.
        EXPECT_EQ(std::string(error.what()), L10n::string(key, InterfaceLanguage::german));
    }
    EXPECT_EQ(cases[1].first.kind(), Kind::registration);
    EXPECT_EQ(cases[1].first.status(), 10);
    EXPECT_EQ(cases[0].first.status(), -9874);
    // Searched without the minus sign, so the status is caught however its sign might be written.
    EXPECT_EQ(std::string(cases[0].first.what()).find("9874"), std::string::npos);
}

} // namespace
} // namespace velmora
