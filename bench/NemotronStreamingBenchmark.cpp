// Speed of the Nemotron streaming recognizer on 60 s of audio in 1120 ms
// chunks with a cache-aware encoder the size of the 0.6B model: the chunk's
// 112 new mel frames stacked by 8 into 14 frames of a 1024-wide projection,
// then 24 conformer blocks with macaron feed-forward layers of 4096, 8-head
// self-attention over a 70-frame channel cache and a depthwise convolution
// over an 8-frame time cache, with random int8 weights (a per-row scale) for
// every product. The prediction network is a two-layer LSTM of 640 with an
// embedding of the 1025 tokens, the joint projects both steps to 640 and
// scores the tokens (the blank favoured, as in speech). The same encoder
// graph runs directly in libtorch over the same chunks, its int8 weights
// expanded when used as the interpreter does.
//
// Prints the recognizer's real-time factor (run time / 60 s; mel, encoder
// and decoding), that of the encoder alone through the interpreter, and
// that of the libtorch graph.
//
//   korvane_nemotron_streaming_benchmark [--repeats N] [--seconds S]

#include "CacheAwareEncoder.h"
#include "RunOptions.h"
#include "Korvane/Streaming/NemotronMelExtractor.h"
#include "Korvane/Streaming/StreamingNemotronAsrManager.h"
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
// 112 + 9 = 121 frames, the mel length the encoder declares. metadata.json repeats the number as a
// literal.
constexpr std::int64_t totalMelFrames = chunkMelFrames + preEncodeCache;
// Must divide without remainder, as the reshape in writeEncoder needs equal element counts: 112 /
// 8 = 14.
constexpr std::int64_t frames = chunkMelFrames / stack;
// One mel frame advances 160 samples, so a chunk is 112 x 160 = 17920 samples, which is 1120 ms at
// 16 kHz.
constexpr std::int64_t chunkSamples = chunkMelFrames * 160;
constexpr std::int64_t width = 1024;
constexpr std::int64_t layers = 24;
constexpr std::int64_t hidden = 640;
constexpr std::int64_t decoderLayers = 2;
constexpr std::int64_t vocabulary = 1025;
// The last of the 1025 scores. Ids 0 to 1023 are the real tokens, so this must stay vocabulary -
// 1.
constexpr std::int64_t blank = 1024;

// Shared by the written encoder, the interpreter's state arrays and the libtorch layers, which
// keeps their cache shapes equal. The values are positional, so their order matters.
const bench::CacheAwareEncoderShape encoderShape{width, 8, 4096, layers, 70, 9, 1, true};

// Writes the encoder and also returns its Program, because main later runs the libtorch graph from
// the same weights and prints the parameter count.
Program writeEncoder(const std::filesystem::path& folder) {
    Program p(true);
    // Cuts the 121 mel frames to the first 112. All 121 could not be stacked by 8 into whole
    // frames.
    const std::string used =
        p.op({1, mels, chunkMelFrames},
             "slice_by_index(begin = " + ints({0, 0, 0}) + ", end = " + ints({1, mels, chunkMelFrames}) + ", x = mel)");
    // Puts time ahead of the bands, so that the reshape below joins whole neighbouring frames:
    // encoder frame 0 gets mel frames 0 to 7, frame 1 gets 8 to 15. Reshaping without it would mix
    // values of one band across time.
    const std::string byFrame =
        p.op({1, chunkMelFrames, mels}, "transpose(perm = " + ints({0, 2, 1}) + ", x = " + used + ")");
    const std::string stacked = p.op({1, frames, mels * stack},
                                     "reshape(shape = " + ints({1, frames, mels * stack}) + ", x = " + byFrame + ")");
    // The cache outputs must be named as the inputs plus "_out", since the interpreter loop in
    // main finds the next state by that suffix.
    const std::string x = bench::CacheAwareLayers(p, encoderShape)
                              .build(linear(p, stacked, "subsampling", mels * stack, width, frames), frames,
                                     "cache_channel", "cache_time", "cache_channel_out", "cache_time_out");
    // Counts the filled cache frames, capped at 70 by the next op: 14, 28, 42, 56, 70, then 70 for
    // every later chunk. The cap has to match the channel cache length.
    p.line("tensor<int32, [1]> grown = add(x = cache_len, y = int32(" + std::to_string(frames) +
           "))[name = string(\"grown\")];");
    p.line("tensor<int32, [1]> cache_len_out = minimum(x = grown, y = int32(70))[name = string(\"cache_len_out\")];");
    p.op({1, width, frames}, "transpose(perm = " + ints({0, 2, 1}) + ", x = " + x + ")", "encoded");
    std::filesystem::create_directories(folder / "encoder");
    p.write(folder / "encoder", "encoder_int8",
            type(encoderShape.channelShape()) + " cache_channel, tensor<int32, [1]> cache_len, " +
                type(encoderShape.timeShape()) + " cache_time, " + type({1, mels, totalMelFrames}) +
                " mel, tensor<int32, [1]> mel_length",
            "encoded, cache_channel_out, cache_len_out, cache_time_out");
    return p;
}

