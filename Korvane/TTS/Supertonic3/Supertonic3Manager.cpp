/*
 * Owns one model store and one synthesizer, and carries a text through chunking, synthesis of each
 * chunk and joining into a single waveform. Loading builds both objects in locals and publishes
 * them at the end, so the synthesizer pointer alone tells whether the manager is ready. A request
 * copies that pointer under the lock and works on the copy, while clean-up empties the members
 * under the same lock and then unloads the store.
 */
#include "Korvane/TTS/Supertonic3/Supertonic3Manager.h"

#include "Korvane/Shared/DecimalText.h"
#include "Korvane/Shared/ModelFileContents.h"
#include "Korvane/TTS/Supertonic3/Supertonic3Constants.h"
#include "Korvane/TTS/Supertonic3/Supertonic3Error.h"
#include "Korvane/TTS/Supertonic3/Supertonic3ModelStore.h"
#include "Korvane/TTS/Supertonic3/Supertonic3Synthesizer.h"
#include "Korvane/TTS/Supertonic3/Supertonic3TextChunker.h"
#include "Korvane/TTS/Supertonic3/Supertonic3UnicodeProcessor.h"
#include "platform/foundation/JsonCoding.h"
#include "platform/foundation/JsonReader.h"

#include <cmath>

namespace korvane {

namespace fs = std::filesystem;
using platform::coreml::MLComputeUnits;

namespace {

std::vector<std::int64_t> characterIndexer(const fs::path& file) {
    try {
        return platform::foundation::decodeJson<std::vector<std::int64_t>>(
            platform::foundation::parseJson(readModelFile(file, ModelFileLimits::configurationBytes)));
    } catch (const std::exception& error) {
        throw Supertonic3Error::unicodeIndexerLoadFailed(error.what());
    }
}

// Zero samples between chunks, as the 32-bit product truncated toward zero;
// a product that is no number or no 64-bit count (either sign) is refused
// before anything is synthesised.
std::int64_t silenceLength(int sampleRate, float silenceDuration) {
    const float samples = static_cast<float>(sampleRate) * silenceDuration;
    // Written as a negated comparison so that NaN and both infinities are refused before the cast,
    // which has no defined result for them.
    if (!(std::fabs(samples) < 9.0e18f))
        throw Supertonic3Error::inferenceFailed("silence", "silenceDuration " + floatDecimalText(silenceDuration) +
                                                               " s gives no representable number of samples");
    // For example, 44100 Hz and 0.05 s give 2205 samples; a negative length becomes 0, not an
    // error.
    return samples > 0.0f ? static_cast<std::int64_t>(samples) : 0;
}

} // namespace

Supertonic3Manager::Supertonic3Manager(std::optional<fs::path> directory, MLComputeUnits computeUnits,
                                       Supertonic3VectorEstimator vectorEstimator)
    : directory_(std::move(directory)), computeUnits_(computeUnits), vectorEstimatorOption_(vectorEstimator) {}

Supertonic3Manager::~Supertonic3Manager() = default;

const AppLogger& Supertonic3Manager::logger() {
    static const AppLogger instance("Supertonic3Manager");
    return instance;
}

std::unique_ptr<Supertonic3Manager> Supertonic3Manager::downloadAndCreate(std::optional<fs::path> cacheDirectory,
                                                                          MLComputeUnits computeUnits,
                                                                          Supertonic3VectorEstimator vectorEstimator,
                                                                          std::stop_token stopToken) {
    auto manager = std::make_unique<Supertonic3Manager>(std::move(cacheDirectory), computeUnits, vectorEstimator);
    manager->initialize(std::move(stopToken));
    return manager;
}

std::string Supertonic3Manager::readyLine(MLComputeUnits computeUnits) {
    return "Supertonic-3 ready (compute units: " + std::string(platform::coreml::computeUnitsName(computeUnits)) + ")";
}

void Supertonic3Manager::initialize(std::stop_token stopToken) {
    // Held while loading: an overlapping call waits and then finds the
    // manager ready.
    std::lock_guard guard(mutex_);
    if (synthesizer_) return;
    // A new store each time: if loading, the indexer or the synthesizer throws, the members are
    // still empty and the next call starts afresh.
    auto store = std::make_shared<Supertonic3ModelStore>(directory_, computeUnits_, vectorEstimatorOption_);
    store->loadIfNeeded(std::move(stopToken));
    const fs::path indexerFile = store->unicodeIndexerURL();
    Supertonic3UnicodeProcessor processor(characterIndexer(indexerFile));
    // Takes a copy of the store pointer, so it has to come before the move into `store_` below.
    synthesizer_ = std::make_shared<const Supertonic3Synthesizer>(store, std::move(processor));
    store_ = std::move(store);
    logger().info(readyLine(computeUnits_));
}

// Waits for a running `initialize()`, which holds the lock for its whole load. The answer may be
// out of date once returned, so `synthesize` makes its own check.
bool Supertonic3Manager::isAvailable() const {
    std::lock_guard guard(mutex_);
    return synthesizer_ != nullptr;
}

Supertonic3Manager::Result Supertonic3Manager::synthesize(std::string_view text, std::string_view language,
                                                          const Supertonic3VoiceStyle& style, int totalSteps,
                                                          float speed, float silenceDuration) {
    std::shared_ptr<const Supertonic3Synthesizer> synthesizer;
    {
        // The copy keeps the synthesizer alive to the end of the request even when `cleanup()`
        // drops the member meanwhile.
        std::lock_guard guard(mutex_);
        synthesizer = synthesizer_;
    }
    if (!synthesizer) throw Supertonic3Error::notInitialized();

    const bool cjk = Supertonic3Constants::cjkLanguages().contains(std::string(language));
    const auto chunks = Supertonic3TextChunker::chunk(text, cjk ? Supertonic3Constants::maxChunkLengthCJK
                                                                : Supertonic3Constants::maxChunkLengthLatin);
    if (chunks.empty()) throw Supertonic3Error::emptyText();
    // Worked out even for a single chunk, so an unusable silence is refused whatever the length of
    // the text.
    const std::int64_t silence = silenceLength(synthesizer->store()->config().ae.sampleRate, silenceDuration);

    std::vector<Supertonic3Synthesizer::Result> spoken;
    spoken.reserve(chunks.size());
    for (const auto& chunk : chunks) spoken.push_back(synthesizer->infer(chunk, language, style, totalSteps, speed));
    if (spoken.size() == 1) return {std::move(spoken[0].samples), spoken[0].duration};

    // Joined once into room taken up front: growing the waveform chunk by
    // chunk would move every sample spoken so far again at each step.
    std::size_t total = static_cast<std::size_t>(silence) * (spoken.size() - 1);
    // At least two chunks get here, so there is at least one gap: three chunks with 2205 samples
    // of silence start the total at 4410.
    for (const auto& chunk : spoken) total += chunk.samples.size();
    Result result;
    result.samples.reserve(total);
    for (std::size_t index = 0; index < spoken.size(); ++index) {
        if (index > 0) {
            result.samples.insert(result.samples.end(), static_cast<std::size_t>(silence), 0.0f);
            // Adds the seconds as given, not the truncated sample count: chunks of 1.5 s and 2 s
            // with 0.05 s between them report 3.55 s.
            result.duration += silenceDuration + spoken[index].duration;
        } else {
            result.duration = spoken[index].duration;
        }
        result.samples.insert(result.samples.end(), spoken[index].samples.begin(), spoken[index].samples.end());
        // Swapping with an empty vector gives the chunk's memory back at once, where `clear()`
        // would keep the capacity.
        std::vector<float>().swap(spoken[index].samples);
    }
    return result;
}

void Supertonic3Manager::cleanup() {
    std::shared_ptr<Supertonic3ModelStore> store;
    {
        std::lock_guard guard(mutex_);
        store = std::move(store_);
        store_.reset();
        synthesizer_.reset();
    }
    // Done outside the manager's lock, because `unload()` waits for the store's own lock, which a
    // request may hold while it loads a bucket; other calls to the manager need not wait for that.
    if (store) store->unload();
}

} // namespace korvane
