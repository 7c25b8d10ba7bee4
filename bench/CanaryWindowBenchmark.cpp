// Speed of the Canary recognizer on one full 15 s window through models of
// realistic width, written with the test-bundle writer with random weights:
//   - preprocessor: the 240000 samples as 1500 hops of 160 through a
//     160 x 128 projection and a log magnitude;
//   - encoder: four hops stacked, a 512 x 1024 input projection, the first
//     188 frames, residual feed-forward blocks 1024-4096-1024 (8 by
//     default), laid out channel-first as the real encoder is;
//   - decoder: 16384 x 1024 token embeddings over 128 positions, masked,
//     then blocks of cross-attention over the 188 frames and feed-forward
//     (2 by default), recomputed over the whole sequence at every step;
//   - projection: 1024 x 16384.
// Random weights rarely end a window early, so all 118 steps after the
// ten-token prompt run. The same graphs and greedy loop run directly in
// libtorch in this process for comparison.
//
// Prints the recognizer's real-time factor (run time / 15 s), the time per
// decoder step, and the same for the libtorch graphs.
//
//   korvane_canary_window_benchmark [--blocks N] [--decoder-blocks N] [--repeats N]

#include "BenchmarkProgram.h"
#include "RunOptions.h"
#include "Korvane/ASR/Canary/CanaryConfig.h"
#include "Korvane/ASR/Canary/CanaryManager.h"
#include "platform/testing/TemporaryDirectory.h"

#include <ATen/ATen.h>
#include <c10/core/InferenceMode.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

using benchmarkprogram::ints;
using benchmarkprogram::Program;
using benchmarkprogram::Random;
using Clock = std::chrono::steady_clock;
using bench::seconds;

// Writes four models and a vocabulary into a temporary folder, lets a CanaryManager transcribe one
// window of noise through them, then runs the same arithmetic in libtorch on the same samples. The
// helpers come in pairs: linear, block and crossAttention append graph text and weights to a
// Program, and their torch counterparts read those weights back by name. A change to one half of a
// pair needs the same change in the other, or the two times no longer compare equal work. The
// folder must be complete before the recognizer loads it, and the Programs must live until the
// libtorch loop ends.
constexpr double audioSeconds = 15.0;
// Several input lists in main spell sizes as literals (240000, 128, 188, 1024, 16384), so a change
// to these constants has to be carried there by hand.
constexpr std::int64_t samples = 240000;
constexpr std::int64_t hop = 160;
constexpr std::int64_t melFrames = samples / hop; // 1500
constexpr std::int64_t mel = 128;
constexpr std::int64_t frames = 188;
constexpr std::int64_t width = 1024;
constexpr std::int64_t feedForward = 4096;
constexpr std::int64_t positions = 128;
constexpr std::int64_t vocabulary = 16384;

// The leading 1 is the batch: dims(188, 1024) gives tensor<fp32, [1, 188, 1024]>.
std::string dims(std::int64_t a, std::int64_t b) {
    return "tensor<fp32, [1, " + std::to_string(a) + ", " + std::to_string(b) + "]>";
}

// Registers a weight of shape {out, in} and a bias of shape {out}, adds the line that applies
// them, and returns the output's name so that it can serve as the next x. The suffixes _w and _b
// are a contract with torchLinear, which looks the tensors up by them. A name must not be used
// twice in one Program, since it names a value of the graph.
std::string linear(Program& p, const std::string& x, const std::string& name, std::int64_t in, std::int64_t out,
                   std::int64_t rows) {
    // The scale falls with the square root of the input width, 1/32 for 1024 inputs and 1/64 for
    // 4096, so that a sum over more random terms keeps about the same size.
    const std::string w = p.weight(name + "_w", {out, in}, 1.0f / std::sqrt(static_cast<float>(in)));
    const std::string b = p.weight(name + "_b", {out}, 0.02f);
    p.line(dims(rows, out) + " " + name + " = linear(bias = " + b + ", weight = " + w + ", x = " + x +
           ")[name = string(\"" + name + "\")];");
    return name;
}

