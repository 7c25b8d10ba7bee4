#pragma once

// Only for the sources that include OpenFST, which build as C++17.
#include "fst/Grammar.h"

#include "fst/OpenFstErrors.h"

#include <fst/fstlib.h>

namespace textnorm {

struct Grammar::Impl {
    ::fst::StdVectorFst fst;
};

} // namespace textnorm
