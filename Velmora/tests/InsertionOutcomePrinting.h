#pragma once

#include "Velmora/Domain/InsertionOutcome.h"

#include <ostream>
#include <variant>

namespace velmora {

// An outcome as a failed expectation shows it: its code, its reason and,
// where the text waits on the clipboard, the paste key it names.
inline void PrintTo(const InsertionOutcome& outcome, std::ostream* stream) {
    *stream << outcome.diagnosticCode() << " \"" << outcome.diagnosticDetail() << "\"";
    if (const auto* copied = std::get_if<InsertionOutcome::ClipboardOnly>(&outcome.value)) {
        *stream << " paste key " << static_cast<int>(copied->pasteKey);
    }
}

} // namespace velmora
