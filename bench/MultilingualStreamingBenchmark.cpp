// Speed of the multilingual streaming recognizer on 60 s of audio in 1120 ms
// chunks with bundles of realistic size: a cache-aware encoder 1024 wide
// (the chunk's 112 new mel frames stacked by 8 into 14 frames, then 24
// conformer blocks with feed-forward layers of 4096, 8-head self-attention
// over a 56-frame channel cache and a depthwise convolution over an 8-frame
// time cache, random int8 weights with a per-row scale) and a triple-fused
// decoder-joint-argmax step: a two-layer LSTM of 640 over the embedding of
// 13088 tokens, the joint projecting both sides to 640 and scoring the
// tokens (the blank favoured, as in speech), and the argmax. The same
// encoder graph runs directly in libtorch over the same chunks, its int8
// weights expanded when used as the interpreter does.
//
// Prints the recognizer's real-time factor (run time / 60 s; mel, encoder
// and decoding) with the next chunk's encoder pass overlapping the decode
// and, for comparison, without (KORVANE_DISABLE_TRIPLE_STAGE), that of the
// encoder alone through the interpreter, that of the libtorch graph, and
// the recognizer's time per chunk over the libtorch graph's (the goal is at
// most 1.1).
//
// The decoding part runs both decoding roads over a light encoder that also
// gives a 640-wide projection: the speculative road (the LSTM decoder once
// per window of 8 frames, a batched joint scoring the window's projection
// rows over the 13088 tokens, the first hit drained through the fused step
// on its projection row) and the frame-by-frame road (that fused step at
// every frame). It prints each road's real-time factor, decoding time and
// predictions per chunk, and the batched joint graph's time per call
// through the interpreter over the same graph in libtorch (the goal is at
// most 1.1). `--blank-bias` sets how strongly the graphs favour blank.
//
//   korvane_multilingual_streaming_benchmark [--repeats N] [--seconds S]
//       [--part all|encoder|decoding] [--blank-bias B]

#include "CacheAwareEncoder.h"
#include "RunOptions.h"
#include "Korvane/Streaming/NemotronMelExtractor.h"
#include "Korvane/Streaming/StreamingNemotronMultilingualAsrManager.h"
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
using bench::seconds;

constexpr std::int64_t mels = 128;
constexpr std::int64_t stack = 8;
constexpr std::int64_t chunkMelFrames = 112;
constexpr std::int64_t preEncodeCache = 9;
constexpr std::int64_t totalMelFrames = chunkMelFrames + preEncodeCache;
constexpr std::int64_t frames = chunkMelFrames / stack;
constexpr std::int64_t chunkSamples = chunkMelFrames * 160;
constexpr std::int64_t width = 1024;
constexpr std::int64_t layers = 24;
constexpr std::int64_t hidden = 640;
constexpr std::int64_t decoderLayers = 2;
constexpr std::int64_t vocabulary = 13088;
constexpr std::int64_t blank = 13087;
constexpr std::int64_t leftContext = 56;
constexpr std::int64_t batchK = 8;

const bench::CacheAwareEncoderShape encoderShape{width, 8, 4096, layers, leftContext, 9, 1, true};

Program writeEncoder(const std::filesystem::path& folder) {
    Program p(true);
    const std::string used =
        p.op({1, mels, chunkMelFrames},
             "slice_by_index(begin = " + ints({0, 0, 0}) + ", end = " + ints({1, mels, chunkMelFrames}) + ", x = mel)");
    const std::string byFrame =
        p.op({1, chunkMelFrames, mels}, "transpose(perm = " + ints({0, 2, 1}) + ", x = " + used + ")");
    const std::string stacked = p.op({1, frames, mels * stack},
                                     "reshape(shape = " + ints({1, frames, mels * stack}) + ", x = " + byFrame + ")");
    const std::string x = bench::CacheAwareLayers(p, encoderShape)
                              .build(linear(p, stacked, "subsampling", mels * stack, width, frames), frames,
                                     "cache_channel", "cache_time", "cache_channel_out", "cache_time_out");
    p.line("tensor<int32, [1]> grown = add(x = cache_len, y = int32(" + std::to_string(frames) +
           "))[name = string(\"grown\")];");
    p.line("tensor<int32, [1]> cache_len_out = minimum(x = grown, y = int32(56))[name = string(\"cache_len_out\")];");
    p.op({1, width, frames}, "transpose(perm = " + ints({0, 2, 1}) + ", x = " + x + ")", "encoded");
    p.write(folder, "encoder",
            type(encoderShape.channelShape()) + " cache_channel, tensor<int32, [1]> cache_len, " +
                type(encoderShape.timeShape()) + " cache_time, " + type({1, mels, totalMelFrames}) +
                " mel, tensor<int32, [1]> mel_length, tensor<int32, [1]> prompt_id",
            "encoded, cache_channel_out, cache_len_out, cache_time_out");
    return p;
}

