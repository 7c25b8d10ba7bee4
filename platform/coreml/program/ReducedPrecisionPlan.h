#pragma once

// Private to the runtime: depends on ReducedPrecisionWeight's forms.

#include "platform/coreml/VectorProductWeights.h"
#include "platform/coreml/program/MilProgram.h"
#include "platform/coreml/program/ReducedPrecisionWeight.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace platform::coreml::program {

// Decides, for one function, which single- and half-precision constants are
// held in reduced precision (ReducedPrecisionWeight), and says why.
//
// A constant qualifies when it is a matrix and every reader multiplies one
// row by it: a linear layer whose input is a single row, or an lstm over
// one step of one sequence (no peephole, clip or second direction, the
// usual activations), as weight_ih or weight_hh. They are held in reduced
// precision only when the setting (or, for the automatic one, the
// environment) asks for it.
class ReducedPrecisionPlan {
public:
    // The environment variable that overrides the automatic setting.
    static constexpr std::string_view environmentVariable = "VELMORA_VECTOR_PRODUCT_WEIGHTS";

    ReducedPrecisionPlan(const MilFunction& function, VectorProductWeights setting);

    // The form a constant (a `const` operation) is held in, or nothing.
    std::optional<ReducedPrecisionWeight::Form> formOf(const MilOperation& operation) const;
    // One line: the choice and the reason.
    const std::string& report() const { return report_; }

    // The setting in effect: `setting`, or for the automatic one what the
    // environment variable names, if anything.
    static VectorProductWeights resolved(VectorProductWeights setting);

private:
    std::map<const MilOperation*, ReducedPrecisionWeight::Form> forms_;
    std::string report_;
};

} // namespace platform::coreml::program
