#pragma once

#include "Korvane/ModelHub/DownloadProgress.h"
#include "Korvane/ModelHub/HFClient.h"
#include "Korvane/ModelHub/ModelRegistry.h"
#include "TinyModelBundles.h"
#include "platform/foundation/DomainError.h"
#include "platform/foundation/FileContents.h"
#include "platform/log/testing/JournalCapture.h"
#include "platform/testing/LoopbackHub.h"
#include "platform/testing/ScopedEnvironment.h"
#include "platform/testing/TestFiles.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

// Repositories on the loopback hub for the download and loading tests: real
// files, listed as the hub lists them, served with validators.
namespace korvane::testing {

// Relative path to content.
using RepositoryFiles = std::map<std::string, std::string>;

// Every regular file below `folder`, by its path relative to `folder`.
inline RepositoryFiles filesBelow(const std::filesystem::path& folder) {
    RepositoryFiles files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        files[entry.path().lexically_relative(folder).generic_string()] =
            platform::testing::readFile(entry.path());
    }
    return files;
}

// The files of a tiny compiled bundle named `name` ("Decoder.mlmodelc"),
// keyed by paths that begin with `name`.
inline RepositoryFiles tinyBundleFiles(const std::filesystem::path& staging, std::string_view name) {
    writeTinyBundle(staging, name);
    RepositoryFiles files;
    for (const auto& [path, content] : filesBelow(staging / std::filesystem::path(name)))
        files[std::string(name) + "/" + path] = content;
    return files;
}

// Puts the files on the hub below `prefix` ("" for the root) of the
// repository at the revision; weight blobs are large-file objects as on the
// real hub.
inline void hostFiles(platform::testing::LoopbackHub& hub, std::string_view repo, std::string_view revision,
                      const RepositoryFiles& files, const std::string& prefix = "") {
    for (const auto& [path, content] : files) {
        const std::string repoPath = prefix.empty() ? path : prefix + "/" + path;
        platform::testing::HostedFile file{content, "\"" + std::to_string(std::hash<std::string>{}(content)) + "\""};
        file.lfs = path.size() >= 4 && path.compare(path.size() - 4, 4, ".bin") == 0;
        hub.putFile(repo, revision, repoPath, std::move(file));
    }
}

// The process-wide hub settings of one test: the loopback hub as the base
// address, no proxies, no token, online.
class HubSettings {
public:
    explicit HubSettings(const platform::testing::LoopbackHub& hub) {
        environment.unset("https_proxy");
        environment.unset("http_proxy");
        environment.unset("HF_TOKEN");
        environment.unset("HUGGING_FACE_HUB_TOKEN");
        environment.unset("HUGGINGFACEHUB_API_TOKEN");
        ModelRegistry::setBaseURL(hub.baseURL());
        HFClient::setOfflineMode(false);
    }
    ~HubSettings() { HFClient::setOfflineMode(false); }
    HubSettings(const HubSettings&) = delete;
    HubSettings& operator=(const HubSettings&) = delete;

    platform::testing::ScopedEnvironment environment;
};

// "<fraction> listing", "<fraction> downloading <done>/<total>" or
// "<fraction> compiling <name>", the fraction as printf's %g writes it.
inline std::string progressText(const DownloadProgress& progress) {
    char fraction[32];
    std::snprintf(fraction, sizeof fraction, "%g", progress.fractionCompleted);
    std::string phase = "listing";
    if (const auto* downloading = std::get_if<DownloadPhaseDownloading>(&progress.phase))
        phase = "downloading " + std::to_string(downloading->completedFiles) + "/" +
                std::to_string(downloading->totalFiles);
    else if (const auto* compiling = std::get_if<DownloadPhaseCompiling>(&progress.phase))
        phase = "compiling " + compiling->modelName;
    return std::string(fraction) + " " + phase;
}

// One line per report.
inline std::string progressLines(const std::vector<DownloadProgress>& reports) {
    std::string text;
    for (const DownloadProgress& report : reports) text += progressText(report) + "\n";
    return text;
}

inline std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

// What a body run under `runLogged` left: the text it returned, or
// "failed: " and the description of what it threw; and the messages it
// logged by category, when the journal could be captured here.
struct LoggedRun {
    std::string outcome;
    std::optional<std::map<std::string, std::vector<std::string>>> messages;

    // The category's messages; empty when none were captured.
    std::vector<std::string> of(const std::string& category) const {
        if (!messages) return {};
        auto found = messages->find(category);
        return found == messages->end() ? std::vector<std::string>{} : found->second;
    }
    bool logged(const std::string& category, const std::string& message) const {
        const auto lines = of(category);
        return std::find(lines.begin(), lines.end(), message) != lines.end();
    }
};

// Runs `body` in a child whose journal is captured, or in this process
// when the host does not allow that (then no messages come back).
// `scratch` receives the outcome file.
inline LoggedRun runLogged(const std::filesystem::path& scratch, const std::function<std::string()>& body) {
    auto guarded = [&]() -> std::string {
        try {
            return body();
        } catch (...) {
            return "failed: " + platform::foundation::localizedDescription(std::current_exception());
        }
    };
    const std::filesystem::path outcomeFile = scratch / "logged-run-outcome.txt";
    std::error_code ignored;
    std::filesystem::remove(outcomeFile, ignored);
    auto capture = platform::log::testing::captureJournal(
        [&] { platform::foundation::writeFileAtomically(guarded(), outcomeFile); });
    if (!capture) return LoggedRun{guarded(), std::nullopt};
    LoggedRun run{"no outcome", std::map<std::string, std::vector<std::string>>{}};
    if (std::filesystem::exists(outcomeFile)) run.outcome = platform::testing::readFile(outcomeFile);
    for (auto entry : capture->entries) (*run.messages)[entry["LOG_CATEGORY"]].push_back(entry["MESSAGE"]);
    return run;
}

} // namespace korvane::testing
