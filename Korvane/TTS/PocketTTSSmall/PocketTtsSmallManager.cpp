/*
 * Turns text into audio by opening a session for each request and draining its frames. `load` puts
 * a pack in place, and makeSession then copies the shared handles under the lock, finds or builds
 * the voice's snapshot and starts a session on an engine of its own. The streaming and whole-text
 * calls both go through makeSession, queue the text and finish the session at once; the file call
 * adds to the WAV call, which adds to the sample call. A pack must be loaded first, or makeSession
 * and availableVoices throw.
 */
#include "Korvane/TTS/PocketTTSSmall/PocketTtsSmallManager.h"

#include "Korvane/Audio/AudioWAV.h"
#include "Korvane/TTS/PocketTTS/PocketTTSError.h"
#include "Korvane/TTS/PocketTTSSmall/PocketTtsSmallDownloader.h"
#include "Korvane/TTS/Vireon/VireonTextNormalizer.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace korvane {

namespace fs = std::filesystem;
using Manager = PocketTtsSmallManager;
using Clock = std::chrono::steady_clock;

namespace {

// Used both for the WAV bytes and for the audio seconds in the log line, so the two agree.
constexpr double sampleRate = 24000;

PocketTTSError notInitialized() {
    return PocketTTSError::modelNotFound("PocketTTS small model not initialized");
}

// A steady clock keeps the measured time right when the system time is changed meanwhile.
double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

} // namespace

const AppLogger& Manager::logger() {
    static const AppLogger instance("PocketTtsSmallManager");
    return instance;
}

// Only stores the choices; no model is read until `load` runs.
Manager::PocketTtsSmallManager(PocketTtsSmallModel model, std::optional<std::string> defaultVoice,
                               platform::coreml::MLComputeUnits computeUnits, PocketTtsSmallMimiPrecision mimiPrecision)
    : model_(model), computeUnits_(computeUnits), mimiPrecision_(mimiPrecision),
      defaultVoice_(defaultVoice ? std::move(*defaultVoice) : std::string(PocketTtsSmallPacks::defaultVoice(model))) {}

Manager::~PocketTtsSmallManager() = default;

// Returns a copy, as another thread may replace the string once the lock is released.
std::string Manager::defaultVoice() const {
    std::lock_guard guard(lock_);
    return defaultVoice_;
}

// Applies to later sessions that name no voice. The name is not checked against the loaded pack
// here.
void Manager::setDefaultVoice(std::string voice) {
    std::lock_guard guard(lock_);
    defaultVoice_ = std::move(voice);
}

bool Manager::isInitialized() const {
    std::lock_guard guard(lock_);
    return models_.has_value();
}

std::optional<PocketTtsSmallArch> Manager::arch() const {
    std::lock_guard guard(lock_);
    if (!constants_) return std::nullopt;
    return constants_->arch;
}

// The stop token reaches only the download step; once `load` has begun, it is no longer consulted.
void Manager::initialize(const std::optional<fs::path>& directory, const DownloadProgressHandler& progressHandler,
                         std::stop_token stopToken) {
    load(PocketTtsSmallDownloader::ensurePack(model_, directory, progressHandler, std::move(stopToken)));
}

// Constants and models are built in locals, outside the lock, so other calls keep using the old
// pack during a slow load and an exception never leaves a half-replaced one.
void Manager::load(const fs::path& packDirectory) {
    auto constants = std::make_shared<const PocketTtsSmallConstants>(PocketTtsSmallConstants::load(packDirectory));
    const auto start = Clock::now();
    PocketTtsSmallModels models(packDirectory, computeUnits_, mimiPrecision_);
    const double seconds = secondsSince(start);
    {
        std::lock_guard guard(lock_);
        // Replaced under one lock so that makeSession cannot pair the models of one pack with the
        // constants of another.
        models_ = std::move(models);
        constants_ = constants;
        packDirectory_ = packDirectory;
        // Cached snapshots hold cache contents made for the previous pack and must not reach an
        // engine over the new one.
        voiceCache_.clear();
        ++generation_;
    }
    char elapsed[32];
    std::snprintf(elapsed, sizeof elapsed, "%.2f", seconds);
    logger().info("Loaded PocketTTS " + std::string(PocketTtsSmallPacks::rawValue(model_)) + " (" +
                  std::to_string(constants->arch.dModel) + "-d, " + std::to_string(constants->arch.numLayers) +
                  "L, mimi " + std::string(PocketTtsSmallMimiPrecisions::rawValue(mimiPrecision_)) + ") in " + elapsed +
                  "s");
}

std::vector<std::string> Manager::availableVoices() const {
    std::shared_ptr<const PocketTtsSmallConstants> constants;
    {
        std::lock_guard guard(lock_);
        // The shared pointer keeps these constants alive even if a load replaces them while the
        // names are being listed.
        constants = constants_;
    }
    if (!constants) throw notInitialized();
    return constants->voiceNames();
}

// A voice with stored key/value layers is only converted, without touching the engine's caches.
// Any other voice is run through the engine itself, which is left holding the prefilled state.
Manager::Fp16Snapshot Manager::buildSnapshot(PocketTtsSmallEngine& engine, const PocketTtsSmallConstants& constants,
                                             const std::string& voice) const {
    if (constants.hasKVSnapshot(voice)) return engine.fp16Snapshot(constants.loadVoice(voice));
    const auto conditioning = constants.loadVoiceConditioning(voice);
    // prefill continues from the current position, so the caches and position must be cleared for
    // the voice to start at slot 0.
    engine.resetToZero();
    engine.prefill(conditioning.rows, conditioning.count);
    return engine.captureSnapshot();
}

