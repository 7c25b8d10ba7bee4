#include "custom_rules/CustomRules.h"

#include "lib/TextUtilities.h"

#include <algorithm>
#include <mutex>
#include <shared_mutex>
#include <utility>
#include <vector>

namespace textnorm::custom_rules {

namespace {

// Keys are lower-cased but otherwise kept as given: a key with white space
// at its ends never matches, as lookups are trimmed.
struct RuleList {
    std::shared_mutex mutex;
    std::vector<std::pair<std::string, std::string>> entries;
};

RuleList& rules() {
    static RuleList list;
    return list;
}

} // namespace

void addRule(std::string_view spoken, std::string_view written) {
    std::string key = lowercased(spoken);
    RuleList& list = rules();
    std::unique_lock lock(list.mutex);
    const auto found =
        std::find_if(list.entries.begin(), list.entries.end(), [&](const auto& entry) { return entry.first == key; });
    if (found != list.entries.end()) {
        found->second = std::string(written);
    } else {
        list.entries.emplace_back(std::move(key), std::string(written));
    }
}

bool removeRule(std::string_view spoken) {
    const std::string key = lowercased(spoken);
    RuleList& list = rules();
    std::unique_lock lock(list.mutex);
    return std::erase_if(list.entries, [&](const auto& entry) { return entry.first == key; }) > 0;
}

void clearRules() {
    RuleList& list = rules();
    std::unique_lock lock(list.mutex);
    list.entries.clear();
}

std::size_t ruleCount() {
    RuleList& list = rules();
    std::shared_lock lock(list.mutex);
    return list.entries.size();
}

std::optional<std::string> parse(std::string_view text) {
    RuleList& list = rules();
    std::shared_lock lock(list.mutex);
    // The sentence search asks for every span; without rules the text need
    // not be lower-cased at all.
    if (list.entries.empty()) return std::nullopt;
    const std::string lower = lowercased(text);
    const std::string_view key = trimmed(lower);
    for (const auto& [spoken, written] : list.entries) {
        if (spoken == key) return written;
    }
    return std::nullopt;
}

} // namespace textnorm::custom_rules
