/*
 * Turns a custom vocabulary list into the bias that token selection applies to decoder logits, and
 * supplies the logits-producing step that the bias depends on. Setting a list stores the terms and
 * rebuilds the bias under the manager's lock; the rebuild may load "decoder_joint" from the model
 * folder, compiling its package first when only that exists. During decoding, each set of logits
 * handed to selectToken is scored with the current bias, and a pick that differs from the unbiased
 * one can be traced to stderr.
 */
#include "Korvane/ASR/ASRError.h"
#include "Korvane/Streaming/NemotronVocabularyBias.h"
#include "Korvane/Streaming/StreamingNemotronMultilingualAsrManager.h"
#include "platform/coreml/MLModel.h"

#include <cstdio>
#include <map>
#include <system_error>

namespace korvane {

namespace fs = std::filesystem;
using platform::coreml::MLModel;
using platform::coreml::MLMultiArray;

namespace {

constexpr std::string_view logitsStepFile = "decoder_joint.mlmodelc";
constexpr std::string_view logitsStepPackage = "decoder_joint.mlpackage";

// Moves a freshly compiled bundle to its place beside the package; a
// rename cannot cross file systems, so a copy stands in for it there.
void keepBundle(const fs::path& compiled, const fs::path& destination) {
    std::error_code renamed;
    fs::rename(compiled, destination, renamed);
    if (!renamed) return;
    // The copy grows under a ".partial" name and is renamed only when whole, because
    // locateModelBundle accepts a bundle on existence alone and would take a half-copied one as
    // finished.
    const fs::path partial = destination.parent_path() / (destination.filename().string() + ".partial");
    // Leftovers of an interrupted copy must go first, as a recursive copy without an overwrite
    // option fails on files that already exist.
    fs::remove_all(partial);
    try {
        fs::copy(compiled, partial, fs::copy_options::recursive);
        fs::rename(partial, destination);
    } catch (...) {
        // The error-code overload keeps a failed cleanup from replacing the exception about to be
        // rethrown. The compiled source is still untouched here, so the caller can fall back to
        // it.
        std::error_code ignored;
        fs::remove_all(partial, ignored);
        throw;
    }
    // The destination is complete by now, so a failed removal is ignored; throwing would make the
    // caller return a source path that may be partly deleted.
    std::error_code ignored;
    fs::remove_all(compiled, ignored);
}

} // namespace

fs::path StreamingNemotronMultilingualAsrManager::locateModelBundle(const fs::path& folder, std::string_view compiled,
                                                                    std::string_view uncompiled) {
    const fs::path bundle = folder / std::string(compiled);
    if (fs::exists(bundle)) return bundle;
    const fs::path package = folder / std::string(uncompiled);
    if (!fs::exists(package))
        throw ASRError::processingFailed("Could not find " + std::string(compiled) + " or " + std::string(uncompiled) +
                                         " in " + folder.string());
    const AppLogger logger("NemotronMultilingualStreaming");
    logger.info("Compiling " + std::string(uncompiled) + " to .mlmodelc (first run only)...");
    const fs::path fresh = MLModel::compileModel(package);
    try {
        keepBundle(fresh, bundle);
    } catch (const std::exception& error) {
        logger.warning("Could not cache compiled model next to .mlpackage (" + std::string(error.what()) +
                       "); using temp path.");
        // Nothing was kept beside the package, so the next call for this folder compiles again.
        return fresh;
    }
    // The compiler's private folder is empty once the bundle has moved.
    std::error_code ignored;
    // This removes the directory only if it is empty; anything else in it stays and the error is
    // dropped.
    fs::remove(fresh.parent_path(), ignored);
    return bundle;
}

void StreamingNemotronMultilingualAsrManager::setCustomVocabulary(std::vector<CustomVocabularyTerm> terms) {
    std::lock_guard lock(mutex_);
    vocabularyTerms_ = std::move(terms);
    rebuildVocabularyBias();
}

bool StreamingNemotronMultilingualAsrManager::vocabularyBiasPrefersLogits() const {
    std::lock_guard lock(mutex_);
    return vocabularyBiasPrefersLogitsLocked();
}

// Expects mutex_ to be held already. The mutex is not recursive, so code inside a locked operation
// must call this form, not the public one.
bool StreamingNemotronMultilingualAsrManager::vocabularyBiasPrefersLogitsLocked() const {
    return vocabularyBias_ && (decoderJoint_ || (decoder_ && joint_));
}

// Expects mutex_ to be held. Each early return drops the earlier bias but keeps vocabularyTerms_,
// so a later rebuild can still use the list.
void StreamingNemotronMultilingualAsrManager::rebuildVocabularyBias() {
    if (vocabularyTerms_.empty() || !tokenizer_) {
        vocabularyBias_.reset();
        return;
    }
    // Loading is tried only when the fused argmax is the sole usable step. For example, argmax
    // with "decoder" but no "joint" still loads, while argmax with both does not.
    if (!decoderJointNoEncProj_ && decoderJointArgmax_ && !decoderJoint_ && (!decoder_ || !joint_)) {
        loadLogitsStepDecoderForVocabulary();
        // The loader returns nothing and logs its own failures, so success shows only in
        // decoderJoint_.
        if (!decoderJoint_) {
            vocabularyBias_.reset();
            logger_.error("Custom vocabulary requires a logits-producing step decoder, but only the fused-argmax "
                          "(decoder_joint_argmax) asset is loaded. Vocabulary biasing is DISABLED. Ship the "
                          "decoder_joint_noencproj or decoder_joint asset to enable it.");
            return;
        }
    }
    std::size_t heavy = 0;
    for (const CustomVocabularyTerm& term : vocabularyTerms_)
        if (term.weight() && *term.weight() > NemotronVocabularyBias::maxTermWeight) ++heavy;
    if (heavy > 0)
        logger_.warning("Custom vocabulary: " + std::to_string(heavy) +
                        " term(s) with weight > 6.0 use the 4.5 default instead (a weight that large is a CTC "
                        "rescoring value, not a per-token logit bonus)");
    std::map<std::int64_t, std::string> pieces;
    // Ids without a raw piece are left out, so the map may have gaps.
    for (std::int64_t id = 0; id < config_.vocabSize; ++id)
        if (auto piece = tokenizer_->rawToken(id)) pieces.emplace(id, std::move(*piece));
    // A null result also replaces the earlier bias, so a list with no usable terms turns biasing
    // off.
    vocabularyBias_ = NemotronVocabularyBias::make(vocabularyTerms_, pieces);
    if (!vocabularyBias_)
        logger_.warning("Custom vocabulary: no usable terms after length/weight guards");
    else if (!decoderJointNoEncProj_ && decoderJointArgmax_)
        logger_.info("Custom vocabulary active: preferring the logits-producing step decoder over the fused-argmax "
                     "(decoder_joint_argmax) asset so emissions can be biased");
}

void StreamingNemotronMultilingualAsrManager::loadLogitsStepDecoderForVocabulary() {
    if (decoderJoint_ || !modelDirectory_) return;
    const fs::path& folder = *modelDirectory_;
    // With neither form present this returns quietly, where locateModelBundle would throw and add
    // a warning.
    if (!fs::exists(folder / std::string(logitsStepFile)) && !fs::exists(folder / std::string(logitsStepPackage)))
        return;
    try {
        const fs::path bundle = locateModelBundle(folder, logitsStepFile, logitsStepPackage);
        decoderJoint_ = std::make_shared<const MLModel>(bundle, mlConfiguration_);
        decoderJointOptions_ = makePredictionOptions(decoderJoint_);
        logger_.info("Loaded decoder_joint for custom vocabulary \u2014 the fused-argmax (B2) path exposes no logits, "
                     "so biased decoding uses B1");
    } catch (const std::exception& error) {
        logger_.warning("Custom vocabulary: failed to load decoder_joint from " + folder.string() + ": " +
                        error.what());
    }
}

// Returns the biased pick; if plain is 5 and picked is 9, the flip is traced and 9 is returned.
std::int64_t StreamingNemotronMultilingualAsrManager::selectToken(const MLMultiArray& logits) {
    const NemotronVocabularyBias::Choice choice =
        NemotronVocabularyBias::choose(logits, vocabularyBias_.get(), config_.blankIdx);
    if (choice.picked != choice.plain)
        traceBiasFlip(choice.plain, choice.picked, choice.plainLogit, choice.pickedLogit);
    return choice.picked;
}

void StreamingNemotronMultilingualAsrManager::traceBiasFlip(std::int64_t plain, std::int64_t picked, float plainLogit,
                                                            float pickedLogit) const {
    if (!nemotronBiasLogEnabled()) return;
    auto piece = [&](std::int64_t id) -> std::string {
        if (!tokenizer_) return "?";
        return tokenizer_->rawToken(id).value_or("?");
    };
    // Only the unbiased side is checked for the blank id; the picked id is always shown as its
    // piece, or "?" when it has none.
    const std::string plainText = plain == config_.blankIdx ? "<blank>" : piece(plain);
    const std::string line = biasFlipLine(plainText, plainLogit, piece(picked), pickedLogit) + "\n";
    std::fputs(line.c_str(), stderr);
}

} // namespace korvane
