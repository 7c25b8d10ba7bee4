/*
 * Builds the pronunciation data from two files and answers word lookups from it. The lexicon is
 * raw DEFLATE over tab-separated lines and becomes one row per word; the JSON file supplies
 * phrases, homographs, flag sets and letter names. The constructor checks and fills a local Data
 * object and assigns it to data_ as its last step, so a failure throws before an object exists.
 * Later lookups only read it.
 */
#include "Korvane/TTS/LuxTTS/G2P/LuxTtsG2p.h"

#include "Korvane/Shared/ModelFileContents.h"
#include "Korvane/TTS/LuxTTS/G2P/LuxTtsG2pResources.h"
#include "Korvane/TTS/LuxTTS/G2P/LuxTtsG2pText.h"
#include "Korvane/TTS/LuxTTS/LuxTtsError.h"

#include <nlohmann/json.hpp>
#include <zlib.h>

#include <algorithm>

namespace korvane {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Raw DEFLATE (no header), in one piece.
std::string inflatedLexicon(const std::string& compressed) {
    z_stream stream{};
    // A negative window size tells zlib to expect no header or trailing checksum.
    if (inflateInit2(&stream, -15) != Z_OK)
        throw LuxTtsError::tokenizerFailed("cannot decompress lexicon: " + std::string(zError(Z_MEM_ERROR)));
    std::string text;
    std::string buffer(1 << 20, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
    stream.avail_in = static_cast<uInt>(compressed.size());
    int status = Z_OK;
    // Ends only at the stream's own end marker. A full buffer returns Z_OK and is drained and
    // reused; input that runs out leaves inflate without progress, which it reports as
    // Z_BUF_ERROR.
    while (status != Z_STREAM_END) {
        stream.next_out = reinterpret_cast<Bytef*>(buffer.data());
        stream.avail_out = static_cast<uInt>(buffer.size());
        status = inflate(&stream, Z_NO_FLUSH);
        if (status != Z_OK && status != Z_STREAM_END) {
            // Input that ends before the stream does is as corrupt as bad data.
            const std::string reason = stream.msg ? stream.msg
                                       : status == Z_BUF_ERROR ? "unexpected end of compressed data"
                                                               : zError(status);
            // Needed on this path too, or zlib's internal state would leak.
            inflateEnd(&stream);
            throw LuxTtsError::tokenizerFailed("cannot decompress lexicon: " + reason);
        }
        text.append(buffer.data(), buffer.size() - stream.avail_out);
    }
    inflateEnd(&stream);
    return text;
}

// Lines end at a line feed that no carriage return precedes (a CR LF pair is
// one character, not a line end); empty lines are dropped.
std::vector<std::string_view> lexiconLines(std::string_view text) {
    // The lines are views into text, which must outlive them.
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\n' || (i > 0 && text[i - 1] == '\r')) continue;
        if (i > start) lines.push_back(text.substr(start, i - start));
        start = i + 1;
    }
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

// Keeps empty fields so that column numbers hold: "a\t\tb" gives "a", "" and "b". There is at
// least one field, even for an empty line.
std::vector<std::string_view> tabFields(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    while (true) {
        const std::size_t tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
        if (tab == std::string_view::npos) break;
        start = tab + 1;
    }
    return fields;
}

// Runs of spaces make no empty words, and an empty key gives an empty list. The last word sets
// start past the end, which stops the loop.
std::vector<std::string> spaceSeparatedWords(std::string_view key) {
    std::vector<std::string> words;
    std::size_t start = 0;
    while (start <= key.size()) {
        std::size_t space = key.find(' ', start);
        if (space == std::string_view::npos) space = key.size();
        if (space > start) words.emplace_back(key.substr(start, space - start));
        start = space + 1;
    }
    return words;
}

[[noreturn]] void malformedAux() {
    throw LuxTtsError::tokenizerFailed("malformed G2P aux JSON");
}

// Returns a reference into root, so root must outlive it. A missing or wrongly typed section is an
// error here, whereas textMember takes both as absent.
const json& auxMember(const json& root, const char* name) {
    const auto found = root.find(name);
    if (found == root.end() || !found->is_object()) malformedAux();
    return *found;
}

std::optional<std::string> textMember(const json& object, const char* name) {
    const auto found = object.find(name);
    if (found == object.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

} // namespace

LuxTtsG2p::LuxTtsG2p() : LuxTtsG2p(fromBundle(LuxTtsG2pResources::bundle())) {}

LuxTtsG2p LuxTtsG2p::fromBundle(const std::optional<fs::path>& bundle) {
    const auto files = bundle ? LuxTtsG2pResources::files(*bundle) : std::nullopt;
    if (!files) throw LuxTtsError::tokenizerFailed("bundled G2P resources missing");
    return LuxTtsG2p(files->lexicon, files->aux);
}

LuxTtsG2p::LuxTtsG2p(const fs::path& lexiconURL, const fs::path& auxURL) {
    auto data = std::make_shared<Data>();

    const std::string lexicon = inflatedLexicon(readModelFile(lexiconURL, ModelFileLimits::vocabularyBytes));
    // Checked once for the whole text. Splitting at ASCII bytes can't cut a character, so each
    // field is valid too.
    if (!platform::unicode::scalars(lexicon)) throw LuxTtsError::tokenizerFailed("lexicon is not UTF-8");
    data->entries.reserve(140000);
    for (std::string_view line : lexiconLines(lexicon)) {
        const std::vector<std::string_view> fields = tabFields(line);
        // A row needs the word and its first value; shorter lines are skipped without an error.
        if (fields.size() < 2) continue;
        // A column that is empty and one beyond the line's end both count as absent.
        const auto column = [&](std::size_t index) -> std::optional<std::string> {
            if (index >= fields.size() || fields[index].empty()) return std::nullopt;
            return std::string(fields[index]);
        };
        // A word listed twice keeps its last row.
        data->entries.insert_or_assign(std::string(fields[0]), Row{std::string(fields[1]), column(2), column(3),
                                                                    column(4), column(5), column(6), column(7)});
    }

    const json root = json::parse(readModelFile(auxURL, ModelFileLimits::vocabularyBytes));
    if (!root.is_object()) malformedAux();
    const json& phrases = auxMember(root, "phrases");
    const json& homographs = auxMember(root, "homographs");
    const json& flagSets = auxMember(root, "flag_sets");
    const json& letters = auxMember(root, "letters");
    // These shapes are checked before anything is converted, so the string conversions further
    // down can't fail on type.
    for (const auto& [key, value] : phrases.items())
        if (!value.is_object()) malformedAux();
    for (const auto& [word, contexts] : homographs.items()) {
        if (!contexts.is_object()) malformedAux();
        for (const auto& [context, pronunciation] : contexts.items())
            if (!pronunciation.is_string()) malformedAux();
    }
    for (const auto& [name, members] : flagSets.items()) {
        if (!members.is_array()) malformedAux();
        for (const auto& member : members)
            if (!member.is_string()) malformedAux();
    }
    for (const auto& [letter, name] : letters.items())
        if (!name.is_string()) malformedAux();

    for (const auto& [key, value] : phrases.items()) {
        PhraseEntry entry{textMember(value, "mid"),   textMember(value, "midcap"), textMember(value, "final"),
                          textMember(value, "vowel"), textMember(value, "start"),  textMember(value, "startcap"),
                          textMember(value, "r")};
        // Flags count only if they form an array of strings; otherwise they are ignored and the
        // phrase is kept.
        const auto flags = value.find("flags");
        if (flags != value.end() && flags->is_array() &&
            std::all_of(flags->begin(), flags->end(), [](const json& flag) { return flag.is_string(); }))
            for (const auto& flag : *flags)
                if (flag.get<std::string>() == "$atend") entry.atEndOnly = true;
        entry.flagWords = spaceSeparatedWords(key);
        // Raised to the longest phrase's word count: a three-word key makes it at least 3.
        data->maxPhraseLength = std::max<std::int64_t>(data->maxPhraseLength, std::int64_t(entry.flagWords.size()));
        data->phrases.emplace(key, std::move(entry));
    }
    for (const auto& [word, contexts] : homographs.items())
        for (const auto& [context, pronunciation] : contexts.items())
            data->homographs[word][context] = pronunciation.get<std::string>();
    // A set the file doesn't name comes back empty, not as an error.
    const auto flagSet = [&](const char* name) {
        std::set<std::string> set;
        if (const auto found = flagSets.find(name); found != flagSets.end())
            for (const auto& member : *found) set.insert(member.get<std::string>());
        return set;
    };
    data->verbf = flagSet("verbf");
    data->verbsf = flagSet("verbsf");
    data->nounf = flagSet("nounf");
    data->pastf = flagSet("pastf");
    data->verbextend = flagSet("verbextend");
    data->pauseWords = flagSet("pause");
    data->pauseWords.merge(flagSet("brk"));
    data->allcapsWords = flagSet("allcaps");
    // Has to follow the filling of allcapsWords, since it takes the abbreviations out of it again.
    for (const std::string& abbreviation : flagSet("abbrev")) data->allcapsWords.erase(abbreviation);
    for (const auto& [letter, name] : letters.items()) data->letters[letter] = name.get<std::string>();

    data_ = std::move(data);
}

// Tries the spelling as given before its lower-case form, so an entry with capitals wins over a
// lower-case one. The result is null when neither exists, and otherwise points into data_, which
// must stay alive while it is used.
const LuxTtsG2p::Row* LuxTtsG2p::lookup(std::string_view word) const {
    const std::string written = luxttstext::replacingCurlyApostrophes(word);
    if (auto found = data_->entries.find(written); found != data_->entries.end()) return &found->second;
    if (auto found = data_->entries.find(platform::unicode::lowercased(written)); found != data_->entries.end())
        return &found->second;
    return nullptr;
}

} // namespace korvane