// A two-layer LSTM step over the token's embedding.
void writeDecoder(const std::filesystem::path& folder) {
    Program p;
    const std::string input = bench::lstmStep(p, "token", vocabulary, hidden, decoderLayers);
    // Turns the LSTM output into the channels-first layout {1, 640, 1} that the joint declares for
    // its decoder input.
    p.op({1, hidden, 1}, "reshape(shape = " + ints({1, hidden, 1}) + ", x = " + input + ")", "decoder_out");
    p.write(folder, "decoder",
            type({decoderLayers, 1, hidden}) + " c_in, " + type({decoderLayers, 1, hidden}) +
                " h_in, tensor<int32, [1, 1]> token, tensor<int32, [1]> token_length",
            "decoder_out, h_out, c_out");
}

// Scores one encoder frame against one prediction step: both are projected to 640 so they can be
// added, then passed through relu and mapped to 1025 scores.
void writeJoint(const std::filesystem::path& folder) {
    Program p;
    // A plain reshape can replace a transpose here because the time axis has length 1, so the
    // order of the values does not change.
    const std::string e = p.op({1, 1, width}, "reshape(shape = " + ints({1, 1, width}) + ", x = encoder)");
    const std::string d = p.op({1, 1, hidden}, "reshape(shape = " + ints({1, 1, hidden}) + ", x = decoder)");
    const std::string sum = p.op({1, 1, hidden}, "add(x = " + linear(p, e, "enc", width, hidden, 1) +
                                                     ", y = " + linear(p, d, "pred", hidden, hidden, 1) + ")");
    // The layer named "out" brings the bias tensor out_b with one entry per token. Its blank entry
    // is set after this call creates it and before write saves it.
    const std::string scores = linear(p, p.op({1, 1, hidden}, "relu(x = " + sum + ")"), "out", hidden, vocabulary, 1);
    // Speech is mostly blank frames.
    p.tensor("out_b").data_ptr<float>()[blank] = 2.0f;
    p.op({1, 1, 1, vocabulary}, "reshape(shape = " + ints({1, 1, 1, vocabulary}) + ", x = " + scores + ")", "logits");
    p.write(folder, "joint", type({1, hidden, 1}) + " decoder, " + type({1, width, 1}) + " encoder", "logits");
}


} // namespace

