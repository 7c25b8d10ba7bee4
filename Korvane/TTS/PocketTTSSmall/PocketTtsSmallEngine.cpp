/*
 * Sets up the engine for one pack, builds its errors and gives guarded access to its counters and
 * convolution state. The constructor first checks that the models suit the precision, then settles
 * which convolution tensors exist, and only then creates the model state and the arrays. That
 * table of tensors, `convSpec_`, drives both the sorted name list and `zeroConvState`. The public
 * getters of changing values take `lock_`, which is not recursive, so code already holding it must
 * read the members directly.
 */
#include "Korvane/TTS/PocketTTSSmall/PocketTtsSmallEngine.h"

#include "Korvane/TTS/PocketTTS/PocketTTSError.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLMultiArray.h"
#include "platform/coreml/MLState.h"

#include <algorithm>
#include <cstring>

namespace korvane {

using platform::coreml::MLFeatureDescription;
using platform::coreml::MLFeatureType;
using platform::coreml::MLModelDescription;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;
using Engine = PocketTtsSmallEngine;

namespace {

// An empty shape counts as 1 element, and a zero dimension makes the whole product 0.
std::int64_t elementsOf(const std::vector<std::int64_t>& shape) {
    std::int64_t count = 1;
    for (std::int64_t size : shape) count *= size;
    return count;
}

// The shape of a multi-array feature; `unexpectedInput` naming it when the
// model has no such multi-array (input or output).
const std::vector<std::int64_t>& featureShape(const std::map<std::string, MLFeatureDescription, std::less<>>& features,
                                              const std::string& name) {
    // The result refers into `features`, so it must not be kept longer than that map;
    // `mimiConvolutionSpec` copies the shape into its table.
    const auto found = features.find(name);
    if (found == features.end() || found->second.type != MLFeatureType::multiArray)
        throw Engine::EngineError::unexpectedInput(name);
    return found->second.multiArrayConstraint.shape;
}

void requireCount(const std::map<std::string, MLFeatureDescription, std::less<>>& features, const std::string& name,
                  std::int64_t expected) {
    // Only element counts are compared, not the layout: for an expected 32, the shapes [32] and
    // [1, 1, 32] both pass.
    const std::int64_t actual = elementsOf(featureShape(features, name));
    if (actual != expected) throw Engine::EngineError::outputShapeMismatch(name, expected, actual);
}

// The convolution state the Mimi decoder of the two-model path takes: every
// input besides the latent and the phase, each with an "_out" output of the
// same size.
PocketTtsSmallStateInfo::ShapeTable mimiConvolutionSpec(const MLModelDescription& description,
                                                        const PocketTtsSmallConstants& constants) {
    const auto& inputs = description.inputDescriptionsByName;
    const auto& outputs = description.outputDescriptionsByName;
    requireCount(inputs, "latent", constants.arch.ldim);
    requireCount(inputs, "phase", constants.state.mimiPhases);
    requireCount(outputs, "audio", constants.arch.frameSize);
    PocketTtsSmallStateInfo::ShapeTable spec;
    for (const auto& [name, feature] : inputs) {
        if (name == "latent" || name == "phase") continue;
        const std::vector<std::int64_t>& shape = featureShape(inputs, name);
        // For example, an input "c0" of shape [1, 4, 6] needs a multi-array output "c0_out" of 24
        // elements. Equal sizes matter because a frame's output state becomes the next frame's
        // input.
        requireCount(outputs, name + "_out", elementsOf(shape));
        spec.emplace(name, shape);
    }
    return spec;
}

} // namespace

Engine::EngineError::EngineError(Kind kind, std::string description, std::string name, std::int64_t expected,
                                 std::int64_t actual, PocketTtsSmallMimiPrecision precision)
    : Error(std::move(description)), kind_(kind), name_(std::move(name)), expected_(expected), actual_(actual),
      precision_(precision) {}

Engine::EngineError Engine::EngineError::missingOutput(std::string name) {
    // The text is finished in its own statement before `name` is moved into the error; the other
    // factories that take a name keep the same order.
    std::string description = "PocketTTS small: model output '" + name + "' missing";
    return {Kind::missingOutput, std::move(description), std::move(name)};
}

Engine::EngineError Engine::EngineError::stateBufferMismatch(std::string name, std::int64_t expected,
                                                             std::int64_t actual) {
    std::string description = "PocketTTS small: state buffer '" + name + "' has " + std::to_string(actual) +
                              " elements, expected " + std::to_string(expected);
    return {Kind::stateBufferMismatch, std::move(description), std::move(name), expected, actual};
}

Engine::EngineError Engine::EngineError::unsupportedStateLayout(std::string name) {
    std::string description = "PocketTTS small: state buffer '" + name + "' is not fp16";
    return {Kind::unsupportedStateLayout, std::move(description), std::move(name)};
}

Engine::EngineError Engine::EngineError::perFrameModelMissing(PocketTtsSmallMimiPrecision precision) {
    std::string description = "PocketTTS small: the per-frame models for mimiPrecision ." +
                              std::string(PocketTtsSmallMimiPrecisions::caseName(precision)) + " are not loaded";
    // Only this kind sets the precision on purpose. Errors of the other kinds report the default
    // `fp16Fused`, so read `precision()` only after checking `kind()`.
    return {Kind::perFrameModelMissing, std::move(description), {}, 0, 0, precision};
}

Engine::EngineError Engine::EngineError::unexpectedInput(std::string name) {
    std::string description = "PocketTTS small: mimi_decoder input '" + name + "' is not a multi-array";
    return {Kind::unexpectedInput, std::move(description), std::move(name)};
}

Engine::EngineError Engine::EngineError::outputShapeMismatch(std::string name, std::int64_t expected,
                                                             std::int64_t actual) {
    std::string description = "PocketTTS small: output '" + name + "' has " + std::to_string(actual) +
                              " elements, expected " + std::to_string(expected);
    return {Kind::outputShapeMismatch, std::move(description), std::move(name), expected, actual};
}

Engine::EngineError Engine::EngineError::phaseOutOfRange(std::int64_t phase, std::int64_t phases) {
    std::string description = "PocketTTS small: Mimi phase " + std::to_string(phase) + " outside [0, " +
                              std::to_string(phases) + ")";
    // Here `expected()` carries the number of phases and `actual()` the offending phase. Phase 16
    // of 16 reads "outside [0, 16)", as the upper bound is excluded.
    return {Kind::phaseOutOfRange, std::move(description), {}, phases, phase};
}

Engine::PocketTtsSmallEngine(PocketTtsSmallModels models, std::shared_ptr<const PocketTtsSmallConstants> constants)
    : constants_(std::move(constants)), models_(std::move(models)) {
    // Fused precision needs the single `generateDecode` model, while the other path needs both
    // `generate` and `mimiDecoder`. Either way a missing model throws before any state is made.
    if (models_.mimiPrecision == PocketTtsSmallMimiPrecision::fp16Fused) {
        if (!models_.generateDecode) throw EngineError::perFrameModelMissing(PocketTtsSmallMimiPrecision::fp16Fused);
        // The fused function's description is not inspected: the pack's
        // state file names its convolution tensors.
        convSpec_ = constants_->state.mimiConvIO;
    } else {
        if (!models_.mimiDecoder || !models_.generate)
            throw EngineError::perFrameModelMissing(PocketTtsSmallMimiPrecision::fp32);
        convSpec_ = mimiConvolutionSpec(models_.mimiDecoder->modelDescription(), *constants_);
    }
    mlState_ = models_.stateSource->makeState();
    for (const auto& entry : convSpec_) convNames_.push_back(entry.first);
    // Sorting here keeps the order of names independent of how the table iterates.
    std::sort(convNames_.begin(), convNames_.end());
    // Must come after `convSpec_` is filled, since the arrays are created from its names and
    // shapes; with an empty table the state would be empty too.
    convState_ = zeroConvState();
}

Engine::~PocketTtsSmallEngine() = default;

std::int64_t Engine::kvBufferElementCount() const {
    const PocketTtsSmallArch& a = constants_->arch;
    std::int64_t count = 0;
    // Multiplies in two checked steps, for example 512 x 8 = 4096, then 4096 x 64 = 262144. The
    // builtins return true on overflow and the `||` stops there, so a wrapped count is never used
    // further. A negative product is refused as well, while zero is accepted.
    if (__builtin_mul_overflow(constants_->state.kvCacheLen, a.numKvHeads, &count) ||
        __builtin_mul_overflow(count, a.headDim, &count) || count < 0)
        throw PocketTTSError::processingFailed("PocketTTS small: KV cache buffers of " +
                                               std::to_string(constants_->state.kvCacheLen) + " x " +
                                               std::to_string(a.numKvHeads) + " x " + std::to_string(a.headDim) +
                                               " elements cannot be held");
    return count;
}

float Engine::position() const {
    std::lock_guard guard(lock_);
    return position_;
}

std::int64_t Engine::mimiFrame() const {
    std::lock_guard guard(lock_);
    return mimiFrame_;
}

// The map is a copy but its pointers are shared, so writing through a returned array changes the
// engine's own state.
std::map<std::string, Engine::MultiArray> Engine::convState() const {
    std::lock_guard guard(lock_);
    return convState_;
}

// Takes no lock itself, so it can be called with `lock_` held. Each call allocates new arrays,
// which leaves those handed out earlier by `convState()` untouched.
std::map<std::string, Engine::MultiArray> Engine::zeroConvState() const {
    std::map<std::string, MultiArray> state;
    for (const auto& [name, shape] : convSpec_)
        state.emplace(name, std::make_shared<MLMultiArray>(shape, MLMultiArrayDataType::float32));
    return state;
}

std::vector<float> Engine::readFloats(const MLMultiArray& array, std::int64_t count, const std::string& name) {
    // A larger array is accepted and only its first `count` elements are read; a smaller one
    // throws instead of being read past its end.
    if (array.count() < count) throw EngineError::outputShapeMismatch(name, count, array.count());
    // A negative `count` passes the check above, so it is clamped to 0 and gives an empty result;
    // cast directly, it would become a huge size.
    std::vector<float> values(static_cast<std::size_t>(std::max<std::int64_t>(count, 0)));
    // The raw copy is valid only for float32 elements lying side by side. The empty case is left
    // out because an empty vector's `data()` may be null, which `memcpy` does not allow.
    if (array.dataType() == MLMultiArrayDataType::float32 && array.isContiguous()) {
        if (!values.empty()) std::memcpy(values.data(), array.dataPointer(), values.size() * sizeof(float));
    } else {
        // Other element types and arrays with gaps between elements are read one by one through
        // `value()`, which is slower but converts each number to float.
        for (std::size_t i = 0; i < values.size(); ++i)
            values[i] = static_cast<float>(array.value(static_cast<std::int64_t>(i)));
    }
    return values;
}

} // namespace korvane
