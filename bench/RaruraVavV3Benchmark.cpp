// Speed of one Kokoro v3 run (50 ids of 4 frames each: T = 200
// acoustic frames, 5 s of 24 kHz audio) through the pipeline, on the fast
// path (Albert bucket 64, decoder-front bucket 256, native source, source
// generator) and on the standard path (base Albert, Noise, Vocoder, Tail).
// The heavy stages are written with the test-bundle writer at Kokoro-82M
// widths with random weights:
//   - Albert (buckets 16/32/64, used on both paths, and the base model): a 178 x 768
//     embedding and residual 768-2048-768 feed-forward blocks (12 by
//     default, the shared layer run twelve times);
//   - decoder front and vocoder: the 512-channel "asr" features through
//     residual 512-2048-512 feed-forward blocks (6 by default);
// PostAlbert, Alignment, Prosody, Noise, the generator and the tail return
// fixed tensors, so the durations and T are scripted. The same Albert and
// decoder graphs run directly in libtorch in this process for comparison
// (goal: the pipeline within 1.1 times their time).
//
// Prints each path's real-time factor (run time / 5 s), its stage times
// as the pipeline reports them and the real-time factor of the libtorch graphs.
//
//   korvane_rarura_vav_v3_benchmark [--albert-blocks N] [--decoder-blocks N] [--repeats N]

#include "BenchmarkProgram.h"
#include "RunOptions.h"
#include "Korvane/TTS/RaruraVav/V3/RaruraVavV3Pipeline.h"
#include "Korvane/TTS/tests/RaruraVavStageModelWriter.h"
#include "platform/testing/TemporaryDirectory.h"

#include <ATen/ATen.h>
#include <c10/core/InferenceMode.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using benchmarkprogram::Program;
using Clock = std::chrono::steady_clock;
using bench::seconds;
using korvane::testing::filledWith;
using korvane::testing::writeModel;

// Ids in one run. It must stay at or below 64, because torchRun copies all ids into a 64-long row
// and narrow fails past its end.
constexpr std::int64_t ids = 50;
constexpr std::int64_t tokens = ids;
constexpr std::int64_t framesPerToken = 4;
// T is the sum of the scripted durations: 50 tokens of 4 frames each give 200. The fixed tensors
// of the later stages are sized from it, so they stay in step with the durations.
constexpr std::int64_t frames = tokens * framesPerToken; // T
// The integer product comes first and the division is in floating point: 200 * 600 = 120000
// samples, and 120000 / 24000.0 = 5.0 s.
constexpr double audioSeconds = frames * 600 / 24000.0;
constexpr std::int64_t vocabulary = 178;
constexpr std::int64_t albertWidth = 768;
constexpr std::int64_t albertFeedForward = 2048;
constexpr std::int64_t decoderWidth = 512;
constexpr std::int64_t decoderFeedForward = 2048;

// The length is text, so one helper serves both flexible and fixed graphs: "?" gives "tensor<fp32,
// [1, ?, 768]>" and "64" gives "tensor<fp32, [1, 64, 768]>".
std::string shape(const std::string& length, std::int64_t width, const std::string& type = "fp32") {
    return "tensor<" + type + ", [1, " + length + ", " + std::to_string(width) + "]>";
}

// Registers the weight pair, appends the op and returns the op's name, which the caller passes on
// as the next input. The torch side looks the weights up again under the same names plus "_w" and
// "_b".
std::string linear(Program& p, const std::string& x, const std::string& name, const std::string& length,
                   std::int64_t in, std::int64_t out) {
    // Weights are laid out output by input, as linear expects. The scale 1/sqrt(in), about 0.044
    // for 512 inputs, keeps a sum over many inputs from growing with the width.
    const std::string w = p.weight(name + "_w", {out, in}, 1.0f / std::sqrt(static_cast<float>(in)));
    const std::string b = p.weight(name + "_b", {out}, 0.02f);
    p.line(shape(length, out) + " " + name + " = linear(bias = " + b + ", weight = " + w + ", x = " + x +
           ")[name = string(\"" + name + "\")];");
    return name;
}

