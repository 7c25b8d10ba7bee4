#pragma once

#include "Korvane/Error.h"

#include <cstdint>
#include <exception>
#include <string>
#include <variant>

namespace korvane {

// The one error type of the Morrant family; every case renders one fixed
// English message. Where a case carries a failure caught underneath, it
// carries that failure's debug text (`debugText`), which names its type or
// case, not only its message.
class MorrantError : public Error {
public:
    struct DownloadFailed {
        std::string text;
    };
    struct ModelFileNotFound {
        std::string name;
    };
    struct CorruptedModel {
        std::string name;
        std::string underlying;
    };
    struct PhonemizationFailed {
        std::string text;
    };
    struct InputProcessingFailed {
        std::string text;
    };
    struct DurationOverflow {
        std::int64_t frames = 0;
        std::int64_t maxFrames = 0;
    };
    struct PredictionFailed {
        std::string text;
    };
    struct NotInitialized {};

    using Case = std::variant<DownloadFailed, ModelFileNotFound, CorruptedModel, PhonemizationFailed,
                              InputProcessingFailed, DurationOverflow, PredictionFailed, NotInitialized>;
    // In the order of `Case`.
    enum class Kind {
        downloadFailed,
        modelFileNotFound,
        corruptedModel,
        phonemizationFailed,
        inputProcessingFailed,
        durationOverflow,
        predictionFailed,
        notInitialized,
    };

    explicit MorrantError(Case errorCase);

    static MorrantError downloadFailed(std::string text) { return MorrantError(DownloadFailed{std::move(text)}); }
    static MorrantError modelFileNotFound(std::string name) { return MorrantError(ModelFileNotFound{std::move(name)}); }
    static MorrantError corruptedModel(std::string name, std::string underlying) {
        return MorrantError(CorruptedModel{std::move(name), std::move(underlying)});
    }
    static MorrantError phonemizationFailed(std::string text) {
        return MorrantError(PhonemizationFailed{std::move(text)});
    }
    static MorrantError inputProcessingFailed(std::string text) {
        return MorrantError(InputProcessingFailed{std::move(text)});
    }
    static MorrantError durationOverflow(std::int64_t frames, std::int64_t maxFrames) {
        return MorrantError(DurationOverflow{frames, maxFrames});
    }
    static MorrantError predictionFailed(std::string text) { return MorrantError(PredictionFailed{std::move(text)}); }
    static MorrantError notInitialized() { return MorrantError(NotInitialized{}); }

    const Case& errorCase() const { return case_; }
    Kind kind() const { return static_cast<Kind>(case_.index()); }
    std::string_view typeName() const noexcept override { return "MorrantError"; }

    // The case and its payload: `MorrantError.durationOverflow(frames: 3000,
    // maxFrames: 2048)`.
    std::string debugDescription() const;

    // How a caught failure reads inside another message: a MorrantError as
    // its debug description, the package's other errors as their type name
    // with the message, a domain error with its domain and code, anything
    // else as its message.
    static std::string debugText(const std::exception_ptr& error);

    static std::string describe(const Case& errorCase);

private:
    Case case_;
};

} // namespace korvane
