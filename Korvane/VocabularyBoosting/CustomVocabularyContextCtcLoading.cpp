/*
 * Loads a CTC model set and a vocabulary whose terms are encoded for it. Models and tokenizer come
 * from the same folder, so the ids and the model belong together. Exceptions from the loading
 * steps pass through, and the caller then receives neither part.
 */
#include "Korvane/VocabularyBoosting/CtcModels.h"
#include "Korvane/VocabularyBoosting/CtcTokenizer.h"
#include "Korvane/VocabularyBoosting/CustomVocabularyContext.h"

namespace korvane {

std::pair<CustomVocabularyContext, CtcModels> CustomVocabularyContext::loadWithCtcTokens(const std::string& path,
                                                                                         CtcModelVariant ctcVariant) {
    const std::filesystem::path folder = CtcModels::defaultCacheDirectory(ctcVariant);
    CtcModels models = CtcModels::load(folder, ctcVariant);
    CustomVocabularyContext vocabulary = loadVocabularyFile(std::filesystem::path(path));
    const std::shared_ptr<CtcTokenizer> tokenizer = CtcTokenizer::load(folder);

    // Ids the file brings are replaced: they may come from another model's
    // vocabulary.
    std::vector<CustomVocabularyTerm> terms;
    terms.reserve(vocabulary.terms.size());
    for (const CustomVocabularyTerm& term : vocabulary.terms) {
        std::vector<std::int64_t> ids = tokenizer->encode(term.text());
        // Skipped without a report, unlike in tokenizingMissingCtcTokens.
        if (ids.empty()) continue;
        // The nullopt clears the term's tokenIds as well, while weight, aliases and minSimilarity
        // carry over.
        terms.emplace_back(term.text(), term.weight(), term.aliases(), std::nullopt, std::move(ids),
                           term.minSimilarity());
    }
    vocabulary.terms = std::move(terms);
    return {std::move(vocabulary), std::move(models)};
}

} // namespace korvane
