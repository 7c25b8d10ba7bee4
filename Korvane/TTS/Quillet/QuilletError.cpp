/*
 * Builds Quillet errors whose message is finished at the moment of construction. Each factory
 * packs its arguments into one alternative of `Case` and hands it to the single constructor, which
 * has `describe` render the text for the base class and then keeps the case itself. Callers can
 * therefore show the message or read the numbers and names behind it.
 */
#include "Korvane/TTS/Quillet/QuilletError.h"

#include "Korvane/Shared/Overloaded.h"

#include <utility>

namespace korvane {

// The base class is initialized before `case_`, so `describe` reads the argument while it is still
// whole, and the move comes after.
QuilletError::QuilletError(Case errorCase) : Error(describe(errorCase)), case_(std::move(errorCase)) {}

std::string QuilletError::describe(const Case& errorCase) {
    // There is no catch-all lambda, so a new alternative in `Case` does not compile until it has a
    // message here.
    return std::visit(
        Overloaded{
            [](const DownloadFailed& c) { return "Quillet model download failed: " + c.text; },
            [](const ModelFileNotFound& c) { return "Quillet model file not found: " + c.text; },
            [](const CorruptedModel& c) { return "Quillet model " + c.fileName + " failed to load: " + c.underlying; },
            [](const UnsupportedComputeUnits& c) {
                return "Quillet does not support compute units " + c.name +
                       ": the LSTMs abort on the GPU. Use .cpuOnly or .cpuAndNeuralEngine.";
            },
            [](const InputProcessingFailed& c) { return "Quillet input processing failed: " + c.text; },
            [](const UnsupportedVoice& c) {
                // The voice list is literal text and stays the same whichever version is named in
                // front of it. It has to be edited by hand when the voices change.
                return "Quillet " + c.version + " has no voice " + c.voice +
                       "; v1.2 has af_heart, bf_isabella, am_puck and bm_fable.";
            },
            [](const DurationOverflow& c) {
                // For 4100 frames and a limit of 4000 this reads "Predicted duration 4100 frames
                // exceeds the model limit (4000); shorten the input."
                return "Predicted duration " + std::to_string(c.frames) + " frames exceeds the model limit (" +
                       std::to_string(c.maxFrames) + "); shorten the input.";
            },
            [](const PredictionFailed& c) { return "Quillet CoreML prediction failed: " + c.text; },
            [](const NotInitialized&) {
                // `std::visit` needs the same return type from every lambda; a bare literal would
                // give a `const char*` here and not compile.
                return std::string("Quillet backend is not initialized; call initialize() first.");
            },
        },
        errorCase);
}

QuilletError QuilletError::downloadFailed(std::string text) {
    return QuilletError(DownloadFailed{std::move(text)});
}
QuilletError QuilletError::modelFileNotFound(std::string text) {
    return QuilletError(ModelFileNotFound{std::move(text)});
}
QuilletError QuilletError::corruptedModel(std::string fileName, std::string underlying) {
    return QuilletError(CorruptedModel{std::move(fileName), std::move(underlying)});
}
QuilletError QuilletError::unsupportedComputeUnits(std::string name) {
    return QuilletError(UnsupportedComputeUnits{std::move(name)});
}
QuilletError QuilletError::inputProcessingFailed(std::string text) {
    return QuilletError(InputProcessingFailed{std::move(text)});
}
QuilletError QuilletError::unsupportedVoice(std::string voice, std::string version) {
    return QuilletError(UnsupportedVoice{std::move(voice), std::move(version)});
}
// The limit comes from the caller and is not read from `QuilletConstants`, so the message shows
// whatever limit was passed in.
QuilletError QuilletError::durationOverflow(std::int64_t frames, std::int64_t maxFrames) {
    return QuilletError(DurationOverflow{frames, maxFrames});
}
QuilletError QuilletError::predictionFailed(std::string text) {
    return QuilletError(PredictionFailed{std::move(text)});
}
QuilletError QuilletError::notInitialized() {
    return QuilletError(NotInitialized{});
}

} // namespace korvane
