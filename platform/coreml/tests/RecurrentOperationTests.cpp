// lstm, gru and rnn against libtorch's own recurrent layers, with the
// weights moved into the program's gate order the way a converter does.

#include "OperationTestSupport.h"

namespace platform::coreml {
namespace {

using namespace testsupport;

// Builds small recurrent programs as text, runs them on random input and compares their outputs
// with results computed through ATen. A TorchDirection owns one direction's parameters and serves
// both sides: parameters() feeds the libtorch call, and its tensors, reordered by gate, become the
// program's constants. The line helpers add the operation itself, and expectCases takes the
// finished cases. Where libtorch has no equal, the expected states come from a loop written out in
// the test. The program texts spell these sizes as the literals 4, 2, 3 and 5, so a change here
// must be made there too.
constexpr std::int64_t steps = 4, batch = 2, inputSize = 3, hidden = 5;

// Gate blocks of `hidden` rows picked in a new order.
at::Tensor reorderGates(const at::Tensor& weights, std::vector<std::int64_t> order) {
    std::vector<at::Tensor> blocks;
    // Cuts along dimension 0, so the same code serves weight matrices and one-dimensional biases.
    // With hidden = 5 and order {0, 1, 3, 2}, the result holds rows 0-4, 5-9, 15-19 and 10-14.
    for (const std::int64_t block : order) blocks.push_back(weights.narrow(0, block * hidden, hidden));
    return at::cat(blocks);
}

// One direction of a PyTorch LSTM layer: w_ih, w_hh, b_ih, b_hh with gates
// i, f, g, o.
struct TorchDirection {
    at::Tensor weightIh, weightHh, biasIh, biasHh;

    // Takes four consecutive seeds, so two directions need seeds at least 4 apart to share no
    // tensor: 10 and 20 give 10-13 and 20-23.
    TorchDirection(std::int64_t gates, std::uint64_t seed)
        : weightIh(randomFloats({gates * hidden, inputSize}, seed)),
          weightHh(randomFloats({gates * hidden, hidden}, seed + 1)), biasIh(randomFloats({gates * hidden}, seed + 2)),
          biasHh(randomFloats({gates * hidden}, seed + 3)) {}

    // The order is the one libtorch expects for a layer direction with biases; a bidirectional
    // call takes the forward four and then the backward four.
    std::vector<at::Tensor> parameters() const { return {weightIh, weightHh, biasIh, biasHh}; }

