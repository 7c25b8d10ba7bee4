// scaled_dot_product_attention.

#include "platform/coreml/program/MatrixProducts.h"
#include "platform/coreml/program/OperationSupport.h"
#include "platform/coreml/program/OperationTables.h"

#include "platform/coreml/program/MilParser.h"

#include <cmath>
#include <limits>

namespace platform::coreml::program {
namespace {

// softmax(query · keyᵀ / sqrt(E) + mask) · value over the last two axes.
// A bool mask keeps the positions that are true; a float mask is added.
PreparedOperation prepareAttention(const OperationContext& context) {
    // The shape arithmetic below takes the last two axes off each input, and rank 3 leaves at
    // least one batch axis in front of them. This check has to come before any use of rank() - 2
    // or end() - 2.
    for (const char* name : {"query", "key", "value"}) {
        requireFloatingPoint(context, name);
        if (context.type(name).rank() < 3) context.fail(std::string("'") + name + "' must have rank 3 or more");
    }
    const MilType& query = context.type("query");
    const MilType& key = context.type("key");
    const MilType& value = context.type("value");
    // This dimension is summed over in query · keyᵀ, so the two must agree. The length check after
    // it pairs each key with one value.
    if (!dimensionsMayMatch(query.shape.back(), key.shape.back()))
        context.fail("'query' " + describeType(query) + " and 'key' " + describeType(key) +
                     " differ in their last dimension");
    if (!dimensionsMayMatch(key.shape[key.rank() - 2], value.shape[value.rank() - 2]))
        context.fail("'key' " + describeType(key) + " and 'value' " + describeType(value) + " differ in length");
    // The batch axes broadcast together. For query [2,1,5,8], key [1,3,7,8] and value [1,3,7,4]
    // the batch is [2,3], the scores are [2,3,5,7] and the output is [2,3,5,4].
    const Shape batch = broadcastShapes(broadcastShapes(Shape(query.shape.begin(), query.shape.end() - 2),
                                                        Shape(key.shape.begin(), key.shape.end() - 2)),
                                        Shape(value.shape.begin(), value.shape.end() - 2));
    const std::int64_t queries = query.shape[query.rank() - 2];
    const std::int64_t keys = key.shape[key.rank() - 2];
    if (context.has("attn_mask")) {
        const MilType& mask = context.type("attn_mask");
        if (!mask.isTensor() || (mask.dataType != MilDataType::boolean && !isFloatingPoint(mask.dataType)))
            context.fail("'attn_mask' must be a bool or float tensor");
        Shape scores = batch;
        scores.insert(scores.end(), {queries, keys});
        // The mask may stretch to the scores but must not enlarge them. For scores [2,5,7] a mask
        // [5,7] fits, while [4,2,5,7] raises the rank and is refused.
        const Shape combined = broadcastShapes(scores, mask.shape);
        bool fits = combined.size() == scores.size();
        for (std::size_t i = 0; fits && i < scores.size(); ++i) fits = dimensionsMayMatch(combined[i], scores[i]);
        if (!fits) context.fail("'attn_mask' " + describeType(mask) + " does not broadcast to the attention scores");
    }
    Shape output = batch;
    output.insert(output.end(), {queries, value.shape.back()});
    const int qi = context.input("query");
    const int ki = context.input("key");
    const int vi = context.input("value");
    // The kernel takes a negative position to mean that there is no mask.
    const int mi = context.input("attn_mask");
    return singleOutput(tensorType(query.dataType, output), [qi, ki, vi, mi](const KernelInputs& in) {
        const at::Tensor& query = in[qi];
        // Key and value take the query's type, which is also the declared output type.
        const at::Tensor key = in[ki].to(query.scalar_type());
        const at::Tensor value = in[vi].to(query.scalar_type());
        // E is read from the tensor at run time, so it need not be known when loading. For E = 64
        // the scores are divided by 8.
        const double scale = std::sqrt(static_cast<double>(query.size(-1)));
        at::Tensor scores = at::div(batchedMatrixProduct(query, key.transpose(-1, -2)), scale);
        if (mi >= 0) {
            const at::Tensor& mask = in[mi];
            // Minus infinity turns into a weight of zero in the softmax, so positions that are
            // false add nothing to the result.
            scores = mask.scalar_type() == at::kBool
                         ? scores.masked_fill(at::logical_not(mask), -std::numeric_limits<double>::infinity())
                         : at::add(scores, mask.to(scores.scalar_type()));
        }
        // The softmax runs over the keys, the last axis of the scores, so the weights of one query
        // sum to one.
        return std::vector{batchedMatrixProduct(at::softmax(scores, -1), value)};
    });
}

} // namespace

std::vector<OperationDefinition> attentionOperations() {
    return {
        {"scaled_dot_product_attention", 18, {{"query"}, {"key"}, {"value"}, {"attn_mask"}}, prepareAttention},
    };
}

} // namespace platform::coreml::program
