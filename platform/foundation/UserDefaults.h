#pragma once

#include "platform/foundation/JsonValue.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::foundation {

// A persistent store of preferences, one JSON object per preferences domain.
// Domain "<name>" lives in "<configuration folder>/<name>/preferences.json";
// the folder is private (0700), the file is private (0600) and is replaced
// atomically on every change. Every read goes to the file, so another
// process's change is seen at once. Safe to use from several threads.
class UserDefaults {
public:
    // The store of `domainName` in the user's configuration folder. Throws
    // std::invalid_argument when the name cannot be a single folder name.
    explicit UserDefaults(std::string domainName);
    UserDefaults(std::string domainName, std::filesystem::path configurationFolder);
    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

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
    // Nothing also when the value is not a list made only of texts.
    std::optional<std::vector<std::string>> stringArray(std::string_view key) const;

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
    // Nothing also when a member is not a text.
    std::optional<std::map<std::string, std::string>> stringDictionary(std::string_view key) const;
    // Bytes stored with setData.
    std::optional<std::string> data(std::string_view key) const;

    // Change this store's domain. A file that exists but cannot be read or
    // does not hold a JSON object is never overwritten: the call throws
    // (PosixError or JsonDecodingError) and leaves it as it is.
    void set(const JsonValue& value, std::string_view key);
    void set(const std::vector<std::string>& value, std::string_view key);
    void set(const std::map<std::string, std::string>& value, std::string_view key);
    // Bytes; JSON has no kind for them, so they are kept as an object of
    // exactly two members: "$type" with the text "data" and "$base64" with
    // the bytes in Base64. Two members make a clash with a map of the
    // user's own words far less likely than one.
    void setData(std::string_view bytes, std::string_view key);
    void removeObject(std::string_view key);

    // Everything stored in the domain `domainName`; nothing when it has no
    // file, or its file is unreadable or damaged.
    std::optional<JsonValue::Object> persistentDomain(std::string_view domainName) const;

private:
    std::optional<JsonValue::Object> readDomain(const std::filesystem::path& file) const;
    JsonValue::Object readOwnDomainForChange() const;
    void writeOwnDomain(const JsonValue::Object& domain) const;

    std::string domainName_;
    std::filesystem::path configurationFolder_;
    mutable std::mutex lock_;
};

} // namespace platform::foundation