    // The program's lstm arguments: blocks i, f, o, z and one summed bias.
    std::string lstmConstants(const std::string& suffix) const {
        // PyTorch's g is the program's z, so only the last two blocks change places.
        const std::vector<std::int64_t> order{0, 1, 3, 2};
        // The two biases can be summed because an LSTM adds both to the same gate sum before the
        // activation. The suffix keeps the names of two directions apart within one program.
        return constant("wi" + suffix, reorderGates(weightIh, order)) +
               constant("wh" + suffix, reorderGates(weightHh, order)) +
               constant("b" + suffix, reorderGates(at::add(biasIh, biasHh), order));
    }
};

// The arguments are pasted directly before initial_c, so a non-empty text must end in a comma and
// a space. The width is that of the whole state, 10 when two directions of 5 are joined, and the
// length is 4 for every step or 1 for the last.
std::string lstmLine(const std::string& arguments, const std::string& width, const std::string& length) {
    return line("tensor<fp32, [" + length + ", 2, " + width + "]> y, tensor<fp32, [2, " + width +
                "]> h, tensor<fp32, [2, " + width + "]> c = lstm(" + arguments +
                "initial_c = c0, initial_h = h0, x = x)[name = string(\"lstm\")];");
}

TEST(RecurrentOperationTest, LstmMatchesLibtorchInEveryDirection) {
    const at::Tensor x = randomFloats({steps, batch, inputSize}, 1);
    const TorchDirection ahead(4, 10);
    const TorchDirection behind(4, 20);
    const at::Tensor h0 = randomFloats({2, batch, hidden}, 2);
    const at::Tensor c0 = randomFloats({2, batch, hidden}, 3);
    // narrow keeps the leading layer-and-direction dimension that at::lstm requires, giving {1, 2,
    // 5}; the program's inputs use h0[0], which drops it.
    const at::Tensor h0One = h0.narrow(0, 0, 1);
    const at::Tensor c0One = c0.narrow(0, 0, 1);
    const auto [forwardOut, forwardH, forwardC] =
        at::lstm(x, {h0One, c0One}, ahead.parameters(), true, 1, 0, false, false, false);
    // The reverse direction is expected to equal a forward run over time-flipped input. The output
    // is not flipped back, so its entry 0 belongs to x[3].
    const auto [reverseOut, reverseH, reverseC] =
        at::lstm(at::flip(x, {0}), {h0One, c0One}, ahead.parameters(), true, 1, 0, false, false, false);
    std::vector<at::Tensor> both = ahead.parameters();
    for (const auto& parameter : behind.parameters()) both.push_back(parameter);
    // No flip is needed here: libtorch runs the backward half itself and returns it aligned to
    // input time, beside the forward half in a {4, 2, 10} output.
    const auto [bothOut, bothH, bothC] = at::lstm(x, {h0, c0}, both, true, 1, 0, false, true, false);
    // Turns libtorch's {2, 2, 5} states into the program's {2, 10}, with the forward direction in
    // columns 0-4 and the backward one in 5-9.
    auto joined = [](const at::Tensor& states) { return at::cat({states[0], states[1]}, 1); };

    const std::string single = "tensor<fp32, [4, 2, 3]> x, tensor<fp32, [2, 5]> h0, tensor<fp32, [2, 5]> c0";
    const std::string pair = "tensor<fp32, [4, 2, 3]> x, tensor<fp32, [2, 10]> h0, tensor<fp32, [2, 10]> c0";
    const std::string weights = "bias = b, weight_hh = wh, weight_ih = wi, ";
    // The last-step cases leave output_sequence out and expect a y of length 1. A layer's last
    // output is its final hidden state, so forwardH, still {1, 2, 5}, serves as y; the joined
    // bidirectional state needs unsqueeze(0) to regain that leading dimension.
    const std::vector<ProgramCase> cases{
        {"forward, every step",
         single,
         ahead.lstmConstants("") + lstmLine(weights + "output_sequence = bool(true), ", "5", "4"),
         {{"x", x}, {"h0", h0[0]}, {"c0", c0[0]}},
         {{"y", forwardOut}, {"h", forwardH[0]}, {"c", forwardC[0]}}},
        {"forward, last step only",
         single,
         ahead.lstmConstants("") + lstmLine(weights + "direction = string(\"forward\"), ", "5", "1"),
         {{"x", x}, {"h0", h0[0]}, {"c0", c0[0]}},
         {{"y", forwardH}, {"h", forwardH[0]}, {"c", forwardC[0]}}},
        {"reverse gives its steps in processing order",
         single,
         ahead.lstmConstants("") +
             lstmLine(weights + "direction = string(\"reverse\"), output_sequence = bool(true), ", "5", "4"),
         {{"x", x}, {"h0", h0[0]}, {"c0", c0[0]}},
         {{"y", reverseOut}, {"h", reverseH[0]}, {"c", reverseC[0]}}},
        {"bidirectional aligns the backward half to input time",
         pair,
         ahead.lstmConstants("") + behind.lstmConstants("_back") +
             lstmLine(weights +
                          "bias_back = b_back, direction = string(\"bidirectional\"), output_sequence = bool(true), "
                          "weight_hh_back = wh_back, weight_ih_back = wi_back, ",
                      "10", "4"),
         {{"x", x}, {"h0", joined(h0)}, {"c0", joined(c0)}},
         {{"y", bothOut}, {"h", joined(bothH)}, {"c", joined(bothC)}}},
        {"bidirectional, last step only: forward at the end, backward at the start",
         pair,
         ahead.lstmConstants("") + behind.lstmConstants("_back") +
             lstmLine(weights + "bias_back = b_back, direction = string(\"bidirectional\"), weight_hh_back = wh_back, "
                                "weight_ih_back = wi_back, ",
                      "10", "1"),
         {{"x", x}, {"h0", joined(h0)}, {"c0", joined(c0)}},
         {{"y", joined(bothH).unsqueeze(0)}, {"h", joined(bothH)}, {"c", joined(bothC)}}},
    };
    expectCases(cases);
}

// Peepholes and clipping have no libtorch counterpart: two steps by hand,
// with the output gate looking at the new cell state.
TEST(RecurrentOperationTest, LstmPeepholesAndClip) {
    const at::Tensor x = randomFloats({2, 1, inputSize}, 31);
    // These weights are drawn directly in the program's block order i, f, o, z, so nothing is
    // reordered on the way to the constants.
    const at::Tensor weightIh = randomFloats({4 * hidden, inputSize}, 32).mul(3);
    const at::Tensor weightHh = randomFloats({4 * hidden, hidden}, 33);
    const at::Tensor peephole = randomFloats({3 * hidden}, 34);
    // The program text writes the same value as 0x1p-2; the two must change together.
    const double clip = 0.25;
    at::Tensor h = at::zeros({1, hidden});
    at::Tensor c = at::zeros({1, hidden});
    // The three parts belong to i, f and o in that order, and z has none. Each is a vector
    // multiplied element by element with the cell state.
    const auto p = peephole.chunk(3);
    for (std::int64_t t = 0; t < 2; ++t) {
        // Here g[2] is the output gate and g[3] the candidate, the reverse of PyTorch's order. No
        // bias is added, as the program is given none.
        const auto g = at::add(at::matmul(x[t], weightIh.t()), at::matmul(h, weightHh.t())).chunk(4, 1);
        // i and f must be computed before c is overwritten, since their peepholes read the
        // previous cell state.
        const at::Tensor i = at::sigmoid(at::add(g[0], at::mul(p[0], c)));
        const at::Tensor f = at::sigmoid(at::add(g[1], at::mul(p[1], c)));
        // The clamp comes before the output gate and h read c, so both see the clipped value, and
        // h stays within tanh(0.25), about 0.245, in magnitude.
        c = at::clamp(at::add(at::mul(f, c), at::mul(i, at::tanh(g[3]))), -clip, clip);
        h = at::mul(at::sigmoid(at::add(g[2], at::mul(p[2], c))), at::tanh(c));
    }
    const std::vector<ProgramCase> cases{
        {"peepholes on both cell states and a clipped cell",
         "tensor<fp32, [2, 1, 3]> x",
         constant("wi", weightIh) + constant("wh", weightHh) + constant("p", peephole) +
             constant("z", at::zeros({1, hidden})) +
             line("tensor<fp32, [1, 1, 5]> y, tensor<fp32, [1, 5]> h, tensor<fp32, [1, 5]> c = lstm(clip = "
                  "fp32(0x1p-2), initial_c = z, initial_h = z, peephole = p, weight_hh = wh, weight_ih = wi, x = "
                  "x)[name = string(\"lstm\")];"),
         {{"x", x}},
         {{"h", h}, {"c", c}}},
    };
    expectCases(cases);
}

// The sequence length is fixed at 4, so a caller cannot ask for the last step only. Bias arguments
// come from the caller because the two formulations take different ones.
std::string gruLine(const std::string& arguments) {
    return line("tensor<fp32, [4, 2, 5]> y, tensor<fp32, [2, 5]> h = gru(" + arguments +
                "initial_h = h0, output_sequence = bool(true), weight_hh = wh, weight_ih = wi, x = x)[name = "
                "string(\"gru\")];");
}

TEST(RecurrentOperationTest, GruInBothFormulations) {
    const at::Tensor x = randomFloats({steps, batch, inputSize}, 41);
    const at::Tensor h0 = randomFloats({1, batch, hidden}, 42);
    const TorchDirection torch(3, 50);
    // PyTorch's gates r, z, n become r, o, z.
    const std::vector<std::int64_t> order{0, 2, 1};
    const std::string weights =
        constant("wi", reorderGates(torch.weightIh, order)) + constant("wh", reorderGates(torch.weightHh, order));
    // PyTorch multiplies the recurrent product, its bias included, by the reset gate. The two
    // biases therefore cannot be summed as for the LSTM, and the program takes them as bias and
    // input_bias.
    const auto [resetAfterOut, resetAfterH] = at::gru(x, h0, torch.parameters(), true, 1, 0, false, false, false);
    const auto [reverseOut, reverseH] =
        at::gru(at::flip(x, {0}), h0, torch.parameters(), true, 1, 0, false, false, false);

    // The older formulation resets the state before the recurrent product
    // and has one bias: worked step by step.
    const at::Tensor bias = randomFloats({3 * hidden}, 60);
    // After reordering, index 0 is r, 1 is o and 2 is z, which are the numbers passed to gate
    // below.
    const auto wi = reorderGates(torch.weightIh, order).chunk(3);
    const auto wh = reorderGates(torch.weightHh, order).chunk(3);
    const auto b = bias.chunk(3);
    at::Tensor h = h0[0];
    std::vector<at::Tensor> states;
    for (std::int64_t t = 0; t < steps; ++t) {
        // The state is a parameter because r and z read h itself, while o reads h already
        // multiplied by r.
        auto gate = [&](int g, const at::Tensor& state) {
            return at::add(at::add(at::matmul(x[t], wi[g].t()), at::matmul(state, wh[g].t())), b[g]);
        };
        const at::Tensor r = at::sigmoid(gate(0, h));
        const at::Tensor z = at::sigmoid(gate(2, h));
        const at::Tensor o = at::tanh(gate(1, at::mul(r, h)));
        // z is the share of the old state that is kept. With z = 0.75, o = 0.4 and h = 0.8 the new
        // state is 0.25 * 0.4 + 0.75 * 0.8 = 0.7.
        h = at::add(at::mul(at::rsub(z, 1), o), at::mul(z, h));
        // Each step binds h to a new tensor, so the stored states stay distinct; an in-place
        // update would change the entries already pushed.
        states.push_back(h);
    }
    const std::string in = "tensor<fp32, [4, 2, 3]> x, tensor<fp32, [2, 5]> h0";
    const std::vector<ProgramCase> cases{
        {"reset applied before the recurrent product",
         in,
         weights + constant("b", bias) + gruLine("bias = b, "),
         {{"x", x}, {"h0", h0[0]}},
         {{"y", at::stack(states)}, {"h", h}},
         "ios17"},
        {"reset_after is PyTorch's GRU",
         in,
         weights + constant("bi", reorderGates(torch.biasIh, order)) +
             constant("b", reorderGates(torch.biasHh, order)) +
             gruLine("bias = b, input_bias = bi, reset_after = bool(true), "),
         {{"x", x}, {"h0", h0[0]}},
         {{"y", resetAfterOut}, {"h", resetAfterH[0]}}},
        {"reverse, in processing order",
         in,
         weights + constant("bi", reorderGates(torch.biasIh, order)) +
             constant("b", reorderGates(torch.biasHh, order)) +
             gruLine("bias = b, direction = string(\"reverse\"), input_bias = bi, reset_after = bool(true), "),
         {{"x", x}, {"h0", h0[0]}},
         {{"y", reverseOut}, {"h", reverseH[0]}}},
    };
    expectCases(cases);
    // The same argument that loads in the cases above must be refused by name under ios17, the
    // setting the first case runs with.
    expectLoadFailure(in, weights + gruLine("reset_after = bool(true), "), "y, h", "unknown argument 'reset_after'",
                      "ios17");
}

TEST(RecurrentOperationTest, RnnMatchesLibtorch) {
    const at::Tensor x = randomFloats({steps, batch, inputSize}, 71);
    const at::Tensor h0 = randomFloats({1, batch, hidden}, 72);
    // With a single gate block there is nothing to reorder, and both biases enter the same sum, so
    // one summed bias is enough.
    const TorchDirection torch(1, 80);
    const auto [tanhOut, tanhH] = at::rnn_tanh(x, h0, torch.parameters(), true, 1, 0, false, false, false);
    const auto [reluOut, reluH] =
        at::rnn_relu(at::flip(x, {0}), h0, torch.parameters(), true, 1, 0, false, false, false);
    const std::string weights = constant("wi", torch.weightIh) + constant("wh", torch.weightHh) +
                                constant("b", at::add(torch.biasIh, torch.biasHh));
    auto rnnLine = [](const std::string& arguments, const std::string& length) {
        return line("tensor<fp32, [" + length + ", 2, 5]> y, tensor<fp32, [2, 5]> h = rnn(" + arguments +
                    "bias = b, initial_h = h0, weight_hh = wh, weight_ih = wi, x = x)[name = string(\"rnn\")];");
    };
    const std::string in = "tensor<fp32, [4, 2, 3]> x, tensor<fp32, [2, 5]> h0";
    // The first case names neither activation nor direction and expects a forward tanh layer. The
    // second expects the final state as its only step, taken from the run over flipped input.
    const std::vector<ProgramCase> cases{
        {"tanh, every step",
         in,
         weights + rnnLine("output_sequence = bool(true), ", "4"),
         {{"x", x}, {"h0", h0[0]}},
         {{"y", tanhOut}, {"h", tanhH[0]}}},
        {"relu in reverse, last step only",
         in,
         weights + rnnLine("activation = string(\"relu\"), direction = string(\"reverse\"), ", "1"),
         {{"x", x}, {"h0", h0[0]}},
         {{"y", reluH}, {"h", reluH[0]}}},
    };
    expectCases(cases);
}

} // namespace
} // namespace platform::coreml
