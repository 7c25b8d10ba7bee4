/*
 * Turns libtorch tensors into program text and prediction results back into tensors, so a test can
 * state both sides of a comparison as tensors. On the way in, the text helpers write types, shapes
 * and exact literals for a ProgramCase body, and runProgram wraps that body in a function, writes
 * it as a bundle, loads it and feeds it. On the way out, expectCases looks up each output by name
 * and hands it to expectClose with the case's tolerance. The names in expected therefore do double
 * duty: they form the program's return list and the lookup keys. Cases share no state, since each
 * run makes its own folder and model.
 */
#pragma once

// Running small programs through real bundles and comparing their outputs
// with values libtorch computes directly in the test.

#include "ModelTestSupport.h"

#include "platform/coreml/MLModelError.h"
#include "platform/coreml/testing/TestBundleWriter.h"
#include "platform/testing/TemporaryDirectory.h"

#include <ATen/ATen.h>
#include <ATen/CPUGeneratorImpl.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace platform::coreml::testsupport {

// A number as the program text writes it: hex floats, exact for any float.
inline std::string numberText(double value) {
    // Handled before snprintf so the spelling is fixed: the sign of a NaN is dropped, while an
    // infinity keeps its sign.
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    char text[64];
    // For example, 1.5 can be written 0x1.8p+0; binary digits need no rounding, where a short
    // decimal would.
    std::snprintf(text, sizeof text, "%a", value);
    return text;
}

// Types not listed, double among them, come out as fp32, so convert a tensor to the type the
// program should see before writing it.
inline std::string elementName(const at::Tensor& tensor) {
    switch (tensor.scalar_type()) {
    case at::kBool:
        return "bool";
    case at::kInt:
        return "int32";
    case at::kHalf:
        return "fp16";
    case at::kChar:
        return "int8";
    case at::kByte:
        return "uint8";
    default:
        return "fp32";
    }
}

// Sizes {2, 3} give "[2, 3]", and an empty list gives "[]".
inline std::string shapeText(at::IntArrayRef sizes) {
    std::string text = "[";
    for (std::size_t i = 0; i < sizes.size(); ++i) text += (i > 0 ? ", " : "") + std::to_string(sizes[i]);
    return text + "]";
}

// "tensor<fp32, [2, 3]>" for a tensor's element type and shape; the bare
// element name for rank 0.
inline std::string typeText(const at::Tensor& tensor) {
    if (tensor.dim() == 0) return elementName(tensor);
    return "tensor<" + elementName(tensor) + ", " + shapeText(tensor.sizes()) + ">";
}

// Recurses over the first axis until rank 0, so the brackets nest as the axes do: an int tensor of
// shape [2, 2] becomes "[[1, 2], [3, 4]]". An axis of length 0 gives "[]".
inline std::string valuesText(const at::Tensor& tensor) {
    if (tensor.dim() == 0) {
        if (tensor.scalar_type() == at::kBool) return tensor.item<bool>() ? "true" : "false";
        if (tensor.is_floating_point()) return numberText(tensor.item<double>());
        return std::to_string(tensor.item<std::int64_t>());
    }
    std::string text = "[";
    // tensor[i] drops the first axis, which is what brings the recursion to its rank-0 end.
    for (std::int64_t i = 0; i < tensor.size(0); ++i) text += (i > 0 ? ", " : "") + valuesText(tensor[i]);
    return text + "]";
}

// A literal holding the tensor exactly: `tensor<fp32, [2]>([0x1p+0, ...])`.
inline std::string literal(const at::Tensor& tensor) {
    return typeText(tensor) + "(" + valuesText(tensor.contiguous()) + ")";
}

// `type name = const()[val = literal];` as an operation line.
inline std::string constant(const std::string& name, const at::Tensor& value) {
    return "            " + typeText(value) + " " + name + " = const()[name = string(\"" + name +
           "\"), val = " + literal(value) + "];\n";
}

// The value count must fit the shape, or reshape throws. Values are rounded to single precision
// here, so the literal holds the rounded number: 0.1 is written as the float nearest to it.
inline at::Tensor floats(std::vector<double> values, std::vector<std::int64_t> shape) {
    return at::tensor(values, at::TensorOptions().dtype(at::kDouble)).to(at::kFloat).reshape(shape);
}

inline at::Tensor ints(std::vector<std::int64_t> values, std::vector<std::int64_t> shape) {
    return at::tensor(values, at::TensorOptions().dtype(at::kLong)).to(at::kInt).reshape(shape);
}

// Nonzero becomes true, so {1, 0, 2} reads true, false, true.
inline at::Tensor bools(std::vector<std::int64_t> values, std::vector<std::int64_t> shape) {
    return ints(std::move(values), std::move(shape)).to(at::kBool);
}

// A constant list of integers or booleans as the program text writes it.
inline std::string intList(const std::vector<std::int64_t>& values) {
    return literal(ints(values, {static_cast<std::int64_t>(values.size())}));
}

inline std::string boolList(const std::vector<std::int64_t>& values) {
    return literal(bools(values, {static_cast<std::int64_t>(values.size())}));
}

// Reproducible values in [-1, 1).
inline at::Tensor randomFloats(std::vector<std::int64_t> shape, std::uint64_t seed) {
    // A generator of its own keeps the values independent of libtorch's global one and of the
    // order tests run in.
    at::Generator generator = at::detail::createCPUGenerator(seed);
    // rand draws from [0, 1); doubling and subtracting 1 maps 0.75 to 0.5 and 0 to -1.
    return at::rand(shape, generator, at::TensorOptions().dtype(at::kFloat)).mul(2).sub(1);
}