// Chains `count` residual blocks onto the value named x and returns the name of the last sum. With
// a count of 0 no op is added and x comes back unchanged. torchBlocks must follow the same names
// and the same order of operations, or the comparison no longer measures the same graph.
std::string blocks(Program& p, std::string x, const std::string& prefix, const std::string& length, std::int64_t width,
                   std::int64_t feedForward, int count, bool shared) {
    const float upScale = 1.0f / std::sqrt(static_cast<float>(width));
    const float downScale = 1.0f / std::sqrt(static_cast<float>(feedForward));
    for (int i = 0; i < count; ++i) {
        // Weight names follow the layer: shared blocks all read "albert_up_w", while separate ones
        // read "decoder0_up_w", "decoder1_up_w" and so on.
        const std::string layer = shared ? prefix : prefix + std::to_string(i);
        // A shared layer gets its weights in round 0 only; later rounds refer to the ones already
        // registered.
        if (!shared || i == 0) {
            p.weight(layer + "_up_w", {feedForward, width}, upScale);
            p.weight(layer + "_up_b", {feedForward}, 0.02f);
            p.weight(layer + "_down_w", {width, feedForward}, downScale);
            p.weight(layer + "_down_b", {width}, 0.02f);
        }
        // Value names carry the round number even when the weights are shared, since each result
        // in the program text needs a name of its own: "albert_step0_out", then
        // "albert_step1_out".
        const std::string step = prefix + "_step" + std::to_string(i);
        p.line(shape(length, feedForward) + " " + step + "_up = linear(bias = " + layer + "_up_b, weight = " + layer +
               "_up_w, x = " + x + ")[name = string(\"" + step + "_up\")];");
        // The exact form of gelu is also the default of at::gelu, so torchBlocks computes the same
        // function without naming a mode.
        p.line(shape(length, feedForward) + " " + step + "_act = gelu(mode = string(\"EXACT\"), x = " + step +
               "_up)[name = string(\"" + step + "_act\")];");
        p.line(shape(length, width) + " " + step + "_down = linear(bias = " + layer + "_down_b, weight = " + layer +
               "_down_w, x = " + step + "_act)[name = string(\"" + step + "_down\")];");
        p.line(shape(length, width) + " " + step + "_out = add(x = " + x + ", y = " + step + "_down)[name = string(\"" +
               step + "_out\")];");
        // The sum becomes the next round's input, which is what links the blocks into a chain.
        x = step + "_out";
    }
    return x;
}

// Runs the chain that blocks() writes, reading the weights from the same Program. The prefix and
// the shared flag must match those given to blocks(), because the tensor names are built from
// them. The sum makes a new tensor, so the caller's x is left as it was.
at::Tensor torchBlocks(const Program& p, at::Tensor x, const std::string& prefix, int count, bool shared) {
    for (int i = 0; i < count; ++i) {
        const std::string layer = shared ? prefix : prefix + std::to_string(i);
        const at::Tensor up = at::gelu(at::linear(x, p.tensor(layer + "_up_w"), p.tensor(layer + "_up_b")));
        x = x + at::linear(up, p.tensor(layer + "_down_w"), p.tensor(layer + "_down_b"));
    }
    return x;
}

