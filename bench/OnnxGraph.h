#pragma once

// Writes an ONNX model file node by node, for the benchmarks that run the
// same graph in ONNX Runtime as in the ML-program runtime. Large tensors go
// to a data file beside the model, each at an offset aligned for mapping,
// so that models of more than protobuf's 2 GB write and load.

#include "platform/coreml/testing/ProtobufWriter.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace bench {

enum class OnnxType : int { float32 = 1, uint8 = 2, int8 = 3, int32 = 6, int64 = 7, float16 = 10 };

// One attribute of a node, encoded.
struct OnnxAttribute {
    static OnnxAttribute integer(const std::string& name, std::int64_t value);
    static OnnxAttribute integers(const std::string& name, const std::vector<std::int64_t>& values);
    static OnnxAttribute real(const std::string& name, float value);
    static OnnxAttribute text(const std::string& name, const std::string& value);

    std::string encoded;
};

class OnnxGraph {
public:
    // The model goes to `model`, its large tensors to the same path with
    // ".data" appended.
    explicit OnnxGraph(std::filesystem::path model);

    void input(const std::string& name, OnnxType type, const std::vector<std::int64_t>& dims);
    void output(const std::string& name, OnnxType type, const std::vector<std::int64_t>& dims);

    // A constant tensor; returns its name.
    std::string initializer(const std::string& name, OnnxType type, const std::vector<std::int64_t>& dims,
                            const void* data, std::size_t bytes);
    std::string floats(const std::string& name, const std::vector<std::int64_t>& dims, const float* values);
    // Constants of made-up names: a list of int64 values, a single-precision
    // scalar (shape []) and the zero points of symmetric quantisation in an
    // int8 (0) or uint8 (128) type.
    std::string int64s(const std::vector<std::int64_t>& values);
    std::string scalar(float value);
    std::string symmetricZeroPoints(OnnxType type, const std::vector<std::int64_t>& dims);

    // A node; an empty output name is made up. Returns the output names.
    std::vector<std::string> node(const std::string& op, const std::vector<std::string>& inputs,
                                  std::vector<std::string> outputs, const std::vector<OnnxAttribute>& attributes = {},
                                  const std::string& domain = "");
    // A node with one output of a made-up name.
    std::string apply(const std::string& op, const std::vector<std::string>& inputs,
                      const std::vector<OnnxAttribute>& attributes = {}, const std::string& domain = "");

    // Writes the model file and closes the data file; returns the bytes of
    // both.
    std::uintmax_t write();

private:
    std::filesystem::path model_;
    std::filesystem::path data_;
    std::ofstream dataStream_;
    std::uint64_t dataEnd_ = 0;
    platform::coreml::testing::ProtobufWriter graph_;
    platform::coreml::testing::ProtobufWriter inputs_;
    platform::coreml::testing::ProtobufWriter outputs_;
    platform::coreml::testing::ProtobufWriter initializers_;
    int counter_ = 0;
    bool usesMicrosoftDomain_ = false;
};

} // namespace bench
