#pragma once

#include "platform/coreml/CompressedWeightHandling.h"
#include "platform/coreml/VectorProductWeights.h"
#include "platform/coreml/program/CompiledFunction.h"
#include "platform/coreml/program/MilProgram.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

namespace platform::coreml::program {

// "ios17" → 17; nothing for anything else.
std::optional<int> parseOpset(std::string_view tag);

// Prepares one function of a parsed program. Weight references resolve
// inside `bundleDirectory`. Everything that can be checked before a
// prediction is checked here: unknown operations and variables, argument
// types and shapes against the declarations, weight blobs. Throws
// MLModelError (unsupportedOperation or invalidModel) naming the line.
// Compressed constants are expanded as CompressedConstantPlan decides, and
// the weights of one-row products held as ReducedPrecisionPlan decides.
std::shared_ptr<const CompiledFunction>
compileFunction(const MilProgram& program, std::string_view functionName, const std::filesystem::path& bundleDirectory,
                CompressedWeightHandling handling = CompressedWeightHandling::automatic,
                VectorProductWeights vectorProducts = VectorProductWeights::automatic);

} // namespace platform::coreml::program
