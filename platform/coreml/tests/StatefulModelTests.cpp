// Stateful models: state buffers made by makeState(), read and written by
// the program, independent per state object, reachable by name.

#include "ModelTestSupport.h"

#include "platform/coreml/MLModelError.h"
#include "platform/coreml/testing/TestBundleWriter.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>

namespace platform::coreml {
namespace {

using namespace testsupport;
using platform::coreml::testing::TestBundleWriter;
using platform::testing::TemporaryDirectory;

// "main" adds x to the state and returns the new total; "peek" returns the
// total without changing it; "scaled" keeps a state of another shape.
const char* const accumulatorProgram = R"(program(1.3)
{
    func main<ios18>(state<tensor<fp16, [2]>> total, tensor<fp32, [2]> x) {
            tensor<fp16, [2]> before = read_state(input = total)[name = string("before")];
            tensor<fp16, [2]> xh = cast(dtype = string("fp16"), x = x)[name = string("xh")];
            tensor<fp16, [2]> sum = add(x = before, y = xh)[name = string("sum")];
            write_state(data = sum, input = total)[name = string("write")];
            tensor<fp16, [2]> after = read_state(input = total)[name = string("after")];
            tensor<fp32, [2]> y = cast(dtype = string("fp32"), x = after)[name = string("y")];
        } -> (y);
    func peek<ios18>(state<tensor<fp16, [2]>> total, tensor<fp32, [1]> unused) {
            tensor<fp16, [2]> now = read_state(input = total)[name = string("now")];
            tensor<fp32, [2]> y = cast(dtype = string("fp32"), x = now)[name = string("y")];
        } -> (y);
    func scaled<ios18>(state<tensor<fp16, [3]>> total, tensor<fp32, [3]> x) {
            tensor<fp16, [3]> xh = cast(dtype = string("fp16"), x = x)[name = string("xh")];
            tensor<fp16, [3]> now = coreml_update_state(state = total, value = xh)[name = string("now")];
            tensor<fp32, [3]> y = cast(dtype = string("fp32"), x = now)[name = string("y")];
        } -> (y);
}
)";

// GoogleTest builds a new fixture object for each test, so a bundle and its folder belong to one
// test. The tests load functions of that bundle as separate MLModel objects, which lets them try a
// state from one model on another.
class StatefulModelTest : public ::testing::Test {
protected:
    // Must stay declared before bundle: members are initialised in declaration order, and the
    // initialiser of bundle writes into this folder.
    TemporaryDirectory folder;
    std::filesystem::path bundle =
        TestBundleWriter(accumulatorProgram).setDefaultFunctionName("main").write(folder.path());

    // Makes a new model at each call and names the function outright, even for main.
    MLModel load(const std::string& function = "main") const {
        MLModelConfiguration configuration;
        configuration.functionName = function;
        return MLModel(bundle, configuration);
    }

