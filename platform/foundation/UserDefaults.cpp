#include "platform/foundation/UserDefaults.h"

#include "platform/foundation/Base64.h"
#include "platform/foundation/FileContents.h"
#include "platform/foundation/JsonCodingError.h"
#include "platform/foundation/JsonReader.h"
#include "platform/foundation/JsonWriter.h"
#include "platform/foundation/PosixError.h"

#include "platform/foundation/Uuid.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <mutex>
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

// One domain's file and what was read of it, shared by every store of this
// process that names the same file.
struct UserDefaults::Domain {
    std::filesystem::path file;
    std::mutex lock;
    bool loaded = false;
    // The file was read as a domain (one that had none has nothing to give).
    bool fileWasRead = false;
    JsonValue::Object values;
    std::optional<SetAsideFile> setAside;
    // False while a file that could not be read stays in place.
    bool writable = true;
    // Memory holds changes the file lacks.
    bool unwritten = false;
    bool lastWriteFailed = false;
    // Values to copy aside before their first change, and copies waiting to
    // be written: the key, the value and the copy's file.
    JsonValue::Object keptBeforeReplacing;
    struct PendingCopy {
        std::string key;
        JsonValue value;
        std::filesystem::path file;
    };
    std::vector<PendingCopy> pendingCopies;
};

namespace {

std::mutex& diagnosticsLock() {
    static std::mutex lock;
    return lock;
}

std::function<void(const std::string&)>& diagnosticsHandler() {
    static std::function<void(const std::string&)> handler;
    return handler;
}

void tell(const std::string& line) {
    std::lock_guard guard(diagnosticsLock());
    if (diagnosticsHandler()) {
        diagnosticsHandler()(line);
    } else {
        std::fprintf(stderr, "%s\n", line.c_str());
    }
}

// The live domains by file, so that two stores of one process never write
// each other's changes away. A domain lives as long as a store holds it.
std::mutex& registryLock() {
    static std::mutex lock;
    return lock;
}

std::map<std::string, std::weak_ptr<UserDefaults::Domain>>& registry() {
    static std::map<std::string, std::weak_ptr<UserDefaults::Domain>> domains;
    return domains;
}

std::shared_ptr<UserDefaults::Domain> sharedDomain(const std::filesystem::path& file) {
    const std::string key = file.lexically_normal().string();
    std::lock_guard guard(registryLock());
    auto& domains = registry();
    for (auto entry = domains.begin(); entry != domains.end();) {
        entry = entry->second.expired() ? domains.erase(entry) : std::next(entry);
    }
    if (auto found = domains.find(key); found != domains.end()) {
        if (auto domain = found->second.lock()) return domain;
    }
    auto domain = std::make_shared<UserDefaults::Domain>();
    domain->file = file;
    domains[key] = domain;
    return domain;
}

std::shared_ptr<UserDefaults::Domain> liveDomain(const std::filesystem::path& file) {
    std::lock_guard guard(registryLock());
    const auto found = registry().find(file.lexically_normal().string());
    return found == registry().end() ? nullptr : found->second.lock();
}

std::string reasonFor(const PosixError& error) {
    switch (error.code()) {
    case EISDIR:
        return "it is a folder";
    case EINVAL:
        return "it is no regular file";
    case EFBIG:
        return "it holds more than " + std::to_string(UserDefaults::maximumFileBytes) + " bytes";
    default:
        return error.what();
    }
}

// Failures that say nothing about the file itself: it stays where it is.
bool saysNothingAboutTheFile(int code) {
    return code == ENOTDIR || code == EMFILE || code == ENFILE || code == ENOMEM || code == ENAMETOOLONG;
}

std::filesystem::path besideFile(const std::filesystem::path& file, std::string_view kind) {
    return file.parent_path() / ("preferences." + std::string(kind) + "-" + Uuid::random().uuidString() + ".json");
}

// Reads the domain's file once; what cannot be read as a domain is set aside.
void load(UserDefaults::Domain& domain) {
    if (domain.loaded) return;
    domain.loaded = true;
    std::string reason;
    bool movable = true;
    try {
        JsonValue document =
            parseJson(readRegularFileContents(domain.file, UserDefaults::maximumFileBytes, SymbolicLinks::follow));
        if (JsonValue::Object* values = document.asObject()) {
            domain.values = std::move(*values);
            domain.fileWasRead = true;
            return;
        }
        reason = "it holds no JSON object";
    } catch (const PosixError& error) {
        if (error.code() == ENOENT) return;
        reason = reasonFor(error);
        movable = !saysNothingAboutTheFile(error.code());
    } catch (const JsonDecodingError& error) {
        reason = "it is no JSON document: " + error.debugDescription();
    }

    UserDefaults::SetAsideFile setAside{domain.file, std::nullopt, reason};
    if (movable) {
        // The name is moved, whatever it names: a link is set aside as a
        // link, and nothing it leads to is touched.
        const std::filesystem::path destination = besideFile(domain.file, "corrupt");
        if (::renameat2(AT_FDCWD, domain.file.c_str(), AT_FDCWD, destination.c_str(), RENAME_NOREPLACE) == 0) {
            setAside.setAsideAs = destination;
        } else {
            reason += std::string("; it could not be set aside: ") + PosixError::fromErrno().what();
        }
    }
    domain.writable = setAside.setAsideAs.has_value();
    domain.setAside = setAside;
    if (setAside.setAsideAs) {
        tell("Preferences: " + domain.file.string() + " could not be read (" + reason + "); it was set aside as " +
             setAside.setAsideAs->string() + " and the defaults apply.");
    } else {
        tell("Preferences: " + domain.file.string() + " could not be read (" + reason +
             "); the defaults apply, and changes are kept only until the program ends.");
    }
}

// The regular file a write replaces: the domain's name, or the file its
// symbolic links lead to, which may not exist yet.
std::filesystem::path replacedFile(const std::filesystem::path& file) {
    std::filesystem::path target = file;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat status {};
        if (::lstat(target.c_str(), &status) != 0) {
            if (errno == ENOENT) return target;
            throw PosixError::fromErrno();
        }
        if (S_ISREG(status.st_mode)) return target;
        if (!S_ISLNK(status.st_mode)) throw PosixError(S_ISDIR(status.st_mode) ? EISDIR : EINVAL);
        std::error_code error;
        const std::filesystem::path next = std::filesystem::read_symlink(target, error);
        if (error) throw PosixError(error.value());
        target = next.is_absolute() ? next : target.parent_path() / next;
    }
    throw PosixError(ELOOP);
}

