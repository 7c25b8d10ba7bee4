// Log-mel front end speed on 60 s of 16 kHz audio, in frames per second,
// printed beside the same computation in torchaudio when Debian's
// python3-torchaudio is installed.

#include "Korvane/Audio/AudioMelSpectrogram.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <numbers>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

// posix_spawn takes the child's environment as an explicit argument, so the Python process gets
// this one's variables only because runTorchaudio passes environ on.
extern char** environ;

namespace {

using korvane::AudioMelSpectrogram;

constexpr int sampleRate = 16000;
constexpr int seconds = 60;

// Built once, on the first call, and shared by both benchmarks and the torchaudio comparison, so
// they work on the same samples. The callers fetch it before their timed loops, which keeps its
// construction out of the figures.
const std::vector<float>& sixtySeconds() {
    static const std::vector<float> audio = [] {
        std::vector<float> samples(static_cast<std::size_t>(sampleRate) * seconds);
        std::uint32_t state = 12345;
        for (std::size_t n = 0; n < samples.size(); ++n) {
            // A linear congruential generator that wraps modulo 2^32. With its fixed start the
            // noise is the same in each run of the program.
            state = state * 1664525u + 1013904223u;
            // Dropping the low 8 bits leaves a 24-bit integer, which a float holds exactly.
            // Dividing by 2^24 and subtracting 0.5 gives a value from -0.5 up to but not including
            // 0.5, so the 0.1 factor below adds at most 0.05 to the 0.3 sine.
            const float noise = static_cast<float>(state >> 8) / 16777216.0f - 0.5f;
            const double t = static_cast<double>(n) / sampleRate;
            samples[n] = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * 220 * t)) + 0.1f * noise;
        }
        return samples;
    }();
    return audio;
}

// The front end is made once outside the loop, so its setup is not timed. Frames are summed over
// the iterations and kIsRate divides the sum by the measured time, which yields frames per second
// whatever iteration count the library picks.
void timeMajor(benchmark::State& state) {
    auto mel = AudioMelSpectrogram::makeStandard();
    const auto& audio = sixtySeconds();
    std::int64_t frames = 0;
    for (auto _ : state) {
        auto result = mel.computeFlatTransposed(audio, 0.0f);
        // Marks the result as used, so the optimizer cannot drop the work that produced it.
        benchmark::DoNotOptimize(result.mel.data());
        frames += result.melLength;
    }
    state.counters["frames_per_second"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}
BENCHMARK(timeMajor)->Name("AudioMelSpectrogram/computeFlatTransposed/60s")->Unit(benchmark::kMillisecond);

// Same measurement for the other memory layout. Its rate is shown in the console table only,
// because its registered name lacks the text that RecordingReporter looks for.
void melMajor(benchmark::State& state) {
    auto mel = AudioMelSpectrogram::makeStandard();
    const auto& audio = sixtySeconds();
    std::int64_t frames = 0;
    for (auto _ : state) {
        auto result = mel.computeFlat(audio, 0.0f);
        benchmark::DoNotOptimize(result.mel.data());
        frames += result.melLength;
    }
    state.counters["frames_per_second"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}
BENCHMARK(melMajor)->Name("AudioMelSpectrogram/computeFlat/60s")->Unit(benchmark::kMillisecond);

// Remembers the frame rate of the time-major run for the comparison.
class RecordingReporter : public benchmark::ConsoleReporter {
public:
    // Called by the library with finished runs. Aggregate rows such as a standard deviation are
    // skipped because they are not frame rates; with several repetitions the last plain run wins.
    // The search text must stay part of the registered name: "computeFlat/60s" does not contain
    // "computeFlatTransposed", so the two benchmarks are not mixed up.
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            if (run.run_type != Run::RT_Iteration ||
                run.benchmark_name().find("computeFlatTransposed") == std::string::npos) {
                continue;
            }
            auto counter = run.counters.find("frames_per_second");
            if (counter != run.counters.end()) framesPerSecond = counter->second.value;
        }
        // Without this call to the base class the usual console table would not be printed.
        ConsoleReporter::ReportRuns(runs);
    }
    // Stays empty when the time-major benchmark did not run, for example because a filter left it
    // out; main then ends without a comparison.
    std::optional<double> framesPerSecond;
};

// The same pipeline in torch: pre-emphasis, zero-padded centred STFT with a
// symmetric 400-point Hann window inside 512 points, Slaney mel filters, and
// ln(x + 2^-24). One thread, like ours.
constexpr const char* torchaudioScript = R"PY(
import sys, time
try:
    import torch, torchaudio
except ImportError:
    sys.exit(3)
torch.set_num_threads(1)
audio = torch.from_numpy(__import__("numpy").fromfile(sys.argv[1], dtype="<f4"))
fbanks = torchaudio.functional.melscale_fbanks(257, 0.0, 8000.0, 128, 16000, norm="slaney", mel_scale="slaney")
window = torch.hann_window(400, periodic=False)
def compute(x):
    y = torch.cat([x[:1], x[1:] - 0.97 * x[:-1]])
    bins = torch.stft(y, n_fft=512, hop_length=160, win_length=400, window=window, center=True,
                      pad_mode="constant", return_complex=True)
    power = bins.real ** 2 + bins.imag ** 2
    return torch.log(torch.matmul(power.T, fbanks) + 2.0 ** -24)
compute(audio)
runs, start = 0, time.perf_counter()
while runs < 3 or time.perf_counter() - start < 2.0:
    mel = compute(audio)
    runs += 1