    // Runs one prediction and returns y. Under main the call changes the state, and adding zeros
    // reads the total without moving it. The length of x becomes its shape, so two values fit main
    // and three fit scaled, whose function replaces the state by x instead of summing.
    static std::vector<double> add(const MLModel& model, MLState& state, std::vector<double> x) {
        MLDictionaryFeatureProvider::Dictionary features;
        features.emplace("x", MLFeatureValue(makeArray({static_cast<std::int64_t>(x.size())}, x)));
        return valuesOf(*outputOf(*model.prediction(MLDictionaryFeatureProvider(features), state), "y"));
    }
};

TEST_F(StatefulModelTest, OneStateAccumulatesAndAFreshOneStartsAtZero) {
    const MLModel model = load();
    const auto state = model.makeState();
    EXPECT_EQ(add(model, *state, {1, 2}), (std::vector<double>{1, 2}));
    EXPECT_EQ(add(model, *state, {1, 2}), (std::vector<double>{2, 4}));
    // 2 + 0.5 = 2.5 and 4 - 4 = 0. These totals are exact in half precision, so plain equality
    // holds after the casts.
    EXPECT_EQ(add(model, *state, {0.5, -4}), (std::vector<double>{2.5, 0}));
    const auto fresh = model.makeState();
    EXPECT_EQ(add(model, *fresh, {1, 2}), (std::vector<double>{1, 2}));
}

TEST_F(StatefulModelTest, TwoStatesOnOneModelDoNotInterfere) {
    const MLModel model = load();
    const auto first = model.makeState();
    const auto second = model.makeState();
    // The calls alternate so that a buffer shared by the two states would show: first must reach 1
    // + 1 = 2 while second keeps its single 10, 20.
    add(model, *first, {1, 1});
    add(model, *second, {10, 20});
    add(model, *first, {1, 1});
    EXPECT_EQ(add(model, *first, {0, 0}), (std::vector<double>{2, 2}));
    EXPECT_EQ(add(model, *second, {0, 0}), (std::vector<double>{10, 20}));
    // The same through asynchronous predictions on two threads at once.
    MLDictionaryFeatureProvider::Dictionary features;
    features.emplace("x", MLFeatureValue(makeArray({2}, {1, 1})));
    const MLDictionaryFeatureProvider input(features);
    // A round adds 1 to both states, so 20 rounds take 2 to 22, 10 to 30 and 20 to 40. Both
    // results are awaited before the next round starts. At most one prediction per state is
    // therefore in flight, and the overlap tested is between different states.
    for (int round = 0; round < 20; ++round) {
        auto a = model.predictionAsync(input, first);
        auto b = model.predictionAsync(input, second);
        a.get();
        b.get();
    }
    EXPECT_EQ(add(model, *first, {0, 0}), (std::vector<double>{22, 22}));
    EXPECT_EQ(add(model, *second, {0, 0}), (std::vector<double>{30, 40}));
}

// Half precision steps by 2^-14 around 0.1: 0.1 * 16384 = 1638.4 rounds to 1638, and 1638 / 16384
// = 0.0999755859375. The program casts x to fp16 before it adds, so the input is rounded first,
// and adding it to zero is exact.
TEST_F(StatefulModelTest, TheStateKeepsHalfPrecision) {
    const MLModel model = load();
    const auto state = model.makeState();
    // 2049 is not an fp16 value: the state rounds it to even (2048).
    EXPECT_EQ(add(model, *state, {2049, 0.1}), (std::vector<double>{2048, 0.0999755859375}));
}

TEST_F(StatefulModelTest, BuffersAreReachedByNameAsHalfPrecisionArrays) {
    const MLModel model = load();
    const auto state = model.makeState();
    EXPECT_EQ(state->bufferNames(), (std::vector<std::string>{"total"}));
    EXPECT_EQ(model.modelDescription().stateDescriptionsByName.at("total").multiArrayConstraint.shape,
              (std::vector<std::int64_t>{2}));
    // What the callback stores must be what the next prediction reads: 10 + 1 = 11 and -3 + 1 =
    // -2. The zeros checked before the writes are the state as makeState() leaves it.
    state->withMultiArray("total", [](MLMultiArray& buffer) {
        EXPECT_EQ(buffer.dataType(), MLMultiArrayDataType::float16);
        EXPECT_EQ(buffer.shape(), (std::vector<std::int64_t>{2}));
        EXPECT_EQ(valuesOf(buffer), (std::vector<double>{0, 0}));
        buffer.setValue(0, 10);
        buffer.setValue(1, -3);
    });
    EXPECT_EQ(add(model, *state, {1, 1}), (std::vector<double>{11, -2}));
    state->withMultiArray("total", [](MLMultiArray& buffer) {
        EXPECT_EQ(valuesOf(buffer), (std::vector<double>{11, -2}));
    });
    // An unknown name must be refused without running the callback, and the error must name it.
    // ADD_FAILURE after the call catches the case where nothing is thrown; an exception of another
    // type passes this handler and fails the test as well.
    try {
        state->withMultiArray("k_cache0", [](MLMultiArray&) { ADD_FAILURE() << "ran"; });
        ADD_FAILURE() << "no error";
    } catch (const MLModelError& error) {
        EXPECT_EQ(error.code(), MLModelError::Code::featureType);
        EXPECT_NE(std::string(error.what()).find("k_cache0"), std::string::npos) << error.what();
    }
}

// The state is made and filled through main, then read through peek, which declares the same name
// and type. Getting 3, 4 from the second model shows that the totals travel with the state object.
TEST_F(StatefulModelTest, AStateServesEveryFunctionOfTheBundleThatKeepsIt) {
    const MLModel main = load();
    const MLModel peek = load("peek");
    const auto state = main.makeState();
    add(main, *state, {3, 4});
    MLDictionaryFeatureProvider::Dictionary features;
    features.emplace("unused", MLFeatureValue(makeArray({1}, {0})));
    EXPECT_EQ(valuesOf(*outputOf(*peek.prediction(MLDictionaryFeatureProvider(features), *state), "y")),
              (std::vector<double>{3, 4}));
    // coreml_update_state writes and reads back in one step.
    const MLModel scaled = load("scaled");
    // scaled needs a state of its own, since its total holds three values where main's holds two.
    const auto own = scaled.makeState();
    EXPECT_EQ(add(scaled, *own, {1, 2, 3}), (std::vector<double>{1, 2, 3}));
}

TEST_F(StatefulModelTest, PredictionsWithoutAFittingStateAreRefused) {
    const MLModel model = load();
    MLDictionaryFeatureProvider::Dictionary features;
    features.emplace("x", MLFeatureValue(makeArray({2}, {1, 1})));
    const MLDictionaryFeatureProvider input(features);
    try {
        model.prediction(input);
        ADD_FAILURE() << "predicted without a state";
    } catch (const MLModelError& error) {
        EXPECT_EQ(error.code(), MLModelError::Code::featureType);
        EXPECT_STREQ(error.what(), "The model keeps state (total); predict with a state made by makeState().");
    }
    // get() is not called, so the refusal must come from the call itself and not wait in the
    // returned result.
    EXPECT_THROW(model.predictionAsync(input), MLModelError);
    // A state of another shape under the same name does not fit.
    const auto other = load("scaled").makeState();
    try {
        model.prediction(input, *other);
        ADD_FAILURE() << "predicted with an unfit state";
    } catch (const MLModelError& error) {
        EXPECT_EQ(error.code(), MLModelError::Code::featureType);
        EXPECT_NE(std::string(error.what()).find("\"total\" of type tensor<fp16, [2]>"), std::string::npos)
            << error.what();
    }
    // The state was left as it was.
    other->withMultiArray("total", [](MLMultiArray& buffer) {
        EXPECT_EQ(valuesOf(buffer), (std::vector<double>{0, 0, 0}));
    });
}

TEST_F(StatefulModelTest, StateOperationsCheckTheirArgumentsAtLoad) {
    // Each operation breaks one rule: the first writes the fp32 x into an fp16 state of the same
    // shape, the second reads from x, which is a plain input.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"write_state(data = x, input = total)[name = string(\"w\")];", "does not fit the state"},
        {"tensor<fp16, [2]> r = read_state(input = x)[name = string(\"r\")];", "must be a state"},
    };
    for (const auto& [operation, reason] : cases) {
        SCOPED_TRACE(operation);
        TemporaryDirectory own;
        // The program returns its input x unchanged, which leaves the inserted operation as the
        // reason for a refusal. The second case names its result r but nothing uses it, so the
        // check may not depend on the value being needed.
        const std::string program = "program(1.3)\n{\n    func main<ios18>(state<tensor<fp16, [2]>> total, "
                                    "tensor<fp32, [2]> x) {\n            " +
                                    operation + "\n        } -> (x);\n}\n";
        try {
            MLModel model(TestBundleWriter(program).write(own.path()));
            ADD_FAILURE() << "loaded";
        } catch (const MLModelError& error) {
            EXPECT_NE(std::string(error.what()).find(reason), std::string::npos) << error.what();
        }
    }
}

