/*
 * Defines the failure reasons shared by session start and jobs, with the names that stand for them
 * in JSON.
 */
#pragma once

#include <array>
#include <string_view>
#include <utility>

namespace velmora::ipc {

// Why a custom-words session or job failed.
enum class CustomWordsBoostFailureKind {
    invalidRequest,
    modelInvalid,
    modelLoad,
    audioUnavailable,
    audioChanged,
    audioTooLong,
    inference,
};

// The parameter has no name because its type alone selects this table. A new enumerator needs a
// pair here and a larger array size.
constexpr auto jsonNames(CustomWordsBoostFailureKind) {
    using K = CustomWordsBoostFailureKind;
    return std::array<std::pair<K, std::string_view>, 7>{{
        {K::invalidRequest, "invalidRequest"},
        {K::modelInvalid, "modelInvalid"},
        {K::modelLoad, "modelLoad"},
        {K::audioUnavailable, "audioUnavailable"},
        {K::audioChanged, "audioChanged"},
        {K::audioTooLong, "audioTooLong"},
        {K::inference, "inference"},
    }};
}

} // namespace velmora::ipc