// Albert: ids through the embedding and the shared layer, "bert_dur" in half
// precision as the real graph gives it.
void writeAlbert(const fs::path& folder, const std::string& name, const std::string& length, int count, Program& p) {
    // Picks one 768-wide row per id, turning [1, L] ids into [1, L, 768]. The caller has to
    // register "embedding" in p before the program is written, and the literal 768 has to agree
    // with albertWidth.
    p.line("tensor<fp32, [1, " + length + ", 768]> embedded = gather(axis = int32(0), indices = input_ids, x = " +
           "embedding)[name = string(\"embedded\")];");
    const std::string x = blocks(p, "embedded", "albert", length, albertWidth, albertFeedForward, count, true);
    p.constant("to_fp16", "string", "string(\"fp16\")");
    p.line(shape(length, albertWidth, "fp16") + " bert_dur = cast(dtype = to_fp16, x = " + x +
           ")[name = string(\"bert_dur\")];");
    p.write(folder, name,
            "tensor<int32, [1, " + length + "]> input_ids, tensor<int32, [1, " + length + "]> attention_mask",
            "bert_dur");
}

// Decoder front or vocoder: "asr" [1, 512, L] through the blocks; `output`
// is [1, 4, 2L] (the front's "features") or [1, L, 4] ("x_pre").
void writeDecoder(const fs::path& folder, const std::string& name, const std::string& length, int count,
                  const std::string& inputs, bool features, Program& p) {
    p.constant("to_fp32", "string", "string(\"fp32\")");
    p.constant("to_fp16", "string", "string(\"fp16\")");
    // Swaps the last two axes. The swap undoes itself, so the front uses this one constant both to
    // bring time forward and to move it back.
    p.constant("time_last", "tensor<int32, [3]>", "tensor<int32, [3]>([0, 2, 1])");
    p.line("tensor<fp32, [1, 512, " + length + "]> asr32 = cast(dtype = to_fp32, x = asr)[name = string(\"asr32\")];");
    // linear works on the last axis, so the 512 channels have to be moved there before the blocks:
    // [1, 512, L] becomes [1, L, 512].
    p.line(shape(length, decoderWidth) + " steps = transpose(perm = time_last, x = asr32)[name = string(\"steps\")];");
    const std::string x = blocks(p, "steps", "decoder", length, decoderWidth, decoderFeedForward, count, false);
    if (features) {
        // Eight outputs per step hold two half-steps of 4 channels. For L = 256 the head gives [1,
        // 256, 8], the reshape [1, 512, 4] and the transpose [1, 4, 512].
        const std::string out = linear(p, x, "head", length, decoderWidth, 8);
        // A flexible length stays "?", as it cannot be doubled here and std::stoll throws on text
        // that is not a number.
        const std::string twice = length == "?" ? "?" : std::to_string(2 * std::stoll(length));
        p.constant("halves", "tensor<int32, [3]>", "tensor<int32, [3]>([1, -1, 4])");
        p.line(shape(twice, 4) + " halved = reshape(shape = halves, x = " + out + ")[name = string(\"halved\")];");
        p.line("tensor<fp32, [1, 4, " + twice +
               "]> channels = transpose(perm = time_last, x = halved)[name = "
               "string(\"channels\")];");
        p.line("tensor<fp16, [1, 4, " + twice +
               "]> features = cast(dtype = to_fp16, x = channels)[name = "
               "string(\"features\")];");
        p.write(folder, name, inputs, "features");
    } else {
        // The vocoder form keeps one row of 4 per step, so it needs neither the reshape nor the
        // second transpose.
        const std::string out = linear(p, x, "head", length, decoderWidth, 4);
        p.line(shape(length, 4, "fp16") + " x_pre = cast(dtype = to_fp16, x = " + out + ")[name = string(\"x_pre\")];");
        p.write(folder, name, inputs, "x_pre");
    }
}


} // namespace

