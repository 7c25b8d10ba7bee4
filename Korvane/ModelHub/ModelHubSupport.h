#pragma once

// Helpers that ModelHub's own sources share: the hub client and the model
// loading live in separate libraries (only the loading needs the ML runtime),
// yet recover from failures by the same rules.

#include "Korvane/ModelHub/DownloadPhase.h"
#include "Korvane/ModelHub/DownloadProgress.h"
#include "Korvane/ModelHub/Repo.h"

#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::modelhub_support {

std::string joined(const std::vector<std::string>& names, std::string_view separator);
// `<directory>/<folder name of repo>`.
std::filesystem::path cacheFolderOf(Repo repo, const std::filesystem::path& directory);
std::optional<std::string_view> asView(const std::optional<std::string>& text);
// Whether anything is there, following symbolic links.
bool existsAt(const std::filesystem::path& path);
// Creates `folder` and its missing parents as private folders; an existing
// folder is no error, anything else in the way is.
void makePrivateDirectories(const std::filesystem::path& folder);
// The listed path relative to the cache folder: a sub-folder prefix is cut.
std::string relativeListedPath(const std::string& path, std::optional<std::string_view> subPath);
void report(const DownloadProgressHandler& handler, double fraction, DownloadPhase phase);
// True when a load failure is passed on as it is, with the cache untouched.
bool keepsCacheAfterFailure(const std::exception_ptr& failure, const std::string& description,
                            const std::function<bool()>& provenIntact);

} // namespace korvane::modelhub_support
