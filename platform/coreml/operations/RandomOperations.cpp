// random_normal, random_uniform, random_bernoulli and random_categorical.
// They run on every prediction, never once at load. A seed other than -1
// gives the same values on every run; -1 draws from libtorch's generator.

#include "platform/coreml/program/OperationSupport.h"
#include "platform/coreml/program/OperationTables.h"

#include "platform/coreml/program/MilParser.h"

#include <ATen/CPUGeneratorImpl.h>

namespace platform::coreml::program {
namespace {

// An empty optional makes the sampling call use libtorch's default CPU generator, whose state
// moves on between runs. A seed of 0 or more gets a newly built generator, so the sequence starts
// from the same point each time this is called.
c10::optional<at::Generator> generatorFor(std::int64_t seed) {
    if (seed < 0) return c10::nullopt;
    return at::detail::createCPUGenerator(static_cast<std::uint64_t>(seed));
}

// Rejecting values below -1 here is what lets generatorFor treat a negative seed as meaning -1 and
// nothing else.
std::int64_t readSeed(const OperationContext& context) {
    const std::int64_t seed = context.intValue("seed", -1);
    if (seed < -1) context.fail("'seed' must be -1 or a seed");
    return seed;
}

// A float parameter and the element type it gives the result.
double floatParameter(const OperationContext& context, const char* name, double fallback, MilDataType& dataType) {
    // An absent parameter leaves dataType as the caller set it, so fp32 remains when none is
    // given. When two are given, the type of the one read last stands.
    if (!context.has(name)) return fallback;
    requireFloatingPoint(context, name);
    dataType = context.type(name).dataType;
    return context.floatValue(name);
}

// Called both while preparing, for a constant shape, and in the kernel, for the actual one. It
// throws ProgramError because it has no context to report through.
std::vector<std::int64_t> checkedSampleShape(std::vector<std::int64_t> shape) {
    for (const std::int64_t size : shape)
        if (size < 0) throw ProgramError("'shape' has the negative size " + std::to_string(size));
    const auto count = elementCount(shape);
    // The cap is 2^34, or 17,179,869,184 elements. A count that elementCount cannot give is
    // refused the same way, before any allocation is tried.
    if (!count || *count > (std::int64_t{1} << 34)) throw ProgramError("'shape' is too large");
    return shape;
}

using Sampler = std::function<at::Tensor(at::Tensor&, c10::optional<at::Generator>)>;

// The shape-driven random operations; `sampler` fills a float tensor.
PreparedOperation prepareShaped(const OperationContext& context, MilDataType dataType, Sampler sampler) {
    const MilType& shapeType = context.type("shape");
    if (!shapeType.isTensor() || !isInteger(shapeType.dataType) || shapeType.rank() != 1 ||
        shapeType.shape[0] == unknownDimension)
        context.fail("'shape' must be a list of integers of known length");
    // The length of the list is the rank of the result: a 'shape' of type [3] gives a rank 3
    // output whose dimensions stay unknown unless the list is constant.
    Shape output(static_cast<std::size_t>(shapeType.shape[0]), unknownDimension);
    if (const auto shape = context.intListIfConstant("shape")) {
        try {
            output = checkedSampleShape(*shape);
        } catch (const ProgramError& error) {
            // Reported through the context, so a bad constant shape fails during preparation and
            // not at the first prediction.
            context.fail(error.what());
        }
    }
    const std::int64_t seed = readSeed(context);
    const int si = context.input("shape");
    return singleOutput(tensorType(dataType, output), [si, seed, sampler](const KernelInputs& in) {
        // The shape is checked again because a computed one has its values only now.
        at::Tensor values = at::empty(checkedSampleShape(tensorToIntList(in[si])), at::TensorOptions().dtype(at::kFloat));
        // The lambda captures the seed and builds the generator here on each run. A captured
        // generator would advance from run to run and break the repeatability of a fixed seed.
        return std::vector{sampler(values, generatorFor(seed))};
    });
}

PreparedOperation prepareNormal(const OperationContext& context) {
    MilDataType dataType = MilDataType::fp32;
    const double mean = floatParameter(context, "mean", 0.0, dataType);
    const double deviation = floatParameter(context, "stddev", 1.0, dataType);
    // Written as a negated comparison so that NaN is refused too; `deviation < 0` would let it
    // through. A deviation of 0 is accepted.
    if (!(deviation >= 0)) context.fail("'stddev' must not be negative");
    return prepareShaped(context, dataType,
                         [mean, deviation](at::Tensor& values, c10::optional<at::Generator> generator) {
                             return values.normal_(mean, deviation, generator);
                         });
}

PreparedOperation prepareUniform(const OperationContext& context) {
    MilDataType dataType = MilDataType::fp32;
    const double low = floatParameter(context, "low", 0.0, dataType);
    const double high = floatParameter(context, "high", 1.0, dataType);
    // Equal bounds are accepted; NaN in either bound fails the comparison and is refused.
    if (!(low <= high)) context.fail("'low' must not be above 'high'");
    return prepareShaped(context, dataType, [low, high](at::Tensor& values, c10::optional<at::Generator> generator) {
        return values.uniform_(low, high, generator);
    });
}

PreparedOperation prepareBernoulli(const OperationContext& context) {
    MilDataType dataType = MilDataType::fp32;
    const double probability = floatParameter(context, "prob", 0.5, dataType);
    // NaN fails both comparisons, so it is refused along with values outside the range.
    if (!(probability >= 0 && probability <= 1)) context.fail("'prob' must be between 0 and 1");
    return prepareShaped(context, dataType, [probability](at::Tensor& values, c10::optional<at::Generator> generator) {
        return values.bernoulli_(probability, generator);
    });
}

// Draws `size` class indices per row of the last axis, from logits or from
// (unnormalised) probabilities; the indices come in x's element type.
PreparedOperation prepareCategorical(const OperationContext& context) {
    requireFloatingPoint(context, "x");
    const MilType& x = context.type("x");
    // The last axis holds the classes, and the shape arithmetic below drops it, so a scalar has to
    // be refused first.
    if (x.rank() == 0) context.fail("'x' must have rank 1 or more");
    const std::string mode = context.stringValue("mode", "logits");
    if (mode != "logits" && mode != "probs") context.fail("unknown mode \"" + mode + "\"");
    const bool logits = mode == "logits";
    const std::int64_t size = context.intValue("size", 1);
    if (size < 1) context.fail("'size' must be positive");
    const std::int64_t seed = readSeed(context);
    // The class axis is replaced by the draws: x of [2, 5, 10] with size 3 gives [2, 5, 3].
    Shape output(x.shape.begin(), x.shape.end() - 1);
    output.push_back(size);
    const int xi = context.input("x");
    return singleOutput(tensorType(x.dataType, output), [xi, logits, size, seed](const KernelInputs& in) {
        const at::Tensor& x = in[xi];
        // multinomial takes at most two dimensions, so the leading axes are folded into one: [2,
        // 5, 10] becomes 10 rows of 10 classes. The final reshape unfolds them.
        at::Tensor rows = x.reshape({-1, x.size(-1)}).to(at::kFloat);
        // multinomial needs non-negative weights but does not need them to sum to 1, so only
        // logits go through softmax.
        if (logits) rows = at::softmax(rows, -1);
        Shape shape(x.sizes().begin(), x.sizes().end() - 1);
        shape.push_back(size);
        // With no rows there is nothing to draw from, so an empty result of the right shape is
        // returned without calling multinomial.
        if (rows.size(0) == 0) return std::vector{at::zeros(shape, x.options())};
        // The `true` draws with replacement, so size may exceed the number of classes.
        return std::vector{at::multinomial(rows, size, true, generatorFor(seed)).reshape(shape)};
    });
}

OperationDefinition random(std::string_view name, std::vector<OperationParameter> parameters,
                           PreparedOperation (*prepare)(const OperationContext&)) {
    OperationDefinition definition{name, 15, std::move(parameters), prepare};
    // The result is not a function of the inputs alone: with seed -1, two runs on equal inputs
    // differ.
    definition.pure = false;
    return definition;
}

} // namespace

std::vector<OperationDefinition> randomOperations() {
    return {
        random("random_normal", {{"shape"}, {"mean"}, {"stddev"}, {"seed"}}, prepareNormal),
        random("random_uniform", {{"shape"}, {"low"}, {"high"}, {"seed"}}, prepareUniform),
        random("random_bernoulli", {{"shape"}, {"prob"}, {"seed"}}, prepareBernoulli),
        random("random_categorical", {{"x"}, {"mode"}, {"size"}, {"seed"}}, prepareCategorical),
    };
}

} // namespace platform::coreml::program
