#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace velmora::langworker {

// The identification mode's command line: "--session <absolute folder>".
struct LanguageWorkerArguments {
    std::filesystem::path sessionURL;

    // Takes the whole argument list, program name first. Throws
    // LanguageWorkerError::invalidArguments for anything but exactly
    // "<program> --session /<path>".
    explicit LanguageWorkerArguments(const std::vector<std::string>& arguments);
};

// The identification mode's files in its session folder.
struct LanguageWorkerLayout {
    static constexpr const char* requestFileName = "request.v1.json";
    static constexpr const char* responseFileName = "response.v1.json";

    std::filesystem::path sessionURL;

    std::filesystem::path requestURL() const { return sessionURL / requestFileName; }
    std::filesystem::path responseURL() const { return sessionURL / responseFileName; }
};

} // namespace velmora::langworker
