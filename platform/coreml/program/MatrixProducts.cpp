#include "platform/coreml/program/MatrixProducts.h"

#include "platform/coreml/CpuTier.h"
#include "platform/coreml/program/VectorLanes.h"
#include "platform/coreml/program/VectorLanesAvx2.h"

#include <ATen/ExpandUtils.h>
#include <ATen/Parallel.h>
#include <cblas.h>
#include <dlfcn.h>
#include <oneapi/dnnl/dnnl.hpp>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>
#include <vector>

namespace platform::coreml::program {
namespace {

// Below this many multiply-adds a product is not worth splitting.
constexpr std::int64_t smallestSplitProduct = std::int64_t{1} << 16;

// Whether a BLAS call made inside one of our parallel pieces runs on that
// piece's thread. The OpenMP build of OpenBLAS sees the OpenMP region and
// does; a BLAS without threads does too. The pthreads build would start its
// own pool from every piece at once, so products are not split under it.
bool blasStaysOnTheCallingThread() {
    static const bool stays = [] {
        using Parallel = int (*)();
        const auto parallel = reinterpret_cast<Parallel>(::dlsym(RTLD_DEFAULT, "openblas_get_parallel"));
        return parallel == nullptr || parallel() != 1; // 0 sequential, 1 pthreads, 2 OpenMP
    }();
    return stays;
}

#if defined(__x86_64__)
__attribute__((target("avx512f"))) inline __m512 loadFloats(const float* values) {
    return _mm512_loadu_ps(values);
}
#endif

// A [count, rows, columns] single-precision operand as BLAS reads it: its
// element strides within a matrix give the leading dimension and whether
// BLAS reads it transposed.
struct Operand {
    at::Tensor tensor;
    CBLAS_TRANSPOSE transpose = CblasNoTrans;
    std::int64_t leading = 0;
    std::int64_t batchStride = 0;

