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

#include "Korvane/ASR/testing/ScriptedTdtModels.h"
#include "Korvane/Audio/AudioMelSpectrogram.h"
#include "Korvane/Streaming/StreamingEouAsrManager.h"
#include "platform/coreml/MLDictionaryFeatureProvider.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/testing/TestBundleWriter.h"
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

using korvane::StreamingChunkSize;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;
using platform::coreml::testing::TestBundleWriter;
using platform::coreml::testing::WeightDataType;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t mels = 128;
constexpr std::int64_t stack = 8;
constexpr std::int64_t width = 512;
constexpr std::int64_t heads = 8;
constexpr std::int64_t feedForward = 2560;
constexpr std::int64_t layers = 17;
constexpr std::int64_t leftContext = 70;
constexpr std::int64_t convKernel = 9;
constexpr std::int64_t convContext = convKernel - 1;
constexpr std::int64_t hidden = 640;
constexpr std::int64_t vocabulary = 1027;

struct Random {
    std::uint64_t state;
    explicit Random(std::uint64_t seed) : state(seed * 0x9E3779B97F4A7C15ull + 1) {}
    float next() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return static_cast<float>(static_cast<double>(state >> 11) / 9007199254740992.0 * 2.0 - 1.0);
    }
};

std::string dims(const std::vector<std::int64_t>& shape) {
    std::string text = "[";
    for (std::size_t i = 0; i < shape.size(); ++i) text += (i > 0 ? ", " : "") + std::to_string(shape[i]);
    return text + "]";
}

std::string type(const std::vector<std::int64_t>& shape) {
    return "tensor<fp32, " + dims(shape) + ">";
}

std::string ints(const std::vector<std::int64_t>& values) {
    return "tensor<int32, [" + std::to_string(values.size()) + "]>(" + dims(values) + ")";
}

std::string number(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "fp32(%a)", value);
    return text;
}

// A program's text and weights, kept for the libtorch run as well.
class Program {
public:
    std::string weight(const std::string& name, const std::vector<std::int64_t>& shape, float scale, float centre = 0) {
        std::int64_t count = 1;
        for (std::int64_t size : shape) count *= size;
        at::Tensor values = at::empty(shape, at::kFloat);
        float* data = values.data_ptr<float>();
        for (std::int64_t i = 0; i < count; ++i) data[i] = centre + random_.next() * scale;
        line(type(shape) + " " + name + " = const()[name = string(\"" + name + "\"), val = {{" + name + "}}];");
        tensors_[name] = values;
        names_.push_back(name);
        return name;
    }
    std::string op(const std::vector<std::int64_t>& shape, const std::string& call, const std::string& name = {}) {
        const std::string id = name.empty() ? "v" + std::to_string(counter_++) : name;
        line(type(shape) + " " + id + " = " + call + "[name = string(\"" + id + "\")];");
        return id;
    }
    void line(const std::string& text) { body_ += "            " + text + "\n"; }

    void write(const std::filesystem::path& folder, const std::string& name, const std::string& inputs,
               const std::string& outputs) const {
        TestBundleWriter writer("program(1.3)\n{\n    func main<ios17>(" + inputs + ") {\n" + body_ + "        } -> (" +
                                outputs + ");\n}\n");
        for (const std::string& weightName : names_) {
            const at::Tensor& t = tensors_.at(weightName);
            std::vector<std::byte> bytes(static_cast<std::size_t>(t.numel()) * sizeof(float));
            std::memcpy(bytes.data(), t.data_ptr<float>(), bytes.size());
            writer.addEncodedWeight(weightName, WeightDataType::fp32, t.sizes().vec(), std::move(bytes));
        }
        writer.write(folder, name);
    }
    const at::Tensor& tensor(const std::string& name) const { return tensors_.at(name); }
    std::int64_t parameters() const {
        std::int64_t total = 0;
        for (const auto& [name, t] : tensors_) total += t.numel();
        return total;
    }

private:
    Random random_{7};
    std::string body_;
    std::vector<std::string> names_;
    std::map<std::string, at::Tensor> tensors_;
    int counter_ = 0;
};

// Encoder frames of a window: the pre-cache and the window's mel frames,
// stacked by 8.
std::int64_t encoderFrames(StreamingChunkSize size) {
    return (korvane::preCacheSize(size) + korvane::melFrames(size)) / stack;
}

struct Geometry {
    std::int64_t melFrames;
    std::int64_t preCache;
    std::int64_t frames;
};

