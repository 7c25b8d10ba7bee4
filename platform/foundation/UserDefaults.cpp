#include "platform/foundation/UserDefaults.h"

#include "platform/foundation/Base64.h"
#include "platform/foundation/FileContents.h"
#include "platform/foundation/JsonCodingError.h"
#include "platform/foundation/JsonReader.h"
#include "platform/foundation/JsonWriter.h"
#include "platform/foundation/PosixError.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <stdexcept>

namespace platform::foundation {

namespace {

constexpr std::string_view preferencesFileName = "preferences.json";

std::filesystem::path homeFolder() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir) return entry->pw_dir;
    return "/";
}

} // namespace

UserDefaults::UserDefaults(std::string domainName) : UserDefaults(std::move(domainName), userConfigurationFolder()) {}

UserDefaults::UserDefaults(std::string domainName, std::filesystem::path configurationFolder)
    : domainName_(std::move(domainName)), configurationFolder_(std::move(configurationFolder)) {
    if (!isValidDomainName(domainName_)) {
        throw std::invalid_argument("\"" + domainName_ + "\" cannot name a preferences domain");
    }
}

std::filesystem::path UserDefaults::userConfigurationFolder() {
    // Relative values are invalid by the XDG rules and must be ignored.
    if (const char* configured = std::getenv("XDG_CONFIG_HOME"); configured && *configured == '/') return configured;
    return homeFolder() / ".config";
}

bool UserDefaults::isValidDomainName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

std::filesystem::path UserDefaults::fileURL(std::string_view domainName) const {
    return configurationFolder_ / std::string(domainName) / std::string(preferencesFileName);
}

std::optional<JsonValue> UserDefaults::object(std::string_view key) const {
    std::lock_guard guard(lock_);
    std::optional<JsonValue::Object> domain = readDomain(fileURL(domainName_));
    if (!domain) return std::nullopt;
    auto found = domain->find(key);
    if (found == domain->end()) return std::nullopt;
    return found->second;
}

std::optional<std::string> UserDefaults::string(std::string_view key) const {
    std::optional<JsonValue> value = object(key);
    if (!value || !value->asString()) return std::nullopt;
    return *value->asString();
}

std::optional<std::vector<std::string>> UserDefaults::stringArray(std::string_view key) const {
    std::optional<JsonValue> value = object(key);
    if (!value || !value->asArray()) return std::nullopt;
    std::vector<std::string> texts;
    for (const JsonValue& element : *value->asArray()) {
        if (!element.asString()) return std::nullopt;
        texts.push_back(*element.asString());
    }
    return texts;
}

namespace {

constexpr std::string_view dataTypeMember = "$type";
constexpr std::string_view dataTypeName = "data";
constexpr std::string_view dataBytesMember = "$base64";

// The Base64 text of the stored form of bytes, or nullptr for any other value.
const std::string* dataMember(const JsonValue& value) {
    const JsonValue::Object* object = value.asObject();
    if (!object || object->size() != 2) return nullptr;
    const JsonValue* type = value.find(dataTypeMember);
    if (!type || !type->asString() || *type->asString() != dataTypeName) return nullptr;
    const JsonValue* bytes = value.find(dataBytesMember);
    return bytes ? bytes->asString() : nullptr;
}

} // namespace

std::optional<bool> UserDefaults::boolValue(std::string_view key) const {
    std::optional<JsonValue> value = object(key);
    if (!value || !value->asBool()) return std::nullopt;
    return *value->asBool();
}

std::optional<std::int64_t> UserDefaults::integer(std::string_view key) const {
    std::optional<JsonValue> value = object(key);
    if (!value) return std::nullopt;
    if (const std::int64_t* number = value->asSignedInteger()) return *number;
    if (const std::uint64_t* number = value->asUnsignedInteger()) {
        if (*number <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return static_cast<std::int64_t>(*number);
        }
        return std::nullopt;
    }
    if (const double* number = value->asDouble()) {
        // -2^63 is exact as a double, 2^63 is the first value past the range.
        constexpr double limit = 9223372036854775808.0;
        if (std::isfinite(*number) && std::trunc(*number) == *number && *number >= -limit && *number < limit) {
            return static_cast<std::int64_t>(*number);
        }
    }
    return std::nullopt;
}

