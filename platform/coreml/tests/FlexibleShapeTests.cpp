// Flexible input shapes: ranged and enumerated shapes from the function's
// attributes, checked when a prediction is made.

#include "ModelTestSupport.h"

#include "platform/coreml/MLModelError.h"
#include "platform/coreml/testing/TestBundleWriter.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

namespace platform::coreml {
namespace {

using namespace testsupport;
using platform::coreml::testing::TestBundleWriter;
using platform::testing::TemporaryDirectory;

// The first dimension of ids may be 1 or 2 and the second at least 2. The upper bound -1 is the
// marker for no limit: refusals print this range as "2..." and the description holds std::nullopt
// for it.
const std::string unboundedAttribute =
    "[FlexibleShapeInformation = tuple<tuple<string, dict<string, tensor<int32, [?]>>>, tuple<string, dict<string, "
    "list<tensor<int32, [2]>, ?>>>>(((\"DefaultShapes\", {{\"ids\", [1, 4]}}), (\"RangeDims\", {{\"ids\", [[1, 2], "
    "[2, -1]]}})))]";
// Each entry fixes ids and mask together, so the model takes [1, 4] with [1, 4] or [1, 16] with
// [1, 16], but no mixture of the two. A program with this attribute therefore has to declare the
// mask input as well, as program(..., true) does.
const std::string enumeratedAttribute =
    "[FlexibleShapeInformation = tuple<tuple<string, dict<string, tensor<int32, [?]>>>, tuple<string, dict<string, "
    "dict<string, tensor<int32, [?]>>>>>(((\"DefaultShapes\", {{\"ids\", [1, 4]}}), (\"EnumeratedShapes\", "
    "{{\"0a1b2c3d\", {{\"ids\", [1, 4]}, {\"mask\", [1, 4]}}}, {\"4e5f6a7b\", {{\"ids\", [1, 16]}, {\"mask\", [1, "
    "16]}}}})))]";

// y = ids * 2 (+ mask), with the given function attributes.
std::string program(const std::string& attributes, bool withMask = false) {
    // Both types give only the rank and leave the sizes open, so any limit on the sizes has to
    // come from `attributes`.
    const std::string inputs =
        withMask ? "tensor<fp32, [?, ?]> ids, tensor<fp32, [?, ?]> mask" : "tensor<fp32, [?, ?]> ids";
    // With a mask, y is ids * 2 + mask. Without one the addition takes `doubled` twice, so y is
    // ids * 4. The tests here look only at y's shape, which is that of ids either way.
    const std::string extra = withMask ? "mask" : "doubled";
    // The attributes go between the parameter list and the body. An empty string gives a function
    // without any shape information.
    return "program(1.3)\n{\n    func main<ios18>(" + inputs + ") " + attributes +
           " {\n            tensor<fp32, [?, ?]> doubled = mul(x = ids, y = fp32(0x1p+1))[name = string(\"d\")];\n"
           "            tensor<fp32, [?, ?]> y = add(x = doubled, y = " +
           extra + ")[name = string(\"y\")];\n        } -> (y);\n}\n";
}

// One prediction and its outcome. `refusal` is the whole error message, not a part of it, so a
// change to the wording of the message has to be made in the cases too.
struct ShapeCase {
    std::vector<std::int64_t> ids;
    std::vector<std::int64_t> mask; // empty: the model has no mask
    std::string refusal;            // empty: accepted
};

// Loads the program once and makes every prediction on that one model, so a refused shape must not
// keep the model from accepting a later one, nor an accepted shape loosen the check.
void expectShapes(const std::string& text, const std::vector<ShapeCase>& cases) {
    TemporaryDirectory folder;
    const MLModel model(TestBundleWriter(text).write(folder.path()));
    for (const ShapeCase& testCase : cases) {
        SCOPED_TRACE(::testing::PrintToString(testCase.ids));
        // The number of elements is the product of the dimensions: {2, 1000} needs 2000 values.
        // The array has to be filled to match its shape, so that a refusal is about the shape
        // alone.
        auto count = [](const std::vector<std::int64_t>& shape) {
            std::int64_t n = 1;
            for (const auto d : shape) n *= d;
            return static_cast<std::size_t>(n);
        };
        MLDictionaryFeatureProvider::Dictionary features;
        features.emplace("ids", MLFeatureValue(makeArray(testCase.ids, std::vector<double>(count(testCase.ids), 1))));
        // The mask is passed only for a program that declares it; the cases of one call either all
        // have a mask or all lack it.
        if (!testCase.mask.empty())
            features.emplace("mask",
                             MLFeatureValue(makeArray(testCase.mask, std::vector<double>(count(testCase.mask), 1))));
        // Either way out of the prediction is checked. A return is right only for a case with an
        // empty refusal, and an exception only for one whose message matches. If an acceptable
        // shape is refused, the comparison with the empty string fails and shows the message.
        try {
            const auto result = model.prediction(MLDictionaryFeatureProvider(features));
            EXPECT_TRUE(testCase.refusal.empty()) << "accepted";
            // Multiplying by a scalar and adding a tensor of the same shape keep the shape, so y
            // must come out as large as ids. This shows that the open dimensions took the sizes of
            // this prediction, not the default ones.
            EXPECT_EQ(outputOf(*result, "y")->shape(), testCase.ids);
        } catch (const MLModelError& error) {
            EXPECT_EQ(error.code(), MLModelError::Code::featureType);
            EXPECT_EQ(error.what(), testCase.refusal);
        }
    }
}

// Both bounds are inclusive: 2 and 8 pass, while 1 and 9, one step outside, are refused. [2, 4]
// has a good second dimension and fails on the first, whose range is 1 to 1 and is printed as a
// plain 1.
TEST(FlexibleShapeTest, RangedShapesAcceptEveryShapeInsideTheirBounds) {
    const std::string refused = ", which the model does not accept (accepted shapes: [1, 2...8]).";
    expectShapes(program(rangeAttribute), {
                                              {{1, 2}, {}, ""},
                                              {{1, 8}, {}, ""},
                                              {{1, 5}, {}, ""},
                                              {{1, 1}, {}, "The input feature \"ids\" has shape [1, 1]" + refused},
                                              {{1, 9}, {}, "The input feature \"ids\" has shape [1, 9]" + refused},
                                              {{2, 4}, {}, "The input feature \"ids\" has shape [2, 4]" + refused},
                                          });
    // 1000 passes because the second dimension has no upper bound; [3, 4] is refused for its first
    // dimension, where 3 is above 2.
    expectShapes(program(unboundedAttribute),
                 {
                     {{2, 1000}, {}, ""},
                     {{3, 4},
                      {},
                      "The input feature \"ids\" has shape [3, 4], which the model does not accept (accepted shapes: "
                      "[1...2, 2...])."},
                 });
}

// [1, 8] is in no entry, so the message calls the shape itself unacceptable. In the last case [1,
// 4] and [1, 16] are both listed, but in different entries, and the message says that the shape
// needs other companions. Checking each input on its own would let that case through.
TEST(FlexibleShapeTest, EnumeratedShapesAcceptOnlyTheirCombinations) {
    const std::string accepted = "(accepted shapes: [1, 4] | [1, 16]).";
    expectShapes(
        program(enumeratedAttribute, true),
        {
            {{1, 4}, {1, 4}, ""},
            {{1, 16}, {1, 16}, ""},
            {{1, 8}, {1, 8}, "The input feature \"ids\" has shape [1, 8], which the model does not accept " + accepted},
            {{1, 4},
             {1, 16},
             "The input feature \"ids\" has shape [1, 4], which the model accepts only together with other "
             "input shapes " +
                 accepted},
        });
}

TEST(FlexibleShapeTest, UnknownDimensionsWithoutInformationAcceptAnySizeAndDefaultsDescribeTheInput) {
    expectShapes(program(""), {{{3, 7}, {}, ""}, {{1, 1}, {}, ""}});
    TemporaryDirectory folder;
    TestBundleWriter writer(program(rangeAttribute));
    // Without a description of the input in metadata.json, the default shape
    // comes from the program.
    writer.setMetadataJson("[{\"specificationVersion\": 9}]");
    const MLModel model(writer.write(folder.path()));
    // The parameter's type is only [?, ?], so the 1 and 4 can come from nowhere but DefaultShapes.
    EXPECT_EQ(model.modelDescription().inputDescriptionsByName.at("ids").multiArrayConstraint.shape,
              (std::vector<std::int64_t>{1, 4}));
}

// Both arguments are pasted in as program text, unchecked, so a case can give a wrong number of
// dimensions, reversed bounds or a number too large for 64 signed bits.
std::string rangeInformation(const std::string& defaults, const std::string& ranges) {
    return "[FlexibleShapeInformation = tuple<tuple<string, dict<string, tensor<int32, [?]>>>, tuple<string, "
           "dict<string, list<tensor<int32, [2]>, ?>>>>(((\"DefaultShapes\", {{\"ids\", " +
           defaults + "}}), (\"RangeDims\", {{\"ids\", " + ranges + "}})))]";
}

// Only the first enumerated shape varies; the second stays [1, 16]. The entries name ids alone, so
// this goes with a program without a mask.
std::string enumeratedInformation(const std::string& defaults, const std::string& first) {
    return "[FlexibleShapeInformation = tuple<tuple<string, dict<string, tensor<int32, [?]>>>, tuple<string, "
           "dict<string, dict<string, tensor<int32, [?]>>>>>(((\"DefaultShapes\", {{\"ids\", " +
           defaults + "}}), (\"EnumeratedShapes\", {{\"0a1b2c3d\", {{\"ids\", " + first +
           "}}}, {\"4e5f6a7b\", {{\"ids\", [1, 16]}}}})))]";
}

TEST(FlexibleShapeTest, DescriptionsCarryTheRangesOrEnumeratedShapesOfEachInput) {
    using Type = MLMultiArrayShapeConstraint::Type;
    struct Case {
        std::string program;
        MLMultiArrayShapeConstraint ids;
        MLMultiArrayShapeConstraint mask;
    };
    // A constraint lists its type, its enumerated shapes and its ranges, and the type decides
    // which list is filled. A fixed dimension still has a range, {1, 1}. Without shape information
    // the constraint equals a default-constructed one.
    const Case cases[] = {
        {program(rangeAttribute), {Type::range, {}, {{1, 1}, {2, 8}}}, {}},
        {program(unboundedAttribute), {Type::range, {}, {{1, 2}, {2, std::nullopt}}}, {}},
        {program(enumeratedAttribute, true),
         {Type::enumerated, {{1, 4}, {1, 16}}, {}},
         {Type::enumerated, {{1, 4}, {1, 16}}, {}}},
        {program(""), {}, {}},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.program);
        TemporaryDirectory folder;
        const MLModel model(TestBundleWriter(testCase.program).write(folder.path()));
        const auto& inputs = model.modelDescription().inputDescriptionsByName;
        EXPECT_EQ(inputs.at("ids").multiArrayConstraint.shapeConstraint, testCase.ids);
        // `mask` in a case counts only where the model has that input; the other cases leave it
        // empty and it is not compared.
        if (inputs.count("mask") != 0) {
            EXPECT_EQ(inputs.at("mask").multiArrayConstraint.shapeConstraint, testCase.mask);
        }
    }
}

TEST(FlexibleShapeTest, MalformedInformationFailsTheLoadNamingTheInput) {
    struct Case {
        std::string attribute;
        std::string message;
    };
    // The ranges fail for different reasons: -2 is a negative lower bound, [8, 2] has its bounds
    // reversed, and -5 is a negative upper bound other than the marker -1. A single range or
    // default dimension does not match the rank of 2 that the parameter's type gives.
    const std::vector<Case> cases = {
        {"[FlexibleShapeInformation = tuple<tuple<string, dict<string, tensor<int32, [?]>>>>(((\"RangeDims\", "
         "{{\"ids\", [[1, 1, 3]]}})))]",
         "RangeDims holds a range without two bounds for the input \"ids\""},
        // 2^64-1 must not wrap to the unbounded marker.
        {rangeInformation("[1, 4]", "[[1, 1], [2, 18446744073709551615]]"),
         "gives the input \"ids\" the dimension 18446744073709551615, which is out of range"},
        {rangeInformation("[1, 4]", "[[1, 1], [-2, 8]]"), "RangeDims gives the input \"ids\" the range [-2, 8]"},
        {rangeInformation("[1, 4]", "[[1, 1], [8, 2]]"), "RangeDims gives the input \"ids\" the range [8, 2]"},
        {rangeInformation("[1, 4]", "[[1, 1], [2, -5]]"), "RangeDims gives the input \"ids\" the range [2, -5]"},
        {rangeInformation("[1, 4]", "[[2, 8]]"), "RangeDims gives the input \"ids\" 1 ranges, but it has 2 dimensions"},
        {rangeInformation("[1, -4]", "[[1, 1], [2, 8]]"),
         "DefaultShapes gives the input \"ids\" the negative dimension -4"},
        {rangeInformation("[4]", "[[1, 1], [2, 8]]"),
         "DefaultShapes gives the input \"ids\" 1 dimensions, but it has 2"},
        {enumeratedInformation("[1, 4]", "[1, -4]"),
         "EnumeratedShapes gives the input \"ids\" the negative dimension -4"},
        {enumeratedInformation("[-1, 4]", "[1, 4]"), "DefaultShapes gives the input \"ids\" the negative dimension -1"},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.attribute);
        TemporaryDirectory folder;
        TestBundleWriter writer(program(testCase.attribute));
        // Without a description in metadata.json the default shape would be
        // published as the input's shape.
        writer.setMetadataJson("[{\"specificationVersion\": 9}]");
        // The load itself must throw, before any prediction is made; the line after it runs only
        // if the model was accepted.
        try {
            MLModel model(writer.write(folder.path()));
            ADD_FAILURE() << "loaded";
        } catch (const MLModelError& error) {
            EXPECT_EQ(error.code(), MLModelError::Code::invalidModel);
            // The cases hold only the part of the message that names the list, the input and the
            // bad value, so the text around it may change.
            EXPECT_NE(std::string(error.what()).find(testCase.message), std::string::npos) << error.what();
        }
    }
    // The unbounded marker and a fixed range remain valid.
    TemporaryDirectory folder;
    // This keeps the checks above from growing too strict: 0 is a valid lower bound, equal bounds
    // are a valid range, and -1 is still allowed as an upper bound.
    EXPECT_NO_THROW(
        MLModel(TestBundleWriter(program(rangeInformation("[1, 4]", "[[1, 1], [0, -1]]"))).write(folder.path())));
}

} // namespace
} // namespace platform::coreml