// A two-layer LSTM step over the token's embedding: defines "h_out" and
// "c_out" and returns the last layer's output [1, hidden].
std::string lstmStep(Program& p) {
    return bench::lstmStep(p, "token", vocabulary, hidden, decoderLayers);
}

// The LSTM step, the joint over it and the encoder frame, and the argmax of
// the scores.
void writeDecoderJointArgmax(const std::filesystem::path& folder) {
    Program p;
    const std::string input = lstmStep(p);
    const std::string e = p.op({1, 1, width}, "reshape(shape = " + ints({1, 1, width}) + ", x = encoder)");
    const std::string d = p.op({1, 1, hidden}, "reshape(shape = " + ints({1, 1, hidden}) + ", x = " + input + ")");
    const std::string sum = p.op({1, 1, hidden}, "add(x = " + linear(p, e, "enc", width, hidden, 1) +
                                                     ", y = " + linear(p, d, "pred", hidden, hidden, 1) + ")");
    const std::string scores = linear(p, p.op({1, 1, hidden}, "relu(x = " + sum + ")"), "out", hidden, vocabulary, 1);
    // Speech is mostly blank frames.
    p.tensor("out_b").data_ptr<float>()[blank] = 2.0f;
    p.line("tensor<int32, [1, 1, 1]> token_id = reduce_argmax(axis = int32(-1), keep_dims = bool(true), x = " + scores +
           ")[name = string(\"token_id\")];");
    p.write(folder, "decoder_joint_argmax",
            type({decoderLayers, 1, hidden}) + " c_in, " + type({1, width, 1}) + " encoder, " +
                type({decoderLayers, 1, hidden}) +
                " h_in, tensor<int32, [1, 1]> token, tensor<int32, [1]> token_length",
            "token_id, h_out, c_out");
}

