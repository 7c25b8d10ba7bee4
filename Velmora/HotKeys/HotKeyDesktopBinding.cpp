/*
 * Decides whether the key a desktop reports is a trigger's chord by comparing two sets of key
 * names. The description is split into lower-case keys with one name per modifier, and the
 * trigger's stored mask is turned into the same names. The sets must be equal, so order and
 * repeats do not matter, while an extra or missing key fails.
 */
#include "Velmora/HotKeys/HotKeyDesktopBinding.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>

namespace velmora {
namespace {

using Keys = GlobalHotKeyTriggerKeys;

// The keys of a description, lower-cased, with each modifier under one name.
std::set<std::string> keysOf(const std::string& description) {
    static const std::map<std::string, std::string> synonyms = {
        {"control", "ctrl"}, {"primary", "ctrl"}, {"option", "alt"}, {"super", "logo"},
        {"meta", "logo"},    {"win", "logo"},     {"mod4", "logo"},  {"mod1", "alt"}};
    std::set<std::string> keys;
    std::string key;
    const auto finish = [&] {
        if (key.empty()) return;
        if (const auto synonym = synonyms.find(key); synonym != synonyms.end()) key = synonym->second;
        keys.insert(key);
        key.clear();
    };
    // For "<Super>space" the '<' finds no key to finish, the '>' stores "logo" and the end of the
    // text stores "space".
    for (const char c : description) {
        if (c == '+' || c == '<' || c == '>' || c == ' ') {
            finish();
        } else {
            key += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
    }
    finish();
    return keys;
}

} // namespace

bool HotKeyDesktopBinding::binds(GlobalHotKeyTrigger trigger) const {
    if (state != State::bound) return false;
    const Keys stored = keys(trigger);
    if (!stored.isChord) return false;
    std::set<std::string> expected = {"space"};
    if (stored.modifierMask & Keys::commandModifierMask) expected.insert("logo");
    if (stored.modifierMask & Keys::optionModifierMask) expected.insert("alt");
    if (stored.modifierMask & Keys::controlModifierMask) expected.insert("ctrl");
    return keysOf(triggerDescription) == expected;
}

} // namespace velmora
