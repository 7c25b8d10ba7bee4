// lstm, gru and rnn over time-major sequences [steps, batch, input].
// Gate blocks are stored i, f, o, z for lstm and r, o, z for gru.

#include "platform/coreml/program/LogisticFunctions.h"
#include "platform/coreml/program/MatrixProducts.h"
#include "platform/coreml/program/OperationSupport.h"
#include "platform/coreml/program/OperationTables.h"
#include "platform/coreml/program/ReducedPrecisionWeight.h"

#include "platform/coreml/program/MilParser.h"

#include <ATen/Parallel.h>

#include <cmath>
#include <optional>

namespace platform::coreml::program {
namespace {

using GateActivation = at::Tensor (*)(const at::Tensor&);

// The activations are plain functions so that a GateActivation can be compared by address.
// fusedLstmStep and wholeSequenceLstm recognise the usual sigmoid and tanh that way, so wrapping
// one of these in another function would send lstm down the slower general path.
at::Tensor gateSigmoid(const at::Tensor& x) {
    return at::sigmoid(x);
}
at::Tensor gateTanh(const at::Tensor& x) {
    return at::tanh(x);
}
at::Tensor gateRelu(const at::Tensor& x) {
    return at::relu(x);
}
// Returns a handle to the same tensor, not a copy, so the result must not be changed in place.
at::Tensor gateLinear(const at::Tensor& x) {
    return x;
}
at::Tensor gateHardSigmoid(const at::Tensor& x) {
    // A straight line cut off at 0 and 1: x = 1 gives 0.7, while x at or above 2.5 gives 1 and x
    // at or below -2.5 gives 0.
    return at::clamp(at::add(at::mul(x, 0.2), 0.5), 0, 1);
}

// Maps a name to its function, with two spellings accepted for the hard sigmoid. Since scaled_tanh
// yields gateTanh itself, an lstm that names it still qualifies for the fast paths.
GateActivation activationArgument(const OperationContext& context, std::string_view name, const std::string& fallback) {
    const std::string activation = context.stringValue(name, fallback);
    if (activation == "sigmoid") return gateSigmoid;
    // scaled_tanh here has its default alpha = beta = 1.
    if (activation == "tanh" || activation == "scaled_tanh") return gateTanh;
    if (activation == "relu") return gateRelu;
    if (activation == "linear") return gateLinear;
    if (activation == "hard_sigmoid" || activation == "sigmoid_hard") return gateHardSigmoid;
    context.fail("unknown activation \"" + activation + "\" for '" + std::string(name) + "'");
}

enum class Direction { forward, reverse, bidirectional };

// gru and rnn pass false, so "bidirectional" fails there with the same message as a misspelt
// direction.
Direction directionArgument(const OperationContext& context, bool bidirectionalAllowed) {
    const std::string direction = context.stringValue("direction", "forward");
    if (direction == "forward") return Direction::forward;
    if (direction == "reverse") return Direction::reverse;
    if (direction == "bidirectional" && bidirectionalAllowed) return Direction::bidirectional;
    context.fail("unknown direction \"" + direction + "\"");
}

// Checks a parameter against an expected shape; unknown dimensions match.
void requireParameter(const OperationContext& context, std::string_view name, const Shape& shape) {
    requireFloatingPoint(context, name);
    const MilType& type = context.type(name);
    // The rank is compared first and `fits` is tested in the loop condition, so a type of lower
    // rank is not indexed past its end.
    bool fits = type.rank() == shape.size();
    for (std::size_t i = 0; fits && i < shape.size(); ++i) fits = dimensionsMayMatch(type.shape[i], shape[i]);
    if (!fits)
        context.fail("'" + std::string(name) + "' " + describeType(type) + " should have shape " +
                     describeShape(shape));
}

// Sequence, batch and input sizes of x, the hidden size from weight_hh.
struct RecurrentShape {
    // Steps, batch and input may be unknown dimensions when the model leaves them open; hidden is
    // known once readShape returns.
    std::int64_t steps = 0;
    std::int64_t batch = 0;
    std::int64_t input = 0;
    std::int64_t hidden = 0;
};

// `gates` is the number of blocks stacked along the rows of each weight: 4 for lstm, 3 for gru, 1
// for rnn. With 4 gates and a hidden size of 256, weight_hh must be [1024, 256] and weight_ih
// [1024, input].
RecurrentShape readShape(const OperationContext& context, std::int64_t gates) {
    requireFloatingPoint(context, "x");
    requireRank(context, "x", 3, 3);
    const MilType& x = context.type("x");
    requireFloatingPoint(context, "weight_hh");
    const MilType& weightHh = context.type("weight_hh");
    // The width must be known because the other expected sizes are multiples of it. The row count
    // may be unknown and is checked only if the type states it.
    if (weightHh.rank() != 2 || weightHh.shape[1] == unknownDimension)
        context.fail("'weight_hh' must be a matrix of known width");
    const RecurrentShape shape{x.shape[0], x.shape[1], x.shape[2], weightHh.shape[1]};
    requireParameter(context, "weight_hh", {gates * shape.hidden, shape.hidden});
    requireParameter(context, "weight_ih", {gates * shape.hidden, shape.input});
    return shape;
}

// Positions in the kernel's input list rather than tensors, since the tensors arrive with each
// run. A negative position stands for an absent parameter.
struct Weights {
    int ih = -1;
    int hh = -1;
    int bias = -1;
    int extra = -1; // lstm: peephole; gru: input_bias
    // lstm: weights the loader holds in reduced precision (their inputs
    // are then empty).
    std::shared_ptr<const ReducedPrecisionWeight> reducedIh;
    std::shared_ptr<const ReducedPrecisionWeight> reducedHh;
};

// A weight as a tensor: the input, or the expansion of its reduced form.
at::Tensor weightTensor(const KernelInputs& in, int position, const std::shared_ptr<const ReducedPrecisionWeight>& reduced) {
    // The expansion is made anew on each call, so callers fetch the weight once before their loop
    // over the steps and not inside it.
    return reduced ? reduced->expand() : in[position];
}

// A tensor input or an undefined tensor when absent.
at::Tensor optional(const KernelInputs& in, int position) {
    // Callers test the result with defined() to tell an absent input from a present one.
    return position >= 0 ? in[position] : at::Tensor();
}

// a [..., in] times weight [out, in] transposed. A single row, as in every
// step of a decoding loop, goes through a matrix-vector product, which
// reads the weight once where the general product costs several times that.
at::Tensor timesTransposed(const at::Tensor& a, const at::Tensor& weight) {
    // As many elements as the weight has columns means that a is one row, whatever its leading
    // dimensions. For a of [1, 1, 80] and a weight of [1024, 80], the row is flattened, multiplied
    // and shaped back to [1, 1, 1024].
    if (a.numel() != weight.size(1)) return at::matmul(a, weight.t());
    std::vector<std::int64_t> shape(a.sizes().begin(), a.sizes().end());
    shape.back() = weight.size(0);
    return matrixVectorProduct(weight, a.reshape({-1})).reshape(shape);
}

// Works on a whole sequence [steps, batch, input] or on one step alike, since the bias broadcasts
// over the last axis. Weight and bias are brought to the type of x, because the product needs both
// operands in one type.
at::Tensor project(const at::Tensor& x, const at::Tensor& weight, const at::Tensor& bias) {
    const at::Tensor product = timesTransposed(x, weight.to(x.scalar_type()));
    return bias.defined() ? at::add(product, bias.to(x.scalar_type())) : product;
}

// What one direction of a run yields. h is the state after the last processed step and c the
// matching cell state; c stays undefined for gru and rnn, which have none.
struct RunResult {
    // For a backwards run the first entry therefore belongs to the last input step. sequenceOf can
    // turn the order round.
    std::vector<at::Tensor> states; // h after each step, in processing order
    at::Tensor h;
    at::Tensor c;
};

// ---- lstm

struct LstmSettings {
    // The defaults are the combination that the two fast paths accept; any other activation, or a
    // clip, leads to the general loop in runLstm.
    GateActivation recurrent = gateSigmoid;
    GateActivation cell = gateTanh;
    GateActivation output = gateTanh;
    std::optional<double> clip;
};

// One side of the gate products of an lstm step: rows of weight_ih times
// x, or of weight_hh times h, in single or reduced precision.
struct GateSide {
    // Either weight and width are set, or reduced and row. The pointers are borrowed: the tensors
    // and the reduced weight must outlive this object, which they do as locals and arguments of
    // fusedLstmStep.
    const float* weight = nullptr;
    std::int64_t width = 0;
    const float* vector = nullptr;
    const ReducedPrecisionWeight* reduced = nullptr;
    ReducedPrecisionWeight::Row row;

