/*
 * Switches off OpenFST's fatal errors once per process, whichever thread comes first.
 */
#include "fst/OpenFstErrors.h"

#include <fst/util.h>

#include <mutex>

namespace textnorm {

void makeOpenFstErrorsNonFatal() {
    static std::once_flag once;
    std::call_once(once, [] { FLAGS_fst_error_fatal = false; });
}

} // namespace textnorm
