#include "platform/audio/testing/Mp4TestFiles.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <stdexcept>

extern char** environ;

namespace platform::audio::testing {

void runCommand(const std::vector<std::string>& command) {
    std::vector<char*> arguments;
    std::string shown;
    for (const std::string& argument : command) {
        arguments.push_back(const_cast<char*>(argument.c_str()));
        shown += (shown.empty() ? "" : " ") + argument;
    }
    arguments.push_back(nullptr);
    pid_t child = 0;
    if (posix_spawnp(&child, arguments[0], nullptr, nullptr, arguments.data(), environ) != 0) {
        throw std::runtime_error("cannot start " + shown);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) throw std::runtime_error("cannot wait for " + shown);
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("failed: " + shown);
}

std::filesystem::path encodeMp4(const std::filesystem::path& source, const std::filesystem::path& target,
                                Mp4Codec codec, Mp4Layout layout, const std::vector<std::string>& extraArguments) {
    std::vector<std::string> command{
        "ffmpeg", "-nostdin",      "-hide_banner",  "-loglevel", "error", "-y",
        "-i",     source.string(), "-map_metadata", "-1",        "-c:a",  codec == Mp4Codec::aac ? "aac" : "alac"};
    if (codec == Mp4Codec::aac) command.insert(command.end(), {"-b:a", "128k"});
    if (layout == Mp4Layout::sampleTableFirst) command.insert(command.end(), {"-movflags", "+faststart"});
    if (layout == Mp4Layout::fragmented) command.insert(command.end(), {"-movflags", "+frag_keyframe+empty_moov"});
    command.insert(command.end(), extraArguments.begin(), extraArguments.end());
    command.push_back(target.string());
    runCommand(command);
    return target;
}

std::filesystem::path speak(const std::string& text, const std::filesystem::path& target) {
    runCommand({"espeak-ng", "-v", "en-us", "-w", target.string(), text});
    return target;
}

std::filesystem::path writeVideoOnlyMp4(const std::filesystem::path& target) {
    runCommand({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                "testsrc=size=32x32:rate=5:duration=1", "-c:v", "mpeg4", target.string()});
    return target;
}

void truncateFile(const std::filesystem::path& path, double fraction) {
    const auto size = std::filesystem::file_size(path);
    std::filesystem::resize_file(path, static_cast<uintmax_t>(static_cast<double>(size) * fraction));
}

} // namespace platform::audio::testing
