// Speed of the unified streaming recognizer of the 2080 ms variant on 60 s
// of audio with a streaming encoder the size of the 0.6B model (random int8
// weights, see UnifiedModels.h): every window of 7.68 s (70 frames of left
// context, a chunk of 13 and 13 of look-ahead) has its 768 mel frames
// stacked by 8 into 96 encoder frames. The audio arrives in 0.1 s buffers,
// each followed by processBufferedAudio(), and finish() closes the stream.
// The same encoder graph runs directly in libtorch over the same windows,
// its int8 weights expanded when used as the interpreter does.
//
// Prints the recognizer's real-time factor (run time / audio length; mel,
// encoder and decoding of every window), that of the encoder alone through
// the interpreter, and that of the libtorch graph.
//
//   korvane_unified_streaming_benchmark [--repeats N] [--seconds S]

#include "Korvane/Streaming/StreamingModelVariant.h"
#include "Korvane/Streaming/StreamingUnifiedAsrManager.h"
#include "Korvane/Streaming/UnifiedMelExtractor.h"
#include "Korvane/Streaming/UnifiedStreamingWindower.h"
#include "UnifiedModels.h"
#include "RunOptions.h"
#include "platform/audio/PcmBuffer.h"
#include "platform/testing/TemporaryDirectory.h"

#include <ATen/ATen.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using bench::Program;
using Clock = std::chrono::steady_clock;
using bench::seconds;

using namespace bench::unified;

constexpr std::int64_t bufferSamples = 1600;


} // namespace

int main(int argc, char** argv) {
    int repeats = 1;
    double audioSeconds = 60.0;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--repeats") repeats = std::max(1, std::atoi(argv[i + 1]));
        if (flag == "--seconds") audioSeconds = std::max(1.0, std::atof(argv[i + 1]));
    }

    const korvane::UnifiedConfig config = *korvane::StreamingModelVariant::parakeetUnified2080ms.unifiedConfig();
    const std::int64_t windowSamples = config.windowSamples();
    const std::int64_t melFrames = windowSamples / 160 + 1;
    const std::int64_t frames = config.leftFrames() + config.chunkFrames() + config.rightFrames();
    const auto encoderName =
        config.family().streamingEncoderFile(korvane::UnifiedEncoderPrecision::int8, config.contextSuffix());

    platform::testing::TemporaryDirectory folder;
    const Program encoder =
        writeEncoder(folder.path(), encoderName.substr(0, encoderName.size() - 9), melFrames, frames);
    writeDecoder(folder.path());
    writeJoint(folder.path());
    writeVocabulary(folder.path());

    bench::Random random(11);
    std::vector<float> audio(static_cast<std::size_t>(audioSeconds * 16000));
    for (float& sample : audio) sample = random.next() * 0.3f;
    const auto total = static_cast<std::int64_t>(audio.size());

    korvane::StreamingUnifiedAsrManager manager(std::nullopt, config, korvane::UnifiedEncoderPrecision::int8);
    manager.loadModels(folder.path());
    double recognizerBest = 1e30;
    std::int64_t windows = 0;
    std::size_t tokens = 0;
    for (int r = 0; r < repeats; ++r) {
        manager.reset();
        const auto start = Clock::now();
        for (std::int64_t at = 0; at < total; at += bufferSamples) {
            const auto count = static_cast<std::uint32_t>(std::min(bufferSamples, total - at));
            auto buffer = platform::audio::PcmBuffer::make(platform::audio::AudioFormat::standard(16000, 1), count);
            buffer->setFrameLength(count);
            std::copy_n(audio.begin() + at, count, buffer->floatChannelData(0));
            manager.appendAudio(*buffer);
            manager.processBufferedAudio();
        }
        manager.finish();
        recognizerBest = std::min(recognizerBest, seconds(start));
        windows = manager.processedChunks();
        tokens = manager.accumulatedTokenIds().size();
    }

    // The encoder inputs of every window the recognizer plans.
    EncoderInputs inputs;
    {
        const auto extractor = korvane::UnifiedMelExtractor::make(mels, windowSamples);
        korvane::UnifiedStreamingWindower windower(config);
        for (std::int64_t received = bufferSamples;; received = std::min(total, received + bufferSamples)) {
            const bool final = received == total;
            while (const auto plan = windower.nextWindow(received, final)) {
                std::vector<float> window(static_cast<std::size_t>(windowSamples), 0.0f);
                std::copy(audio.begin() + plan->startSample, audio.begin() + plan->endSample, window.begin());
                const auto features = extractor.features(window, plan->endSample - plan->startSample);
                inputs.emplace_back(
                    at::from_blob(features.mel->dataPointer(), {1, mels, melFrames}, at::kFloat).clone(),
                    static_cast<std::int32_t>(features.length->value(0)));
            }
            if (final) break;
        }
    }

    const double interpreterBest = interpreterEncoderSeconds(folder.path() / encoderName, inputs, melFrames, repeats);
    const double torchBest = torchEncoderSeconds(encoder, inputs, frames, repeats);

    std::printf("Unified streaming 2080 ms: %.0f s of audio in %lld-sample buffers, %lld windows of %lld encoder "
                "frames, %.1fM encoder parameters (int8), %zu tokens\n",
                audioSeconds, static_cast<long long>(bufferSamples), static_cast<long long>(windows),
                static_cast<long long>(frames), static_cast<double>(encoder.parameters()) / 1e6, tokens);
    std::printf("  recognizer            %8.3f s  real-time factor %.4f\n", recognizerBest,
                recognizerBest / audioSeconds);
    std::printf("  encoder, interpreter  %8.3f s  real-time factor %.4f\n", interpreterBest,
                interpreterBest / audioSeconds);
    std::printf("  encoder, libtorch     %8.3f s  real-time factor %.4f\n", torchBest, torchBest / audioSeconds);
    std::printf("  recognizer / libtorch encoder %.2f\n", recognizerBest / torchBest);
    return 0;
}
