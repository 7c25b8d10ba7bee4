#pragma once

#include "platform/foundation/Bundle.h"

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace velmora {

// Resolved text templates by language and key, and the language folders
// ("<code>.lproj" in the resource folder) they come from. Each (code, key)
// pair is resolved once, and each folder is searched for once, found or not.
// Safe to use from several threads.
class TemplateCache {
public:
    struct Key {
        std::string languageCode;
        std::string name;
        auto operator<=>(const Key&) const = default;
    };

    // `resourceFolder` holds the "<code>.lproj" folders; with none, every
    // key answers itself.
    explicit TemplateCache(std::optional<std::filesystem::path> resourceFolder);

    // The template of `name` in `languageCode`, else in English, else the
    // key itself; a text equal to its key counts as missing.
    std::string templateFor(std::string_view name, const std::string& languageCode);

private:
    const platform::foundation::Bundle* bundle(const std::string& languageCode);

    std::optional<std::filesystem::path> resourceFolder_;
    std::mutex lock_;
    std::map<Key, std::string> values_;
    std::map<std::string, platform::foundation::Bundle> bundles_;
    std::set<std::string> checkedLanguageCodes_;
};

} // namespace velmora
