// Speed of Quillet speaking a paragraph (given as phonemes, so that the
// measurement is the models' and not the G2P model's) through the manager
// at the sizes of the 8M-parameter model: 512 text channels, 224 prosody
// channels, 600 samples per frame at 24 kHz, speaker index of version 1.2.
// Random weights, about 8.3 million of them:
// - text model: a 178 x 512 phoneme table plus a speaker row, three 5-tap
//   512-wide convolutions, a bidirectional LSTM of 2 x 256, and linear
//   heads for "asr_tok" (512), "d" (224) and "duration", the last steered
//   to 1-5 frames per token so that the paragraph lasts as long as speech;
// - acoustic model: "en" and "asr" joined and taken to 256 channels by a
//   5-tap convolution, a speaker row added, a 256-wide LSTM over the
//   frames, two 5-tap convolutions, a projection to 600 samples per frame,
//   and the noise mixed into the waveform.
// The same graphs run directly in libtorch in this process, chunk by chunk
// as the manager cuts the paragraph, with the same frame counts and noise.
//
// Prints the real-time factor (run time / audio time) of both roads as the
// median and spread (min-max) over the runs, which alternate, the ratio of
// the medians (the synthesis aims at no more than 1.1x the libtorch time),
// the largest sample difference of one chunk run both ways and the load
// average before and after the runs.
//
//   korvane_quillet_synthesis_benchmark [--repeats N] [--threads N]

#include "BenchmarkProgram.h"
#include "BusyProcesses.h"
#include "DynamicLengthWriter.h"
#include "Korvane/ModelHub/ModelHub.h"
#include "Korvane/TTS/Quillet/QuilletConstants.h"
#include "Korvane/TTS/Quillet/QuilletManager.h"
#include "Korvane/TTS/Quillet/QuilletModelStore.h"
#include "Korvane/TTS/Quillet/QuilletSynthesizer.h"
#include "Korvane/TTS/RaruraVav/Assets/RaruraVavVocab.h"
#include "Spread.h"
#include "RunOptions.h"
#include "platform/coreml/IntraOpThreads.h"
#include "platform/coreml/MLModel.h"
#include "platform/foundation/JsonValue.h"
#include "platform/foundation/JsonWriter.h"
#include "platform/testing/TemporaryDirectory.h"
#include "platform/unicode/UnicodeText.h"

#include <ATen/ATen.h>
#include <ATen/Parallel.h>
#include <c10/core/InferenceMode.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using bench::Spread;
using bench::spreadOf;
namespace fs = std::filesystem;
using benchmarkprogram::hexFloat;
using benchmarkprogram::ints;
using benchmarkprogram::number;
using benchmarkprogram::Program;
using benchmarkprogram::Writer;
using Clock = std::chrono::steady_clock;
using bench::seconds;
using korvane::QuilletConstants;
using korvane::QuilletSynthesizer;

constexpr std::int64_t textWidth = QuilletConstants::textChannels;       // 512
constexpr std::int64_t prosodyWidth = QuilletConstants::prosodyChannels; // 224
constexpr std::int64_t frameSamples = QuilletConstants::samplesPerFrame; // 600
// Rows of the phoneme table. writeVocabulary keeps the ids below it, since a gather with id 178
// would read past the last row, 177.
constexpr std::int64_t symbols = 178;
// Rows in each model's speaker table; the index `speaker` below has to stay under it.
constexpr std::int64_t speakers = 4;
constexpr std::int64_t textLstm = 256;
constexpr std::int64_t acousticWidth = 256;
constexpr std::int32_t speaker = 1;
constexpr float speed = 1.0f;
// Noise seed of the first chunk. torchParagraph gives chunk i the seed 2024 + i, so the third
// chunk draws its noise from 2026.
constexpr std::uint64_t seed = 2024;

