// Speed of the end-of-utterance streaming recognizer on 60 s of audio with a
// cache-aware streaming encoder of realistic size (about 120M parameters):
// the mel pre-cache joined in front of each window, 8x frame stacking into a
// 512-wide projection, then 17 conformer blocks with macaron feed-forward
// layers of 2560, 8-head self-attention over a 70-frame channel cache and
// a depthwise convolution (kernel 9) over an 8-frame time cache, whose new
// caches come back as outputs. The bundle is written with the test-bundle
// writer with random fp32 weights; the prediction network is the counting
// test decoder and the joint a small random one with an arg-max decision.
// The same encoder graph runs directly in libtorch over the same windows,
// its caches carried the same way.
//
// Prints per chunk size the recognizer's real-time factor (run time / 60 s;
// mel, encoder and decoding), that of the encoder alone through the
// interpreter, and that of the libtorch graph.
//
//   korvane_streaming_eou_benchmark [--repeats N] [--seconds S]

#include "CacheAwareEncoder.h"
#include "RunOptions.h"
#include "Korvane/ASR/testing/ScriptedTdtModels.h"
#include "Korvane/Audio/AudioMelSpectrogram.h"
#include "Korvane/Streaming/StreamingEouAsrManager.h"
#include "platform/coreml/MLDictionaryFeatureProvider.h"
#include "platform/coreml/MLModel.h"
#include "platform/foundation/FileContents.h"
#include "platform/testing/TemporaryDirectory.h"

#include <ATen/ATen.h>
#include <c10/core/InferenceMode.h>

#include <algorithm>
#include <chrono>
#include <cmath>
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
using korvane::StreamingChunkSize;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;
using Clock = std::chrono::steady_clock;
using bench::seconds;

// These sizes fix the shapes of the programs and of the libtorch tensors alike. Stacking 8 frames
// of 128 mels gives 1024 values per encoder frame, which the subsampling layer projects to 512.
// The convolution cache holds 8 frames because a causal kernel of 9 looks back over 8.
constexpr std::int64_t mels = 128;
constexpr std::int64_t stack = 8;
constexpr std::int64_t width = 512;
constexpr std::int64_t layers = 17;
constexpr std::int64_t leftContext = 70;
constexpr std::int64_t convContext = 8;
constexpr std::int64_t hidden = 640;
constexpr std::int64_t vocabulary = 1027;

// 17 layers of width 512 with feed-forward layers of 2560: about 120M
// parameters.
const bench::CacheAwareEncoderShape encoderShape{width, 8, 2560, layers, leftContext, convContext + 1, 0, false};

// Encoder frames of a window: the pre-cache and the window's mel frames,
// stacked by 8.
std::int64_t encoderFrames(StreamingChunkSize size) {
    // The division drops what does not fill a whole stack. With a pre-cache of 9 frames and 17 new
    // ones, for example, 26 / 8 gives 3 encoder frames, and the last 2 mel frames are left out.
    return (korvane::preCacheSize(size) + korvane::melFrames(size)) / stack;
}

// The frame counts that depend on the chunk size. `melFrames` counts the new frames of a window
// without the pre-cache, while `frames` counts encoder frames and includes the pre-cache's share.
struct Geometry {
    std::int64_t melFrames;
    std::int64_t preCache;
    std::int64_t frames;
};

Geometry geometry(StreamingChunkSize size) {
    return {korvane::melFrames(size), korvane::preCacheSize(size), encoderFrames(size)};
}

