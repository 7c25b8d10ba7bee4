#include "Korvane/Diarizer/LSEEND/LSEENDError.h"
#include "Korvane/Diarizer/LSEEND/LSEENDInput.h"
#include "Korvane/Diarizer/LSEEND/LSEENDModel.h"
#include "Korvane/ML/ANEMemoryUtils.h"
#include "platform/coreml/MLMultiArray.h"
#include "platform/coreml/testing/TestBundleWriter.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <numeric>

namespace korvane {
namespace {

namespace fs = std::filesystem;
using platform::coreml::MLComputeUnits;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;
using platform::testing::TemporaryDirectory;

// Chunks of 10 frames with 4 speakers; 23 mel frames of 4 bands per window.
const nlohmann::json config = {{"chunk_size", 10},  {"frame_duration_seconds", 0.1},
                               {"max_speakers", 4}, {"sample_rate", 8000},
                               {"max_nspks", 2},    {"hop_length", 80},
                               {"win_length", 200}, {"n_mels", 4},
                               {"context_size", 2}, {"subsampling", 2},
                               {"conv_delay", 3},   {"n_units", 4},
                               {"n_heads", 2},      {"enc_n_layers", 1},
                               {"dec_n_layers", 1}, {"conv_kernel_size", 3}};

std::string stateLine(const std::string& name, const std::string& output, const std::string& shape) {
    return "            tensor<fp32, [" + shape + "]> " + output + " = add(x = " + name +
           ", y = fp32(1))[name = string(\"" + output + "\")];\n";
}

// Every state output is its input plus one; the probabilities of row r are
// the first four values of mel frame r.
const std::string program =
    "program(1.3)\n{\n    func main<ios17>(tensor<fp32, [1, 23, 4]> features, tensor<fp32, [1, 10]> valid_mask, "
    "tensor<fp32, [1, 1, 2, 2, 2]> enc_kv, tensor<fp32, [1, 1]> enc_scale, tensor<fp32, [1, 1, 3, 4]> "
    "enc_conv_cache, tensor<fp32, [1, 4, 6]> cnn_window, tensor<fp32, [1, 2, 2, 2, 2]> dec_kv, tensor<fp32, [1, "
    "1]> dec_scale) {\n"
    "            tensor<fp32, [1, 10, 4]> probs = slice_by_index(begin = tensor<int32, [3]>([0, 0, 0]), end = "
    "tensor<int32, [3]>([1, 10, 4]), x = features)[name = string(\"probs\")];\n" +
    stateLine("enc_kv", "enc_kv_new", "1, 1, 2, 2, 2") + stateLine("enc_scale", "enc_scale_new", "1, 1") +
    stateLine("enc_conv_cache", "enc_conv_cache_new", "1, 1, 3, 4") +
    stateLine("cnn_window", "cnn_window_new", "1, 4, 6") + stateLine("dec_kv", "dec_kv_new", "1, 2, 2, 2, 2") +
    stateLine("dec_scale", "dec_scale_new", "1, 1") +
    "        } -> (probs, enc_kv_new, enc_scale_new, enc_conv_cache_new, cnn_window_new, dec_kv_new, "
    "dec_scale_new);\n}";

struct Network {
    TemporaryDirectory tmp;
    LSEENDModel model;
    Network() : model(write(tmp.path()), MLComputeUnits::cpuOnly) {}
    static fs::path write(const fs::path& folder) {
        platform::coreml::testing::TestBundleWriter writer(program);
        writer.setMetadataJson(nlohmann::json::array({{{"userDefinedMetadata", {{"config", config.dump()}}}}}).dump());
        return writer.write(folder, "LSEEND");
    }
};

float at(const MLMultiArray& array, std::int64_t index) {
    return static_cast<float>(array.value(index));
}

std::vector<float> ramp(std::size_t count) {
    std::vector<float> values(count);
    std::iota(values.begin(), values.end(), 1.0f);
    return values;
}

std::vector<float> ones(std::size_t count) {
    return std::vector<float>(count, 1.0f);
}

TEST(LSEENDInputTest, PredictionUpdatesTheStateArraysInPlace) {
    Network network;
    LSEENDInput input(network.model.metadata());
    const LSEENDState before = input.state();
    input.loadInputs(ramp(23 * 4), ones(10));
    network.model.predict(input);
    network.model.predict(input);
    EXPECT_EQ(input.state().encRetKv, before.encRetKv);
    EXPECT_EQ(input.state().decRetScale, before.decRetScale);
    for (const auto& array : {before.encRetKv, before.encRetScale, before.encConvCache, before.cnnWindow,
                              before.decRetKv, before.decRetScale}) {
        EXPECT_EQ(at(*array, 0), 2.0f);
        EXPECT_EQ(at(*array, array->count() - 1), 2.0f);
    }
}

TEST(LSEENDInputTest, AssignedStateReceivesTheWritesAndCopiesStayApart) {
    Network network;
    LSEENDInput input(network.model.metadata());
    input.loadInputs(ramp(23 * 4), ones(10));
    network.model.predict(input);
    const LSEENDState old = input.state();
    const LSEENDState snapshot = old.copy();

    LSEENDState fresh(network.model.metadata());
    input.setState(fresh);
    network.model.predict(input);
    EXPECT_EQ(at(*fresh.cnnWindow, 5), 1.0f);
    EXPECT_EQ(at(*old.cnnWindow, 5), 1.0f);
    EXPECT_EQ(at(*snapshot.decRetKv, 0), 1.0f);

    input.setState(old);
    network.model.predict(input);
    EXPECT_EQ(at(*old.decRetKv, 0), 2.0f);
    EXPECT_EQ(at(*snapshot.decRetKv, 0), 1.0f);
}

TEST(LSEENDInputTest, CopyToWorksAcrossDifferentStrides) {
    const LSEENDMetadata metadata = LSEENDMetadata::decode(config.dump());
    LSEENDState source(metadata);
    for (const auto& array : {source.encRetKv, source.cnnWindow, source.decRetScale})
        for (std::int64_t i = 0; i < array->count(); ++i) array->setValue(i, static_cast<double>(i + 3));
    auto dense = [](const LSEENDState::Array& like) {
        return std::make_shared<MLMultiArray>(like->shape(), MLMultiArrayDataType::float32);
    };
    LSEENDState target(dense(source.encRetKv), dense(source.encRetScale), dense(source.encConvCache),
                       dense(source.cnnWindow), dense(source.decRetKv), dense(source.decRetScale));
    ASSERT_NE(target.cnnWindow->strides(), source.cnnWindow->strides());
    source.copy(target);
    for (std::int64_t i = 0; i < target.cnnWindow->count(); ++i) EXPECT_EQ(at(*target.cnnWindow, i), i + 3.0f);
    EXPECT_EQ(at(*target.encRetKv, 7), 10.0f);
    EXPECT_EQ(at(*target.encConvCache, 0), 0.0f);
}

TEST(LSEENDInputTest, LoadInputsChecksSizesAndCountsMaskZeros) {
    const LSEENDMetadata metadata = LSEENDMetadata::decode(config.dump());
    LSEENDInput input(metadata);
    input.warmupFrames = 5;
    try {
        input.loadInputs(ramp(23 * 4), ones(8));
        ADD_FAILURE() << "took a short mask";
    } catch (const LSEENDError& error) {
        EXPECT_EQ(error.kind(), LSEENDError::Kind::invalidInputSize);
        EXPECT_STREQ(error.what(), "Input size mismatch: new=8 expected=10");
    }
    EXPECT_EQ(input.warmupFrames, 5);

    struct Case {
        std::vector<float> head;
        std::int64_t warmup;
    };
    for (const Case& testCase : {Case{{0, 0, 1, 1}, 2}, Case{{1, 0, 1, 0}, 2}, Case{{-0.0f, 1, 1, 1}, 1}}) {
        std::vector<float> mask = testCase.head;
        mask.resize(10, 1.0f);
        input.loadInputs(ramp(23 * 4), mask);
        EXPECT_EQ(input.warmupFrames, testCase.warmup);
    }
    EXPECT_FALSE(input.featureValue("probs"));
    EXPECT_FALSE(input.featureValue("unknown"));
    EXPECT_TRUE(input.featureValue("enc_scale"));
}

TEST(LSEENDModelPredictTest, ReadsPaddedRowsAfterTheWarmUp) {
    Network network;
    LSEENDInput input(network.model.metadata());
    // The aligned allocator pads each 4-value row to 16.
    ASSERT_EQ(input.outputProbs()->strides(), (std::vector<std::int64_t>{160, 16, 1}));
    input.loadInputs(ramp(23 * 4), ones(10), 8);
    const std::vector<float> probs = network.model.predict(input);
    EXPECT_EQ(probs, (std::vector<float>{33, 34, 35, 36, 37, 38, 39, 40}));
}

TEST(LSEENDModelPredictTest, FullWarmUpReturnsNothingButStillRuns) {
    Network network;
    LSEENDInput input(network.model.metadata());
    input.loadInputs(ramp(23 * 4), std::vector<float>(10, 0.0f));
    EXPECT_EQ(input.warmupFrames, 10);
    EXPECT_TRUE(network.model.predict(input).empty());
    EXPECT_EQ(at(*input.state().decRetScale, 0), 1.0f);
}

} // namespace
} // namespace korvane
