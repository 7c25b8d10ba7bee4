#pragma once

// The Parakeet v3 benchmark's random-weight model set written once more as
// ONNX models with the same weights and the same operations, for ONNX
// Runtime: the preprocessor, the encoder of ConformerEncoderGraph.h, the
// decoder and the joint, each with the inputs and outputs of its ML-program
// bundle (the joint's integer outputs as int32 too).

#include "BenchmarkProgram.h"
#include "ConformerEncoderGraph.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace parakeetonnx {

// The products' precision. `int8` is ONNX Runtime's dynamic quantisation:
// each activation quantised to uint8 per call (DynamicQuantizeLinear), int8
// weights with a scale per output channel, the product in integers
// (MatMulInteger) and scaled back, a chain its optimizer fuses into one
// operation; `int8Qdq` writes the same as quantise-dequantise pairs around
// a single-precision product, which the optimizer fuses likewise; and
// `int8Unsigned` is `int8` with the same weights stored as uint8 with a
// zero point of 128 (ONNX Runtime multiplies uint8 by int8 through 16-bit
// pair sums where the processor has no VNNI, which saturate on full-range
// weights; uint8 by uint8 widens first). `int8ReduceRange` is `int8` with
// 7-bit weights, what ONNX Runtime's quantiser writes with its reduce-range
// option for processors without VNNI: each row quantised again from the
// single-precision values to [-64, 64], so that no pair sum of uint8 by
// int8 products leaves 16 bits (255 · 64 · 2 < 32768), at half the
// weights' resolution. The decoder's lstm layers are dynamically quantised
// in every int8 form (reduced in range too in that one).
enum class Form { fp32, int8, int8Qdq, int8Unsigned, int8ReduceRange };

// "fp32", "int8", "int8-qdq", "int8-u8", "int8-reduce-range"
Form formNamed(const std::string& name);
std::string nameOf(Form form);

struct Sizes {
    std::int64_t windowSamples;
    std::int64_t hop;
    std::int64_t padding; // samples of zeros on each side of the window
    std::int64_t melFrames;
    std::int64_t tokens;    // the vocabulary with the blank
    std::int64_t durations; // duration classes after the tokens
    std::int64_t layers;
    std::int64_t predictionWidth;
};

// Each writes `file` and `file`.data and returns the bytes of both.
std::uintmax_t writePreprocessor(const std::filesystem::path& file, const benchmarkprogram::Program& program,
                                 const Sizes& sizes);
std::uintmax_t writeEncoder(const std::filesystem::path& file, const std::vector<conformergraph::WeightSpec>& specs,
                            int blocks, const Sizes& sizes, Form form);
std::uintmax_t writeDecoder(const std::filesystem::path& file, const benchmarkprogram::Program& program,
                            const Sizes& sizes, Form form);
std::uintmax_t writeJoint(const std::filesystem::path& file, const benchmarkprogram::Program& program,
                          const Sizes& sizes, Form form);
// One addition on a decoder-sized value: the fixed cost of a call.
std::uintmax_t writeTiny(const std::filesystem::path& file, const Sizes& sizes);

} // namespace parakeetonnx
