#pragma once

#include "platform/coreml/program/Operation.h"

#include <vector>

// The operation families. Each returns its table of definitions; the
// registry concatenates them. A new family is a new function here, its
// source file in operations/, and one line in OperationRegistry.cpp.
namespace platform::coreml::program {

std::vector<OperationDefinition> elementwiseOperations();   // binary, unary, cast
std::vector<OperationDefinition> activationOperations();    // relu ... softmax
std::vector<OperationDefinition> linearAlgebraOperations(); // linear, matmul
std::vector<OperationDefinition> shapeOperations();         // reshape, transpose, concat, split, ...
std::vector<OperationDefinition> indexingOperations();      // slices, gather, select, topk
std::vector<OperationDefinition> reductionOperations();     // reduce_*, argmax/argmin
std::vector<OperationDefinition> normalizationOperations(); // layer_norm

} // namespace platform::coreml::program
