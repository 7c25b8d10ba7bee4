#pragma once

#include "Korvane/Error.h"
#include "Korvane/Shared/AppLogger.h"
#include "Korvane/TTS/G2P/MultilingualG2PLanguage.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::coreml {
class MLModel;
}

namespace korvane {

class MultilingualG2PError : public korvane::Error {
public:
    enum class Kind { modelLoadFailed, encoderPredictionFailed, decoderPredictionFailed };
    MultilingualG2PError(Kind kind, std::string detail);
    static MultilingualG2PError modelLoadFailed(std::string detail) {
        return {Kind::modelLoadFailed, std::move(detail)};
    }
    static MultilingualG2PError encoderPredictionFailed() { return {Kind::encoderPredictionFailed, {}}; }
    static MultilingualG2PError decoderPredictionFailed() { return {Kind::decoderPredictionFailed, {}}; }
    Kind kind() const { return kind_; }
    const std::string& detail() const { return detail_; }
    std::string_view typeName() const noexcept override { return "MultilingualG2PError"; }

private:
    Kind kind_;
    std::string detail_;
};

// The byte-level grapheme-to-phoneme model for nine languages: the word's
// UTF-8 bytes behind a language tag go in, UTF-8 bytes spelling phonemes
// come out of a greedily decoded encoder-decoder pair. No vocabulary file:
// ids 0 to 2 are special and byte b is id b + 3. Created unloaded; loads on
// first use and retries a failed load on the next call. One object is shared
// per models folder while anyone holds it. Its operations run one at a time.
class MultilingualG2PModel {
public:
    static constexpr std::int32_t padTokenId = 0; // also the decoder's start id
    static constexpr std::int32_t eosTokenId = 1;
    static constexpr std::int32_t byteOffset = 3;
    static constexpr int maxDecodeSteps = 128;

    // The live model registered for the folder (the default one when none is
    // given, or a link to either), or a new unloaded one. Loads nothing. The
    // registry is separate from the English model's.
    static std::shared_ptr<MultilingualG2PModel> shared(std::optional<std::filesystem::path> directory = std::nullopt);

    explicit MultilingualG2PModel(std::optional<std::filesystem::path> directory = std::nullopt);
    ~MultilingualG2PModel();
    MultilingualG2PModel(const MultilingualG2PModel&) = delete;
    MultilingualG2PModel& operator=(const MultilingualG2PModel&) = delete;

    const std::optional<std::filesystem::path>& modelsDirectory() const { return modelsDirectory_; }
    // `<models>/kokoro`; throws what the cache root's creation throws.
    std::filesystem::path kokoroDirectory() const;
    void ensureModelsAvailable();
    // The word's phonemes, one character each, or nothing when the model's
    // bytes are empty or not UTF-8. When loading fails and the environment
    // has "CI", nothing too.
    std::optional<std::vector<std::string>> phonemize(std::string_view word, MultilingualG2PLanguage language);

    // The ids the encoder gets: the language tag and the word as bytes,
    // each shifted past the special ids; no end id.
    static std::vector<std::int32_t> inputIds(std::string_view word, MultilingualG2PLanguage language);

private:
    void loadIfNeeded();

    std::mutex mutex_;
    AppLogger logger_;
    std::optional<std::filesystem::path> modelsDirectory_;
    std::unique_ptr<platform::coreml::MLModel> encoder_;
    std::unique_ptr<platform::coreml::MLModel> decoder_;
};

} // namespace korvane