std::shared_ptr<PocketTtsSmallSession> Manager::makeSession(std::optional<std::string> voice,
                                                            std::optional<float> temperature,
                                                            std::optional<std::uint64_t> seed) {
    std::shared_ptr<const PocketTtsSmallConstants> constants;
    std::optional<PocketTtsSmallModels> models;
    std::optional<Fp16Snapshot> cached;
    std::string name;
    std::uint64_t generation = 0;
    {
        std::lock_guard guard(lock_);
        if (!models_ || !constants_) throw notInitialized();
        constants = constants_;
        models = models_;
        // The default is read under the same lock as the models, so a concurrent setDefaultVoice
        // takes effect either wholly before or wholly after this call.
        name = voice ? std::move(*voice) : defaultVoice_;
        // Taken together with the models, so it identifies the pack that the snapshot below is
        // built from.
        generation = generation_;
        // The snapshot is copied out, since a load may clear the cache as soon as the lock is
        // released.
        if (auto found = voiceCache_.find(name); found != voiceCache_.end()) cached = found->second;
    }
    auto engine = std::make_shared<PocketTtsSmallEngine>(std::move(*models), constants);
    if (!cached) {
        // Built without the lock: other calls go on while the voice is
        // prefilled. A snapshot of a pack loaded over meanwhile is not kept.
        cached = buildSnapshot(*engine, *constants, name);
        std::lock_guard guard(lock_);
        // If the build began at generation 3 and a load has made it 4, the snapshot still serves
        // this session but is not stored. Two calls may build the same new voice at once; the
        // later one simply overwrites the entry.
        if (generation == generation_) voiceCache_[name] = *cached;
    }
    PocketTtsSmallSession::TextNormalizer normalizer;
    // For the other packs the normalizer stays empty.
    if (model_ == PocketTtsSmallModel::vireon31m)
        normalizer = [](std::string_view text) { return VireonTextNormalizer::normalize(text); };
    auto session = std::make_shared<PocketTtsSmallSession>(std::move(engine), std::move(constants), std::move(*cached),
                                                           temperature, seed ? *seed : PocketTtsSynthesizer::randomSeed(),
                                                           std::move(normalizer));
    // Started before it is returned, so callers can queue text straight away.
    session->start();
    return session;
}

Manager::FrameStream Manager::synthesizeStreaming(std::string_view text, std::optional<std::string> voice,
                                                  std::optional<float> temperature, std::optional<std::uint64_t> seed) {
    auto session = makeSession(std::move(voice), temperature, seed);
    session->enqueue(std::string(text));
    // No more text will follow, which lets the frame stream end after this one.
    session->finish();
    // The relay is the session's one consumer: when the caller drops the
    // stream, the relay ends and its leaving stops the session.
    return PocketTtsSynthesizer::makeStream(
        [frames = session->frames()](FrameStream::Continuation continuation, std::stop_token stop) {
            while (auto frame = frames.next(stop)) continuation.yield(std::move(*frame));
            continuation.finish();
        });
}

// Blocks until the last frame has arrived. The clock starts before makeSession, so the logged
// speed includes building the voice on its first use, as well as any de-essing.
std::vector<float> Manager::synthesizeSamples(std::string_view text, std::optional<std::string> voice,
                                              std::optional<float> temperature, std::optional<std::uint64_t> seed,
                                              bool deEss) {
    const auto start = Clock::now();
    auto session = makeSession(std::move(voice), temperature, seed);
    session->enqueue(std::string(text));
    session->finish();
    std::vector<float> samples;
    std::int64_t frames = 0;
    const auto stream = session->frames();
    while (auto frame = stream.next()) {
        samples.insert(samples.end(), frame->samples.begin(), frame->samples.end());
        ++frames;
    }
    // Works on the joined samples in place, not frame by frame.
    if (deEss) PocketTtsSynthesizer::deEss(samples);
    logger().info(statisticsLine(PocketTtsSmallPacks::rawValue(model_), frames, samples.size(), secondsSince(start)));
    return samples;
}

std::vector<std::uint8_t> Manager::synthesize(std::string_view text, std::optional<std::string> voice,
                                              std::optional<float> temperature, std::optional<std::uint64_t> seed,
                                              bool deEss) {
    const auto samples = synthesizeSamples(text, std::move(voice), temperature, seed, deEss);
    return AudioWAV::data(samples, sampleRate, true);
}

void Manager::synthesizeToFile(std::string_view text, const fs::path& outputURL, std::optional<std::string> voice,
                               std::optional<float> temperature, std::optional<std::uint64_t> seed) {
    // Synthesis is complete before the output path is touched, so an error while speaking leaves
    // the file alone.
    const auto bytes = synthesize(text, std::move(voice), temperature, seed, true);
    PocketTtsSynthesizer::replaceFile(bytes, outputURL);
}

std::string Manager::statisticsLine(std::string_view pack, std::int64_t frames, std::size_t samples,
                                    double elapsedSeconds) {
    const double audioSeconds = static_cast<double>(samples) / sampleRate;
    char text[160];
    std::snprintf(text, sizeof text, "%lld frames, %.2fs audio in %.0fms (RTFx %.1f)", static_cast<long long>(frames),
                  audioSeconds, elapsedSeconds * 1000.0, audioSeconds / std::max(elapsedSeconds, 0.000001));
    return std::string(pack) + ": " + text;
}

} // namespace korvane
