#pragma once

#include "platform/coreml/program/MilProgram.h"

#include <string>

namespace platform::coreml::program {

// Prints a program as the `model.mil` text the parser reads back to the same
// structure: attributes sorted by name, literals as their type followed by
// the bare value, floating-point values as exact hexadecimal floats.
// Rank-0 types print in the short form under version "1.3" and as
// `tensor<dt, []>` otherwise. The caller is responsible for the names being
// identifiers and strings free of line breaks.
std::string printMilProgram(const MilProgram& program);

} // namespace platform::coreml::program