// Phoneme characters with ids 1 ... in this order; 0 frames each chunk.
const std::string vocabularyCharacters =
    ";:,.!?\u2014\u2026\"()\u201C\u201D AIOQSTWYabcdefhijklmnopqrstuvwxyz\u0251\u0250\u0252\u00E6\u03B2\u0254\u0255"
    "\u00E7\u0256\u00F0\u02A4\u0259\u025A\u025B\u025C\u025F\u0261\u0265\u0268\u026A\u029D\u026F\u0270\u014B\u0273"
    "\u0272\u0274\u00F8\u0278\u03B8\u0153\u0279\u027E\u027B\u0281\u027D\u0282\u0283\u0288\u02A7\u028A\u028B\u028C"
    "\u0263\u0264\u03C7\u028E\u0292\u0294\u02C8\u02CC\u02D0\u02B0\u02B2\u1D4A\u1D7B";

const std::string paragraph =
    "ði ˈOld lˈIthWs kˈipəɹ klˈImd ðə stˈɛɹz ˈɛvɹi ˈivnɪŋ æt dˈʌsk. hi tɹˈɪmd ðə wˈɪk, wˈIpt ðə sˈɔlt fɹʌm ðə "
    "ɡlˈæs, ænd wˈɑʧt ðə fˈɜɹst ʃˈɪps kʌm ˈɪn fɹʌm ðə ɡɹˈA sˈi. nˈObɑdi ɹəmˈɛmbəɹd wˈɛn hi hæd əɹˈIvd, bʌt ðə "
    "hˈɑɹbəɹ wʊd nɑt hæv bˈɪn ðə sˈAm wɪθˈWt hɪm. ˈɔn stˈɔɹmi nˈIts ðə fˈɪʃəɹmən wˈʊd lˈʊk ʌp æt ðə lˈIt ænd fˈil "
    "lˈɛs əlˈOn, ænd ðə ʧˈɪldɹən hu plˈAd ɑn ðə dˈɑks wˈʊd wˈAv æt hˈɪm wˈɛn hi wˈɔkt hˈOm ɪn ðə mˈɔɹnɪŋ. hi "
    "ˈɔlwAz wˈAvd bˈæk, ænd ðˈA sˈɛd hɪz smˈIl wəz ðə wˈɔɹməst θˈɪŋ ɪn ðə tˈWn. wˈɛn hi dˈId, ðə lˈIt wɛnt ˈWt "
    "fɔɹ ə wˈik, ænd nˈO wˈʌn sˈɛd ə wˈɜɹd ʌntˈɪl ə nˈu kˈipəɹ kˈAm.";


// One direction of an LSTM in libtorch's gate order (i, f, g, o) with one
// bias; the program gets the blocks as i, f, o, g.
struct LstmDirection {
    // Shapes are [4 * hidden, input], [4 * hidden, hidden] and [4 * hidden]: the four gates are
    // stacked along the first axis, hidden rows each.
    at::Tensor weightIh, weightHh, bias;
};

// Cuts the first axis into the four gate blocks and swaps the last two. With 256 hidden units the
// o block moves from rows 768-1023 to rows 512-767 and g takes its place. Weights and the
// one-dimensional bias go through alike, because only the first axis is touched.
at::Tensor programGates(const at::Tensor& weights) {
    const auto blocks = weights.chunk(4, 0);
    return at::cat({blocks[0], blocks[1], blocks[3], blocks[2]});
}

