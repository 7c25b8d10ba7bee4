/*
 * Renders the error variant in two ways, each by one visit with a lambda per case. The message is
 * built once, at construction, and handed to the base class, while the debug form is built on
 * demand from the stored case. The static debugText turns a caught exception into a string, which
 * the model store, downloader and manager put in the payload of a new error, so nested causes
 * survive as text.
 */
#include "Korvane/TTS/Morrant/MorrantError.h"

#include "Korvane/Shared/Overloaded.h"
#include "platform/foundation/DomainError.h"

#include <utility>

namespace korvane {

// The base is initialised before case_, so describe() reads errorCase while it is still whole; the
// move comes after.
MorrantError::MorrantError(Case errorCase) : Error(describe(errorCase)), case_(std::move(errorCase)) {}

std::string MorrantError::describe(const Case& errorCase) {
    // Overloaded needs a lambda for each alternative, so a case added to the variant stops this
    // from compiling until it has a message here. The lambdas must also share one return type,
    // hence the explicit std::string around the bare literal of NotInitialized.
    return std::visit(
        Overloaded{
            [](const DownloadFailed& c) { return "Morrant model download failed: " + c.text; },
            [](const ModelFileNotFound& c) { return "Morrant model file not found: " + c.name; },
            [](const CorruptedModel& c) { return "Morrant model " + c.name + " failed to load: " + c.underlying; },
            [](const PhonemizationFailed& c) { return "Morrant phonemization failed: " + c.text; },
            [](const InputProcessingFailed& c) { return "Morrant input processing failed: " + c.text; },
            [](const DurationOverflow& c) {
                return "Predicted duration " + std::to_string(c.frames) + " frames exceeds the largest bucket (" +
                       std::to_string(c.maxFrames) + "); shorten the input chunk.";
            },
            [](const PredictionFailed& c) { return "Morrant CoreML prediction failed: " + c.text; },
            [](const NotInitialized&) {
                return std::string("Morrant backend is not initialized; call initialize() first.");
            },
        },
        errorCase);
}

namespace {

std::string quoted(const std::string& text) {
    return "\"" + text + "\"";
}

} // namespace

std::string MorrantError::debugDescription() const {
    const std::string payload =
        std::visit(Overloaded{
                       [](const DownloadFailed& c) { return "downloadFailed(" + quoted(c.text) + ")"; },
                       [](const ModelFileNotFound& c) { return "modelFileNotFound(" + quoted(c.name) + ")"; },
                       [](const CorruptedModel& c) {
                           return "corruptedModel(" + quoted(c.name) + ", underlying: " + quoted(c.underlying) + ")";
                       },
                       [](const PhonemizationFailed& c) { return "phonemizationFailed(" + quoted(c.text) + ")"; },
                       [](const InputProcessingFailed& c) { return "inputProcessingFailed(" + quoted(c.text) + ")"; },
                       [](const DurationOverflow& c) {
                           return "durationOverflow(frames: " + std::to_string(c.frames) +
                                  ", maxFrames: " + std::to_string(c.maxFrames) + ")";
                       },
                       [](const PredictionFailed& c) { return "predictionFailed(" + quoted(c.text) + ")"; },
                       [](const NotInitialized&) { return std::string("notInitialized"); },
                   },
                   case_);
    return "MorrantError." + payload;
}

std::string MorrantError::debugText(const std::exception_ptr& error) {
    // Rethrowing a null exception_ptr is undefined, so null is answered first.
    if (!error) return "nil";
    try {
        // Rethrowing is how the type is recovered. The handlers run from specific to general:
        // MorrantError derives from Error, so behind it its case and payload would be lost.
        std::rethrow_exception(error);
    } catch (const MorrantError& morrant) {
        return morrant.debugDescription();
    } catch (const Error& own) {
        return std::string(own.typeName()) + "(" + quoted(own.localizedDescription()) + ")";
    } catch (const platform::foundation::DomainError& domain) {
        return "Error Domain=" + domain.domain() + " Code=" + std::to_string(domain.code()) + " " +
               quoted(domain.localizedDescription());
    } catch (...) {
        return platform::foundation::localizedDescription(error);
    }
}

} // namespace korvane
