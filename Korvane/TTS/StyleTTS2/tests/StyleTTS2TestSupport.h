#pragma once

#include "Korvane/TTS/StyleTTS2/StyleTTS2Error.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Helpers the StyleTTS2 test programs share: their sources are compiled
// together, so each helper exists once.
namespace korvane::styletts2::testing {

// Expects `call` to fail with exactly `expected`.
inline void expectStyleError(const std::function<void()>& call, const StyleTTS2Error& expected) {
    try {
        call();
        ADD_FAILURE() << "expected: " << expected.what();
    } catch (const StyleTTS2Error& error) {
        EXPECT_EQ(error.localizedDescription(), expected.localizedDescription());
    }
}

// What `call` threw, or "no error".
inline std::string failureText(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "no error";
}

// `count` token ids from 1 upwards, wrapping inside the symbol table.
inline std::vector<std::int32_t> tokenRun(int count) {
    std::vector<std::int32_t> ids;
    for (int i = 0; i < count; ++i) ids.push_back(1 + i % 176);
    return ids;
}

} // namespace korvane::styletts2::testing