// An LSTM over [T, 1, input] written into the program; the directions are
// kept for libtorch.
std::string lstm(Program& p, const std::string& x, const std::string& name, std::int64_t input, std::int64_t hidden,
                 bool bidirectional, std::vector<LstmDirection>& kept) {
    const int directions = bidirectional ? 2 : 1;
    // 1 / sqrt(256) = 0.0625 for the LSTMs here, passed on for the weights and the bias alike.
    const float scale = 1.0f / std::sqrt(static_cast<float>(hidden));
    const std::string suffix[2] = {"", "_back"};
    std::string arguments;
    for (int d = 0; d < directions; ++d) {
        // Members of a braced list are evaluated left to right, so the three tensors are drawn in
        // the same order with any compiler.
        LstmDirection direction{p.randomTensor({4 * hidden, input}, scale), p.randomTensor({4 * hidden, hidden}, scale),
                                p.randomTensor({4 * hidden}, scale)};
        // The program gets the reordered blocks while the tensors kept for libtorch stay in its
        // own order; reordering only one of the three would mix gates between the two roads. The
        // fragment ends in a comma because the direction argument follows it.
        arguments += "bias" + suffix[d] + " = " + p.weight(name + "_b" + suffix[d], programGates(direction.bias)) +
                     ", weight_hh" + suffix[d] + " = " +
                     p.weight(name + "_wh" + suffix[d], programGates(direction.weightHh)) + ", weight_ih" + suffix[d] +
                     " = " + p.weight(name + "_wi" + suffix[d], programGates(direction.weightIh)) + ", ";
        // Forward goes in before backward, the order in which at::lstm reads the parameters of a
        // bidirectional layer.
        kept.push_back(direction);
    }
    // The program joins both directions in one state row: 2 x 256 = 512 for the text model, 1 x
    // 256 for the acoustic one. The single zero tensor serves as both the initial hidden and the
    // initial cell state.
    const std::int64_t width = directions * hidden;
    p.weight(name + "_zero", at::zeros({1, width}));
    const std::string state = "tensor<fp32, [1, " + number(width) + "]>";
    // The operation has three results, but callers get only the name of the sequence; the final
    // states are declared and left unread.
    p.line("tensor<fp32, [?, 1, " + number(width) + "]> " + name + ", " + state + " " + name + "_h, " + state + " " +
           name + "_c = lstm(" + arguments + "direction = string(\"" + (bidirectional ? "bidirectional" : "forward") +
           "\"), initial_c = " + name + "_zero, initial_h = " + name + "_zero, output_sequence = bool(true), x = " + x +
           ")[name = string(\"" + name + "\")];");
    return name;
}

// Runs the kept directions over x of shape [T, 1, input] and returns the output sequence, [T, 1,
// directions * hidden]. The number of directions decides whether the layer is bidirectional, so
// the vector must hold one model's LSTM and nothing else.
at::Tensor torchLstm(const std::vector<LstmDirection>& directions, const at::Tensor& x, std::int64_t hidden) {
    std::vector<at::Tensor> parameters;
    // libtorch adds two biases per gate, one for the input and one for the hidden state. The
    // program has one, so the second is zeros and the sums agree.
    for (const LstmDirection& d : directions)
        parameters.insert(parameters.end(), {d.weightIh, d.weightHh, d.bias, at::zeros_like(d.bias)});
    const auto count = static_cast<std::int64_t>(directions.size());
    // Here the directions have an axis of their own, [2, 1, 256], where the program's state is one
    // row of 512.
    const at::Tensor zero = at::zeros({count, 1, hidden});
    // The arguments after the parameters are: biases present, one layer, no dropout, not training,
    // bidirectional or not, and time rather than batch as the first axis.
    return std::get<0>(at::lstm(x, {zero, zero}, parameters, true, 1, 0, false, count == 2, false));
}

// Looks the weights up under the names the program was written with, so both roads compute with
// the same numbers. The padding (taps - 1) / 2 is 2 for five taps and 0 for one, which keeps the
// length unchanged for these odd widths.
at::Tensor torchConv(const Program& p, const at::Tensor& x, const std::string& name) {
    const at::Tensor& w = p.tensor(name + "_w");
    return at::conv1d(x, w, p.tensor(name + "_b"), {1}, {(w.size(2) - 1) / 2});
}

// Applies the layer to the last axis, so x has to come as [1, T, channels], not in the
// channels-first layout of the convolutions.
at::Tensor torchDense(const Program& p, const at::Tensor& x, const std::string& name) {
    return at::linear(x, p.tensor(name + "_w"), p.tensor(name + "_b"));
}

// --- the text model -----------------------------------------------------

struct TextGraph {
    Program p{41};
    // Filled by writeTextModel, which must therefore run before torchText reads it.
    std::vector<LstmDirection> lstm;
};

