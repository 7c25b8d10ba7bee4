#pragma once

#include "platform/coreml/program/MilLexer.h"
#include "platform/coreml/program/MilProgram.h"

#include <string_view>

namespace platform::coreml::program {

// Parses a complete `model.mil` text. Throws MilSyntaxError with the line
// and the reason for anything that does not follow the grammar, including
// nesting deeper than any real program needs and tensor literals whose
// element count does not match their shape.
MilProgram parseMilProgram(std::string_view text);

// Helpers shared with the loader.
// The element count of a shape with known dimensions; nothing when a
// dimension is unknown or the product overflows.
std::optional<std::int64_t> elementCount(const std::vector<std::int64_t>& shape);
// Text of a type as it would be written, for messages.
std::string describeType(const MilType& type);

} // namespace platform::coreml::program