    explicit Operand(at::Tensor value) : tensor(std::move(value)) {
        if (tensor.stride(2) == 1 && tensor.stride(1) >= std::max<std::int64_t>(1, tensor.size(2))) {
            leading = tensor.stride(1);
        } else if (tensor.stride(1) == 1 && tensor.stride(2) >= std::max<std::int64_t>(1, tensor.size(1))) {
            transpose = CblasTrans;
            leading = tensor.stride(2);
        } else {
            tensor = tensor.contiguous();
            leading = std::max<std::int64_t>(1, tensor.size(2));
        }
        batchStride = tensor.stride(0);
    }
    const float* matrix(std::int64_t i) const { return tensor.data_ptr<float>() + i * batchStride; }
};

// oneDNN's single-precision matmul for a batch run on one thread, at the
// tiers from avx512: it chooses the widest vectors the tier has, where the
// BLAS libtorch loads may be held to narrower ones (OPENBLAS_CORETYPE names
// an older core on some machines), and ran an encoder's attention products
// in 40 % less time than it there. Below avx512 BLAS's own 256-bit kernels
// are as wide; on several threads each piece stays one BLAS call, where
// oneDNN's primitives and their scratch memory per thread count raised the
// peak of windows decoded side by side above the weight files.
bool oneDnnProducts() {
#if defined(__x86_64__)
    return cpuTier() >= CpuTier::avx512;
#else
    return false;
#endif
}

dnnl::engine& oneDnnEngine() {
    static dnnl::engine cpu(dnnl::engine::kind::cpu, 0);
    return cpu;
}

// Matrices [first, first + count) of left · right into out, on the calling thread's
// share of threads, by one oneDNN primitive made once per shape, strides
// and thread count (a primitive fixes its threads when it is made) and
// shared by every product of that shape; its scratch memory is the
// caller's, made for each call, so that it can run on several threads at
// once.
void oneDnnBatch(const Operand& left, const Operand& right, std::int64_t m, std::int64_t k, std::int64_t n,
                 std::int64_t first, std::int64_t count, float* out) {
    const auto stridesOf = [count](const Operand& operand) {
        // One matrix alone: a batch stride that says so, whatever lies
        // between the operand's matrices.
        const std::int64_t batch = count > 1 ? operand.batchStride : operand.tensor.size(1) * operand.tensor.size(2);
        return operand.transpose == CblasNoTrans ? std::tuple{batch, operand.leading, std::int64_t{1}}
                                                 : std::tuple{batch, std::int64_t{1}, operand.leading};
    };
    const int threads = at::in_parallel_region() ? 1 : at::get_num_threads();
    struct Primitive {
        dnnl::matmul matmul;
        dnnl::memory::desc source, weights, destination, scratchpad;
    };
    using Strides = std::tuple<std::int64_t, std::int64_t, std::int64_t>;
    using Key = std::tuple<std::int64_t, std::int64_t, std::int64_t, std::int64_t, Strides, Strides, int>;
    static std::mutex mutex;
    static std::map<Key, std::shared_ptr<const Primitive>> primitives;
    const Key key{count, m, k, n, stridesOf(left), stridesOf(right), threads};
    std::shared_ptr<const Primitive> primitive;
    {
        const std::lock_guard lock(mutex);
        // Shapes that change with every call (flexible inputs) start the
        // cache again rather than grow it without end.
        constexpr std::size_t cacheCapacity = 256;
        if (primitives.size() >= cacheCapacity && primitives.find(key) == primitives.end()) primitives.clear();
        auto& slot = primitives[key];
        if (!slot) {
            using dt = dnnl::memory::data_type;
            const auto desc = [](std::int64_t batch, std::int64_t rows, std::int64_t columns, const Strides& strides) {
                return dnnl::memory::desc({batch, rows, columns}, dt::f32,
                                          {std::get<0>(strides), std::get<1>(strides), std::get<2>(strides)});
            };
            auto made = std::make_shared<Primitive>();
            made->source = desc(count, m, k, std::get<4>(key));
            made->weights = desc(count, k, n, std::get<5>(key));
            made->destination = desc(count, m, n, {m * n, n, 1});
            dnnl::primitive_attr attributes;
            attributes.set_scratchpad_mode(dnnl::scratchpad_mode::user);
            const dnnl::matmul::primitive_desc descriptor(
                dnnl::matmul::desc(made->source, made->weights, made->destination), attributes, oneDnnEngine());
            made->scratchpad = descriptor.scratchpad_desc();
            made->matmul = dnnl::matmul(descriptor);
            slot = std::move(made);
        }
        primitive = slot;
    }
    const at::Tensor scratch = at::empty({static_cast<std::int64_t>(primitive->scratchpad.get_size())}, at::kByte);
    dnnl::stream stream(oneDnnEngine());
    dnnl::memory source(primitive->source, oneDnnEngine(), const_cast<float*>(left.matrix(first)));
    dnnl::memory weights(primitive->weights, oneDnnEngine(), const_cast<float*>(right.matrix(first)));
    dnnl::memory destination(primitive->destination, oneDnnEngine(), out);
    dnnl::memory scratchpad(primitive->scratchpad, oneDnnEngine(), scratch.data_ptr());
    primitive->matmul.execute(stream, {{DNNL_ARG_SRC, source},
                                       {DNNL_ARG_WEIGHTS, weights},
                                       {DNNL_ARG_DST, destination},
                                       {DNNL_ARG_SCRATCHPAD, scratchpad}});
    stream.wait();
}

} // namespace

bool productsSplitOverThreads() {
    return !at::in_parallel_region() && at::get_num_threads() > 1 && blasStaysOnTheCallingThread();
}

void rowProducts(const float* w, const float* x, std::int64_t inputs, std::int64_t count, float* out) {
    if (count <= 0) return;
#if defined(__x86_64__)
    if (vectorlanes::available()) {
        vectorlanes::rowGroupProducts<float, loadFloats>(x, w, inputs, inputs, count, out);
        return;
    }
    if (cpuTier() >= CpuTier::avx2) {
        vectorlanes::avx2::rowGroupProducts<float, vectorlanes::avx2::loadFloats>(x, w, inputs, inputs, count, out);
        return;
    }
#endif
    cblas_sgemv(CblasRowMajor, CblasNoTrans, static_cast<int>(count), static_cast<int>(inputs), 1.0f, w,
                static_cast<int>(inputs), x, 1, 0.0f, out, 1);
}

at::Tensor matrixVectorProduct(const at::Tensor& weight, const at::Tensor& vector, const at::Tensor& bias) {
    const std::int64_t rows = weight.size(0);
    const std::int64_t k = weight.size(1);
    const bool rowBias = !bias.defined() || (bias.dim() == 1 && bias.size(0) == rows);
    // The runtime's kernel, of 512 or 256 bits; BLAS's on other processors.
#if defined(__x86_64__)
    const bool wide = cpuTier() >= CpuTier::avx2;
#else
    const bool wide = false;
#endif
    // The runtime's kernel splits whatever BLAS build is loaded; BLAS's own
    // only under a build that keeps each call on its thread.
    const bool threadsFree = !at::in_parallel_region() && at::get_num_threads() > 1;
    const bool split = rows * k >= smallestSplitProduct && (wide ? threadsFree : productsSplitOverThreads());
    // Unsplit, BLAS's own kernel is as good unless ours is wider.
    if ((!split && !wide) || !rowBias || weight.scalar_type() != at::kFloat || vector.scalar_type() != at::kFloat ||
        !weight.is_contiguous() || weight.dim() != 2 || vector.dim() != 1 || vector.size(0) != k)
        return bias.defined() ? at::addmv(bias, weight, vector) : at::mv(weight, vector);
    const at::Tensor x = vector.contiguous();
    const at::Tensor addend = bias.defined() ? bias.to(at::kFloat).contiguous() : at::Tensor();
    at::Tensor result = at::empty({rows}, vector.options());
    const float* w = weight.data_ptr<float>();
    const float* in = x.data_ptr<float>();
    const float* b = addend.defined() ? addend.data_ptr<float>() : nullptr;
    float* out = result.data_ptr<float>();
    const std::int64_t threads =
        split ? std::min<std::int64_t>(at::get_num_threads(), rows * k / smallestSplitProduct) : 1;
    const std::int64_t grain = std::max<std::int64_t>(1, (rows + threads - 1) / threads);
    at::parallel_for(0, rows, grain, [&](std::int64_t begin, std::int64_t end) {
        rowProducts(w + begin * k, in, k, end - begin, out + begin);
        if (b != nullptr)
            for (std::int64_t o = begin; o < end; ++o) out[o] += b[o];
    });
    return result;
}

at::Tensor batchedMatrixProduct(const at::Tensor& x, const at::Tensor& y) {
    const bool split = productsSplitOverThreads();
    const bool oneDnn = oneDnnProducts() && (at::in_parallel_region() || at::get_num_threads() == 1);
    if (x.dim() < 3 || y.dim() < 3 || (!split && !oneDnn) || x.scalar_type() != at::kFloat ||
        y.scalar_type() != at::kFloat)
        return at::matmul(x, y);
    const std::int64_t m = x.size(-2), k = x.size(-1), n = y.size(-1);
    if (y.size(-2) != k) return at::matmul(x, y); // libtorch words the error
    const std::vector<std::int64_t> batch =
        at::infer_size(x.sizes().slice(0, x.dim() - 2), y.sizes().slice(0, y.dim() - 2));
    std::int64_t count = 1;
    for (const std::int64_t d : batch) count *= d;
    if (count < 2 || m == 0 || n == 0 || k == 0 || count * m * k * n < smallestSplitProduct) return at::matmul(x, y);

    std::vector<std::int64_t> xShape = batch, yShape = batch, outShape = batch;
    xShape.insert(xShape.end(), {m, k});
    yShape.insert(yShape.end(), {k, n});
    outShape.insert(outShape.end(), {m, n});
    const Operand left(x.expand(xShape).reshape({count, m, k}));
    const Operand right(y.expand(yShape).reshape({count, k, n}));
    at::Tensor result = at::empty({count, m, n}, x.options());
    float* out = result.data_ptr<float>();
    // A batch broadcast from one matrix (no stride between its matrices)
    // stays with BLAS, which takes each matrix on its own.
    if (oneDnn && left.batchStride > 0 && right.batchStride > 0) {
        // Heads interleaved along a row (a transposed view of [.., frames,
        // heads, width]) go to oneDNN one matrix at a time, each copied
        // apart first and still read along its rows or its columns as given:
        // as one batch over the interleaved layout oneDNN took up to three
        // times as long, read in place a head's values took half as long
        // again, and copying a transposed key into rows took as long as its
        // product. One head's copy at a time keeps the copies small beside
        // the activations (copies of every head at once raised the peak
        // memory of windows decoded side by side).
        const bool interleaved = left.batchStride < m * k || right.batchStride < k * n;
        const auto apart = [](const at::Tensor& matrix) {
            if (matrix.stride(1) == 1 && matrix.stride(2) != 1)
                return matrix.transpose(1, 2).contiguous().transpose(1, 2);
            return matrix.contiguous();
        };
        if (!interleaved) {
            oneDnnBatch(left, right, m, k, n, 0, count, out);
            return result.view(outShape);
        }
        for (std::int64_t i = 0; i < count; ++i) {
            const Operand leftHead(apart(left.tensor.narrow(0, i, 1)));
            const Operand rightHead(apart(right.tensor.narrow(0, i, 1)));
            oneDnnBatch(leftHead, rightHead, m, k, n, 0, 1, out + i * m * n);
        }
        return result.view(outShape);
    }
    if (!split) return at::matmul(x, y);
    at::parallel_for(0, count, 1, [&](std::int64_t begin, std::int64_t end) {
        for (std::int64_t i = begin; i < end; ++i)
            cblas_sgemm(CblasRowMajor, left.transpose, right.transpose, static_cast<int>(m), static_cast<int>(n),
                        static_cast<int>(k), 1.0f, left.matrix(i), static_cast<int>(left.leading), right.matrix(i),
                        static_cast<int>(right.leading), 0.0f, out + i * m * n, static_cast<int>(n));
    });
    return result.view(outShape);
}

} // namespace platform::coreml::program
