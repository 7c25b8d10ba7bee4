/*
 * Builds numbered vocabularies of characters and bopomofo labels from a text list with one
 * character and label pair per line. The position of an entry in its sorted list is its index, so
 * indices are assigned only after every line has been read. Each character also gets the list of
 * its label indices, which the lookups return and translate back into bopomofo text or a
 * tone-digit spelling.
 */
#include "Korvane/TTS/RaruraVav/G2P/Mandarin/MandarinPolyphoneCatalog.h"

#include "Korvane/Shared/ModelFileContents.h"
#include "platform/foundation/PosixError.h"
#include "platform/unicode/UnicodeText.h"

#include <algorithm>
#include <cerrno>
#include <set>

namespace korvane {

namespace {

// Code-point order, never locale collation: the order is the model's
// interface.
bool codePointLess(const std::string& lhs, const std::string& rhs) {
    return platform::unicode::unicodeScalars(lhs) < platform::unicode::unicodeScalars(rhs);
}

// The pieces are views into the text, which must outlive them. Either line-end character splits,
// and empty pieces are dropped, so "a\r\nb" gives just "a" and "b".
std::vector<std::string_view> lines(std::string_view text) {
    std::vector<std::string_view> result;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) end = text.size();
        if (end > start) result.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return result;
}

} // namespace

MandarinPolyphoneCatalog::LoadError::LoadError(std::string detail)
    : Error("POLYPHONIC_CHARS.txt parse error: " + detail), detail_(std::move(detail)) {}

MandarinPolyphoneCatalog::MandarinPolyphoneCatalog(std::string_view text) {
    std::vector<std::string> charOrder;
    std::unordered_map<std::string, std::vector<std::string>> labelsOfChar;
    std::set<std::string> labelSet;
    for (std::string_view rawLine : lines(text)) {
        std::string_view line = platform::unicode::trimmingWhitespaces(rawLine);
        if (line.empty() || line.front() == '#') continue;
        // The first space or tab ends the character column. Further blanks are trimmed from the
        // label, so columns may be padded.
        std::size_t separator = line.find_first_of(" \t");
        if (separator == std::string_view::npos)
            throw LoadError::malformed("expected '<hanzi><sep><bopomofo>', got '" + std::string(line) + "'");
        std::string character(line.substr(0, separator));
        // Counted in grapheme clusters, since a single Han character takes several bytes.
        if (platform::unicode::graphemeClusterCount(character) != 1)
            throw LoadError::malformed("expected single hanzi in column 1, got '" + character + "'");
        std::string label(platform::unicode::trimmingWhitespaces(line.substr(separator + 1)));
        if (label.empty()) throw LoadError::malformed("empty bopomofo for '" + character + "'");
        // A character may appear on several lines: each adds a label to the same entry, but only
        // the first puts the character in the list.
        auto [entry, inserted] = labelsOfChar.try_emplace(character);
        if (inserted) charOrder.push_back(character);
        // This copy must come before the label is moved into the set on the next line.
        entry->second.push_back(label);
        labelSet.insert(std::move(label));
    }

    labels.assign(labelSet.begin(), labelSet.end());
    // The set has removed duplicates; this sort fixes the order from which the indices below are
    // taken.
    std::sort(labels.begin(), labels.end(), codePointLess);
    std::unordered_map<std::string, int> labelIndex;
    for (std::size_t index = 0; index < labels.size(); ++index) labelIndex[labels[index]] = static_cast<int>(index);
    for (const auto& [character, labelTexts] : labelsOfChar) {
        std::vector<int>& indices = candidatesByChar[character];
        for (const std::string& label : labelTexts) {
            int index = labelIndex.at(label);
            // Repeated pairs are kept once, and the candidates stay in file order, not index
            // order.
            if (std::find(indices.begin(), indices.end(), index) == indices.end()) indices.push_back(index);
        }
    }
    chars = std::move(charOrder);
    std::sort(chars.begin(), chars.end(), codePointLess);
    for (std::size_t index = 0; index < chars.size(); ++index) charIndex[chars[index]] = static_cast<int>(index);
}

MandarinPolyphoneCatalog MandarinPolyphoneCatalog::load(const std::filesystem::path& fileURL) {
    std::string text = readModelFile(fileURL, ModelFileLimits::vocabularyBytes);
    // Text that is not valid UTF-8 is reported as a file error before any line is parsed, not as a
    // LoadError.
    if (!platform::unicode::scalars(text)) throw platform::foundation::PosixError(EILSEQ);
    return MandarinPolyphoneCatalog(text);
}

// The pointer refers to storage inside this catalog and must not outlive it. An unlisted character
// gives null.
const std::vector<int>* MandarinPolyphoneCatalog::candidates(std::string_view character) const {
    auto found = candidatesByChar.find(std::string(character));
    return found == candidatesByChar.end() ? nullptr : &found->second;
}

// An index outside the label list, negative ones included, gives nothing.
std::optional<std::string> MandarinPolyphoneCatalog::bopomofo(int label) const {
    if (label < 0 || static_cast<std::size_t>(label) >= labels.size()) return std::nullopt;
    return labels[label];
}

std::optional<std::string> MandarinPolyphoneCatalog::bopomofoDigitForm(int label) const {
    auto text = bopomofo(label);
    if (!text) return std::nullopt;
    return toneDigitForm(*text);
}

std::string MandarinPolyphoneCatalog::toneDigitForm(std::string_view bopomofo) {
    if (bopomofo.empty()) return std::string(bopomofo);
    std::string_view last = platform::unicode::lastGraphemeCluster(bopomofo);
    // The tone marks take more than one byte, so the head is cut by the size of the whole last
    // cluster.
    std::string head(bopomofo.substr(0, bopomofo.size() - last.size()));
    // Text that already ends in a tone digit is returned as is, so applying the conversion twice
    // is harmless.
    if (last.size() == 1 && last[0] >= '1' && last[0] <= '5') return std::string(bopomofo);
    if (last == "ˊ") return head + "2";
    if (last == "ˇ") return head + "3";
    if (last == "ˋ") return head + "4";
    if (last == "˙") return head + "5";
    // The first tone is written without a mark: ㄇㄚ becomes ㄇㄚ1, whereas ㄇㄚˇ has become ㄇㄚ3 above.
    return std::string(bopomofo) + "1";
}

} // namespace korvane
