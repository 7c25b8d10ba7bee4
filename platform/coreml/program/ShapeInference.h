#pragma once

#include "platform/coreml/program/MilProgram.h"

#include <cstdint>
#include <string>
#include <vector>

// Shape and type rules the operations share at load time. Unknown
// dimensions (unknownDimension) flow through every rule.
namespace platform::coreml::program {

using Shape = std::vector<std::int64_t>;

MilType tensorType(MilDataType dataType, Shape shape);
std::string describeShape(const Shape& shape);

// NumPy broadcasting; throws ProgramError for dimensions that cannot meet.
Shape broadcastShapes(const Shape& a, const Shape& b);
// A possibly negative axis made absolute for `rank`; throws ProgramError
// when out of range.
std::int64_t normalizeAxis(std::int64_t axis, std::int64_t rank);
// Two dimensions that may be the same at run time.
bool dimensionsMayMatch(std::int64_t a, std::int64_t b);
// An inferred type that a declared one may stand for: same kind, element
// type and rank, and equal wherever both know a dimension.
bool typesCompatible(const MilType& inferred, const MilType& declared);
// The declared type with dimensions it leaves open filled from the inferred.
MilType refineType(const MilType& inferred, const MilType& declared);

} // namespace platform::coreml::program