Geometry geometry(StreamingChunkSize size) {
    return {korvane::melFrames(size), korvane::preCacheSize(size), encoderFrames(size)};
}

std::string linear(Program& p, const std::string& x, const std::string& name, std::int64_t in, std::int64_t out,
                   std::int64_t rows) {
    const std::string w = p.weight(name + "_w", {out, in}, 1.0f / std::sqrt(static_cast<float>(in)));
    const std::string b = p.weight(name + "_b", {out}, 0.02f);
    return p.op({1, rows, out}, "linear(bias = " + b + ", weight = " + w + ", x = " + x + ")");
}

std::string layerNorm(Program& p, const std::string& x, const std::string& name, std::int64_t rows) {
    const std::string gamma = p.weight(name + "_gamma", {width}, 0.1f, 1.0f);
    const std::string beta = p.weight(name + "_beta", {width}, 0.05f);
    return p.op({1, rows, width}, "layer_norm(axes = " + ints({-1}) + ", beta = " + beta +
                                      ", epsilon = " + number(1e-5) + ", gamma = " + gamma + ", x = " + x + ")");
}

std::string feedForwardBlock(Program& p, const std::string& x, const std::string& name, std::int64_t t) {
    const std::string n = layerNorm(p, x, name + "_norm", t);
    const std::string up =
        p.op({1, t, feedForward}, "silu(x = " + linear(p, n, name + "_up", width, feedForward, t) + ")");
    const std::string down = linear(p, up, name + "_down", feedForward, width, t);
    const std::string half = p.op({1, t, width}, "mul(x = " + down + ", y = " + number(0.5) + ")");
    return p.op({1, t, width}, "add(x = " + x + ", y = " + half + ")");
}

// Attention over the layer's channel cache followed by the new frames;
// the last 70 of those rows are the layer's next channel cache.
std::string attention(Program& p, const std::string& x, const std::string& name, std::int64_t t, std::int64_t layer,
                      std::string& nextCache) {
    const std::int64_t dh = width / heads, keys = leftContext + t;
    const std::string n = layerNorm(p, x, name + "_norm", t);
    const std::string slice =
        p.op({1, 1, leftContext, width}, "slice_by_index(begin = " + ints({layer, 0, 0, 0}) + ", end = " +
                                             ints({layer + 1, 1, leftContext, width}) + ", x = cache_last_channel)");
    const std::string cache =
        p.op({1, leftContext, width}, "reshape(shape = " + ints({1, leftContext, width}) + ", x = " + slice + ")");
    const std::string joined = p.op({1, keys, width}, "concat(axis = int32(1), values = (" + cache + ", " + n + "))");
    const std::string kept = p.op({1, leftContext, width}, "slice_by_index(begin = " + ints({0, t, 0}) + ", end = " +
                                                               ints({1, keys, width}) + ", x = " + joined + ")");
    nextCache =
        p.op({1, 1, leftContext, width}, "reshape(shape = " + ints({1, 1, leftContext, width}) + ", x = " + kept + ")");
    auto split = [&](const std::string& v, std::int64_t rows) {
        const std::string r =
            p.op({1, rows, heads, dh}, "reshape(shape = " + ints({1, rows, heads, dh}) + ", x = " + v + ")");
        return p.op({1, heads, rows, dh}, "transpose(perm = " + ints({0, 2, 1, 3}) + ", x = " + r + ")");
    };
    const std::string q = split(linear(p, n, name + "_q", width, width, t), t);
    const std::string k = split(linear(p, joined, name + "_k", width, width, keys), keys);
    const std::string v = split(linear(p, joined, name + "_v", width, width, keys), keys);
    const std::string scores =
        p.op({1, heads, t, keys},
             "matmul(transpose_x = bool(false), transpose_y = bool(true), x = " + q + ", y = " + k + ")");
    const std::string scaled =
        p.op({1, heads, t, keys}, "mul(x = " + scores + ", y = " + number(1.0 / std::sqrt(double(dh))) + ")");
    const std::string weights = p.op({1, heads, t, keys}, "softmax(axis = int32(-1), x = " + scaled + ")");
    const std::string context =
        p.op({1, heads, t, dh},
             "matmul(transpose_x = bool(false), transpose_y = bool(false), x = " + weights + ", y = " + v + ")");
    const std::string back =
        p.op({1, t, heads, dh}, "transpose(perm = " + ints({0, 2, 1, 3}) + ", x = " + context + ")");
    const std::string merged = p.op({1, t, width}, "reshape(shape = " + ints({1, t, width}) + ", x = " + back + ")");
    return p.op({1, t, width}, "add(x = " + x + ", y = " + linear(p, merged, name + "_out", width, width, t) + ")");
}