// The linked file replaced in its own folder, which is the user's and keeps
// its permissions: a temporary file beside it, then a rename.
void replaceLinkedFile(std::string_view bytes, const std::filesystem::path& target) {
    const std::filesystem::path folder = target.parent_path();
    const std::string temporary =
        (folder / ("." + target.filename().string() + "." + Uuid::random().uuidString() + ".tmp")).string();
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) throw PosixError::fromErrno();
    const auto fail = [&](PosixError error) {
        ::close(fd);
        ::unlink(temporary.c_str());
        return error;
    };
    for (std::size_t written = 0; written < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw fail(n == 0 ? PosixError(EIO) : PosixError::fromErrno());
        written += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) throw fail(PosixError::fromErrno());
    if (::close(fd) != 0) {
        const PosixError error = PosixError::fromErrno();
        ::unlink(temporary.c_str());
        throw error;
    }
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        const PosixError error = PosixError::fromErrno();
        ::unlink(temporary.c_str());
        throw error;
    }
    if (const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); folderFd >= 0) {
        ::fsync(folderFd);
        ::close(folderFd);
    }
}

// Brings the file up to what memory holds, copies kept aside first.
void writeDomain(UserDefaults::Domain& domain) {
    domain.unwritten = true;
    for (auto copy = domain.pendingCopies.begin(); copy != domain.pendingCopies.end();) {
        try {
            JsonValue::Object kept;
            kept.emplace(copy->key, copy->value);
            writeFileAtomically(writeJson(JsonValue(std::move(kept))), copy->file);
            tell("Preferences: the stored \"" + copy->key + "\", of which a part could not be used, was copied to " +
                 copy->file.string() + " before its first change.");
            copy = domain.pendingCopies.erase(copy);
        } catch (const std::exception& error) {
            tell("Preferences: the stored \"" + copy->key + "\" could not be copied to " + copy->file.string() +
                 " (" + error.what() + "); " + domain.file.string() +
                 " is not written until it is, and changes are kept in memory.");
            return;
        }
    }
    if (!domain.writable) return;
    try {
        const std::string bytes = writeJson(JsonValue(domain.values));
        if (bytes.size() > UserDefaults::maximumFileBytes) throw PosixError(EFBIG);
        const std::filesystem::path target = replacedFile(domain.file);
        if (target == domain.file) {
            writeFileAtomically(bytes, domain.file);
        } else {
            replaceLinkedFile(bytes, target);
        }
        domain.unwritten = false;
        if (domain.lastWriteFailed) tell("Preferences: " + domain.file.string() + " is written again.");
        domain.lastWriteFailed = false;
    } catch (const std::exception& error) {
        if (!domain.lastWriteFailed) {
            const auto* posix = dynamic_cast<const PosixError*>(&error);
            tell("Preferences: " + domain.file.string() + " could not be written (" +
                 (posix ? reasonFor(*posix) : error.what()) + "); changes are kept in memory.");
        }
        domain.lastWriteFailed = true;
    }
}

