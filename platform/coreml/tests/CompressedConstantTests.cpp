// Compressed constants give the values of their dense equivalents, worked
// out in the test from the stored parts, whether the runtime expands them at
// load time or right where a product uses them, also inside nested blocks.

#include "ModelTestSupport.h"

#include "platform/coreml/MLModelError.h"
#include "platform/coreml/testing/TestBundleWriter.h"
#include "platform/testing/TemporaryDirectory.h"

#include <ATen/ATen.h>
#include <gtest/gtest.h>

#include <functional>
#include <random>

namespace platform::coreml {
namespace {

using namespace testsupport;
using platform::coreml::testing::TestBundleWriter;
using platform::coreml::testing::WeightDataType;
using platform::testing::TemporaryDirectory;

// The program texts below spell these sizes out as [4, 8], [8, 4] and [8, 8], and some blob shapes
// and tables assume 32 elements, so a change here has to be carried through those strings and
// literals too.
constexpr std::int64_t rows = 4;    // output features of the weight
constexpr std::int64_t columns = 8; // input features

// Rounds to the nearest fp16 value and widens it again, the rounding a weight declared as fp16
// goes through: 0.1 comes back as 0.0999755859375. The scales used with it below have few
// significant bits, so their products already fit and come back unchanged.
double half(double value) {
    return at::tensor({value}, at::kDouble).to(at::kHalf).to(at::kDouble).item<double>();
}

// Both bounds are inclusive. The seed is fixed, so runs repeat, but the standard leaves the
// distribution's mapping to the library, so the numbers may differ between platforms. No test
// depends on particular ones: blobs and expected values are built from the same vector.
std::vector<double> randomIntegers(std::size_t count, int low, int high, std::uint32_t seed) {
    std::mt19937 generator(seed);
    std::uniform_int_distribution<int> distribution(low, high);
    std::vector<double> values(count);
    for (auto& value : values) value = distribution(generator);
    return values;
}

// Values exactly representable in fp16: multiples of 1/64 in [-4, 4).
std::vector<double> randomHalves(std::size_t count, std::uint32_t seed) {
    // Dividing by 64 turns -256 into -4 and 255 into 3.984375. The integers need at most 9 bits,
    // within fp16's 11 significant bits, so storing them loses nothing and results can be compared
    // for equality.
    std::vector<double> values = randomIntegers(count, -256, 255, seed);
    for (auto& value : values) value /= 64;
    return values;
}

// Packs values of `bits` each into bytes, least significant bit first.
std::vector<double> packBits(const std::vector<double>& values, int bits) {
    // Rounds up to whole bytes, with any unused high bits of the last one left zero: 32 indices of
    // 4 bits take 16 bytes and 32 mask bits take 4, the blob shapes the packed cases declare.
    // Values must be non-negative and fit in `bits`, since higher bits are dropped.
    std::vector<double> bytes((values.size() * static_cast<std::size_t>(bits) + 7) / 8, 0);
    for (std::size_t i = 0; i < values.size(); ++i)
        for (int b = 0; b < bits; ++b)
            if ((static_cast<unsigned>(values[i]) >> b) & 1u) {
                // Position in the whole bit stream. With 4 bits each, the value 11 at index 1 sets
                // stream bits 4, 5 and 7, adding 16 + 32 + 128 = 176 to byte 0. Each stream bit is
                // visited once, so adding works as a bitwise or, and a value may run over into the
                // next byte.
                const std::size_t bit = i * static_cast<std::size_t>(bits) + static_cast<std::size_t>(b);
                bytes[bit / 8] += static_cast<double>(1u << (bit % 8));
            }
    return bytes;
}

// One blob for the bundle. The name is what the program text refers to in double braces, and the
// values are kept as doubles whatever the stored type, so one vector serves both the blob and the
// expected result.
struct Weight {
    std::string name;
    WeightDataType dataType;
    std::vector<std::int64_t> shape;
    std::vector<double> values;
};

// One compressed form with its stored parts and the result it must expand to. The cases are filled
// in by position, so the order of the fields matters. The lines must name their result `w`, which
// the product line takes by default.
struct CompressedCase {
    std::string title;
    std::string opset;
    std::string lines;           // operation lines defining `w`, a [rows, columns] weight
    std::vector<Weight> weights; // blobs the lines refer to as {{name}}
    std::vector<double> dense;   // the weight's values, row-major, worked out here
};

// Repeats rows and columns as text. The two cases that expand to fp32 write out their own type
// instead.
const std::string weightType = "tensor<fp16, [4, 8]>";

// y = x · wᵀ with x the identity: y is the weight transposed, computed by a
// product that takes the weight as its weight argument.
std::string identityProgram(const std::string& opset, const std::string& body) {
    // The body must define `y`, the value the function returns. The opset goes into the function's
    // header, so that the older attribute forms and the newer argument forms can each be run under
    // the one they belong to.
    return "program(1.3)\n{\n    func main<" + opset + ">(tensor<fp32, [8, 8]> x) {\n" + body +
           "        } -> (y);\n}\n";
}

// The result's name doubles as the operation's name. The nested test passes other names so that a
// branch and a loop body can each hold a product of their own.
std::string productLine(const std::string& result = "y", const std::string& weight = "w") {
    return line("tensor<fp32, [8, 4]> " + result + " = linear(x = x, weight = " + weight + ")[name = string(\"" +
                result + "\")];");
}

// Writes the program and blobs to a fresh folder, loads the model with the given handling, runs it
// once and returns `y`. A non-null report is overwritten with what the load says about compressed
// weights. Exceptions from writing, loading or running reach the caller.
std::vector<double> runIdentity(const std::string& program, const std::vector<Weight>& weights,
                                CompressedWeightHandling handling, std::string* report = nullptr) {
    // Declared before the model, so it is destroyed after it and the bundle's folder object
    // outlives the model loaded from it.
    TemporaryDirectory folder;
    TestBundleWriter writer(program);
    for (const auto& weight : weights) writer.addWeight(weight.name, weight.dataType, weight.shape, weight.values);
    MLModelConfiguration configuration;
    configuration.compressedWeightHandling = handling;
    const MLModel model(writer.write(folder.path()), configuration);
    if (report != nullptr) *report = model.compressedWeightsReport();
    // Ones go to indices 0, 9, 18 and so on up to 63. Each output is then one weight element times
    // 1 plus products with 0, so the multiplication adds no rounding and the callers can ask for
    // exact equality.
    std::vector<double> identity(columns * columns, 0);
    for (std::int64_t i = 0; i < columns; ++i) identity[static_cast<std::size_t>(i * columns + i)] = 1;
    MLDictionaryFeatureProvider::Dictionary features;
    features.emplace("x", MLFeatureValue(makeArray({columns, columns}, identity)));
    return valuesOf(*outputOf(*model.prediction(MLDictionaryFeatureProvider(features)), "y"));
}

// Turns a row-major [4, 8] weight into the row-major [8, 4] layout of the product. The element at
// row 1, column 2 moves from index 10 to index 2 * 4 + 1 = 9.
std::vector<double> transposed(const std::vector<double>& weight) {
    std::vector<double> result(weight.size());
    for (std::int64_t r = 0; r < rows; ++r)
        for (std::int64_t c = 0; c < columns; ++c)
            result[static_cast<std::size_t>(c * rows + r)] = weight[static_cast<std::size_t>(r * columns + c)];
    return result;
}

// The handling decides when a weight is expanded, not what it holds, so the tests that loop over
// this list compare each entry with the same expected values. A new enumerator is covered only
// once it is added here.
const CompressedWeightHandling everyHandling[] = {CompressedWeightHandling::automatic,
                                                  CompressedWeightHandling::expandAtLoad,
                                                  CompressedWeightHandling::expandWhereUsed};

// Builds each case from seeded draws and works out the dense values with plain arithmetic, apart
// from the runtime's own expansion. The int8 affine case has to stay first: two tests take the
// front element, and one of them writes its ios17 opset into a program by hand.
std::vector<CompressedCase> compressedCases() {
    std::vector<CompressedCase> cases;
    const std::size_t count = rows * columns;

    {
        // int8 affine, one scale and zero point per row.
        const auto q = randomIntegers(count, -128, 127, 1);
        // Element i takes the parameters of row i / 8. In row 1 a stored 10 becomes 0.125 * (10 -
        // 3) = 0.875. In row 3 the zero point of 100 lets the difference fall to -228, outside
        // int8, so the subtraction needs a wider type.
        const std::vector<double> scale{0.0625, 0.125, 0.03125, 0.25};
        const std::vector<double> zero{0, 3, -7, 100};
        std::vector<double> dense(count);
        for (std::size_t i = 0; i < count; ++i)
            dense[i] = half(scale[i / columns] * (q[i] - zero[i / columns]));
        cases.push_back({"int8 affine dequantisation along rows",
                         "ios17",
                         line(weightType + " w = constexpr_affine_dequantize()[axis = int32(0), name = string(\"w\"), "
                                           "quantized_data = {{q}}, scale = {{s}}, zero_point = {{z}}];"),
                         {{"q", WeightDataType::int8, {rows, columns}, q},
                          {"s", WeightDataType::fp16, {rows}, scale},
                          {"z", WeightDataType::int8, {rows}, zero}},
                         dense});
    }
    {
        // uint8 affine with one scale and zero point for everything.
        const auto q = randomIntegers(count, 0, 255, 2);
        // Scale and zero point stand in the program text as 0x1p-6, which is 0.015625, and 128, so
        // they must agree with the loop here. Stored values 0 to 255 become -2 to 1.984375.
        std::vector<double> dense(count);
        for (std::size_t i = 0; i < count; ++i) dense[i] = half(0.015625 * (q[i] - 128));
        cases.push_back({"uint8 affine dequantisation with scalar parameters",
                         "ios18",
                         line(weightType + " w = constexpr_affine_dequantize()[axis = int32(0), name = string(\"w\"), "
                                           "quantized_data = {{q}}, scale = fp16(0x1p-6), zero_point = uint8(128)];"),
                         {{"q", WeightDataType::uint8, {rows, columns}, q}},
                         dense});
    }
    {
        // 4-bit palette, one table per pair of rows.
        const auto indices = randomIntegers(count, 0, 15, 3);
        // Two tables of 16 entries, one after the other. Rows 0 and 1 read the first, rows 2 and 3
        // the second: element 20 lies in row 2, so an index of 5 reads entry 1 * 16 + 5 = 21.
        const auto lut = randomHalves(32, 4);
        std::vector<double> dense(count);
        for (std::size_t i = 0; i < count; ++i)
            dense[i] = lut[(i / columns / 2) * 16 + static_cast<std::size_t>(indices[i])];
        cases.push_back({"4-bit palette per group of rows",
                         "ios18",
                         line(weightType + " w = constexpr_lut_to_dense(indices = {{i}}, lut = {{lut}})[name = "
                                           "string(\"w\")];"),
                         {{"i", WeightDataType::uint4, {rows, columns}, indices},
                          {"lut", WeightDataType::fp16, {2, 1, 16, 1}, lut}},
                         dense});
    }
    {
        // 6-bit palette: indices straddle bytes.
        const auto indices = randomIntegers(count, 0, 63, 5);
        // One table of 64 entries, as many as 6 bits can tell apart, serves the whole weight, so
        // no drawn index can fall outside it.
        const auto lut = randomHalves(64, 6);
        std::vector<double> dense(count);
        for (std::size_t i = 0; i < count; ++i) dense[i] = lut[static_cast<std::size_t>(indices[i])];
        cases.push_back({"6-bit palette",
                         "ios18",
                         line(weightType + " w = constexpr_lut_to_dense(indices = {{i}}, lut = {{lut}})[name = "
                                           "string(\"w\")];"),
                         {{"i", WeightDataType::uint6, {rows, columns}, indices},
                          {"lut", WeightDataType::fp16, {1, 1, 64, 1}, lut}},
                         dense});
    }
    {
        // The older palette: packed uint8 indices and a flat table.
        const auto indices = randomIntegers(count, 0, 15, 7);
        // The 32 indices are packed here into 16 plain bytes. The blob's own shape then no longer
        // shows the weight's dimensions, which is why this form passes a shape attribute.
        const auto lut = randomHalves(16, 8);
        std::vector<double> dense(count);
        for (std::size_t i = 0; i < count; ++i) dense[i] = lut[static_cast<std::size_t>(indices[i])];
        cases.push_back({"4-bit palette in the attribute form with packed indices",
                         "ios17",
                         line(weightType + " w = constexpr_lut_to_dense()[indices = {{i}}, lut = {{lut}}, name = "
                                           "string(\"w\"), shape = tensor<uint32, [2]>([4, 8])];"),
                         {{"i", WeightDataType::uint8, {16}, packBits(indices, 4)},
                          {"lut", WeightDataType::fp16, {16}, lut}},
                         dense});
    }
    {
        // Vector palette: each index gives two neighbouring values along axis 1.
        const auto indices = randomIntegers(rows * columns / 2, 0, 3, 9);
        // Four entries of two values each, with half as many indices as weight elements. Index 5
        // holding the value 3 fills elements 10 and 11 from table positions 6 and 7. A vector_axis
        // of -1 means the last axis, so the pairs lie within a row.
        const auto lut = randomHalves(8, 10);
        std::vector<double> dense(count);
        for (std::size_t i = 0; i < indices.size(); ++i)
            for (std::size_t v = 0; v < 2; ++v)
                dense[i * 2 + v] = lut[static_cast<std::size_t>(indices[i]) * 2 + v];
        cases.push_back({"2-bit vector palette along the columns",
                         "ios18",
                         line(weightType + " w = constexpr_lut_to_dense(indices = {{i}}, lut = {{lut}}, vector_axis = "
                                           "int32(-1))[name = string(\"w\")];"),
                         {{"i", WeightDataType::uint2, {rows, columns / 2}, indices},
                          {"lut", WeightDataType::fp16, {1, 1, 4, 2}, lut}},
                         dense});
    }
    {
        // Sparse: set mask bits take the next stored value.
        const auto mask = randomIntegers(count, 0, 1, 11);
        std::vector<double> values, dense(count, 0);
        // Draws a candidate for each of the 32 positions, and those under a clear mask bit are
        // simply not used.
        const auto pool = randomHalves(count, 12);
        for (std::size_t i = 0; i < count; ++i)
            if (mask[i] != 0) {
                // The dense weight and the stored list are filled in the same row-major walk,
                // which is what ties the n-th set bit to the n-th stored value.
                dense[i] = pool[i];
                values.push_back(pool[i]);
            }
        // How many bits are set depends on the draw, so the type of the nonzero data has to be put
        // together at run time.
        const auto stored = static_cast<std::int64_t>(values.size());
        const std::string dataType = "tensor<fp16, [" + std::to_string(stored) + "]>";
        cases.push_back({"sparse with a packed uint8 mask in the attribute form",
                         "ios17",
                         line(weightType + " w = constexpr_sparse_to_dense()[mask = {{m}}, name = string(\"w\"), "
                                           "nonzero_data = {{d}}, shape = tensor<uint32, [2]>([4, 8])];"),
                         {{"m", WeightDataType::uint8, {4}, packBits(mask, 1)},
                          {"d", WeightDataType::fp16, {stored}, values}},
                         dense});
        // The same mask, values and result as the case before, with the mask given as one uint1
        // element per position instead of packed bytes and a shape.
        cases.push_back({"sparse with a uint1 mask",
                         "ios18",
                         line(weightType + " w = constexpr_sparse_to_dense(mask = {{m}}, nonzero_data = {{d}})[name = "
                                           "string(\"w\")];"),
                         {{"m", WeightDataType::uint1, {rows, columns}, mask},
                          {"d", WeightDataType::fp16, {stored}, values}},
                         dense});
        // Palettised nonzero values, expanded through the sparse form.
        const auto indices = randomIntegers(values.size(), 0, 3, 13);
        // The four entries, one for each 2-bit index, are exact in fp16, so the expected values
        // need no rounding.
        const std::vector<double> lut{0.5, -1.25, 2, 0.125};
        std::vector<double> palettised(count, 0);
        // Counts stored indices, not positions: it moves on only at a set bit. With a mask
        // starting 1, 0, 1 the first index lands in position 0 and the second in position 2.
        std::size_t next = 0;
        for (std::size_t i = 0; i < count; ++i)
            if (mask[i] != 0) palettised[i] = lut[static_cast<std::size_t>(indices[next++])];
        // Two operations in a row: the first looks up the palette and yields a mask and values
        // that are still sparse, the second spreads them out. The count in `dataType` still fits,
        // because there is one index for each set bit.
        cases.push_back({"sparse palette expanded through the sparse form",
                         "ios18",
                         line("tensor<uint1, [4, 8]> m, " + dataType +
                              " d = constexpr_lut_to_sparse(indices_mask = {{m}}, indices_nonzero_data = {{i}}, lut = "
                              "{{lut}})[name = string(\"sparse\")];") +
                             line(weightType +
                                  " w = constexpr_sparse_to_dense(mask = m, nonzero_data = d)[name = string(\"w\")];"),
                         {{"m", WeightDataType::uint1, {rows, columns}, mask},
                          {"i", WeightDataType::uint2, {stored}, indices},
                          {"lut", WeightDataType::fp16, {1, 1, 4, 1}, lut}},
                         palettised});
    }
    {
        // Quantised nonzero values, dequantised with the scale of their row.
        const auto mask = randomIntegers(count, 0, 1, 17);
        // The set bits are counted first, since the number of int8 values to draw must match them.
        std::size_t stored = 0;
        for (const double bit : mask) stored += bit != 0 ? 1 : 0;
        const auto values = randomIntegers(stored, -128, 127, 18);
        // The scale follows the row of the position in the dense weight, not the place in the
        // stored list. A stored 5 whose set bit lies in row 2 becomes 5 * 0.125 = 0.625.
        const std::vector<double> scale{0.5, 0.25, 0.125, 2};
        std::vector<double> dense(count, 0);
        std::size_t next = 0;
        for (std::size_t i = 0; i < count; ++i)
            if (mask[i] != 0) dense[i] = half(values[next++] * scale[i / columns]);
        const std::string dataType = "tensor<fp16, [" + std::to_string(stored) + "]>";
        cases.push_back({"sparse int8 values dequantised through the sparse form",
                         "ios18",
                         line("tensor<uint1, [4, 8]> m, " + dataType +
                              " d = constexpr_sparse_blockwise_shift_scale(data_mask = {{m}}, nonzero_data = {{q}}, "
                              "scale = {{s}})[name = string(\"sparse\")];") +
                             line(weightType +
                                  " w = constexpr_sparse_to_dense(mask = m, nonzero_data = d)[name = string(\"w\")];"),
                         {{"m", WeightDataType::uint1, {rows, columns}, mask},
                          {"q", WeightDataType::int8, {static_cast<std::int64_t>(stored)}, values},
                          {"s", WeightDataType::fp16, {rows, 1}, scale}},
                         dense});
    }
    {
        // int4 blocks of four columns, each with its own scale and offset.
        const auto data = randomIntegers(count, -8, 7, 14);
        // Eight blocks in row-major order, two to a row, matching the [4, 2] shape of the scale
        // and offset blobs.
        const auto scale = std::vector<double>{0.5, 0.25, 1, 2, 0.125, 0.75, 1.5, 0.0625};
        const auto offset = std::vector<double>{0.5, -1, 0, 2, -0.25, 1, 3, -3};
        std::vector<double> dense(count);
        for (std::size_t i = 0; i < count; ++i) {
            // Element 13 is row 1, column 5, so its block is 1 * 2 + 5 / 4 = 3, with offset 2 and
            // scale 2. A stored 7 there becomes (7 - 2) * 2 = 10. The offset is taken off before
            // scaling, and each step is rounded to fp16 on its own.
            const std::size_t block = (i / columns) * 2 + (i % columns) / 4;
            dense[i] = half(half(data[i] - offset[block]) * scale[block]);
        }
        cases.push_back({"int4 blockwise shift and scale",
                         "ios18",
                         line(weightType + " w = constexpr_blockwise_shift_scale(data = {{q}}, offset = {{o}}, scale "
                                           "= {{s}})[name = string(\"w\")];"),
                         {{"q", WeightDataType::int4, {rows, columns}, data},
                          {"s", WeightDataType::fp16, {rows, 2}, scale},
                          {"o", WeightDataType::fp16, {rows, 2}, offset}},
                         dense});
    }
    {
        // int8 per row, fp32 scale, no offset.
        const auto data = randomIntegers(count, -128, 127, 15);
        // These scales have no exact binary form, so the expected product must be taken on floats
        // and rounded as a float. In row 0 a stored 3 gives about 0.3000000119 that way, while
        // working in double would give about 0.3 and fail the exact comparison.
        const std::vector<double> scale{0.1, 0.2, 0.3, 0.4};
        std::vector<double> dense(count);
        for (std::size_t i = 0; i < count; ++i)
            dense[i] = static_cast<double>(static_cast<float>(data[i]) * static_cast<float>(scale[i / columns]));
        cases.push_back({"int8 blockwise scale per row in fp32",
                         "ios18",
                         line("tensor<fp32, [4, 8]> w = constexpr_blockwise_shift_scale(data = {{q}}, scale = "
                              "{{s}})[name = string(\"w\")];"),
                         {{"q", WeightDataType::int8, {rows, columns}, data},
                          {"s", WeightDataType::fp32, {rows, 1}, scale}},
                         dense});
    }
    {
        // Widening fp16 to fp32 is exact, so the stored values are themselves the expected ones.
        const auto values = randomHalves(count, 16);
        cases.push_back({"cast of an fp16 constant",
                         "ios18",
                         line("tensor<fp32, [4, 8]> w = constexpr_cast(output_dtype = string(\"fp32\"), source_val = "
                              "{{v}})[name = string(\"w\")];"),
                         {{"v", WeightDataType::fp16, {rows, columns}, values}},
                         values});
    }
    return cases;
}

// Runs each form through the plain product under each handling. The product yields the weight
// transposed, so the expected values are transposed as well.
TEST(CompressedConstantTest, EachFormGivesTheValuesOfItsDenseEquivalent) {
    for (const CompressedCase& testCase : compressedCases()) {
        SCOPED_TRACE(testCase.title);
        const std::string program = identityProgram(testCase.opset, testCase.lines + productLine());
        for (const CompressedWeightHandling handling : everyHandling) {
            SCOPED_TRACE(std::string(compressedWeightHandlingName(handling)));
            try {
                EXPECT_EQ(runIdentity(program, testCase.weights, handling), transposed(testCase.dense));
            } catch (const std::exception& error) {
                // Recording the exception as a failure here lets the remaining handlings and cases
                // still run, with the traces naming the one that failed.
                ADD_FAILURE() << error.what();
            }
        }
    }
}

// The same weights inside a branch and a loop body, where names are local
// and a loop's weight would be expanded on every turn if it waited.
TEST(CompressedConstantTest, FormsWorkInsideNestedBlocks) {
    for (const CompressedCase& testCase : compressedCases()) {
        SCOPED_TRACE(testCase.title);
        // Shifts each line to the right to suit the deeper block. It goes from one newline to the
        // next and so relies on the text ending with one.
        auto indented = [](const std::string& lines, int extra) {
            std::string result;
            std::size_t start = 0;
            while (start < lines.size()) {
                const std::size_t end = lines.find('\n', start);
                // The + 1 keeps the newline with its line, and the next search starts just after
                // it.
                result += std::string(static_cast<std::size_t>(extra), ' ') + lines.substr(start, end - start + 1);
                start = end + 1;
            }
            return result;
        };
        // The identity sums to 8, so the condition holds and the first block yields w; the other
        // yields zeros, and taking it by mistake would show as 2w in the end. The loop counter
        // goes 0, 1, 2 and stops at 2, so two turns bring acc from zeros to w and then 2w. Both
        // blocks define their own `w` from the same blobs.
        const std::string body =
            line("fp32 total = reduce_sum(x = x)[name = string(\"total\")];") +
            line("bool positive = greater(x = total, y = fp32(0x0p+0))[name = string(\"positive\")];") +
            line("tensor<fp32, [8, 4]> branch = cond(pred = positive)[name = string(\"branch\")]") + line("{", 16) +
            indented(testCase.lines + productLine("a"), 8) + line("} -> (a)", 16) + line("{", 16) +
            line("tensor<fp32, [8, 4]> b = mul(x = zeros, y = fp32(0x1p+0))[name = string(\"b\")];", 20) +
            line("} -> (b);", 16) + line("tensor<int32, [1]> start = const()[val = tensor<int32, [1]>([0])];") +
            line("tensor<int32, [1]> n, tensor<fp32, [8, 4]> looped = while_loop(loop_vars = (start, zeros))[name = "
                 "string(\"loop\")]") +
            line("(tensor<int32, [1]> i, tensor<fp32, [8, 4]> acc) {", 16) +
            line("tensor<bool, [1]> go = less(x = i, y = tensor<int32, [1]>([2]))[name = string(\"go\")];", 20) +
            line("} -> (go)", 16) + line("(tensor<int32, [1]> i, tensor<fp32, [8, 4]> acc) {", 16) +
            indented(testCase.lines + productLine("p"), 8) +
            line("tensor<fp32, [8, 4]> more = add(x = acc, y = p)[name = string(\"more\")];", 20) +
            line("tensor<int32, [1]> next = add(x = i, y = tensor<int32, [1]>([1]))[name = string(\"next\")];", 20) +
            line("} -> (next, more);", 16) +
            // branch + looped = w + 2w
            line("tensor<fp32, [8, 4]> y = add(x = branch, y = looped)[name = string(\"y\")];");
        // Put in front of the body when the program is assembled, because both the second block of
        // the condition and the loop's starting value refer to it from outside.
        const std::string zeros = line("tensor<fp32, [8, 4]> zeros = const()[val = tensor<fp32, [8, 4]>(" +
                                       [] {
                                           // Eight rows of four zeros, to agree with the declared
                                           // [8, 4] type.
                                           std::string rowsText = "[";
                                           for (int r = 0; r < 8; ++r)
                                               rowsText += std::string(r > 0 ? ", " : "") +
                                                           "[0x0p+0, 0x0p+0, 0x0p+0, 0x0p+0]";
                                           return rowsText + "]";
                                       }() +
                                       ")];");
        // Adding w to zeros and then w again only doubles it, which is exact in single precision.
        // The final sum of w and 2w is the one step that can round, so it is done on floats below.
        std::vector<double> expected = transposed(testCase.dense);
        // Summed in single precision, as the program does.
        for (auto& value : expected)
            value = static_cast<double>(static_cast<float>(value) + static_cast<float>(2 * value));
        for (const CompressedWeightHandling handling : everyHandling) {
            SCOPED_TRACE(std::string(compressedWeightHandlingName(handling)));
            try {
                EXPECT_EQ(runIdentity(identityProgram(testCase.opset, zeros + body), testCase.weights, handling),
                          expected);
            } catch (const std::exception& error) {
                ADD_FAILURE() << error.what();
            }
        }
    }
}

// Looks for pieces of the report's wording, so rewording the runtime's messages means changing
// these strings too. The returned values are ignored here; other tests check them.
TEST(CompressedConstantTest, TheLoadSaysWhatItDidWithCompressedWeights) {
    const CompressedCase testCase = compressedCases().front();
    const std::string program = identityProgram(testCase.opset, testCase.lines + productLine());
    // One string serves all four loads, since each call replaces its contents.
    std::string report;
    runIdentity(program, testCase.weights, CompressedWeightHandling::expandWhereUsed, &report);
    EXPECT_NE(report.find("1 expanded where used"), std::string::npos) << report;
    // A tiny weight saves nothing worth any time: the automatic handling
    // expands it at load time and says why.
    runIdentity(program, testCase.weights, CompressedWeightHandling::automatic, &report);
    EXPECT_NE(report.find("expanded at load time: expanding where used would save only"), std::string::npos) << report;
    runIdentity(program, testCase.weights, CompressedWeightHandling::expandAtLoad, &report);
    EXPECT_NE(report.find("expanded at load time as configured"), std::string::npos) << report;
    // A weight that is also returned must exist at load time.
    const std::string returned = "program(1.3)\n{\n    func main<ios17>(tensor<fp32, [8, 8]> x) {\n" + testCase.lines +
                                 productLine() + "        } -> (y, w);\n}\n";
    // This program is written out by hand because the shared helper returns `y` alone. Expansion
    // where used is asked for, yet the report must say that no weight qualifies, as `w` also
    // leaves the function as an output.
    runIdentity(returned, testCase.weights, CompressedWeightHandling::expandWhereUsed, &report);
    EXPECT_NE(report.find("none feeds only matrix products"), std::string::npos) << report;
}

// Declared far from its product, or not used at all, a weight expanded
// where used still gives the dense values.
TEST(CompressedConstantTest, WeightsDeclaredAwayFromTheirProductsOrUnused) {
    const CompressedCase testCase = compressedCases().front();
    std::string unused = testCase.lines;
    // Renames only the defined value, over the 5 characters of " w = ". The copy keeps its name
    // attribute and reads the same blobs, so the program holds two equal weights of which `spare`
    // feeds nothing. If the pattern were missing, replace would throw std::out_of_range.
    unused.replace(unused.find(" w = "), 5, " spare = ");
    // The unused weight and two multiplications stand between `w` and its product. Doubling and
    // halving are exact, so the product still sees the identity and the expected values stay those
    // of the plain case.
    const std::string body = testCase.lines + unused +
                             line("tensor<fp32, [8, 8]> twice = mul(x = x, y = fp32(0x1p+1))[name = string(\"twice\")];") +
                             line("tensor<fp32, [8, 8]> half = mul(x = twice, y = fp32(0x1p-1))[name = string(\"half\")];") +
                             line("tensor<fp32, [8, 4]> y = linear(x = half, weight = w)[name = string(\"y\")];");
    for (const CompressedWeightHandling handling : everyHandling) {
        SCOPED_TRACE(std::string(compressedWeightHandlingName(handling)));
        EXPECT_EQ(runIdentity(identityProgram(testCase.opset, body), testCase.weights, handling),
                  transposed(testCase.dense));
    }
}

// Each bundle is well formed as a file but has parts that contradict each other. Loading alone
// must refuse it, under each handling, so putting off the expansion must not put off these checks.
TEST(CompressedConstantTest, MalformedCompressedConstantsFailTheLoad) {
    struct Malformed {
        std::string title;
        std::string lines;
        std::vector<Weight> weights;
        // A piece of text the error message must contain, so that a load failing for some other
        // reason does not pass.
        std::string reason;
    };
    // The indices of the palette case are all 1, within its 4 entries, so only the table's size
    // against the 16 that uint4 calls for can give it away. The mask has no set bits for 3 stored
    // values, and 8 columns cannot be cut into 3 equal blocks.
    const std::vector<Malformed> cases{
        {"a palette whose size does not match the index width",
         line(weightType + " w = constexpr_lut_to_dense(indices = {{i}}, lut = {{lut}})[name = string(\"w\")];"),
         {{"i", WeightDataType::uint4, {rows, columns}, std::vector<double>(32, 1)},
          {"lut", WeightDataType::fp16, {1, 1, 4, 1}, {0, 1, 2, 3}}},
         "entries per group"},
        {"a mask with fewer set bits than values",
         line(weightType + " w = constexpr_sparse_to_dense(mask = {{m}}, nonzero_data = {{d}})[name = string(\"w\")];"),
         {{"m", WeightDataType::uint1, {rows, columns}, std::vector<double>(32, 0)},
          {"d", WeightDataType::fp16, {3}, {1, 2, 3}}},
         "set positions"},
        {"scales that do not divide the data into blocks",
         line(weightType +
              " w = constexpr_blockwise_shift_scale(data = {{q}}, scale = {{s}})[name = string(\"w\")];"),
         {{"q", WeightDataType::int8, {rows, columns}, std::vector<double>(32, 1)},
          {"s", WeightDataType::fp16, {rows, 3}, std::vector<double>(12, 1)}},
         "into blocks"},
    };
    for (const Malformed& testCase : cases) {
        SCOPED_TRACE(testCase.title);
        TemporaryDirectory folder;
        TestBundleWriter writer(identityProgram("ios18", testCase.lines + productLine()));
        for (const auto& weight : testCase.weights)
            writer.addWeight(weight.name, weight.dataType, weight.shape, weight.values);
        // Written once and loaded once per handling, so the loads are given the very same bundle.
        const auto bundle = writer.write(folder.path());
        for (const CompressedWeightHandling handling : everyHandling) {
            MLModelConfiguration configuration;
            configuration.compressedWeightHandling = handling;
            try {
                MLModel model(bundle, configuration);
                // Reached only if the constructor returns. An exception of a type other than
                // MLModelError is not caught below and fails the test by leaving it.
                ADD_FAILURE() << "loaded";
            } catch (const MLModelError& error) {
                EXPECT_EQ(error.code(), MLModelError::Code::invalidModel);
                EXPECT_NE(std::string(error.what()).find(testCase.reason), std::string::npos) << error.what();
            }
        }
    }
}

} // namespace
} // namespace platform::coreml
