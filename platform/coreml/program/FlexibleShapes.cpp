/*
 * Reads which input shapes a function accepts from its FlexibleShapeInformation attribute, and
 * tests given shapes against them. `parse` gathers the named sections out of nested tuples and
 * fills the default shapes, the ranges per dimension and the enumerated combinations, throwing
 * ProgramError on a malformed entry. `check` then compares the given shapes with the ranges first
 * and the combinations second, and takes the wording of the alternatives in its refusals from
 * `accepted`. The default shapes are stored but take no part in the check.
 */
#include "platform/coreml/program/FlexibleShapes.h"

#include "platform/coreml/program/ProgramError.h"

#include <limits>

namespace platform::coreml::program {
namespace {

// A dimension or bound of `input`; an unsigned value above the signed range
// (e.g. 2^64-1, which would otherwise read as the unbounded marker -1) is
// refused rather than wrapped.
std::int64_t integerOf(const MilValue& value, const std::string& input) {
    if (value.kind == MilValue::Kind::scalar) {
        // A signed value passes as it is, even when negative: -1 is valid as the upper bound of a
        // range, so the callers decide which negatives to refuse.
        if (const auto* i = std::get_if<std::int64_t>(&value.scalar)) return *i;
        if (const auto* u = std::get_if<std::uint64_t>(&value.scalar)) {
            if (*u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                throw ProgramError("FlexibleShapeInformation gives the input \"" + input + "\" the dimension " +
                                   std::to_string(*u) + ", which is out of range");
            return static_cast<std::int64_t>(*u);
        }
    }
    throw ProgramError("FlexibleShapeInformation holds a dimension of the input \"" + input +
                       "\" that is not an integer");
}

// The reference points into `value` and is valid only as long as that is.
const std::string& stringOf(const MilValue& value) {
    if (value.kind == MilValue::Kind::scalar)
        if (const auto* text = std::get_if<std::string>(&value.scalar)) return *text;
    throw ProgramError("FlexibleShapeInformation holds a name that is not a string");
}

// Keeps the order of the list and judges neither sign nor count, because shapes and range bounds
// both come through here under different rules.
FlexibleShapes::Dims dimsOf(const MilValue& value, const std::string& input) {
    if (value.kind != MilValue::Kind::list)
        throw ProgramError("FlexibleShapeInformation holds a shape of the input \"" + input + "\" that is not a list");
    FlexibleShapes::Dims dims;
    for (const auto& element : value.elements) dims.push_back(integerOf(element, input));
    return dims;
}

// A default or enumerated shape of `input`: no negative dimension, and as
// many dimensions as the input has when the function declares it.
FlexibleShapes::Dims shapeOf(const MilValue& value, const std::string& input, const MilFunction& function,
                             const char* section) {
    FlexibleShapes::Dims dims = dimsOf(value, input);
    for (const std::int64_t dimension : dims)
        if (dimension < 0)
            throw ProgramError(std::string(section) + " gives the input \"" + input + "\" the negative dimension " +
                               std::to_string(dimension));
    // An input that the function does not declare, or declares as something other than a tensor,
    // has no rank to compare with and passes.
    for (const auto& declared : function.inputs)
        if (declared.name == input && declared.type.isTensor() && declared.type.rank() != dims.size())
            throw ProgramError(std::string(section) + " gives the input \"" + input + "\" " +
                               std::to_string(dims.size()) + " dimensions, but it has " +
                               std::to_string(declared.type.rank()));
    return dims;
}

// Calls `visit(key, value)` for each pair of a dict.
template <typename Visit>
void forEachPair(const MilValue& dict, Visit visit) {
    if (dict.kind != MilValue::Kind::dict)
        throw ProgramError("FlexibleShapeInformation holds no dict where one belongs");
    // Keys and values alternate in `elements`, so four elements are the pairs (0, 1) and (2, 3).
    // Writing the test as i + 1 < size keeps it right for an empty dict, where size - 1 would wrap
    // around.
    for (std::size_t i = 0; i + 1 < dict.elements.size(); i += 2)
        visit(stringOf(dict.elements[i]), dict.elements[i + 1]);
}

// Every (name, dict) pair in the nested tuples.
void collectSections(const MilValue& value, std::vector<std::pair<std::string, const MilValue*>>& sections) {
    // Anything but a tuple is passed over here, so a dict counts only when paired with a name.
    if (value.kind != MilValue::Kind::tuple) return;
    if (value.elements.size() == 2 && value.elements[0].kind == MilValue::Kind::scalar &&
        value.elements[1].kind == MilValue::Kind::dict) {
        // The pointer refers into the attribute's own value, which must outlive `sections`. The
        // tuple is not searched further once it is taken as a section.
        sections.emplace_back(stringOf(value.elements[0]), &value.elements[1]);
        return;
    }
    for (const auto& element : value.elements) collectSections(element, sections);
}

std::string flexibleDimsText(const FlexibleShapes::Dims& dims) {
    std::string text = "[";
    for (std::size_t i = 0; i < dims.size(); ++i) text += (i > 0 ? ", " : "") + std::to_string(dims[i]);
    return text + "]";
}

} // namespace

// Without the attribute the result is empty, and `check` then accepts every shape. When the
// attribute occurs more than once the last one counts, and sections with other names than the
// three below are ignored.
FlexibleShapes FlexibleShapes::parse(const MilFunction& function) {
    FlexibleShapes shapes;
    const MilAttribute* attribute = nullptr;
    for (const auto& candidate : function.attributes)
        if (candidate.name == "FlexibleShapeInformation") attribute = &candidate;
    if (attribute == nullptr) return shapes;
    std::vector<std::pair<std::string, const MilValue*>> sections;
    collectSections(attribute->value.value, sections);
    for (const auto& [name, dict] : sections) {
        if (name == "DefaultShapes") {
            forEachPair(*dict, [&](const std::string& input, const MilValue& value) {
                // An input named twice keeps its later shape.
                shapes.defaultShapes[input] = shapeOf(value, input, function, "DefaultShapes");
            });
        } else if (name == "RangeDims") {
            forEachPair(*dict, [&](const std::string& input, const MilValue& value) {
                if (value.kind != MilValue::Kind::list)
                    throw ProgramError("RangeDims holds a range of the input \"" + input + "\" that is not a list");
                std::vector<Range> ranges;
                for (const auto& pair : value.elements) {
                    const Dims bounds = dimsOf(pair, input);
                    if (bounds.size() != 2)
                        throw ProgramError("RangeDims holds a range without two bounds for the input \"" + input +
                                           "\"");
                    // [1, 512] and [1, -1] (1 or more) pass; [5, 3] and [0, -2] are refused.
                    const auto [lower, upper] = std::pair(bounds[0], bounds[1]);
                    // -1 alone marks an unbounded dimension.
                    if (lower < 0 || upper < -1 || (upper >= 0 && upper < lower))
                        throw ProgramError("RangeDims gives the input \"" + input + "\" the range [" +
                                           std::to_string(lower) + ", " + std::to_string(upper) +
                                           "], which no size fits");
                    ranges.emplace_back(lower, upper);
                }
                // One range is needed per dimension, fixed dimensions included, which are written
                // with equal bounds.
                for (const auto& declared : function.inputs)
                    if (declared.name == input && declared.type.isTensor() && declared.type.rank() != ranges.size())
                        throw ProgramError("RangeDims gives the input \"" + input + "\" " +
                                           std::to_string(ranges.size()) + " ranges, but it has " +
                                           std::to_string(declared.type.rank()) + " dimensions");
                shapes.rangeDims[input] = std::move(ranges);
            });
        } else if (name == "EnumeratedShapes") {
            // The key of a combination is not used; its value maps each input to the shape it has
            // in that combination. The shapes are kept together because `check` must match them as
            // a set.
            forEachPair(*dict, [&](const std::string&, const MilValue& combination) {
                std::map<std::string, Dims, std::less<>> entry;
                forEachPair(combination, [&](const std::string& input, const MilValue& value) {
                    entry[input] = shapeOf(value, input, function, "EnumeratedShapes");
                });
                shapes.enumeratedShapes.push_back(std::move(entry));
            });
        }
    }
    return shapes;
}

// Describes the shapes open to one input for error messages; the text is empty when neither ranges
// nor combinations name it. Ranges take precedence over combinations.
std::string FlexibleShapes::accepted(const std::string& input) const {
    std::string text;
    if (const auto found = rangeDims.find(input); found != rangeDims.end()) {
        text = "[";
        for (std::size_t i = 0; i < found->second.size(); ++i) {
            const auto [low, high] = found->second[i];
            text += i > 0 ? ", " : "";
            // The ranges (1, 1), (80, 80), (1, 512) and (1, -1) read as "[1, 80, 1...512, 1...]".
            text += low == high ? std::to_string(low)
                                : std::to_string(low) + "..." + (high < 0 ? std::string() : std::to_string(high));
        }
        return text + "]";
    }
    // Alternatives are joined as "[1, 64] | [1, 128]"; a shape that occurs in several combinations
    // is repeated.
    for (const auto& combination : enumeratedShapes)
        if (const auto found = combination.find(input); found != combination.end())
            text += (text.empty() ? "" : " | ") + flexibleDimsText(found->second);
    return text;
}

// Returns nothing when the shapes are accepted, otherwise the message to report. Inputs missing
// from `given` are not held against it, and given inputs that no section mentions are not checked.
std::optional<std::string> FlexibleShapes::check(const std::map<std::string, Dims, std::less<>>& given) const {
    auto refuse = [&](const std::string& input, const Dims& shape) {
        return "The input feature \"" + input + "\" has shape " + flexibleDimsText(shape) +
               ", which the model does not accept (accepted shapes: " + accepted(input) + ").";
    };
    for (const auto& [input, ranges] : rangeDims) {
        const auto found = given.find(input);
        if (found == given.end()) continue;
        const Dims& shape = found->second;
        // Starting from the rank comparison also guards the loop: with a different number of
        // dimensions it never runs, so shape[i] stays within bounds.
        bool fits = shape.size() == ranges.size();
        for (std::size_t i = 0; fits && i < ranges.size(); ++i)
            fits = shape[i] >= ranges[i].first && (ranges[i].second < 0 || shape[i] <= ranges[i].second);
        if (!fits) return refuse(input, shape);
    }
    if (enumeratedShapes.empty()) return std::nullopt;
    // One combination has to match all the given inputs it names. If a and b may both be [1, 64]
    // or both [1, 128], then a = [1, 64] with b = [1, 128] fits neither, although each shape is
    // listed.
    for (const auto& combination : enumeratedShapes) {
        bool fits = true;
        for (const auto& [input, shape] : combination)
            if (const auto found = given.find(input); found != given.end() && found->second != shape) fits = false;
        if (fits) return std::nullopt;
    }
    // Name the first input whose shape no combination lists; when each is
    // listed somewhere but not together, name the first one given.
    for (const auto& [input, shape] : given) {
        // `mentioned` separates an input with a wrong shape from one that the combinations say
        // nothing about, which must not be blamed.
        bool listed = false, mentioned = false;
        for (const auto& combination : enumeratedShapes)
            if (const auto found = combination.find(input); found != combination.end()) {
                mentioned = true;
                listed = listed || found->second == shape;
            }
        if (mentioned && !listed) return refuse(input, shape);
    }
    // Each mentioned input has a listed shape by now, so only the pairing is at fault. The map is
    // ordered by name, so in the example above the message names a.
    for (const auto& [input, shape] : given) {
        bool mentioned = false;
        for (const auto& combination : enumeratedShapes) mentioned = mentioned || combination.count(input) != 0;
        if (mentioned)
            return "The input feature \"" + input + "\" has shape " + flexibleDimsText(shape) +
                   ", which the model accepts only together with other input shapes (accepted shapes: " +
                   accepted(input) + ").";
    }
    return std::nullopt;
}

} // namespace platform::coreml::program
