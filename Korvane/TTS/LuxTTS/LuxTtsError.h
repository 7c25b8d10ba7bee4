/*
 * Defines the exception of the LuxTTS code, built through one named factory per kind since the
 * constructor is private. The factories pass their texts or counts to that constructor, which
 * hands the finished description to the Error base and keeps the parts for the accessors. Callers
 * can thus branch on the kind and read the parts without parsing the description.
 */
#pragma once

#include "Korvane/Error.h"

#include <cstdint>
#include <string>

namespace korvane {

// The one error type of the LuxTTS family. Every case but the last carries
// texts or counts that its description joins to a fixed English prefix.
class LuxTtsError : public Error {
public:
    // A new kind needs a factory below and a branch in describe().
    enum class Kind {
        downloadFailed,
        modelFileNotFound,
        corruptedModel,
        tokenizerFailed,
        invalidPromptAudio,
        inputTooLong,
        degenerateDuration,
        inferenceFailed,
        notInitialized,
    };

    static LuxTtsError downloadFailed(std::string message) { return {Kind::downloadFailed, std::move(message)}; }
    static LuxTtsError modelFileNotFound(std::string name) { return {Kind::modelFileNotFound, std::move(name)}; }
    static LuxTtsError corruptedModel(std::string name, std::string underlying) {
        return {Kind::corruptedModel, std::move(name), std::move(underlying)};
    }
    static LuxTtsError tokenizerFailed(std::string message) { return {Kind::tokenizerFailed, std::move(message)}; }
    static LuxTtsError invalidPromptAudio(std::string message) {
        return {Kind::invalidPromptAudio, std::move(message)};
    }
    static LuxTtsError inputTooLong(std::string message) { return {Kind::inputTooLong, std::move(message)}; }
    static LuxTtsError degenerateDuration(std::int64_t featuresLength, std::int64_t tokensCount);
    static LuxTtsError inferenceFailed(std::string stage, std::string underlying) {
        return {Kind::inferenceFailed, std::move(stage), std::move(underlying)};
    }
    static LuxTtsError notInitialized() { return {Kind::notInitialized, std::string()}; }

    Kind kind() const { return kind_; }
    // The message, file name or stage, as the case carries it.
    const std::string& message() const { return message_; }
    // The wrapped failure's text of `corruptedModel` and `inferenceFailed`.
    const std::string& underlying() const { return underlying_; }
    // Both counts are 0 except for degenerateDuration, the one factory that sets them.
    std::int64_t featuresLength() const { return featuresLength_; }
    std::int64_t tokensCount() const { return tokensCount_; }

    std::string_view typeName() const noexcept override { return "LuxTtsError"; }

private:
    // Not explicit, so that the factories can return a braced list; the defaults spare them the
    // parts their kind lacks.
    LuxTtsError(Kind kind, std::string message, std::string underlying = {}, std::int64_t featuresLength = 0,
                std::int64_t tokensCount = 0);
    // Static, because it runs before the base and the members exist.
    static std::string describe(Kind kind, const std::string& message, const std::string& underlying,
                                std::int64_t featuresLength, std::int64_t tokensCount);

    Kind kind_;
    std::string message_;
    std::string underlying_;
    std::int64_t featuresLength_;
    std::int64_t tokensCount_;
};

} // namespace korvane
