// Hostile or damaged program text must fail cleanly: a typed error, never a
// crash, a hang or an escaped exception of another kind.

#include "platform/coreml/MLModelError.h"
#include "platform/coreml/program/MilParser.h"
#include "platform/coreml/program/ProgramLoader.h"
#include "platform/coreml/testing/TestBundleWriter.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>

namespace platform::coreml::program {
namespace {

using platform::coreml::testing::TestBundleWriter;
using platform::coreml::testing::WeightDataType;
using platform::testing::TemporaryDirectory;

// The shapes depend on each other: x [2, 4] times the [3, 4] weight gives h [2, 3], which is
// transposed to [3, 2], split into two columns and joined again in swapped order as j. i picks two
// of j's three rows, and the slice keeps column 1 as a [2] vector. A change to one shape has to be
// carried through the lines after it and into the sizes the first test expects.
const char* const sampleProgram = R"(program(1.3)
[buildInfo = dict<string, string>({{"coremlc-version", "3500.2.1"}})]
{
    func main<ios17>(tensor<fp32, [2, 4]> x, tensor<int32, [2]> i) [FlexibleShapeInformation = tuple<tuple<string, dict<string, tensor<int32, [?]>>>>((("DefaultShapes", {{"x", [2, 4]}})))] {
            tensor<fp16, [3, 4]> w = const()[name = string("w"), val = {{w}}];
            tensor<fp16, [3]> b = const()[name = string("b"), val = tensor<fp16, [3]>([0x1p-1, -0x1.8p+0, inf])];
            tensor<fp32, [2, 3]> h = linear(bias = b, weight = w, x = x)[name = string("h")];
            tensor<int32, [2]> p = const()[name = string("p"), val = tensor<int32, [2]>([1, 0])];
            tensor<fp32, [3, 2]> t = transpose(perm = p, x = h)[name = string("t")];
            tensor<fp32, [3, 2]> s = softmax(axis = int32(-1), x = t)[name = string("s")];
            tensor<fp32, [3, 1]> a, tensor<fp32, [3, 1]> c = split(axis = int32(1), num_splits = int32(2), x = s)[name = string("split")];
            tensor<fp32, [3, 2]> j = concat(axis = int32(1), interleave = bool(false), values = (c, a))[name = string("j")];
            tensor<fp32, [2, 2]> g = gather(axis = int32(0), indices = i, x = j)[name = string("g")];
            tensor<bool, [2]> m = const()[name = string("m"), val = tensor<bool, [2]>([true, false])];
            tensor<fp32, [2]> y = slice_by_index(begin = tensor<int32, [2]>([0, 1]), end = tensor<int32, [2]>([2, 2]), squeeze_mask = tensor<bool, [2]>([false, true]), x = g)[name = string("y")];
            tensor<fp32, [?]> r = reshape(shape = tensor<int32, [1]>([-1]), x = y)[name = string("r")];
        } -> (r, j);
}
)";

// The bundle lies inside folder, so a Sample has to stay alive for as long as programs are
// compiled against its path.
struct Sample {
    TemporaryDirectory folder;
    std::filesystem::path bundle;
    std::string text;

