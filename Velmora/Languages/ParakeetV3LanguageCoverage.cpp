/*
 * Builds the set once, on the first call, from the worker protocol's own list of codes, so the two
 * cannot drift apart; later calls share it.
 */
#include "Velmora/Languages/ParakeetV3LanguageCoverage.h"

#include "worker-protocol/ParakeetLanguageCode.h"

namespace velmora {

const std::set<std::string, std::less<>>& ParakeetV3LanguageCoverage::languageCodes() {
    static const std::set<std::string, std::less<>> codes = [] {
        std::set<std::string, std::less<>> result;
        for (ipc::ParakeetLanguageCode code : ipc::allParakeetLanguageCodes) result.emplace(ipc::rawValue(code));
        return result;
    }();
    return codes;
}

} // namespace velmora
