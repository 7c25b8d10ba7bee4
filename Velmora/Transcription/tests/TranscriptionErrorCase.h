#pragma once

#include "Velmora/Domain/TranscriptionError.h"

#include <gtest/gtest.h>

#include <functional>

namespace velmora::testing {

// The case of the TranscriptionError the call throws; a failure of the test
// when it throws none.
inline TranscriptionError::Case caseOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const TranscriptionError& error) {
        return error.errorCase();
    }
    ADD_FAILURE() << "no TranscriptionError";
    return TranscriptionError::Case::unavailable;
}

} // namespace velmora::testing
