#pragma once

#include "platform/coreml/program/Operation.h"

#include <vector>

// The operation families. Each returns its table of definitions; the
// registry concatenates them. A new family is a new function here, its
// source file in operations/, and one line in OperationRegistry.cpp.
// const, cond and while_loop are not in any table: the loader handles them.
namespace platform::coreml::program {

std::vector<OperationDefinition> elementwiseOperations();    // binary, unary, cast
std::vector<OperationDefinition> activationOperations();     // relu ... softmax
std::vector<OperationDefinition> linearAlgebraOperations();  // linear, matmul
std::vector<OperationDefinition> shapeOperations();          // reshape, transpose, concat, split, ...
std::vector<OperationDefinition> indexingOperations();       // slices, gather, select, topk
std::vector<OperationDefinition> reductionOperations();      // reduce_*, argmax/argmin
std::vector<OperationDefinition> normalizationOperations();  // layer_norm, batch_norm, ...
std::vector<OperationDefinition> convolutionOperations();    // conv, conv_transpose
std::vector<OperationDefinition> poolingOperations();        // avg_pool, max_pool, l2_pool
std::vector<OperationDefinition> tensorBuildingOperations(); // stack, tile, pad, fill, cumsum, ...
std::vector<OperationDefinition> scatterOperations();        // scatter, scatter_along_axis, scatter_nd
std::vector<OperationDefinition> resamplingOperations();     // upsample_*, resize_*, crop
std::vector<OperationDefinition> recurrentOperations();      // lstm, gru, rnn
std::vector<OperationDefinition> attentionOperations();      // scaled_dot_product_attention
std::vector<OperationDefinition> quantizationOperations();   // quantize, dequantize
std::vector<OperationDefinition> randomOperations();         // random_*
std::vector<OperationDefinition> compressedConstantOperations(); // constexpr_*
std::vector<OperationDefinition> stateOperations();          // read_state, write_state, coreml_update_state

} // namespace platform::coreml::program
