// cond and while_loop: nested blocks run by the interpreter, including the
// loop a converter writes for a PyTorch GRU.

#include "OperationTestSupport.h"

namespace platform::coreml {
namespace {

using namespace testsupport;

// y = 2v when the sum of v is positive, v - 2 otherwise.
const std::string branchBody = line("fp32 total = reduce_sum(x = v)[name = string(\"total\")];") +
                               line("bool flag = greater(x = total, y = fp32(0x0p+0))[name = string(\"flag\")];") +
                               line("fp32 two = const()[val = fp32(0x1p+1)];") +
                               line("tensor<fp32, [3]> y = cond(pred = flag)[name = string(\"y\")]") + line("{", 16) +
                               line("tensor<fp32, [3]> a1 = mul(x = v, y = two)[name = string(\"a1\")];", 20) +
                               line("} -> (a1)", 16) + line("{", 16) +
                               line("tensor<fp32, [3]> a1 = sub(x = v, y = two)[name = string(\"b1\")];", 20) +
                               line("} -> (a1);", 16);

// Adds delta `limit` times and appends the counter to a growing list.
const std::string loopBody =
    line("tensor<int32, [1]> zero = const()[val = tensor<int32, [1]>([0])];") +
    line("tensor<int32, [1]> one = const()[val = tensor<int32, [1]>([1])];") +
    line("tensor<fp32, [2]> delta = const()[val = tensor<fp32, [2]>([0x1p-1, -0x1p+0])];") +
    line("tensor<int32, [1]> seen = const()[val = tensor<int32, [1]>([-1])];") +
    line("tensor<int32, [1]> n, tensor<fp32, [2]> acc, tensor<int32, [?]> list = while_loop(loop_vars = (zero, start, "
         "seen))[name = string(\"loop\")]") +
    line("(tensor<int32, [1]> step, tensor<fp32, [2]> total, tensor<int32, [?]> items) {", 16) +
    line("tensor<bool, [1]> go = less(x = step, y = limit)[name = string(\"go\")];", 20) + line("} -> (go)", 16) +
    line("(tensor<int32, [1]> step, tensor<fp32, [2]> total, tensor<int32, [?]> items) {", 16) +
    line("tensor<fp32, [2]> next = add(x = total, y = delta)[name = string(\"next\")];", 20) +
    line("tensor<int32, [1]> after = add(x = step, y = one)[name = string(\"after\")];", 20) +
    line("tensor<int32, [?]> more = concat(axis = int32(0), values = (items, step))[name = string(\"more\")];", 20) +
    line("} -> (after, next, more);", 16);

// Both cases run the same program, so the input alone picks the block. {1, 2, -1} sums to 2, which
// is above 0, and gives 2v; {1, -5, 1} sums to -3 and gives v - 2 = {-1, -7, -1}. Both inputs mix
// signs, so choosing per element instead of by the sum would give different numbers. A sum of
// exactly 0 takes the second block, because the test is a strict greater.
TEST(ControlFlowTest, CondRunsTheBranchItsPredicateNames) {
    const std::string in = "tensor<fp32, [3]> v";
    const std::vector<ProgramCase> cases{
        {"true runs the first block",
         in,
         branchBody,
         {{"v", floats({1, 2, -1}, {3})}},
         {{"y", floats({2, 4, -2}, {3})}}},
        {"false runs the second; sibling blocks may reuse a name",
         in,
         branchBody,
         {{"v", floats({1, -5, 1}, {3})}},
         {{"y", floats({-1, -7, -1}, {3})}}},
    };
    expectCases(cases);
}

// With limit 3 the counter passes the condition at 0, 1 and 2 and stops at 3, so delta {0.5, -1}
// is added three times: 1 + 1.5 = 2.5 and 1 - 3 = -2. The body appends the counter as it was
// before the increment, which is why the list ends in 2 while n is 3. With limit 0 the first
// check, 0 < 0, already fails, so the condition has to run before the body.
TEST(ControlFlowTest, WhileLoopCarriesItsValuesUntilTheConditionFails) {
    // The program takes start as the first value of a loop variable, whereas limit is not carried
    // at all: the condition block reads it from the enclosing scope on each check.
    const std::string in = "tensor<fp32, [2]> start, tensor<int32, [1]> limit";
    // The list is declared with an unknown length because it grows by one element per round. It
    // has four elements after three rounds and keeps its single -1 when no round runs, so its
    // shape has to come from the value and not from the declaration.
    const std::vector<ProgramCase> cases{
        {"three rounds",
         in,
         loopBody,
         {{"start", floats({1, 1}, {2})}, {"limit", ints({3}, {1})}},
         {{"n", ints({3}, {1})}, {"acc", floats({2.5, -2}, {2})}, {"list", ints({-1, 0, 1, 2}, {4})}}},
        {"no round at all returns the initial values",
         in,
         loopBody,
         {{"start", floats({1, 1}, {2})}, {"limit", ints({0}, {1})}},
         {{"n", ints({0}, {1})}, {"acc", floats({1, 1}, {2})}, {"list", ints({-1}, {1})}}},
    };
    expectCases(cases);
}

// The blocks nest two deep here: the cond sits in the loop body, and its branches read s from the
// body's parameters and one or ten from the outermost scope. The value the cond yields, added, is
// then carried into the next round as s, so a stale value from an earlier round would show up in
// the sum.
TEST(ControlFlowTest, ABranchInsideALoopBody) {
    // Adds 1 on even counters and 10 on odd ones, four times.
    const std::string body =
        line("tensor<int32, [1]> zero = const()[val = tensor<int32, [1]>([0])];") +
        line("tensor<int32, [1]> one = const()[val = tensor<int32, [1]>([1])];") +
        line("tensor<int32, [1]> two = const()[val = tensor<int32, [1]>([2])];") +
        line("tensor<int32, [1]> ten = const()[val = tensor<int32, [1]>([10])];") +
        line("tensor<int32, [1]> n, tensor<int32, [1]> sum = while_loop(loop_vars = (zero, zero))[name = "
             "string(\"loop\")]") +
        line("(tensor<int32, [1]> i, tensor<int32, [1]> s) {", 16) +
        line("tensor<bool, [1]> go = less(x = i, y = limit)[name = string(\"go\")];", 20) + line("} -> (go)", 16) +
        line("(tensor<int32, [1]> i, tensor<int32, [1]> s) {", 16) +
        line("tensor<int32, [1]> parity = mod(x = i, y = two)[name = string(\"parity\")];", 20) +
        line("tensor<bool, [1]> even = equal(x = parity, y = zero)[name = string(\"even\")];", 20) +
        line("tensor<int32, [1]> added = cond(pred = even)[name = string(\"added\")]", 20) + line("{", 24) +
        line("tensor<int32, [1]> small = add(x = s, y = one)[name = string(\"small\")];", 28) +
        line("} -> (small)", 24) + line("{", 24) +
        line("tensor<int32, [1]> large = add(x = s, y = ten)[name = string(\"large\")];", 28) +
        line("} -> (large);", 24) +
        line("tensor<int32, [1]> next = add(x = i, y = one)[name = string(\"next\")];", 20) +
        line("} -> (next, added);", 16);
    // The counter runs through 0, 1, 2 and 3, so the sum goes 0, 1, 11, 12, 22. Taking the same
    // branch in all four rounds would give 4 or 40, and swapping the branches still gives 22,
    // since there are two even and two odd counters.
    expectCases(
        {{"nested blocks", "tensor<int32, [1]> limit", body, {{"limit", ints({4}, {1})}}, {{"sum", ints({22}, {1})}}}});
}

// The loop PyTorch's GRU converts to: gather the time step with a
// one-element index, six linear layers, scatter the new state into a
// buffer holding h0 and the steps, then slice the results out, the last
// state with a backward stride.
TEST(ControlFlowTest, TheConvertedGruLoopMatchesLibtorch) {
    // The program text below spells these sizes out as literals, such as [3, 1, 2] for x and [1,
    // 2] for the state, so changing a value here means changing the strings too.
    constexpr std::int64_t steps = 3, inputSize = 2, hidden = 2;
    // The time axis comes first, then the batch of one, then the features. That matches the gather
    // along axis 0 in the loop and the final false (batch_first) passed to at::gru.
    const at::Tensor x = randomFloats({steps, 1, inputSize}, 1);
    // The leading 1 counts layers times directions for at::gru. In the program the same axis is
    // the time axis of the state buffer, so h0 can be joined to the zeros without reshaping and
    // becomes row 0.
    const at::Tensor h0 = randomFloats({1, 1, hidden}, 2);
    // libtorch keeps the weights of the reset gate, the update gate and the new state stacked in
    // one tensor, hence 3 * hidden rows. The columns follow the input size here and the hidden
    // size in weightHh.
    const at::Tensor weightIh = randomFloats({3 * hidden, inputSize}, 3);
    const at::Tensor weightHh = randomFloats({3 * hidden, hidden}, 4);
    const at::Tensor biasIh = randomFloats({3 * hidden}, 5);
    const at::Tensor biasHh = randomFloats({3 * hidden}, 6);
    // The trailing arguments ask for biases, one layer, no dropout, inference mode, one direction
    // and time-first input. output holds the state after every step, last just the final one with
    // a leading layer axis.
    const auto [output, last] = at::gru(x, h0, {weightIh, weightHh, biasIh, biasHh}, true, 1, 0, false, false, false);

    std::string constants;
    // The order has to be r, z, n because it is the order in which libtorch stacks the three
    // parts; the index g below turns into the row offset.
    const char* gates[] = {"r", "z", "n"};
    // Each round cuts one part out of the stacked tensors: with hidden = 2, g = 1 takes rows 2 and
    // 3 as the values for z.
    for (int g = 0; g < 3; ++g) {
        // The name is built from a kind, a side and a gate, giving wir here for the first gate.
        // The linear lambda below puts its references together the same way, so the two spellings
        // must stay in step.
        constants += constant(std::string("wi") + gates[g], weightIh.narrow(0, g * hidden, hidden));
        constants += constant(std::string("wh") + gates[g], weightHh.narrow(0, g * hidden, hidden));
        constants += constant(std::string("bi") + gates[g], biasIh.narrow(0, g * hidden, hidden));
        constants += constant(std::string("bh") + gates[g], biasHh.narrow(0, g * hidden, hidden));
    }
    // Writes one linear layer of the loop body. side is "i" for weights applied to the input and
    // "h" for those applied to the state; with gate "r" and side "h" the line refers to whr and
    // bhr. The result doubles as the operation's name, so out must be unique within the block.
    auto linear = [](const std::string& out, const std::string& in, const std::string& gate, const char* side) {
        return line("tensor<fp32, [1, 2]> " + out + " = linear(bias = b" + side + gate + ", weight = w" + side + gate +
                        ", x = " + in + ")[name = string(\"" + out + "\")];",
                    20);
    };
    // The buffer starts as h0 followed by three zero rows. Round i reads the state from row i and
    // scatters the new one into row i + 1; mode "add" acts as a write because that row is still
    // zero. The state is (1 - z) * n + z * h, with r applied after the hidden linear layer, as
    // libtorch does. Gathering with a one-element index keeps the axis, so a squeeze follows.
    // Afterwards y takes rows 1 to 3, and last starts at -1 and stops before -2 with stride -1,
    // which leaves one row.
    const std::string body =
        constants + line("tensor<int32, [1]> zero = const()[val = tensor<int32, [1]>([0])];") +
        line("tensor<int32, [1]> one = const()[val = tensor<int32, [1]>([1])];") +
        line("tensor<int32, [3]> x_shape = shape(x = x)[name = string(\"x_shape\")];") +
        line("tensor<int32, [1]> length = slice_by_index(begin = " + intList({0}) + ", end = " + intList({1}) +
             ", x = x_shape)[name = string(\"length\")];") +
        line("tensor<int32, [2]> hidden_shape = const()[val = " + intList({1, 2}) + "];") +
        line("tensor<int32, [3]> zeros_shape = concat(axis = int32(0), values = (length, hidden_shape))[name = "
             "string(\"zeros_shape\")];") +
        line("tensor<fp32, [?, ?, ?]> zeros = fill(shape = zeros_shape, value = fp32(0x0p+0))[name = "
             "string(\"zeros\")];") +
        line("tensor<fp32, [?, 1, 2]> h_list = concat(axis = int32(0), values = (h0, zeros))[name = "
             "string(\"h_list\")];") +
        line("tensor<int32, [1]> count, tensor<fp32, [?, 1, 2]> states = while_loop(loop_vars = (zero, h_list))[name "
             "= string(\"loop\")]") +
        line("(tensor<int32, [1]> i, tensor<fp32, [?, 1, 2]> hs) {", 16) +
        line("tensor<bool, [1]> go = less(x = i, y = length)[name = string(\"go\")];", 20) + line("} -> (go)", 16) +
        line("(tensor<int32, [1]> i, tensor<fp32, [?, 1, 2]> hs) {", 16) +
        line("tensor<fp32, [1, 1, 2]> x_t = gather(axis = int32(0), indices = i, x = x)[name = string(\"x_t\")];", 20) +
        line("tensor<fp32, [1, 2]> x_s = squeeze(axes = " + intList({0}) + ", x = x_t)[name = string(\"x_s\")];", 20) +
        line("tensor<fp32, [1, 1, 2]> h_t = gather(axis = int32(0), indices = i, x = hs)[name = string(\"h_t\")];",
             20) +
        line("tensor<fp32, [1, 2]> h = squeeze(axes = " + intList({0}) + ", x = h_t)[name = string(\"h\")];", 20) +
        linear("ir", "x_s", "r", "i") + linear("hr", "h", "r", "h") + linear("iz", "x_s", "z", "i") +
        linear("hz", "h", "z", "h") + linear("in_", "x_s", "n", "i") + linear("hn", "h", "n", "h") +
        line("tensor<fp32, [1, 2]> r_sum = add(x = ir, y = hr)[name = string(\"r_sum\")];", 20) +
        line("tensor<fp32, [1, 2]> r = sigmoid(x = r_sum)[name = string(\"r\")];", 20) +
        line("tensor<fp32, [1, 2]> z_sum = add(x = iz, y = hz)[name = string(\"z_sum\")];", 20) +
        line("tensor<fp32, [1, 2]> z = sigmoid(x = z_sum)[name = string(\"z\")];", 20) +
        line("tensor<fp32, [1, 2]> reset = mul(x = r, y = hn)[name = string(\"reset\")];", 20) +
        line("tensor<fp32, [1, 2]> n_sum = add(x = in_, y = reset)[name = string(\"n_sum\")];", 20) +
        line("tensor<fp32, [1, 2]> n = tanh(x = n_sum)[name = string(\"n\")];", 20) +
        line("tensor<fp32, [1, 2]> keep = sub(x = fp32(0x1p+0), y = z)[name = string(\"keep\")];", 20) +
        line("tensor<fp32, [1, 2]> fresh = mul(x = keep, y = n)[name = string(\"fresh\")];", 20) +
        line("tensor<fp32, [1, 2]> old = mul(x = z, y = h)[name = string(\"old\")];", 20) +
        line("tensor<fp32, [1, 2]> h_new = add(x = fresh, y = old)[name = string(\"h_new\")];", 20) +
        line("tensor<fp32, [1, 1, 2]> update = expand_dims(axes = " + intList({0}) +
                 ", x = h_new)[name = string(\"update\")];",
             20) +
        line("tensor<int32, [1]> next = add(x = i, y = one)[name = string(\"next\")];", 20) +
        line("tensor<fp32, [?, 1, 2]> hs_next = scatter(axis = int32(0), data = hs, indices = next, mode = "
             "string(\"add\"), updates = update)[name = string(\"hs_next\")];",
             20) +
        line("} -> (next, hs_next);", 16) +
        line("tensor<fp32, [?, 1, 2]> y = slice_by_index(begin = " + intList({1, 0, 0}) + ", end = " +
             intList({0, 0, 0}) + ", end_mask = " + boolList({1, 1, 1}) + ", x = states)[name = string(\"y\")];") +
        line("tensor<fp32, [?, 1, 2]> last_slice = slice_by_index(begin = " + intList({-1, 0, 0}) +
             ", end = " + intList({-2, 0, 0}) + ", end_mask = " + boolList({0, 1, 1}) +
             ", stride = " + intList({-1, 1, 1}) + ", x = states)[name = string(\"last_slice\")];") +
        line("tensor<fp32, [1, 2]> last = squeeze(axes = " + intList({0}) +
             ", x = last_slice)[name = "
             "string(\"last\")];");
    // The program squeezes the time axis out of its last state, so it yields [1, 2] while at::gru
    // returns [1, 1, 2]; last[0] brings the two to the same shape. y needs no such step, since
    // dropping h0's row from the buffer leaves the [3, 1, 2] of output.
    expectCases({{"three steps",
                  "tensor<fp32, [3, 1, 2]> x, tensor<fp32, [1, 1, 2]> h0",
                  body,
                  {{"x", x}, {"h0", h0}},
                  {{"y", output}, {"last", last[0]}},
                  "ios17"}});
}

// These programs are syntactically complete, but the blocks do not fit the operation that owns
// them. In the second and third cases the predicate is a constant true and the bad block is the
// second one, which would not be executed, so the mismatch has to be found from the blocks
// themselves and not by running them.
TEST(ControlFlowTest, IllFittingBlocksFailTheLoad) {
    const std::string in = "tensor<fp32, [3]> v";
    const std::string two = line("fp32 two = const()[val = fp32(0x1p+1)];");
    // Builds a cond around two block bodies. It writes just the opening braces, so the caller's
    // text must close each block with its result list, and the second must end in a semicolon to
    // finish the statement.
    auto branch = [&](const std::string& predicate, const std::string& first, const std::string& second,
                      const std::string& declared = "tensor<fp32, [3]> y") {
        // The constant two goes in front of the cond because the multiplication in doubled reads
        // it from the enclosing scope.
        return two + line(declared + " = cond(pred = " + predicate + ")[name = string(\"y\")]") + line("{", 16) +
               first + line("{", 16) + second;
    };
    // Holds the operation without a closing line, so that a case can attach the result list it
    // wants to test, such as (a) or the overlong (a, a).
    const std::string doubled = line("tensor<fp32, [3]> a = mul(x = v, y = two)[name = string(\"a\")];", 20);
    // One program that must not load, the output to ask for, and the message text expected with
    // the failure.
    struct Case {
        std::string body;
        // This differs between cases because the cond declares y and the loops declare n, while
        // the case that reads a branch's variable from outside asks for z, the operation doing the
        // reading.
        std::string outputs;
        const char* reason;
    };
    // The first case passes the three-element fp32 v as predicate. The fourth reads a after the
    // cond, although a exists just inside the blocks. In the loops, the condition returns its
    // int32 counter instead of a bool, and then the body hands back an fp32 for an int32 value of
    // the same rank. Loop values are counted from 1 in that last message.
    const std::vector<Case> cases{
        {branch("v", doubled + line("} -> (a)", 16), doubled + line("} -> (a);", 16)), "y", "'pred' must be one bool"},
        {line("bool p = const()[val = bool(true)];") +
             branch("p", doubled + line("} -> (a)", 16), doubled + line("} -> (a, a);", 16)),
         "y", "a block returns 2 values for 1 outputs"},
        {line("bool p = const()[val = bool(true)];") +
             branch("p", doubled + line("} -> (a)", 16), line("} -> (missing);", 16)),
         "y", "block output \"missing\" is not defined"},
        {line("bool p = const()[val = bool(true)];") +
             branch("p", doubled + line("} -> (a)", 16), doubled + line("} -> (a);", 16)) +
             line("tensor<fp32, [3]> z = add(x = a, y = v)[name = string(\"z\")];"),
         "z", "unknown variable \"a\""},
        {line("tensor<int32, [1]> zero = const()[val = tensor<int32, [1]>([0])];") +
             line("tensor<int32, [1]> n = while_loop(loop_vars = zero)[name = string(\"loop\")]") +
             line("(tensor<int32, [1]> i) {", 16) + line("} -> (i)", 16) + line("(tensor<int32, [1]> i) {", 16) +
             line("} -> (i);", 16),
         "n", "the condition block must return one bool"},
        {line("tensor<int32, [1]> zero = const()[val = tensor<int32, [1]>([0])];") +
             line("tensor<int32, [1]> n = while_loop(loop_vars = zero)[name = string(\"loop\")]") +
             line("(tensor<int32, [1]> i) {", 16) +
             line("tensor<bool, [1]> go = less(x = i, y = zero)[name = string(\"go\")];", 20) + line("} -> (go)", 16) +
             line("(tensor<int32, [1]> i) {", 16) +
             line("tensor<fp32, [1]> f = cast(dtype = string(\"fp32\"), x = i)[name = string(\"f\")];", 20) +
             line("} -> (f);", 16),
         "n", "loop value 1 changes its element type or rank"},
    };
    for (const auto& testCase : cases) {
        // All cases go through the same call, so the trace is what tells which of them failed.
        SCOPED_TRACE(testCase.reason);
        expectLoadFailure(in, testCase.body, testCase.outputs, testCase.reason);
    }
}

} // namespace
} // namespace platform::coreml
