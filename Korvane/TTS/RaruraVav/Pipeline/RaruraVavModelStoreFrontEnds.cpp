// The language front ends the model store builds and keeps beside its models.
#include "Korvane/TTS/G2P/MultilingualG2PModel.h"
#include "Korvane/TTS/RaruraVav/Assets/RaruraVavResourceDownloader.h"
#include "Korvane/TTS/RaruraVav/G2P/French/FrenchG2P.h"
#include "Korvane/TTS/RaruraVav/G2P/Japanese/JapaneseG2P.h"
#include "Korvane/TTS/RaruraVav/G2P/Mandarin/MandarinBertTokenizer.h"
#include "Korvane/TTS/RaruraVav/G2P/Mandarin/MandarinG2pwModel.h"
#include "Korvane/TTS/RaruraVav/G2P/Mandarin/MandarinJiebaHmmTables.h"
#include "Korvane/TTS/RaruraVav/G2P/Mandarin/MandarinPolyphoneCatalog.h"
#include "Korvane/TTS/RaruraVav/Pipeline/RaruraVavModelStore.h"
#include "Korvane/TTS/RaruraVav/RaruraVavError.h"
#include "Korvane/TTS/Shared/TtsCacheDirectory.h"
#include "platform/coreml/MLModel.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>

namespace korvane {

namespace fs = std::filesystem;

namespace {

std::vector<std::byte> readBytes(const fs::path& path) {
    std::ifstream stream(path, std::ios::binary);
    // A failed open need not set errno, so ENOENT stands in when it is 0.
    if (!stream) throw std::system_error(errno ? errno : ENOENT, std::generic_category(), path.string());
    std::string text((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
    std::vector<std::byte> bytes(text.size());
    std::memcpy(bytes.data(), text.data(), text.size());
    return bytes;
}

std::string readText(const fs::path& path) {
    auto bytes = readBytes(path);
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

} // namespace

// Checks the store under the lock, builds without it and locks again to store the result, so two
// first requests may both build and the later one is kept. The dictionaries are required: when
// they cannot be had, the exception leaves here and nothing is stored. The jieba tables and g2pW
// are optional.
MandarinG2P RaruraVavModelStore::mandarinG2PPipeline() {
    fs::path repoDirectory;
    {
        std::lock_guard lock(mutex_);
        if (mandarinG2P_) return *mandarinG2P_;
        if (variant_ != RaruraVavVariant::mandarin)
            throw RaruraVavError::inputProcessingFailed("Mandarin G2P requested on a non-mandarin store");
        // The folder comes from a load, so unlike the Japanese pipeline this one needs
        // loadIfNeeded first.
        if (!repoDirectory_) throw RaruraVavError::modelNotLoaded("Mandarin G2P (repo not initialized)");
        repoDirectory = *repoDirectory_;
    }
    const fs::path dictionaries = downloads_.ensureMandarinG2P(repoDirectory);
    auto singles = MandarinPinyinDict::parseSingles(readBytes(dictionaries / "pinyin_single.bin"));
    auto phrases = MandarinPinyinDict::parsePhrases(readBytes(dictionaries / "pinyin_phrases.bin"));
    MandarinPinyinDict dict(std::move(phrases), std::move(singles));
    // Counted now for the log line, because dict is moved into the pipeline below.
    const std::size_t phraseCount = dict.phrases.size();
    const std::size_t singleCount = dict.singles.size();

    std::optional<MandarinJiebaHmm> hmm;
    // No folder means no HMM, and tables that cannot be read or parsed only cost a warning. The
    // fetch itself stands outside the try, so an exception from it ends the request.
    if (auto folder = downloads_.ensureMandarinJiebaHmm(repoDirectory)) {
        try {
            const auto start = readBytes(*folder / "jieba_hmm_start.bin");
            const auto trans = readBytes(*folder / "jieba_hmm_trans.bin");
            const auto emit = readBytes(*folder / "jieba_hmm_emit.bin");
            MandarinJiebaHmmTables tables(start, trans, emit);
            logger_.info("Loaded jieba HMM tables (emit chars=" + std::to_string(tables.emit.size()) + ")");
            hmm.emplace(std::move(tables));
        } catch (const std::exception& error) {
            logger_.warning(std::string("Jieba HMM tables failed to parse ") + "(" + error.what() +
                            "); HMM segmentation disabled.");
        }
    }
    auto g2pw = loadG2pwIfAvailable(repoDirectory);
    // Read before the moves: a moved-from shared_ptr is null and would log g2pW as off.
    const bool usesHmm = hmm.has_value();
    const bool usesG2pw = g2pw != nullptr;

    MandarinG2P pipeline(std::move(dict), std::move(hmm), std::move(g2pw));
    std::lock_guard lock(mutex_);
    // The lexicon is read at the end, under the lock that also stores the pipeline. A
    // setMandarinCustomLexicon call during the build is thus either seen here or finds the stored
    // pipeline and updates it; with an earlier read it could be lost.
    pipeline.customLexicon = mandarinCustomLexicon_;
    mandarinG2P_ = pipeline;
    logger_.info("Loaded Mandarin G2P (phrases=" + std::to_string(phraseCount) + ", " +
                 "singles=" + std::to_string(singleCount) + ", " + "jieba=" + (usesHmm ? "true" : "false") +
                 ", g2pw=" + (usesG2pw ? "on" : "off") + ")");
    return pipeline;
}

// Returns null when there is no folder or when a file or the model fails to load, and the pipeline
// then works without g2pW. As with the jieba tables, an exception from the fetch itself is not
// caught.
std::shared_ptr<MandarinG2pwModel> RaruraVavModelStore::loadG2pwIfAvailable(const fs::path& repoDirectory) {
    auto folder = downloads_.ensureMandarinG2pw(repoDirectory);
    if (!folder) return nullptr;
    try {
        auto tokenizer = MandarinBertTokenizer::load(*folder / "vocab.txt");
        MandarinPolyphoneCatalog catalog(readText(*folder / "POLYPHONIC_CHARS.txt"));
        platform::coreml::MLModelConfiguration configuration;
        configuration.computeUnits = platform::coreml::MLComputeUnits::cpuOnly;
        auto model = std::make_shared<const platform::coreml::MLModel>(*folder / "g2pw.mlmodelc", configuration);
        // The model checks itself against the catalog; one with a fixed input
        // length replaces this bound.
        return std::make_shared<MandarinG2pwModel>(std::move(model), std::move(tokenizer), std::move(catalog), 512);
    } catch (const std::exception& error) {
        logger_.warning(std::string("g2pW load failed (") + error.what() + ") \u2014 Mandarin G2P will run dict-only");
        return nullptr;
    }
}

// Takes the folder stored by a load, or else computes it from directory_ or the shared cache, so
// it also works before loadIfNeeded. A failed fetch leaves japaneseG2P_ unset, and the next
// request tries again.
std::shared_ptr<JapaneseG2P> RaruraVavModelStore::japaneseG2PPipeline() {
    std::optional<fs::path> repoDirectory;
    {
        std::lock_guard lock(mutex_);
        if (japaneseG2P_) return japaneseG2P_;
        if (variant_ != RaruraVavVariant::japanese)
            throw RaruraVavError::inputProcessingFailed("Japanese G2P requested on a non-japanese store");
        repoDirectory = repoDirectory_;
    }
    // The dictionary needs no model: without a load the folder is computed.
    if (!repoDirectory) {
        const fs::path models = directory_ ? *directory_ : TtsCacheDirectory::ensure() / "Models";
        repoDirectory = models / "kokoro-82m-coreml" / "ANE-ja";
    }
    auto pipeline = std::make_shared<JapaneseG2P>(downloads_.ensureJapaneseG2P(*repoDirectory));
    {
        std::lock_guard lock(mutex_);
        japaneseG2P_ = pipeline;
    }
    logger_.info("Loaded Japanese G2P (MeCab + Cutlet)");
    return pipeline;
}

// Needs no load, since it works from directory_ and not from repoDirectory_. The lexicon is
// fetched at once, and its failure ends the request.
std::shared_ptr<FrenchG2P> RaruraVavModelStore::frenchG2PPipeline() {
    {
        std::lock_guard lock(mutex_);
        if (frenchG2P_) return frenchG2P_;
        if (variant_ != RaruraVavVariant::french)
            throw RaruraVavError::inputProcessingFailed("French G2P requested on a non-french store");
    }
    auto lexicon =
        std::make_shared<const RaruraVavLexicon>(downloads_.ensureLexiconCache("fr_lexicon_cache.json", directory_));
    auto model = MultilingualG2PModel::shared(directory_);
    // The multilingual assets are fetched when the first unknown word needs
    // them, not when the pipeline is built.
    FrenchG2P::Fallback fallback = [directory = directory_,
                                    model](const std::string& word) -> std::optional<std::string> {
        // The fallback captures the directory and the model by value and not the store, so it does
        // not depend on the store's lifetime. A failed fetch surfaces from the call for that word,
        // not from the build.
        RaruraVavResourceDownloader::ensureMultilingualG2PAssets(directory);
        auto phonemes = model->phonemize(word, MultilingualG2PLanguage::french);
        if (!phonemes) return std::nullopt;
        std::string joined;
        // Phonemes are joined without a separator: "a" and "b" give "ab".
        for (const auto& phoneme : *phonemes) joined += phoneme;
        return joined;
    };
    auto pipeline = std::make_shared<FrenchG2P>(lexicon, std::move(fallback));
    {
        std::lock_guard lock(mutex_);
        frenchG2P_ = pipeline;
    }
    logger_.info("Loaded French G2P (" + std::to_string(lexicon->lower().size()) + " lexicon entries)");
    return pipeline;
}

// An empty result is handed out but not cached, so a later request can still put the real lexicon
// in its place.
std::shared_ptr<const RaruraVavLexicon> RaruraVavModelStore::spanishLexicon() {
    {
        std::lock_guard lock(mutex_);
        if (spanishLexiconCache_) return spanishLexiconCache_;
        if (spanishLexiconRetryAfter_ && clock_->now() < *spanishLexiconRetryAfter_)
            return std::make_shared<const RaruraVavLexicon>(RaruraVavLexicon::empty());
    }
    try {
        auto lexicon = std::make_shared<const RaruraVavLexicon>(
            downloads_.ensureLexiconCache("es_lexicon_cache.json", directory_));
        {
            std::lock_guard lock(mutex_);
            spanishLexiconCache_ = lexicon;
        }
        logger_.info("Loaded Spanish lexicon (" + std::to_string(lexicon->lower().size()) + " exceptions)");
        return lexicon;
    } catch (const std::exception& error) {
        logger_.warning(std::string("Spanish lexicon unavailable (") + error.what() + "); using spelling rules only");
        std::lock_guard lock(mutex_);
        // After a failure at time t, requests before t + 300 s get the empty lexicon from the
        // check above; at exactly t + 300 s the comparison is false and the download is tried
        // again. A success needs no reset, as the cache is checked first.
        spanishLexiconRetryAfter_ = clock_->now() + std::chrono::seconds(300);
        return std::make_shared<const RaruraVavLexicon>(RaruraVavLexicon::empty());
    }
}

void RaruraVavModelStore::setMandarinCustomLexicon(MandarinCustomLexicon lexicon) {
    // Both steps share one lock: the stored copy serves pipelines built later, the second step the
    // one already kept.
    std::lock_guard lock(mutex_);
    mandarinCustomLexicon_ = std::move(lexicon);
    if (mandarinG2P_) mandarinG2P_->customLexicon = mandarinCustomLexicon_;
}

} // namespace korvane