// The speculative road's set, with the frame-by-frame road's step beside
// it: a light encoder (the stacked mel projected to 1024 wide and, as
// "encoder_proj", on to 640), the LSTM decoder, the batched joint over K
// projection rows and the fused step on one projection row. The three
// decode graphs share their weights, so both roads decode the same tokens;
// the returned program holds them for the libtorch graph.
Program writeDecodingSet(const std::filesystem::path& folder, float blankBias) {
    const std::string stateInputs = type({decoderLayers, 1, hidden}) + " c_in, " + type({decoderLayers, 1, hidden}) +
                                    " h_in, tensor<int32, [1, 1]> token, tensor<int32, [1]> token_length";
    Program fused;
    {
        const std::string d =
            fused.op({1, 1, hidden}, "reshape(shape = " + ints({1, 1, hidden}) + ", x = " + lstmStep(fused) + ")");
        const std::string sum =
            fused.op({1, 1, hidden}, "add(x = encoder_proj, y = " + linear(fused, d, "pred", hidden, hidden, 1) + ")");
        const std::string scores =
            linear(fused, fused.op({1, 1, hidden}, "relu(x = " + sum + ")"), "out", hidden, vocabulary, 1);
        fused.tensor("out_b").data_ptr<float>()[blank] = blankBias;
        fused.op({1, 1, 1, vocabulary}, "reshape(shape = " + ints({1, 1, 1, vocabulary}) + ", x = " + scores + ")",
                 "logits");
        fused.write(folder, "decoder_joint_noencproj", type({1, 1, hidden}) + " encoder_proj, " + stateInputs,
                    "logits, h_out, c_out");
    }
    auto share = [&](Program& p, const std::vector<std::string>& names) {
        for (const std::string& name : names) p.tensor(name).copy_(fused.tensor(name));
    };
    std::vector<std::string> lstmWeights{"embedding"};
    for (std::int64_t layer = 0; layer < decoderLayers; ++layer)
        for (const char* part : {"_wx", "_wh", "_b"}) lstmWeights.push_back("lstm" + std::to_string(layer) + part);
    {
        Program decoder;
        const std::string last = lstmStep(decoder);
        share(decoder, lstmWeights);
        decoder.op({1, hidden, 1}, "reshape(shape = " + ints({1, hidden, 1}) + ", x = " + last + ")", "decoder_out");
        decoder.write(folder, "decoder", stateInputs, "decoder_out, h_out, c_out");
    }
    {
        Program joint;
        const std::string d = joint.op({1, 1, hidden}, "reshape(shape = " + ints({1, 1, hidden}) + ", x = decoder)");
        const std::string sum = joint.op(
            {1, batchK, hidden}, "add(x = encoder_proj, y = " + linear(joint, d, "pred", hidden, hidden, 1) + ")");
        const std::string scores =
            linear(joint, joint.op({1, batchK, hidden}, "relu(x = " + sum + ")"), "out", hidden, vocabulary, batchK);
        share(joint, {"pred_w", "pred_b", "out_w", "out_b"});
        joint.op({1, batchK, 1, vocabulary},
                 "reshape(shape = " + ints({1, batchK, 1, vocabulary}) + ", x = " + scores + ")", "logits");
        joint.write(folder, "joint_noencproj_batched",
                    type({1, hidden, 1}) + " decoder, " + type({1, batchK, hidden}) + " encoder_proj", "logits");
    }
    {
        Program encoder;
        const std::string used =
            encoder.op({1, mels, chunkMelFrames}, "slice_by_index(begin = " + ints({0, 0, 0}) +
                                                      ", end = " + ints({1, mels, chunkMelFrames}) + ", x = mel)");
        const std::string byFrame =
            encoder.op({1, chunkMelFrames, mels}, "transpose(perm = " + ints({0, 2, 1}) + ", x = " + used + ")");
        const std::string stacked = encoder.op(
            {1, frames, mels * stack}, "reshape(shape = " + ints({1, frames, mels * stack}) + ", x = " + byFrame + ")");
        const std::string x = linear(encoder, stacked, "subsampling", mels * stack, width, frames);
        encoder.op({1, width, frames}, "transpose(perm = " + ints({0, 2, 1}) + ", x = " + x + ")", "encoded");
        encoder.op({1, frames, hidden}, "identity(x = " + linear(encoder, x, "enc_proj", width, hidden, frames) + ")",
                   "encoder_proj");
        encoder.op({1, 1, 1, 8}, "identity(x = cache_channel)", "cache_channel_out");
        encoder.op({1, 1, 8, 1}, "identity(x = cache_time)", "cache_time_out");
        encoder.line("tensor<int32, [1]> cache_len_out = identity(x = cache_len)[name = string(\"cache_len_out\")];");
        encoder.write(folder, "encoder",
                      type({1, 1, 1, 8}) + " cache_channel, tensor<int32, [1]> cache_len, " + type({1, 1, 8, 1}) +
                          " cache_time, " + type({1, mels, totalMelFrames}) +
                          " mel, tensor<int32, [1]> mel_length, tensor<int32, [1]> prompt_id",
                      "encoded, encoder_proj, cache_channel_out, cache_len_out, cache_time_out");
    }
    return fused;
}

void writeVocabulary(const std::filesystem::path& folder, const std::string& metadata) {
    std::string vocab = "{";
    for (std::int64_t id = 0; id < blank; ++id)
        vocab += (id > 0 ? ",\"" : "\"") + std::to_string(id) + "\":\"\\u2581t" + std::to_string(id) + "\"";
    platform::foundation::writeFileAtomically(vocab + "}", folder / "tokenizer.json");
    platform::foundation::writeFileAtomically(metadata, folder / "metadata.json");
}