// Layer normalisation and a feed-forward layer with a residual connection.
std::string block(Program& p, const std::string& x, const std::string& name, std::int64_t rows) {
    // Ones and zeros leave the normalised values as they are; scale and shift are still carried
    // out, so their cost is measured.
    const std::string gamma = p.weight(name + "_gamma", at::ones({width}));
    const std::string beta = p.weight(name + "_beta", at::zeros({width}));
    // The epsilon literal is about 1e-5, the value torchBlock passes.
    p.line(dims(rows, width) + " " + name + "_norm = layer_norm(axes = " + ints({-1}) + ", beta = " + beta +
           ", epsilon = fp32(0x1.4f8b58p-17), gamma = " + gamma + ", x = " + x + ")[name = string(\"" + name +
           "_norm\")];");
    const std::string up = linear(p, name + "_norm", name + "_up", width, feedForward, rows);
    p.line(dims(rows, feedForward) + " " + name + "_act = relu(x = " + up + ")[name = string(\"" + name + "_act\")];");
    const std::string down = linear(p, name + "_act", name + "_down", feedForward, width, rows);
    // The sum takes x as it came in, before the normalisation. Input and output have the same
    // shape, which is what lets the callers chain blocks in a loop.
    p.line(dims(rows, width) + " " + name + "_out = add(x = " + x + ", y = " + down + ")[name = string(\"" + name +
           "_out\")];");
    return name + "_out";
}

// Queries of the positions attend to the encoder frames (masked), added back.
std::string crossAttention(Program& p, const std::string& x, const std::string& name) {
    // Only the queries get a projection; the encoder frames serve as both keys and values. The
    // lines below refer to encoder_embeddings, scale and frame_bias by name, so the decoder graph
    // must have declared these before the first call.
    const std::string q = linear(p, x, name + "_q", width, width, positions);
    p.line(dims(positions, frames) + " " + name +
           "_scores = matmul(transpose_x = bool(false), transpose_y = "
           "bool(true), x = " +
           q + ", y = encoder_embeddings)[name = string(\"" + name + "_scores\")];");
    p.line(dims(positions, frames) + " " + name + "_scaled = mul(x = " + name + "_scores, y = scale)[name = string(\"" +
           name + "_scaled\")];");
    // The bias has to be added before the softmax: a frame with -10000 ends up with a weight of
    // practically zero, frames with 0 keep their share, and each row still sums to one.
    p.line(dims(positions, frames) + " " + name + "_masked = add(x = " + name +
           "_scaled, y = frame_bias)[name = string(\"" + name + "_masked\")];");
    p.line(dims(positions, frames) + " " + name + "_attention = softmax(axis = int32(-1), x = " + name +
           "_masked)[name = string(\"" + name + "_attention\")];");
    p.line(dims(positions, width) + " " + name +
           "_context = matmul(transpose_x = bool(false), transpose_y = "
           "bool(false), x = " +
           name + "_attention, y = encoder_embeddings)[name = string(\"" + name + "_context\")];");
    p.line(dims(positions, width) + " " + name + "_out = add(x = " + x + ", y = " + name +
           "_context)[name = string(\"" + name + "_out\")];");
    return name + "_out";
}

// The name must be one that linear was given on the same Program; this is how both roads come to
// use identical weights.
at::Tensor torchLinear(const Program& p, const at::Tensor& x, const std::string& name) {
    return at::linear(x, p.tensor(name + "_w"), p.tensor(name + "_b"));
}

at::Tensor torchBlock(const Program& p, const at::Tensor& x, const std::string& name) {
    const at::Tensor normed = at::layer_norm(x, {width}, p.tensor(name + "_gamma"), p.tensor(name + "_beta"), 1e-5);
    return x + torchLinear(p, at::relu(torchLinear(p, normed, name + "_up")), name + "_down");
}

at::Tensor torchCrossAttention(const Program& p, const at::Tensor& x, const at::Tensor& encoder,
                               const at::Tensor& frameBias, const std::string& name) {
    const at::Tensor scores = at::matmul(torchLinear(p, x, name + "_q"), encoder.transpose(1, 2));
    // 1/32 is 1 / sqrt(1024) and equals the constant scale (0x1p-5) of the decoder graph.
    const at::Tensor attention = at::softmax(scores * (1.0f / 32.0f) + frameBias, -1);
    return x + at::matmul(attention, encoder);
}


} // namespace

