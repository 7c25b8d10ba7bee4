#pragma once

#include "platform/foundation/JsonValue.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace platform::foundation {

// A persistent store of preferences, one JSON object per preferences domain.
// Domain "<name>" lives in "<configuration folder>/<name>/preferences.json";
// the folder is private (0700), a file the store makes is private (0600).
// The file is read once, when the domain is first used, and every store of
// this process on the same domain shares what was read: reads are answered
// from memory. A change is written at once, and only the change: under a
// lock shared with the other processes that use the file, the file is read
// again and the keys this process set or removed are put into it, so that
// what a second copy of the program, a hand edit or a dotfiles tool stored
// meanwhile stays. Where another writer changed a key this process changes
// too, this process's edits are made to the value as it stands (a list
// keeps the entries added elsewhere, less those removed here, plus those
// added here; a map likewise, member by member); where they cannot be, the
// stored value is copied beside the file as "preferences.replaced-<UUID>.json"
// and the diagnostics handler told before it is replaced. A key removed
// elsewhere (or the whole file) is such a change too: a list or a map then
// holds only what this process added or changed since, any other value is
// this process's again, and the handler is told. A file of a single name is replaced atomically and keeps
// its mode and owner; a file with other names (hard links) is overwritten
// in place, so they see the change; where the file is a symbolic link, the
// file it leads to is written and the link stays. Only a regular file of at
// most `maximumFileBytes` is read. A file that cannot be read as a domain
// is set aside beside itself as "preferences.corrupt-<UUID>.json" and the
// domain starts empty; where it cannot be moved it is left alone and never
// written in this run. A change that cannot be written is kept in memory
// for the run and tried again with the next one. Nothing here throws once
// the store exists: what the store did by itself is told, one line each, to
// the diagnostics handler. Safe to use from several threads.
class UserDefaults {
public:
    // The store of `domainName` in the user's configuration folder. Throws
    // std::invalid_argument when the name cannot be a single folder name.
    // Settings are small: hundreds of vocabulary entries and snippets fit
    // many times over. A larger file is set aside unread.
    static constexpr std::size_t maximumFileBytes = std::size_t{4} << 20;

    explicit UserDefaults(std::string domainName);
    UserDefaults(std::string domainName, std::filesystem::path configurationFolder);
    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;
    ~UserDefaults();

    // $XDG_CONFIG_HOME when it is an absolute path, else ~/.config.
    static std::filesystem::path userConfigurationFolder();
    // Whether `name` can name a domain: not empty, not "." or "..", and
    // without "/" or NUL, so it never leaves the configuration folder.
    static bool isValidDomainName(std::string_view name);

    const std::string& domainName() const { return domainName_; }
    std::filesystem::path fileURL(std::string_view domainName) const;

    // The value under `key` in this store's domain; nothing when it is not
    // stored or the domain's file is missing, unreadable or damaged.
    std::optional<JsonValue> object(std::string_view key) const;
    std::optional<std::string> string(std::string_view key) const;

    // Typed reads: each gives nothing when the key is not stored or holds a
    // value of another kind, never a converted value.
    std::optional<bool> boolValue(std::string_view key) const;
    // Whole numbers that fit 64 signed bits (a stored 3.0 reads as 3).
    std::optional<std::int64_t> integer(std::string_view key) const;
    // Any number.
    std::optional<double> doubleValue(std::string_view key) const;
    std::optional<JsonValue::Array> array(std::string_view key) const;
    // A map from text to values; stored bytes are not a dictionary.
    std::optional<JsonValue::Object> dictionary(std::string_view key) const;
    // Bytes stored with setData.
    std::optional<std::string> data(std::string_view key) const;

    // Change this store's domain, in memory at once and then in its file;
    // storing the value already stored changes nothing. A write that fails is
    // told to the diagnostics handler, and the change stays for the run.
    void set(const JsonValue& value, std::string_view key);
    void set(const std::vector<std::string>& value, std::string_view key);
    void set(const std::map<std::string, std::string>& value, std::string_view key);
    // Bytes; JSON has no kind for them, so they are kept as an object of
    // exactly two members: "$type" with the text "data" and "$base64" with
    // the bytes in Base64. Two members make a clash with a map of the
    // user's own words far less likely than one.
    void setData(std::string_view bytes, std::string_view key);
    void removeObject(std::string_view key);
    // Whether memory holds changes the domain's file lacks: the last write
    // failed, or the file could not be read and is left alone.
    bool hasUnwrittenChanges() const;

    // Reads the domain's file again, as another writer left it (a hand edit,
    // a second copy of the program, a dotfiles tool), and takes what it
    // holds into memory: every key but those this process changed and has
    // not written yet. What memory held under a key removed there (the key,
    // or the whole file) is copied beside the file first, as
    // "preferences.removed-<UUID>.json", and the diagnostics handler told. A
    // file that cannot be read as a domain now (half written, damaged)
    // changes nothing. Answers the keys whose value changed.
    std::set<std::string> takeChangesFromFile();

    // The value now stored under `key` is copied beside the domain's file
    // ("preferences.skipped-<UUID>.json", an object of that one key) before
    // it is first replaced or removed, and no change reaches the file until
    // the copy has: for a value a reader could use only in part, or not as
    // it stands, so that a change by the user never loses the rest.
    void keepCopyBeforeReplacing(std::string_view key);

    // What became of the domain's file when it could not be read as a
    // domain: where it was, where it was set aside (nothing when it could
    // not be moved, and then it is never written), and why, for the log.
    struct SetAsideFile {
        std::filesystem::path file;
        std::optional<std::filesystem::path> setAsideAs;
        std::string reason;
        bool operator==(const SetAsideFile&) const = default;
    };
    std::optional<SetAsideFile> setAsideFile() const;

    // Everything stored in the domain `domainName`; nothing when it has no
    // file, or its file is unreadable or damaged. Another domain's file is
    // only read, never set aside.
    std::optional<JsonValue::Object> persistentDomain(std::string_view domainName) const;

    // Receives the lines that tell what every store did by itself: a file
    // set aside, a write that failed or succeeded again, a copy kept.
    // Process-wide; without one, the lines go to standard error.
    static void setDiagnosticsHandler(std::function<void(const std::string& line)> handler);

    struct Domain;

private:
    std::string domainName_;
    std::filesystem::path configurationFolder_;
    std::shared_ptr<Domain> domain_;
};

} // namespace platform::foundation