std::optional<double> UserDefaults::doubleValue(std::string_view key) const {
    std::optional<JsonValue> value = object(key);
    if (!value) return std::nullopt;
    if (const double* number = value->asDouble()) return *number;
    if (const std::int64_t* number = value->asSignedInteger()) return static_cast<double>(*number);
    if (const std::uint64_t* number = value->asUnsignedInteger()) return static_cast<double>(*number);
    return std::nullopt;
}

std::optional<JsonValue::Array> UserDefaults::array(std::string_view key) const {
    std::optional<JsonValue> value = object(key);
    if (!value || !value->asArray()) return std::nullopt;
    return std::move(*value->asArray());
}

std::optional<JsonValue::Object> UserDefaults::dictionary(std::string_view key) const {
    std::optional<JsonValue> value = object(key);
    if (!value || !value->asObject() || dataMember(*value)) return std::nullopt;
    return std::move(*value->asObject());
}

std::optional<std::map<std::string, std::string>> UserDefaults::stringDictionary(std::string_view key) const {
    std::optional<JsonValue::Object> members = dictionary(key);
    if (!members) return std::nullopt;
    std::map<std::string, std::string> texts;
    for (const auto& [name, member] : *members) {
        if (!member.asString()) return std::nullopt;
        texts.emplace(name, *member.asString());
    }
    return texts;
}

std::optional<std::string> UserDefaults::data(std::string_view key) const {
    std::optional<JsonValue> value = object(key);
    if (!value) return std::nullopt;
    const std::string* encoded = dataMember(*value);
    if (!encoded) return std::nullopt;
    return base64Decoded(*encoded);
}

void UserDefaults::set(const std::map<std::string, std::string>& value, std::string_view key) {
    JsonValue::Object members;
    for (const auto& [name, text] : value) members.emplace(name, text);
    set(JsonValue(std::move(members)), key);
}

void UserDefaults::setData(std::string_view bytes, std::string_view key) {
    JsonValue::Object wrapper;
    wrapper.emplace(std::string(dataTypeMember), std::string(dataTypeName));
    wrapper.emplace(std::string(dataBytesMember), base64Encoded(bytes));
    set(JsonValue(std::move(wrapper)), key);
}

void UserDefaults::set(const JsonValue& value, std::string_view key) {
    std::lock_guard guard(lock_);
    JsonValue::Object domain = readOwnDomainForChange();
    domain.insert_or_assign(std::string(key), value);
    writeOwnDomain(domain);
}

void UserDefaults::set(const std::vector<std::string>& value, std::string_view key) {
    JsonValue::Array array(value.begin(), value.end());
    set(JsonValue(std::move(array)), key);
}

void UserDefaults::removeObject(std::string_view key) {
    std::lock_guard guard(lock_);
    JsonValue::Object domain = readOwnDomainForChange();
    auto found = domain.find(key);
    if (found == domain.end()) return;
    domain.erase(found);
    writeOwnDomain(domain);
}

std::optional<JsonValue::Object> UserDefaults::persistentDomain(std::string_view domainName) const {
    if (!isValidDomainName(domainName)) return std::nullopt;
    std::lock_guard guard(lock_);
    return readDomain(fileURL(domainName));
}

std::optional<JsonValue::Object> UserDefaults::readDomain(const std::filesystem::path& file) const {
    try {
        JsonValue document = parseJson(readFileContents(file));
        if (JsonValue::Object* domain = document.asObject()) return std::move(*domain);
    } catch (const PosixError&) {
    } catch (const JsonDecodingError&) {
    }
    return std::nullopt;
}

JsonValue::Object UserDefaults::readOwnDomainForChange() const {
    const std::filesystem::path file = fileURL(domainName_);
    std::string contents;
    try {
        contents = readFileContents(file);
    } catch (const PosixError& error) {
        if (error.code() == ENOENT) return {};
        throw;
    }
    const std::string damaged = "The preferences file " + file.string() + " is damaged and was left as it is: ";
    JsonValue document;
    try {
        document = parseJson(contents);
    } catch (const JsonDecodingError& error) {
        throw JsonDecodingError(damaged + error.debugDescription());
    }
    JsonValue::Object* domain = document.asObject();
    if (!domain) throw JsonDecodingError(damaged + "it does not hold a JSON object.");
    return std::move(*domain);
}

void UserDefaults::writeOwnDomain(const JsonValue::Object& domain) const {
    writeFileAtomically(writeJson(JsonValue(domain)), fileURL(domainName_));
}

} // namespace platform::foundation
