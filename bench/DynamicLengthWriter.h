/*
 * Builds program text one operation at a time, with tensor sizes kept as strings so that "?" can
 * stand beside fixed numbers. Each Writer method hands a finished line to the shared Program and
 * returns the name of the result, which the caller passes as input to the next operation. Layers
 * with parameters first register them through the Program and then refer to them by the names it
 * returns. Lines go out in call order, so an input has to be written before the operation that
 * reads it, and every name prefix has to be distinct.
 */
#pragma once

#include "BenchmarkProgram.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Programs whose tensors have a length known only when they run (the "?"
// of the program text): the operations of the synthesis benchmarks written
// with sizes as text, their weights kept in the Program for libtorch.
namespace benchmarkprogram {

// Hexadecimal notation writes the binary value exactly, so no decimal rounding creeps in; widening
// a float to double loses nothing.
inline std::string hexFloat(float value) {
    char text[64];
    std::snprintf(text, sizeof text, "%a", static_cast<double>(value));
    return "fp32(" + std::string(text) + ")";
}

// {"1", "?", "320"} becomes "[1, ?, 320]"; an empty list gives "[]".
inline std::string dims(const std::vector<std::string>& sizes) {
    std::string text;
    for (std::size_t i = 0; i < sizes.size(); ++i) text += (i ? ", " : "") + sizes[i];
    return "[" + text + "]";
}

inline std::string number(std::int64_t value) {
    return std::to_string(value);
}

// Writes operations whose sizes may include the unknown "?" latent length.
struct Writer {
    // Held by reference, so the Program must outlive the Writer.
    Program& p;
    // The sizes are declared as given and not checked against the call, so the caller must work
    // out the result shape.
    std::string op(const std::string& name, const std::vector<std::string>& sizes, const std::string& call,
                   const std::string& element = "fp32") {
        p.line("tensor<" + element + ", " + dims(sizes) + "> " + name + " = " + call + "[name = string(\"" + name +
               "\")];");
        return name;
    }
    std::string scalar(const std::string& name, float value) {
        p.line("fp32 " + name + " = const()[name = string(\"" + name + "\"), val = " + hexFloat(value) + "];");
        return name;
    }
    std::string dense(const std::string& x, const std::string& name, std::int64_t in, std::int64_t out,
                      std::vector<std::string> sizes, float gain = 1.0f) {
        // The scale shrinks with the square root of the input count: 64 inputs and gain 1 give
        // 0.125.
        const std::string w = p.weight(name + "_w", {out, in}, gain / std::sqrt(static_cast<float>(in)));
        const std::string b = p.weight(name + "_b", {out}, 0.02f);
        // Callers may pass the input's shape, since only the last size changes; the list must not
        // be empty.
        sizes.back() = number(out);
        return op(name, sizes, "linear(bias = " + b + ", weight = " + w + ", x = " + x + ")");
    }
    // [1, in, T] to [1, out, T], "same" padding.
    std::string conv(const std::string& x, const std::string& name, std::int64_t in, std::int64_t out,
                     std::int64_t taps, const std::string& length, std::int64_t groups = 1, float gain = 1.0f) {
        // Each output sees in / groups channels over taps positions: 64 channels in 64 groups with
        // 9 taps count as 9 inputs, so the scale is gain / 3. The groups must divide in evenly.
        const std::string w =
            p.weight(name + "_w", {out, in / groups, taps}, gain / std::sqrt(static_cast<float>(in / groups * taps)));
        const std::string b = p.weight(name + "_b", {out}, 0.02f);
        // The length is kept only for odd taps: 3 taps pad 1 on each side, 5 pad 2.
        const std::int64_t pad = (taps - 1) / 2;
        return op(name, {"1", number(out), length},
                  "conv(bias = " + b + ", dilations = " + ints({1}) + ", groups = int32(" + number(groups) +
                      "), pad = " + ints({pad, pad}) + ", pad_type = string(\"custom\"), strides = " + ints({1}) +
                      ", weight = " + w + ", x = " + x + ")");
    }
    std::string norm(const std::string& x, const std::string& name, std::int64_t width,
                     const std::vector<std::string>& sizes) {
        // Ones and zeros make the learned scale and shift neutral. Both have width entries, so
        // width must equal the last size of x.
        const std::string g = p.weight(name + "_g", at::ones({width}));
        const std::string b = p.weight(name + "_b", at::zeros({width}));
        return op(name, sizes,
                  "layer_norm(axes = " + ints({-1}) + ", beta = " + b + ", epsilon = " + hexFloat(1e-5f) +
                      ", gamma = " + g + ", x = " + x + ")");
    }
    // Swaps the last two axes; sizes is the shape after the swap.
    std::string transposed(const std::string& x, const std::string& name, const std::vector<std::string>& sizes) {
        return op(name, sizes, "transpose(perm = " + ints({0, 2, 1}) + ", x = " + x + ")");
    }
    // Queries from [1, rows, width]; keys and values from [1, keys,
    // keyWidth]; `bias` [1, 1, 1, keys] or none. Heads of 64.
    std::string attention(const std::string& x, const std::string& source, const std::string& name,
                          const std::string& rows, std::int64_t width, std::int64_t keys, std::int64_t keyWidth,
                          const std::string& bias, float gain) {
        // Width must be a multiple of 64, or the reshapes below don't fit: 320 gives 5 heads.
        const std::int64_t heads = width / 64;
        auto split = [&](const std::string& y, const std::string& n, const std::string& count) {
            // The -1 lets the row count be inferred at run time, which is how a "?" length passes
            // through; the other sizes must therefore be fixed.
            op(n + "_r", {"1", count, number(heads), "64"},
               "reshape(shape = " + ints({1, -1, heads, 64}) + ", x = " + y + ")");
            return op(n + "_h", {"1", number(heads), count, "64"},
                      "transpose(perm = " + ints({0, 2, 1, 3}) + ", x = " + n + "_r)");
        };
        const std::string q = split(dense(x, name + "_q", width, width, {"1", rows, number(width)}), name + "_q", rows);
        const std::string k = split(dense(source, name + "_k", keyWidth, width, {"1", number(keys), number(keyWidth)}),
                                    name + "_k", number(keys));
        const std::string v = split(dense(source, name + "_v", keyWidth, width, {"1", number(keys), number(keyWidth)}),
                                    name + "_v", number(keys));
        const std::vector<std::string> scores = {"1", number(heads), rows, number(keys)};
        op(name + "_s", scores,
           "matmul(transpose_x = bool(false), transpose_y = bool(true), x = " + q + ", y = " + k + ")");
        // head_scale is not written here, so the program must define it before the first
        // attention.
        std::string scaled = op(name + "_scaled", scores, "mul(x = " + name + "_s, y = head_scale)");
        // Added before the softmax, so a large negative entry drives that key's weight towards
        // zero for every head and row.
        if (!bias.empty()) scaled = op(name + "_masked", scores, "add(x = " + scaled + ", y = " + bias + ")");
        op(name + "_w", scores, "softmax(axis = int32(-1), x = " + scaled + ")");
        op(name + "_c", {"1", number(heads), rows, "64"},
           "matmul(transpose_x = bool(false), transpose_y = bool(false), x = " + name + "_w, y = " + v + ")");
        // Heads must move back beside their 64 values before the reshape joins them, otherwise
        // values from different rows would be mixed.
        op(name + "_t", {"1", rows, number(heads), "64"},
           "transpose(perm = " + ints({0, 2, 1, 3}) + ", x = " + name + "_c)");
        op(name + "_m", {"1", rows, number(width)},
           "reshape(shape = " + ints({1, -1, width}) + ", x = " + name + "_t)");
        // The gain applies to this output projection alone; the query, key and value projections
        // keep the default of 1.
        return dense(name + "_m", name + "_o", width, width, {"1", rows, number(width)}, gain);
    }
};

} // namespace benchmarkprogram