// Writes the graph to the folder and leaves its weights in g for torchText, which repeats it step
// by step: a change to one has to be made in the other. It is meant for a fresh graph, since a
// second call would append two more directions to g.lstm.
void writeTextModel(TextGraph& g, const fs::path& folder) {
    Program& p = g.p;
    Writer w{p};
    p.weight("table", {symbols, textWidth}, 0.5f);
    p.weight("speakers", {speakers, textWidth}, 0.5f);
    // The input is [1, T]; dropping the batch axis makes the gather return [T, 512] instead of a
    // tensor of rank three.
    w.op("ids", {"?"}, "reshape(shape = " + ints({-1}) + ", x = input_ids)", "int32");
    w.op("embedded", {"?", number(textWidth)}, "gather(axis = int32(0), indices = ids, x = table)");
    // voice holds one index, so this is a [1, 512] row that the addition below broadcasts over the
    // T tokens.
    w.op("speaker_row", {"1", number(textWidth)}, "gather(axis = int32(0), indices = voice, x = speakers)");
    w.op("voiced", {"?", number(textWidth)}, "add(x = embedded, y = speaker_row)");
    w.op("rows", {"1", "?", number(textWidth)}, "reshape(shape = " + ints({1, -1, textWidth}) + ", x = voiced)");
    std::string x = w.op("c0", {"1", number(textWidth), "?"}, "transpose(perm = " + ints({0, 2, 1}) + ", x = rows)");
    for (int i = 1; i <= 3; ++i)
        x = w.op("c" + number(i) + "_relu", {"1", number(textWidth), "?"},
                 "relu(x = " + w.conv(x, "c" + number(i), textWidth, textWidth, 5, "?") + ")");
    // The convolutions work on [1, channels, T] and the LSTM on [T, 1, channels]; the batch axis
    // of one moves to the middle.
    w.op("sequence", {"?", "1", number(textWidth)}, "transpose(perm = " + ints({2, 0, 1}) + ", x = " + x + ")");
    const std::string encoded = lstm(p, "sequence", "text_lstm", textWidth, textLstm, true, g.lstm);
    w.op("hidden", {"1", "?", number(2 * textLstm)}, "transpose(perm = " + ints({1, 0, 2}) + ", x = " + encoded + ")");
    const std::string asrRows =
        w.dense("hidden", "asr_head", 2 * textLstm, textWidth, {"1", "?", number(2 * textLstm)});
    w.op("asr_tok", {"1", number(textWidth), "?"}, "transpose(perm = " + ints({0, 2, 1}) + ", x = " + asrRows + ")");
    // The rows are kept in [1, T, 224] as well as transposed into "d", because the duration head
    // below is a linear layer over the last axis.
    const std::string prosodyRows =
        w.dense("hidden", "d_head", 2 * textLstm, prosodyWidth, {"1", "?", number(2 * textLstm)});
    w.op("d", {"1", number(prosodyWidth), "?"}, "transpose(perm = " + ints({0, 2, 1}) + ", x = " + prosodyRows + ")");
    w.op("steer", {"1", "?", "1"},
         "tanh(x = " + w.dense(prosodyRows, "duration_head", prosodyWidth, 1, {"1", "?", number(prosodyWidth)}) + ")");
    // Frames per token are tanh * 2 + 3: a head output of 0 gives 3 frames, and the extremes -1
    // and 1 give 1 and 5. torchText repeats both numbers as literals, so they change together.
    p.constant("spread", "fp32", hexFloat(2.0f));
    p.constant("base", "fp32", hexFloat(3.0f));
    w.op("spread_steer", {"1", "?", "1"}, "mul(x = steer, y = spread)");
    w.op("frames", {"1", "?", "1"}, "add(x = spread_steer, y = base)");
    w.op("duration", {"1", "?"}, "reshape(shape = " + ints({1, -1}) + ", x = frames)");
    p.write(folder, "QuilletText", "tensor<int32, [1, ?]> input_ids, tensor<int32, [1]> voice", "duration, d, asr_tok");
}

struct TextOutputs {
    // [1, T], [1, 224, T] and [1, 512, T] for T tokens, as in the program's outputs.
    at::Tensor duration, d, asrTok;
};