// A cache of four rows of two values written one row per prediction at
// position "pos", the way a decoding step updates its key/value caches. The
// runtime writes such an update into the state's buffer itself; the cases
// tell apart the arrangements where it may from those where another reader
// still needs the contents as they were.
TEST(StatefulCacheUpdateTest, ARowWrittenIntoTheCacheLandsWhereEveryReaderExpectsIt) {
    const std::string head = "state<tensor<fp16, [4, 2]>> cache, tensor<fp32, [1, 2]> row, tensor<int32, [1]> pos";
    // The bounds of the written row come from a run-time input: pos = 2 gives b = (2, 0) and e =
    // (2 + 1, 2), ends excluded, which is row 2 across both columns. old is read in this piece
    // because slice and oldSum refer to it, so update has to come first in a body.
    const std::string update =
        line("tensor<int32, [1]> zero = const()[name = string(\"zero\"), val = tensor<int32, [1]>([0])];") +
        line("tensor<int32, [1]> two = const()[name = string(\"two\"), val = tensor<int32, [1]>([2])];") +
        line("tensor<int32, [1]> next = add(x = pos, y = int32(1))[name = string(\"next\")];") +
        line("tensor<int32, [2]> b = concat(axis = int32(0), values = (pos, zero))[name = string(\"b\")];") +
        line("tensor<int32, [2]> e = concat(axis = int32(0), values = (next, two))[name = string(\"e\")];") +
        line("tensor<fp16, [1, 2]> rh = cast(dtype = string(\"fp16\"), x = row)[name = string(\"rh\")];") +
        line("tensor<fp16, [4, 2]> old = read_state(input = cache)[name = string(\"old\")];");
    // By its meaning this yields a new value and leaves old and the state alone; the state changes
    // only at the write_state or coreml_update_state that follows.
    const std::string slice =
        line("tensor<fp16, [4, 2]> new = slice_update(begin = b, end = e, update = rh, x = old)[name = "
             "string(\"new\")];");
    const std::string write = line("write_state(data = new, input = cache)[name = string(\"w\")];");
    const std::string castNew = line("tensor<fp32, [4, 2]> y = cast(dtype = string(\"fp32\"), x = new)[name = string(\"y\")];");
    // Reads through the state and not through new, so y shows what the write left in the buffer.
    const std::string readAgain =
        line("tensor<fp16, [4, 2]> again = read_state(input = cache)[name = string(\"again\")];") +
        line("tensor<fp32, [4, 2]> y = cast(dtype = string(\"fp32\"), x = again)[name = string(\"y\")];");
    // A second reader of old, which must see the cache without the new row. Summing over axis 0
    // leaves one total per column.
    const std::string oldSum =
        line("tensor<fp16, [2]> s16 = reduce_sum(axes = tensor<int32, [1]>([0]), keep_dims = bool(false), x = old)"
             "[name = string(\"s16\")];") +
        line("tensor<fp32, [2]> extra = cast(dtype = string(\"fp32\"), x = s16)[name = string(\"extra\")];");
    // Goes between slice_update and write_state, so this read must still return the former
    // contents: a row already put into the state's buffer would show in the sums. It defines s16
    // and extra as oldSum does, so a body can hold only one of the two.
    const std::string peek =
        line("tensor<fp16, [4, 2]> seen = read_state(input = cache)[name = string(\"seen\")];") +
        line("tensor<fp16, [2]> s16 = reduce_sum(axes = tensor<int32, [1]>([0]), keep_dims = bool(false), x = seen)"
             "[name = string(\"s16\")];") +
        line("tensor<fp32, [2]> extra = cast(dtype = string(\"fp32\"), x = s16)[name = string(\"extra\")];");
    const std::string updateAndRead =
        line("tensor<fp16, [4, 2]> now = coreml_update_state(state = cache, value = new)[name = string(\"now\")];") +
        line("tensor<fp32, [4, 2]> y = cast(dtype = string(\"fp32\"), x = now)[name = string(\"y\")];");
    struct Case {
        std::string name;
        std::string body;
        bool extra; // "extra": the column sums of the cache before this row
    };
    // The order of the pieces is what is tested. In the first three bodies only slice_update uses
    // the former contents; the last two also return their column sums, which come out wrong if the
    // row reaches the buffer too early.
    const std::vector<Case> cases = {
        {"the updated value read on", update + slice + write + castNew, false},
        {"the state read again after the write", update + slice + write + readAgain, false},
        {"coreml_update_state", update + slice + updateAndRead, false},
        {"the value read also summed", update + oldSum + slice + write + castNew, true},
        {"the state read between update and write", update + slice + peek + write + castNew, true},
    };
    // Values fp16 holds exactly, so every arrangement gives the same.
    const std::vector<std::vector<double>> rows = {{1, 2}, {0.25, -3}, {4, 0.5}};
    // Each arrangement gets its own bundle, model and state and then the same three predictions,
    // so the expected caches do not differ between cases.
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        TemporaryDirectory folder;
        const MLModel model(TestBundleWriter(singleFunctionProgram(head, testCase.body, testCase.extra ? "y, extra" : "y",
                                                                   "ios18"))
                                .write(folder.path()));
        const auto state = model.makeState();
        // Mirror of the state, row by row: row r sits at indices 2 * r and 2 * r + 1.
        std::vector<double> cache(8, 0.0);
        for (std::size_t step = 0; step < rows.size(); ++step) {
            MLDictionaryFeatureProvider::Dictionary features;
            features.emplace("row", MLFeatureValue(makeArray({1, 2}, rows[step])));
            features.emplace("pos", MLFeatureValue(makeArray({1}, {static_cast<double>(step + 1)},
                                                             MLMultiArrayDataType::int32)));
            // Must be taken before the mirror is updated, since extra describes the cache without
            // this row. At step 2 the cache holds 1, 2 and 0.25, -3, so the sums are 1.25 and -1.
            const std::vector<double> sums = {cache[0] + cache[2] + cache[4] + cache[6],
                                              cache[1] + cache[3] + cache[5] + cache[7]};
            // The position is step + 1, so step 0 writes indices 2 and 3, and row 0 stays zero
            // throughout.
            cache[2 * (step + 1)] = rows[step][0];
            cache[2 * (step + 1) + 1] = rows[step][1];
            const auto result = model.prediction(MLDictionaryFeatureProvider(features), *state);
            EXPECT_EQ(valuesOf(*outputOf(*result, "y")), cache) << "step " << step;
            if (testCase.extra) {
                EXPECT_EQ(valuesOf(*outputOf(*result, "extra")), sums) << "step " << step;
            }
        }
        state->withMultiArray("cache", [&](MLMultiArray& buffer) { EXPECT_EQ(valuesOf(buffer), cache); });
    }
}

