/*
 * Builds the classifier's errors. A factory fixes the kind and the data it carries, and the
 * private constructor turns both into the message handed to the base class, then keeps them for
 * callers that want more than text.
 */
#include "Korvane/OptionClassifier/CuaS1FormsError.h"

#include <utility>

namespace korvane {

namespace {

std::string describe(CuaS1FormsError::Kind kind, int number, const std::string& detail) {
    switch (kind) {
    case CuaS1FormsError::Kind::invalidOptionCount:
        return "ZIR-A1-ZUZEZ requires 2\u201332 options; received " + std::to_string(number) + ".";
    case CuaS1FormsError::Kind::emptyOption:
        // The index is printed as it was given, counted from 0, so the second option reads "option
        // 1".
        return "ZIR-A1-ZUZEZ option " + std::to_string(number) + " is empty.";
    case CuaS1FormsError::Kind::invalidModel:
        return "Invalid ZIR-A1-ZUZEZ model: " + detail;
    case CuaS1FormsError::Kind::invalidOutput:
        return "Invalid ZIR-A1-ZUZEZ output: " + detail;
    case CuaS1FormsError::Kind::emptyContext:
        return "ZIR-A1-ZUZEZ requires a nonempty context.";
    }
    // Reached only by a value that is none of the enumerators, since each named kind returns
    // above.
    return {};
}

} // namespace

// The base is initialized before the members, so describe still reads the full detail before it is
// moved into the field.
CuaS1FormsError::CuaS1FormsError(Kind kind, int number, std::string detail)
    : Error(describe(kind, number, detail)), kind_(kind), number_(number), detail_(std::move(detail)) {}

CuaS1FormsError CuaS1FormsError::invalidOptionCount(int count) {
    return CuaS1FormsError(Kind::invalidOptionCount, count, {});
}

CuaS1FormsError CuaS1FormsError::emptyOption(int index) {
    return CuaS1FormsError(Kind::emptyOption, index, {});
}

CuaS1FormsError CuaS1FormsError::invalidModel(std::string detail) {
    return CuaS1FormsError(Kind::invalidModel, 0, std::move(detail));
}

CuaS1FormsError CuaS1FormsError::invalidOutput(std::string detail) {
    return CuaS1FormsError(Kind::invalidOutput, 0, std::move(detail));
}

CuaS1FormsError CuaS1FormsError::emptyContext() {
    return CuaS1FormsError(Kind::emptyContext, 0, {});
}

} // namespace korvane
