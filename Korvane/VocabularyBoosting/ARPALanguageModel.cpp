/*
 * Loads a word-pair language model from ARPA text and scores words with it. A buffered reader
 * hands out trimmed lines; the loader tracks the current section header and files each entry under
 * the unigrams or under the bigrams of its first word. Scaling by log10ToNat happens once, at
 * load, so scoring only adds stored values. Malformed lines are logged and skipped, and only a
 * file that cannot be opened makes loading throw.
 */
#include "Korvane/VocabularyBoosting/ARPALanguageModel.h"

#include "Korvane/Shared/AppLogger.h"
#include "Korvane/VocabularyBoosting/ARPAError.h"
#include "platform/unicode/UnicodeText.h"

#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace korvane {

namespace {

// Created on first use, which avoids any dependence on the order in which static objects are
// initialised.
const AppLogger& logger() {
    static const AppLogger instance("ARPALanguageModel");
    return instance;
}

// One line of the file: its trimmed text, or the repaired bytes of a line
// that is not UTF-8.
struct ARPALine {
    std::string text;
    bool valid = true;
};

// Pulls the file through in fixed chunks so that a large model never sits in
// memory twice; the buffer holds only what has not been handed out yet.
class ARPALineReader {
public:
    static constexpr std::size_t chunkSize = 65536;

    // Failure to open does not throw here; the caller has to ask isOpen() before reading. The loop
    // repeats an open that a signal interrupted.
    explicit ARPALineReader(const std::filesystem::path& file) {
        do {
            fileHandle_ = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        } while (fileHandle_ < 0 && errno == EINTR);
        // A folder opens but never reads; it is no model file.
        struct stat status {};
        if (fileHandle_ >= 0 && (::fstat(fileHandle_, &status) != 0 || S_ISDIR(status.st_mode))) {
            ::close(fileHandle_);
            // Marks the reader as closed and keeps the destructor from closing the same descriptor
            // twice.
            fileHandle_ = -1;
        }
    }
    ~ARPALineReader() {
        if (fileHandle_ >= 0) ::close(fileHandle_);
    }
    // The reader owns its descriptor; a copy would close it a second time.
    ARPALineReader(const ARPALineReader&) = delete;
    ARPALineReader& operator=(const ARPALineReader&) = delete;

    bool isOpen() const { return fileHandle_ >= 0; }

    // Returns the next line without its line feed, or nothing at the end. It refills until a line
    // feed turns up, so a line may be longer than a chunk.
    std::optional<ARPALine> readLine() {
        for (;;) {
            const auto lineFeed = buffer_.find('\n', searchedUpTo_);
            if (lineFeed != std::string::npos) {
                auto line = makeLine(std::string_view(buffer_).substr(0, lineFeed));
                // The line was copied out just before, because erasing moves the bytes its view
                // pointed at.
                buffer_.erase(0, lineFeed + 1);
                searchedUpTo_ = 0;
                return line;
            }
            // After a refill the search resumes here, so a long line is not scanned again from its
            // start for every chunk.
            searchedUpTo_ = buffer_.size();
            if (eof_) {
                // A last line without a line feed is still returned, while a file ending in a line
                // feed yields no extra empty line.
                if (buffer_.empty()) return std::nullopt;
                auto line = makeLine(buffer_);
                buffer_.clear();
                searchedUpTo_ = 0;
                return line;
            }
            refill();
        }
    }

private:
    // Trimming also removes the carriage return left over from CRLF line ends.
    static ARPALine makeLine(std::string_view bytes) {
        if (!platform::unicode::scalars(bytes)) {
            const auto repaired = platform::unicode::repairedUtf8(bytes);
            return ARPALine{std::string(platform::unicode::trimmingWhitespacesAndNewlines(repaired)), false};
        }
        return ARPALine{std::string(platform::unicode::trimmingWhitespacesAndNewlines(bytes)), true};
    }

    // Grows the buffer by a whole chunk, reads behind the bytes already kept, then shrinks it to
    // what really arrived, so no filler zeros are left to be taken for text.
    void refill() {
        const auto kept = buffer_.size();
        buffer_.resize(kept + chunkSize);
        ssize_t count;
        do {
            count = ::read(fileHandle_, buffer_.data() + kept, chunkSize);
        } while (count < 0 && errno == EINTR);
        // A failed read returns -1, which must become 0 before the cast, or the size would turn
        // huge.
        buffer_.resize(kept + static_cast<std::size_t>(count > 0 ? count : 0));
        // A read error ends the input like the end of the file would.
        if (count <= 0) eof_ = true;
    }

