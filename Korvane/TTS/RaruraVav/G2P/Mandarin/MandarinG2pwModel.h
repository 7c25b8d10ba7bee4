#pragma once

#include "Korvane/Error.h"
#include "Korvane/TTS/RaruraVav/G2P/Mandarin/MandarinBertTokenizer.h"
#include "Korvane/TTS/RaruraVav/G2P/Mandarin/MandarinPolyphoneCatalog.h"
#include "Korvane/TTS/RaruraVav/G2P/Mandarin/MandarinPolyphoneDisambiguator.h"

#include <array>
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

// The g2pW polyphone classifier: scores the catalog's bopomofo labels for one
// character of an encoded sentence. With the dictionary's readings at hand
// the labels are pooled by those (mainland) readings, so the model only
// overrides the dictionary when it prefers another of them. Predictions run
// one at a time.
class MandarinG2pwModel : public MandarinPolyphoneDisambiguator {
public:
    enum class Feature { inputIds, attentionMask, tokenTypeIds, phonemeMask, charIds, positionIds, probs };

    class InferenceError : public Error {
    public:
        enum class Kind { missingOutput, shapeMismatch, signatureMismatch };

        static InferenceError missingOutput(std::string name);
        static InferenceError shapeMismatch(std::string detail);
        static InferenceError signatureMismatch(std::string detail);

        Kind kind() const { return kind_; }
        const std::string& detail() const { return detail_; }
        std::string_view typeName() const noexcept override { return "MandarinG2pwModel.InferenceError"; }

    private:
        InferenceError(Kind kind, std::string detail, const std::string& description);
        Kind kind_;
        std::string detail_;
    };

    static std::string_view featureName(Feature feature);
    static std::optional<Feature> feature(std::string_view name);
    // Every input, in the order they are checked.
    static const std::array<Feature, 6>& inputs();

    // Throws InferenceError::signatureMismatch when the model does not fit
    // the catalog; a model that fixes its input length sets `maxLength`.
    MandarinG2pwModel(std::shared_ptr<const platform::coreml::MLModel> model, MandarinBertTokenizer tokenizer,
                      MandarinPolyphoneCatalog catalog, int maxLength);
    ~MandarinG2pwModel() override;

    int maxLength() const { return maxLength_; }
    const MandarinPolyphoneCatalog& catalog() const { return catalog_; }

    std::map<int, std::string>
    disambiguate(const std::vector<std::string>& chars, const std::vector<int>& targets,
                 const std::map<int, std::vector<MandarinPinyinNormalizer::Syllable>>& dictReadings) override;

    static std::vector<float> phonemeMask(const std::vector<int>& candidates, int labelCount);

    // The labels of one target pooled by the dictionary's readings.
    struct MainlandBins {
        std::map<int, std::string> binByLabel;
        std::map<std::string, std::string> readingByBin;
        std::string primaryBin;

        static std::optional<MainlandBins> make(const std::string& character,
                                                const std::vector<MandarinPinyinNormalizer::Syllable>& readings,
                                                const MandarinPolyphoneCatalog& catalog);
        std::optional<std::string> pick(const std::vector<float>& probs) const;
    };

    static const std::map<std::string, std::map<std::string, std::string>>& taiwanReadings();

private:
    struct SentenceInputs;

    static std::optional<int> validate(const platform::coreml::MLModel& model, int labelCount);
    std::vector<float> runOne(const SentenceInputs& sentence, const std::vector<float>& phonemeMask, int charId,
                              int targetPosition) const;

    std::shared_ptr<const platform::coreml::MLModel> model_;
    MandarinBertTokenizer tokenizer_;
    MandarinPolyphoneCatalog catalog_;
    int maxLength_;
    std::mutex mutex_;
};

} // namespace korvane
