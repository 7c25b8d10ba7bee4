/*
 * Accepts the command line in one exact form and keeps its folder path.
 */
#include "language-worker/LanguageWorkerArguments.h"

#include "language-worker/LanguageWorkerError.h"

namespace velmora::langworker {

LanguageWorkerArguments::LanguageWorkerArguments(const std::vector<std::string>& arguments) {
    // The size test comes first so that both index reads stay in range; the empty test likewise
    // guards `front()`.
    if (arguments.size() != 3 || arguments[1] != "--session" || arguments[2].empty() || arguments[2].front() != '/') {
        throw LanguageWorkerError::invalidArguments();
    }
    sessionURL = arguments[2];
}

} // namespace velmora::langworker
