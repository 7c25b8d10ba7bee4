// Speed of the unified offline recognizer on 60 s of audio in its 15 s
// windows with an offline encoder the size of the 0.6B model: the window's
// 1496 mel frames stacked by 8 into 187 frames of a 1024-wide projection,
// then 24 conformer blocks with macaron feed-forward layers of 4096, 8-head
// self-attention over the whole window and a depthwise convolution, with
// random int8 weights (a per-row scale) for every product. The prediction
// network is a two-layer LSTM of 640 with an embedding of the 1025 tokens;
// the joint decision projects both steps to 640, scores the tokens (the
// blank favoured, as in speech) and answers the best one with its
// probability. The same encoder graph runs directly in libtorch over the
// same windows, its int8 weights expanded when used as the interpreter does.
//
// Prints the recognizer's real-time factor (run time / 60 s; mel, encoder,
// decoding and seam merging), that of the encoder alone through the
// interpreter, and that of the libtorch graph.
//
//   korvane_unified_offline_benchmark [--repeats N] [--seconds S]

#include "CacheAwareEncoder.h"
#include "Korvane/Streaming/UnifiedAsrManager.h"
#include "Korvane/Streaming/UnifiedMelExtractor.h"
#include "platform/coreml/MLDictionaryFeatureProvider.h"
#include "platform/coreml/MLModel.h"
#include "platform/foundation/FileContents.h"
#include "platform/testing/TemporaryDirectory.h"

#include <ATen/ATen.h>
#include <c10/core/InferenceMode.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

using bench::ints;
using bench::linear;
using bench::Program;
using bench::type;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t mels = 128;
constexpr std::int64_t stack = 8;
constexpr std::int64_t windowSamples = 240000;
constexpr std::int64_t melFrames = windowSamples / 160 + 1;
constexpr std::int64_t frames = 187;
constexpr std::int64_t width = 1024;
constexpr std::int64_t layers = 24;
constexpr std::int64_t hidden = 640;
constexpr std::int64_t decoderLayers = 2;
constexpr std::int64_t vocabulary = 1025;
constexpr std::int64_t blank = 1024;

// The streaming layers with a one-frame left context of zeros attend over
// the whole window, as the offline encoder does.
const bench::CacheAwareEncoderShape encoderShape{width, 8, 4096, layers, 1, 9, 0, true};

Program writeEncoder(const std::filesystem::path& folder) {
    Program p(true);
    const std::string channel = p.weight("zero_channel", encoderShape.channelShape(), 0.0f);
    const std::string time = p.weight("zero_time", encoderShape.timeShape(), 0.0f);
    const std::string used =
        p.op({1, mels, frames * stack},
             "slice_by_index(begin = " + ints({0, 0, 0}) + ", end = " + ints({1, mels, frames * stack}) + ", x = mel)");
    const std::string byFrame =
        p.op({1, frames * stack, mels}, "transpose(perm = " + ints({0, 2, 1}) + ", x = " + used + ")");
    const std::string stacked = p.op({1, frames, mels * stack},
                                     "reshape(shape = " + ints({1, frames, mels * stack}) + ", x = " + byFrame + ")");
    const std::string x = bench::CacheAwareLayers(p, encoderShape)
                              .build(linear(p, stacked, "subsampling", mels * stack, width, frames), frames, channel,
                                     time, "channel_unused", "time_unused");
    p.op({1, width, frames}, "transpose(perm = " + ints({0, 2, 1}) + ", x = " + x + ")", "encoder");
    p.line("tensor<int32, [1]> encoder_length = floor_div(x = mel_length, y = int32(8))[name = "
           "string(\"encoder_length\")];");
    p.write(folder, "parakeet_unified_encoder_int8", type({1, mels, melFrames}) + " mel, tensor<int32, [1]> mel_length",
            "encoder, encoder_length");
    return p;
}

