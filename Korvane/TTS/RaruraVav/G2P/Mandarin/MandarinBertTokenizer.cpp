/*
 * Loads a one-token-per-line vocabulary and encodes characters into fixed-length model input.
 * Loading goes through the constructor, which resolves the special token IDs once so that encoding
 * needs only one lookup per character. Encoding puts the start token first, adds one token per
 * character until the room is used up, then closes and pads the sequence. Along the way it records
 * which token each character belongs to.
 */
#include "Korvane/TTS/RaruraVav/G2P/Mandarin/MandarinBertTokenizer.h"

#include "Korvane/Shared/ModelFileContents.h"
#include "platform/foundation/PosixError.h"
#include "platform/unicode/UnicodeText.h"

#include <cerrno>

namespace korvane {

namespace {

// Only the first scalar decides. An empty string is not white space and so takes up a token.
bool isWhiteSpaceCharacter(const std::string& character) {
    std::u32string scalars = platform::unicode::unicodeScalars(character);
    return !scalars.empty() && platform::unicode::isWhiteSpace(scalars.front());
}

} // namespace

MandarinBertTokenizer::LoadError::LoadError(Kind kind, std::string subject, const std::string& description)
    : Error(description), kind_(kind), subject_(std::move(subject)) {}

MandarinBertTokenizer::LoadError MandarinBertTokenizer::LoadError::missingSpecialToken(std::string token) {
    // Built before the token is moved into the error.
    std::string description = "BERT vocab is missing required special token '" + token + "'";
    return LoadError(Kind::missingSpecialToken, std::move(token), description);
}

MandarinBertTokenizer::LoadError MandarinBertTokenizer::LoadError::emptyVocab(std::filesystem::path location) {
    std::string path = location.string();
    return LoadError(Kind::emptyVocab, path, "BERT vocab at " + path + " is empty");
}

MandarinBertTokenizer::MandarinBertTokenizer(std::unordered_map<std::string, std::int32_t> vocab)
    : vocab(std::move(vocab)) {
    // Reads the member through this, because the parameter of the same name has already been moved
    // from.
    auto idOf = [this](const char* token) {
        auto found = this->vocab.find(token);
        if (found == this->vocab.end()) throw LoadError::missingSpecialToken(token);
        return found->second;
    };
    clsId = idOf("[CLS]");
    sepId = idOf("[SEP]");
    padId = idOf("[PAD]");
    unkId = idOf("[UNK]");
}

MandarinBertTokenizer MandarinBertTokenizer::load(const std::filesystem::path& vocabURL) {
    std::string text = readModelFile(vocabURL, ModelFileLimits::vocabularyBytes);
    // Text that cannot be decoded is rejected as a whole before it is split.
    if (!platform::unicode::scalars(text)) throw platform::foundation::PosixError(EILSEQ);
    // These views point into the text, which must stay alive and unchanged until the map is
    // filled.
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (true) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            lines.emplace_back(text.data() + start, text.size() - start);
            break;
        }
        lines.emplace_back(text.data() + start, end - start);
        start = end + 1;
    }
    // The piece after the last line feed is no line; an empty file thus has
    // no entry and fails on its first special token.
    if (lines.back().empty()) lines.pop_back();

    std::unordered_map<std::string, std::int32_t> vocab;
    for (std::size_t index = 0; index < lines.size(); ++index) {
        std::string_view line = lines[index];
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // A blank line still uses up a number, so later IDs do not shift. If a token occurs twice,
        // the later line wins.
        vocab[std::string(line)] = static_cast<std::int32_t>(index);
    }
    return MandarinBertTokenizer(std::move(vocab));
}

MandarinBertTokenizer::Encoded MandarinBertTokenizer::encode(const std::vector<std::string>& chars,
                                                             int maxLength) const {
    Encoded encoded;
    encoded.inputIds.push_back(clsId);
    // Two places are kept for the framing tokens.
    const auto room = static_cast<std::size_t>(maxLength > 2 ? maxLength - 2 : 0);
    for (const std::string& character : chars) {
        // White space takes no room and gets the index of the next token: for 你, a space and 好 the
        // positions are 1, 2 and 2.
        if (isWhiteSpaceCharacter(character)) {
            encoded.tokenPositionForChar.push_back(static_cast<int>(encoded.inputIds.size()));
            continue;
        }
        // The size already counts the start token. With a maximum of 5 the room is 3, so three
        // characters fit and the fourth stops the loop, leaving the position list shorter than the
        // input.
        if (encoded.inputIds.size() > room) break;
        encoded.tokenPositionForChar.push_back(static_cast<int>(encoded.inputIds.size()));
        auto found = vocab.find(character);
        encoded.inputIds.push_back(found == vocab.end() ? unkId : found->second);
    }
    encoded.inputIds.push_back(sepId);
    // The mask is 1 for the real tokens, including both framing tokens, and 0 for the padding
    // added below.
    encoded.attentionMask.assign(encoded.inputIds.size(), 1);
    while (encoded.inputIds.size() < static_cast<std::size_t>(maxLength)) {
        encoded.inputIds.push_back(padId);
        encoded.attentionMask.push_back(0);
    }
    encoded.tokenTypeIds.assign(static_cast<std::size_t>(std::max(maxLength, 0)), 0);
    return encoded;
}

} // namespace korvane