// The recognizer with the cache-aware encoder and the argmax step, against
// the same encoder graph in libtorch.
void runEncoderPart(int repeats, const std::vector<float>& audio, const platform::audio::PcmBuffer& buffer,
                    double audioSeconds) {
    platform::testing::TemporaryDirectory folder;
    const Program encoder = writeEncoder(folder.path());
    writeDecoderJointArgmax(folder.path());
    writeVocabulary(
        folder.path(),
        "{\"chunk_mel_frames\": 112, \"chunk_ms\": 1120, \"pre_encode_cache\": 9, \"total_mel_frames\": 121, "
        "\"vocab_size\": 13087, \"blank_idx\": 13087, \"encoder_dim\": 1024, \"decoder_hidden\": 640, "
        "\"decoder_layers\": 2, \"cache_channel_shape\": [1, 24, 56, 1024], \"cache_time_shape\": [1, 24, 1024, 8]}");

    // Random weights never name a word, so every loud stretch would look
    // like speech the model missed and the blank-span rescue would encode
    // it a second time; a trained model on speech rarely gets there, so the
    // recognizer is measured without it.
    setenv("KORVANE_DISABLE_BLANK_RESCUE", "1", 1);
    korvane::StreamingNemotronMultilingualAsrManager manager;
    manager.loadModels(folder.path());
    std::size_t tokens = 0;
    std::int64_t chunks = 0;
    std::int64_t ahead = 0;
    // All audio buffered at once, so that each chunk's decode overlaps the
    // next chunk's encoder pass unless the triple stage is switched off.
    auto runRecognizer = [&] {
        double best = 1e30;
        for (int r = 0; r < repeats; ++r) {
            manager.reset();
            const std::int64_t aheadBefore = manager.prefetchedChunks();
            const auto start = Clock::now();
            manager.appendAudio(buffer);
            const auto finished = manager.finishWithTokenTimings();
            best = std::min(best, seconds(start));
            tokens = finished.timings.size();
            chunks = manager.processedChunks();
            ahead = manager.prefetchedChunks() - aheadBefore;
        }
        return best;
    };
    setenv("KORVANE_DISABLE_TRIPLE_STAGE", "1", 1);
    const double sequentialBest = runRecognizer();
    const std::int64_t sequentialAhead = ahead;
    unsetenv("KORVANE_DISABLE_TRIPLE_STAGE");
    const double recognizerBest = runRecognizer();
    unsetenv("KORVANE_DISABLE_BLANK_RESCUE");

    // The encoder inputs of the whole chunks: the last 9 mel frames of the
    // previous chunk, then the chunk's first 112.
    std::vector<at::Tensor> inputs;
    {
        const auto extractor = korvane::NemotronMelExtractor::make(mels);
        at::Tensor tail = at::zeros({1, mels, preEncodeCache});
        for (std::size_t at = 0; at + chunkSamples <= audio.size(); at += chunkSamples) {
            const auto mel = extractor.melSpectrogram(std::span<const float>(audio.data() + at, chunkSamples));
            const at::Tensor features =
                at::from_blob(mel->dataPointer(), {1, mels, mel->shape()[2]}, at::kFloat).clone();
            inputs.push_back(at::cat({tail, features.slice(2, 0, chunkMelFrames)}, 2).contiguous());
            tail = features.slice(2, features.size(2) - preEncodeCache, features.size(2));
        }
    }

    const platform::coreml::MLModel model(folder.path() / "encoder.mlmodelc");
    double interpreterBest = 1e30;
    for (int r = 0; r < repeats; ++r) {
        std::map<std::string, std::shared_ptr<MLMultiArray>> state{
            {"cache_channel",
             std::make_shared<MLMultiArray>(encoderShape.channelShape(), MLMultiArrayDataType::float32)},
            {"cache_time", std::make_shared<MLMultiArray>(encoderShape.timeShape(), MLMultiArrayDataType::float32)},
            {"cache_len", std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1}, MLMultiArrayDataType::int32)},
        };
        const auto start = Clock::now();
        for (const at::Tensor& input : inputs) {
            auto mel = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, mels, totalMelFrames},
                                                      MLMultiArrayDataType::float32);
            std::memcpy(mel->dataPointer(), input.data_ptr<float>(), static_cast<std::size_t>(input.numel()) * 4);
            auto length = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1}, MLMultiArrayDataType::int32);
            *static_cast<std::int32_t*>(length->dataPointer()) = static_cast<std::int32_t>(totalMelFrames);
            auto features = state;
            features["mel"] = mel;
            features["mel_length"] = length;
            auto prompt = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1}, MLMultiArrayDataType::int32);
            *static_cast<std::int32_t*>(prompt->dataPointer()) = 101;
            features["prompt_id"] = prompt;
            const auto output = model.prediction(platform::coreml::MLDictionaryFeatureProvider(features));
            for (auto& [name, value] : state) value = output->featureValue(name + "_out")->multiArrayValue();
        }
        interpreterBest = std::min(interpreterBest, seconds(start));
    }

    const c10::InferenceMode inference;
    const bench::TorchCacheAwareLayers torchLayers(encoder, encoderShape);
    double torchBest = 1e30;
    for (int r = 0; r < repeats; ++r) {
        at::Tensor channel = at::zeros(encoderShape.channelShape());
        at::Tensor time = at::zeros(encoderShape.timeShape());
        const auto start = Clock::now();
        for (const at::Tensor& input : inputs) {
            const at::Tensor stacked =
                input.slice(2, 0, chunkMelFrames).permute({0, 2, 1}).reshape({1, frames, mels * stack});
            torchLayers.run(torchLayers.linear(stacked, "subsampling"), channel, time).permute({0, 2, 1}).contiguous();
        }
        torchBest = std::min(torchBest, seconds(start));
    }

    std::printf("Multilingual streaming 1120 ms: %.0f s of audio, %lld chunks of %lld encoder frames, %.1fM encoder "
                "parameters (int8), %zu tokens\n",
                audioSeconds, static_cast<long long>(chunks), static_cast<long long>(frames),
                static_cast<double>(encoder.parameters()) / 1e6, tokens);
    std::printf("  recognizer            %8.3f s  real-time factor %.4f  (%lld chunks encoded ahead)\n", recognizerBest,
                recognizerBest / audioSeconds, static_cast<long long>(ahead));
    std::printf("  recognizer, no triple stage %8.3f s  real-time factor %.4f  (%lld chunks encoded ahead)\n",
                sequentialBest, sequentialBest / audioSeconds, static_cast<long long>(sequentialAhead));
    std::printf("  encoder, interpreter  %8.3f s  real-time factor %.4f  (%zu chunks)\n", interpreterBest,
                interpreterBest / audioSeconds, inputs.size());
    std::printf("  encoder, libtorch     %8.3f s  real-time factor %.4f\n", torchBest, torchBest / audioSeconds);
    // Per chunk: the recognizer also decodes the zero-padded rest.
    std::printf("  recognizer / libtorch %8.3f    per chunk (goal 1.1 or less)\n",
                (recognizerBest / static_cast<double>(std::max<std::int64_t>(chunks, 1))) /
                    (torchBest / static_cast<double>(std::max<std::size_t>(inputs.size(), 1))));
}

