#pragma once

#include "Korvane/TTS/Morrant/MorrantError.h"
#include "Korvane/TTS/Morrant/MorrantVariant.h"
#include "Korvane/tests/HubRepositoryFixtures.h"
#include "platform/testing/LoopbackHub.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

// Helpers the Morrant test programs share: their sources are compiled
// together, so each helper exists once.
namespace korvane::morrant::testing {

// Expects `call` to fail with a MorrantError of exactly `expected`'s message.
inline void expectMorrantError(const std::function<void()>& call, const MorrantError& expected) {
    try {
        call();
        ADD_FAILURE() << "expected: " << expected.what();
    } catch (const MorrantError& error) {
        EXPECT_EQ(error.localizedDescription(), expected.localizedDescription());
    }
}

// The hub's repository that holds both variants' folders.
inline const std::string hubRepository = "Brellwick/morrant-v2-coreml";

// Puts every file below `repoDir` on the hub, in the variant's folder of
// the repository.
inline void hostVariant(platform::testing::LoopbackHub& hub, const std::filesystem::path& repoDir,
                        MorrantVariant variant) {
    korvane::testing::hostFiles(hub, hubRepository, "main", korvane::testing::filesBelow(repoDir),
                                std::string(MorrantVariants::subdirectory(variant)));
}

} // namespace korvane::morrant::testing