int main(int argc, char** argv) {
    int blocks = 8;
    int decoderBlocks = 2;
    int repeats = 2;
    // Flags are read in pairs with their value. A last flag without a value is not read, and an
    // unknown flag is skipped together with its value.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        const int value = std::atoi(argv[i + 1]);
        if (flag == "--blocks") blocks = value;
        if (flag == "--decoder-blocks") decoderBlocks = value;
        if (flag == "--repeats") repeats = value;
    }

    platform::testing::TemporaryDirectory folder;
    Program preprocessor(7);
    // Cuts the signal into hops without overlap: hop 0 holds samples 0 to 159, hop 1 samples 160
    // to 319.
    preprocessor.constant("hop_shape", "tensor<int32, [3]>", ints({1, melFrames, hop}));
    preprocessor.line(dims(melFrames, hop) +
                      " hops = reshape(shape = hop_shape, x = audio_signal)[name = string(\"hops\")];");
    const std::string projected = linear(preprocessor, "hops", "fbank", hop, mel, melFrames);
    preprocessor.line(dims(melFrames, mel) + " magnitude = abs(x = " + projected + ")[name = string(\"magnitude\")];");
    // About 1e-5. Added after the absolute value, it turns a magnitude of zero into a log of about
    // -11.5 instead of minus infinity.
    preprocessor.constant("floor", "fp32", "fp32(0x1.4f8b58p-17)");
    preprocessor.line(dims(melFrames, mel) + " floored = add(x = magnitude, y = floor)[name = string(\"floored\")];");
    preprocessor.line(dims(melFrames, mel) + " processed = log(x = floored)[name = string(\"processed\")];");
    preprocessor.line("tensor<int32, [1]> processed_length = identity(x = audio_length)[name = "
                      "string(\"processed_length\")];");
    preprocessor.write(folder.path(), "Preprocessor",
                       "tensor<fp32, [1, 240000]> audio_signal, tensor<int32, [1]> audio_length",
                       "processed, processed_length");

    Program encoder(8);
    // Four neighbouring hops become one row, so 1500 x 128 turns into 375 x 512; row 1 holds hops
    // 4 to 7.
    encoder.constant("stack_shape", "tensor<int32, [3]>", ints({1, melFrames / 4, 4 * mel}));
    encoder.line(dims(melFrames / 4, 4 * mel) + " stacked = reshape(shape = stack_shape, x = features)[name = "
                                                "string(\"stacked\")];");
    const std::string input = linear(encoder, "stacked", "input", 4 * mel, width, melFrames / 4);
    // The end is exclusive, so rows 0 to 187 of the 375 are kept.
    encoder.line(dims(frames, width) + " first = slice_by_index(begin = " + ints({0, 0, 0}) +
                 ", end = " + ints({1, frames, width}) + ", x = " + input + ")[name = string(\"first\")];");
    std::string x = "first";
    // Each block's output name is the next one's input. With --blocks 0, x stays "first" and the
    // encoder is just the projection.
    for (int b = 0; b < blocks; ++b) x = block(encoder, x, "block" + std::to_string(b), frames);
    // Turns 188 x 1024 into 1024 x 188. The decoder declares encoder_embeddings as 188 x 1024, so
    // the frames have to be turned back between the two models.
    encoder.constant("channel_first", "tensor<int32, [3]>", ints({0, 2, 1}));
    encoder.line(dims(width, frames) + " encoder = transpose(perm = channel_first, x = " + x +
                 ")[name = string(\"encoder\")];");
    encoder.line(
        "tensor<int32, [1]> encoder_length = identity(x = features_length)[name = string(\"encoder_length\")];");
    encoder.write(folder.path(), "Encoder", dims(melFrames, mel) + " features, tensor<int32, [1]> features_length",
                  "encoder, encoder_length");

    Program decoder(9);
    const std::string table = decoder.weight("embedding", {vocabulary, width}, 0.1f);
    decoder.line(dims(positions, width) +
                 " embedded = gather(axis = int32(0), batch_dims = int32(0), indices = "
                 "input_ids, validate_indices = bool(false), x = " +
                 table + ")[name = string(\"embedded\")];");
    // As 128 x 1 the mask broadcasts over the width, and the multiplication sets the embeddings of
    // unfilled positions to zero.
    decoder.constant("mask_shape", "tensor<int32, [3]>", ints({1, positions, 1}));
    decoder.line(dims(positions, 1) +
                 " filled = reshape(shape = mask_shape, x = decoder_mask)[name = string(\"filled\")];");
    decoder.line(dims(positions, width) + " tokens = mul(x = embedded, y = filled)[name = string(\"tokens\")];");
    decoder.constant("frame_shape", "tensor<int32, [3]>", ints({1, 1, frames}));
    decoder.line(dims(1, frames) +
                 " frames3 = reshape(shape = frame_shape, x = encoder_mask)[name = string(\"frames3\")];");
    // Turns the frame mask into a bias: a valid frame gives (1 - 1) * 10000 = 0, an invalid one (0
    // - 1) * 10000 = -10000.
    decoder.constant("one", "fp32", "fp32(0x1p+0)");
    decoder.constant("big", "fp32", "fp32(0x1.388p+13)");
    decoder.constant("scale", "fp32", "fp32(0x1p-5)");
    decoder.line(dims(1, frames) + " invalid = sub(x = frames3, y = one)[name = string(\"invalid\")];");
    decoder.line(dims(1, frames) + " frame_bias = mul(x = invalid, y = big)[name = string(\"frame_bias\")];");
    std::string y = "tokens";
    for (int b = 0; b < decoderBlocks; ++b) {
        y = crossAttention(decoder, y, "cross" + std::to_string(b));
        y = block(decoder, y, "dblock" + std::to_string(b), positions);
    }
    // The last block's name depends on the block count (dblock1_out with two); identity gives the
    // result the fixed name that the output list asks for.
    decoder.line(dims(positions, width) + " decoder = identity(x = " + y + ")[name = string(\"decoder\")];");
    decoder.write(folder.path(), "Decoder",
                  "tensor<int32, [1, 128]> input_ids, tensor<fp32, [1, 128]> decoder_mask, " + dims(frames, width) +
                      " encoder_embeddings, tensor<fp32, [1, 188]> encoder_mask",
                  "decoder");

    Program projection(10);
    // The prefix head is what torchLinear(projection, hidden, "head") looks up later.
    const std::string w = projection.weight("head_w", {vocabulary, width}, 1.0f / 32.0f);
    const std::string b = projection.weight("head_b", {vocabulary}, 0.02f);
    projection.line("tensor<fp32, [1, 16384]> logits = linear(bias = " + b + ", weight = " + w +
                    ", x = hidden)[name = string(\"logits\")];");
    projection.write(folder.path(), "Projection", "tensor<fp32, [1, 1024]> hidden", "logits");
    {
        std::ofstream vocab(folder.path() / "vocab.json");
        vocab << "{";
        // Gives each id that the projection can score a text of its own: {"0":"t0","1":"t1",...}.
        for (int id = 0; id < vocabulary; ++id) vocab << (id > 0 ? "," : "") << "\"" << id << "\":\"t" << id << "\"";
        vocab << "}";
    }

    // Loading happens once and before the clock starts, so it is not part of the times.
    korvane::CanaryManager recognizer(korvane::CanaryModels::load(folder.path(), korvane::CanaryPrecision::fp16),
                                      std::vector<std::int32_t>(korvane::CanaryConfig::promptEnTranscribePnc.begin(),
                                                                korvane::CanaryConfig::promptEnTranscribePnc.end()));
    Random random(11);
    std::vector<float> audio(samples);
    for (float& sample : audio) sample = random.next() * 0.3f;

    double recognizerBest = 1e30;
    std::size_t steps = 0;
    // steps is overwritten in each pass while the time keeps its minimum. The cap is 128 - 10 =
    // 118: a window of 30 tokens took 31 steps with its end token, but one of 118 tokens filled
    // the sequence and had no step left for it.
    for (int r = 0; r < repeats; ++r) {
        const auto start = Clock::now();
        // One step per token, and one more for the end token unless the
        // sequence filled up.
        steps = std::min<std::size_t>(recognizer.transcribeWindow(audio).size() + 1, positions - 10);
        recognizerBest = std::min(recognizerBest, seconds(start));
    }

    // Turns off autograd bookkeeping from here to the end of main; the recognizer's loop has
    // finished by then.
    c10::InferenceMode inference;
    double torchBest = 1e30;
    std::size_t torchSteps = 0;
    for (int r = 0; r < repeats; ++r) {
        const auto start = Clock::now();
        // A view of audio without a copy, so the vector must stay alive and keep its size during
        // the loop.
        const at::Tensor hops = at::from_blob(audio.data(), {1, melFrames, hop}, at::kFloat);
        const at::Tensor features = at::log(at::abs(torchLinear(preprocessor, hops, "fbank")) + 1e-5f);
        at::Tensor h =
            torchLinear(encoder, features.reshape({1, melFrames / 4, 4 * mel}), "input").narrow(1, 0, frames);
        for (int k = 0; k < blocks; ++k) h = torchBlock(encoder, h, "block" + std::to_string(k));
        // Turning the frames channel-first and back changes no value. Each contiguous() forces a
        // real copy, so this road also pays for the change of layout between encoder and decoder.
        const at::Tensor channelFirst = h.transpose(1, 2).contiguous();
        const at::Tensor embeddings = channelFirst.transpose(1, 2).contiguous();
        // Zeros are what the decoder graph computes for a mask of ones, that is, with all 188
        // frames valid.
        const at::Tensor frameBias = at::zeros({1, 1, frames});
        at::Tensor ids = at::zeros({1, positions}, at::kLong);
        at::Tensor mask = at::zeros({1, positions, 1});
        for (std::size_t i = 0; i < korvane::CanaryConfig::promptEnTranscribePnc.size(); ++i) {
            ids[0][static_cast<std::int64_t>(i)] = korvane::CanaryConfig::promptEnTranscribePnc[i];
            mask[0][static_cast<std::int64_t>(i)][0] = 1.0f;
        }
        torchSteps = 0;
        // The start value is the prompt's length, so the first generated token goes to index 10.
        // Nothing is cached between steps: each one embeds and decodes all 128 positions again.
        for (std::int64_t pos = 10; pos < positions;) {
            ++torchSteps;
            at::Tensor d = at::embedding(decoder.tensor("embedding"), ids) * mask;
            for (int k = 0; k < decoderBlocks; ++k) {
                d = torchCrossAttention(decoder, d, embeddings, frameBias, "cross" + std::to_string(k));
                d = torchBlock(decoder, d, "dblock" + std::to_string(k));
            }
            // The last filled position predicts the next token: with pos at 10, row 9 is read.
            const at::Tensor hidden = d.select(1, pos - 1);
            const std::int64_t token = torchLinear(projection, hidden, "head").argmax(-1).item<std::int64_t>();
            // The step was counted before this exit, so the one that yields the end token is
            // included, as in the recognizer's count.
            if (token == korvane::CanaryConfig::eosId) break;
            ids[0][pos] = token;
            mask[0][pos][0] = 1.0f;
            ++pos;
        }
        torchBest = std::min(torchBest, seconds(start));
    }

    std::printf("Canary, one %.0f s window, %d encoder and %d decoder blocks\n", audioSeconds, blocks, decoderBlocks);
    // The time per step is the whole window's time divided by the steps, so preprocessing and
    // encoding are spread over them: 2.36 s over 118 steps prints 20.00 ms.
    std::printf("  recognizer       %8.3f s  real-time factor %.4f  %zu decoder steps, %.2f ms per step\n",
                recognizerBest, recognizerBest / audioSeconds, steps,
                1000.0 * recognizerBest / static_cast<double>(steps));
    std::printf("  libtorch graphs  %8.3f s  real-time factor %.4f  %zu decoder steps, %.2f ms per step\n", torchBest,
                torchBest / audioSeconds, torchSteps, 1000.0 * torchBest / static_cast<double>(torchSteps));
    // A ratio below 1 means that the recognizer's best run was the faster one.
    std::printf("  ratio            %8.3f\n", recognizerBest / torchBest);
    return 0;
}