std::string conv1d(Program& p, const std::string& x, const std::string& name, std::int64_t in, std::int64_t out,
                   std::int64_t kernel, std::int64_t groups, std::int64_t outFrames) {
    const std::string w =
        p.weight(name + "_w", {out, in / groups, kernel}, 1.0f / std::sqrt(static_cast<float>(in / groups * kernel)));
    const std::string b = p.weight(name + "_b", {out}, 0.02f);
    return p.op({1, out, outFrames}, "conv(bias = " + b + ", dilations = " + ints({1}) + ", groups = int32(" +
                                         std::to_string(groups) + "), pad = " + ints({0, 0}) +
                                         ", pad_type = string(\"custom\"), strides = " + ints({1}) + ", weight = " + w +
                                         ", x = " + x + ")");
}

// The convolution module; its depthwise convolution sees the layer's time
// cache in front of the new frames, whose last 8 are the next time cache.
std::string convolution(Program& p, const std::string& x, const std::string& name, std::int64_t t, std::int64_t layer,
                        std::string& nextCache) {
    const std::string n = layerNorm(p, x, name + "_norm", t);
    const std::string channels = p.op({1, width, t}, "transpose(perm = " + ints({0, 2, 1}) + ", x = " + n + ")");
    const std::string up = conv1d(p, channels, name + "_pw1", width, 2 * width, 1, 1, t);
    const std::string a = name + "_glu_a", g = name + "_glu_b";
    p.line(type({1, width, t}) + " " + a + ", " + type({1, width, t}) + " " + g +
           " = split(axis = int32(1), num_splits = int32(2), x = " + up + ")[name = string(\"" + name + "_split\")];");
    const std::string glu =
        p.op({1, width, t}, "mul(x = " + a + ", y = " + p.op({1, width, t}, "sigmoid(x = " + g + ")") + ")");
    const std::string slice =
        p.op({1, 1, width, convContext}, "slice_by_index(begin = " + ints({layer, 0, 0, 0}) + ", end = " +
                                             ints({layer + 1, 1, width, convContext}) + ", x = cache_last_time)");
    const std::string cache =
        p.op({1, width, convContext}, "reshape(shape = " + ints({1, width, convContext}) + ", x = " + slice + ")");
    const std::string joined =
        p.op({1, width, convContext + t}, "concat(axis = int32(2), values = (" + cache + ", " + glu + "))");
    const std::string kept =
        p.op({1, width, convContext}, "slice_by_index(begin = " + ints({0, 0, t}) +
                                          ", end = " + ints({1, width, convContext + t}) + ", x = " + joined + ")");
    nextCache =
        p.op({1, 1, width, convContext}, "reshape(shape = " + ints({1, 1, width, convContext}) + ", x = " + kept + ")");
    const std::string dw = conv1d(p, joined, name + "_dw", width, width, convKernel, width, t);
    const std::string act = p.op({1, width, t}, "silu(x = " + dw + ")");
    const std::string down = conv1d(p, act, name + "_pw2", width, width, 1, 1, t);
    const std::string back = p.op({1, t, width}, "transpose(perm = " + ints({0, 2, 1}) + ", x = " + down + ")");
    return p.op({1, t, width}, "add(x = " + x + ", y = " + back + ")");
}

