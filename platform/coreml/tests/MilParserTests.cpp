/*
 * Feeds program text to the parser and checks the tree it returns, or the error it throws. One
 * large literal packs many constructs together and is examined operation by operation; a second
 * covers the older spelling of scalars and the number forms. The failure tests require a syntax
 * error that carries the right line and reason, and a refusal of extreme nesting. Only parsing is
 * exercised: nothing is executed and no weight file is read.
 */
#include "platform/coreml/program/MilParser.h"

#include <gtest/gtest.h>

#include <cmath>

namespace platform::coreml::program {
namespace {

// The text has to be well formed, not meaningful: names such as one, two, flag and limit are used
// without being defined, and the parser accepts that. The tests depend on its layout, as
// operations are found by position and one is checked by line number, so inserting a line or an
// operation means updating the expectations.
const char* const programWithEverything = R"(program(1.3)
[buildInfo = dict<string, string>({{"coremlc-version", "3500.2.1"}, {"coremltools-version", "8.1"}})]
{
    func main<ios18>(tensor<int32, [1, ?]> ids, state<tensor<fp16, [2, 4]>> cache, tensor<fp32, [4, 8]> v) [FlexibleShapeInformation = tuple<tuple<string, dict<string, tensor<int32, [?]>>>, tuple<string, dict<string, list<tensor<int32, [2]>, ?>>>>((("DefaultShapes", {{"ids", [1, 16]}}), ("RangeDims", {{"ids", [[1, 1], [1, 512]]}})))] {
            tensor<int32, [3]> perm = const()[name = string("perm"), val = tensor<int32, [3]>([0, 2, 1])];
            fp16 scale = const()[name = string("scale"), val = fp16(-0x1.6ap-3)];
            tensor<fp16, [2, 2]> w = const()[name = string("w"), val = tensor<fp16, [2, 2]>(BLOBFILE(path = string("@model_path/weights/weight.bin"), offset = uint64(64)))];
            tensor<fp32, [4, 4]> a, tensor<fp32, [4, 4]> b = split(axis = one, num_splits = two, x = v)[name = string("split")];
            tensor<fp32, [8, 8]> c = concat(axis = zero, interleave = no, values = (a, b))[name = string("c")];
            tensor<fp32, [8, 8]> d = concat(axis = zero, interleave = no, values = c)[name = string("d")];
            write_state(data = w, input = cache)[name = string("write")];
            tensor<fp32, [8]> picked = cond(pred = flag)[name = string("picked")]
                {
                    tensor<fp32, [8]> a1 = mul(x = v, y = two)[name = string("a1")];
                } -> (a1)
                {
                    tensor<fp32, [8]> b1 = sub(x = v, y = two)[name = string("b1")];
                } -> (b1);
            tensor<int32, [1]> s, tensor<fp32, [4, 8]> acc = while_loop(loop_vars = (s0, v))[name = string("loop")]
                (tensor<int32, [1]> s_c, tensor<fp32, [4, 8]> acc_c) {
                    tensor<bool, [1]> go = less(x = s_c, y = limit)[name = string("go")];
                } -> (go)
                (tensor<int32, [1]> s_b, tensor<fp32, [4, 8]> acc_b) {
                    tensor<int32, [1]> s_n = add(x = s_b, y = one)[name = string("s_n")];
                } -> (s_n, acc_b);
        } -> (d, picked);
    func other<ios17>() {
        } -> ();
})";

TEST(MilParserTest, ReadsEveryConstructOfTheGrammar) {
    const MilProgram program = parseMilProgram(programWithEverything);
    EXPECT_EQ(program.version, "1.3");
    ASSERT_EQ(program.functions.size(), 2u);
    // A reference into program, which therefore has to stay alive for the rest of the test.
    const MilFunction& main = program.functions[0];
    EXPECT_EQ(main.name, "main");
    EXPECT_EQ(main.opset, "ios18");
    ASSERT_EQ(main.inputs.size(), 3u);
    // The ? in [1, ?] becomes the unknownDimension marker, so the rank is still known to be 2.
    EXPECT_EQ(main.inputs[0].type.shape, (std::vector<std::int64_t>{1, unknownDimension}));
    EXPECT_EQ(main.inputs[1].type.kind, MilType::Kind::state);
    // A state reports the element type of the tensor it wraps.
    EXPECT_EQ(main.inputs[1].type.dataType, MilDataType::fp16);
    ASSERT_EQ(main.attributes.size(), 1u);
    EXPECT_EQ(main.attributes[0].name, "FlexibleShapeInformation");
    EXPECT_EQ(main.body.outputs, (std::vector<std::string>{"d", "picked"}));

    const auto& ops = main.body.operations;
    // Counts top-level operations only; those inside the blocks of cond and while_loop belong to
    // their blocks.
    ASSERT_EQ(ops.size(), 9u);
    EXPECT_EQ(ops[0].attribute("val")->value.type.shape, (std::vector<std::int64_t>{3}));
    // Hexadecimal floats are exact: 0x1.6a is 1.4140625, and p-3 divides it by 8, giving
    // -0.1767578125. The scalar is held as a double although its declared type is fp16.
    EXPECT_EQ(std::get<double>(ops[1].attribute("val")->value.value.scalar), -0x1.6ap-3);
    // A bare fp16 is a scalar, expressed as an empty shape.
    EXPECT_EQ(ops[1].outputs[0].type.shape.size(), 0u);
    // The parser records where the blob lies, here offset 64, and does not load it.
    EXPECT_EQ(ops[2].attribute("val")->value.value.kind, MilValue::Kind::blob);
    EXPECT_EQ(ops[2].attribute("val")->value.value.blob.offset, 64u);
    EXPECT_EQ(ops[3].outputs.size(), 2u);
    // The parentheses decide: (a, b) is a tuple of two items, whereas the bare c in the next
    // operation is not a tuple, although both are given to the same argument.
    EXPECT_TRUE(ops[4].argument("values")->isTuple);
    EXPECT_EQ(ops[4].argument("values")->items.size(), 2u);
    EXPECT_FALSE(ops[5].argument("values")->isTuple);
    // write_state stands without an output list or an equals sign, so the parser has to tell an
    // operation's type from the type of an output.
    EXPECT_TRUE(ops[6].outputs.empty());
    EXPECT_EQ(ops[6].type, "write_state");
    ASSERT_EQ(ops[7].blocks.size(), 2u);
    EXPECT_EQ(ops[7].blocks[1].outputs, (std::vector<std::string>{"b1"}));
    // The first block is the condition and the second the body. The body returns s_n and its own
    // input acc_b, so a block may pass an input straight through.
    ASSERT_EQ(ops[8].blocks.size(), 2u);
    EXPECT_EQ(ops[8].blocks[0].inputs.size(), 2u);
    EXPECT_EQ(ops[8].blocks[1].outputs, (std::vector<std::string>{"s_n", "acc_b"}));
    // Lines count from 1 at program(1.3), and a multi-line operation reports the line it starts
    // on, not the one where its last block ends.
    EXPECT_EQ(ops[8].line, 19);
    EXPECT_TRUE(program.functions[1].inputs.empty());
}

// In this spelling a scalar is a tensor with an empty shape, such as tensor<int32, []>, and the
// build information and name attributes use it too.
TEST(MilParserTest, AcceptsTheOlderScalarSpellingAndEveryNumberForm) {
    const MilProgram program = parseMilProgram(R"(program(1.0)
[buildInfo = dict<tensor<string, []>, tensor<string, []>>({{"coremlc-version", "3402.4.1"}})]
{
    func main<ios17>(tensor<fp32, [1, 16]> x) {
            tensor<int32, []> ax = const()[name = tensor<string, []>("ax"), val = tensor<int32, []>(-1)];
            tensor<fp32, [7]> k = const()[name = tensor<string, []>("k"), val = tensor<fp32, [7]>([0x0p+0, -0x0p+0, inf, -inf, nan, 1.5e-3, 0x1.8p1])];
            tensor<string, []> s = const()[name = tensor<string, []>("s"), val = tensor<string, []>("say \"hi\" \\ ok")];
            tensor<fp32, [1, 16]> y = softmax(axis = ax, x = x)[name = tensor<string, []>("y")];
        } -> (y);
})");
    const auto& ops = program.functions[0].body.operations;
    // An int32 literal is held as a 64-bit integer, so reading the variant as another type would
    // throw.
    EXPECT_EQ(std::get<std::int64_t>(ops[0].attribute("val")->value.value.scalar), -1);
    const auto& values = ops[1].attribute("val")->value.value.elements;
    ASSERT_EQ(values.size(), 7u);
    // -0.0 compares equal to 0.0, so only the sign bit shows that the minus was kept.
    EXPECT_TRUE(std::signbit(std::get<double>(values[1].scalar)));
    EXPECT_TRUE(std::isinf(std::get<double>(values[2].scalar)));
    EXPECT_LT(std::get<double>(values[3].scalar), 0);
    EXPECT_TRUE(std::isnan(std::get<double>(values[4].scalar)));
    EXPECT_EQ(std::get<double>(values[5].scalar), 1.5e-3);
    // 0x1.8 is 1.5, and p1 doubles it to 3.
    EXPECT_EQ(std::get<double>(values[6].scalar), 3.0);
    EXPECT_EQ(std::get<std::string>(ops[2].attribute("val")->value.value.scalar), "say \"hi\" \\ ok");
}

TEST(MilParserTest, IllFormedTextFailsWithTheLineAndTheReason) {
    struct Case {
        const char* text;
        int line;
        const char* reason;
    };
    const std::vector<Case> cases{
        {"program(1.3)\n{\n    func main<ios18>(tensor<fp32, [1]> x) {\n    } -> (x)\n}", 5, "expected ';'"},
        {"program(1.3)\n{\n  func main<ios18>(tensor<fp33, [1]> x) {\n  } -> (x);\n}", 3, "expected an element type"},
        {"program(1.3)\n{\n  func main<ios18>(tensor<fp32, [1]> x) {\n    tensor<fp32, [2]> c = "
         "const()[val = tensor<fp32, [2]>([1])];\n  } -> (c);\n}",
         4, "holds 1 elements"},
        {"program(1.3)\n{\n  func main<ios18>() {\n    string s = const()[val = string(\"open\n  } -> ();\n}", 4,
         "unterminated string"},
        {"program(1.3)\n{\n  func main<ios18>() {\n    int32 a = const()[val = int32(99999999999999999999)];\n"
         "  } -> ();\n}",
         4, "integer out of range"},
        {"program(1.3)\n{\n  func main<ios18>() {\n  } -> ();\n} trailing", 5, "expected end of text"},
        {"program(1.3)\n{\n  func main<ios18>() {\n    $\n  } -> ();\n}", 4, "unexpected character '$'"},
    };
    for (const auto& testCase : cases) {
        try {
            parseMilProgram(testCase.text);
            // Reached only when nothing was thrown. An exception of another type is not caught
            // here, and gtest reports it as a failure.
            ADD_FAILURE() << "parsed: " << testCase.text;
        } catch (const MilSyntaxError& error) {
            EXPECT_EQ(error.line(), testCase.line) << error.what();
            // Looks for the reason as a substring, so the message may hold other text around it.
            EXPECT_NE(std::string(error.what()).find(testCase.reason), std::string::npos) << error.what();
        }
    }
}

TEST(MilParserTest, DeepNestingIsRefusedInsteadOfExhaustingTheStack) {
    // The brackets are never closed, so the text is ill formed at any depth. What matters is that
    // the parser gives up with an exception: recursing 100000 levels could overflow the stack,
    // which cannot be caught and would end the whole test program.
    std::string nested(100000, '[');
    const std::string text = "program(1.3)\n{\n  func main<ios18>() {\n    tensor<fp32, [1]> c = const()[val = "
                             "tensor<fp32, [1]>(" +
                             nested + ")];\n  } -> ();\n}";
    EXPECT_THROW(parseMilProgram(text), MilSyntaxError);
}

} // namespace
} // namespace platform::coreml::program
