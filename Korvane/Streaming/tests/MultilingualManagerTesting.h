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
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What the multilingual recognizer's test files share: audio, failure
// texts and a fixture that writes scripted variant folders.
namespace korvane::testing::multilingual {

using Manager = StreamingNemotronMultilingualAsrManager;

inline constexpr std::size_t chunk = 17920;
inline constexpr std::int64_t blank = 1024;
inline constexpr const char* notInitialized = "AsrManager not initialized. Call initialize() first.";

// Token ids by (stream frame, step), blank elsewhere.
using TokenScript = std::map<std::pair<std::int64_t, std::int64_t>, double>;

// Per model, the token each (frame, step) chooses outright.
using Steps = std::map<std::pair<std::int64_t, std::int64_t>, std::int64_t>;
using ModelScripts = std::map<std::string, Steps>;

// Logits of 1025 ids: the given values, 0 elsewhere.
inline NemotronLogits row(std::map<std::int64_t, float> values) {
    NemotronLogits logits(1025, 0.0f);
    for (const auto& [id, value] : values) logits.at(static_cast<std::size_t>(id)) = value;
    return logits;
}

// Logits choosing each model's scripted token; nothing where no script says.
inline std::function<std::optional<NemotronLogits>(std::string_view, std::int64_t, std::int64_t)>
scripted(ModelScripts scripts) {
    return [scripts](std::string_view model, std::int64_t frame, std::int64_t step) -> std::optional<NemotronLogits> {
        const auto forModel = scripts.find(std::string(model));
        if (forModel == scripts.end()) return std::nullopt;
        const auto found = forModel->second.find({frame, step});
        if (found == forModel->second.end()) return std::nullopt;
        return korvane::testing::chooseToken(found->second);
    };
}

// A custom term whose pieces the scripted vocabulary does not hold.
inline const std::vector<CustomVocabularyTerm> noPieces{CustomVocabularyTerm("zzzz")};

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
