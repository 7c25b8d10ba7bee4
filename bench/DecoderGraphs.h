#pragma once

#include "BenchmarkProgram.h"

#include <ATen/ATen.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// The pieces of a causal transformer language model written both as an ML
// program and as libtorch calls, for the synthesis benchmarks whose
// prefill and stateful decode graphs are compared with libtorch: linear
// layers, head splits, masked attention and the residual feed-forward block.
namespace decodergraphs {

using benchmarkprogram::Program;
using benchmarkprogram::ints;

constexpr std::int64_t feedForward = 2048;

// The shape of one causal language model.
struct T3 {
    // Rows per request (two for guidance), model width, heads, layers, prefill
    // window, cache positions and vocabulary.
    std::int64_t batch;
    std::int64_t width;
    std::int64_t heads;
    std::int64_t layers;
    std::int64_t prefill;
    std::int64_t cache;
    std::int64_t vocab;
    std::int64_t headWidth() const { return width / heads; }
    std::int64_t layerElements() const { return batch * heads * cache * headWidth(); }
};

// Residual branches get small weights (`gain`) so that thirty random layers
// keep the activations in range.
inline std::string linear(Program& p, const std::string& x, const std::string& name, std::int64_t in, std::int64_t out,
                   std::vector<std::int64_t> shape, float gain = 1.0f) {
    const std::string w = p.weight(name + "_w", {out, in}, gain / std::sqrt(static_cast<float>(in)));
    const std::string b = p.weight(name + "_b", {out}, 0.02f);
    shape.back() = out;
    return p.op(name, shape, "linear(bias = " + b + ", weight = " + w + ", x = " + x + ")");
}

inline at::Tensor torchLinear(const Program& p, const at::Tensor& x, const std::string& name) {
    return at::linear(x, p.tensor(name + "_w"), p.tensor(name + "_b"));
}

// The prefill and decode programs of one T3 (each with its own weights).
struct T3Weights {
    Program prefill{21};
    Program decode{21};
};

// [B, T, W] -> [B, H, T, D]
inline std::string heads(Program& p, const T3& t, const std::string& x, const std::string& name, std::int64_t rows) {
    p.op(name + "_r", {t.batch, rows, t.heads, t.headWidth()},
         "reshape(shape = " + ints({t.batch, rows, t.heads, t.headWidth()}) + ", x = " + x + ")");
    return p.op(name + "_h", {t.batch, t.heads, rows, t.headWidth()},
                "transpose(perm = " + ints({0, 2, 1, 3}) + ", x = " + name + "_r)");
}

inline std::string attend(Program& p, const T3& t, const std::string& q, const std::string& k, const std::string& v,
                   const std::string& mask, const std::string& name, std::int64_t rows, std::int64_t keys) {
    p.op(name + "_s", {t.batch, t.heads, rows, keys},
         "matmul(transpose_x = bool(false), transpose_y = bool(true), x = " + q + ", y = " + k + ")");
    p.op(name + "_scaled", {t.batch, t.heads, rows, keys}, "mul(x = " + name + "_s, y = scale)");
    p.op(name + "_masked", {t.batch, t.heads, rows, keys}, "add(x = " + name + "_scaled, y = " + mask + ")");
    p.op(name + "_w", {t.batch, t.heads, rows, keys}, "softmax(axis = int32(-1), x = " + name + "_masked)");
    p.op(name + "_c", {t.batch, t.heads, rows, t.headWidth()},
         "matmul(transpose_x = bool(false), transpose_y = bool(false), x = " + name + "_w, y = " + v + ")");
    p.op(name + "_t", {t.batch, rows, t.heads, t.headWidth()},
         "transpose(perm = " + ints({0, 2, 1, 3}) + ", x = " + name + "_c)");
    return p.op(name + "_m", {t.batch, rows, t.width},
                "reshape(shape = " + ints({t.batch, rows, t.width}) + ", x = " + name + "_t)");
}

// The block after attention: residual, feed-forward, residual.
inline std::string block(Program& p, const T3& t, const std::string& x, const std::string& attention, const std::string& n,
                  std::int64_t rows) {
    const std::vector<std::int64_t> shape = {t.batch, rows, t.width};
    const std::string x1 = p.op(n + "_x1", shape,
                                "add(x = " + x + ", y = " + linear(p, attention, n + "_o", t.width, t.width, shape, 0.1f) +
                                    ")");
    const std::string up =
        p.op(n + "_act", {t.batch, rows, feedForward},
             "relu(x = " + linear(p, x1, n + "_up", t.width, feedForward, shape) + ")");
    return p.op(n + "_x2", shape,
                "add(x = " + x1 + ", y = " +
                    linear(p, up, n + "_down", feedForward, t.width, {t.batch, rows, feedForward}, 0.1f) + ")");
}

inline at::Tensor torchHeads(const T3& t, const at::Tensor& x, std::int64_t rows) {
    return x.reshape({t.batch, rows, t.heads, t.headWidth()}).permute({0, 2, 1, 3});
}

inline at::Tensor torchAttend(const T3& t, const at::Tensor& q, const at::Tensor& k, const at::Tensor& v,
                       const at::Tensor& mask, std::int64_t rows) {
    const at::Tensor w =
        at::softmax(at::matmul(q, k.transpose(-1, -2)) * (1.0 / std::sqrt(double(t.headWidth()))) + mask, -1);
    return at::matmul(w, v).permute({0, 2, 1, 3}).reshape({t.batch, rows, t.width});
}

inline at::Tensor torchBlock(const Program& p, const at::Tensor& x, const at::Tensor& attention, const std::string& n) {
    const at::Tensor x1 = x + torchLinear(p, attention, n + "_o");
    return x1 + torchLinear(p, at::relu(torchLinear(p, x1, n + "_up")), n + "_down");
}


} // namespace decodergraphs
