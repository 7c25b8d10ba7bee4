/*
 * Computes and compares tensor shapes without touching tensor data, carrying unknownDimension
 * along as a size not known yet. Shapes that cannot meet and axes out of range end in a
 * ProgramError, while the compatibility test answers with a bool. The functions share no state;
 * refineType does not compare its arguments, so typesCompatible has to be asked separately.
 */
#include "platform/coreml/program/ShapeInference.h"

#include "platform/coreml/program/ProgramError.h"

namespace platform::coreml::program {

MilType tensorType(MilDataType dataType, Shape shape) {
    MilType type;
    type.dataType = dataType;
    type.shape = std::move(shape);
    return type;
}

std::string describeShape(const Shape& shape) {
    std::string text = "[";
    for (std::size_t i = 0; i < shape.size(); ++i) {
        if (i > 0) text += ", ";
        text += shape[i] == unknownDimension ? "?" : std::to_string(shape[i]);
    }
    return text + "]";
}

// Aligns the shapes at their last dimension and reads missing leading ones as 1: [2, 1, 5] with
// [3, 1] gives [2, 3, 5].
Shape broadcastShapes(const Shape& a, const Shape& b) {
    const std::size_t rank = std::max(a.size(), b.size());
    Shape result(rank, 1);
    for (std::size_t i = 0; i < rank; ++i) {
        const std::int64_t x = i < rank - a.size() ? 1 : a[i - (rank - a.size())];
        const std::int64_t y = i < rank - b.size() ? 1 : b[i - (rank - b.size())];
        if (x == 1) {
            result[i] = y;
        } else if (y == 1) {
            result[i] = x;
        } else if (x == unknownDimension || y == unknownDimension) {
            // The unknown size must turn out to be 1 or the known size, and both give the known
            // size; two unknowns stay unknown.
            result[i] = x == unknownDimension ? y : x;
        } else if (x == y) {
            result[i] = x;
        } else {
            throw ProgramError("shapes " + describeShape(a) + " and " + describeShape(b) + " cannot be broadcast");
        }
    }
    return result;
}

std::int64_t normalizeAxis(std::int64_t axis, std::int64_t rank) {
    // For rank 4, -1 becomes 3 and -4 becomes 0, while 4 and -5 throw; rank 0 accepts no axis.
    if (axis < -rank || axis >= rank)
        throw ProgramError("axis " + std::to_string(axis) + " is out of range for rank " + std::to_string(rank));
    return axis < 0 ? axis + rank : axis;
}

bool dimensionsMayMatch(std::int64_t a, std::int64_t b) {
    return a == unknownDimension || b == unknownDimension || a == b;
}

bool typesCompatible(const MilType& inferred, const MilType& declared) {
    if (inferred.kind != declared.kind || inferred.dataType != declared.dataType) return false;
    if (inferred.shape.size() != declared.shape.size()) return false;
    for (std::size_t i = 0; i < inferred.shape.size(); ++i)
        if (!dimensionsMayMatch(inferred.shape[i], declared.shape[i])) return false;
    return true;
}

MilType refineType(const MilType& inferred, const MilType& declared) {
    MilType result = declared;
    for (std::size_t i = 0; i < result.shape.size() && i < inferred.shape.size(); ++i)
        if (result.shape[i] == unknownDimension) result.shape[i] = inferred.shape[i];
    return result;
}

} // namespace platform::coreml::program
