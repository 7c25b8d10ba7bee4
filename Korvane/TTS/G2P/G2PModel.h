#pragma once

#include "Korvane/Error.h"
#include "Korvane/Shared/AppLogger.h"

#include <cstdint>
#include <filesystem>
#include <map>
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

// The English neural grapheme-to-phoneme model: an encoder-decoder pair
// decoded greedily, for words no lexicon knows. Created unloaded; it loads
// its files on first use and retries a failed load on the next call. One
// object is shared per models folder while anyone holds it. Its operations
// run one at a time.
class G2PModel {
public:
    class G2PModelError : public korvane::Error {
    public:
        enum class Kind { vocabLoadFailed, modelLoadFailed, encoderPredictionFailed, decoderPredictionFailed };
        G2PModelError(Kind kind, std::string detail);
        static G2PModelError vocabLoadFailed(std::string detail) { return {Kind::vocabLoadFailed, std::move(detail)}; }
        static G2PModelError modelLoadFailed(std::string detail) { return {Kind::modelLoadFailed, std::move(detail)}; }
        static G2PModelError encoderPredictionFailed() { return {Kind::encoderPredictionFailed, {}}; }
        static G2PModelError decoderPredictionFailed() { return {Kind::decoderPredictionFailed, {}}; }
        Kind kind() const { return kind_; }
        const std::string& detail() const { return detail_; }
        std::string_view typeName() const noexcept override { return "G2PModel.G2PModelError"; }

    private:
        Kind kind_;
        std::string detail_;
    };

    // The live model registered for the folder (the default one when none is
    // given, or a link to either), or a new unloaded one. Loads nothing.
    static std::shared_ptr<G2PModel> shared(std::optional<std::filesystem::path> directory = std::nullopt);

    explicit G2PModel(std::optional<std::filesystem::path> directory = std::nullopt);
    ~G2PModel();
    G2PModel(const G2PModel&) = delete;
    G2PModel& operator=(const G2PModel&) = delete;

    // `<models>/kokoro`; throws what the cache root's creation throws.
    std::filesystem::path kokoroDirectory() const;
    void ensureModelsAvailable();
    // The word's phoneme strings in order, or nothing when the model gave
    // none. When loading fails and the environment has "CI", nothing too.
    std::optional<std::vector<std::string>> phonemize(std::string_view word);
    // The ids the encoder gets for a word: start, one id per character
    // (unknown ones as the unknown id), end. Empty before a load.
    std::vector<std::int32_t> inputIds(std::string_view word) const;

private:
    void loadIfNeeded();
    std::vector<std::int32_t> encode(std::string_view word) const;

    mutable std::mutex mutex_;
    AppLogger logger_;
    std::optional<std::filesystem::path> modelsDirectory_;
    std::optional<std::map<std::string, std::int32_t, std::less<>>> graphemeToId_;
    std::optional<std::map<std::int32_t, std::string>> idToPhoneme_;
    std::int32_t bosTokenId_ = 1;
    std::int32_t eosTokenId_ = 2;
    std::int32_t unkTokenId_ = 3;
    std::unique_ptr<platform::coreml::MLModel> encoder_;
    std::unique_ptr<platform::coreml::MLModel> decoder_;
};

} // namespace korvane