// Writes the bundle and returns the program, because the libtorch side later takes its weights
// from it. Each cache is an input and comes back as an output of the same name with `new_` in
// front; the loop in main that carries the state relies on this naming.
Program writeEncoder(const std::filesystem::path& folder, StreamingChunkSize size) {
    const Geometry g = geometry(size);
    const std::int64_t t = g.frames;
    Program p;
    const std::string mel = p.op({1, mels, g.preCache + g.melFrames},
                                 "concat(axis = int32(2), values = (pre_cache, audio_signal))", "with_pre_cache");
    // The next pre-cache is the tail of this window's own mel frames, cut before the old pre-cache
    // is joined on. The start index must not be negative, so a window needs at least as many
    // frames as the pre-cache.
    p.op({1, mels, g.preCache},
         "slice_by_index(begin = " + ints({0, 0, g.melFrames - g.preCache}) +
             ", end = " + ints({1, mels, g.melFrames}) + ", x = audio_signal)",
         "new_pre_cache");
    // Cuts the joined frames to a multiple of 8, since the reshape below needs exactly t * 8 of
    // them.
    const std::string used = p.op({1, mels, t * stack}, "slice_by_index(begin = " + ints({0, 0, 0}) + ", end = " +
                                                            ints({1, mels, t * stack}) + ", x = " + mel + ")");
    // Time has to come before the mel bins prior to the reshape. Then each row of 1024 values is
    // eight whole frames in order; reshaping the untransposed tensor would mix runs of one bin
    // over time.
    const std::string byFrame =
        p.op({1, t * stack, mels}, "transpose(perm = " + ints({0, 2, 1}) + ", x = " + used + ")");
    const std::string stacked =
        p.op({1, t, mels * stack}, "reshape(shape = " + ints({1, t, mels * stack}) + ", x = " + byFrame + ")");
    const std::string x = bench::CacheAwareLayers(p, encoderShape)
                              .build(linear(p, stacked, "subsampling", mels * stack, width, t), t, "cache_last_channel",
                                     "cache_last_time", "new_cache_last_channel", "new_cache_last_time");
    // The count of valid frames in the channel cache grows by the window's frames and stops at 70.
    // With t = 3, a length of 69 becomes 72 and is cut to 70 by the minimum below.
    p.line("tensor<int32, [1]> grown = add(x = cache_last_channel_len, y = int32(" + std::to_string(t) +
           "))[name = string(\"grown\")];");
    p.line("tensor<int32, [1]> new_cache_last_channel_len = minimum(x = grown, y = int32(" +
           std::to_string(leftContext) + "))[name = string(\"new_cache_last_channel_len\")];");
    // The layers work with time before width, while the output puts width first.
    p.op({1, width, t}, "transpose(perm = " + ints({0, 2, 1}) + ", x = " + x + ")", "encoded_output");
    p.write(
        folder, "streaming_encoder",
        "tensor<int32, [1]> audio_length, " + type({1, mels, g.melFrames}) + " audio_signal, " +
            type({layers, 1, leftContext, width}) + " cache_last_channel, tensor<int32, [1]> cache_last_channel_len, " +
            type({layers, 1, width, convContext}) + " cache_last_time, " + type({1, mels, g.preCache}) + " pre_cache",
        "encoded_output, new_cache_last_channel, new_cache_last_channel_len, new_cache_last_time, new_pre_cache");
    return p;
}

// A small random joint: both steps projected to 640, summed, ReLU, a
// projection to the vocabulary and the arg-max as the decision.
void writeJoint(const std::filesystem::path& folder) {
    Program p;
    // The steps arrive as columns, [1, 512, 1] and [1, 640, 1]. The linear layers work on the last
    // axis, so both are turned into rows first.
    const std::string e = p.op({1, 1, width}, "reshape(shape = " + ints({1, 1, width}) + ", x = encoder_step)");
    const std::string d = p.op({1, 1, hidden}, "reshape(shape = " + ints({1, 1, hidden}) + ", x = decoder_step)");
    const std::string sum = p.op({1, 1, hidden}, "add(x = " + linear(p, e, "enc", width, hidden, 1) +
                                                     ", y = " + linear(p, d, "pred", hidden, hidden, 1) + ")");
    const std::string logits = linear(p, p.op({1, 1, hidden}, "relu(x = " + sum + ")"), "out", hidden, vocabulary, 1);
    // Without kept dimensions the arg-max turns [1, 1, 1027] into [1, 1], an id from 0 to 1026;
    // the reshape after it restores the third axis that the output is declared with.
    p.line("tensor<int32, [1, 1]> best = reduce_argmax(axis = int32(-1), keep_dims = bool(false), x = " + logits +
           ")[name = string(\"best\")];");
    p.line("tensor<int32, [1, 1, 1]> token_id = reshape(shape = " + ints({1, 1, 1}) +
           ", x = best)[name = string(\"token_id\")];");
    p.write(folder, "joint_decision", type({1, hidden, 1}) + " decoder_step, " + type({1, width, 1}) + " encoder_step",
            "token_id");
}

// The encoder graph in libtorch.
struct TorchEncoder {
    // Held by reference, so the program returned by writeEncoder must outlive this struct; main
    // keeps it for the whole pass over a chunk size.
    const Program& p;
    StreamingChunkSize size;
    // The state between windows. It makes the order of the calls matter, and a new pass over the
    // audio has to start from a new instance with zeroed caches.
    at::Tensor preCache, channel, time;