// Written in place, the updated cache reads back as the state keeps it:
// rounded to half precision, as the next prediction would read it.
TEST(StatefulCacheUpdateTest, TheUpdatedCacheReadsBackAsTheStateKeepsIt) {
    TemporaryDirectory folder;
    // The constant bounds (1, 0) to (2, 2) select row 1. y is cast from new and not from a second
    // read, so it would reveal a value held with more precision than the fp16 state.
    const std::string body =
        line("tensor<int32, [2]> b = const()[name = string(\"b\"), val = tensor<int32, [2]>([1, 0])];") +
        line("tensor<int32, [2]> e = const()[name = string(\"e\"), val = tensor<int32, [2]>([2, 2])];") +
        line("tensor<fp16, [1, 2]> rh = cast(dtype = string(\"fp16\"), x = row)[name = string(\"rh\")];") +
        line("tensor<fp16, [4, 2]> old = read_state(input = cache)[name = string(\"old\")];") +
        line("tensor<fp16, [4, 2]> new = slice_update(begin = b, end = e, update = rh, x = old)[name = "
             "string(\"new\")];") +
        line("write_state(data = new, input = cache)[name = string(\"w\")];") +
        line("tensor<fp32, [4, 2]> y = cast(dtype = string(\"fp32\"), x = new)[name = string(\"y\")];");
    const MLModel model(TestBundleWriter(singleFunctionProgram("state<tensor<fp16, [4, 2]>> cache, tensor<fp32, [1, 2]> row",
                                                               body, "y", "ios18"))
                            .write(folder.path()));
    const auto state = model.makeState();
    MLDictionaryFeatureProvider::Dictionary features;
    features.emplace("row", MLFeatureValue(makeArray({1, 2}, {1.0 / 3.0, 2049})));
    const auto result = model.prediction(MLDictionaryFeatureProvider(features), *state);
    // Around 1 / 3 fp16 steps by 2^-12: 4096 / 3 = 1365.33 rounds to 1365, and 1365 / 4096 =
    // 0.333251953125. 2049 lies midway between 2048 and 2050 and goes to 2048, whose significand
    // is even.
    const std::vector<double> kept = {0, 0, 0.333251953125, 2048, 0, 0, 0, 0};
    EXPECT_EQ(valuesOf(*outputOf(*result, "y")), kept);
    state->withMultiArray("cache", [&](MLMultiArray& buffer) { EXPECT_EQ(valuesOf(buffer), kept); });
}

