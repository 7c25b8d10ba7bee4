// Slicing, gathering, scattering and sorting, checked against libtorch's
// own indexing or against values worked out by hand.

#include "OperationTestSupport.h"

namespace platform::coreml {
namespace {

using namespace testsupport;

// The entries of x along `axis` in the order of `indices`, which may run backwards: pick(x, 1, {4,
// 2, 0}) gives columns 4, 2 and 0. The rank stays the same even for one index. index_select takes
// no negative indices, so callers write them already counted from the start.
at::Tensor pick(const at::Tensor& x, std::int64_t axis, std::vector<std::int64_t> indices) {
    return x.index_select(axis, at::tensor(indices, at::TensorOptions().dtype(at::kLong)));
}

TEST(IndexingOperationTest, SliceByIndexFollowsPythonSlicing) {
    const at::Tensor x = randomFloats({2, 5}, 1);
    const std::string in = "tensor<fp32, [2, 5]> x";
    // In the first case the masks make the begin and end values of 0 irrelevant: a stride of -2
    // over five columns starts at 4 and visits 4, 2, 0. In the second, -7 and -10 are still
    // negative after the sizes 2 and 5 are added and become 0, while the ends 9 and 10 become 2
    // and 5. In the third, begin -2 is column 3, and the walk takes 3 and 2 and stops before 1.
    const std::vector<ProgramCase> cases{
        {"a backward stride with both masks walks the whole axis from the end",
         in,
         line("tensor<fp32, [2, 3]> y = slice_by_index(begin = " + intList({0, 0}) +
              ", begin_mask = " + boolList({1, 1}) + ", end = " + intList({0, 0}) + ", end_mask = " + boolList({1, 1}) +
              ", stride = " + intList({1, -2}) + ", x = x)[name = string(\"y\")];"),
         {{"x", x}},
         {{"y", pick(x, 1, {4, 2, 0})}}},
        {"out-of-range bounds are clamped",
         in,
         line("tensor<fp32, [2, 5]> y = slice_by_index(begin = " + intList({-7, -10}) + ", end = " + intList({9, 10}) +
              ", x = x)[name = string(\"y\")];"),
         {{"x", x}},
         {{"y", x}}},
        {"a backward slice from a negative begin stops before its end",
         in,
         line("tensor<fp32, [2, 2]> y = slice_by_index(begin = " + intList({0, -2}) +
              ", begin_mask = " + boolList({1, 0}) + ", end = " + intList({0, 1}) + ", end_mask = " + boolList({1, 0}) +
              ", stride = " + intList({1, -1}) + ", x = x)[name = string(\"y\")];"),
         {{"x", x}},
         {{"y", pick(x, 1, {3, 2})}}},
        {"squeezing every axis gives rank 0",
         in,
         line("fp32 y = slice_by_index(begin = " + intList({1, -1}) + ", end = " + intList({0, 0}) +
              ", squeeze_mask = " + boolList({1, 1}) + ", x = x)[name = string(\"y\")];"),
         {{"x", x}},
         {{"y", x[1][4]}}},
        {"bounds known only at run time",
         in + ", tensor<int32, [2]> b, tensor<int32, [2]> e",
         line("tensor<fp32, [?, ?]> y = slice_by_index(begin = b, end = e, stride = " + intList({1, 2}) +
              ", x = x)[name = string(\"y\")];"),
         {{"x", x}, {"b", ints({1, 1}, {2})}, {"e", ints({2, -1}, {2})}},
         {{"y", pick(pick(x, 0, {1}), 1, {1, 3})}}},
        {"an empty slice",
         in,
         line("tensor<fp32, [2, 0]> y = slice_by_index(begin = " + intList({0, 3}) + ", end = " + intList({2, 1}) +
              ", x = x)[name = string(\"y\")];"),
         {{"x", x}},
         {{"y", x.narrow(1, 0, 0)}}},
    };
    // The squeezed case takes element [1][4] although its ends are 0, so a squeezed axis uses only
    // its begin. With run-time bounds, end -1 is column 4, and a stride of 2 from 1 takes columns
    // 1 and 3. The empty slice begins at 3, past its end at 1, and gives a dimension of size 0
    // instead of an error.
    expectCases(cases);
}

TEST(IndexingOperationTest, SliceUpdateReplacesTheSlice) {
    const at::Tensor x = randomFloats({3, 4}, 2);
    const at::Tensor u = randomFloats({2, 2}, 3);
    const at::Tensor row = randomFloats({4}, 4);
    // Each expected result starts from a clone, because the writes below are in place and x itself
    // is the input of every case.
    at::Tensor forward = x.clone();
    // The row indices are reshaped to a column so that they broadcast against the column indices
    // into a 2 by 2 grid: rows 0 and 2 by columns 1 and 2. Two flat lists would be paired instead
    // and reach only the elements (0, 1) and (2, 2).
    forward.index_put_({pick(at::arange(3), 0, {0, 2}).reshape({2, 1}), pick(at::arange(4), 0, {1, 2})}, u);
    at::Tensor backward = x.clone();
    // Begin -1 is column 3, and a stride of -2 with end 0 visits columns 3 and 1. The update
    // follows the order of the walk, so its first column lands in column 3 and its second in
    // column 1.
    backward.index_put_({pick(at::arange(3), 0, {0, 1}).reshape({2, 1}), pick(at::arange(4), 0, {3, 1})}, u);
    at::Tensor squeezed = x.clone();
    // Assigning to the temporary that operator[] returns copies into that row of `squeezed`.
    // Through a named tensor, the same assignment would only rebind the handle and leave the data
    // as it was.
    squeezed[1] = row;
    const std::string in = "tensor<fp32, [3, 4]> x, tensor<fp32, [2, 2]> u, tensor<fp32, [4]> r";
    // Every case declares x, u and r, so each one supplies all three, also the one it does not
    // use. In the squeezed case the end mask opens the second axis to its full four columns, and
    // the first axis is dropped, so the update has shape [4] and not [1, 4].
    const std::vector<ProgramCase> cases{
        {"a strided forward slice",
         in,
         line("tensor<fp32, [3, 4]> y = slice_update(begin = " + intList({0, 1}) + ", end = " + intList({3, 3}) +
              ", stride = " + intList({2, 1}) + ", update = u, x = x)[name = string(\"y\")];"),
         {{"x", x}, {"u", u}, {"r", row}},
         {{"y", forward}}},
        {"a backward slice",
         in,
         line("tensor<fp32, [3, 4]> y = slice_update(begin = " + intList({0, -1}) + ", end = " + intList({2, 0}) +
              ", stride = " + intList({1, -2}) + ", update = u, x = x)[name = string(\"y\")];"),
         {{"x", x}, {"u", u}, {"r", row}},
         {{"y", backward}}},
        {"a squeezed axis takes an update without it",
         in,
         line("tensor<fp32, [3, 4]> y = slice_update(begin = " + intList({1, 0}) + ", end = " + intList({2, 0}) +
              ", end_mask = " + boolList({0, 1}) + ", squeeze_mask = " + boolList({1, 0}) +
              ", update = r, x = x)[name = string(\"y\")];"),
         {{"x", x}, {"u", u}, {"r", row}},
         {{"y", squeezed}}},
    };
    expectCases(cases);
}

TEST(IndexingOperationTest, GatherVariants) {
    const at::Tensor x = randomFloats({2, 3, 4}, 5);
    const std::string in = "tensor<fp32, [2, 3, 4]> x";
    // Axis -2 of three is axis 1, of size 3, so the indices -1 and -3 mean 2 and 0. at::gather
    // wants 64-bit indices that are not negative, so the expected side spells them out. In
    // gather_nd the length of a tuple decides what it picks: two indices leave a row of four
    // values, three a single value. With batch_dims = 1, the i-th tuple looks only inside x[i], so
    // 2 and 0 pick x[0][2] and x[1][0].
    const std::vector<ProgramCase> cases{
        {"gather_along_axis wraps negative indices",
         in + ", tensor<int32, [2, 2, 4]> i",
         line("tensor<fp32, [2, 2, 4]> y = gather_along_axis(axis = int32(-2), indices = i, x = x)[name = "
              "string(\"y\")];"),
         {{"x", x}, {"i", ints({0, 1, 2, -1, 2, 2, 1, 0, -3, 0, 1, 1, 2, 1, 0, 0}, {2, 2, 4})}},
         {{"y", at::gather(x, 1, ints({0, 1, 2, 2, 2, 2, 1, 0, 0, 0, 1, 1, 2, 1, 0, 0}, {2, 2, 4}).to(at::kLong))}}},
        {"gather_nd picks index tuples over the leading dimensions",
         in,
         line("tensor<fp32, [2, 4]> y = gather_nd(indices = " + literal(ints({0, 1, 1, -1}, {2, 2})) +
              ", x = x)[name = string(\"y\")];"),
         {{"x", x}},
         {{"y", at::stack({x[0][1], x[1][2]})}}},
        {"gather_nd with a batch dimension",
         in,
         line("tensor<fp32, [2, 1, 4]> y = gather_nd(batch_dims = int32(1), indices = " +
              literal(ints({2, 0}, {2, 1, 1})) + ", x = x)[name = string(\"y\")];"),
         {{"x", x}},
         {{"y", at::stack({x[0][2], x[1][0]}).reshape({2, 1, 4})}},
         "ios16"},
        {"gather_nd down to single values",
         in,
         line("tensor<fp32, [2]> y = gather_nd(indices = " + literal(ints({1, 2, 3, 0, 0, 0}, {2, 3})) +
              ", x = x)[name = string(\"y\")];"),
         {{"x", x}},
         {{"y", at::stack({x[1][2][3], x[0][0][0]})}}},
    };
    expectCases(cases);
}

// The ways a scatter can merge an update with the value already in place. Each has one branch in
// scatterByHand, and the program's mode string is paired with it by hand.
enum class Combine { update, add, sub, mul, div, max, min };

// data[indices[i]] combined with updates[i] one at a time along axis 0.
at::Tensor scatterByHand(at::Tensor data, const std::vector<std::int64_t>& indices, const at::Tensor& updates,
                         Combine combine) {
    // A tensor is a handle to shared data. Without the clone, the in-place operations below would
    // change the caller's tensor, which is also the input of the program under test.
    data = data.clone();
    for (std::size_t i = 0; i < indices.size(); ++i) {
        // This is a view into `data`, so each branch has to write in place. A repeated index sees
        // the result of the earlier update, which is what makes updates to the same row add up.
        at::Tensor target = data[indices[i]];
        const at::Tensor value = updates[static_cast<std::int64_t>(i)];
        switch (combine) {
        case Combine::update:
            target.copy_(value);
            break;
        case Combine::add:
            target.add_(value);
            break;
        case Combine::sub:
            target.sub_(value);
            break;
        case Combine::mul:
            target.mul_(value);
            break;
        case Combine::div:
            target.div_(value);
            break;
        case Combine::max:
            // at::maximum returns a new tensor, so its result has to be copied back into the view;
            // at::minimum below likewise.
            target.copy_(at::maximum(target, value));
            break;
        case Combine::min:
            target.copy_(at::minimum(target, value));
            break;
        }
    }
    return data;
}

TEST(IndexingOperationTest, ScatterModesCombineEveryUpdate) {
    // Row 1 holds [3, 4] and takes both [10, -20] and [0.5, 4]. By hand, add gives [13.5, -12],
    // sub [-7.5, 20], mul [15, -320], div [0.6, -0.05], max [10, 4] and min [0.5, -20]. Losing
    // either update changes at least one of these modes.
    const at::Tensor data = floats({1, 2, 3, 4, 5, 6}, {3, 2});
    const at::Tensor updates = floats({10, -20, 0.5, 4}, {2, 2});
    // Index 1 twice, so that repeated updates combine; written once as -2.
    const std::vector<std::int64_t> indices{1, 1};
    const std::string in = "tensor<fp32, [3, 2]> d, tensor<fp32, [2, 2]> u";
    std::vector<ProgramCase> cases;
    const std::vector<std::pair<std::string, Combine>> modes{{"add", Combine::add}, {"sub", Combine::sub},
                                                             {"mul", Combine::mul}, {"div", Combine::div},
                                                             {"max", Combine::max}, {"min", Combine::min}};
    // The program's indices are 1 and -2, which is also row 1 of three, so each mode checks
    // negative indices together with repeated ones.
    for (const auto& [mode, combine] : modes)
        cases.push_back({"scatter " + mode,
                         in,
                         line("tensor<fp32, [3, 2]> y = scatter(data = d, indices = " + intList({1, -2}) +
                              ", mode = string(\"" + mode + "\"), updates = u)[name = string(\"y\")];"),
                         {{"d", data}, {"u", updates}},
                         {{"y", scatterByHand(data, indices, updates, combine)}}});
    // scatterByHand works along axis 0 only, so data and updates are transposed on the way in and
    // the result on the way out. Column 2 gains [10, 0.5] and column 0 gains [-20, 4], which gives
    // [[-19, 2, 13], [8, 5, 6.5]].
    cases.push_back({"scatter adds when no mode is given, along a later axis",
                     "tensor<fp32, [2, 3]> d, tensor<fp32, [2, 2]> u",
                     line("tensor<fp32, [2, 3]> y = scatter(axis = int32(1), data = d, indices = " + intList({2, 0}) +
                          ", updates = u)[name = string(\"y\")];"),
                     {{"d", data.reshape({2, 3})}, {"u", updates}},
                     {{"y", scatterByHand(data.reshape({2, 3}).t(), {2, 0}, updates.t(), Combine::add).t()}}});
    // The two indices differ, so the result does not depend on the order of the updates: row 2
    // becomes [10, -20], row 0 becomes [0.5, 4], and row 1 keeps its values.
    cases.push_back({"scatter update replaces",
                     in,
                     line("tensor<fp32, [3, 2]> y = scatter(data = d, indices = " + intList({2, 0}) +
                          ", mode = string(\"update\"), updates = u)[name = string(\"y\")];"),
                     {{"d", data}, {"u", updates}},
                     {{"y", scatterByHand(data, {2, 0}, updates, Combine::update)}}});
    // For y, the second row sends both updates to column 1, so 5 + 0.5 + 4 gives 9.5. For z, axis
    // -1 is axis 1 and index -1 is column 2, giving [[10, 2, -20], [4, 0.5, 6]]. No index repeats
    // within a row of z, since replacing has no well-defined winner there.
    cases.push_back(
        {"scatter_along_axis puts each update where its own index says",
         "tensor<fp32, [2, 3]> d, tensor<fp32, [2, 2]> u",
         line("tensor<fp32, [2, 3]> y = scatter_along_axis(axis = int32(1), data = d, indices = " +
              literal(ints({0, 2, 1, 1}, {2, 2})) + ", mode = string(\"add\"), updates = u)[name = string(\"y\")];") +
             line("tensor<fp32, [2, 3]> z = scatter_along_axis(axis = int32(-1), data = d, indices = " +
                  literal(ints({0, -1, 1, 0}, {2, 2})) +
                  ", mode = string(\"update\"), updates = u)[name = string(\"z\")];"),
         {{"d", data.reshape({2, 3})}, {"u", updates}},
         {{"y", data.reshape({2, 3}).scatter_add(1, ints({0, 2, 1, 1}, {2, 2}).to(at::kLong), updates)},
          {"z", data.reshape({2, 3}).scatter(1, ints({0, 2, 1, 0}, {2, 2}).to(at::kLong), updates)}}});
    // A tuple of one index addresses a whole row, so y takes rows of u. A tuple of two addresses
    // one element, so z takes single values: 64 (0x1p+6) at [0, 1] and -64 at [2, 0].
    cases.push_back(
        {"scatter_nd with partial and full index tuples",
         in,
         line("tensor<fp32, [3, 2]> y = scatter_nd(data = d, indices = " + literal(ints({2, 0}, {2, 1})) +
              ", mode = string(\"add\"), updates = u)[name = string(\"y\")];") +
             line("tensor<fp32, [2]> v = const()[val = tensor<fp32, [2]>([0x1p+6, -0x1p+6])];") +
             line("tensor<fp32, [3, 2]> z = scatter_nd(data = d, indices = " + literal(ints({0, 1, 2, 0}, {2, 2})) +
                  ", mode = string(\"update\"), updates = v)[name = string(\"z\")];"),
         {{"d", data}, {"u", updates}},
         {{"y", scatterByHand(data, {2, 0}, updates, Combine::add)}, {"z", floats({1, 64, 3, 4, -64, 6}, {3, 2})}}});
    // 7 / 2 and -7 / -2 are both 3.5 and come out as 3. The expected values are written out
    // because scatterByHand's div_ is a true division, which cannot store its result in an int32
    // tensor.
    cases.push_back({"scatter on int32 data divides by truncation",
                     "tensor<int32, [3]> d",
                     line("tensor<int32, [3]> y = scatter(data = d, indices = " + intList({0, 2}) +
                          ", mode = string(\"div\"), updates = " + intList({2, -2}) + ")[name = string(\"y\")];"),
                     {{"d", ints({7, 1, -7}, {3})}},
                     {{"y", ints({3, 1, 3}, {3})}}});
    expectCases(cases);
}

TEST(IndexingOperationTest, NonZeroAndArgsort) {
    // non_zero has as many rows as the input has nonzero values, hence the open first dimension.
    // Row 0 of argsort's input is [3, 1, 3, 2]: its two 3s stay in the order 0, 2 whether sorted
    // down (0, 2, 3, 1) or up (1, 3, 0, 2), so ascending is not simply the descending order
    // reversed. Along axis 0 each column is sorted by itself: column 2 holds 3 and 5 and gives 1,
    // 0.
    const std::vector<ProgramCase> cases{
        {"non_zero lists coordinates in row-major order",
         "tensor<fp32, [2, 3]> x",
         line("tensor<int32, [?, 2]> y = non_zero(x = x)[name = string(\"y\")];"),
         {{"x", floats({0, 1, 0, 2, 0, 3}, {2, 3})}},
         {{"y", ints({0, 1, 1, 0, 1, 2}, {3, 2})}}},
        {"argsort is descending by default and keeps ties in order",
         "tensor<fp32, [2, 4]> x",
         line("tensor<int32, [2, 4]> d = argsort(x = x)[name = string(\"d\")];") +
             line("tensor<int32, [2, 4]> a = argsort(ascending = bool(true), axis = int32(1), x = x)[name = "
                  "string(\"a\")];") +
             line("tensor<int32, [2, 4]> c = argsort(axis = int32(0), x = x)[name = string(\"c\")];"),
         {{"x", floats({3, 1, 3, 2, 0, 0, 5, -1}, {2, 4})}},
         {{"d", ints({0, 2, 3, 1, 2, 0, 1, 3}, {2, 4})},
          {"a", ints({1, 3, 0, 2, 3, 0, 1, 2}, {2, 4})},
          {"c", ints({0, 0, 1, 0, 1, 1, 0, 1}, {2, 4})}}},
    };
    expectCases(cases);
}

TEST(IndexingOperationTest, IndicesOutsideTheDataFailThePredictionCleanly) {
    struct Case {
        std::string body;
        std::vector<std::int64_t> indices;
        std::vector<std::int64_t> indexShape;
    };
    // Each case has one index just or far outside a [2, 3] input: 3 on the axis of size 3, the
    // tuple [2, 0] on the axis of size 2, -3, which is still negative after 2 is added, and 5 on
    // the axis of size 2.
    const std::vector<Case> cases{
        {line("tensor<fp32, [2, 2]> y = gather_along_axis(axis = int32(1), indices = i, x = x)[name = "
              "string(\"y\")];"),
         {0, 3, 1, 1},
         {2, 2}},
        {line("tensor<fp32, [2]> y = gather_nd(indices = i, x = x)[name = string(\"y\")];"), {0, 0, 2, 0}, {2, 2}},
        {line("tensor<fp32, [2, 3]> u = const()[val = " + literal(at::ones({2, 3})) + "];") +
             line("tensor<fp32, [2, 3]> y = scatter(data = x, indices = i, mode = string(\"add\"), updates = u)[name "
                  "= string(\"y\")];"),
         {0, -3},
         {2}},
        {line("tensor<fp32, [1, 3]> u = const()[val = " + literal(at::ones({1, 3})) + "];") +
             line("tensor<fp32, [2, 3]> y = scatter_nd(data = x, indices = i, mode = string(\"add\"), updates = "
                  "u)[name = string(\"y\")];"),
         {5},
         {1, 1}},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.body);
        // The indices are an input and not a constant, so their values are known only when the
        // prediction runs. Their shape differs between cases and has to be written into the
        // parameter's type.
        const std::string shape = shapeText(testCase.indexShape);
        // y is expected as an undefined tensor, since the run has to fail before there is a result
        // to compare.
        ProgramCase program{"",
                            "tensor<fp32, [2, 3]> x, tensor<int32, " + shape + "> i",
                            testCase.body,
                            {{"x", at::zeros({2, 3})}, {"i", ints(testCase.indices, testCase.indexShape)}},
                            {{"y", at::Tensor()}}};
        try {
            runProgram(program);
            ADD_FAILURE() << "predicted";
        } catch (const MLModelError& error) {
            // The index is bad data met while the program runs, so the error has the generic code
            // and its message says what was out of range. Any other type of exception is not
            // caught here and fails the test.
            EXPECT_EQ(error.code(), MLModelError::Code::generic) << error.what();
            EXPECT_NE(std::string(error.what()).find("out of range"), std::string::npos) << error.what();
        }
    }
}

} // namespace
} // namespace platform::coreml
