#pragma once

// Private to the runtime: depends on ReducedPrecisionWeight's forms.

#include "platform/coreml/VectorProductWeights.h"
#include "platform/coreml/program/MilProgram.h"
#include "platform/coreml/program/ReducedPrecisionWeight.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace platform::coreml::program {

// Decides, for one function, which single- and half-precision constants are
// held in reduced precision (ReducedPrecisionWeight), and says why.
//
// A constant qualifies when it is a matrix and every reader multiplies one
// row by it: a linear layer whose input is a single row, or an lstm over
// one step of one sequence (no peephole, clip or second direction, the
// usual activations), as weight_ih or weight_hh. All of them are held in
// reduced precision when the setting (or, for the automatic one, the
// environment) asks for a form. The automatic choice holds the weights of
// linear layers whose results are read for nothing but choices (the place
// of the largest value along the last axis, of the whole result or of
// pieces split from it, and that value's softmax probability) in int8 and
// checks every such choice in single precision, so that it is the one
// single-precision weights would make; it holds the others in fp16, whose
// rounding is the smallest, when together they take 16 MB or more in single
// precision.
class ReducedPrecisionPlan {
public:
    // The environment variable that overrides the automatic setting.
    static constexpr std::string_view environmentVariable = "VELMORA_VECTOR_PRODUCT_WEIGHTS";

    ReducedPrecisionPlan(const MilFunction& function, VectorProductWeights setting);

    struct Reduction {
        ReducedPrecisionWeight::Form form;
        // The choices its product decides, checked in single precision.
        std::vector<ReducedPrecisionWeight::Choice> choices;
    };
    // How a constant (a `const` operation) is held, or nothing.
    std::optional<Reduction> reductionOf(const MilOperation& operation) const;
    // One line: the choice and the reason.
    const std::string& report() const { return report_; }

    // The setting in effect: `setting`, or for the automatic one what the
    // environment variable names, if anything.
    static VectorProductWeights resolved(VectorProductWeights setting);

private:
    std::map<const MilOperation*, Reduction> reductions_;
    std::string report_;
};

} // namespace platform::coreml::program
