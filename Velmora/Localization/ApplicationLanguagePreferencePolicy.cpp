/*
 * Compares the stored language list with the wanted one and touches the defaults only when they
 * differ. An empty `desired` stands for `system` and leads to a removal instead of a write. After
 * either change the answer is true only if no change is still waiting to be written.
 */
#include "Velmora/Localization/ApplicationLanguagePreferencePolicy.h"

#include <string>
#include <vector>

namespace velmora {

namespace {

constexpr std::string_view appleLanguagesKey = "AppleLanguages";

// All or nothing: one element that is not text rejects the list, so ["de", 3] gives nothing, not
// ["de"].
std::optional<std::vector<std::string>> textList(const platform::foundation::JsonValue& value) {
    const auto* array = value.asArray();
    if (!array) return std::nullopt;
    std::vector<std::string> texts;
    for (const auto& element : *array) {
        if (!element.asString()) return std::nullopt;
        texts.push_back(*element.asString());
    }
    return texts;
}

} // namespace

bool ApplicationLanguagePreferencePolicy::apply(InterfaceLanguage language,
                                                platform::foundation::UserDefaults& defaults,
                                                std::optional<std::string_view> domainName) {
    std::optional<std::vector<std::string>> desired;
    if (language != InterfaceLanguage::system) desired = std::vector<std::string>{std::string(rawValue(language))};

    if (domainName) {
        if (auto domain = defaults.persistentDomain(*domainName)) {
            if (auto stored = domain->find(appleLanguagesKey); stored != domain->end()) {
                if (auto current = textList(stored->second)) {
                    if (!desired) {
                        defaults.removeObject(appleLanguagesKey);
                        return !defaults.hasUnwrittenChanges();
                    }
                    // Whole lists are compared, so a stored ["de", "en"] does not match ["de"] and
                    // is replaced.
                    if (*desired == *current) return false;
                }
            }
        }
    }
    if (!desired) return false;
    defaults.set(*desired, appleLanguagesKey);
    // A new process reads only what reached the file: without it, every
    // launch would start the next one.
    return !defaults.hasUnwrittenChanges();
}

} // namespace velmora
