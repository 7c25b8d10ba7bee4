#include "platform/coreml/program/Int8Weight.h"

#include "platform/coreml/program/ProgramError.h"

#include <ATen/Parallel.h>
#include <oneapi/dnnl/dnnl.hpp>

#include <algorithm>
#include <cmath>

namespace platform::coreml::program {
namespace {

dnnl::engine& engine() {
    static dnnl::engine cpu(dnnl::engine::kind::cpu, 0);
    return cpu;
}

// Activations are shifted by 128 into unsigned bytes, the form the
// processor's int8 dot products take.
constexpr std::int32_t activationShift = 128;

// Round half to even, as std::nearbyint does in the default rounding mode,
// for |value| <= 2^22 (quantised activations lie within +-127): adding and
// taking away 1.5 * 2^23 leaves no bits below the units. Unlike a call to
// nearbyint, the compiler turns the loop around it into vector code.
inline float roundToNearest(float value) {
    constexpr float magic = 12582912.0f;
    return (value + magic) - magic;
}

} // namespace

struct Int8Weight::Primitive {
    dnnl::memory::desc source;
    dnnl::memory::desc weights;
    dnnl::memory::desc destination;
    dnnl::matmul matmul;
};

bool Int8Weight::available() {
    static const bool vnni = __builtin_cpu_supports("avx512vnni") || __builtin_cpu_supports("avxvnni");
    return vnni;
}

Int8Weight::Int8Weight(const at::Tensor& data, const at::Tensor& scale, const at::Tensor& offset,
                       std::function<at::Tensor()> expansion)
    : shape_(data.sizes().begin(), data.sizes().end()), expansion_(std::move(expansion)) {
    if (data.dim() < 1 || data.numel() == 0) throw ProgramError("an int8 weight needs at least one element");
    outputs_ = data.size(0);
    inputs_ = data.numel() / outputs_;
    if (scale.dim() != 2 || scale.size(0) != outputs_ || scale.size(1) < 1 || inputs_ % scale.size(1) != 0)
        throw ProgramError("the scales do not divide the weight into blocks");
    if (offset.defined() && offset.sizes() != scale.sizes()) throw ProgramError("the offsets do not match the scales");
    blocks_ = scale.size(1);
    blockSize_ = inputs_ / blocks_;
    scale_ = scale.to(at::kFloat).contiguous();
    // Unsigned data is shifted into int8; its offsets move with it.
    at::Tensor shiftedOffset = offset.defined() ? offset.to(at::kFloat) : at::Tensor();
    if (data.scalar_type() == at::kByte) {
        data_ = at::sub(data.reshape({outputs_, inputs_}).to(at::kShort), 128).to(at::kChar).contiguous();
        shiftedOffset = shiftedOffset.defined() ? at::sub(shiftedOffset, 128.0) : at::full(scale.sizes(), -128.0f);
    } else if (data.scalar_type() == at::kChar) {
        data_ = data.reshape({outputs_, inputs_}).contiguous();
    } else {
        throw ProgramError("an int8 weight needs int8 or uint8 data");
    }
    if (shiftedOffset.defined() && at::any(shiftedOffset != 0).item<bool>()) offset_ = shiftedOffset.contiguous();
    shiftedSums_ =
        at::mul(data_.reshape({outputs_, blocks_, blockSize_}).sum(2, false, at::kInt).to(at::kFloat), activationShift)
            .contiguous();
}

Int8Weight::~Int8Weight() = default;

const Int8Weight::Primitive& Int8Weight::primitiveFor(std::int64_t rows, int threads) const {
    std::lock_guard lock(primitivesMutex_);
    auto& slot = primitives_[{rows, threads}];
    if (!slot) {
        using dt = dnnl::memory::data_type;
        auto primitive = std::make_unique<Primitive>();
        // Each block is a product over a slice of the inputs: the slices are
        // strided views of the activations and of the weight.
        primitive->source = dnnl::memory::desc({rows, blockSize_}, dt::u8, {inputs_, 1});
        primitive->weights = dnnl::memory::desc({blockSize_, outputs_}, dt::s8, {1, inputs_});
        primitive->destination = dnnl::memory::desc({rows, outputs_}, dt::s32, {outputs_, 1});
        const dnnl::matmul::desc description(primitive->source, primitive->weights, primitive->destination);
        primitive->matmul = dnnl::matmul(dnnl::matmul::primitive_desc(description, engine()));
        slot = std::move(primitive);
    }
    return *slot;
}

at::Tensor Int8Weight::multiply(const at::Tensor& x) const {
    if (x.dim() != 2 || x.size(1) != inputs_) throw ProgramError("the activations do not fit the int8 weight");
    const at::Tensor source = x.to(at::kFloat).contiguous();
    const std::int64_t rows = source.size(0);
    at::Tensor result = at::empty({rows, outputs_}, at::kFloat);
    if (rows == 0) return result;

    // Each row to bytes with a scale of its own; with offsets, also the sum
    // of each block's (signed) values.
    at::Tensor quantized = at::empty({rows, inputs_}, at::kByte);
    at::Tensor rowScales = at::empty({rows}, at::kFloat);
    at::Tensor blockSums = offset_.defined() ? at::empty({rows, blocks_}, at::kFloat) : at::Tensor();
    {
        const float* in = source.data_ptr<float>();
        std::uint8_t* out = quantized.data_ptr<std::uint8_t>();
        float* scales = rowScales.data_ptr<float>();
        float* sums = blockSums.defined() ? blockSums.data_ptr<float>() : nullptr;
        const std::int64_t k = inputs_, blocks = blocks_, blockSize = blockSize_;
        at::parallel_for(0, rows, 1, [&](std::int64_t begin, std::int64_t end) {
            for (std::int64_t r = begin; r < end; ++r) {
                const float* row = in + r * k;
                float largest = 0;
                for (std::int64_t i = 0; i < k; ++i) largest = std::max(largest, std::fabs(row[i]));
                const float inverse = largest > 0 ? 127.0f / largest : 0.0f;
                scales[r] = largest > 0 ? largest / 127.0f : 0.0f;
                std::uint8_t* target = out + r * k;
                for (std::int64_t i = 0; i < k; ++i)
                    target[i] = static_cast<std::uint8_t>(static_cast<std::int32_t>(roundToNearest(row[i] * inverse)) +
                                                          activationShift);
                if (sums != nullptr)
                    for (std::int64_t b = 0; b < blocks; ++b) {
                        std::int32_t sum = 0;
                        for (std::int64_t i = b * blockSize; i < (b + 1) * blockSize; ++i)
                            sum += static_cast<std::int32_t>(target[i]) - activationShift;
                        sums[r * blocks + b] = static_cast<float>(sum);
                    }
            }
        });
    }

    // libtorch's setting for this thread, which oneDNN's OpenMP pool follows.
    const Primitive& primitive = primitiveFor(rows, at::get_num_threads());
    at::Tensor sums = at::empty({rows, outputs_}, at::kInt);
    dnnl::stream stream(engine());
    float* out = result.data_ptr<float>();
    const std::int32_t* accumulated = sums.data_ptr<std::int32_t>();
    const float* scales = rowScales.data_ptr<float>();
    const float* weightScales = scale_.data_ptr<float>();
    const float* shifted = shiftedSums_.data_ptr<float>();
    const float* offsets = offset_.defined() ? offset_.data_ptr<float>() : nullptr;
    const float* activationSums = blockSums.defined() ? blockSums.data_ptr<float>() : nullptr;
    for (std::int64_t b = 0; b < blocks_; ++b) {
        dnnl::memory a(primitive.source, engine(), quantized.data_ptr<std::uint8_t>() + b * blockSize_);
        dnnl::memory w(primitive.weights, engine(), data_.data_ptr<std::int8_t>() + b * blockSize_);
        dnnl::memory d(primitive.destination, engine(), sums.data_ptr<std::int32_t>());
        primitive.matmul.execute(stream, {{DNNL_ARG_SRC, a}, {DNNL_ARG_WEIGHTS, w}, {DNNL_ARG_DST, d}});
        stream.wait();
        const std::int64_t n = outputs_, blocks = blocks_;
        if (blocks == 1 && offsets == nullptr) {
            // Per-channel scales without offsets, the common case: one
            // contiguous pass the compiler vectorises.
            at::parallel_for(0, rows, 1, [&](std::int64_t begin, std::int64_t end) {
                for (std::int64_t r = begin; r < end; ++r) {
                    const std::int32_t* sum = accumulated + r * n;
                    float* target = out + r * n;
                    const float rowScale = scales[r];
                    for (std::int64_t o = 0; o < n; ++o)
                        target[o] = (static_cast<float>(sum[o]) - shifted[o]) * (rowScale * weightScales[o]);
                }
            });
            continue;
        }
        at::parallel_for(0, rows, 1, [&](std::int64_t begin, std::int64_t end) {
            for (std::int64_t r = begin; r < end; ++r) {
                const std::int32_t* sum = accumulated + r * n;
                float* target = out + r * n;
                const float rowScale = scales[r];
                const float activationSum = activationSums != nullptr ? activationSums[r * blocks + b] : 0.0f;
                for (std::int64_t o = 0; o < n; ++o) {
                    float value = static_cast<float>(sum[o]) - shifted[o * blocks + b];
                    if (offsets != nullptr) value -= offsets[o * blocks + b] * activationSum;
                    value *= rowScale * weightScales[o * blocks + b];
                    target[o] = b == 0 ? value : target[o] + value;
                }
            }
        });
    }
    return result;
}

} // namespace platform::coreml::program
