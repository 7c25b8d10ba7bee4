/*
 * Represents a failure as one alternative out of a closed list, each a small struct holding the
 * values its message needs. A static factory moves its arguments into the struct, the constructor
 * turns that into the message for the Error base, and the case stays available afterwards. Callers
 * can then branch on kind() or read the details from errorCase() without parsing text. The list,
 * the Kind enumeration and the visitor in describe() have to change together.
 */
#pragma once

#include "Korvane/Error.h"
#include "Korvane/TTS/RaruraVav/RaruraVavVariant.h"

#include <exception>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

namespace korvane {

// The one error type of the Kokoro family, also thrown by its front ends.
class RaruraVavError : public Error {
public:
    struct ModelNotLoaded {
        std::string name;
    };
    struct DownloadFailed {
        std::string reason;
    };
    struct VocabMissing {
        std::filesystem::path location;
    };
    struct VocabParseFailed {
        std::filesystem::path location;
        std::string reason;
    };
    struct VoicePackMissing {
        std::filesystem::path location;
    };
    // Carries the voices that can be used, so the message can offer them next to the name that was
    // asked for.
    struct VoiceNotFound {
        std::string voice;
        RaruraVavVariant variant;
        std::vector<std::string> available;
    };
    struct InvalidVoicePack {
        std::string reason;
    };
    // Holds the length alone; describe() adds the limit from the constants.
    struct PhonemeSequenceTooLong {
        long long count;
    };
    struct InputProcessingFailed {
        std::string reason;
    };
    // The one kind that RaruraVavManager::runChain recovers from: it splits the phonemes and runs
    // the parts. This case reaches the caller when no split can be made.
    struct AcousticFramesExceedCap {
        long long have;
        long long cap;
    };
    struct PredictionFailed {
        std::string stage;
        // The wrapped failure, and its description as it was when caught.
        std::exception_ptr underlying;
        // Filled by predictionFailed() from the pointer above. Code that builds this struct by
        // hand has to fill it as well, because describe() prints this field and ignores the
        // pointer.
        std::string underlyingDescription;
    };
    // Both shapes are ready-made text, so whoever raises the error chooses their format.
    struct UnexpectedOutputShape {
        std::string stage;
        std::string expected;
        std::string got;
    };
    // Names the stage and also the output, since one stage may have several.
    struct NonFiniteModelOutput {
        std::string stage;
        std::string output;
    };
    struct AudioConversionFailed {
        std::string reason;
    };

    using Case =
        std::variant<ModelNotLoaded, DownloadFailed, VocabMissing, VocabParseFailed, VoicePackMissing, VoiceNotFound,
                     InvalidVoicePack, PhonemeSequenceTooLong, InputProcessingFailed, AcousticFramesExceedCap,
                     PredictionFailed, UnexpectedOutputShape, NonFiniteModelOutput, AudioConversionFailed>;
    // In the order of `Case`.
    enum class Kind {
        // The position matters, not the name: kind() casts the variant's index to this type. An
        // entry inserted here but not at the same place in Case would make the later kinds report
        // their neighbour's name.
        modelNotLoaded,
        downloadFailed,
        vocabMissing,
        vocabParseFailed,
        voicePackMissing,
        voiceNotFound,
        invalidVoicePack,
        phonemeSequenceTooLong,
        inputProcessingFailed,
        acousticFramesExceedCap,
        predictionFailed,
        unexpectedOutputShape,
        nonFiniteModelOutput,
        audioConversionFailed,
    };

    // Takes the whole case by value; the factories below all end here, so the message is always
    // made from the same data that is stored.
    explicit RaruraVavError(Case errorCase);

    static RaruraVavError modelNotLoaded(std::string name) { return RaruraVavError(ModelNotLoaded{std::move(name)}); }
    static RaruraVavError downloadFailed(std::string reason) {
        return RaruraVavError(DownloadFailed{std::move(reason)});
    }
    static RaruraVavError vocabMissing(std::filesystem::path location) {
        return RaruraVavError(VocabMissing{std::move(location)});
    }
    static RaruraVavError vocabParseFailed(std::filesystem::path location, std::string reason) {
        return RaruraVavError(VocabParseFailed{std::move(location), std::move(reason)});
    }
    static RaruraVavError voicePackMissing(std::filesystem::path location) {
        return RaruraVavError(VoicePackMissing{std::move(location)});
    }
    // The variant is copied while the two containers are moved.
    static RaruraVavError voiceNotFound(std::string voice, RaruraVavVariant variant,
                                        std::vector<std::string> available) {
        return RaruraVavError(VoiceNotFound{std::move(voice), variant, std::move(available)});
    }
    static RaruraVavError invalidVoicePack(std::string reason) {
        return RaruraVavError(InvalidVoicePack{std::move(reason)});
    }
    static RaruraVavError phonemeSequenceTooLong(long long count) {
        return RaruraVavError(PhonemeSequenceTooLong{count});
    }
    static RaruraVavError inputProcessingFailed(std::string reason) {
        return RaruraVavError(InputProcessingFailed{std::move(reason)});
    }
    // The measured frame count comes first and the limit second. Both have the same type, so the
    // compiler will not notice a swap.
    static RaruraVavError acousticFramesExceedCap(long long have, long long cap) {
        return RaruraVavError(AcousticFramesExceedCap{have, cap});
    }
    // Wraps the exception being handled; call from inside a catch block.
    static RaruraVavError predictionFailed(std::string stage, std::exception_ptr underlying);
    static RaruraVavError unexpectedOutputShape(std::string stage, std::string expected, std::string got) {
        return RaruraVavError(UnexpectedOutputShape{std::move(stage), std::move(expected), std::move(got)});
    }
    static RaruraVavError nonFiniteModelOutput(std::string stage, std::string output) {
        return RaruraVavError(NonFiniteModelOutput{std::move(stage), std::move(output)});
    }
    static RaruraVavError audioConversionFailed(std::string reason) {
        return RaruraVavError(AudioConversionFailed{std::move(reason)});
    }

    const Case& errorCase() const { return case_; }
    // For example, AcousticFramesExceedCap is the tenth alternative, index 9, and
    // acousticFramesExceedCap is the enumerator with value 9.
    Kind kind() const { return static_cast<Kind>(case_.index()); }
    std::string_view typeName() const noexcept override { return "RaruraVavError"; }

    // Static and working on the case alone, because the constructor calls it before this object's
    // own members exist.
    static std::string describe(const Case& errorCase);

private:
    Case case_;
};

} // namespace korvane
