#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform::foundation {

struct BundleConstants {
    // The most bytes a ".strings" table may hold: the largest of ours is a
    // few tens of kilobytes, so a file past this is no table of ours and is
    // refused unread, like any table that cannot be read.
    static constexpr std::size_t maximumStringsTableBytes = std::size_t{16} << 20;
};

// A folder of resources, such as one language's "<code>.lproj" folder, that
// answers text look-ups from the ".strings" tables inside it. Each table is
// read once, on first use; copies share what has been read. Safe to use from
// several threads.
class Bundle {
public:
    // The bundle of an existing folder; nothing for a missing path or
    // anything that is not a folder.
    static std::optional<Bundle> atPath(const std::filesystem::path& path);

    // The running program's executable, from /proc/self/exe.
    static std::optional<std::filesystem::path> mainExecutablePath();
    // The running program as the user started it: the path its first
    // argument names (a link to the executable left as it is; a bare name
    // as $PATH finds it), made absolute. The executable itself where that
    // names another file or none.
    static std::optional<std::filesystem::path> startedExecutablePath();

    const std::filesystem::path& bundlePath() const;

    // The text of `key` in "<tableName>.strings". A key the table lacks, or
    // a table that is missing or cannot be read, gives `value` when that is
    // not empty and otherwise the key itself.
    std::string localizedString(std::string_view key, std::string_view value, std::string_view tableName) const;

private:
    struct State;
    explicit Bundle(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

} // namespace platform::foundation
