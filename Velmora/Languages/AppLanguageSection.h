#pragma once

#include "Velmora/Languages/AppLanguage.h"

#include <string>
#include <vector>

namespace velmora {

// A titled group of the language picker.
struct AppLanguageSection {
    std::string id;
    std::string title;
    std::vector<AppLanguage> languages;

    bool operator==(const AppLanguageSection&) const = default;
};

} // namespace velmora
