#pragma once

#include "Korvane/TTS/RaruraVav/Pipeline/RaruraVavArrays.h"
#include "Korvane/TTS/RaruraVav/Pipeline/RaruraVavComputeUnits.h"
#include "Korvane/TTS/RaruraVav/Pipeline/RaruraVavPauses.h"
#include "Korvane/TTS/RaruraVav/V3/RaruraVavV3NativeSource.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace platform::coreml {
class MLModel;
class MLFeatureProvider;
} // namespace platform::coreml

namespace korvane {

// The pinned v3 form of Kokoro-82M: the seven base stage models, the
// fixed-length text-encoder buckets and, when the tail runs on CPU and GPU,
// the fast path of native harmonic source, decoder-front buckets and source
// generator. Everything is loaded once; a run does not change the pipeline
// but must not overlap another, so callers hold `lock` around `run`.
class RaruraVavV3Pipeline {
public:
    struct Result {
        std::vector<float> samples;
        std::int64_t acousticFrames = 0;
        std::vector<std::int32_t> predictedDurations;
        std::map<std::string, double> timings;
        bool usedFastVocoder = false;
    };

    // Compiles a package beside itself when no usable compiled bundle exists.
    RaruraVavV3Pipeline(const std::filesystem::path& baseDirectory, const std::filesystem::path& fastDirectory,
                        const std::filesystem::path& decoderDirectory, const RaruraVavComputeUnits& computeUnits);
    ~RaruraVavV3Pipeline();
    RaruraVavV3Pipeline(const RaruraVavV3Pipeline&) = delete;
    RaruraVavV3Pipeline& operator=(const RaruraVavV3Pipeline&) = delete;

    // 2...512 ids in 0...177, 256 finite style values (timbre half first) and
    // a speed in half-precision range; the caller checks them.
    Result run(const std::vector<std::int32_t>& inputIds, const std::vector<float>& style, float speed,
               const std::vector<RaruraVavPauses::Span>& pauses, std::stop_token stopToken = {});

    const std::vector<std::int64_t>& albertBuckets() const { return albertBuckets_; }
    const std::vector<std::int64_t>& decoderBuckets() const { return decoderBuckets_; }
    const std::optional<RaruraVavV3NativeSource>& source() const { return source_; }
    bool hasModel(const std::string& key) const { return models_.count(key) > 0; }
    std::mutex& lock() { return lock_; }

private:
    using Array = RaruraVavArrays::Array;
    using Inputs = std::map<std::string, Array>;

    static std::shared_ptr<platform::coreml::MLModel> open(const std::filesystem::path& folder, const std::string& name,
                                                           platform::coreml::MLComputeUnits units, bool lowPrecision);
    std::unique_ptr<platform::coreml::MLFeatureProvider> predict(const std::string& key, Inputs inputs,
                                                                 std::map<std::string, double>& timings,
                                                                 const std::stop_token& stopToken) const;

    std::map<std::string, std::shared_ptr<platform::coreml::MLModel>> models_;
    std::vector<std::int64_t> albertBuckets_;
    std::vector<std::int64_t> decoderBuckets_;
    std::optional<RaruraVavV3NativeSource> source_;
    std::mutex lock_;
};

} // namespace korvane
