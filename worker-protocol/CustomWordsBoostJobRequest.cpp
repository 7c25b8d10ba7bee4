/*
 * Checks a job request's own fields, leaving the rules for codes and terms to the shared contract.
 */
#include "worker-protocol/CustomWordsBoostJobRequest.h"

#include "worker-protocol/CustomWordsBoostContract.h"

#include <algorithm>

namespace velmora::ipc {

bool CustomWordsBoostJobRequest::isValid() const {
    using Contract = CustomWordsBoostContract;
    if (schemaVersion != currentSchemaVersion) return false;
    if (!audioPath.starts_with('/')) return false;
    if (!Contract::isValidLanguageCode(languageCode)) return false;
    // The empty test is needed because all_of returns true for an empty list.
    if (terms.empty() || terms.size() > Contract::maximumTermCount) return false;
    return std::all_of(terms.begin(), terms.end(), [](const std::string& term) { return Contract::isValidTerm(term); });
}

} // namespace velmora::ipc