// Both decoding roads over the same light encoder, and the batched joint
// graph through the interpreter against libtorch.
void runDecodingPart(int repeats, const platform::audio::PcmBuffer& buffer, double audioSeconds, float blankBias) {
    platform::testing::TemporaryDirectory folder;
    const Program weights = writeDecodingSet(folder.path(), blankBias);
    writeVocabulary(
        folder.path(),
        "{\"chunk_mel_frames\": 112, \"chunk_ms\": 1120, \"pre_encode_cache\": 9, \"total_mel_frames\": 121, "
        "\"vocab_size\": 13087, \"blank_idx\": 13087, \"encoder_dim\": 1024, \"decoder_hidden\": 640, "
        "\"decoder_layers\": 2, \"cache_channel_shape\": [1, 1, 1, 8], \"cache_time_shape\": [1, 1, 8, 1]}");

    struct Road {
        const char* name;
        const char* switchValue;
        double best = 1e30;
        std::uint64_t decodeNanos = 0;
        std::int64_t chunks = 0, windows = 0, tokens = 0;
        std::string text;
    };
    std::vector<Road> roads{{"speculative", "1"}, {"frame by frame", "0"}};
    for (Road& road : roads) {
        setenv("KORVANE_ENABLE_SMART_SPECULATIVE", road.switchValue, 1);
        korvane::StreamingNemotronMultilingualAsrManager manager;
        manager.loadModels(folder.path());
        for (int r = 0; r < repeats; ++r) {
            manager.reset();
            const std::uint64_t decodedBefore = manager.decNanos();
            const std::int64_t windowsBefore = manager.specWindowsTotal();
            const auto start = Clock::now();
            manager.appendAudio(buffer);
            const auto finished = manager.finishWithTokenTimings();
            const double took = seconds(start);
            if (took < road.best) {
                road.best = took;
                road.decodeNanos = manager.decNanos() - decodedBefore;
                road.windows = manager.specWindowsTotal() - windowsBefore;
                road.chunks = manager.processedChunks();
                road.tokens = manager.lastDecodeStats().tokenCount;
                road.text = finished.text;
            }
        }
    }
    unsetenv("KORVANE_ENABLE_SMART_SPECULATIVE");

    // The batched joint graph alone, one window a call, through the
    // interpreter and through libtorch on the same inputs.
    const std::int64_t calls = std::max<std::int64_t>(roads[0].windows, 8);
    const platform::coreml::MLModel joint(folder.path() / "joint_noencproj_batched.mlmodelc");
    bench::Random random(5);
    auto projection =
        std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, batchK, hidden}, MLMultiArrayDataType::float32);
    auto decoderOut =
        std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, hidden, 1}, MLMultiArrayDataType::float32);
    for (std::int64_t i = 0; i < projection->count(); ++i)
        static_cast<float*>(projection->dataPointer())[i] = random.next();
    for (std::int64_t i = 0; i < hidden; ++i) static_cast<float*>(decoderOut->dataPointer())[i] = random.next();
    const platform::coreml::MLDictionaryFeatureProvider features(
        std::map<std::string, std::shared_ptr<MLMultiArray>>{{"encoder_proj", projection}, {"decoder", decoderOut}});
    double interpreterBest = 1e30, torchBest = 1e30;
    for (int r = 0; r < repeats; ++r) {
        const auto start = Clock::now();
        for (std::int64_t call = 0; call < calls; ++call) joint.prediction(features);
        interpreterBest = std::min(interpreterBest, seconds(start));
    }
    {
        const c10::InferenceMode inference;
        const at::Tensor rows = at::from_blob(projection->dataPointer(), {batchK, hidden}, at::kFloat).clone();
        const at::Tensor decoded = at::from_blob(decoderOut->dataPointer(), {1, hidden}, at::kFloat).clone();
        for (int r = 0; r < repeats; ++r) {
            const auto start = Clock::now();
            for (std::int64_t call = 0; call < calls; ++call) {
                const at::Tensor pred = at::linear(decoded, weights.tensor("pred_w"), weights.tensor("pred_b"));
                at::linear(at::relu(rows + pred), weights.tensor("out_w"), weights.tensor("out_b")).contiguous();
            }
            torchBest = std::min(torchBest, seconds(start));
        }
    }

    std::printf("Multilingual streaming decoding, 1120 ms chunks: %.0f s of audio, LSTM %lldx%lld, %lld tokens, "
                "window of %lld projection rows\n",
                audioSeconds, static_cast<long long>(decoderLayers), static_cast<long long>(hidden),
                static_cast<long long>(vocabulary), static_cast<long long>(batchK));
    for (const Road& road : roads) {
        const double chunks = static_cast<double>(std::max<std::int64_t>(road.chunks, 1));
        // A window costs a decoder and a joint prediction, a frame of the
        // other road one step; every token one step more, and every drain
        // or frame one closing blank step.
        const double predictions = road.windows > 0 ? static_cast<double>(2 * road.windows + road.tokens) / chunks
                                                    : static_cast<double>(road.chunks * frames + road.tokens) / chunks;
        std::printf("  %-15s %8.3f s  real-time factor %.4f  decoding %.2f ms/chunk  ~%.1f predictions/chunk  %lld "
                    "tokens\n",
                    road.name, road.best, road.best / audioSeconds,
                    static_cast<double>(road.decodeNanos) / 1e6 / chunks, predictions,
                    static_cast<long long>(road.tokens));
    }
    std::printf("  both roads give the same text: %s\n", roads[0].text == roads[1].text ? "yes" : "NO");
    std::printf("  batched joint, interpreter %8.3f ms/call\n", interpreterBest * 1e3 / static_cast<double>(calls));
    std::printf("  batched joint, libtorch    %8.3f ms/call\n", torchBest * 1e3 / static_cast<double>(calls));
    std::printf("  interpreter / libtorch     %8.3f    (goal 1.1 or less)\n", interpreterBest / torchBest);
}

} // namespace