struct NamedTensor {
    std::string name;
    at::Tensor value;
};

// The body must define each name listed in expected, and the feeds must match the parameters named
// in inputs.
struct ProgramCase {
    std::string title;
    std::string inputs; // the function's parameter list
    std::string body;   // its operation lines
    std::vector<NamedTensor> feeds;
    std::vector<NamedTensor> expected; // outputs, in return order
    std::string opset = "ios18";
    double tolerance = 1e-5;
};

// Bool and integer tensors of every width are fed as int32, and floating types other than half as
// float32.
inline MLMultiArrayDataType arrayTypeOf(const at::Tensor& tensor) {
    if (tensor.scalar_type() == at::kHalf) return MLMultiArrayDataType::float16;
    if (tensor.is_floating_point()) return MLMultiArrayDataType::float32;
    return MLMultiArrayDataType::int32;
}

// Flattens in row-major order. The copy is made while flat is alive, and contiguous() makes the
// pointer range valid for strided tensors too.
inline std::vector<double> doubles(const at::Tensor& tensor) {
    const at::Tensor flat = tensor.reshape({-1}).to(at::kDouble).contiguous();
    return {flat.data_ptr<double>(), flat.data_ptr<double>() + flat.numel()};
}

// Writes the program as a bundle, loads it and predicts once.
inline std::map<std::string, at::Tensor> runProgram(const ProgramCase& testCase) {
    // Declared before the model so that it is destroyed after it.
    platform::testing::TemporaryDirectory folder;
    std::string outputs;
    for (const auto& output : testCase.expected) outputs += (outputs.empty() ? "" : ", ") + output.name;
    const auto bundle =
        testing::TestBundleWriter(singleFunctionProgram(testCase.inputs, testCase.body, outputs, testCase.opset))
            .write(folder.path());
    const MLModel model(bundle);
    MLDictionaryFeatureProvider::Dictionary features;
    for (const auto& feed : testCase.feeds) {
        std::vector<std::int64_t> shape(feed.value.sizes().begin(), feed.value.sizes().end());
        features.emplace(feed.name, MLFeatureValue(makeArray(shape, doubles(feed.value), arrayTypeOf(feed.value))));
    }
    const auto result = model.prediction(MLDictionaryFeatureProvider(features));
    std::map<std::string, at::Tensor> tensors;
    for (const auto& output : testCase.expected) {
        const auto array = outputOf(*result, output.name);
        // A missing output is left out of the map; expectCases then reports it through its count
        // check.
        if (!array) continue;
        // Everything comes back as double, so a comparison covers shape and values but not the
        // element type.
        tensors[output.name] = at::tensor(valuesOf(*array), at::TensorOptions().dtype(at::kDouble))
                                   .reshape(std::vector<std::int64_t>(array->shape().begin(), array->shape().end()));
    }
    return tensors;
}

// Shape and values within the case's tolerance (relative for large
// values); NaN matches NaN.
inline void expectClose(const at::Tensor& actual, const at::Tensor& expected, double tolerance) {
    ASSERT_EQ(actual.sizes(), expected.sizes());
    const auto a = doubles(actual);
    const auto e = doubles(expected);
    int reported = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::isnan(e[i]) && std::isnan(a[i])) continue;
        if (std::isinf(e[i]) && a[i] == e[i]) continue;
        // With tolerance 1e-5, an expected 0.5 allows 1e-5 and an expected 1000 allows 0.01.
        if (std::abs(a[i] - e[i]) <= tolerance * std::max(1.0, std::abs(e[i]))) continue;
        ADD_FAILURE() << "value " << i << " is " << a[i] << ", expected " << e[i];
        // Stops after five reports so that a wholly wrong tensor does not flood the log.
        if (++reported == 5) return;
    }
}

inline void expectCases(const std::vector<ProgramCase>& cases) {
    for (const ProgramCase& testCase : cases) {
        SCOPED_TRACE(testCase.title);
        std::map<std::string, at::Tensor> outputs;
        try {
            outputs = runProgram(testCase);
        } catch (const std::exception& error) {
            ADD_FAILURE() << error.what();
            // A program that throws is reported and the next case still runs.
            continue;
        }
        for (const auto& expected : testCase.expected) {
            SCOPED_TRACE(expected.name);
            // Guards the at() below, which would throw for an absent name.
            ASSERT_EQ(outputs.count(expected.name), 1u);
            expectClose(outputs.at(expected.name), expected.value, testCase.tolerance);
        }
    }
}

// Loads the program and expects the load to fail mentioning `reason`.
inline void expectLoadFailure(const std::string& inputs, const std::string& body, const std::string& outputs,
                              const std::string& reason, const std::string& opset = "ios18") {
    platform::testing::TemporaryDirectory folder;
    const auto bundle =
        testing::TestBundleWriter(singleFunctionProgram(inputs, body, outputs, opset)).write(folder.path());
    try {
        MLModel model(bundle);
        // Reached when the constructor did not throw; an exception that is not an MLModelError
        // leaves the function and fails the test through gtest.
        ADD_FAILURE() << "loaded: " << body;
    } catch (const MLModelError& error) {
        EXPECT_NE(std::string(error.what()).find(reason), std::string::npos) << error.what();
    }
}

} // namespace platform::coreml::testsupport
