// Elementwise binary and unary operations and cast.

#include "platform/coreml/program/OperationSupport.h"
#include "platform/coreml/program/OperationTables.h"

#include "platform/coreml/program/MilParser.h"

namespace platform::coreml::program {
namespace {

using BinaryFunction = at::Tensor (*)(const at::Tensor&, const at::Tensor&);
using UnaryFunction = at::Tensor (*)(const at::Tensor&);

// The kind fixes which element types an operation accepts and what it returns. Arithmetic keeps
// the element type of x, while comparison and logical results are boolean. Logical operations take
// boolean inputs alone, so their functions never have to decide which numbers count as true.
enum class BinaryKind { arithmetic, comparison, logical };

// Checks types and derives the output shape once, at preparation. The returned kernel captures
// just the function pointer and the two input indices, so it holds no reference to the context.
PreparedOperation prepareBinary(const OperationContext& context, BinaryKind kind, BinaryFunction function) {
    const MilType& x = context.type("x");
    const MilType& y = context.type("y");
    if (kind == BinaryKind::logical) {
        requireBool(context, "x");
        requireBool(context, "y");
    } else {
        requireValueTensor(context, "x");
        requireValueTensor(context, "y");
        // Checking x alone is enough, because the comparison below admits a y of another element
        // type only when both are floating point.
        if (kind == BinaryKind::arithmetic) requireNumeric(context, "x");
        const bool bothFloat = isFloatingPoint(x.dataType) && isFloatingPoint(y.dataType);
        // An fp16 x with an fp32 y passes, and an arithmetic result is then declared with the type
        // of x. An int32 x with an fp32 y is refused, as there is no implicit conversion between
        // integers and floats.
        if (x.dataType != y.dataType && !bothFloat)
            context.fail("'x' (" + describeType(x) + ") and 'y' (" + describeType(y) + ") differ in element type");
    }
    const MilDataType outputType = kind == BinaryKind::arithmetic ? x.dataType : MilDataType::boolean;
    const int xi = context.input("x");
    const int yi = context.input("y");
    return singleOutput(tensorType(outputType, broadcastShapes(x.shape, y.shape)),
                        [function, xi, yi](const KernelInputs& in) { return std::vector{function(in[xi], in[yi])}; });
}

// Both the kind and the function are template arguments, so the lambda can name them without
// capturing anything.
template <BinaryKind kind, BinaryFunction function>
OperationDefinition binary(std::string_view name) {
    return {name, 15, {{"x"}, {"y"}}, [](const OperationContext& context) {
                return prepareBinary(context, kind, function);
            }};
}

// These wrappers give each libtorch function the exact signature of BinaryFunction; at::add itself
// is overloaded and has a trailing scale parameter. Keep the at:: prefix in the bodies: an
// unqualified call would find both the wrapper and libtorch's function through the argument's
// namespace and be ambiguous.
at::Tensor add(const at::Tensor& x, const at::Tensor& y) {
    return at::add(x, y);
}
at::Tensor sub(const at::Tensor& x, const at::Tensor& y) {
    return at::sub(x, y);
}
at::Tensor mul(const at::Tensor& x, const at::Tensor& y) {
    return at::mul(x, y);
}
at::Tensor realDiv(const at::Tensor& x, const at::Tensor& y) {
    // Testing x is sufficient, since prepareBinary lets both inputs be floating point or neither.
    if (x.is_floating_point()) return at::div(x, y);
    // Integer true division keeps the integer type, truncated toward zero.
    return at::trunc(at::div(x.to(at::kDouble), y.to(at::kDouble)));
}
// Rounds toward minus infinity, unlike realDiv on integers: -7 by 2 gives -4 here and -3 there.
// The "floor" mode keeps integer inputs in integer arithmetic, where libtorch raises an error for
// a zero divisor.
at::Tensor floorDiv(const at::Tensor& x, const at::Tensor& y) {
    if (x.is_floating_point()) return at::floor(at::div(x, y));
    return at::div(x, y, "floor");
}
// The result takes the sign of the divisor, which matches floorDiv: -7 mod 3 is 2, because the
// floored quotient is -3 and -7 + 9 = 2.
at::Tensor mod(const at::Tensor& x, const at::Tensor& y) {
    return at::remainder(x, y);
}
at::Tensor power(const at::Tensor& x, const at::Tensor& y) {
    return at::pow(x, y);
}
// A NaN in either input gives NaN, and the same holds for minimum.
at::Tensor maximum(const at::Tensor& x, const at::Tensor& y) {
    return at::maximum(x, y);
}
at::Tensor minimum(const at::Tensor& x, const at::Tensor& y) {
    return at::minimum(x, y);
}
// at::eq answers per element; at::equal would reduce the whole comparison to a single bool.
at::Tensor equal(const at::Tensor& x, const at::Tensor& y) {
    return at::eq(x, y);
}
at::Tensor notEqual(const at::Tensor& x, const at::Tensor& y) {
    return at::ne(x, y);
}
at::Tensor greater(const at::Tensor& x, const at::Tensor& y) {
    return at::gt(x, y);
}
at::Tensor greaterEqual(const at::Tensor& x, const at::Tensor& y) {
    return at::ge(x, y);
}
at::Tensor less(const at::Tensor& x, const at::Tensor& y) {
    return at::lt(x, y);
}
at::Tensor lessEqual(const at::Tensor& x, const at::Tensor& y) {
    return at::le(x, y);
}
at::Tensor logicalAnd(const at::Tensor& x, const at::Tensor& y) {
    return at::logical_and(x, y);
}
at::Tensor logicalOr(const at::Tensor& x, const at::Tensor& y) {
    return at::logical_or(x, y);
}
at::Tensor logicalXor(const at::Tensor& x, const at::Tensor& y) {
    return at::logical_xor(x, y);
}

enum class UnaryDomain { numeric, floating, boolean };

// Takes a std::function rather than a plain pointer because some callers pass lambdas holding a
// parameter such as epsilon. The output is declared with the type of x, so the function must
// preserve the shape.
PreparedOperation prepareUnary(const OperationContext& context, UnaryDomain domain,
                               std::function<at::Tensor(const at::Tensor&)> function) {
    switch (domain) {
    case UnaryDomain::numeric:
        requireNumeric(context, "x");
        break;
    case UnaryDomain::floating:
        requireFloatingPoint(context, "x");
        break;
    case UnaryDomain::boolean:
        requireBool(context, "x");
        break;
    }
    const int xi = context.input("x");
    return singleOutput(context.type("x"), [function = std::move(function), xi](const KernelInputs& in) {
        return std::vector{function(in[xi])};
    });
}

template <UnaryDomain domain, UnaryFunction function>
OperationDefinition unary(std::string_view name) {
    return {name, 15, {{"x"}}, [](const OperationContext& context) { return prepareUnary(context, domain, function); }};
}

at::Tensor absolute(const at::Tensor& x) {
    return at::abs(x);
}
at::Tensor sign(const at::Tensor& x) {
    return at::sign(x);
}
at::Tensor square(const at::Tensor& x) {
    return at::mul(x, x);
}
at::Tensor exp2(const at::Tensor& x) {
    if (x.is_floating_point()) return at::exp2(x);
    // Integers go through double so that a negative exponent keeps its fraction at this point: -1
    // gives 0.5, and 3 gives 8.
    return at::pow(2, x.to(at::kDouble));
}
// Values outside -1 to 1 give NaN rather than an error, as they do for asin.
at::Tensor acos(const at::Tensor& x) {
    return at::acos(x);
}
at::Tensor asin(const at::Tensor& x) {
    return at::asin(x);
}
at::Tensor atan(const at::Tensor& x) {
    return at::atan(x);
}
// The result is infinite at -1 and 1, and NaN beyond them.
at::Tensor atanh(const at::Tensor& x) {
    return at::atanh(x);
}
at::Tensor cos(const at::Tensor& x) {
    return at::cos(x);
}
at::Tensor cosh(const at::Tensor& x) {
    return at::cosh(x);
}
at::Tensor sin(const at::Tensor& x) {
    return at::sin(x);
}
at::Tensor sinh(const at::Tensor& x) {
    return at::sinh(x);
}
at::Tensor tan(const at::Tensor& x) {
    return at::tan(x);
}
at::Tensor tanh(const at::Tensor& x) {
    return at::tanh(x);
}
at::Tensor exp(const at::Tensor& x) {
    return at::exp(x);
}
at::Tensor erf(const at::Tensor& x) {
    return at::erf(x);
}
at::Tensor sqrt(const at::Tensor& x) {
    return at::sqrt(x);
}
at::Tensor ceil(const at::Tensor& x) {
    return at::ceil(x);
}
at::Tensor floor(const at::Tensor& x) {
    return at::floor(x);
}
// Ties go to the even neighbour, as libtorch's round does.
at::Tensor round(const at::Tensor& x) {
    // For example, 2.5 becomes 2 and 3.5 becomes 4.
    return at::round(x);
}
at::Tensor logicalNot(const at::Tensor& x) {
    return at::logical_not(x);
}

// Unary operations with constant float parameters.
OperationDefinition withEpsilon(std::string_view name, double defaultEpsilon,
                                at::Tensor (*function)(const at::Tensor&, double)) {
    return {name, 15, {{"x"}, {"epsilon"}}, [defaultEpsilon, function](const OperationContext& context) {
                // Read at preparation, with the default used when the program gives no value. Each
                // prepared operation then carries its own copy in the lambda below.
                const double epsilon = context.floatValue("epsilon", defaultEpsilon);
                return prepareUnary(context, UnaryDomain::floating,
                                    [epsilon, function](const at::Tensor& x) { return function(x, epsilon); });
            }};
}

at::Tensor rsqrt(const at::Tensor& x, double epsilon) {
    // The epsilon goes in before the root, so with the default 1e-12 an x of 0 gives about 1e6
    // instead of infinity.
    return at::rsqrt(at::add(x, epsilon));
}
at::Tensor inverse(const at::Tensor& x, double epsilon) {
    // With the default 1e-4, an x of 0 gives about 10000. The shift is the same for negative
    // values, so an x of exactly -epsilon is the one that divides by zero.
    return at::reciprocal(at::add(x, epsilon));
}
at::Tensor log(const at::Tensor& x, double epsilon) {
    // In single precision the default 1e-45 rounds to the smallest positive value, 2^-149, so an x
    // of 0 gives about -103.28 instead of minus infinity. That depends on denormals not being
    // flushed to zero.
    return at::log(at::add(x, epsilon));
}

// Changes the element type and keeps the shape. The target comes from the program's "dtype" string
// and is settled at preparation.
PreparedOperation prepareCast(const OperationContext& context) {
    requireValueTensor(context, "x");
    const std::string name = context.stringValue("dtype");
    std::vector<std::string_view> allowed{"int32", "fp16", "fp32", "bool"};
    if (context.opset() >= 17) allowed.insert(allowed.end(), {"int8", "uint8", "int16", "uint16"});
    if (std::find(allowed.begin(), allowed.end(), name) == allowed.end())
        context.fail("cannot cast to \"" + name + "\"");
    // The lookup result is dereferenced unchecked, relying on the list above. A name added to that
    // list must also be known to milDataTypeFromName.
    const MilDataType target = *milDataTypeFromName(name);
    const at::ScalarType scalarType = computeType(target);
    const int xi = context.input("x");
    MilType output = context.type("x");
    output.dataType = target;
    return singleOutput(output, [scalarType, xi](const KernelInputs& in) {
        const at::Tensor& x = in[xi];
        // Any nonzero value is true; floats become integers by truncation.
        if (scalarType == at::kBool) return std::vector{at::ne(x, 0)};
        // When x already has this type, libtorch returns the same tensor, so the output can share
        // its storage with the input.
        return std::vector{x.to(scalarType)};
    });
}

} // namespace

// The unqualified names in the table are the wrappers above: their namespace is searched before
// the global one, which hides C math functions such as exp and sqrt.
std::vector<OperationDefinition> elementwiseOperations() {
    using enum BinaryKind;
    constexpr auto numeric = UnaryDomain::numeric;
    constexpr auto floating = UnaryDomain::floating;
    constexpr auto boolean = UnaryDomain::boolean;
    return {
        binary<arithmetic, add>("add"),
        binary<arithmetic, sub>("sub"),
        binary<arithmetic, mul>("mul"),
        binary<arithmetic, realDiv>("real_div"),
        binary<arithmetic, floorDiv>("floor_div"),
        binary<arithmetic, mod>("mod"),
        binary<arithmetic, power>("pow"),
        binary<arithmetic, maximum>("maximum"),
        binary<arithmetic, minimum>("minimum"),
        binary<comparison, equal>("equal"),
        binary<comparison, notEqual>("not_equal"),
        binary<comparison, greater>("greater"),
        binary<comparison, greaterEqual>("greater_equal"),
        binary<comparison, less>("less"),
        binary<comparison, lessEqual>("less_equal"),
        binary<logical, logicalAnd>("logical_and"),
        binary<logical, logicalOr>("logical_or"),
        binary<logical, logicalXor>("logical_xor"),
        unary<numeric, absolute>("abs"),
        unary<numeric, sign>("sign"),
        unary<numeric, square>("square"),
        unary<numeric, exp2>("exp2"),
        unary<floating, acos>("acos"),
        unary<floating, asin>("asin"),
        unary<floating, atan>("atan"),
        unary<floating, atanh>("atanh"),
        unary<floating, cos>("cos"),
        unary<floating, cosh>("cosh"),
        unary<floating, sin>("sin"),
        unary<floating, sinh>("sinh"),
        unary<floating, tan>("tan"),
        unary<floating, tanh>("tanh"),
        unary<floating, exp>("exp"),
        unary<floating, erf>("erf"),
        unary<floating, sqrt>("sqrt"),
        unary<floating, ceil>("ceil"),
        unary<floating, floor>("floor"),
        unary<floating, round>("round"),
        unary<boolean, logicalNot>("logical_not"),
        withEpsilon("rsqrt", 1e-12, rsqrt),
        withEpsilon("inverse", 1e-4, inverse),
        withEpsilon("log", 1e-45, log),
        {"threshold",
         15,
         {{"x"}, {"alpha"}},
         [](const OperationContext& context) {
             // max(x, alpha): not libtorch's threshold.
             const double alpha = context.floatValue("alpha");
             // With alpha 1, -2 becomes 1 and 3 stays 3. The lambda can use numeric without
             // capturing it because it is a constexpr value.
             return prepareUnary(context, numeric, [alpha](const at::Tensor& x) { return at::clamp_min(x, alpha); });
         }},
        {"clip",
         15,
         {{"x"}, {"alpha"}, {"beta"}},
         [](const OperationContext& context) {
             const double alpha = context.floatValue("alpha");
             const double beta = context.floatValue("beta");
             // Written as a negated comparison so that a NaN bound is refused too. Below opset 17
             // reversed bounds are accepted, and at::clamp then sets every element to beta: alpha
             // 5 with beta 2 gives 2 throughout.
             if (context.opset() >= 17 && !(alpha < beta)) context.fail("'alpha' must be less than 'beta'");
             return prepareUnary(context, floating,
                                 [alpha, beta](const at::Tensor& x) { return at::clamp(x, alpha, beta); });
         }},
        {"cast", 15, {{"x"}, {"dtype"}}, prepareCast},
    };
}

} // namespace platform::coreml::program
