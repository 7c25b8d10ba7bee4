#pragma once

// Unified transducer models of realistic size for the unified benchmarks:
// an encoder the size of the 0.6B model (the window's mel frames stacked
// by 8 into a 1024-wide projection, then 24 conformer blocks with macaron
// feed-forward layers of 4096, 8-head self-attention over the whole window
// and a depthwise convolution, random int8 weights with a per-row scale for
// every product), a prediction network that is a two-layer LSTM of 640 with
// an embedding of the 1025 tokens, and a joint decision that projects both
// steps to 640, scores the tokens (the blank favoured, as in speech) and
// answers the best one with its probability.

#include "CacheAwareEncoder.h"
#include "platform/coreml/MLDictionaryFeatureProvider.h"
#include "platform/coreml/MLModel.h"
#include "platform/foundation/FileContents.h"

#include <ATen/ATen.h>
#include <c10/core/InferenceMode.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace bench::unified {

inline constexpr std::int64_t mels = 128;
inline constexpr std::int64_t stack = 8;
inline constexpr std::int64_t width = 1024;
inline constexpr std::int64_t layers = 24;
inline constexpr std::int64_t hidden = 640;
inline constexpr std::int64_t decoderLayers = 2;
inline constexpr std::int64_t vocabulary = 1025;
inline constexpr std::int64_t blank = 1024;

// The streaming layers with a one-frame left context of zeros attend over
// the whole window, as the offline encoder does.
inline const CacheAwareEncoderShape encoderShape{width, 8, 4096, layers, 1, 9, 0, true};

// The encoder of one window of `melFrames` mel frames giving `frames`
// frames, written as `<name>.mlmodelc`.
inline Program writeEncoder(const std::filesystem::path& folder, const std::string& name, std::int64_t melFrames,
                            std::int64_t frames) {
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
    const std::string x = CacheAwareLayers(p, encoderShape)
                              .build(linear(p, stacked, "subsampling", mels * stack, width, frames), frames, channel,
                                     time, "channel_unused", "time_unused");
    p.op({1, width, frames}, "transpose(perm = " + ints({0, 2, 1}) + ", x = " + x + ")", "encoder");
    p.line("tensor<int32, [1]> encoder_length = floor_div(x = mel_length, y = int32(8))[name = "
           "string(\"encoder_length\")];");
    p.write(folder, name, type({1, mels, melFrames}) + " mel, tensor<int32, [1]> mel_length",
            "encoder, encoder_length");
    return p;
}

// A two-layer LSTM step over the token's embedding.
inline void writeDecoder(const std::filesystem::path& folder) {
    Program p;
    const std::string input = bench::lstmStep(p, "targets", vocabulary, hidden, decoderLayers);
    p.op({1, hidden, 1}, "reshape(shape = " + ints({1, hidden, 1}) + ", x = " + input + ")", "decoder");
    p.write(folder, "parakeet_unified_decoder",
            type({decoderLayers, 1, hidden}) + " c_in, " + type({decoderLayers, 1, hidden}) +
                " h_in, tensor<int32, [1, 1]> targets, tensor<int32, [1]> target_length",
            "decoder, h_out, c_out");
}

inline void writeJoint(const std::filesystem::path& folder) {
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

// "vocab.json" with a piece for every token but the blank.
inline void writeVocabulary(const std::filesystem::path& folder) {
    std::string vocab = "{";
    for (std::int64_t id = 0; id < blank; ++id)
        vocab += (id > 0 ? ",\"" : "\"") + std::to_string(id) + "\":\"\\u2581t" + std::to_string(id) + "\"";
    platform::foundation::writeFileAtomically(vocab + "}", folder / "vocab.json");
}

// The encoder inputs of every window a recognizer plans: the window's mel
// [1, mels, melFrames] and how many of its frames hold audio.
using EncoderInputs = std::vector<std::pair<at::Tensor, std::int32_t>>;

// The best of `repeats` passes of the encoder bundle over every input.
inline double interpreterEncoderSeconds(const std::filesystem::path& bundle, const EncoderInputs& inputs,
                                        std::int64_t melFrames, int repeats) {
    const platform::coreml::MLModel model(bundle);
    double best = 1e30;
    for (int r = 0; r < repeats; ++r) {
        const auto start = std::chrono::steady_clock::now();
        for (const auto& [input, valid] : inputs) {
            auto mel = std::make_shared<platform::coreml::MLMultiArray>(
                std::vector<std::int64_t>{1, mels, melFrames}, platform::coreml::MLMultiArrayDataType::float32);
            std::memcpy(mel->dataPointer(), input.data_ptr<float>(), static_cast<std::size_t>(input.numel()) * 4);
            auto length = std::make_shared<platform::coreml::MLMultiArray>(
                std::vector<std::int64_t>{1}, platform::coreml::MLMultiArrayDataType::int32);
            *static_cast<std::int32_t*>(length->dataPointer()) = valid;
            model.prediction(platform::coreml::MLDictionaryFeatureProvider({{"mel", mel}, {"mel_length", length}}));
        }
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

// The best of `repeats` passes of the same encoder graph in libtorch over
// the first `frames` stacked frames of every input, caches starting empty.
inline double torchEncoderSeconds(const Program& encoder, const EncoderInputs& inputs, std::int64_t frames,
                                  int repeats) {
    const c10::InferenceMode inference;
    const TorchCacheAwareLayers torchLayers(encoder, encoderShape);
    double best = 1e30;
    for (int r = 0; r < repeats; ++r) {
        const auto start = std::chrono::steady_clock::now();
        for (const auto& [input, valid] : inputs) {
            at::Tensor channel = at::zeros(encoderShape.channelShape());
            at::Tensor time = at::zeros(encoderShape.timeShape());
            const at::Tensor stacked =
                input.slice(2, 0, frames * stack).permute({0, 2, 1}).reshape({1, frames, mels * stack});
            torchLayers.run(torchLayers.linear(stacked, "subsampling"), channel, time).permute({0, 2, 1}).contiguous();
        }
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

} // namespace bench::unified