    // Takes one window of mel frames, [1, 128, melFrames], and mirrors the written program step by
    // step: join the pre-cache, cut to whole stacks, put time first, project, run the layers. The
    // pre-cache is replaced after the join, which still needs the old one.
    at::Tensor run(const at::Tensor& audioSignal) {
        const Geometry g = geometry(size);
        const std::int64_t t = g.frames;
        const bench::TorchCacheAwareLayers layers(p, encoderShape);
        at::Tensor mel = at::cat({preCache, audioSignal}, 2);
        // The slice is a view into the caller's tensor, not a copy. The caller must therefore hand
        // over a fresh tensor for each window; refilling the old one in place would change the
        // saved pre-cache.
        preCache = audioSignal.slice(2, g.melFrames - g.preCache, g.melFrames);
        at::Tensor x =
            layers.linear(mel.slice(2, 0, t * stack).permute({0, 2, 1}).reshape({1, t, mels * stack}), "subsampling");
        return layers.run(x, channel, time).permute({0, 2, 1}).contiguous();
    }
};


} // namespace

int main(int argc, char** argv) {
    int repeats = 1;
    double audioSeconds = 60.0;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--repeats") repeats = std::max(1, std::atoi(argv[i + 1]));
        // std::atof gives 0 for text that is not a number, which the lower bound turns into one
        // second of audio. The duration is later a divisor, so it must not be zero.
        if (flag == "--seconds") audioSeconds = std::max(1.0, std::atof(argv[i + 1]));
    }
    // The fixed seed makes the audio the same on each start of the program, so the figures of two
    // starts refer to the same input.
    bench::Random random(11);
    // At 16 kHz, 60 s come to 960000 samples.
    std::vector<float> audio(static_cast<std::size_t>(audioSeconds * 16000));
    for (float& sample : audio) sample = random.next() * 0.3f;
    auto buffer = platform::audio::PcmBuffer::make(platform::audio::AudioFormat::standard(16000, 1),
                                                   static_cast<std::uint32_t>(audio.size()));
    buffer->setFrameLength(static_cast<std::uint32_t>(audio.size()));
    std::memcpy(buffer->floatChannelData(0), audio.data(), audio.size() * sizeof(float));

    for (StreamingChunkSize size : {StreamingChunkSize::ms160, StreamingChunkSize::ms1280}) {
        // The encoder's shapes depend on the chunk size, so each size gets bundles in a directory
        // of its own, which lasts until its measurements are done.
        platform::testing::TemporaryDirectory folder;
        const Program encoder = writeEncoder(folder.path(), size);
        korvane::testing::CountingDecoder{}.write(folder.path(), "decoder");
        writeJoint(folder.path());
        {
            std::string vocab = "{";
            for (std::int64_t id = 0; id < vocabulary; ++id)
                vocab += (id > 0 ? ",\"" : "\"") + std::to_string(id) + "\":\"\\u2581t" + std::to_string(id) + "\"";
            platform::foundation::writeFileAtomically(vocab + "}", folder.path() / "vocab.json");
        }

        korvane::StreamingEouAsrManager manager(std::nullopt, size, 1280);
        manager.loadModels(folder.path());
        double recognizerBest = 1e30;
        std::size_t words = 0;
        std::int64_t windows = 0;
        for (int r = 0; r < repeats; ++r) {
            // Clears what the last repeat left in the manager. It stands before the clock starts,
            // so that the timed part holds the audio, the decoding and the final flush in finish.
            manager.reset();
            const auto start = Clock::now();
            manager.appendAudio(*buffer);
            const std::string text = manager.finish();
            recognizerBest = std::min(recognizerBest, seconds(start));
            // One more word than there are spaces, except for an empty text: `t1 t2 t3` has two
            // spaces and counts as 3, while an empty text counts as 0.
            words = static_cast<std::size_t>(std::count(text.begin(), text.end(), ' ')) + (text.empty() ? 0 : 1);
            windows = manager.processedChunks();
        }

        // The windows' mel features, as the recognizer computes them.
        std::vector<std::vector<float>> features;
        {
            auto mel = korvane::AudioMelSpectrogram::makeStandard();
            const auto chunk = static_cast<std::size_t>(korvane::chunkSamples(size));
            const auto shift = static_cast<std::size_t>(korvane::shiftSamples(size));
            // Takes full windows only. With 10 samples, a chunk of 4 and a shift of 3, windows
            // start at 0, 3 and 6; one at 9 would run past the end. The features are computed
            // before any clock starts, so the encoder figures hold no mel work.
            for (std::size_t at = 0; at + chunk <= audio.size(); at += shift)
                features.push_back(mel.computeFlat(std::span<const float>(audio.data() + at, chunk), 0.0f).mel);
        }
        const Geometry g = geometry(size);

        const platform::coreml::MLModel model(folder.path() / "streaming_encoder.mlmodelc");
        double interpreterBest = 1e30;
        for (int r = 0; r < repeats; ++r) {
            auto zeros = [](std::vector<std::int64_t> shape, MLMultiArrayDataType type) {
                return std::make_shared<MLMultiArray>(std::move(shape), type);
            };
            // Keyed by input name and built anew for each repeat, so that no repeat begins with
            // the caches of the one before.
            std::map<std::string, std::shared_ptr<MLMultiArray>> state{
                {"pre_cache", zeros({1, mels, g.preCache}, MLMultiArrayDataType::float32)},
                {"cache_last_channel", zeros({layers, 1, leftContext, width}, MLMultiArrayDataType::float32)},
                {"cache_last_time", zeros({layers, 1, width, convContext}, MLMultiArrayDataType::float32)},
                {"cache_last_channel_len", zeros({1}, MLMultiArrayDataType::int32)},
            };
            const auto start = Clock::now();
            for (const auto& window : features) {
                auto signal = zeros({1, mels, g.melFrames}, MLMultiArrayDataType::float32);
                std::memcpy(signal->dataPointer(), window.data(), window.size() * sizeof(float));
                auto length = zeros({1}, MLMultiArrayDataType::int32);
                *static_cast<std::int32_t*>(length->dataPointer()) = static_cast<std::int32_t>(g.melFrames);
                // Copies the map but shares the arrays. The window's own inputs go into the copy,
                // because the loop below looks up a `new_` output for each name in `state`, and
                // the signal and its length have none.
                auto inputs = state;
                inputs["audio_signal"] = signal;
                inputs["audio_length"] = length;
                const auto output = model.prediction(platform::coreml::MLDictionaryFeatureProvider(inputs));
                for (auto& [name, value] : state) value = output->featureValue("new_" + name)->multiArrayValue();
            }
            interpreterBest = std::min(interpreterBest, seconds(start));
        }

        // From here to the end of this chunk size, libtorch records nothing for gradients, so its
        // time covers the kernels and not autograd bookkeeping.
        const c10::InferenceMode inference;
        double torchBest = 1e30;
        for (int r = 0; r < repeats; ++r) {
            TorchEncoder torch{encoder, size, at::zeros({1, mels, g.preCache}),
                               at::zeros({layers, 1, leftContext, width}), at::zeros({layers, 1, width, convContext})};
            const auto start = Clock::now();
            for (const auto& window : features) {
                // A new tensor for each window, as the encoder keeps a view of its last frames as
                // the pre-cache for the next call.
                at::Tensor signal = at::empty({1, mels, g.melFrames});
                std::memcpy(signal.data_ptr<float>(), window.data(), window.size() * sizeof(float));
                torch.run(signal);
            }
            torchBest = std::min(torchBest, seconds(start));
        }

        std::printf("Parakeet EOU %s: %.0f s of audio, %lld windows of %lld encoder frames, %.1fM encoder "
                    "parameters, %zu words\n",
                    std::string(korvane::modelSubdirectory(size)).c_str(), audioSeconds,
                    static_cast<long long>(windows), static_cast<long long>(g.frames),
                    static_cast<double>(encoder.parameters()) / 1e6, words);
        // Run time over audio time: 1.5 s for 60 s of audio prints 0.0250. Values below 1 are
        // faster than real time.
        std::printf("  recognizer            %8.3f s  real-time factor %.4f\n", recognizerBest,
                    recognizerBest / audioSeconds);
        std::printf("  encoder, interpreter  %8.3f s  real-time factor %.4f  (%zu windows)\n", interpreterBest,
                    interpreterBest / audioSeconds, features.size());
        std::printf("  encoder, libtorch     %8.3f s  real-time factor %.4f\n", torchBest, torchBest / audioSeconds);
    }
    return 0;
}
