#include "Korvane/TTS/Shared/EnglishInitialisms.h"

namespace korvane::EnglishInitialisms {

const std::set<std::string, std::less<>>& letterNameOverrides() {
    static const std::set<std::string, std::less<>> words = {"AI", "US"};
    return words;
}

bool isCandidate(std::string_view word) {
    // Every character must be one ASCII byte, so characters and bytes agree.
    if (word.size() < 2 || word.size() > 5) return false;
    for (char c : word) {
        if (c < 'A' || c > 'Z') return false;
    }
    return true;
}

} // namespace korvane::EnglishInitialisms
