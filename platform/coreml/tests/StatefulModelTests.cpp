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

class StatefulModelTest : public ::testing::Test {
protected:
    TemporaryDirectory folder;
    std::filesystem::path bundle =
        TestBundleWriter(accumulatorProgram).setDefaultFunctionName("main").write(folder.path());

    MLModel load(const std::string& function = "main") const {
        MLModelConfiguration configuration;
        configuration.functionName = function;
        return MLModel(bundle, configuration);
    }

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
    EXPECT_EQ(add(model, *state, {0.5, -4}), (std::vector<double>{2.5, 0}));
    const auto fresh = model.makeState();
    EXPECT_EQ(add(model, *fresh, {1, 2}), (std::vector<double>{1, 2}));
}

TEST_F(StatefulModelTest, TwoStatesOnOneModelDoNotInterfere) {
    const MLModel model = load();
    const auto first = model.makeState();
    const auto second = model.makeState();
    add(model, *first, {1, 1});
    add(model, *second, {10, 20});
    add(model, *first, {1, 1});
    EXPECT_EQ(add(model, *first, {0, 0}), (std::vector<double>{2, 2}));
    EXPECT_EQ(add(model, *second, {0, 0}), (std::vector<double>{10, 20}));
    // The same through asynchronous predictions on two threads at once.
    MLDictionaryFeatureProvider::Dictionary features;
    features.emplace("x", MLFeatureValue(makeArray({2}, {1, 1})));
    const MLDictionaryFeatureProvider input(features);
    for (int round = 0; round < 20; ++round) {
        auto a = model.predictionAsync(input, first);
        auto b = model.predictionAsync(input, second);
        a.get();
        b.get();
    }
    EXPECT_EQ(add(model, *first, {0, 0}), (std::vector<double>{22, 22}));
    EXPECT_EQ(add(model, *second, {0, 0}), (std::vector<double>{30, 40}));
}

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
    try {
        state->withMultiArray("k_cache0", [](MLMultiArray&) { ADD_FAILURE() << "ran"; });
        ADD_FAILURE() << "no error";
    } catch (const MLModelError& error) {
        EXPECT_EQ(error.code(), MLModelError::Code::featureType);
        EXPECT_NE(std::string(error.what()).find("k_cache0"), std::string::npos) << error.what();
    }
}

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
    const std::vector<std::pair<std::string, std::string>> cases{
        {"write_state(data = x, input = total)[name = string(\"w\")];", "does not fit the state"},
        {"tensor<fp16, [2]> r = read_state(input = x)[name = string(\"r\")];", "must be a state"},
    };
    for (const auto& [operation, reason] : cases) {
        SCOPED_TRACE(operation);
        TemporaryDirectory own;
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

// The state buffer is made in the shape metadata.json describes: one that
// contradicts the program is refused at load, and one no memory holds fails
// makeState with the runtime's own error.
TEST(StatefulModelDescriptionTest, DescribedStatesMustFitTheProgramAndMemory) {
    const std::string program = "program(1.3)\n{\n    func main<ios18>(state<tensor<fp16, [?, 2]>> total, "
                                "tensor<fp32, [2]> x) {\n"
                                "            tensor<fp16, [?, 2]> now = read_state(input = total)[name = "
                                "string(\"now\")];\n"
                                "            tensor<fp32, [?, 2]> y = cast(dtype = string(\"fp32\"), x = now)[name = "
                                "string(\"y\")];\n"
                                "        } -> (y);\n}\n";
    struct Case {
        std::string described; // the state's entry in stateSchema
        std::string loadRefusal;
        std::string makeStateRefusal;
        std::vector<std::int64_t> shape;
    };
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
        std::optional<MLModel> model;
        try {
            model.emplace(bundle);
            EXPECT_EQ(testCase.loadRefusal, "") << "loaded";
        } catch (const MLModelError& error) {
            EXPECT_EQ(error.code(), MLModelError::Code::invalidModel);
            EXPECT_NE(testCase.loadRefusal, "") << error.what();
            EXPECT_NE(std::string(error.what()).find(testCase.loadRefusal), std::string::npos) << error.what();
        }
        if (!model) continue;
        try {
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