    Sample() {
        TestBundleWriter writer(sampleProgram);
        writer.addWeight("w", WeightDataType::fp16, {3, 4}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
        bundle = writer.write(folder.path());
        // The text comes from the writer, not from sampleProgram, because the constant w there is
        // still a placeholder for the weight added above.
        text = writer.programText();
    }
};

// How far a text got: refused while parsing, refused after parsing with a typed error, finished
// without an error, or stopped by an exception outside the typed ones, which is the one outcome
// the tests reject.
enum class Reached { parseError, loadError, ran, escaped };

// Parses, loads and, where the inputs are small, runs a program text.
Reached exercise(const std::string& text, const std::filesystem::path& bundle, std::string& failure) {
    // Tells an MLModelError thrown by the parser from one thrown later by compiling or running,
    // since both arrive at the same handler.
    bool parsed = false;
    try {
        const MilProgram program = parseMilProgram(text);
        parsed = true;
        for (const auto& function : program.functions) {
            const auto compiled = compileFunction(program, function.name, bundle);
            std::vector<at::Tensor> inputs;
            for (const auto& input : compiled->inputs) {
                std::vector<std::int64_t> shape;
                // A dimension of unknown size is negative in the type and is given the size 2
                // here, so [?, 4] is fed as [2, 4].
                for (const auto dim : input.type.shape) shape.push_back(dim < 0 ? 2 : dim);
                const auto count = elementCount(shape);
                // A mutated shape can ask for an enormous input. Without a count, or above 4096
                // elements, the function is compiled but not run, the functions after it are not
                // looked at, and the text still counts as ran. A [64, 64] input is exactly 4096
                // and does run.
                if (!count || *count > 4096) return Reached::ran;
                // Zeros are also valid row numbers for the sample's gather, so an unharmed program
                // gets through its run.
                inputs.push_back(at::zeros(shape, at::TensorOptions().dtype(computeType(input.type.dataType))));
            }
            compiled->run(std::move(inputs));
        }
    } catch (const MilSyntaxError&) {
        return Reached::parseError;
    } catch (const MLModelError&) {
        return parsed ? Reached::loadError : Reached::parseError;
    } catch (const std::exception& error) {
        // The typed handlers come first, so only other exceptions get here. The message is filled
        // in on this path alone.
        failure = error.what();
        return Reached::escaped;
    }
    return Reached::ran;
}

TEST(ProgramRobustnessTest, TheSampleProgramLoadsAndRuns) {
    const Sample sample;
    const MilProgram program = parseMilProgram(sample.text);
    const auto compiled = compileFunction(program, "main", sample.bundle);
    // The indices 1 and 0 are rows of j. Outputs come back in the order the program returns them,
    // r and then j. Only sizes are checked: the inf in b makes the last row of t infinite, where a
    // softmax has no defined value.
    const auto outputs = compiled->run({at::ones({2, 4}), at::tensor({1, 0}, at::kInt)});
    ASSERT_EQ(outputs.size(), 2u);
    EXPECT_EQ(outputs[0].sizes(), at::IntArrayRef({2}));
    EXPECT_EQ(outputs[1].sizes(), at::IntArrayRef({3, 2}));
}

TEST(ProgramRobustnessTest, EveryTruncationFailsCleanly) {
    const Sample sample;
    // Writing the bound as length + 1 avoids the wrap-around that size() - 1 would have on an
    // empty text. Length 0, the empty program, is tested as well.
    for (std::size_t length = 0; length + 1 < sample.text.size(); ++length) {
        const std::string truncated = sample.text.substr(0, length);
        // Only trailing white space may be cut from a complete program.
        if (truncated.find_last_not_of(" \n") == sample.text.find_last_not_of(" \n")) continue;
        // Only the parser runs here. The program's last character that is not white space is its
        // closing brace, so each prefix that gets this far is incomplete, whether the cut falls
        // inside a number, a string or a list.
        EXPECT_THROW(parseMilProgram(truncated), MilSyntaxError) << "length " << length;
    }
}

TEST(ProgramRobustnessTest, RandomMutationsFailCleanly) {
    const Sample sample;
    // The fixed seed brings a failing iteration back on a rerun of the same build. Draws are taken
    // in sequence, so a higher iteration count repeats the earlier mutations first and then adds
    // new ones.
    std::mt19937 generator(20240611);
    int iterations = 3000;
    // Text that is not a number reads as 0 and is raised to 1. The checks after the loop want at
    // least one load error and one run, so a very small count cannot meet them.
    if (const char* configured = std::getenv("VELMORA_FUZZ_ITERATIONS"))
        iterations = std::max(1, std::atoi(configured));
    // Inserted whole at any position, even in the middle of a word. Besides single tokens there
    // are oversized numbers and shapes, blob references, and calls that use the sample's own
    // names, such as x and a.
    const std::vector<std::string> fragments{
        "(",
        ")",
        "[",
        "]",
        "{",
        "}",
        "<",
        ">",
        ",",
        ";",
        "=",
        "->",
        "?",
        "-",
        "0",
        "-1",
        "99999999999",
        "0x1p+0",
        "inf",
        "nan",
        "\"",
        "tensor<fp32, [",
        "fp16",
        "int32",
        "bool",
        "state<",
        "BLOBFILE",
        "uint64(64)",
        "uint64(999999)",
        "string(\"x\")",
        "x",
        "h",
        "values = (a, a, a)",
        "axis = int32(7)",
        "[?, ?]",
        "[0]",
        "[-1, 1]",
        "const()",
        "relu(x = x)",
        "tensor<fp32, [4294967296, 4294967296]>",
        "\n",
    };
    // Several of these lie at or beyond the limits of 32-bit integers: 2147483648 is one more than
    // int32 can hold.
    const std::vector<std::string> numbers{"0", "1",     "2",          "3",          "4",
                                           "7", "65535", "2147483648", "4294967295", "99999999999"};
    // Names, types and operations of the language. Swapping one for another often leaves the
    // syntax whole, so the error has to be found by the loader and not the parser.
    const std::vector<std::string> words{"x",      "i",      "w",    "b",      "h",      "p",      "t",    "s",
                                         "a",      "c",      "j",    "g",      "m",      "y",      "r",    "fp16",
                                         "fp32",   "int32",  "bool", "uint8",  "string", "tensor", "relu", "linear",
                                         "concat", "gather", "axis", "values", "perm",   "true",   "false"};
    std::size_t changed = 0;
    std::map<Reached, int> reached;
    for (int iteration = 0; iteration < iterations; ++iteration) {
        std::string text = sample.text;
        // One to three edits, each applied to the result of the one before.
        const int edits = 1 + static_cast<int>(generator() % 3);
        for (int edit = 0; edit < edits; ++edit) {
            // The position may equal the size, which lets insertions append. Flipping a byte
            // therefore needs its own bounds check, while erase accepts that position and removes
            // nothing.
            const std::size_t at = generator() % (text.size() + 1);
            switch (generator() % 7) {
            case 0: // flip a byte
                if (at < text.size()) text[at] = static_cast<char>(generator() % 256);
                break;
            case 1: // delete a range
                text.erase(at, generator() % 16);
                break;
            case 2: // duplicate a range
                // substr makes a copy before the insertion moves anything, and shortens a range
                // that runs past the end. The modulus cannot be zero: at most two earlier edits,
                // each deleting up to 15 characters, cannot empty the sample.
                text.insert(at, text.substr(generator() % text.size(), generator() % 24));
                break;
            case 3:   // replace a number with an awkward one
            case 4: { // replace a word with another word of the program
                // Both case labels run the same code, and this draw decides between number and
                // word. In number mode the digits inside a word count too, so the 32 of fp32 can
                // be replaced.
                const bool number = generator() % 2 == 0;
                // The cast matters because a flipped byte may be negative as a char, which the
                // character functions do not accept.
                auto isPart = [number](char c) {
                    return number ? (std::isdigit(static_cast<unsigned char>(c)) != 0)
                                  : (std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_');
                };
                // The search only goes forward. If it starts inside a word, only the rest is
                // replaced: from the second c of concat, relu gives conrelu.
                std::size_t start = at;
                while (start < text.size() && !isPart(text[start])) ++start;
                std::size_t end = start;
                while (end < text.size() && isPart(text[end])) ++end;
                // Nothing suitable lies between the position and the end, so this edit changes
                // nothing.
                if (start == end) break;
                text.replace(start, end - start,
                             number ? numbers[generator() % numbers.size()] : words[generator() % words.size()]);
                break;
            }
            // Takes the draws 5 and 6, which makes an insertion twice as likely as a flip, a
            // deletion or a duplication.
            default: // insert a fragment of the language
                text.insert(at, fragments[generator() % fragments.size()]);
                break;
            }
        }
        // An edit can leave the text as it was, for instance by deleting zero characters or
        // replacing a word with itself.
        changed += text != sample.text;
        std::string failure;
        const Reached outcome = exercise(text, sample.bundle, failure);
        ++reached[outcome];
        if (outcome == Reached::escaped) {
            // The whole text is printed, so the failure can be replayed without the generator. The
            // loop then stops at this first escape.
            ADD_FAILURE() << "iteration " << iteration << ": " << failure << "\n" << text;
            break;
        }
    }
    // Guards against a mutator that mostly does nothing: with 3000 iterations, at least 1501 texts
    // must differ from the sample.
    EXPECT_GT(changed, static_cast<std::size_t>(iterations / 2));
    // The mutations reach every stage, not just the parser's first checks.
    EXPECT_GT(reached[Reached::loadError], 0);
    EXPECT_GT(reached[Reached::ran], 0);
    std::printf("mutations: %d parse errors, %d load errors, %d ran\n", reached[Reached::parseError],
                reached[Reached::loadError], reached[Reached::ran]);
}

} // namespace
} // namespace platform::coreml::program
