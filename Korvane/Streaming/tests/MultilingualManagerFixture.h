#pragma once

#include "Korvane/Shared/PlatformSupport.h"
#include "Korvane/Streaming/StreamingNemotronMultilingualAsrManager.h"
#include "Korvane/tests/HubRepositoryFixtures.h"
#include "StreamingTestModels.h"
#include "platform/coreml/IntraOpThreads.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

// Scripted multilingual variants for the recognizer's language, prefetch
// and rescue tests.
namespace korvane::testing {

inline constexpr std::size_t multilingualChunk = 17920;

// Token ids by (stream frame, step), blank elsewhere.
using MultilingualScript = std::map<std::pair<std::int64_t, std::int64_t>, double>;

// A loud tone: every 80 ms window is far above any speech threshold.
inline std::vector<float> loudTone(std::size_t count) {
    std::vector<float> samples(count);
    for (std::size_t i = 0; i < count; ++i) samples[i] = 0.2f * std::sin(0.01f * static_cast<float>(i));
    return samples;
}

// Its message, or "no failure".
template <class Call>
std::string failureOf(Call&& call) {
    try {
        call();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "no failure";
}

class MultilingualVariantTest : public ::testing::Test {
protected:
    using Manager = StreamingNemotronMultilingualAsrManager;

    void TearDown() override {
        PlatformSupport::setCanRunModelsOnThisHost(nullptr);
        PlatformSupport::setHasIOS18Runtime(nullptr);
    }

    std::filesystem::path writeFolder(MultilingualScript script = {},
                                      const std::function<void(MultilingualModelFolder&)>& adjust = {}) {
        MultilingualModelFolder spec;
        spec.langTagTokenIds = {9, 10};
        spec.tokens = [script](std::int64_t frame, std::int64_t step) -> std::optional<double> {
            const auto found = script.find({frame, step});
            if (found == script.end()) return std::nullopt;
            return found->second;
        };
        if (adjust) adjust(spec);
        return spec.write(tmp.path() / ("variant-" + std::to_string(folders++)));
    }

    std::unique_ptr<Manager> loaded(MultilingualScript script = {},
                                    const std::function<void(MultilingualModelFolder&)>& adjust = {}) {
        auto manager = std::make_unique<Manager>();
        manager->loadModels(writeFolder(std::move(script), adjust));
        return manager;
    }

    // The body in a child whose journal is captured (one prediction thread,
    // as a forked child cannot rely on the parent's pool).
    LoggedRun logged(const std::function<std::string()>& body) {
        return runLogged(tmp.path(), [&] {
            platform::coreml::setIntraOpThreadCount(1);
            return body();
        });
    }

    platform::testing::TemporaryDirectory tmp;
    int folders = 0;
};

} // namespace korvane::testing
