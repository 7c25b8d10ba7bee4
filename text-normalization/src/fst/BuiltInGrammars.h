#pragma once

#include "fst/Grammar.h"

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// The sixteen grammars built into the program, loaded lazily, once each,
// and the grammar path's entry point per language.
namespace textnorm {

enum class FstLanguage { en, es, fr, de, zh, ja, hi };

enum class GrammarKind { classify, verbalize, post };

enum class GrammarId {
    enClassify,
    enVerbalize,
    enPost,
    esClassify,
    esVerbalize,
    frClassify,
    frVerbalize,
    deClassify,
    deVerbalize,
    zhClassify,
    zhVerbalize,
    jaClassify,
    jaVerbalize,
    hiClassify,
    hiVerbalize,
    hiPost,
};

struct BuiltInGrammar {
    GrammarId id;
    FstLanguage language;
    GrammarKind kind;
    // The name in the gzip header of the stored member, "en_classify.fst".
    std::string_view fileName;
};

inline constexpr std::array<BuiltInGrammar, 16> builtInGrammars{{
    {GrammarId::enClassify, FstLanguage::en, GrammarKind::classify, "en_classify.fst"},
    {GrammarId::enVerbalize, FstLanguage::en, GrammarKind::verbalize, "en_verbalize.fst"},
    {GrammarId::enPost, FstLanguage::en, GrammarKind::post, "en_postprocess.fst"},
    {GrammarId::esClassify, FstLanguage::es, GrammarKind::classify, "es_classify.fst"},
    {GrammarId::esVerbalize, FstLanguage::es, GrammarKind::verbalize, "es_verbalize.fst"},
    {GrammarId::frClassify, FstLanguage::fr, GrammarKind::classify, "fr_classify.fst"},
    {GrammarId::frVerbalize, FstLanguage::fr, GrammarKind::verbalize, "fr_verbalize.fst"},
    {GrammarId::deClassify, FstLanguage::de, GrammarKind::classify, "de_classify.fst"},
    {GrammarId::deVerbalize, FstLanguage::de, GrammarKind::verbalize, "de_verbalize.fst"},
    {GrammarId::zhClassify, FstLanguage::zh, GrammarKind::classify, "zh_classify.fst"},
    {GrammarId::zhVerbalize, FstLanguage::zh, GrammarKind::verbalize, "zh_verbalize.fst"},
    {GrammarId::jaClassify, FstLanguage::ja, GrammarKind::classify, "ja_classify.fst"},
    {GrammarId::jaVerbalize, FstLanguage::ja, GrammarKind::verbalize, "ja_verbalize.fst"},
    {GrammarId::hiClassify, FstLanguage::hi, GrammarKind::classify, "hi_classify.fst"},
    {GrammarId::hiVerbalize, FstLanguage::hi, GrammarKind::verbalize, "hi_verbalize.fst"},
    {GrammarId::hiPost, FstLanguage::hi, GrammarKind::post, "hi_postprocess.fst"},
}};

const BuiltInGrammar& builtInGrammar(GrammarId id);

// The language of a code of exactly two lower-case bytes ("en", "zh", ...),
// compared byte for byte.
std::optional<FstLanguage> fstLanguageFromCode(std::string_view code);

// A stored grammar: one gzip member holding OpenFST's binary form (vector
// type, standard arcs, version 2, no symbol tables, labels up to 255).
// Nothing, with the reason in `error`, when it does not inflate to the end of
// the member or is no such grammar.
std::optional<Grammar> loadGz(std::string_view bytes, std::string* error = nullptr);

enum class GrammarLoadState { notLoaded, loaded, failed };

GrammarLoadState grammarLoadState(GrammarId id);

// The loaded grammar, loading it on first use (concurrent first users wait
// for the one load); null when it failed to load. A failure is journaled
// once, naming the grammar, and stays.
const Grammar* loadedBuiltInGrammar(GrammarId id);

// Where the stored grammars come from: the arrays built into the program,
// unless a test replaces them before the first load.
using GrammarByteSource = std::function<std::string_view(const BuiltInGrammar&)>;
void replaceGrammarByteSource(GrammarByteSource source);

// The grammar path of one language: classify, verbalize and, for English and
// Hindi, post-process, with the language's token separator. Loads all of the
// language's grammars on the first call. Nothing when one of them failed to
// load; the text unchanged when the classify grammar rejects it.
std::optional<std::string> normalizeWithGrammars(FstLanguage language, std::string_view text);

// The arrays built into the program, by file name; empty for an unknown name.
std::string_view embeddedGrammarBytes(std::string_view fileName);

} // namespace textnorm
