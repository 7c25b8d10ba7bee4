#pragma once

#include "platform/coreml/testing/TestBundleWriter.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

// Tiny compiled bundles for model-loading tests: each function passes its
// one input through an operation, so a bundle loads in milliseconds.
namespace korvane::testing {

// A function `name` of the iOS 18 operation set taking `input` of `shape`
// ("[1, 2, 8]") through `operation`.
inline std::string tinyFunction(std::string_view name, std::string_view input, std::string_view shape,
                                std::string_view operation = "relu") {
    const std::string type = "tensor<fp32, " + std::string(shape) + ">";
    return "    func " + std::string(name) + "<ios18>(" + type + " " + std::string(input) + ") {\n            " + type +
           " y = " + std::string(operation) + "(x = " + std::string(input) +
           ")[name = string(\"y\")];\n        } -> (y);\n";
}

inline std::string tinyProgram(const std::vector<std::string>& functions) {
    std::string text = "program(1.3)\n{\n";
    for (const auto& function : functions) text += function;
    return text + "}\n";
}

// `<folder>/<fileName>` ("Decoder.mlmodelc") with one "main" function.
inline std::filesystem::path writeTinyBundle(const std::filesystem::path& folder, std::string_view fileName,
                                             std::string_view operation = "relu") {
    std::string stem(fileName);
    stem = stem.substr(0, stem.rfind(".mlmodelc"));
    return platform::coreml::testing::TestBundleWriter(tinyProgram({tinyFunction("main", "x", "[1, 4]", operation)}))
        .write(folder, stem);
}

inline void writeText(const std::filesystem::path& path, std::string_view text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream stream(path, std::ios::binary | std::ios::trunc);
    stream << text;
}

} // namespace korvane::testing
