/*
 * Normalises a candidate's language code and validates candidates, singly or as a ranking that is
 * checked entry by entry against its predecessor.
 */
#include "worker-protocol/AutomaticLanguageIDProbability.h"

#include "platform/unicode/UnicodeText.h"
#include "worker-protocol/AutomaticLanguageIDRuntimeContract.h"

#include <algorithm>
#include <cmath>

namespace velmora::ipc {

AutomaticLanguageIDProbability::AutomaticLanguageIDProbability(std::string languageCode, double probability)
    : languageCode(platform::unicode::lowercased(languageCode)), probability(probability) {}

bool AutomaticLanguageIDProbability::isValid() const {
    if (languageCode.size() < 2 || languageCode.size() > 3) return false;
    if (!std::all_of(languageCode.begin(), languageCode.end(), [](char c) { return c >= 'a' && c <= 'z'; })) {
        return false;
    }
    return std::isfinite(probability) && probability >= 0 && probability <= 1;
}

bool AutomaticLanguageIDProbability::isValidRanking(const std::vector<AutomaticLanguageIDProbability>& ranking) {
    // Tested before any entry is read. An empty ranking passes this and the loop, so it is valid.
    if (ranking.size() > static_cast<std::size_t>(AutomaticLanguageIDRuntimeContract::maximumTopCandidateCount)) {
        return false;
    }
    for (std::size_t i = 0; i < ranking.size(); ++i) {
        if (!ranking[i].isValid()) return false;
        // 0.6, 0.3, 0.3 passes; 0.3, 0.6 fails at i = 1. Both values have passed isValid by now,
        // so NaN cannot reach this comparison.
        if (i > 0 && ranking[i - 1].probability < ranking[i].probability) return false;
    }
    return true;
}

} // namespace velmora::ipc
