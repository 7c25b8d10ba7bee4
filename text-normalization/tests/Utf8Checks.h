#pragma once

#include "lib/TextUtilities.h"

#include <string_view>

namespace textnorm::testing {

// Whether every byte of the text belongs to a well-formed UTF-8 character:
// the spans stand in for an ill-formed byte with a one-byte U+FFFD.
inline bool isWellFormedUtf8(std::string_view text) {
    for (const ScalarSpan& span : scalarSpans(text)) {
        if (span.scalar == U'\uFFFD' && span.size != 3) return false;
    }
    return true;
}

} // namespace textnorm::testing