// The text graph in libtorch. The ids are widened to 64 bits for the indices, and the speaker row,
// a plain vector of 512, broadcasts over the tokens.
TextOutputs torchText(const TextGraph& g, const std::vector<std::int32_t>& ids) {
    const Program& p = g.p;
    const at::Tensor indices = at::tensor(std::vector<std::int64_t>(ids.begin(), ids.end()), at::kLong);
    const at::Tensor embedded = at::embedding(p.tensor("table"), indices) + p.tensor("speakers")[speaker];
    at::Tensor x = embedded.t().unsqueeze(0);
    for (int i = 1; i <= 3; ++i) x = at::relu(torchConv(p, x, "c" + number(i)));
    const at::Tensor hidden = torchLstm(g.lstm, x.permute({2, 0, 1}), textLstm).permute({1, 0, 2});
    const at::Tensor prosodyRows = torchDense(p, hidden, "d_head");
    const at::Tensor steer = at::tanh(torchDense(p, prosodyRows, "duration_head"));
    // A transpose only changes strides; contiguous() lays the values out in the order of the new
    // axes.
    return {(steer * 2.0f + 3.0f).reshape({1, -1}), prosodyRows.transpose(1, 2).contiguous(),
            torchDense(p, hidden, "asr_head").transpose(1, 2).contiguous()};
}

// --- the acoustic model -------------------------------------------------

struct AcousticGraph {
    Program p{42};
    // Holds one direction, filled by writeAcousticModel before torchAcoustic uses it.
    std::vector<LstmDirection> lstm;
};

// Like the text model, written once per graph and mirrored by hand in torchAcoustic. Its time axis
// counts frames, not tokens, except for the noise and the audio, which have 600 samples for each
// frame.
void writeAcousticModel(AcousticGraph& g, const fs::path& folder) {
    Program& p = g.p;
    Writer w{p};
    const std::vector<std::string> wide = {"1", number(acousticWidth), "?"};
    p.weight("speakers", {speakers, acousticWidth}, 0.5f);
    // 224 + 512 = 736 channels, "en" first; torchAcoustic joins them in the same order, on which
    // the first convolution's weights depend.
    w.op("joined", {"1", number(prosodyWidth + textWidth), "?"}, "concat(axis = int32(1), values = (en, asr))");
    w.op("a0", wide, "relu(x = " + w.conv("joined", "a0_conv", prosodyWidth + textWidth, acousticWidth, 5, "?") + ")");
    w.op("speaker_row", {"1", number(acousticWidth)}, "gather(axis = int32(0), indices = voice, x = speakers)");
    // The trailing axis of length 1 lets the row broadcast along the frames. As [1, 256] it would
    // be lined up with the frame axis instead.
    w.op("speaker_column", {"1", number(acousticWidth), "1"},
         "reshape(shape = " + ints({1, acousticWidth, 1}) + ", x = speaker_row)");
    w.op("voiced", wide, "add(x = a0, y = speaker_column)");
    w.op("sequence", {"?", "1", number(acousticWidth)}, "transpose(perm = " + ints({2, 0, 1}) + ", x = voiced)");
    const std::string recurrent = lstm(p, "sequence", "frame_lstm", acousticWidth, acousticWidth, false, g.lstm);
    // Takes [frames, 1, 256] back to [1, 256, frames] for the convolutions.
    std::string x = w.op("a1", wide, "transpose(perm = " + ints({1, 2, 0}) + ", x = " + recurrent + ")");
    for (int i = 2; i <= 3; ++i)
        x = w.op("a" + number(i), wide,
                 "relu(x = " + w.conv(x, "a" + number(i) + "_conv", acousticWidth, acousticWidth, 5, "?") + ")");
    // With one tap this is a linear map applied to each frame by itself, from 256 channels to its
    // 600 samples.
    const std::string frames = w.conv(x, "to_samples", acousticWidth, frameSamples, 1, "?");
    // Frames must come before samples when the reshape flattens them: sample s of frame f then
    // lands at 600 * f + s, so frame 2 starts at 1200. Without the transpose the wave would run
    // through sample 0 of all frames first.
    w.op("frames_t", {"1", "?", number(frameSamples)}, "transpose(perm = " + ints({0, 2, 1}) + ", x = " + frames + ")");
    w.op("wave", {"1", "1", "?"}, "reshape(shape = " + ints({1, 1, -1}) + ", x = frames_t)");
    w.op("shaped", {"1", "1", "?"}, "tanh(x = wave)");
    // The same gain stands as a literal in torchAcoustic; a change to one alone would show up in
    // the sample difference.
    p.constant("noise_gain", "fp32", hexFloat(0.003f));
    w.op("scaled_noise", {"1", "1", "?"}, "mul(x = noise, y = noise_gain)");
    w.op("mixed", {"1", "1", "?"}, "add(x = shaped, y = scaled_noise)");
    w.op("audio", {"1", "?"}, "reshape(shape = " + ints({1, -1}) + ", x = mixed)");
    p.write(folder, "QuilletAcoustic",
            "tensor<fp32, [1, " + number(prosodyWidth) + ", ?]> en, tensor<fp32, [1, " + number(textWidth) +
                ", ?]> asr, tensor<fp32, [1, 1, ?]> noise, tensor<int32, [1]> voice",
            "audio");
}

