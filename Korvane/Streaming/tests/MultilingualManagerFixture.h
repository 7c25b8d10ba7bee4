#pragma once

#include "Korvane/tests/HubRepositoryFixtures.h"
#include "MultilingualManagerTesting.h"
#include "platform/coreml/IntraOpThreads.h"

#include <functional>
#include <string>

// Scripted variants whose tokenizer's "<de>" (9) and "<fr>" (10) are
// language tags, and logged runs, for the recognizer's language, prefetch,
// rescue and download tests.
namespace korvane::testing {

using multilingual::chunk;
using multilingual::failure;
using MultilingualScript = multilingual::TokenScript;

// The journal category of the recognizer's messages.
inline constexpr const char* category = "NemotronMultilingualStreaming";

class MultilingualVariantTest : public multilingual::MultilingualManagerTest {
protected:
    using Manager = StreamingNemotronMultilingualAsrManager;

    std::filesystem::path writeFolder(MultilingualScript script = {},
                                      const std::function<void(MultilingualModelFolder&)>& adjust = {}) {
        return MultilingualManagerTest::writeFolder(std::move(script), [&](MultilingualModelFolder& f) {
            f.langTagTokenIds = {9, 10};
            if (adjust) adjust(f);
        });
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
};

} // namespace korvane::testing