// Before a kept value changes, its copy is due.
void noteChange(UserDefaults::Domain& domain, std::string_view key) {
    const auto kept = domain.keptBeforeReplacing.find(key);
    if (kept == domain.keptBeforeReplacing.end()) return;
    domain.pendingCopies.push_back({kept->first, kept->second, besideFile(domain.file, "skipped")});
    domain.keptBeforeReplacing.erase(kept);
}

} // namespace

UserDefaults::UserDefaults(std::string domainName) : UserDefaults(std::move(domainName), userConfigurationFolder()) {}

UserDefaults::UserDefaults(std::string domainName, std::filesystem::path configurationFolder)
    : domainName_(std::move(domainName)), configurationFolder_(std::move(configurationFolder)) {
    if (!isValidDomainName(domainName_)) {
        throw std::invalid_argument("\"" + domainName_ + "\" cannot name a preferences domain");
    }
    domain_ = sharedDomain(fileURL(domainName_));
}

UserDefaults::~UserDefaults() = default;

void UserDefaults::setDiagnosticsHandler(std::function<void(const std::string& line)> handler) {
    std::lock_guard guard(diagnosticsLock());
    diagnosticsHandler() = std::move(handler);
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
    std::lock_guard guard(domain_->lock);
    load(*domain_);
    auto found = domain_->values.find(key);
    if (found == domain_->values.end()) return std::nullopt;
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
    std::lock_guard guard(domain_->lock);
    load(*domain_);
    const auto found = domain_->values.find(key);
    if (found != domain_->values.end() && found->second == value && !domain_->unwritten) return;
    noteChange(*domain_, key);
    domain_->values.insert_or_assign(std::string(key), value);
    writeDomain(*domain_);
}

void UserDefaults::set(const std::vector<std::string>& value, std::string_view key) {
    JsonValue::Array array(value.begin(), value.end());
    set(JsonValue(std::move(array)), key);
}

void UserDefaults::removeObject(std::string_view key) {
    std::lock_guard guard(domain_->lock);
    load(*domain_);
    auto found = domain_->values.find(key);
    if (found == domain_->values.end()) {
        if (domain_->unwritten) writeDomain(*domain_);
        return;
    }
    noteChange(*domain_, key);
    domain_->values.erase(found);
    writeDomain(*domain_);
}

bool UserDefaults::hasUnwrittenChanges() const {
    std::lock_guard guard(domain_->lock);
    return domain_->unwritten;
}

void UserDefaults::keepCopyBeforeReplacing(std::string_view key) {
    std::lock_guard guard(domain_->lock);
    load(*domain_);
    const auto found = domain_->values.find(key);
    if (found == domain_->values.end() || domain_->keptBeforeReplacing.contains(key)) return;
    domain_->keptBeforeReplacing.emplace(found->first, found->second);
}

std::optional<UserDefaults::SetAsideFile> UserDefaults::setAsideFile() const {
    std::lock_guard guard(domain_->lock);
    load(*domain_);
    return domain_->setAside;
}

std::optional<JsonValue::Object> UserDefaults::persistentDomain(std::string_view domainName) const {
    if (!isValidDomainName(domainName)) return std::nullopt;
    const std::filesystem::path file = fileURL(domainName);
    if (const std::shared_ptr<Domain> domain = domainName == domainName_ ? domain_ : liveDomain(file)) {
        std::lock_guard guard(domain->lock);
        load(*domain);
        if (!domain->fileWasRead && domain->values.empty()) return std::nullopt;
        return domain->values;
    }
    try {
        JsonValue document = parseJson(readRegularFileContents(file, maximumFileBytes, SymbolicLinks::follow));
        if (JsonValue::Object* values = document.asObject()) return std::move(*values);
    } catch (const PosixError&) {
    } catch (const JsonDecodingError&) {
    }
    return std::nullopt;
}

} // namespace platform::foundation
