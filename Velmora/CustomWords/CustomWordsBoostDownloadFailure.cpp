/*
 * Carries the failure case with its optional cause, and gives the case's raw string to the base
 * error.
 */
#include "Velmora/CustomWords/CustomWordsBoostDownloadFailure.h"

#include <string>

namespace velmora {

CustomWordsBoostDownloadFailure::CustomWordsBoostDownloadFailure(Case failureCase,
                                                                 std::optional<ipc::ParakeetWorkerFailureCause> cause)
    : Error(std::string(rawValue(failureCase))), case_(failureCase), cause_(cause) {}

std::string_view CustomWordsBoostDownloadFailure::rawValue(Case failureCase) {
    switch (failureCase) {
    case Case::network:
        return "network";
    case Case::insufficientSpace:
        return "insufficientSpace";
    case Case::damaged:
        return "damaged";
    case Case::storage:
        return "storage";
    }
    // Reached only with a value outside the four enumerators, as a cast could produce; such a
    // value is named like a storage failure.
    return "storage";
}

} // namespace velmora