Program writeEncoder(const std::filesystem::path& folder, StreamingChunkSize size) {
    const Geometry g = geometry(size);
    const std::int64_t t = g.frames;
    Program p;
    const std::string mel = p.op({1, mels, g.preCache + g.melFrames},
                                 "concat(axis = int32(2), values = (pre_cache, audio_signal))", "with_pre_cache");
    p.op({1, mels, g.preCache},
         "slice_by_index(begin = " + ints({0, 0, g.melFrames - g.preCache}) +
             ", end = " + ints({1, mels, g.melFrames}) + ", x = audio_signal)",
         "new_pre_cache");
    const std::string used = p.op({1, mels, t * stack}, "slice_by_index(begin = " + ints({0, 0, 0}) + ", end = " +
                                                            ints({1, mels, t * stack}) + ", x = " + mel + ")");
    const std::string byFrame =
        p.op({1, t * stack, mels}, "transpose(perm = " + ints({0, 2, 1}) + ", x = " + used + ")");
    const std::string stacked =
        p.op({1, t, mels * stack}, "reshape(shape = " + ints({1, t, mels * stack}) + ", x = " + byFrame + ")");
    std::string x = linear(p, stacked, "subsampling", mels * stack, width, t);
    std::string channelCaches, timeCaches;
    for (std::int64_t layer = 0; layer < layers; ++layer) {
        const std::string name = "layer" + std::to_string(layer);
        std::string channel, time;
        x = feedForwardBlock(p, x, name + "_ff1", t);
        x = attention(p, x, name + "_att", t, layer, channel);
        x = convolution(p, x, name + "_conv", t, layer, time);
        x = feedForwardBlock(p, x, name + "_ff2", t);
        x = layerNorm(p, x, name + "_out_norm", t);
        channelCaches += (layer > 0 ? ", " : "") + channel;
        timeCaches += (layer > 0 ? ", " : "") + time;
    }
    p.op({layers, 1, leftContext, width}, "concat(axis = int32(0), values = (" + channelCaches + "))",
         "new_cache_last_channel");
    p.op({layers, 1, width, convContext}, "concat(axis = int32(0), values = (" + timeCaches + "))",
         "new_cache_last_time");
    p.line("tensor<int32, [1]> grown = add(x = cache_last_channel_len, y = int32(" + std::to_string(t) +
           "))[name = string(\"grown\")];");
    p.line("tensor<int32, [1]> new_cache_last_channel_len = minimum(x = grown, y = int32(" +
           std::to_string(leftContext) + "))[name = string(\"new_cache_last_channel_len\")];");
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
    const std::string e = p.op({1, 1, width}, "reshape(shape = " + ints({1, 1, width}) + ", x = encoder_step)");
    const std::string d = p.op({1, 1, hidden}, "reshape(shape = " + ints({1, 1, hidden}) + ", x = decoder_step)");
    const std::string sum = p.op({1, 1, hidden}, "add(x = " + linear(p, e, "enc", width, hidden, 1) +
                                                     ", y = " + linear(p, d, "pred", hidden, hidden, 1) + ")");
    const std::string logits = linear(p, p.op({1, 1, hidden}, "relu(x = " + sum + ")"), "out", hidden, vocabulary, 1);
    p.line("tensor<int32, [1, 1]> best = reduce_argmax(axis = int32(-1), keep_dims = bool(false), x = " + logits +
           ")[name = string(\"best\")];");
    p.line("tensor<int32, [1, 1, 1]> token_id = reshape(shape = " + ints({1, 1, 1}) +
           ", x = best)[name = string(\"token_id\")];");
    p.write(folder, "joint_decision", type({1, hidden, 1}) + " decoder_step, " + type({1, width, 1}) + " encoder_step",
            "token_id");
}

// The encoder graph in libtorch.
struct TorchEncoder {
    const Program& p;
    StreamingChunkSize size;
    at::Tensor preCache, channel, time;

    at::Tensor linear(const at::Tensor& x, const std::string& name) const {
        return at::linear(x, p.tensor(name + "_w"), p.tensor(name + "_b"));
    }
    at::Tensor norm(const at::Tensor& x, const std::string& name) const {
        return at::layer_norm(x, {width}, p.tensor(name + "_gamma"), p.tensor(name + "_beta"), 1e-5);
    }
    at::Tensor ff(const at::Tensor& x, const std::string& name) const {
        return x + 0.5 * linear(at::silu(linear(norm(x, name + "_norm"), name + "_up")), name + "_down");
    }

