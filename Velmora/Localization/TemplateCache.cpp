/*
 * Resolves a template by trying the language's folder, then the English one, then falling back to
 * the key, and stores whichever answer results. One lock covers the lookup and the opening of
 * folders.
 */
#include "Velmora/Localization/TemplateCache.h"

#include <vector>

namespace velmora {

TemplateCache::TemplateCache(std::optional<std::filesystem::path> resourceFolder)
    : resourceFolder_(std::move(resourceFolder)) {}

std::string TemplateCache::templateFor(std::string_view name, const std::string& languageCode) {
    std::lock_guard guard(lock_);
    Key key{languageCode, std::string(name)};
    if (auto cached = values_.find(key); cached != values_.end()) return cached->second;

    std::vector<std::string> candidates{languageCode};
    if (languageCode != "en") candidates.push_back("en");
    std::string result = key.name;
    for (const std::string& candidate : candidates) {
        const platform::foundation::Bundle* found = bundle(candidate);
        if (!found) continue;
        std::string answer = found->localizedString(key.name, {}, "Localizable");
        // The bundle is taken to answer a missing key with the key itself, so an equal answer
        // moves on to the next candidate.
        if (answer != key.name) {
            result = std::move(answer);
            break;
        }
    }
    values_.emplace(std::move(key), result);
    return result;
}

// Call with `lock_` held. The pointer stays valid because map nodes do not move and no entry is
// erased.
const platform::foundation::Bundle* TemplateCache::bundle(const std::string& languageCode) {
    // The insert succeeds only the first time, so a missing folder is not searched for again.
    if (checkedLanguageCodes_.insert(languageCode).second && resourceFolder_) {
        if (auto opened = platform::foundation::Bundle::atPath(*resourceFolder_ / (languageCode + ".lproj"))) {
            bundles_.emplace(languageCode, std::move(*opened));
        }
    }
    auto found = bundles_.find(languageCode);
    return found == bundles_.end() ? nullptr : &found->second;
}

} // namespace velmora