int main(int argc, char** argv) {
    int repeats = 1;
    double audioSeconds = 60.0;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        // The lower bound also covers text that is not a number: atoi gives 0 for it, which
        // becomes one repeat, so the best times are always measured.
        if (flag == "--repeats") repeats = std::max(1, std::atoi(argv[i + 1]));
        if (flag == "--seconds") audioSeconds = std::max(1.0, std::atof(argv[i + 1]));
    }

    platform::testing::TemporaryDirectory folder;
    // Only the encoder's Program is kept, as the libtorch comparison needs its weights. The other
    // two networks are used through their written files alone.
    const Program encoder = writeEncoder(folder.path());
    writeDecoder(folder.path());
    writeJoint(folder.path());
    {
        std::string vocab = "{";
        for (std::int64_t id = 0; id < blank; ++id)
            vocab += (id > 0 ? ",\"" : "\"") + std::to_string(id) + "\":\"\\u2581t" + std::to_string(id) + "\"";
        platform::foundation::writeFileAtomically(vocab + "}", folder.path() / "tokenizer.json");
        // These literals repeat the constants above and the cache shapes of encoderShape. Change
        // them together, or the manager is told other sizes than the encoder was written with.
        platform::foundation::writeFileAtomically(
            "{\"chunk_mel_frames\": 112, \"chunk_ms\": 1120, \"pre_encode_cache\": 9, \"total_mel_frames\": 121, "
            "\"cache_channel_shape\": [1, 24, 70, 1024], \"cache_time_shape\": [1, 24, 1024, 8]}",
            folder.path() / "metadata.json");
    }

    bench::Random random(11);
    std::vector<float> audio(static_cast<std::size_t>(audioSeconds * 16000));
    for (float& sample : audio) sample = random.next() * 0.3f;
    auto buffer = platform::audio::PcmBuffer::make(platform::audio::AudioFormat::standard(16000, 1),
                                                   static_cast<std::uint32_t>(audio.size()));
    buffer->setFrameLength(static_cast<std::uint32_t>(audio.size()));
    std::memcpy(buffer->floatChannelData(0), audio.data(), audio.size() * sizeof(float));

    korvane::StreamingNemotronAsrManager manager;
    manager.loadModels(folder.path());
    double recognizerBest = 1e30;
    std::size_t tokens = 0;
    std::int64_t chunks = 0;
    for (int r = 0; r < repeats; ++r) {
        // Done before the clock starts, so that clearing the stream between repeats is not
        // counted.
        manager.reset();
        const auto start = Clock::now();
        // The whole recording goes in with one call, and the finishing call is timed too, so audio
        // still pending after the append counts toward the result.
        manager.appendAudio(*buffer);
        const auto finished = manager.finishWithTokenTimings();
        recognizerBest = std::min(recognizerBest, seconds(start));
        tokens = finished.timings.size();
        chunks = manager.processedChunks();
    }

    // The encoder inputs of the whole chunks: the last 9 mel frames of the
    // previous chunk, then the chunk's first 112.
    std::vector<at::Tensor> inputs;
    {
        const auto extractor = korvane::NemotronMelExtractor::make(mels);
        // The first chunk has no predecessor, so its 9 frames of context are zeros.
        at::Tensor tail = at::zeros({1, mels, preEncodeCache});
        // Takes whole chunks only: 960000 samples give 53 and leave 10240 unused, while --seconds
        // 1 has 16000 samples and gives none. The variable named at does not hide the namespace,
        // because lookup before :: ignores variables.
        for (std::size_t at = 0; at + chunkSamples <= audio.size(); at += chunkSamples) {
            const auto mel = extractor.melSpectrogram(std::span<const float>(audio.data() + at, chunkSamples));
            // from_blob does not own its memory, and mel is released at the end of each pass. The
            // clone keeps the frames alive for tail, which is a view used in the next pass.
            const at::Tensor features =
                at::from_blob(mel->dataPointer(), {1, mels, mel->shape()[2]}, at::kFloat).clone();
            // 9 + 112 = 121 frames. The tensor must be contiguous because the interpreter loop
            // copies it with a single memcpy.
            inputs.push_back(at::cat({tail, features.slice(2, 0, chunkMelFrames)}, 2).contiguous());
            // Counted back from the extractor's own frame count, not from 112. Had it returned 112
            // frames, these would be frames 103 to 111.
            tail = features.slice(2, features.size(2) - preEncodeCache, features.size(2));
        }
    }

    const platform::coreml::MLModel model(folder.path() / "encoder" / "encoder_int8.mlmodelc");
    double interpreterBest = 1e30;
    for (int r = 0; r < repeats; ++r) {
        // New arrays for every repeat, so none starts from the caches of the one before. The keys
        // are the encoder's input names.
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
            // Copies 128 x 121 = 15488 floats of 4 bytes. These copies and the new arrays lie
            // inside the timed span.
            std::memcpy(mel->dataPointer(), input.data_ptr<float>(), static_cast<std::size_t>(input.numel()) * 4);
            auto length = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1}, MLMultiArrayDataType::int32);
            *static_cast<std::int32_t*>(length->dataPointer()) = static_cast<std::int32_t>(totalMelFrames);
            // Copies the map but shares the arrays. The mel inputs go into the copy so that state
            // keeps just its three cache entries; the loop below would otherwise look for an
            // output named mel_out.
            auto features = state;
            features["mel"] = mel;
            features["mel_length"] = length;
            const auto output = model.prediction(platform::coreml::MLDictionaryFeatureProvider(features));
            // Feeds the caches and their length back as inputs of the next chunk, which makes the
            // chunks depend on their order.
            for (auto& [name, value] : state) value = output->featureValue(name + "_out")->multiArrayValue();
        }
        interpreterBest = std::min(interpreterBest, seconds(start));
    }

    // Declared only now, so the recognizer and interpreter runs above are not under it.
    const c10::InferenceMode inference;
    const bench::TorchCacheAwareLayers torchLayers(encoder, encoderShape);
    double torchBest = 1e30;
    for (int r = 0; r < repeats; ++r) {
        // Both caches start from zeros in every repeat and are allocated before the clock starts.
        at::Tensor channel = at::zeros(encoderShape.channelShape());
        at::Tensor time = at::zeros(encoderShape.timeShape());
        const auto start = Clock::now();
        for (const at::Tensor& input : inputs) {
            // The same cut, transpose and stacking as in writeEncoder. A change to one needs the
            // same change in the other, or the two times no longer compare equal work.
            const at::Tensor stacked =
                input.slice(2, 0, chunkMelFrames).permute({0, 2, 1}).reshape({1, frames, mels * stack});
            // permute only returns a view, so contiguous is what makes libtorch really move the
            // data, as the written graph's last transpose produces an output array.
            torchLayers.run(torchLayers.linear(stacked, "subsampling"), channel, time).permute({0, 2, 1}).contiguous();
        }
        torchBest = std::min(torchBest, seconds(start));
    }

    // This chunk count comes from the recognizer, while the encoder line below prints the number
    // of whole chunks cut in main, so the two can differ.
    std::printf("Nemotron streaming 1120 ms: %.0f s of audio, %lld chunks of %lld encoder frames, %.1fM encoder "
                "parameters (int8), %zu tokens\n",
                audioSeconds, static_cast<long long>(chunks), static_cast<long long>(frames),
                static_cast<double>(encoder.parameters()) / 1e6, tokens);
    std::printf("  recognizer            %8.3f s  real-time factor %.4f\n", recognizerBest,
                recognizerBest / audioSeconds);
    // Divided by the full audio length although only whole chunks were run: 53 chunks are 59.36 s
    // of 60 s, so this factor and the libtorch one come out about one percent low.
    std::printf("  encoder, interpreter  %8.3f s  real-time factor %.4f  (%zu chunks)\n", interpreterBest,
                interpreterBest / audioSeconds, inputs.size());
    std::printf("  encoder, libtorch     %8.3f s  real-time factor %.4f\n", torchBest, torchBest / audioSeconds);
    return 0;
}
