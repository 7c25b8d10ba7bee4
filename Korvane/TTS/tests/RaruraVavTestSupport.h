#pragma once

#include "Korvane/TTS/RaruraVav/V3/RaruraVavV3Error.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace korvane::testing {

namespace kokoro {

// The hub repository of the english models, and a model program marked with
// flexible-shape information, as current bundles are.
inline const std::string repository = "Brellwick/kokoro-82m-coreml";
inline const std::string marked = "program(1.0)\n[FlexibleShapeInformation = {}]";

} // namespace kokoro

// Expects the call to fail with RaruraVavV3Error::invalidInput(message).
inline void expectInvalidInput(const std::function<void()>& call, const std::string& message) {
    try {
        call();
        FAIL() << "expected invalidInput(\"" << message << "\")";
    } catch (const RaruraVavV3Error& error) {
        EXPECT_EQ(error, RaruraVavV3Error::invalidInput(message)) << error.what();
    }
}

} // namespace korvane::testing