// The acoustic graph in libtorch, returning audio of shape [1, 600 * frames]. The noise must
// already have that many samples, as it is added one to one.
at::Tensor torchAcoustic(const AcousticGraph& g, const at::Tensor& en, const at::Tensor& asr, const at::Tensor& noise) {
    const Program& p = g.p;
    at::Tensor x = at::relu(torchConv(p, at::cat({en, asr}, 1), "a0_conv"));
    x = x + p.tensor("speakers")[speaker].reshape({1, acousticWidth, 1});
    x = torchLstm(g.lstm, x.permute({2, 0, 1}), acousticWidth).permute({1, 2, 0});
    for (int i = 2; i <= 3; ++i) x = at::relu(torchConv(p, x, "a" + number(i) + "_conv"));
    const at::Tensor wave = torchConv(p, x, "to_samples").transpose(1, 2).reshape({1, 1, -1});
    return (at::tanh(wave) + noise * 0.003f).reshape({1, -1}).contiguous();
}

// --- the libtorch road --------------------------------------------------

// One chunk as the synthesizer runs it: durations to frames, features
// repeated over their frames, the seeded noise, the acoustic graph.
std::vector<float> torchChunk(const TextGraph& text, const AcousticGraph& acoustic,
                              const std::vector<std::int32_t>& ids, std::uint64_t chunkSeed) {
    const TextOutputs outputs = torchText(text, ids);
    const at::Tensor durations = outputs.duration.contiguous();
    const float* values = durations.data_ptr<float>();
    // The synthesizer's own function turns durations into counts, so rounding cannot make the two
    // roads differ in length.
    const auto counts = QuilletSynthesizer::frameCounts(std::vector<float>(values, values + durations.numel()), speed);
    const at::Tensor repeats = at::tensor(counts, at::kLong);
    std::int64_t frames = 0;
    for (std::int64_t count : counts) frames += count;
    if (frames > QuilletConstants::maxFrames) throw std::runtime_error("chunk too long for the models");
    // Repeats each token's column by its count along the time axis: counts of 2 and 3 turn two
    // columns into five, the first twice and then the second three times.
    const at::Tensor en = at::repeat_interleave(outputs.d, repeats, 2);
    const at::Tensor asr = at::repeat_interleave(outputs.asrTok, repeats, 2);
    std::vector<float> noise = QuilletSynthesizer::noise(frames * frameSamples, chunkSeed);
    // from_blob borrows the vector's memory without owning it, so `noise` has to stay alive and
    // unresized until the graph has run.
    const at::Tensor noiseTensor = at::from_blob(noise.data(), {1, 1, frames * frameSamples}, at::kFloat);
    const at::Tensor audio = torchAcoustic(acoustic, en, asr, noiseTensor);
    const float* samples = audio.data_ptr<float>();
    // Copied out because the tensor's memory goes away with `audio` on return.
    return std::vector<float>(samples, samples + audio.numel());
}

// Speaks the whole paragraph in libtorch: the manager's own cutter gives the chunks, and their
// audio is appended in order. Encoding and cutting are done inside, so they count towards the
// measured time.
std::vector<float> torchParagraph(const TextGraph& text, const AcousticGraph& acoustic,
                                  const korvane::RaruraVavVocab& vocab) {
    // Turns off gradient recording on this thread until the function returns; otherwise its
    // bookkeeping could add to libtorch's time.
    c10::InferenceMode inference;
    std::vector<float> samples;
    const auto chunks = korvane::QuilletManager::chunks(paragraph);
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        const auto ids = vocab.encode(chunks[i]);
        // With a 0 at both ends, fewer than three ids means no phoneme between them. The chunk is
        // skipped but still uses up its index, so the seeds of later chunks do not shift.
        if (ids.size() < 3) continue;
        const auto chunk = torchChunk(text, acoustic, ids, seed + i);
        samples.insert(samples.end(), chunk.begin(), chunk.end());
    }
    return samples;
}