int main(int argc, char** argv) {
    int repeats = 1;
    double audioSeconds = 60.0;
    std::string part = "all";
    float blankBias = 2.0f;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--repeats") repeats = std::max(1, std::atoi(argv[i + 1]));
        if (flag == "--seconds") audioSeconds = std::max(1.0, std::atof(argv[i + 1]));
        if (flag == "--part") part = argv[i + 1];
        if (flag == "--blank-bias") blankBias = static_cast<float>(std::atof(argv[i + 1]));
    }

    bench::Random random(11);
    std::vector<float> audio(static_cast<std::size_t>(audioSeconds * 16000));
    for (float& sample : audio) sample = random.next() * 0.3f;
    const auto buffer = platform::audio::PcmBuffer::make(platform::audio::AudioFormat::standard(16000, 1),
                                                         static_cast<std::uint32_t>(audio.size()));
    buffer->setFrameLength(static_cast<std::uint32_t>(audio.size()));
    std::memcpy(buffer->floatChannelData(0), audio.data(), audio.size() * sizeof(float));

    if (part == "all" || part == "encoder") runEncoderPart(repeats, audio, *buffer, audioSeconds);
    if (part == "all" || part == "decoding") runDecodingPart(repeats, *buffer, audioSeconds, blankBias);
    return 0;
}
