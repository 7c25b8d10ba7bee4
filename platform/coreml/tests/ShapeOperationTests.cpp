// Shape and layout operations, tensor building and resampling, checked
// against libtorch or against values worked out by hand.

#include "OperationTestSupport.h"

namespace platform::coreml {
namespace {

using namespace testsupport;

// Channels (i * b + j) * C' + c of a [n, C, H, W] tensor go to row
// h * b + i, column w * b + j: the depth-column-row order.
at::Tensor depthToSpaceByHand(const at::Tensor& x, std::int64_t b) {
    // The channel count must be a multiple of b * b, because the integer division drops a
    // remainder. [1, 8, 2, 3] with b = 2 gives c = 8 / 4 = 2 and an output of [1, 2, 4, 6].
    const std::int64_t n = x.size(0), c = x.size(1) / (b * b), h = x.size(2), w = x.size(3);
    at::Tensor out = at::zeros({n, c, h * b, w * b});
    // With b = 2 and c = 2, input channel 5 is (1 * 2 + 0) * 2 + 1, so i = 1, j = 0 and ci = 1;
    // its value at row 1, column 2 lands in output channel 1 at row 3, column 4. The left side
    // must stay a chain of subscripts: assigning to that temporary view writes into out, while
    // assigning to a named at::Tensor would only rebind the name.
    for (std::int64_t ni = 0; ni < n; ++ni)
        for (std::int64_t ci = 0; ci < c; ++ci)
            for (std::int64_t hi = 0; hi < h; ++hi)
                for (std::int64_t wi = 0; wi < w; ++wi)
                    for (std::int64_t i = 0; i < b; ++i)
                        for (std::int64_t j = 0; j < b; ++j)
                            out[ni][ci][hi * b + i][wi * b + j] = x[ni][(i * b + j) * c + ci][hi][wi];
    return out;
}

// These operations move values without computing new ones, so the expected tensors are libtorch
// rearrangements of the input or short literals. Where an operation is followed by its inverse,
// the middle result y is checked too; otherwise two orders wrong in the same way would cancel out.
TEST(ShapeOperationTest, LayoutOperations) {
    const at::Tensor x = randomFloats({2, 3, 4}, 1);
    // Eight channels leave two output channels at block size 2. With only one, depth_to_space and
    // pixel_shuffle would order the values alike. With two they part: input channel 1 goes to
    // output channel 1 in the first, but to output channel 0, one column to the right, in the
    // second.
    const at::Tensor deep = randomFloats({1, 8, 2, 3}, 2);
    const at::Tensor wide = depthToSpaceByHand(deep, 2);
    // Steps run along axis 0 and batch entries along axis 1. The second reverse_sequence gets a
    // transposed copy, where seq_axis = -2 has to resolve to axis 1 of three.
    const at::Tensor sequence = floats({1, 2, 3, 4, 5, 6, 7, 8}, {4, 2, 1});
    const std::string in = "tensor<fp32, [2, 3, 4]> x";
    // reshape_like takes 3 from r1 (dimensions 0 up to 1) and 4 from r2 (its last dimension on, as
    // the end mask overrides the end 0), which fits the 12 values of x. sliding_windows over 5
    // columns with size 3 and stride 2 has (5 - 3) / 2 + 1 = 2 windows, starting at columns 0 and
    // 2; size 2 over 2 rows leaves one window. In reverse_sequence the lengths 3 and 1 turn 1, 3,
    // 5, 7 into 5, 3, 1, 7 and leave 2, 4, 6, 8 alone.
    const std::vector<ProgramCase> cases{
        {"flatten2d splits at axis 1 by default, at a negative axis or at 0",
         in,
         line("tensor<fp32, [2, 12]> a = flatten2d(x = x)[name = string(\"a\")];") +
             line("tensor<fp32, [6, 4]> b = flatten2d(axis = int32(-1), x = x)[name = string(\"b\")];") +
             line("tensor<fp32, [1, 24]> c = flatten2d(axis = int32(0), x = x)[name = string(\"c\")];"),
         {{"x", x}},
         {{"a", x.reshape({2, 12})}, {"b", x.reshape({6, 4})}, {"c", x.reshape({1, 24})}}},
        {"reshape_like takes dimension ranges of its references",
         "tensor<fp32, [2, 6]> x, tensor<fp32, [3, 4, 5]> r1, tensor<fp32, [7, 4]> r2",
         line("tensor<fp32, [3, 4]> y = reshape_like(begins = (int32(0), int32(-1)), end_masks = (bool(false), "
              "bool(true)), ends = (int32(1), int32(0)), ref_tensors = (r1, r2), x = x)[name = string(\"y\")];"),
         {{"x", x.reshape({2, 12}).narrow(1, 0, 6)}, {"r1", at::zeros({3, 4, 5})}, {"r2", at::zeros({7, 4})}},
         {{"y", x.reshape({2, 12}).narrow(1, 0, 6).reshape({3, 4})}},
         "ios16"},
        {"depth_to_space and back",
         "tensor<fp32, [1, 8, 2, 3]> x",
         line("tensor<fp32, [1, 2, 4, 6]> y = depth_to_space(block_size = int32(2), x = x)[name = string(\"y\")];") +
             line("tensor<fp32, [1, 8, 2, 3]> z = space_to_depth(block_size = int32(2), x = y)[name = string(\"z\")];"),
         {{"x", deep}},
         {{"y", wide}, {"z", deep}}},
        {"pixel_shuffle and pixel_unshuffle",
         "tensor<fp32, [1, 8, 2, 3]> x",
         line("tensor<fp32, [1, 2, 4, 6]> y = pixel_shuffle(upscale_factor = int32(2), x = x)[name = string(\"y\")];") +
             line("tensor<fp32, [1, 8, 2, 3]> z = pixel_unshuffle(downscale_factor = uint32(2), x = y)[name = "
                  "string(\"z\")];"),
         {{"x", deep}},
         {{"y", at::pixel_shuffle(deep, 2)}, {"z", deep}}},
        {"sliding_windows inserts the window axis after the windowed one",
         "tensor<fp32, [2, 5]> x",
         line("tensor<fp32, [2, 2, 3]> y = sliding_windows(axis = int32(1), size = int32(3), stride = int32(2), x = "
              "x)[name = string(\"y\")];") +
             line("tensor<fp32, [1, 2, 5]> z = sliding_windows(axis = int32(-2), size = int32(2), x = x)[name = "
                  "string(\"z\")];"),
         {{"x", floats({0, 1, 2, 3, 4, 10, 11, 12, 13, 14}, {2, 5})}},
         {{"y", floats({0, 1, 2, 2, 3, 4, 10, 11, 12, 12, 13, 14}, {2, 2, 3})},
          {"z", floats({0, 1, 2, 3, 4, 10, 11, 12, 13, 14}, {1, 2, 5})}}},
        {"reverse named axes or all of them",
         in,
         line("tensor<fp32, [2, 3, 4]> a = reverse(axes = " + intList({-1}) + ", x = x)[name = string(\"a\")];") +
             line("tensor<fp32, [2, 3, 4]> b = reverse(x = x)[name = string(\"b\")];"),
         {{"x", x}},
         {{"a", at::flip(x, {2})}, {"b", at::flip(x, {0, 1, 2})}}},
        {"reverse_sequence reverses only each entry's first steps",
         "tensor<fp32, [4, 2, 1]> x, tensor<int32, [2]> n",
         line("tensor<fp32, [4, 2, 1]> y = reverse_sequence(batch_axis = int32(1), lengths = n, seq_axis = int32(0), x "
              "= x)[name = string(\"y\")];") +
             line("tensor<int32, [3]> p = const()[val = tensor<int32, [3]>([1, 0, 2])];") +
             line("tensor<fp32, [2, 4, 1]> t = transpose(perm = p, x = x)[name = string(\"t\")];") +
             line("tensor<fp32, [2, 4, 1]> z = reverse_sequence(batch_axis = int32(0), lengths = n, seq_axis = "
                  "int32(-2), x = t)[name = string(\"z\")];"),
         // batch 0 holds 1, 3, 5, 7 and batch 1 holds 2, 4, 6, 8
         {{"x", sequence}, {"n", ints({3, 1}, {2})}},
         {{"y", floats({5, 2, 3, 4, 1, 6, 7, 8}, {4, 2, 1})}, {"z", floats({5, 3, 1, 7, 2, 4, 6, 8}, {2, 4, 1})}}},
    };
    expectCases(cases);
}

// Where a shape, an end or a repeat count arrives as an input, the program declares the result
// with ? and the expected tensor supplies the real sizes. The fp32 literals are hexadecimal
// floating point: 0x1.8p+0 is 1.5, 0x1p-1 is 0.5 and -0x1p+0 is -1.
TEST(ShapeOperationTest, BuildingOperations) {
    const at::Tensor a = floats({1, 2, 3, 4, 5, 6}, {2, 3});
    // Ten times a, so a value in a stacked result shows which input it came from as well as its
    // position.
    const at::Tensor b = floats({10, 20, 30, 40, 50, 60}, {2, 3});
    // Programs list pads as before and after pairs in axis order, ending at the last axis, whereas
    // libtorch starts with the last axis. Hence {2, 1, 1, 1} becomes {1, 1, 2, 1}, and [2, 3, 4]
    // grows to [2, 6, 6]. The replicate case also extends axis 0, which replication_pad2d does not
    // reach, so index_select with 0, 1, 1 repeats the last entry. The run-time pad {1, 0, 0, 2}
    // adds a row in front and two columns behind, turning [2, 3] into [3, 5].
    const at::Tensor x = randomFloats({2, 3, 4}, 3);
    const std::string in = "tensor<fp32, [2, 3]> a, tensor<fp32, [2, 3]> b";
    // range_1d leaves out its end: from 7 by -3 come 7, 4 and 1, but not -2, an end known only
    // once n arrives. An exclusive cumsum starts from 0, so 1, 2, 3 gives 0, 1, 3, or 5, 3, 0 when
    // reversed too; without an axis it sums down axis 0. In one_hot, index 5 lies outside the 4
    // classes, so its row (its column with axis 0) holds off values alone. A bound left out of
    // band_part sets no limit on that side.
    const std::vector<ProgramCase> cases{
        {"stack at the end and at the front",
         in,
         line("tensor<fp32, [2, 3, 2]> y = stack(axis = int32(-1), values = (a, b))[name = string(\"y\")];") +
             line("tensor<fp32, [2, 2, 3]> z = stack(axis = int32(0), values = (a, b))[name = string(\"z\")];"),
         {{"a", a}, {"b", b}},
         {{"y", at::stack({a, b}, 2)}, {"z", at::stack({a, b}, 0)}}},
        {"tile with constant and run-time repetitions",
         "tensor<fp32, [2, 3]> a, tensor<int32, [2]> r",
         line("tensor<fp32, [2, 6]> y = tile(reps = " + intList({1, 2}) + ", x = a)[name = string(\"y\")];") +
             line("tensor<fp32, [?, ?]> z = tile(reps = r, x = a)[name = string(\"z\")];"),
         {{"a", a}, {"r", ints({2, 1}, {2})}},
         {{"y", a.repeat({1, 2})}, {"z", a.repeat({2, 1})}}},
        {"pad modes on the last dimensions",
         "tensor<fp32, [2, 3, 4]> x",
         line("tensor<fp32, [2, 3, 7]> c = pad(constant_val = fp32(0x1.8p+0), mode = string(\"constant\"), pad = " +
              intList({1, 2}) + ", x = x)[name = string(\"c\")];") +
             line("tensor<fp32, [2, 6, 6]> r = pad(mode = string(\"reflect\"), pad = " + intList({2, 1, 1, 1}) +
                  ", x = x)[name = string(\"r\")];") +
             line("tensor<fp32, [3, 3, 7]> e = pad(mode = string(\"replicate\"), pad = " + intList({0, 1, 0, 0, 3, 0}) +
                  ", x = x)[name = string(\"e\")];"),
         {{"x", x}},
         {{"c", at::constant_pad_nd(x, {1, 2}, 1.5)},
          {"r", at::reflection_pad2d(x, {1, 1, 2, 1})},
          {"e", at::replication_pad2d(x, {3, 0, 0, 0}).index_select(0, at::tensor({0, 1, 1}, at::kLong))}}},
        {"pad known only at run time covers every dimension",
         "tensor<fp32, [2, 3]> a, tensor<int32, [4]> p",
         line("tensor<fp32, [?, ?]> y = pad(pad = p, x = a)[name = string(\"y\")];"),
         {{"a", a}, {"p", ints({1, 0, 0, 2}, {4})}},
         {{"y", at::constant_pad_nd(a, {0, 2, 1, 0})}}},
        {"range_1d counts up or down, constant or not",
         "tensor<int32, [1]> n",
         line("tensor<fp32, [4]> f = range_1d(end = fp32(0x1p+0), start = fp32(-0x1p+0), step = fp32(0x1p-1))[name "
              "= string(\"f\")];") +
             line("int32 s = const()[val = int32(7)];") + line("int32 e = const()[val = int32(-2)];") +
             line("tensor<int32, [1]> ends = add(x = n, y = e)[name = string(\"ends\")];") +
             line("tensor<int32, []> end = squeeze(x = ends)[name = string(\"end\")];") +
             line("tensor<int32, [?]> i = range_1d(end = end, start = s, step = int32(-3))[name = string(\"i\")];"),
         {{"n", ints({0}, {1})}},
         {{"f", floats({-1, -0.5, 0, 0.5}, {4})}, {"i", ints({7, 4, 1}, {3})}}},
        {"fill takes the value's type, fill_like the reference's shape",
         "tensor<int32, [3]> s, tensor<fp32, [2, 3]> a",
         line("tensor<int32, [?, ?, ?]> f = fill(shape = s, value = int32(7))[name = string(\"f\")];") +
             line("tensor<fp32, [2, 3]> g = fill_like(ref_tensor = a, value = fp32(0x1.8p+0))[name = string(\"g\")];") +
             line("tensor<fp32, [2, 1]> z = fill(shape = " + intList({2, 1}) + ")[name = string(\"z\")];"),
         {{"s", ints({1, 2, 2}, {3})}, {"a", a}},
         {{"f", at::full({1, 2, 2}, 7)}, {"g", at::full({2, 3}, 1.5)}, {"z", at::zeros({2, 1})}}},
        {"cumsum inclusive, exclusive, reversed and both",
         "tensor<int32, [2, 3]> v",
         line("tensor<int32, [2, 3]> i = cumsum(axis = int32(-1), x = v)[name = string(\"i\")];") +
             line("tensor<int32, [2, 3]> e = cumsum(axis = int32(1), exclusive = bool(true), x = v)[name = "
                  "string(\"e\")];") +
             line("tensor<int32, [2, 3]> r = cumsum(axis = int32(1), reverse = bool(true), x = v)[name = "
                  "string(\"r\")];") +
             line("tensor<int32, [2, 3]> b = cumsum(axis = int32(1), exclusive = bool(true), reverse = bool(true), x "
                  "= v)[name = string(\"b\")];") +
             line("tensor<int32, [2, 3]> d = cumsum(x = v)[name = string(\"d\")];"),
         {{"v", ints({1, 2, 3, 4, 5, 6}, {2, 3})}},
         {{"i", ints({1, 3, 6, 4, 9, 15}, {2, 3})},
          {"e", ints({0, 1, 3, 0, 4, 9}, {2, 3})},
          {"r", ints({6, 5, 3, 15, 11, 6}, {2, 3})},
          {"b", ints({5, 3, 0, 11, 6, 0}, {2, 3})},
          {"d", ints({1, 2, 3, 5, 7, 9}, {2, 3})}}},
        {"one_hot at the end or the front; indices outside give off values",
         "tensor<int32, [3]> i",
         line("tensor<int32, [3, 4]> a = one_hot(indices = i, one_hot_vector_size = int32(4))[name = string(\"a\")];") +
             line("tensor<fp32, [4, 3]> b = one_hot(axis = int32(0), indices = i, off_value = fp32(-0x1p+0), on_value "
                  "= fp32(0x1p+1), one_hot_vector_size = int32(4))[name = string(\"b\")];"),
         {{"i", ints({2, 0, 5}, {3})}},
         {{"a", ints({0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0}, {3, 4})},
          {"b", floats({-1, 2, -1, -1, -1, -1, 2, -1, -1, -1, -1, -1}, {4, 3})}}},
        {"band_part keeps a band around the diagonal",
         "tensor<fp32, [2, 3, 4]> x",
         line("tensor<fp32, [2, 3, 4]> a = band_part(lower = int32(1), upper = int32(0), x = x)[name = "
              "string(\"a\")];") +
             line("tensor<fp32, [2, 3, 4]> b = band_part(upper = int32(2), x = x)[name = string(\"b\")];") +
             line("tensor<fp32, [2, 3, 4]> c = band_part(x = x)[name = string(\"c\")];"),
         {{"x", x}},
         {{"a", x.triu(-1).tril(0)}, {"b", x.tril(2)}, {"c", x}}},
        {"shape and identity",
         "tensor<fp32, [?, 3]> a",
         line("tensor<int32, [2]> s = shape(x = a)[name = string(\"s\")];") +
             line("tensor<fp32, [?, 3]> y = identity(x = a)[name = string(\"y\")];"),
         {{"a", a}},
         {{"s", ints({2, 3}, {2})}, {"y", a}}},
    };
    expectCases(cases);
    // A reflection does not repeat the edge value, so an axis of 3 can supply at most 2 values on
    // a side. The declared [2, 9] agrees with 3 + 3 + 3, which leaves the pad amount as the reason
    // for the refusal.
    expectLoadFailure("tensor<fp32, [2, 3]> a",
                      line("tensor<fp32, [2, 9]> y = pad(mode = string(\"reflect\"), pad = " + intList({3, 3}) +
                           ", x = a)[name = string(\"y\")];"),
                      "y", "reflecting pad");
}

// The operations differ mainly in how an output index maps to an input position. Grids that
// at::upsample_bilinear2d offers are compared with it on random values; the others are worked out
// on inputs small enough to follow.
TEST(ShapeOperationTest, Resampling) {
    // At scale 1.5 the height 3 * 1.5 = 4.5 is cut to 4. For that case libtorch gets the scale
    // beside the size, so that it steps through the rows by 1 / 1.5 and not by 3 / 4, the ratio of
    // the sizes.
    const at::Tensor x = randomFloats({1, 2, 3, 4}, 4);
    // Interpolating between 0 and 1 over two columns returns the sampling position itself, held
    // within 0 to 1, so the expected values spell out the grid. Steps of 2 / 4 visit 0, 0.5, 1 and
    // 1.5, and the last is held at the edge: 0, 0.5, 1, 1.
    const at::Tensor ramp = floats({0, 1}, {1, 1, 1, 2});
    const std::string in = "tensor<fp32, [1, 2, 3, 4]> x";
    const std::string rampIn = "tensor<fp32, [1, 1, 1, 2]> x";
    // Without explicit scales libtorch derives the step from the sizes. With alignCorners the
    // input position is i * (in - 1) / (out - 1), otherwise (i + 0.5) * in / out - 0.5. From width
    // 4 to 8, output column 1 thus samples at 3 / 7 or at 0.25.
    auto upsample = [](const at::Tensor& value, std::vector<std::int64_t> size, bool alignCorners) {
        return at::upsample_bilinear2d(value, size, alignCorners);
    };
    // With align_corners = false alone, half-pixel centres are expected, under ios15 too; the
    // plain i * in / out grid needs half_pixel_centers = false as well. The nearest positions 0,
    // 0.6, 1.2, 1.8, 2.4 have the floors 0, 0, 1, 1, 2 and so pick 1, 1, 2, 2, 3 from the first
    // row. crop takes one row off each end of 3, leaving row 1, and two columns and one column off
    // 4, leaving column 2.
    const std::vector<ProgramCase> cases{
        {"nearest neighbour with whole and fractional scales",
         in,
         line("tensor<fp32, [1, 2, 6, 12]> a = upsample_nearest_neighbor(scale_factor_height = int32(2), "
              "scale_factor_width = int32(3), x = x)[name = string(\"a\")];") +
             line("tensor<fp32, [1, 2, 4, 6]> b = upsample_nearest_neighbor(scale_factor_height = fp32(0x1.8p+0), "
                  "scale_factor_width = fp32(0x1.8p+0), x = x)[name = string(\"b\")];"),
         {{"x", x}},
         {{"a", at::upsample_nearest2d(x, {6, 12})}, {"b", at::upsample_nearest2d(x, {4, 6}, 1.5, 1.5)}}},
        {"bilinear aligns corners by default",
         in,
         line("tensor<fp32, [1, 2, 6, 8]> y = upsample_bilinear(scale_factor_height = fp32(0x1p+1), "
              "scale_factor_width = fp32(0x1p+1), x = x)[name = string(\"y\")];"),
         {{"x", x}},
         {{"y", upsample(x, {6, 8}, true)}}},
        {"bilinear with half-pixel centres",
         in,
         line("tensor<fp32, [1, 2, 6, 8]> y = upsample_bilinear(align_corners = bool(false), scale_factor_height = "
              "fp32(0x1p+1), scale_factor_width = fp32(0x1p+1), x = x)[name = string(\"y\")];"),
         {{"x", x}},
         {{"y", upsample(x, {6, 8}, false)}}},
        {"before ios16 unaligned corners mean half-pixel centres",
         in,
         line("tensor<fp32, [1, 2, 6, 8]> y = upsample_bilinear(align_corners = bool(false), scale_factor_height = "
              "fp32(0x1p+1), scale_factor_width = fp32(0x1p+1), x = x)[name = string(\"y\")];"),
         {{"x", x}},
         {{"y", upsample(x, {6, 8}, false)}},
         "ios15"},
        {"bilinear with neither samples at i * in / out",
         rampIn,
         line("tensor<fp32, [1, 1, 1, 4]> y = upsample_bilinear(align_corners = bool(false), half_pixel_centers = "
              "bool(false), scale_factor_width = fp32(0x1p+1), x = x)[name = string(\"y\")];"),
         {{"x", ramp}},
         {{"y", floats({0, 0.5, 1, 1}, {1, 1, 1, 4})}},
         "ios16"},
        {"resize_nearest_neighbor to a target size",
         in,
         line("tensor<fp32, [1, 2, 5, 3]> y = resize_nearest_neighbor(target_size_height = int32(5), "
              "target_size_width = int32(3), x = x)[name = string(\"y\")];"),
         {{"x", x}},
         {{"y", at::upsample_nearest2d(x, {5, 3})}}},
        {"resize_bilinear sampling modes",
         in,
         line("tensor<fp32, [1, 2, 5, 7]> s = resize_bilinear(sampling_mode = string(\"STRICT_ALIGN_CORNERS\"), "
              "target_size_height = int32(5), target_size_width = int32(7), x = x)[name = string(\"s\")];") +
             line("tensor<fp32, [1, 2, 5, 7]> u = resize_bilinear(sampling_mode = string(\"UNALIGN_CORNERS\"), "
                  "target_size_height = int32(5), target_size_width = int32(7), x = x)[name = string(\"u\")];"),
         {{"x", x}},
         {{"s", upsample(x, {5, 7}, true)}, {"u", upsample(x, {5, 7}, false)}}},
        {"resize_bilinear grids worked by hand",
         rampIn,
         line("tensor<fp32, [1, 1, 1, 4]> d = resize_bilinear(target_size_width = int32(4), x = x)[name = "
              "string(\"d\")];") +
             line("tensor<fp32, [1, 1, 1, 4]> o = resize_bilinear(sampling_mode = string(\"OFFSET_CORNERS\"), "
                  "target_size_width = int32(4), x = x)[name = string(\"o\")];") +
             line("tensor<fp32, [1, 1, 1, 1]> a = resize_bilinear(sampling_mode = string(\"ALIGN_CORNERS\"), "
                  "target_size_width = int32(1), x = x)[name = string(\"a\")];"),
         // DEFAULT: i * (2 - 2/4) / 3; OFFSET_CORNERS: 1/8 + i / 4; ALIGN_CORNERS at one output: (2 - 1) / 2
         {{"x", ramp}},
         {{"d", floats({0, 0.5, 1, 1}, {1, 1, 1, 4})},
          {"o", floats({0.125, 0.375, 0.625, 0.875}, {1, 1, 1, 4})},
          {"a", floats({0.5}, {1, 1, 1, 1})}}},
        {"resize keeps sizes given as 0 and interpolates the rest",
         "tensor<fp32, [1, 1, 1, 2]> x, tensor<fp32, [1, 2, 3]> v",
         line("tensor<fp32, [1, 1, 1, 4]> l = resize(resized_dims = uint32(2), shape = " + intList({0, 4}) +
              ", x = x)[name = string(\"l\")];") +
             line("tensor<fp32, [1, 2, 5]> n = resize(interpolation_mode = string(\"NEAREST_NEIGHBOR\"), resized_dims "
                  "= uint32(1), shape = " +
                  intList({5}) + ", x = v)[name = string(\"n\")];"),
         // nearest: floor of i * (3 - 3/5) / 4 = 0, 0.6, 1.2, 1.8, 2.4
         {{"x", ramp}, {"v", floats({1, 2, 3, 4, 5, 6}, {1, 2, 3})}},
         {{"l", floats({0, 0.5, 1, 1}, {1, 1, 1, 4})}, {"n", floats({1, 1, 2, 2, 3, 4, 4, 5, 5, 6}, {1, 2, 5})}},
         "ios17"},
        {"crop trims both ends of the last two dimensions",
         in,
         line("tensor<fp32, [1, 2, 1, 1]> y = crop(crop_height = " + intList({1, 1}) +
              ", crop_width = " + intList({2, 1}) + ", x = x)[name = string(\"y\")];"),
         {{"x", x}},
         {{"y", x.narrow(2, 1, 1).narrow(3, 2, 1)}}},
    };
    expectCases(cases);
}

} // namespace
} // namespace platform::coreml