// Adds up the elements of the named tensors; a name the program does not hold adds nothing.
std::int64_t parameterCount(const Program& p, const std::vector<std::string>& names) {
    std::int64_t count = 0;
    for (const auto& name : names)
        if (p.hasTensor(name)) count += p.tensor(name).numel();
    return count;
}

// Writes the character-to-id map that vocab.json holds, one entry per Unicode scalar and not per
// byte, as many of the characters take two or more bytes in UTF-8.
void writeVocabulary(const fs::path& folder) {
    platform::foundation::JsonValue::Object vocab;
    // Starts at 1 because 0 is the id that frames a chunk.
    std::int64_t id = 1;
    for (const char32_t scalar : platform::unicode::unicodeScalars(vocabularyCharacters))
        vocab[platform::unicode::fromScalars(std::u32string_view(&scalar, 1))] = platform::foundation::JsonValue(id++);
    // After the loop id is one past the last id given out: 178 means the last is 177, which still
    // fits the 178 rows, and 179 would mean one too many.
    if (id > symbols) throw std::runtime_error("the vocabulary outgrows the phoneme table");
    // The stream is a temporary, closed at the end of this statement, so the file is complete when
    // main loads it.
    std::ofstream(folder / "vocab.json") << platform::foundation::writeJson(platform::foundation::JsonValue(vocab));
}

} // namespace