int main(int argc, char** argv) {
    int albertBlocks = 12;
    int decoderBlocks = 6;
    int repeats = 3;
    // Options are read as flag and value pairs. A last flag without a value is ignored, and an
    // unknown flag is skipped together with its value.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        const int value = std::atoi(argv[i + 1]);
        if (flag == "--albert-blocks") albertBlocks = value;
        if (flag == "--decoder-blocks") decoderBlocks = value;
        if (flag == "--repeats") repeats = value;
    }

    platform::testing::TemporaryDirectory root;
    const fs::path base = root.path() / "base", fast = root.path() / "fast", decoder = root.path() / "decoder";
    for (const auto& folder : {base, fast, decoder}) fs::create_directories(folder);

    // Every Albert shares one seed, so the libtorch twin uses the base's weights.
    Program albert(7);
    // The embedding is registered before the blocks here and in the bucket programs below. Keep
    // that order the same in both, so that one seed leads to the same weights.
    albert.weight("embedding", {vocabulary, albertWidth}, 0.5f);
    writeAlbert(base, "KokoroAlbert", "?", albertBlocks, albert);
    // Each bucket needs a program of its own because its length is written into every shape of the
    // text.
    for (std::int64_t bucket : {16, 32, 64}) {
        Program p(7);
        p.weight("embedding", {vocabulary, albertWidth}, 0.5f);
        writeAlbert(fast, "KokoroAlbert_" + std::to_string(bucket), std::to_string(bucket), albertBlocks, p);
    }
    const std::string idsAndMask = "tensor<int32, [1, ?]> input_ids, tensor<int32, [1, ?]> attention_mask";
    // Each of the 50 tokens gets a duration of 4, and these sum to T = 200. The other two outputs
    // are small fillers.
    writeModel(base, "KokoroPostAlbert",
               "tensor<fp16, [1, ?, ?]> bert_dur, " + idsAndMask +
                   ", tensor<fp16, [1, 128]> style_s, tensor<fp16, [1]> speed",
               {{"duration", {1, tokens}, filledWith(tokens, framesPerToken)},
                {"d", {1, 4, 4}, filledWith(16, 0.1)},
                {"t_en", {1, 4, 4}, filledWith(16, 0.1)}});
    writeModel(base, "KokoroAlignment",
               "tensor<int32, [1, ?]> pred_dur, tensor<fp16, [1, ?, ?]> d, tensor<fp16, [1, ?, ?]> t_en",
               {{"asr", {1, decoderWidth, frames}, filledWith(decoderWidth * frames, 0.2)},
                {"en", {1, 4, frames}, filledWith(4 * frames, 0.3)}});
    // Both curves have two values per acoustic frame, 400 for T = 200, which matches the 2 *
    // bucket width of the decoder front's inputs.
    writeModel(
        base, "KokoroProsody_v2", "tensor<fp16, [1, ?, ?]> en, tensor<fp16, [1, 128]> style_s",
        {{"F0", {1, 2 * frames}, filledWith(2 * frames, 150.0)}, {"N", {1, 2 * frames}, filledWith(2 * frames, -1.0)}});
    writeModel(base, "KokoroNoise_v2", "tensor<fp32, [1, ?]> F0_curve, tensor<fp32, [1, 128]> style_timbre",
               {{"x_source_0", {1, 2, 2}, filledWith(4, 0.1)}, {"x_source_1", {1, 2, 2}, filledWith(4, 0.1)}});
    // The seed is the one the decoder fronts use, and the blocks are registered before the head in
    // both, so the two graphs draw their block weights alike. The heads differ in width, 4 against
    // 8.
    Program vocoder(9);
    writeDecoder(base, "KokoroVocoder", "?", decoderBlocks,
                 "tensor<fp16, [1, 512, ?]> asr, tensor<fp16, [1, ?]> F0_curve, tensor<fp16, [1, ?]> N_pred, "
                 "tensor<fp16, [1, 128]> style_timbre, tensor<fp16, [1, ?, ?]> x_source_0, "
                 "tensor<fp16, [1, ?, ?]> x_source_1",
                 false, vocoder);
    // 600 samples for each of the 200 frames, 120000 in all. The tail and the source generator
    // return this same buffer, so both paths deliver equally long audio.
    const auto audio = filledWith(600 * frames, 0.25);
    writeModel(base, "KokoroTail_v2", "tensor<fp32, [1, ?, ?]> x_pre", {{"audio", {1, 600 * frames}, audio}});
    // Same seed for both buckets; the 256 one (T = 200 runs it) is kept for the libtorch twin.
    Program front(9);
    // The 256 bucket is written through `front`, which outlives the loop and later supplies the
    // libtorch weights; the 128 bucket uses the local program.
    for (std::int64_t bucket : {128, 256}) {
        Program p(9);
        const std::string e = std::to_string(bucket);
        writeDecoder(decoder, "KokoroDecoderPre_" + e, e, decoderBlocks,
                     "tensor<fp16, [1, 512, " + e + "]> asr, tensor<fp16, [1, " + std::to_string(2 * bucket) +
                         "]> F0_curve, tensor<fp16, [1, " + std::to_string(2 * bucket) +
                         "]> N_pred, tensor<fp16, [1, 128]> style_timbre, tensor<fp16, [1, 1, " + e + "]> mask",
                     true, bucket == 256 ? front : p);
    }
    writeModel(fast, "KokoroSourceGenerator",
               "tensor<fp16, [1, ?, ?]> features, tensor<fp32, [1, 22, ?]> har, tensor<fp16, [1, 128]> style_timbre",
               {{"audio", {1, 600 * frames}, audio}});
    {
        std::vector<float> basis(220, 0.05f);
        nlohmann::json document = {{"linear_weights", std::vector<float>(9, 0.1f)},
                                   {"linear_bias", 0.0},
                                   {"real_basis", basis},
                                   {"imag_basis", basis}};
        // The temporary stream closes at the end of this statement, so the file is complete before
        // a pipeline is built on the folder.
        std::ofstream(fast / "native-source.json") << document.dump();
    }

    // Ids run from 1 to 50, inside the 178-row embedding. The modulo would only come into play
    // with more than 170 ids, and would still keep them at 170 or below.
    std::vector<std::int32_t> inputIds(ids);
    for (std::int64_t i = 0; i < ids; ++i)
        inputIds[static_cast<std::size_t>(i)] = static_cast<std::int32_t>(1 + i % 170);
    // 256 values, as many as the two 128-wide inputs style_s and style_timbre take together.
    const std::vector<float> style(256, 0.1f);

    // Builds a pipeline for the given units and returns the fastest of `repeats` runs in seconds.
    // Construction lies outside the timed part. usedFast and t are written on each round, so the
    // caller sees the values of the last one.
    auto measure = [&](const korvane::RaruraVavComputeUnits& units, bool& usedFast, std::int64_t& t) {
        korvane::RaruraVavV3Pipeline pipeline(base, fast, decoder, units);
        double best = 1e30;
        for (int r = 0; r < repeats; ++r) {
            // The lock is taken before the clock starts, so a wait for it would not count, and it
            // is held until the round ends.
            std::lock_guard guard(pipeline.lock());
            const auto start = Clock::now();
            const auto result = pipeline.run(inputIds, style, 1.0f, {});
            best = std::min(best, seconds(start));
            usedFast = result.usedFastVocoder;
            t = result.acousticFrames;
            // The stage times come from the last round, which need not be the fastest one, so
            // their sum can differ from the time returned.
            if (r + 1 == repeats) {
                std::printf("  %s stages:", usedFast ? "fast" : "standard");
                for (const auto& [stage, time] : result.timings) std::printf(" %s %.1f ms", stage.c_str(), time);
                std::printf("\n");
            }
        }
        return best;
    };
    // Each flag starts as the opposite of what its path is expected to report, so the "fast
    // yes/no" in the output comes from a run and not from the starting value.
    bool fastUsed = false, standardUsed = true;
    std::int64_t fastFrames = 0, standardFrames = 0;
    // The compute units are the only input that differs between the two calls. Which path really
    // ran is read from the result and printed.
    const double fastBest = measure(korvane::RaruraVavComputeUnits::cpuAndGpu(), fastUsed, fastFrames);
    const double standardBest = measure(korvane::RaruraVavComputeUnits::cpuOnly(), standardUsed, standardFrames);

    // Turns off autograd tracking for the rest of main, so the libtorch times hold no bookkeeping
    // for gradients. The pipelines have been measured by then.
    c10::InferenceMode inference;
    // from_blob only views inputIds; the conversion from 32 to 64 bits then makes a copy of its
    // own.
    const at::Tensor idTensor = at::from_blob(inputIds.data(), {1, ids}, at::kInt).to(at::kLong);
    // Laid out with the channels last from the start, so the torch run needs no counterpart to the
    // transpose at the head of the decoder graph.
    const at::Tensor asr = at::full({1, frames, decoderWidth}, 0.2f);
    // Times the Albert and decoder graphs at the given padded lengths. decoderLength must be at
    // least `frames`, or narrow throws.
    auto torchRun = [&](std::int64_t albertLength, std::int64_t decoderLength) {
        double best = 1e30;
        for (int r = 0; r < repeats; ++r) {
            const auto start = Clock::now();
            // Pads the 50 ids with zeros to the bucket length. The padding goes through every
            // block as well, so the cost is that of 64 positions.
            at::Tensor ids2 = at::zeros({1, albertLength}, at::kLong);
            ids2.narrow(1, 0, ids).copy_(idTensor);
            // The result is dropped, but libtorch runs each call at once, so the work is still
            // done and timed. The cast to half matches the "bert_dur" output.
            torchBlocks(albert, at::embedding(albert.tensor("embedding"), ids2), "albert", albertBlocks, true)
                .to(at::kHalf);
            at::Tensor steps = at::zeros({1, decoderLength, decoderWidth});
            steps.narrow(1, 0, frames).copy_(asr);
            const at::Tensor h = torchBlocks(front, steps, "decoder", decoderBlocks, false);
            // Follows the "features" branch of writeDecoder: 256 steps of 8 values become [1, 512,
            // 4], then [1, 4, 512] in half precision.
            at::linear(h, front.tensor("head_w"), front.tensor("head_b"))
                .reshape({1, -1, 4})
                .transpose(1, 2)
                .to(at::kHalf);
            best = std::min(best, seconds(start));
        }
        return best;
    };
    const double torchFast = torchRun(64, 256);
    // The standard path's vocoder takes any length, so the decoder runs at T = 200 without
    // padding. Albert keeps its 64 bucket, which both paths use.
    const double torchStandard = torchRun(64, frames);

    std::printf("Kokoro v3, %lld ids, T = %lld (%.1f s of audio), Albert 768/2048 x %d, decoder 512/2048 x %d\n",
                static_cast<long long>(ids), static_cast<long long>(frames), audioSeconds, albertBlocks, decoderBlocks);
    std::printf("  fast path      %8.3f s  real-time factor %.4f  (T %lld, fast %s)\n", fastBest,
                fastBest / audioSeconds, static_cast<long long>(fastFrames), fastUsed ? "yes" : "no");
    // The ratio sets the whole pipeline run against the two heavy graphs alone, so the time of the
    // pipeline's other stages counts against it. A value of 1.1 or less meets the goal.
    std::printf("  libtorch       %8.3f s  real-time factor %.4f  ratio %.3f\n", torchFast, torchFast / audioSeconds,
                fastBest / torchFast);
    std::printf("  standard path  %8.3f s  real-time factor %.4f  (T %lld, fast %s)\n", standardBest,
                standardBest / audioSeconds, static_cast<long long>(standardFrames), standardUsed ? "yes" : "no");
    std::printf("  libtorch       %8.3f s  real-time factor %.4f  ratio %.3f\n", torchStandard,
                torchStandard / audioSeconds, standardBest / torchStandard);
    return 0;
}