    GateSide(const at::Tensor& matrix, const ReducedPrecisionWeight* reducedWeight, const float* values)
        : vector(values), reduced(reducedWeight) {
        if (reduced != nullptr) {
            // The vector is prepared once here, and the resulting row is then read by the multiply
            // calls of all threads.
            row = reduced->prepare(values);
        } else {
            weight = matrix.data_ptr<float>();
            width = matrix.size(1);
        }
    }
    // Rows [first, first + count) into `out`.
    void multiply(std::int64_t first, std::int64_t count, float* out) const {
        if (reduced != nullptr) {
            reduced->multiplyRows(row, first, first + count, out);
            return;
        }
        // The pointer arithmetic assumes rows packed one after another, which fusedLstmStep makes
        // sure of before it builds a GateSide.
        rowProducts(weight + first * width, vector, width, count, out);
    }
};

// One step of one sequence with the usual activations, as a decoder runs
// it once per emitted token: the four gates of each hidden unit are
// computed together, each thread taking a share of the units, so that the
// step is one pass over the weights instead of two products and a dozen
// small operations, each waking the threads. Nothing when the step is not of
// that kind. Weights held in reduced precision always go this way (the
// loader holds them so only for such steps); single-precision ones only
// where the products are split over threads.
std::optional<RunResult> fusedLstmStep(const at::Tensor& xIn, const at::Tensor& hIn, const at::Tensor& cIn,
                                       const KernelInputs& in, const Weights& weights, const LstmSettings& settings) {
    const bool reduced = weights.reducedIh || weights.reducedHh;
    // The fused step covers exactly one step of one sequence, with no peephole, no clip and the
    // default activations. An empty result is not an error: runLstm then tries the next path.
    if (xIn.size(0) != 1 || xIn.size(1) != 1 || weights.extra >= 0 || settings.clip ||
        settings.recurrent != gateSigmoid || settings.cell != gateTanh || settings.output != gateTanh ||
        (!reduced && !productsSplitOverThreads()))
        return std::nullopt;
    // With a reduced weight the inputs are converted to packed floats, so an fp16 x can still take
    // this path. Without one they are used as they are, and the check below turns other types
    // away.
    const at::Tensor x = reduced ? xIn.to(at::kFloat).contiguous() : xIn;
    const at::Tensor h = reduced ? hIn.to(at::kFloat).contiguous() : hIn;
    const at::Tensor c = reduced ? cIn.to(at::kFloat).contiguous() : cIn;
    // A reduced weight leaves its input slot empty, so the tensor stays undefined here and the
    // sizes below come from the reduced form.
    const at::Tensor weightIh = weights.reducedIh ? at::Tensor() : in[weights.ih];
    const at::Tensor weightHh = weights.reducedHh ? at::Tensor() : in[weights.hh];
    const at::Tensor bias = optional(in, weights.bias);
    // Contiguity matters as much as the type, because the loops below walk raw pointers.
    const auto isFloat = [](const at::Tensor& t) { return t.scalar_type() == at::kFloat && t.is_contiguous(); };
    if (!isFloat(x) || !isFloat(h) || !isFloat(c) || (weightIh.defined() && !isFloat(weightIh)) ||
        (weightHh.defined() && !isFloat(weightHh)) || (bias.defined() && !isFloat(bias)))
        return std::nullopt;
    // The columns of weight_hh match the previous state, so they give the hidden size; its rows
    // must then be four times that.
    const std::int64_t hidden = weights.reducedHh ? weights.reducedHh->inputs() : weightHh.size(1);
    const std::int64_t input = weights.reducedIh ? weights.reducedIh->inputs() : weightIh.size(1);
    const std::int64_t ihRows = weights.reducedIh ? weights.reducedIh->outputs() : weightIh.size(0);
    const std::int64_t hhRows = weights.reducedHh ? weights.reducedHh->outputs() : weightHh.size(0);
    // Sizes the general path would refuse go there for its message.
    if (x.size(2) != input || h.numel() != hidden || c.numel() != hidden || ihRows != 4 * hidden ||
        hhRows != 4 * hidden || (bias.defined() && bias.numel() != 4 * hidden))
        return std::nullopt;
    // Fresh tensors, because the threads still read the old h and c while the new ones are
    // written. They come uninitialised, and the chunks below cover each unit once.
    at::Tensor nextH = at::empty({1, hidden}, at::kFloat);
    at::Tensor nextC = at::empty({1, hidden}, at::kFloat);
    const GateSide fromInput(weightIh, weights.reducedIh.get(), x.data_ptr<float>());
    const GateSide fromState(weightHh, weights.reducedHh.get(), h.data_ptr<float>());
    const float* b = bias.defined() ? bias.data_ptr<float>() : nullptr;
    const float* cv = c.data_ptr<float>();
    float* hOut = nextH.data_ptr<float>();
    float* cOut = nextC.data_ptr<float>();
    const std::int64_t threads = at::get_num_threads();
    // The grain is the hidden size divided by the threads, rounded up, so there are no more chunks
    // than threads: 1001 units on 8 threads give a grain of 126. Each chunk writes just its own
    // range of hOut and cOut, so no locking is needed.
    at::parallel_for(0, hidden, (hidden + threads - 1) / threads, [&](std::int64_t begin, std::int64_t end) {
        const std::int64_t units = end - begin;
        // Scratch space local to the chunk. Gate g takes the floats from g * units on, in the
        // stored order i, f, o, z.
        std::vector<float> gates(static_cast<std::size_t>(4 * units));
        std::vector<float> recurrent(static_cast<std::size_t>(units));
        for (std::int64_t g = 0; g < 4; ++g) {
            float* gate = gates.data() + g * units;
            // Gate blocks are stacked by rows, so unit `begin` of gate g sits g * hidden rows
            // down. With hidden 512, begin 128, units 128 and g = 2, rows 1152 to 1279 are
            // multiplied into gates 256 to 383.
            const std::int64_t row = g * hidden + begin;
            // Both products cover the same rows, so that a gate's input and recurrent parts can be
            // added element by element.
            fromInput.multiply(row, units, gate);
            fromState.multiply(row, units, recurrent.data());
            // The input side with its bias, then the recurrent side: the
            // order of the general path.
            for (std::int64_t j = 0; j < units; ++j)
                gate[j] = (b != nullptr ? gate[j] + b[row + j] : gate[j]) + recurrent[static_cast<std::size_t>(j)];
        }
        if (logistic::available()) {
            // i, f and o lie side by side; z after them.
            float* z = gates.data() + 3 * units;
            // One call over 3 * units covers the three sigmoid gates in place. It relies on z
            // being the last block, as z takes tanh instead.
            logistic::sigmoid(gates.data(), gates.data(), 3 * units);
            logistic::tanh(z, z, units);
            for (std::int64_t j = 0; j < units; ++j) {
                // The new cell is f * old c + i * z. The gates are indexed from the start of the
                // chunk, but the state from the start of the whole vector, hence begin + j.
                const float cell = gates[static_cast<std::size_t>(units + j)] * cv[begin + j] +
                                   gates[static_cast<std::size_t>(j)] * z[j];
                cOut[begin + j] = cell;
                recurrent[static_cast<std::size_t>(j)] = cell; // free again: tanh of the cells goes here
            }
            // cOut already holds the cells, so their copy in `recurrent` can be overwritten by its
            // tanh, which the output gate then scales into h.
            logistic::tanh(recurrent.data(), recurrent.data(), units);
            for (std::int64_t j = 0; j < units; ++j)
                hOut[begin + j] =
                    gates[static_cast<std::size_t>(2 * units + j)] * recurrent[static_cast<std::size_t>(j)];
            return;
        }
        // The same formulas one unit at a time, for when the vectorised functions are not
        // available.
        const auto sigmoid = [](float v) { return 1.0f / (1.0f + std::exp(-v)); };
        for (std::int64_t j = 0; j < units; ++j) {
            const float i = sigmoid(gates[static_cast<std::size_t>(j)]);
            const float f = sigmoid(gates[static_cast<std::size_t>(units + j)]);
            const float o = sigmoid(gates[static_cast<std::size_t>(2 * units + j)]);
            const float z = std::tanh(gates[static_cast<std::size_t>(3 * units + j)]);
            const float cell = f * cv[begin + j] + i * z;
            cOut[begin + j] = cell;
            hOut[begin + j] = o * std::tanh(cell);
        }
    });
    RunResult result;
    // With one step, processing order and input order are the same, which is why this function
    // takes no direction. The entry and h share one tensor.
    result.states.push_back(nextH);
    result.h = nextH;
    result.c = nextC;
    return result;
}

// A sequence of several steps with the usual activations, as an acoustic
// model runs one over thousands of frames: libtorch's own LSTM, which does
// the steps in one kernel, where a step of separate tensor operations would
// pay their dispatch and thread wake-ups a dozen times per frame. Its gate
// blocks are (i, f, g, o) and its bias comes in two halves; the recurrent
// half is zero. Nothing when the sequence is not of that kind.
std::optional<RunResult> wholeSequenceLstm(const at::Tensor& x, const at::Tensor& h, const at::Tensor& c,
                                           const KernelInputs& in, const Weights& weights, const LstmSettings& settings,
                                           bool backwards) {
    // A single step is left to the general loop, as is any x that is not fp32. The batch may have
    // any size.
    if (x.size(0) < 2 || x.scalar_type() != at::kFloat || weights.extra >= 0 || settings.clip ||
        settings.recurrent != gateSigmoid || settings.cell != gateTanh || settings.output != gateTanh)
        return std::nullopt;
    // Swaps the last two blocks, turning the stored i, f, o, z into i, f, z, o. With a hidden size
    // of 2, rows 0 to 3 stay, rows 6 and 7 come next and rows 4 and 5 go last. Splitting along
    // axis 0 suits the weight matrices and the bias vector alike.
    const auto libtorchGates = [](const at::Tensor& blocks) {
        const auto gates = blocks.to(at::kFloat).chunk(4, 0);
        return at::cat({gates[0], gates[1], gates[3], gates[2]});
    };
    const at::Tensor weightIh = libtorchGates(weightTensor(in, weights.ih, weights.reducedIh));
    const at::Tensor weightHh = libtorchGates(weightTensor(in, weights.hh, weights.reducedHh));
    const at::Tensor bias = optional(in, weights.bias);
    // The call below is told that biases exist and expects both of them, so a missing bias becomes
    // zeros.
    const at::Tensor inputBias = bias.defined() ? libtorchGates(bias) : at::zeros({weightIh.size(0)}, at::kFloat);
    // The kernel is run in one direction only, so a backwards run feeds it the sequence in
    // reverse. The outputs then come in processing order, as RunResult asks.
    const at::Tensor sequence = backwards ? at::flip(x, {0}) : x;
    // The states gain a leading axis for the single layer. The trailing arguments are: with
    // biases, one layer, no dropout, not training, not bidirectional, and time as the first axis.
    const auto [outputs, lastH, lastC] =
        at::lstm(sequence, {h.unsqueeze(0).contiguous(), c.unsqueeze(0).contiguous()},
                 {weightIh, weightHh, inputBias, at::zeros_like(inputBias)}, true, 1, 0.0, false, false, false);
    RunResult result;
    // Splitting along time gives one [batch, hidden] tensor per step, the same form that the
    // general loop collects.
    result.states = outputs.unbind(0);
    // Index 0 removes the layer axis that was added for the call.
    result.h = lastH[0];
    result.c = lastC[0];
    return result;
}

// Runs one direction over x, starting from h and c of [batch, hidden]. The single-step path is
// tried first, then the whole-sequence one, and what neither accepts goes through the loop. With
// zero steps the loop does not run, and the initial states come back with an empty list.
RunResult runLstm(const at::Tensor& x, at::Tensor h, at::Tensor c, const KernelInputs& in, const Weights& weights,
                  const LstmSettings& settings, bool backwards) {
    if (auto step = fusedLstmStep(x, h, c, in, weights, settings)) return std::move(*step);
    if (auto sequence = wholeSequenceLstm(x, h, c, in, weights, settings, backwards)) return std::move(*sequence);
    // The input side does not depend on the state, so it is computed for all steps in one product.
    // Only the recurrent product has to wait for each step.
    const at::Tensor inputs = project(x, weightTensor(in, weights.ih, weights.reducedIh), optional(in, weights.bias));
    const at::Tensor recurrentWeight = weightTensor(in, weights.hh, weights.reducedHh).to(x.scalar_type());
    std::vector<at::Tensor> peephole;
    // Three diagonal weights of hidden elements each, for i, f and o in that order; they are
    // multiplied elementwise and broadcast over the batch.
    if (weights.extra >= 0) peephole = in[weights.extra].to(x.scalar_type()).chunk(3);
    RunResult result;
    const std::int64_t steps = x.size(0);
    for (std::int64_t k = 0; k < steps; ++k) {
        // Going backwards over 5 steps, k = 0 reads t = 4 and k = 4 reads t = 0.
        const std::int64_t t = backwards ? steps - 1 - k : k;
        // Row t is [batch, 4 * hidden], so the split runs along axis 1 into i, f, o and z.
        const auto gates = at::add(inputs[t], timesTransposed(h, recurrentWeight)).chunk(4, 1);
        at::Tensor gi = gates[0], gf = gates[1], go = gates[2];
        if (!peephole.empty()) {
            // The input and forget gates look at the cell state of the previous step, so this must
            // come before c is reassigned.
            gi = at::add(gi, at::mul(peephole[0], c));
            gf = at::add(gf, at::mul(peephole[1], c));
        }
        const at::Tensor i = settings.recurrent(gi);
        const at::Tensor f = settings.recurrent(gf);
        const at::Tensor z = settings.cell(gates[3]);
        c = at::add(at::mul(f, c), at::mul(i, z));
        // Clamped before the output gate and h are formed, so that both of them and the next step
        // see the limited value.
        if (settings.clip) c = at::clamp(c, -*settings.clip, *settings.clip);
        // The output gate looks at the new cell state.
        if (!peephole.empty()) go = at::add(go, at::mul(peephole[2], c));
        h = at::mul(settings.recurrent(go), settings.output(c));
        result.states.push_back(h);
    }
    result.h = h;
    result.c = c;
    return result;
}

// The per-step outputs of one direction, aligned as the results need them.
at::Tensor sequenceOf(const RunResult& run, const at::Tensor& initial, bool alignToInput) {
    // stack fails on an empty list, so a run of zero steps is given a [0, batch, hidden] tensor
    // cut from the initial state, which supplies the sizes and the type.
    if (run.states.empty()) return initial.unsqueeze(0).narrow(0, 0, 0);
    at::Tensor sequence = at::stack(run.states);
    // After a backwards run over 3 steps the states belong to inputs 2, 1, 0; the flip puts them
    // in the order 0, 1, 2.
    return alignToInput ? at::flip(sequence, {0}) : sequence;
}

// Checks shapes and settings once and returns a kernel that captures them by value. For a
// bidirectional lstm the state inputs are twice as wide, with the forward half first.
PreparedOperation prepareLstm(const OperationContext& context) {
    const RecurrentShape shape = readShape(context, 4);
    const Direction direction = directionArgument(context, true);
    const bool both = direction == Direction::bidirectional;
    const std::int64_t width = both ? 2 * shape.hidden : shape.hidden;
    requireParameter(context, "initial_h", {shape.batch, width});
    requireParameter(context, "initial_c", {shape.batch, width});
    if (context.has("bias")) requireParameter(context, "bias", {4 * shape.hidden});
    if (context.has("peephole")) requireParameter(context, "peephole", {3 * shape.hidden});
    // The braces fill the members of Weights in order: the peephole takes the `extra` slot, and
    // the reduced forms follow it.
    Weights forward{context.input("weight_ih"), context.input("weight_hh"), context.input("bias"),
                    context.input("peephole"), context.reducedWeight("weight_ih"), context.reducedWeight("weight_hh")};
    Weights backward;
    if (both) {
        requireParameter(context, "weight_ih_back", {4 * shape.hidden, shape.input});
        requireParameter(context, "weight_hh_back", {4 * shape.hidden, shape.hidden});
        if (context.has("bias_back")) requireParameter(context, "bias_back", {4 * shape.hidden});
        if (context.has("peephole_back")) requireParameter(context, "peephole_back", {3 * shape.hidden});
        // Just the four positions are given, so the reduced pointers stay null and the backward
        // weights are read from the inputs.
        backward = {context.input("weight_ih_back"), context.input("weight_hh_back"), context.input("bias_back"),
                    context.input("peephole_back")};
    }
    LstmSettings settings;
    settings.recurrent = activationArgument(context, "recurrent_activation", "sigmoid");
    settings.cell = activationArgument(context, "cell_activation", "tanh");
    settings.output = activationArgument(context, "activation", "tanh");
    if (context.has("clip")) {
        settings.clip = context.floatValue("clip");
        // The negated test refuses NaN as well as zero and negative limits.
        if (!(*settings.clip > 0)) context.fail("'clip' must be positive");
    }
    const bool outputSequence = context.boolValue("output_sequence", false);
    const MilType& x = context.type("x");
    const MilType state = tensorType(x.dataType, {shape.batch, width});
    // Without output_sequence the first axis is kept with length 1 and holds the final state, so
    // the rank does not depend on the option.
    const MilType output = tensorType(x.dataType, {outputSequence ? shape.steps : 1, shape.batch, width});
    const int xi = context.input("x");
    const int hi = context.input("initial_h");
    const int ci = context.input("initial_c");
    const std::int64_t hidden = shape.hidden;
    return {{output, state, state}, [=](const KernelInputs& in) {
                const at::Tensor& x = in[xi];
                // The states are brought to the type of x, since they are combined with products
                // of that type at each step.
                const at::Tensor h0 = in[hi].to(x.scalar_type());
                const at::Tensor c0 = in[ci].to(x.scalar_type());
                if (!both) {
                    // A lone reverse direction returns its sequence in processing order, so the
                    // output for the last input step comes first. Only the bidirectional case
                    // below realigns it.
                    const RunResult run = runLstm(x, h0, c0, in, forward, settings, direction == Direction::reverse);
                    const at::Tensor sequence = outputSequence ? sequenceOf(run, h0, false) : run.h.unsqueeze(0);
                    return std::vector{sequence, run.h, run.c};
                }
                // Each direction gets its own columns of the initial states: with a hidden size of
                // 4, columns 0 to 3 go forward and 4 to 7 backward. The two runs share nothing
                // else but x.
                const RunResult ahead =
                    runLstm(x, h0.narrow(1, 0, hidden), c0.narrow(1, 0, hidden), in, forward, settings, false);
                const RunResult behind = runLstm(x, h0.narrow(1, hidden, hidden), c0.narrow(1, hidden, hidden), in,
                                                 backward, settings, true);
                // Joined in the same order as the initial states were split, so the results can be
                // fed back as the next initial states.
                const at::Tensor h = at::cat({ahead.h, behind.h}, 1);
                const at::Tensor c = at::cat({ahead.c, behind.c}, 1);
                // The backward half is put back in input time order.
                const at::Tensor sequence =
                    outputSequence ? at::cat({sequenceOf(ahead, ahead.h, false), sequenceOf(behind, behind.h, true)}, 2)
                                   : h.unsqueeze(0);
                return std::vector{sequence, h, c};
            }};
}

// ---- gru

struct GruSettings {
    GateActivation recurrent = gateSigmoid;
    GateActivation output = gateTanh;
    // Chooses whether the reset gate scales the state before the recurrent product (false) or the
    // finished product with its bias (true). The two give different results with the same weights.
    bool resetAfter = false;
};

// Same scheme as the general lstm loop: input products for all steps up front, then one pass over
// the steps that carries h along.
RunResult runGru(const at::Tensor& x, at::Tensor h, const KernelInputs& in, const Weights& weights,
                 const GruSettings& settings, bool backwards) {
    const at::Tensor bias = optional(in, weights.bias);
    const at::Tensor inputBias = optional(in, weights.extra);
    // Without reset_after both biases sit on the input side; with it, 'bias'
    // belongs to the recurrent product that the reset gate scales.
    at::Tensor inputSide = inputBias;
    // Two present biases are added into one, so that project has a single bias to apply; if
    // neither is present inputSide stays undefined and no bias is added.
    if (!settings.resetAfter && bias.defined()) inputSide = inputSide.defined() ? at::add(inputSide, bias) : bias;
    const at::Tensor inputs = project(x, in[weights.ih], inputSide);
    // Three [hidden, hidden] blocks, split once before the loop and brought to the type of x.
    const auto recurrent = in[weights.hh].to(x.scalar_type()).chunk(3); // r, o, z
    // An empty list tells the lambda below that there is no bias on the recurrent side, either
    // because none was given or because it went to the input side.
    const auto recurrentBias =
        settings.resetAfter && bias.defined() ? bias.to(x.scalar_type()).chunk(3) : std::vector<at::Tensor>{};
    RunResult result;
    const std::int64_t steps = x.size(0);
    for (std::int64_t k = 0; k < steps; ++k) {
        const std::int64_t t = backwards ? steps - 1 - k : k;
        const auto gates = inputs[t].chunk(3, 1);
        // The recurrent product of gate g with a given state. The state is an argument because the
        // candidate output may need the reset state instead of h.
        auto hidden = [&](int g, const at::Tensor& state) {
            at::Tensor product = at::matmul(state, recurrent[static_cast<std::size_t>(g)].t());
            return recurrentBias.empty() ? product : at::add(product, recurrentBias[static_cast<std::size_t>(g)]);
        };
        // The indices follow the stored order r, o, z, so the update gate is block 2 and the
        // candidate is block 1. r and z must both come from the old h, which is replaced at the
        // end of the step.
        const at::Tensor r = settings.recurrent(at::add(gates[0], hidden(0, h)));
        const at::Tensor z = settings.recurrent(at::add(gates[2], hidden(2, h)));
        // With reset_after, r scales the product and its bias, r * (W h + b); otherwise it scales
        // the state first, W (r * h).
        const at::Tensor o = settings.resetAfter ? settings.output(at::add(gates[1], at::mul(r, hidden(1, h))))
                                                 : settings.output(at::add(gates[1], hidden(1, at::mul(r, h))));
        // rsub(z, 1) is 1 - z, so z is the share of the old state that is kept. With z = 0.75, o =
        // 1 and an old h of 0, the new h is 0.25.
        h = at::add(at::mul(at::rsub(z, 1), o), at::mul(z, h));
        result.states.push_back(h);
    }
    result.h = h;
    return result;
}

// Prepares the single-direction gru; the kernel it returns holds positions and settings, and reads
// the weights from its inputs on each run.
PreparedOperation prepareGru(const OperationContext& context) {
    const RecurrentShape shape = readShape(context, 3);
    const Direction direction = directionArgument(context, false);
    requireParameter(context, "initial_h", {shape.batch, shape.hidden});
    if (context.has("bias")) requireParameter(context, "bias", {3 * shape.hidden});
    // These two parameters are accepted from opset 18 on. In an older program they are reported as
    // unknown, even though the operation's table lists them.
    for (const char* name : {"reset_after", "input_bias"})
        if (context.has(name) && context.opset() < 18) context.fail(std::string("unknown argument '") + name + "'");
    if (context.has("input_bias")) requireParameter(context, "input_bias", {3 * shape.hidden});
    GruSettings settings;
    settings.recurrent = activationArgument(context, "recurrent_activation", "sigmoid");
    settings.output = activationArgument(context, "activation", "tanh");
    settings.resetAfter = context.boolValue("reset_after", false);
    // input_bias takes the `extra` slot, which for lstm holds the peephole.
    const Weights weights{context.input("weight_ih"), context.input("weight_hh"), context.input("bias"),
                          context.input("input_bias")};
    const bool outputSequence = context.boolValue("output_sequence", false);
    const MilType& x = context.type("x");
    const MilType state = tensorType(x.dataType, {shape.batch, shape.hidden});
    const MilType output = tensorType(x.dataType, {outputSequence ? shape.steps : 1, shape.batch, shape.hidden});
    const int xi = context.input("x");
    const int hi = context.input("initial_h");
    const bool backwards = direction == Direction::reverse;
    return {{output, state}, [=](const KernelInputs& in) {
                const at::Tensor& x = in[xi];
                const at::Tensor h0 = in[hi].to(x.scalar_type());
                const RunResult run = runGru(x, h0, in, weights, settings, backwards);
                // As with a lone reverse lstm, a reverse gru returns its sequence in processing
                // order.
                const at::Tensor sequence = outputSequence ? sequenceOf(run, h0, false) : run.h.unsqueeze(0);
                return std::vector{sequence, run.h};
            }};
}

// ---- rnn

PreparedOperation prepareRnn(const OperationContext& context) {
    // With a single gate block weight_hh is square, [hidden, hidden], and there is nothing to
    // split in the loop.
    const RecurrentShape shape = readShape(context, 1);
    const Direction direction = directionArgument(context, false);
    requireParameter(context, "initial_h", {shape.batch, shape.hidden});
    if (context.has("bias")) requireParameter(context, "bias", {shape.hidden});
    const GateActivation activation = activationArgument(context, "activation", "tanh");
    const bool outputSequence = context.boolValue("output_sequence", false);
    const MilType& x = context.type("x");
    const MilType state = tensorType(x.dataType, {shape.batch, shape.hidden});
    const MilType output = tensorType(x.dataType, {outputSequence ? shape.steps : 1, shape.batch, shape.hidden});
    const int xi = context.input("x");
    const int hi = context.input("initial_h");
    // extra keeps its default of -1, as rnn has no further weight.
    const Weights weights{context.input("weight_ih"), context.input("weight_hh"), context.input("bias")};
    const bool backwards = direction == Direction::reverse;
    return {{output, state}, [=](const KernelInputs& in) {
                const at::Tensor& x = in[xi];
                const at::Tensor inputs = project(x, in[weights.ih], optional(in, weights.bias));
                // Converted and transposed once outside the loop, since each step multiplies by
                // the same matrix.
                const at::Tensor recurrent = in[weights.hh].to(x.scalar_type()).t();
                RunResult run;
                at::Tensor h = in[hi].to(x.scalar_type());
                // h is reassigned in the loop, so the initial state is kept under its own name;
                // sequenceOf takes sizes and type from it when there are no steps.
                const at::Tensor h0 = h;
                const std::int64_t steps = x.size(0);
                for (std::int64_t k = 0; k < steps; ++k) {
                    const std::int64_t t = backwards ? steps - 1 - k : k;
                    // The new state is activation(W x + b + R h), with the part from x already
                    // computed for all steps.
                    h = activation(at::add(inputs[t], at::matmul(h, recurrent)));
                    run.states.push_back(h);
                }
                run.h = h;
                const at::Tensor sequence = outputSequence ? sequenceOf(run, h0, false) : h.unsqueeze(0);
                return std::vector{sequence, h};
            }};
}

} // namespace

// The parameter names are the strings that the prepare functions look up, so renaming one means
// changing both places. The order of the entries plays no part in those lookups, which go by name.
std::vector<OperationDefinition> recurrentOperations() {
    return {
        {"lstm",
         15,
         {{"x"},
          {"initial_h"},
          {"initial_c"},
          {"weight_ih"},
          {"weight_hh"},
          {"bias"},
          {"peephole"},
          {"weight_ih_back"},
          {"weight_hh_back"},
          {"bias_back"},
          {"peephole_back"},
          {"direction"},
          {"output_sequence"},
          {"recurrent_activation"},
          {"cell_activation"},
          {"activation"},
          {"clip"}},
         prepareLstm},
        {"gru",
         15,
         {{"x"},
          {"initial_h"},
          {"weight_ih"},
          {"weight_hh"},
          {"bias"},
          {"direction"},
          {"output_sequence"},
          {"recurrent_activation"},
          {"activation"},
          {"reset_after"},
          {"input_bias"}},
         prepareGru},
        {"rnn",
         15,
         {{"x"},
          {"initial_h"},
          {"weight_ih"},
          {"weight_hh"},
          {"bias"},
          {"direction"},
          {"output_sequence"},
          {"activation"}},
         prepareRnn},
    };
}

} // namespace platform::coreml::program