// The state buffer is made in the shape metadata.json describes: one that
// contradicts the program is refused at load, and one no memory holds fails
// makeState with the runtime's own error.
TEST(StatefulModelDescriptionTest, DescribedStatesMustFitTheProgramAndMemory) {
    // The leading ? leaves the number of rows open, so the program alone cannot size the buffer
    // and the description has to supply it.
    const std::string program = "program(1.3)\n{\n    func main<ios18>(state<tensor<fp16, [?, 2]>> total, "
                                "tensor<fp32, [2]> x) {\n"
                                "            tensor<fp16, [?, 2]> now = read_state(input = total)[name = "
                                "string(\"now\")];\n"
                                "            tensor<fp32, [?, 2]> y = cast(dtype = string(\"fp32\"), x = now)[name = "
                                "string(\"y\")];\n"
                                "        } -> (y);\n}\n";
    // A case expects a refusal at load, a refusal in makeState(), or a state of the given shape.
    // An empty text stands for no refusal at that stage, and shape is compared only when both
    // stages succeed.
    struct Case {
        std::string described; // the state's entry in stateSchema
        std::string loadRefusal;
        std::string makeStateRefusal;
        std::vector<std::int64_t> shape;
    };
    // [3, 2] fills the open dimension with 3. The next three disagree with the program in the
    // second dimension, in rank (although 6 = 3 * 2) and in element type. The last agrees with [?,
    // 2] and so loads, but it asks for 2^62 * 2 values of 2 bytes, or 2^64 bytes, one more than an
    // unsigned 64-bit count can express.
    const std::vector<Case> cases = {
        {R"("dataType": "Float16", "shape": "[3, 2]")", "", "", {3, 2}},
        {R"("dataType": "Float16", "shape": "[3, 4]")",
         "metadata.json describes the state \"total\" as Float16 [3, 4], but the program declares "
         "tensor<fp16, [?, 2]>",
         "",
         {}},
        {R"("dataType": "Float16", "shape": "[6]")", "the state \"total\" as Float16 [6]", "", {}},
        {R"("dataType": "Float32", "shape": "[3, 2]")", "the state \"total\" as Float32 [3, 2]", "", {}},
        {R"("dataType": "Float16", "shape": "[4611686018427387904, 2]")",
         "",
         "Cannot make the state buffer \"total\"",
         {}},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.described);
        TemporaryDirectory folder;
        TestBundleWriter writer(program);
        writer.setMetadataJson(R"([{"specificationVersion": 9, "stateSchema": [{"name": "total", "type": "State", )" +
                               testCase.described + "}]}]");
        const std::filesystem::path bundle = writer.write(folder.path());
        // Declared outside the try so that the model outlives it and makeState() gets error checks
        // of its own.
        std::optional<MLModel> model;
        try {
            model.emplace(bundle);
            EXPECT_EQ(testCase.loadRefusal, "") << "loaded";
        } catch (const MLModelError& error) {
            EXPECT_EQ(error.code(), MLModelError::Code::invalidModel);
            // Needed beside the search below: an empty text is found in any message, so without
            // this check an unexpected refusal would pass.
            EXPECT_NE(testCase.loadRefusal, "") << error.what();
            EXPECT_NE(std::string(error.what()).find(testCase.loadRefusal), std::string::npos) << error.what();
        }
        if (!model) continue;
        try {
            // For the oversized shape this must throw MLModelError. An allocation error of another
            // type would get past the handler and fail the test.
            const auto state = model->makeState();
            EXPECT_EQ(testCase.makeStateRefusal, "") << "made a state";
            state->withMultiArray("total", [&](MLMultiArray& buffer) { EXPECT_EQ(buffer.shape(), testCase.shape); });
        } catch (const MLModelError& error) {
            EXPECT_NE(testCase.makeStateRefusal, "") << error.what();
            EXPECT_NE(std::string(error.what()).find(testCase.makeStateRefusal), std::string::npos) << error.what();
        }
    }
}

} // namespace
} // namespace platform::coreml
