#pragma once

#include "platform/coreml/program/MilProgram.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform::coreml::program {

// The input shapes a function accepts beyond its declared types, from its
// "FlexibleShapeInformation" attribute: a default shape per flexible input,
// and either a range per dimension or a list of enumerated combinations of
// shapes for all inputs.
struct FlexibleShapes {
    using Dims = std::vector<std::int64_t>;
    // [lower, upper]; an upper bound below zero means unbounded.
    using Range = std::pair<std::int64_t, std::int64_t>;

    std::map<std::string, Dims, std::less<>> defaultShapes;
    std::map<std::string, std::vector<Range>, std::less<>> rangeDims;
    std::vector<std::map<std::string, Dims, std::less<>>> enumeratedShapes;

    // Reads the attribute; nothing to enforce without it. Throws ProgramError
    // when it is present but not of the expected form.
    static FlexibleShapes parse(const MilFunction& function);

    // The message for a prediction whose input shapes the function does not
    // accept, naming the input and the shapes it accepts; nothing when all
    // are accepted. Inputs the information does not mention are not checked
    // here.
    std::optional<std::string> check(const std::map<std::string, Dims, std::less<>>& given) const;
    // "[1, 1...512]" or "[1, 16] | [1, 64]": what the named input accepts.
    std::string accepted(const std::string& input) const;
};

} // namespace platform::coreml::program
