#include "Velmora/CustomWords/CustomWordsBoostDownloadFailure.h"

#include <string>

namespace velmora {

CustomWordsBoostDownloadFailure::CustomWordsBoostDownloadFailure(Case failureCase)
    : Error(std::string(rawValue(failureCase))), case_(failureCase) {}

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
    return "storage";
}

} // namespace velmora
