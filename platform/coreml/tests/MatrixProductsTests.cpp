// Matrix products split over the kernel threads give libtorch's own result,
// in inference mode as predictions run, whatever the operands' layout; so
// does a decoder's single lstm step, whose gates are computed together on
// the threads; at every tier, through oneDNN's products from avx2 and BLAS
// below. The program starts as the worker does, so that the products are
// split.

#include "CpuTierTestSupport.h"
#include "OperationTestSupport.h"

#include "platform/coreml/IntraOpThreads.h"
#include "platform/coreml/program/MatrixProducts.h"
#include "platform/testing/SystemLibraries.h"
#include "platform/testing/TestTimeLimit.h"

#include <ATen/ATen.h>
#include <c10/core/InferenceMode.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace platform::coreml::program {
namespace {

// The sizes are compared first because sub would broadcast a wrong shape instead of rejecting it.
// The largest difference is divided by the largest expected magnitude, but by no less than 1: a
// peak of 50 allows 5e-4, while results below 1 are held to an absolute 1e-5. A NaN in the actual
// tensor fails too, as no comparison with it holds.
void expectClose(const at::Tensor& actual, const at::Tensor& expected, const std::string& name) {
    ASSERT_EQ(actual.sizes(), expected.sizes()) << name;
    const double scale = std::max(1.0, expected.abs().max().item<double>());
    EXPECT_LE(at::sub(actual, expected).abs().max().item<double>() / scale, 1e-5) << name;
}

// Looks at what the running process has really mapped, not at how it was linked. The check is
// skipped where the library is absent, so a machine without it still passes.
TEST(MatrixProductsTest, TheProgramRunsOnTheOpenMpBuildOfBlasWhereInstalled) {
    if (!std::filesystem::exists(platform::testing::openMpBlasLibrary()))
        GTEST_SKIP() << "the OpenMP build of OpenBLAS is not installed";
    std::ifstream maps("/proc/self/maps");
    // Reads the whole list into one string, since the library may appear on any line of it.
    const std::string mapped((std::istreambuf_iterator<char>(maps)), std::istreambuf_iterator<char>());
    EXPECT_NE(mapped.find("/openblas-openmp/"), std::string::npos);
}

class MatrixProductsAtTierTest : public testsupport::AtCpuTier<> {};

TEST_P(MatrixProductsAtTierTest, SplitProductsEqualLibtorchsOwn) {
    // A fixed seed gives the same operands at each tier and on each run, so a failure can be
    // repeated.
    at::manual_seed(7);
    // Both sides are stored as functions, not results, so that they are computed anew under the
    // thread count and inference mode set in the loop below.
    struct Case {
        std::string name;
        std::function<at::Tensor()> ours;
        std::function<at::Tensor()> reference;
    };
    const at::Tensor weight = at::randn({1000, 640});
    const at::Tensor vector = at::randn({640});
    const at::Tensor bias = at::randn({1000});
    const at::Tensor ragged = at::randn({37, 1001}); // rows and inputs past whole groups and vectors
    const at::Tensor raggedVector = at::randn({1001});
    const at::Tensor query = at::randn({1, 8, 188, 128});
    const at::Tensor key = at::randn({1, 8, 188, 128});
    // The batch dimensions [2, 1] and [1, 3] broadcast to [2, 3], so the product is [2, 3, 5, 40]
    // and operand matrices are reused across the batch.
    const at::Tensor left = at::randn({2, 1, 5, 70});
    const at::Tensor right = at::randn({1, 3, 70, 40});
    // An encoder's heads, interleaved along each frame's row: [1, 8, 188, 128] views.
    const at::Tensor interleavedQuery = at::randn({1, 188, 8, 128}).transpose(1, 2);
    const at::Tensor interleavedKey = at::randn({1, 188, 8, 128}).transpose(1, 2);
    const at::Tensor interleavedValue = at::randn({1, 188, 8, 128}).transpose(1, 2);
    // Softmax over the last dimension gives rows that sum to 1, the form in which attention
    // weights meet the values.
    const at::Tensor probabilities = at::softmax(at::randn({1, 8, 188, 188}), -1);
    const at::Tensor transposedRows = at::randn({4, 60, 50}).transpose(1, 2); // [4, 50, 60]
    const at::Tensor columns = at::randn({4, 60, 30});
    // The lambdas capture the tensors above by reference, so the cases must not outlive this
    // scope. Narrowed operands keep the strides of the tensor they come from: the first 60 columns
    // of weight are still 640 floats apart from row to row.
    const std::vector<Case> cases{
        {"matrix-vector", [&] { return matrixVectorProduct(weight, vector); }, [&] { return at::mv(weight, vector); }},
        {"matrix-vector with bias", [&] { return matrixVectorProduct(weight, vector, bias); },
         [&] { return at::addmv(bias, weight, vector); }},
        {"small matrix-vector", [&] { return matrixVectorProduct(weight.narrow(0, 0, 3), vector); },
         [&] { return at::mv(weight.narrow(0, 0, 3), vector); }},
        {"matrix-vector, ragged", [&] { return matrixVectorProduct(ragged, raggedVector, bias.narrow(0, 0, 37)); },
         [&] { return at::addmv(bias.narrow(0, 0, 37), ragged, raggedVector); }},
        {"attention scores", [&] { return batchedMatrixProduct(query, key.transpose(-1, -2)); },
         [&] { return at::matmul(query, key.transpose(-1, -2)); }},
        {"attention scores of interleaved heads",
         [&] { return batchedMatrixProduct(interleavedQuery, interleavedKey.transpose(-1, -2)); },
         [&] { return at::matmul(interleavedQuery, interleavedKey.transpose(-1, -2)); }},
        {"attention of interleaved values", [&] { return batchedMatrixProduct(probabilities, interleavedValue); },
         [&] { return at::matmul(probabilities, interleavedValue); }},
        {"broadcast batches", [&] { return batchedMatrixProduct(left, right); },
         [&] { return at::matmul(left, right); }},
        {"transposed left operand", [&] { return batchedMatrixProduct(transposedRows, columns.narrow(1, 0, 60)); },
         [&] { return at::matmul(transposedRows, columns); }},
        {"rank 2 with rank 3", [&] { return batchedMatrixProduct(weight.narrow(1, 0, 60), columns); },
         [&] { return at::matmul(weight.narrow(1, 0, 60), columns); }},
    };
    for (const int threads : {1, 4}) {
        setIntraOpThreadCount(threads);
        // The guard lasts for one pass of the loop and covers our product and the reference alike.
        const c10::InferenceMode inference;
        for (const Case& c : cases) expectClose(c.ours(), c.reference(), c.name + ", threads " + std::to_string(threads));
    }
    // Replaces the last explicit count, so that the 4 threads chosen here do not carry over into
    // later tests.
    setIntraOpThreadCount(0);
}

TEST_P(MatrixProductsAtTierTest, AnLstmStepOnSeveralThreadsEqualsLibtorchsLstm) {
    using namespace testsupport;
    // The program text below spells these sizes out as 96 and 80, so a change here has to be made
    // there as well.
    constexpr std::int64_t input = 96, hidden = 80;
    const at::Tensor x = randomFloats({1, 1, input}, 41);
    const at::Tensor h0 = randomFloats({1, hidden}, 42);
    const at::Tensor c0 = randomFloats({1, hidden}, 43);
    const at::Tensor weightIh = randomFloats({4 * hidden, input}, 44);
    const at::Tensor weightHh = randomFloats({4 * hidden, hidden}, 45);
    const at::Tensor bias = randomFloats({4 * hidden}, 46);
    // libtorch's gates are i, f, g, o; the program's i, f, o, z.
    const auto reordered = [](const at::Tensor& gates) {
        const auto blocks = gates.chunk(4);
        return at::cat({blocks[0], blocks[1], blocks[3], blocks[2]});
    };
    // libtorch adds two biases per gate while the program has one, so the second is zeros. The
    // flags after the weights mean: with biases, one layer, no dropout, not training, one
    // direction, sequence first.
    const auto [out, h, c] = at::lstm(x, {h0.unsqueeze(0), c0.unsqueeze(0)},
                                      {reordered(weightIh), reordered(weightHh), reordered(bias), at::zeros_like(bias)},
                                      true, 1, 0, false, false, false);
    const std::string body =
        constant("wi", weightIh) + constant("wh", weightHh) + constant("b", bias) +
        "            tensor<fp32, [1, 1, 80]> y, tensor<fp32, [1, 80]> h, tensor<fp32, [1, 80]> c = lstm(bias = b, "
        "initial_c = c0, initial_h = h0, weight_hh = wh, weight_ih = wi, x = x)[name = string(\"lstm\")];\n";
    // libtorch's states carry a leading layer dimension, [1, 1, 80], which the program's [1, 80]
    // lacks; hence h[0] and c[0] here and the unsqueeze calls above.
    const ProgramCase step{"one step",
                           "tensor<fp32, [1, 1, 96]> x, tensor<fp32, [1, 80]> h0, tensor<fp32, [1, 80]> c0",
                           body,
                           {{"x", x}, {"h0", h0}, {"c0", c0}},
                           {{"y", out}, {"h", h[0]}, {"c", c[0]}}};
    for (const int threads : {1, 4}) {
        // The case has the same name for both thread counts, so the trace is what tells a failure
        // at 1 from one at 4.
        SCOPED_TRACE("threads " + std::to_string(threads));
        setIntraOpThreadCount(threads);
        expectCases({step});
    }
    setIntraOpThreadCount(0);
}

INSTANTIATE_TEST_SUITE_P(Tiers, MatrixProductsAtTierTest, testsupport::atEachCpuTier(),
                         testsupport::tierAndCaseName<testsupport::NoCase>);

// The inner sizes 6 and 7 do not match. The error has to be libtorch's own type, so code that
// catches c10::Error works the same with the split product.
TEST(MatrixProductsTest, MismatchedInnerSizesFailAsLibtorchSaysIt) {
    setIntraOpThreadCount(4);
    EXPECT_THROW(batchedMatrixProduct(at::randn({4, 5, 6}), at::randn({4, 7, 8})), c10::Error);
    setIntraOpThreadCount(0);
}

} // namespace
} // namespace platform::coreml::program

int main(int argc, char** argv) {
    // Must come before InitGoogleTest, which removes the flags it recognises from argv: a restart
    // after it would lose a test filter given on the command line.
    platform::coreml::restartWithThreadPolicy(argv);
    ::testing::InitGoogleTest(&argc, argv);
    platform::testing::watchTestTimeLimit();
    return RUN_ALL_TESTS();
}
