/*
 * Writes two programs that chain by name, and repeats their arithmetic in libtorch. writeMel turns
 * a window of audio into log features, and writeEncoder takes those features under the same
 * variable names and produces raw CTC scores. Both fill a Program with weights and then write it
 * to a folder. torchWindow reads the weights back from the two filled programs, so it has to run
 * after both writers, with no more blocks than the encoder was given.
 */
#pragma once

// A CTC model set of realistic size for the vocabulary-boosting benchmarks:
// a mel front end (160-sample frames through a 160 x 128 projection, log
// magnitude) and a CTC encoder (4x frame stacking, a 1024-wide projection,
// residual feed-forward blocks of 4096 and a CTC head over 1025 tokens), both
// written with the test-bundle writer with random weights, and the same
// graphs run directly in libtorch for comparison.

#include "BenchmarkProgram.h"

#include <ATen/ATen.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace bench {

inline constexpr std::int64_t windowSamples = 240000;
inline constexpr std::int64_t hop = 160;
// The divisions must come out even, or the reshapes below would not fit: 240000 / 160 = 1500 mel
// frames, and 1500 / 4 = 375 encoder frames.
inline constexpr std::int64_t melFrames = windowSamples / hop;
inline constexpr std::int64_t mels = 128;
inline constexpr std::int64_t stack = 4;
inline constexpr std::int64_t frames = melFrames / stack;
inline constexpr std::int64_t width = 1024;
inline constexpr std::int64_t feedForward = 4096;
inline constexpr std::int64_t vocabulary = 1025;

using benchmarkprogram::dims;
using benchmarkprogram::ints;
using benchmarkprogram::Program;
using benchmarkprogram::Random;
using benchmarkprogram::type;

// rows is the time length of the output, 1500 in the mel program and 375 in the encoder. The name
// serves both as the op's variable and as the prefix of its two weights.
inline std::string linear(Program& p, const std::string& x, const std::string& name, std::int64_t in, std::int64_t out,
                          std::int64_t rows) {
    const std::string w = p.weight(name + "_w", {out, in}, 1.0f / std::sqrt(static_cast<float>(in)));
    const std::string b = p.weight(name + "_b", {out}, 0.02f);
    return p.op(name, {1, rows, out}, "linear(bias = " + b + ", weight = " + w + ", x = " + x + ")");
}

inline void writeMel(Program& p, const std::filesystem::path& folder) {
    p.constant("frame_shape", "tensor<int32, [3]>", ints({1, melFrames, hop}));
    p.op("framed", {1, melFrames, hop}, "reshape(shape = frame_shape, x = audio)");
    const std::string projected = linear(p, "framed", "mel", hop, mels, melFrames);
    p.op("magnitude", {1, melFrames, mels}, "abs(x = " + projected + ")");
    // The same single-precision number as the 1e-5f in torchWindow. Added before the log, it keeps
    // silence finite, at about -11.5.
    p.constant("floor", "fp32", "fp32(0x1.4f8b58p-17)");
    p.op("floored", {1, melFrames, mels}, "add(x = magnitude, y = floor)");
    p.op("logged", {1, melFrames, mels}, "log(x = floored)");
    p.constant("mel_perm", "tensor<int32, [3]>", ints({0, 2, 1}));
    p.op("melspectrogram_features", {1, mels, melFrames}, "transpose(perm = mel_perm, x = logged)");
    p.constant("hop_length", "int32", "int32(160)");
    // Counts whole hops only: 240000 samples give 1500 and 159 give 0. The features still span the
    // full window. The 160 in hop_length is written out and must follow hop.
    p.line(
        "tensor<int32, [1]> mel_length = floor_div(x = audio_length, y = hop_length)[name = string(\"mel_length\")];");
    p.write(folder, "MelSpectrogram", type({1, windowSamples}) + " audio, tensor<int32, [1]> audio_length",
            "melspectrogram_features, mel_length");
}

inline void writeEncoder(Program& p, const std::filesystem::path& folder, int blocks) {
    p.constant("perm", "tensor<int32, [3]>", ints({0, 2, 1}));
    // Puts time ahead of the mel bins again, so that the reshape joins four successive frames into
    // one row of 4 * 128 = 512 values.
    p.op("by_frame", {1, melFrames, mels}, "transpose(perm = perm, x = melspectrogram_features)");
    p.constant("stack_shape", "tensor<int32, [3]>", ints({1, frames, mels * stack}));
    p.op("stacked", {1, frames, mels * stack}, "reshape(shape = stack_shape, x = by_frame)");
    std::string x = p.op("projected", {1, frames, width},
                         "relu(x = " + linear(p, "stacked", "in", mels * stack, width, frames) + ")");
    for (int b = 0; b < blocks; ++b) {
        const std::string name = "block" + std::to_string(b);
        const std::string up = p.op(name + "_act", {1, frames, feedForward},
                                    "relu(x = " + linear(p, x, name + "_up", width, feedForward, frames) + ")");
        const std::string down = linear(p, up, name + "_down", feedForward, width, frames);
        // The residual adds the block's input unchanged, with no norm in between.
        x = p.op(name + "_out", {1, frames, width}, "add(x = " + x + ", y = " + down + ")");
    }
    // The head is renamed through a no-op so that its name is the output's.
    const std::string head = linear(p, x, "head", width, vocabulary, frames);
    p.op("ctc_head_raw_output", {1, frames, vocabulary}, "add(x = " + head + ", y = zero)");
    p.write(folder, "AudioEncoder",
            type({1, mels, melFrames}) + " melspectrogram_features, tensor<int32, [1]> mel_length",
            "ctc_head_raw_output");
}

inline at::Tensor torchLinear(const Program& p, const at::Tensor& x, const std::string& name) {
    return at::linear(x, p.tensor(name + "_w"), p.tensor(name + "_b"));
}

// Expects 240000 samples in audio. The two permutes of the features cancel out, and mirror the
// layout passed between the programs.
inline at::Tensor torchWindow(const Program& mel, const Program& encoder, const at::Tensor& audio, int blocks) {
    at::Tensor framed = audio.reshape({1, melFrames, hop});
    at::Tensor features = at::log(at::abs(torchLinear(mel, framed, "mel")) + 1e-5f).permute({0, 2, 1});
    at::Tensor x = features.permute({0, 2, 1}).reshape({1, frames, mels * stack});
    x = at::relu(torchLinear(encoder, x, "in"));
    for (int b = 0; b < blocks; ++b) {
        const std::string name = "block" + std::to_string(b);
        x = x + torchLinear(encoder, at::relu(torchLinear(encoder, x, name + "_up")), name + "_down");
    }
    // Goes one step beyond the encoder program, which ends at the raw head scores: the result here
    // is log probabilities over the 1025 tokens.
    return at::log_softmax(torchLinear(encoder, x, "head"), -1);
}

} // namespace bench
