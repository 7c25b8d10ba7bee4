/*
 * Declares an error that carries both a readable message and the data behind it. The data is a
 * variant of small structs, built through the static factories, and the plain enum for switching
 * is computed from the variant's index and not stored separately.
 */
#pragma once

#include "Korvane/Error.h"

#include <cstdint>
#include <string>
#include <variant>

namespace korvane {

// The one error type of every Quillet operation; each case renders one fixed
// English message, integers in plain decimal.
class QuilletError : public Error {
public:
    // Cases that hold just one text still get a struct each, so that the variant can tell them
    // apart by type and `describe` can choose the message from it.
    struct DownloadFailed {
        std::string text;
    };
    struct ModelFileNotFound {
        std::string text;
    };
    struct CorruptedModel {
        std::string fileName;
        std::string underlying;
    };
    struct UnsupportedComputeUnits {
        std::string name;
    };
    struct InputProcessingFailed {
        std::string text;
    };
    struct UnsupportedVoice {
        std::string voice;
        std::string version;
    };
    struct DurationOverflow {
        std::int64_t frames = 0;
        std::int64_t maxFrames = 0;
    };
    struct PredictionFailed {
        std::string text;
    };
    struct NotInitialized {};

    using Case =
        std::variant<DownloadFailed, ModelFileNotFound, CorruptedModel, UnsupportedComputeUnits, InputProcessingFailed,
                     UnsupportedVoice, DurationOverflow, PredictionFailed, NotInitialized>;
    // In the order of `Case`.
    enum class Kind {
        // The values are variant indices: `downloadFailed` is 0 and `durationOverflow` is 6, like
        // `DurationOverflow` in `Case`. A case added to or moved in one list needs the same change
        // in the other, since the cast in `kind()` compiles either way.
        downloadFailed,
        modelFileNotFound,
        corruptedModel,
        unsupportedComputeUnits,
        inputProcessingFailed,
        unsupportedVoice,
        durationOverflow,
        predictionFailed,
        notInitialized,
    };

    explicit QuilletError(Case errorCase);

    static QuilletError downloadFailed(std::string text);
    static QuilletError modelFileNotFound(std::string text);
    static QuilletError corruptedModel(std::string fileName, std::string underlying);
    static QuilletError unsupportedComputeUnits(std::string name);
    static QuilletError inputProcessingFailed(std::string text);
    static QuilletError unsupportedVoice(std::string voice, std::string version);
    static QuilletError durationOverflow(std::int64_t frames, std::int64_t maxFrames);
    static QuilletError predictionFailed(std::string text);
    static QuilletError notInitialized();

    // The reference points into this error, so copy the case if it must outlive the exception.
    const Case& errorCase() const { return case_; }
    Kind kind() const { return static_cast<Kind>(case_.index()); }
    std::string_view typeName() const noexcept override { return "QuilletError"; }

private:
    // Static because it runs while the base class is being built, before `case_` exists.
    static std::string describe(const Case& errorCase);

    Case case_;
};

} // namespace korvane