// A two-layer LSTM step over the token's embedding.
void writeDecoder(const std::filesystem::path& folder) {
    Program p;
    const std::string embedding = p.weight("embedding", {vocabulary, hidden}, 0.5f);
    p.line("tensor<int32, [1]> token_flat = reshape(shape = " + ints({1}) +
           ", x = targets)[name = string(\"token_flat\")];");
    std::string input = p.op({1, hidden}, "gather(axis = int32(0), indices = token_flat, x = " + embedding + ")");
    std::string hs, cs;
    for (std::int64_t layer = 0; layer < decoderLayers; ++layer) {
        const std::string name = "lstm" + std::to_string(layer);
        auto state = [&](const std::string& from) {
            const std::string sliced =
                p.op({1, 1, hidden}, "slice_by_index(begin = " + ints({layer, 0, 0}) +
                                         ", end = " + ints({layer + 1, 1, hidden}) + ", x = " + from + ")");
            return p.op({1, hidden}, "reshape(shape = " + ints({1, hidden}) + ", x = " + sliced + ")");
        };
        const std::string h = state("h_in"), c = state("c_in");
        const std::string wx = p.weight(name + "_wx", {4 * hidden, hidden}, 1.0f / 25.3f);
        const std::string wh = p.weight(name + "_wh", {4 * hidden, hidden}, 1.0f / 25.3f);
        const std::string b = p.weight(name + "_b", {4 * hidden}, 0.02f);
        const std::string gx =
            p.op({1, 4 * hidden}, "linear(bias = " + b + ", weight = " + wx + ", x = " + input + ")");
        const std::string gates = p.op({1, 4 * hidden}, "add(x = " + gx + ", y = " +
                                                            p.op({1, 4 * hidden}, "matmul(transpose_x = bool(false), "
                                                                                  "transpose_y = bool(true), x = " +
                                                                                      h + ", y = " + wh + ")") +
                                                            ")");
        const std::string i = name + "_i", f = name + "_f", g = name + "_g", o = name + "_o";
        p.line(type({1, hidden}) + " " + i + ", " + type({1, hidden}) + " " + f + ", " + type({1, hidden}) + " " + g +
               ", " + type({1, hidden}) + " " + o + " = split(axis = int32(1), num_splits = int32(4), x = " + gates +
               ")[name = string(\"" + name + "_split\")];");
        const std::string cNext =
            p.op({1, hidden},
                 "add(x = " +
                     p.op({1, hidden}, "mul(x = " + p.op({1, hidden}, "sigmoid(x = " + f + ")") + ", y = " + c + ")") +
                     ", y = " +
                     p.op({1, hidden}, "mul(x = " + p.op({1, hidden}, "sigmoid(x = " + i + ")") +
                                           ", y = " + p.op({1, hidden}, "tanh(x = " + g + ")") + ")") +
                     ")");
        const std::string hNext = p.op({1, hidden}, "mul(x = " + p.op({1, hidden}, "sigmoid(x = " + o + ")") +
                                                        ", y = " + p.op({1, hidden}, "tanh(x = " + cNext + ")") + ")");
        hs += (layer > 0 ? ", " : "") + hNext;
        cs += (layer > 0 ? ", " : "") + cNext;
        input = hNext;
    }
    p.op({decoderLayers, 1, hidden}, "stack(axis = int32(0), values = (" + hs + "))", "h_out");
    p.op({decoderLayers, 1, hidden}, "stack(axis = int32(0), values = (" + cs + "))", "c_out");
    p.op({1, hidden, 1}, "reshape(shape = " + ints({1, hidden, 1}) + ", x = " + input + ")", "decoder");
    p.write(folder, "parakeet_unified_decoder",
            type({decoderLayers, 1, hidden}) + " c_in, " + type({decoderLayers, 1, hidden}) +
                " h_in, tensor<int32, [1, 1]> targets, tensor<int32, [1]> target_length",
            "decoder, h_out, c_out");
}

void writeJoint(const std::filesystem::path& folder) {
    Program p;
    const std::string e = p.op({1, 1, width}, "reshape(shape = " + ints({1, 1, width}) + ", x = encoder_step)");
    const std::string d = p.op({1, 1, hidden}, "reshape(shape = " + ints({1, 1, hidden}) + ", x = decoder_step)");
    const std::string sum = p.op({1, 1, hidden}, "add(x = " + linear(p, e, "enc", width, hidden, 1) +
                                                     ", y = " + linear(p, d, "pred", hidden, hidden, 1) + ")");
    const std::string scores = linear(p, p.op({1, 1, hidden}, "relu(x = " + sum + ")"), "out", hidden, vocabulary, 1);
    // Speech is mostly blank frames.
    p.tensor("out_b").data_ptr<float>()[blank] = 2.0f;
    p.line("tensor<int32, [1, 1]> token_id = reduce_argmax(axis = int32(-1), keep_dims = bool(false), x = " + scores +
           ")[name = string(\"token_id\")];");
    const std::string probabilities = p.op({1, 1, vocabulary}, "softmax(axis = int32(-1), x = " + scores + ")");
    p.op({1, 1}, "reduce_max(axes = " + ints({-1}) + ", keep_dims = bool(false), x = " + probabilities + ")",
         "token_prob");
    p.write(folder, "parakeet_unified_joint_decision_single_step",
            type({1, width, 1}) + " encoder_step, " + type({1, hidden, 1}) + " decoder_step", "token_id, token_prob");
}

double seconds(Clock::time_point from) {
    return std::chrono::duration<double>(Clock::now() - from).count();
}

} // namespace

