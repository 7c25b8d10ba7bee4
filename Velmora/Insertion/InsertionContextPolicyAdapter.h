#pragma once

#include "Velmora/Insertion/InsertionAdaptation.h"

namespace velmora {

// The insertion-context rules as the insertion service applies them: the
// text around the field's selection, read within the reader's time limit,
// decides the spacing and the case of a leading function word. A field that
// cannot tell or answers too slowly gets the text as dictated.
InsertionContextAdapter insertionContextPolicyAdapter();

} // namespace velmora
