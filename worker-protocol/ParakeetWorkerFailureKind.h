/*
 * Defines the kinds of worker failure and gives each a text name spelled like its enumerator.
 */
#pragma once

#include <array>
#include <string_view>
#include <utility>

namespace velmora::ipc {

// Why the Parakeet worker could not start or answer a request.
enum class ParakeetWorkerFailureKind {
    invalidRequest,
    audioUnavailable,
    audioChanged,
    insufficientStorage,
    modelDownload,
    modelLoad,
    transcription,
    emptyResult,
    internalFailure,
};

// The unnamed parameter only selects this overload by its type; its value is never read.
constexpr auto jsonNames(ParakeetWorkerFailureKind) {
    using K = ParakeetWorkerFailureKind;
    using N = std::string_view;
    // The array's size is deduced from the list, so the compiler does not notice an enumerator
    // left out here: add both together.
    return std::array{
        std::pair{K::invalidRequest, N("invalidRequest")},
        std::pair{K::audioUnavailable, N("audioUnavailable")},
        std::pair{K::audioChanged, N("audioChanged")},
        std::pair{K::insufficientStorage, N("insufficientStorage")},
        std::pair{K::modelDownload, N("modelDownload")},
        std::pair{K::modelLoad, N("modelLoad")},
        std::pair{K::transcription, N("transcription")},
        std::pair{K::emptyResult, N("emptyResult")},
        std::pair{K::internalFailure, N("internalFailure")},
    };
}

} // namespace velmora::ipc
