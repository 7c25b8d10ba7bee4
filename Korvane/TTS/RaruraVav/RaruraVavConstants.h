/*
 * Gathers the limits, default voices and asset file names as compile-time constants, and declares
 * the accessors for the voice lists. The string constants are views of literals, so they stay
 * valid for the whole run and cost nothing to copy. The lists are functions because they hold
 * std::string objects, which are built at run time on first use.
 */
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace korvane {

// Fixed numbers, voice lists and asset names of the Kokoro family.
struct RaruraVavConstants {
    // In samples per second: 48000 samples last two seconds.
    static constexpr int sampleRate = 24000;
    // The opening and closing ids have the same value, so an id of 0 alone does not tell which end
    // it marks.
    static constexpr std::int32_t bosTokenId = 0;
    static constexpr std::int32_t eosTokenId = 0;
    // Counts both framing ids: 510 phoneme ids plus 2 make 512.
    static constexpr int maxInputTokens = 512;
    // The input limit less the two framing ids.
    static constexpr int maxPhonemeLength = 510;
    // Equal to maxPhonemeLength but written separately, so a change to one does not carry over to
    // the other.
    static constexpr int voicePackRows = 510;
    // Twice 128, the length the synthesizer demands of each of its two style vectors.
    static constexpr int voicePackCols = 256;
    // The synthesizer keeps its own constant with this value, so both must change together.
    static constexpr int maxAcousticFrames = 2000;
    static constexpr float defaultSpeed = 1.0f;

    // Each default must be spelled exactly as in the voice list of its language.
    static constexpr std::string_view defaultVoice = "af_heart";
    static constexpr std::string_view defaultVoiceMandarin = "zf_001";
    static constexpr std::string_view defaultVoiceJapanese = "jf_alpha";
    static constexpr std::string_view defaultVoiceSpanish = "ef_dora";
    static constexpr std::string_view defaultVoiceFrench = "ff_siwis";

    static constexpr std::string_view g2pSubdir = "g2p";
    static constexpr std::string_view g2pRemoteRepo = "Brellwick/kokoro-82m-coreml";
    static constexpr std::string_view g2pRemoteSubdir = "ANE-zh/assets";
    // Local and remote names are separate constants although they are equal here, so a file can be
    // renamed on one side alone.
    static constexpr std::string_view g2pPinyinSingleFile = "pinyin_single.bin";
    static constexpr std::string_view g2pPinyinSingleRemoteFile = "pinyin_single.bin";
    static constexpr std::string_view g2pPinyinPhrasesFile = "pinyin_phrases.bin";
    static constexpr std::string_view g2pPinyinPhrasesRemoteFile = "pinyin_phrases.bin";
    static constexpr std::string_view jiebaHmmStartFile = "jieba_hmm_start.bin";
    static constexpr std::string_view jiebaHmmStartRemoteFile = "jieba_hmm_start.bin";
    static constexpr std::string_view jiebaHmmTransFile = "jieba_hmm_trans.bin";
    static constexpr std::string_view jiebaHmmTransRemoteFile = "jieba_hmm_trans.bin";
    static constexpr std::string_view jiebaHmmEmitFile = "jieba_hmm_emit.bin";
    static constexpr std::string_view jiebaHmmEmitRemoteFile = "jieba_hmm_emit.bin";
    static constexpr std::string_view g2pwSubdir = "g2pw";
    // A compiled Core ML model is a directory, not a single file, unlike the .txt and .bin assets
    // around it.
    static constexpr std::string_view g2pwModelBundle = "g2pw.mlmodelc";
    static constexpr std::string_view g2pwVocabFile = "vocab.txt";
    static constexpr std::string_view g2pwVocabRemoteFile = "vocab.txt";
    static constexpr std::string_view g2pwPolyphonicCharsFile = "POLYPHONIC_CHARS.txt";
    static constexpr std::string_view g2pwPolyphonicCharsRemoteFile = "POLYPHONIC_CHARS.txt";
    static constexpr std::string_view g2pwRemoteSubdir = "ANE-zh/g2pw";
    static constexpr std::string_view japaneseG2PRemoteSubdir = "ANE-ja/assets";
    static constexpr std::string_view japaneseSystemDictionaryFile = "sys.dic";
    static constexpr std::string_view japaneseUnknownDictionaryFile = "unk.dic";
    static constexpr std::string_view japaneseCharCategoryFile = "char.bin";
    static constexpr std::string_view japaneseConnectionMatrixFile = "matrix.bin";
    static constexpr std::string_view japaneseWordListFile = "ja_words.txt";
    // Built from the constants above, so each name is spelled once. The size is fixed: a sixth
    // name without a larger size does not compile, and a removed one would leave an empty entry.
    static constexpr std::array<std::string_view, 5> japaneseG2PFiles = {
        japaneseSystemDictionaryFile, japaneseUnknownDictionaryFile, japaneseCharCategoryFile,
        japaneseConnectionMatrixFile, japaneseWordListFile};
    static constexpr std::string_view frenchLexiconCacheFile = "fr_lexicon_cache.json";
    static constexpr std::string_view spanishLexiconCacheFile = "es_lexicon_cache.json";

    // The English list holds the voices of every language of the base model.
    static const std::vector<std::string>& englishVoices();
    // Numbered voices for the most part; the zf_ and zm_ voices with spelled-out names are in the
    // English list instead.
    static const std::vector<std::string>& mandarinVoices();
    static const std::vector<std::string>& japaneseVoices();
    static const std::vector<std::string>& spanishVoices();
    static const std::vector<std::string>& frenchVoices();
};

} // namespace korvane