int main(int argc, char** argv) {
    int repeats = 1;
    double audioSeconds = 60.0;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--repeats") repeats = std::max(1, std::atoi(argv[i + 1]));
        if (flag == "--seconds") audioSeconds = std::max(1.0, std::atof(argv[i + 1]));
    }

    platform::testing::TemporaryDirectory folder;
    const Program encoder = writeEncoder(folder.path());
    writeDecoder(folder.path());
    writeJoint(folder.path());
    {
        std::string vocab = "{";
        for (std::int64_t id = 0; id < blank; ++id)
            vocab += (id > 0 ? ",\"" : "\"") + std::to_string(id) + "\":\"\\u2581t" + std::to_string(id) + "\"";
        platform::foundation::writeFileAtomically(vocab + "}", folder.path() / "vocab.json");
    }

    bench::Random random(11);
    std::vector<float> audio(static_cast<std::size_t>(audioSeconds * 16000));
    for (float& sample : audio) sample = random.next() * 0.3f;

    const korvane::UnifiedConfig config(70, 7, 1, 16000, 1280, mels, decoderLayers, hidden, std::nullopt, 10, true,
                                        korvane::UnifiedModelFamily::parakeetEnglish());
    korvane::UnifiedAsrManager manager(std::nullopt, config, korvane::UnifiedEncoderPrecision::int8);
    manager.loadModels(folder.path());
    double recognizerBest = 1e30;
    std::size_t tokens = 0;
    for (int r = 0; r < repeats; ++r) {
        const auto start = Clock::now();
        const auto result = manager.transcribeWithTimings(audio);
        recognizerBest = std::min(recognizerBest, seconds(start));
        tokens = result.tokenTimings.size();
    }

    // The encoder inputs of every window, as the recognizer makes them.
    std::vector<std::pair<at::Tensor, std::int32_t>> inputs;
    {
        const auto extractor = korvane::UnifiedMelExtractor::make(mels, windowSamples);
        const auto total = static_cast<std::int64_t>(audio.size());
        for (const std::int64_t start : manager.layout().chunkStarts(total)) {
            const std::int64_t end = std::min(total, start + manager.layout().windowSamples());
            std::vector<float> window(static_cast<std::size_t>(windowSamples), 0.0f);
            std::copy(audio.begin() + start, audio.begin() + end, window.begin());
            const auto features = extractor.features(window, end - start);
            inputs.emplace_back(at::from_blob(features.mel->dataPointer(), {1, mels, melFrames}, at::kFloat).clone(),
                                static_cast<std::int32_t>(features.length->value(0)));
        }
    }

    const platform::coreml::MLModel model(folder.path() / "parakeet_unified_encoder_int8.mlmodelc");
    double interpreterBest = 1e30;
    for (int r = 0; r < repeats; ++r) {
        const auto start = Clock::now();
        for (const auto& [input, valid] : inputs) {
            auto mel = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, mels, melFrames},
                                                      MLMultiArrayDataType::float32);
            std::memcpy(mel->dataPointer(), input.data_ptr<float>(), static_cast<std::size_t>(input.numel()) * 4);
            auto length = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1}, MLMultiArrayDataType::int32);
            *static_cast<std::int32_t*>(length->dataPointer()) = valid;
            model.prediction(platform::coreml::MLDictionaryFeatureProvider({{"mel", mel}, {"mel_length", length}}));
        }
        interpreterBest = std::min(interpreterBest, seconds(start));
    }

    const c10::InferenceMode inference;
    const bench::TorchCacheAwareLayers torchLayers(encoder, encoderShape);
    double torchBest = 1e30;
    for (int r = 0; r < repeats; ++r) {
        const auto start = Clock::now();
        for (const auto& [input, valid] : inputs) {
            at::Tensor channel = at::zeros(encoderShape.channelShape());
            at::Tensor time = at::zeros(encoderShape.timeShape());
            const at::Tensor stacked =
                input.slice(2, 0, frames * stack).permute({0, 2, 1}).reshape({1, frames, mels * stack});
            torchLayers.run(torchLayers.linear(stacked, "subsampling"), channel, time).permute({0, 2, 1}).contiguous();
        }
        torchBest = std::min(torchBest, seconds(start));
    }

    std::printf("Unified offline 15 s windows: %.0f s of audio, %zu windows of %lld encoder frames, %.1fM encoder "
                "parameters (int8), %zu tokens\n",
                audioSeconds, inputs.size(), static_cast<long long>(frames),
                static_cast<double>(encoder.parameters()) / 1e6, tokens);
    std::printf("  recognizer            %8.3f s  real-time factor %.4f\n", recognizerBest,
                recognizerBest / audioSeconds);
    std::printf("  encoder, interpreter  %8.3f s  real-time factor %.4f\n", interpreterBest,
                interpreterBest / audioSeconds);
    std::printf("  encoder, libtorch     %8.3f s  real-time factor %.4f\n", torchBest, torchBest / audioSeconds);
    return 0;
}