    int fileHandle_ = -1;
    std::string buffer_;
    // Bytes of the buffer already known to hold no line feed.
    std::size_t searchedUpTo_ = 0;
    bool eof_ = false;
};

// Splits at runs of spaces and tabs without producing empty fields: "-1.5", a tab, "the", two
// spaces and "cat" give three. The results are views into the line and must not outlive it.
std::vector<std::string_view> fields(std::string_view line) {
    std::vector<std::string_view> result;
    std::size_t at = 0;
    while (at < line.size()) {
        while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
        const auto start = at;
        while (at < line.size() && line[at] != ' ' && line[at] != '\t') ++at;
        if (at > start) result.push_back(line.substr(start, at - start));
    }
    return result;
}

// std::from_chars accepts no leading plus, so it is removed first; "+-1" is then refused
// explicitly, as it would otherwise read as -1.
std::optional<float> number(std::string_view field) {
    if (field.starts_with('+')) {
        field.remove_prefix(1);
        if (field.starts_with('-')) return std::nullopt;
    }
    float value = 0.0f;
    const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
    // The whole field has to be consumed, so "1.5x" is refused, as is a value out of float range.
    if (error != std::errc() || end != field.data() + field.size() || field.empty()) return std::nullopt;
    return value;
}

// A missing or unreadable backoff weight counts as 0, which adds nothing to a log probability.
float backoffField(const std::vector<std::string_view>& fields, std::size_t index) {
    if (fields.size() <= index) return 0.0f;
    const auto value = number(fields[index]);
    return value ? *value * ARPALanguageModel::log10ToNat : 0.0f;
}

} // namespace

ARPALanguageModel ARPALanguageModel::load(const std::filesystem::path& file) {
    ARPALineReader reader(file);
    if (!reader.isOpen()) throw ARPAError::cannotOpen(file.string());

    ARPALanguageModel model;
    std::string section;
    while (auto read = reader.readLine()) {
        // One bad line must not silently cut the model short while the load
        // reports success: skip it like any other malformed line.
        if (!read->valid) {
            logger().warning("Skipping malformed ARPA line: " + read->text);
            continue;
        }
        const std::string_view line = read->text;
        if (line.empty() || line.starts_with("\\data\\")) continue;
        // Whatever follows the end marker is ignored.
        if (line == "\\end\\") break;
        if (line.starts_with('\\')) {
            // Any other backslash line becomes the current section. Entries under a header that is
            // not matched below, such as "\\3-grams:", are still parsed but stored nowhere.
            section = line;
            continue;
        }
        // The declared counts are not checked against the entries; without this line they would be
        // logged as malformed, since "ngram" is no number.
        if (line.starts_with("ngram ")) continue;

        const auto parts = fields(line);
        // There is at least one field, because the line is trimmed and not empty. The views point
        // into read->text, which lives until the next pass of the loop.
        const auto probability = number(parts.front());
        if (!probability) {
            logger().warning("Skipping malformed ARPA line: " + read->text);
            continue;
        }
        const float logProb = *probability * log10ToNat;
        if (section == "\\1-grams:" && parts.size() >= 2) {
            // If a word occurs twice, the later entry replaces the earlier one.
            model.unigrams.insert_or_assign(std::string(parts[1]), Entry{logProb, backoffField(parts, 2)});
        } else if (section == "\\2-grams:" && parts.size() >= 3) {
            // Looks the first word up by view and builds a string only when it is new, since many
            // pairs share the same first word.
            auto history = model.bigrams.find(parts[1]);
            if (history == model.bigrams.end())
                history = model.bigrams.emplace(std::string(parts[1]), WordMap<Entry>()).first;
            history->second.insert_or_assign(std::string(parts[2]), Entry{logProb, backoffField(parts, 3)});
        }
    }
    return model;
}

// A known pair returns its own log probability directly. Otherwise the score is the backoff weight
// of the previous word plus the unigram value of the word: with a weight of -0.3 and a unigram of
// -2.0 that is -2.3. An unknown previous word adds 0, and an unknown word counts as unkLogProb,
// with the backoff still added.
float ARPALanguageModel::score(std::string_view word, std::optional<std::string_view> prev) const {
    float backoff = 0.0f;
    if (prev) {
        const auto history = bigrams.find(*prev);
        if (history != bigrams.end()) {
            const auto entry = history->second.find(word);
            if (entry != history->second.end()) return entry->second.logProb;
        }
        const auto previous = unigrams.find(*prev);
        if (previous != unigrams.end()) backoff = previous->second.backoff;
    }
    const auto entry = unigrams.find(word);
    return backoff + (entry != unigrams.end() ? entry->second.logProb : unkLogProb);
}

} // namespace korvane
