/*
 * Turns plain names, shapes and doubles into a model's inputs, runs one prediction and can write
 * the result, or the error it ended in, as a string. Two models can then be compared by comparing
 * text, failures included. The file helpers work on raw bytes and return no error.
 */
#pragma once

// What the tests of the model-package compiler share: files read and written
// whole, and predictions written as text.

#include "ModelTestSupport.h"

#include "platform/coreml/MLModelError.h"
#include "platform/coreml/MLState.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace platform::coreml::packagetest {

inline std::string readFile(const std::filesystem::path& path) {
    // Binary mode keeps the bytes unchanged. A file that cannot be opened gives an empty string.
    std::ifstream stream(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
}

inline void writeFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream stream(path, std::ios::binary | std::ios::trunc);
    stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

struct Input {
    std::string name;
    std::vector<std::int64_t> shape;
    std::vector<double> values;
};

using Inputs = std::vector<Input>;

inline std::unique_ptr<MLFeatureProvider> predict(const MLModel& model, const Inputs& inputs,
                                                  MLState* state = nullptr) {
    MLDictionaryFeatureProvider::Dictionary features;
    for (const Input& input : inputs)
        features.emplace(input.name, MLFeatureValue(testsupport::makeArray(input.shape, input.values)));
    const MLDictionaryFeatureProvider provider(features);
    // A null state selects the stateless prediction; otherwise the caller's state is passed by
    // reference.
    return state != nullptr ? model.prediction(provider, *state) : model.prediction(provider);
}

// The outcome of a prediction as text: every output's shape and values, or
// the error's message.
inline std::string outcome(const MLModel& model, const Inputs& inputs, MLState* state = nullptr) {
    try {
        const auto result = predict(model, inputs, state);
        std::string text;
        // The description's order fixes the order of the lines, so equal predictions give equal
        // text.
        for (const auto& name : model.modelDescription().outputNames) {
            const auto array = testsupport::outputOf(*result, name);
            text += name + " " + ::testing::PrintToString(array->shape()) + " " +
                    ::testing::PrintToString(testsupport::valuesOf(*array)) + "\n";
        }
        return text;
    } catch (const MLModelError& error) {
        // Only MLModelError becomes text; an exception of an unrelated type leaves the function
        // and fails the test.
        return std::string("error: ") + error.what();
    }
}

} // namespace platform::coreml::packagetest