    at::Tensor run(const at::Tensor& audioSignal) {
        const Geometry g = geometry(size);
        const std::int64_t t = g.frames, dh = width / heads;
        at::Tensor mel = at::cat({preCache, audioSignal}, 2);
        preCache = audioSignal.slice(2, g.melFrames - g.preCache, g.melFrames);
        at::Tensor x =
            linear(mel.slice(2, 0, t * stack).permute({0, 2, 1}).reshape({1, t, mels * stack}), "subsampling");
        std::vector<at::Tensor> channels, times;
        for (std::int64_t layer = 0; layer < layers; ++layer) {
            const std::string name = "layer" + std::to_string(layer);
            x = ff(x, name + "_ff1");
            const at::Tensor n = norm(x, name + "_att_norm");
            const at::Tensor joined = at::cat({channel[layer], n}, 1);
            channels.push_back(joined.slice(1, t, leftContext + t).unsqueeze(0));
            auto split = [&](const at::Tensor& v) { return v.reshape({1, -1, heads, dh}).permute({0, 2, 1, 3}); };
            const at::Tensor q = split(linear(n, name + "_att_q"));
            const at::Tensor k = split(linear(joined, name + "_att_k"));
            const at::Tensor v = split(linear(joined, name + "_att_v"));
            const at::Tensor weights =
                at::softmax(at::matmul(q, k.transpose(-1, -2)) * (1.0 / std::sqrt(double(dh))), -1);
            x = x + linear(at::matmul(weights, v).permute({0, 2, 1, 3}).reshape({1, t, width}), name + "_att_out");
            const std::string c = name + "_conv";
            const at::Tensor up =
                at::conv1d(norm(x, c + "_norm").permute({0, 2, 1}), p.tensor(c + "_pw1_w"), p.tensor(c + "_pw1_b"));
            const auto halves = up.split(width, 1);
            const at::Tensor glu = halves[0] * at::sigmoid(halves[1]);
            const at::Tensor withCache = at::cat({time[layer], glu}, 2);
            times.push_back(withCache.slice(2, t, convContext + t).unsqueeze(0));
            const at::Tensor dw = at::conv1d(withCache, p.tensor(c + "_dw_w"), p.tensor(c + "_dw_b"),
                                             at::IntArrayRef{1}, at::IntArrayRef{0}, at::IntArrayRef{1}, width);
            x = x + at::conv1d(at::silu(dw), p.tensor(c + "_pw2_w"), p.tensor(c + "_pw2_b")).permute({0, 2, 1});
            x = ff(x, name + "_ff2");
            x = norm(x, name + "_out_norm");
        }
        channel = at::cat(channels, 0);
        time = at::cat(times, 0);
        return x.permute({0, 2, 1}).contiguous();
    }
};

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
    Random random(11);
    std::vector<float> audio(static_cast<std::size_t>(audioSeconds * 16000));
    for (float& sample : audio) sample = random.next() * 0.3f;
    auto buffer = platform::audio::PcmBuffer::make(platform::audio::AudioFormat::standard(16000, 1),
                                                   static_cast<std::uint32_t>(audio.size()));
    buffer->setFrameLength(static_cast<std::uint32_t>(audio.size()));
    std::memcpy(buffer->floatChannelData(0), audio.data(), audio.size() * sizeof(float));

    for (StreamingChunkSize size : {StreamingChunkSize::ms160, StreamingChunkSize::ms1280}) {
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
            manager.reset();
            const auto start = Clock::now();
            manager.appendAudio(*buffer);
            const std::string text = manager.finish();
            recognizerBest = std::min(recognizerBest, seconds(start));
            words = static_cast<std::size_t>(std::count(text.begin(), text.end(), ' ')) + (text.empty() ? 0 : 1);
            windows = manager.processedChunks();
        }

        // The windows' mel features, as the recognizer computes them.
        std::vector<std::vector<float>> features;
        {
            auto mel = korvane::AudioMelSpectrogram::makeStandard();
            const auto chunk = static_cast<std::size_t>(korvane::chunkSamples(size));
            const auto shift = static_cast<std::size_t>(korvane::shiftSamples(size));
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
                auto inputs = state;
                inputs["audio_signal"] = signal;
                inputs["audio_length"] = length;
                const auto output = model.prediction(platform::coreml::MLDictionaryFeatureProvider(inputs));
                for (auto& [name, value] : state) value = output->featureValue("new_" + name)->multiArrayValue();
            }
            interpreterBest = std::min(interpreterBest, seconds(start));
        }

        const c10::InferenceMode inference;
        double torchBest = 1e30;
        for (int r = 0; r < repeats; ++r) {
            TorchEncoder torch{encoder, size, at::zeros({1, mels, g.preCache}),
                               at::zeros({layers, 1, leftContext, width}), at::zeros({layers, 1, width, convContext})};
            const auto start = Clock::now();
            for (const auto& window : features) {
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
        std::printf("  recognizer            %8.3f s  real-time factor %.4f\n", recognizerBest,
                    recognizerBest / audioSeconds);
        std::printf("  encoder, interpreter  %8.3f s  real-time factor %.4f  (%zu windows)\n", interpreterBest,
                    interpreterBest / audioSeconds, features.size());
        std::printf("  encoder, libtorch     %8.3f s  real-time factor %.4f\n", torchBest, torchBest / audioSeconds);
    }
    return 0;
}