elapsed = time.perf_counter() - start
mel.contiguous().numpy().astype("<f4").tofile(sys.argv[2])
print("torchaudio %s, torch %s" % (torchaudio.__version__, torch.__version__))
print("frames_per_second=%.1f" % (mel.shape[0] * runs / elapsed))
)PY";

struct TorchResult {
    std::string versions;
    double framesPerSecond = 0;
    std::vector<float> mel;
};

// Hands the audio to a Python child as a raw float file and reads back its text output and its mel
// values from two more files. Returns nothing and fills why when any of these stages is known to
// have failed, so that the caller can report a skip and still succeed.
std::optional<TorchResult> runTorchaudio(const std::vector<float>& audio, std::string& why) {
    const char* python = "/usr/bin/python3";
    if (::access(python, X_OK) != 0) {
        why = "no /usr/bin/python3";
        return std::nullopt;
    }
    const char* base = std::getenv("TMPDIR");
    // mkdtemp replaces the six trailing X characters inside this string, so afterwards pattern
    // holds the real folder name. It needs a writable buffer, hence data().
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/korvane-mel-bench-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        why = "cannot make a private temporary folder";
        return std::nullopt;
    }
    const std::filesystem::path folder = pattern;
    const std::string audioPath = folder / "audio.f32";
    const std::string melPath = folder / "mel.f32";
    const std::string outputPath = folder / "output.txt";
    {
        // The enclosing block closes the stream, and so flushes the samples to disk, before the
        // child opens the file.
        std::ofstream stream(audioPath, std::ios::binary);
        stream.write(reinterpret_cast<const char*>(audio.data()),
                     static_cast<std::streamsize>(audio.size() * sizeof(float)));
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard output goes to a file and not a pipe, so the child cannot block on a full pipe
    // while the parent sits in waitpid. Standard error is still shared with this process.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // With -c, Python sets sys.argv[0] to "-c", so the two paths arrive as sys.argv[1] and
    // sys.argv[2]. The argv pointers refer into these strings, which must therefore stay alive and
    // unchanged until the spawn.
    std::vector<std::string> arguments = {python, "-c", torchaudioScript, audioPath, melPath};
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t child = 0;
    const int spawnError = ::posix_spawn(&child, python, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (spawnError == 0) ::waitpid(child, &status, 0);

    std::optional<TorchResult> result;
    // Exit code 3 is the script's own signal for a failed import of torch or torchaudio. It has to
    // be tested before the general non-zero case, which would otherwise swallow it; a child ended
    // by a signal also falls into that general case.
    if (spawnError != 0) {
        why = "cannot start /usr/bin/python3";
    } else if (WIFEXITED(status) && WEXITSTATUS(status) == 3) {
        why = "python3-torchaudio is not installed";
    } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        why = "the torchaudio script failed";
    } else {
        std::ifstream output(outputPath);
        TorchResult torch;
        for (std::string line; std::getline(output, line);) {
            if (line.rfind("frames_per_second=", 0) == 0) {
                // Skips the 18 characters of "frames_per_second=", so "frames_per_second=5000.0"
                // gives 5000.
                torch.framesPerSecond = std::atof(line.c_str() + 18);
            } else {
                torch.versions = line;
            }
        }
        std::ifstream melStream(melPath, std::ios::binary);
        std::string bytes{std::istreambuf_iterator<char>(melStream), std::istreambuf_iterator<char>()};
        torch.mel.resize(bytes.size() / sizeof(float));
        std::memcpy(torch.mel.data(), bytes.data(), torch.mel.size() * sizeof(float));
        result = std::move(torch);
    }
    std::error_code ignored;
    // The error_code overload does not throw, so a folder that cannot be deleted does not cost the
    // result already read.
    std::filesystem::remove_all(folder, ignored);
    return result;
}

} // namespace

// The benchmarks run first, then torchaudio, then one more untimed pass of the front end whose
// values are compared with those from torch.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    if (!reporter.framesPerSecond) return 0;

    std::cout << "\nKorvane: " << static_cast<long long>(*reporter.framesPerSecond) << " frames/s (" << seconds
              << " s of audio, one thread)\n";
    std::string why;
    auto torch = runTorchaudio(sixtySeconds(), why);
    if (!torch) {
        std::cout << "torchaudio: skipped (" << why << ")\n";
        return 0;
    }
    std::cout << torch->versions << ": " << static_cast<long long>(torch->framesPerSecond)
              << " frames/s (one thread)\n";
    // The rate keeps its initial 0 if no rate line was read, and dividing by it would be
    // meaningless.
    if (torch->framesPerSecond > 0) {
        std::printf("ratio Korvane / torchaudio: %.2f\n", *reporter.framesPerSecond / torch->framesPerSecond);
    }
    auto mel = AudioMelSpectrogram::makeStandard();
    // The script's matrix product has one row per frame and one column per mel filter, so the
    // time-major call is the one whose elements line up by index. The mel-major result would have
    // the same size but pair unrelated values.
    auto ours = mel.computeFlatTransposed(sixtySeconds(), 0.0f);
    if (ours.mel.size() == torch->mel.size()) {
        double worst = 0;
        for (std::size_t i = 0; i < ours.mel.size(); ++i) {
            worst = std::max(worst, static_cast<double>(std::abs(ours.mel[i] - torch->mel[i])));
        }
        // On a natural-log scale a difference of 0.01 means about 1 % in the value under the
        // logarithm, since exp(0.01) is about 1.01.
        std::printf("largest difference from torchaudio: %.3g (natural-log units)\n", worst);
    } else {
        std::printf("torchaudio gave %zu values, Korvane %zu\n", torch->mel.size(), ours.mel.size());
    }
    return 0;
}
