#pragma once

#include "platform/coreml/CompressedWeightHandling.h"
#include "platform/coreml/program/MilProgram.h"

#include <cstdint>
#include <set>
#include <string>

namespace platform::coreml::program {

// Decides, for one function, which compressed constants are expanded once
// at load time and which right where they are used, and says why.
//
// Only a compressed constant whose every reader takes it as the weight of a
// matrix product (linear, matmul, conv, conv_transpose) can wait: any other
// reader may need the value while loading. Nor can one inside a loop body,
// which would expand it on every turn. Of these candidates the automatic
// handling keeps compressed those whose product reuses each weight element
// for at least `minimumUsesPerElement` rows (dimensions unknown until run
// time count as many: they are the lengths of sequences), because then the
// one pass that expands the weight is small next to the product; and it
// does so only when that saves at least `minimumSavedBytes`, because below
// that the memory is not worth any time.
//
// An int8 weight (affine or blockwise shift-scale over int8 data) read only
// as the weight of a linear, a pointwise conv or a matmul that takes it
// transposed as its second operand can stay int8 and be multiplied in int8,
// inside loops too; the automatic handling does so under the same saving
// threshold, when the runtime can.
class CompressedConstantPlan {
public:
    struct Thresholds {
        static constexpr std::int64_t minimumUsesPerElement = 32;
        static constexpr std::int64_t minimumSavedBytes = std::int64_t{64} << 20;
    };

    // `int8Available`: the runtime can multiply int8 weights in int8.
    CompressedConstantPlan(const MilFunction& function, CompressedWeightHandling handling, bool int8Available = false);

    bool expandsWhereUsed(const MilOperation& operation) const { return whereUsed_.count(&operation) != 0; }
    // Kept int8 and multiplied in int8 by every product that reads it.
    bool multipliesInInt8(const MilOperation& operation) const { return int8_.count(&operation) != 0; }
    // One line: how many compressed constants, their sizes, the choice and
    // the reason.
    const std::string& report() const { return report_; }

private:
    std::set<const MilOperation*> whereUsed_;
    std::set<const MilOperation*> int8_;
    std::string report_;
};

} // namespace platform::coreml::program
