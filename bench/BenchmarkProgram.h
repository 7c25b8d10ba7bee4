#pragma once

#include "platform/coreml/testing/TestBundleWriter.h"

#include <ATen/ATen.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

// Programs of realistic size for the benchmarks that compare a model run
// through the ML-program runtime with the same graph run directly in
// libtorch: the program text and its weights are built together, and every
// weight is kept as a tensor for the libtorch side.
namespace benchmarkprogram {

// A deterministic xorshift stream of values in [-1, 1).
struct Random {
    std::uint64_t state;
    explicit Random(std::uint64_t seed) : state(seed * 0x9E3779B97F4A7C15ull + 1) {}
    float next() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return static_cast<float>(static_cast<double>(state >> 11) / 9007199254740992.0 * 2.0 - 1.0);
    }
};

inline std::string dims(const std::vector<std::int64_t>& shape) {
    std::string text = "[";
    for (std::size_t i = 0; i < shape.size(); ++i) text += (i > 0 ? ", " : "") + std::to_string(shape[i]);
    return text + "]";
}

inline std::string type(const std::vector<std::int64_t>& shape, const std::string& element = "fp32") {
    return "tensor<" + element + ", " + dims(shape) + ">";
}

// A single-precision scalar as the program text writes it, exactly (the
// value rounded to single precision, in hexadecimal).
inline std::string fp32(double value) {
    char text[48];
    std::snprintf(text, sizeof text, "fp32(%a)", static_cast<double>(static_cast<float>(value)));
    return text;
}

inline std::string ints(const std::vector<std::int64_t>& values) {
    return "tensor<int32, [" + std::to_string(values.size()) + "]>(" + dims(values) + ")";
}

// A program's text and weights, kept for the libtorch run as well.
class Program {
public:
    explicit Program(std::uint64_t seed = 7) : random_(seed) {}

    // A random weight of `shape`, values in [-scale, scale).
    std::string weight(const std::string& name, const std::vector<std::int64_t>& shape, float scale) {
        std::int64_t count = 1;
        for (std::int64_t size : shape) count *= size;
        std::vector<float> values(static_cast<std::size_t>(count));
        for (float& value : values) value = random_.next() * scale;
        return weight(name, at::from_blob(values.data(), shape, at::kFloat).clone());
    }
    // A weight with the given values.
    std::string weight(const std::string& name, const at::Tensor& values) {
        const at::Tensor dense = values.contiguous().to(at::kFloat);
        const std::vector<std::int64_t> shape(dense.sizes().begin(), dense.sizes().end());
        line(type(shape) + " " + name + " = const()[name = string(\"" + name + "\"), val = {{" + name + "}}];");
        tensors_[name] = dense.clone();
        std::vector<std::byte> bytes(static_cast<std::size_t>(dense.numel()) * sizeof(float));
        std::memcpy(bytes.data(), dense.data_ptr<float>(), bytes.size());
        weights_.push_back({name, shape, std::move(bytes)});
        return name;
    }
    // Random values in [-scale, scale) not written into the program.
    at::Tensor randomTensor(const std::vector<std::int64_t>& shape, float scale) {
        at::Tensor tensor = at::empty(shape, at::kFloat);
        float* data = tensor.data_ptr<float>();
        for (std::int64_t i = 0; i < tensor.numel(); ++i) data[i] = random_.next() * scale;
        return tensor;
    }
    std::string op(const std::string& name, const std::vector<std::int64_t>& shape, const std::string& call,
                   const std::string& element = "fp32") {
        line(type(shape, element) + " " + name + " = " + call + "[name = string(\"" + name + "\")];");
        return name;
    }
    std::string constant(const std::string& name, const std::string& valueType, const std::string& value) {
        line(valueType + " " + name + " = const()[name = string(\"" + name + "\"), val = " + value + "];");
        return name;
    }
    void line(const std::string& text) { body_ += "            " + text + "\n"; }

    // `attributes` go on the function, e.g. its flexible input shapes; a
    // stateful program needs the opset "ios18".
    void write(const std::filesystem::path& folder, const std::string& name, const std::string& inputs,
               const std::string& outputs, const std::string& attributes = "",
               const std::string& opset = "ios17") const {
        platform::coreml::testing::TestBundleWriter writer("program(1.3)\n{\n    func main<" + opset + ">(" + inputs + ")" +
                                                           (attributes.empty() ? "" : " " + attributes) + " {\n" +
                                                           body_ + "        } -> (" + outputs + ");\n}\n");
        for (const auto& w : weights_)
            writer.addEncodedWeight(w.name, platform::coreml::testing::WeightDataType::fp32, w.shape, w.bytes);
        writer.write(folder, name);
    }
    const at::Tensor& tensor(const std::string& name) const { return tensors_.at(name); }
    // Whether a weight of that name is already written, for graphs that use
    // one weight in several places.
    bool hasTensor(const std::string& name) const { return tensors_.contains(name); }
    // Drops the encoded copies once the bundle is written; the tensors stay.
    void releaseEncodedWeights() { std::vector<Weight>().swap(weights_); }

private:
    struct Weight {
        std::string name;
        std::vector<std::int64_t> shape;
        std::vector<std::byte> bytes;
    };
    Random random_;
    std::string body_;
    std::vector<Weight> weights_;
    std::map<std::string, at::Tensor> tensors_;
};

} // namespace benchmarkprogram
