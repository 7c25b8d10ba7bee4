#pragma once

#include <set>
#include <string>

namespace velmora {

struct ParakeetV3LanguageCoverage {
    // The codes of the 25 languages the on-device Parakeet recognizer
    // decodes ("bg", "hr", … "uk").
    static const std::set<std::string, std::less<>>& languageCodes();
};

} // namespace velmora
