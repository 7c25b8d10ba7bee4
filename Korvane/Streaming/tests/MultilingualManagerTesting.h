#pragma once

#include "Korvane/Shared/PlatformSupport.h"
#include "Korvane/Streaming/StreamingNemotronMultilingualAsrManager.h"
#include "StreamingTestModels.h"
#include "platform/audio/PcmBuffer.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

// What the multilingual recognizer's test files share: audio, failure
// texts and a fixture that writes scripted variant folders.
namespace korvane::testing::multilingual {

using Manager = StreamingNemotronMultilingualAsrManager;

inline constexpr std::size_t chunk = 17920;
inline constexpr std::int64_t blank = 1024;
inline constexpr const char* notInitialized = "AsrManager not initialized. Call initialize() first.";

inline std::vector<float> tone(std::size_t count) {
    std::vector<float> samples(count);
    for (std::size_t i = 0; i < count; ++i) samples[i] = 0.2f * std::sin(0.01f * static_cast<float>(i));
    return samples;
}

inline std::unique_ptr<platform::audio::PcmBuffer> buffer(const std::vector<float>& samples) {
    auto pcm = platform::audio::PcmBuffer::make(platform::audio::AudioFormat::standard(16000, 1),
                                                static_cast<std::uint32_t>(samples.size()));
    pcm->setFrameLength(static_cast<std::uint32_t>(samples.size()));
    std::copy(samples.begin(), samples.end(), pcm->floatChannelData(0));
    return pcm;
}

// Token ids by (stream frame, step), blank elsewhere.
using TokenScript = std::map<std::pair<std::int64_t, std::int64_t>, double>;

template <class Call>
std::string failure(Call&& call) {
    try {
        call();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "no failure";
}

class MultilingualManagerTest : public ::testing::Test {
protected:
    void TearDown() override {
        PlatformSupport::setCanRunModelsOnThisHost(nullptr);
        PlatformSupport::setHasIOS18Runtime(nullptr);
    }

    std::filesystem::path writeFolder(TokenScript script = {},
                                      std::function<void(MultilingualModelFolder&)> adjust = {}) {
        MultilingualModelFolder spec;
        spec.tokens = [script](std::int64_t frame, std::int64_t step) -> std::optional<double> {
            const auto found = script.find({frame, step});
            if (found == script.end()) return std::nullopt;
            return found->second;
        };
        if (adjust) adjust(spec);
        return spec.write(tmp / ("variant-" + std::to_string(folders++)));
    }

    std::unique_ptr<Manager> loaded(TokenScript script = {},
                                    std::function<void(MultilingualModelFolder&)> adjust = {}) {
        auto manager = std::make_unique<Manager>();
        manager->loadModels(writeFolder(std::move(script), std::move(adjust)));
        return manager;
    }

    platform::testing::TemporaryDirectory tmp;
    int folders = 0;
};

} // namespace korvane::testing::multilingual