int main(int argc, char** argv) {
    platform::coreml::restartWithThreadPolicy(argv);
    const bench::RunCounts counts = bench::runCounts(argc, argv, {5, 1});
    const int repeats = counts.repeats;
    const int threads = counts.threads;
    platform::coreml::setIntraOpThreadCount(threads);
    platform::coreml::applyIntraOpThreadSetting();
    korvane::ModelHub::setOfflineMode(true);

    // Declared before the manager, so it is destroyed after it and the model folder outlasts its
    // user.
    platform::testing::TemporaryDirectory root;
    // Version and variant have to match those given to the manager below, which looks for its
    // models under the same root.
    const fs::path repo = korvane::QuilletModelStore::repositoryFolder(root.path(), korvane::QuilletVersion::v12,
                                                                       korvane::QuilletVariant::fp32);
    fs::create_directories(repo);
    TextGraph text;
    AcousticGraph acoustic;
    writeTextModel(text, repo);
    writeAcousticModel(acoustic, repo);
    // Comes after both models are written. The tensors themselves are still needed, by the
    // libtorch road and by the parameter count.
    text.p.releaseEncodedWeights();
    acoustic.p.releaseEncodedWeights();
    writeVocabulary(repo);
    // The libtorch road encodes with the file the manager's folder holds, so both see the same
    // ids.
    const korvane::RaruraVavVocab vocab = korvane::RaruraVavVocab::load(repo / "vocab.json");

    // The LSTM weights are counted from the kept directions: one text direction has 1024 x 512 +
    // 1024 x 256 + 1024 = 787,456. In all this comes to 8,258,329, printed as 8.26 M.
    std::int64_t parameters = 0;
    parameters +=
        parameterCount(text.p, {"table", "speakers", "c1_w", "c1_b", "c2_w", "c2_b", "c3_w", "c3_b", "asr_head_w",
                                "asr_head_b", "d_head_w", "d_head_b", "duration_head_w", "duration_head_b"});
    parameters += parameterCount(acoustic.p, {"speakers", "a0_conv_w", "a0_conv_b", "a2_conv_w", "a2_conv_b",
                                              "a3_conv_w", "a3_conv_b", "to_samples_w", "to_samples_b"});
    for (const auto* directions : {&text.lstm, &acoustic.lstm})
        for (const LstmDirection& d : *directions)
            parameters += d.weightIh.numel() + d.weightHh.numel() + d.bias.numel();

    korvane::QuilletManager manager(korvane::QuilletVersion::v12, korvane::QuilletVariant::fp32, root.path(),
                                    platform::coreml::MLComputeUnits::cpuOnly);
    // Loading here keeps the time to read the models out of the runs.
    manager.store()->loadIfNeeded();
    const auto voice = korvane::QuilletVoice::bfIsabella;
    const auto chunks = korvane::QuilletManager::chunks(paragraph);

    // One chunk both ways with the same seed.
    double difference = 0.0;
    {
        const auto ids = vocab.encode(chunks[0]);
        const auto models = manager.store()->models();
        // Goes to the synthesizer directly, with the index and seed that torchChunk uses below, so
        // that the samples can be compared one by one.
        const auto ours = QuilletSynthesizer::synthesize(ids, speaker, speed, seed, *models.text, *models.acoustic);
        std::vector<float> theirs;
        {
            c10::InferenceMode inference;
            theirs = torchChunk(text, acoustic, ids, seed);
        }
        // Chunks of different length have no sample-by-sample difference; infinity makes that
        // visible in the report instead of a misleading 0.
        difference = ours.size() == theirs.size() ? 0.0 : INFINITY;
        if (ours.size() == theirs.size())
            for (std::size_t i = 0; i < ours.size(); ++i)
                difference = std::max(difference, std::abs(double(ours[i]) - double(theirs[i])));
    }

    std::vector<double> synthesis, torch;
    double audioSeconds = 0.0;
    const std::string loadBefore = bench::loadAverage();
    // Round -1 is the warm-up: with five repeats the loop runs six times and records rounds 0 to
    // 4. The roads take turns within a round, so a slow change in the machine's load touches both.
    for (int r = -1; r < repeats; ++r) {
        auto start = Clock::now();
        const auto samples = manager.synthesizePhonemes(paragraph, voice, speed, seed);
        const double ourSeconds = seconds(start);
        start = Clock::now();
        const auto reference = torchParagraph(text, acoustic, vocab);
        const double torchSeconds = seconds(start);
        // Both times are divided by the length of the manager's audio. A frame lasts 600 / 24000 =
        // 0.025 s; 48,000 samples are 2 s, and a run of 0.1 s then has a factor of 0.05.
        audioSeconds = static_cast<double>(samples.size()) / static_cast<double>(QuilletConstants::sampleRate);
        // A length mismatch is reported for the warm-up too, and the measurement goes on.
        if (samples.size() != reference.size())
            std::fprintf(stderr, "%zu samples, libtorch %zu\n", samples.size(), reference.size());
        if (r < 0) continue; // warm-up
        synthesis.push_back(ourSeconds / audioSeconds);
        torch.push_back(torchSeconds / audioSeconds);
    }
    const std::string loadAfter = bench::loadAverage();

    const Spread s = spreadOf(synthesis);
    const Spread t = spreadOf(torch);
    // The audio length is that of the last round, and the thread count is the one libtorch
    // reports, not the one asked for.
    std::printf("Quillet: %.2f M parameters, %zu chunks of %zu phoneme scalars, %.2f s of audio, %d runs each "
                "(alternating, after one warm-up), %d intra-op thread(s)\n",
                static_cast<double>(parameters) / 1e6, chunks.size(),
                platform::unicode::unicodeScalars(paragraph).size(), audioSeconds, repeats, at::get_num_threads());
    std::printf("  largest sample difference of one chunk to libtorch %.2g\n", difference);
    std::printf("  manager          real-time factor median %.4f (min %.4f, max %.4f)\n", s.median, s.low, s.high);
    std::printf("  libtorch graphs  real-time factor median %.4f (min %.4f, max %.4f)\n", t.median, t.low, t.high);
    // Above 1 the manager is the slower road. This divides the two medians; it is not the median
    // of the ratios of single rounds.
    std::printf("  ratio of medians %.2fx (goal <= 1.10x)\n", s.median / t.median);
    std::printf("  load average before: %s\n  load average after:  %s\n", loadBefore.c_str(), loadAfter.c_str());
    return 0;
}
