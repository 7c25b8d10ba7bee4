#include "Korvane/Streaming/StreamingNemotronMultilingualAsrManager.h"
#include "platform/coreml/MLDictionaryFeatureProvider.h"
#include "platform/coreml/MLModel.h"
#include "platform/foundation/DomainError.h"

#include <cmath>
#include <cstdlib>
#include <exception>
#include <map>
#include <thread>
#include <utility>

namespace korvane {

using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

// One next-chunk computation. It owns copies of everything it reads (the
// samples, the cache arrays, which no decode writes, and the model), so
// the manager may go on decoding meanwhile; the thread is joined when the
// task is dropped, on every way out of a chunk.
class StreamingNemotronMultilingualAsrManager::PrefetchTask {
public:
    struct Inputs {
        std::vector<float> samples;
        Array cacheChannel, cacheTime, cacheLen, melCache;
        const NemotronMelExtractor* melExtractor = nullptr;
        Model encoder;
        std::int32_t promptId = 0;
        std::int64_t totalMelFrames = 0, melFeatures = 0, preEncodeCache = 0;
    };

    explicit PrefetchTask(Inputs inputs)
        : thread_([this, inputs = std::move(inputs)](std::stop_token stop) { run(inputs, stop); }) {}

    // Joined by the thread's own destructor, after a stop request.
    ~PrefetchTask() = default;

    void join() {
        if (thread_.joinable()) thread_.join();
    }

    std::optional<PrefetchResult> result;
    std::exception_ptr error;

private:
    void run(const Inputs& in, const std::stop_token& stop) {
        try {
            const Array mel = in.melExtractor->melSpectrogram(in.samples);
            if (stop.stop_requested()) return;
            const Array input =
                prependMelCachePure(in.melCache, *mel, in.totalMelFrames, in.melFeatures, in.preEncodeCache);
            auto melLength = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1}, MLMultiArrayDataType::int32);
            melLength->setValue(0, static_cast<double>(in.totalMelFrames));
            auto prompt = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1}, MLMultiArrayDataType::int32);
            prompt->setValue(0, in.promptId);
            const platform::coreml::MLDictionaryFeatureProvider provider(
                std::map<std::string, std::shared_ptr<MLMultiArray>>{{"mel", input},
                                                                     {"mel_length", melLength},
                                                                     {"cache_channel", in.cacheChannel},
                                                                     {"cache_time", in.cacheTime},
                                                                     {"cache_len", in.cacheLen},
                                                                     {"prompt_id", prompt}});
            // New options: the stored ones back "encoded" with the array the
            // current chunk is being decoded from.
            const auto output = in.encoder->prediction(provider, platform::coreml::MLPredictionOptions{});
            auto array = [&](std::string_view name) -> Array {
                const auto value = output->featureValue(name);
                return value ? value->multiArrayValue() : nullptr;
            };
            PrefetchResult next{array("encoded"),        array("encoder_proj"),  array("cache_channel_out"),
                                array("cache_time_out"), array("cache_len_out"), nullptr};
            if (!next.encoded || !next.cacheChannel || !next.cacheTime || !next.cacheLen) return;
            next.melCache = extractMelCachePure(*mel, in.melFeatures, in.preEncodeCache);
            result = std::move(next);
        } catch (...) {
            error = std::current_exception();
        }
    }

    std::jthread thread_;
};

std::shared_ptr<StreamingNemotronMultilingualAsrManager::PrefetchTask>
StreamingNemotronMultilingualAsrManager::startPrefetch(std::optional<std::span<const float>> nextChunk, bool stateful,
                                                       const Array& cacheChannel, const Array& cacheTime,
                                                       const Array& cacheLen, const Array& melCache) const {
    // Set at all, even empty, the switch keeps every chunk on its own
    // encoder pass.
    if (std::getenv("KORVANE_DISABLE_TRIPLE_STAGE") != nullptr) return nullptr;
    if (!nextChunk || stateful || !cacheChannel || !cacheTime || !cacheLen || !prefetchMelExtractor_ || !encoder_)
        return nullptr;
    // A chunk the silent gate could skip is never computed ahead.
    if (const float threshold = vadRmsThreshold(); threshold > 0) {
        if (nextChunk->empty()) return nullptr;
        double sum = 0;
        for (const float sample : *nextChunk) sum += static_cast<double>(sample) * sample;
        if (std::sqrt(sum / static_cast<double>(nextChunk->size())) < threshold) return nullptr;
    }
    PrefetchTask::Inputs inputs;
    inputs.samples.assign(nextChunk->begin(), nextChunk->end());
    inputs.cacheChannel = cacheChannel;
    inputs.cacheTime = cacheTime;
    inputs.cacheLen = cacheLen;
    inputs.melCache = melCache;
    inputs.melExtractor = &*prefetchMelExtractor_;
    inputs.encoder = encoder_;
    inputs.promptId = currentPromptId_;
    inputs.totalMelFrames = config_.totalMelFrames;
    inputs.melFeatures = config_.melFeatures;
    inputs.preEncodeCache = config_.preEncodeCache;
    return std::make_shared<PrefetchTask>(std::move(inputs));
}

std::optional<StreamingNemotronMultilingualAsrManager::PrefetchResult>
StreamingNemotronMultilingualAsrManager::takePrefetch(PrefetchTask& task) const {
    task.join();
    if (task.error) {
        // The chunk itself is decoded by now; failing it here would leave it
        // buffered and decode it twice. The next chunk runs its own encoder
        // pass instead, from the caches that stand after this one.
        logger_.warning("Next-chunk prefetch failed (" + platform::foundation::localizedDescription(task.error) +
                        "); the next chunk runs its own encoder");
        return std::nullopt;
    }
    return std::move(task.result);
}

} // namespace korvane
