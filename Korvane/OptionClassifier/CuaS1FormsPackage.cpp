#include "Korvane/OptionClassifier/CuaS1FormsPackage.h"

#include "Korvane/OptionClassifier/CuaS1FormsError.h"
#include "platform/foundation/Uuid.h"

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>
#include <system_error>

namespace korvane {

namespace fs = std::filesystem;

namespace {

// Where the private copies go: $TMPDIR when set, else /tmp.
fs::path temporaryRoot() {
    const char* tmpdir = std::getenv("TMPDIR");
    return tmpdir != nullptr && *tmpdir != '\0' ? fs::path(tmpdir) : fs::path("/tmp");
}

bool isInside(const fs::path& resolved, const fs::path& root) {
    const fs::path relative = resolved.lexically_relative(root);
    return !relative.empty() && *relative.begin() != "..";
}

} // namespace

CuaS1FormsPackage CuaS1FormsPackage::prepare(const fs::path& url) {
    const fs::path root = fs::canonical(url);
    bool hasLink = false;
    std::error_code walkError;
    fs::recursive_directory_iterator walk(root, walkError);
    if (!walkError) {
        for (; walk != fs::recursive_directory_iterator(); walk.increment(walkError)) {
            if (walkError) break;
            if (walk->is_symlink()) {
                hasLink = true;
                break;
            }
        }
    }
    if (!hasLink) return {root, std::nullopt};

    const fs::path parent = temporaryRoot();
    fs::create_directories(parent);
    // A fresh folder only its owner may enter: the copy is what gets
    // compiled, so nobody else may swap files in under it.
    const fs::path temporary = parent / platform::foundation::Uuid::random().uuidString();
    if (::mkdir(temporary.c_str(), 0700) != 0) throw std::system_error(errno, std::generic_category(), temporary);
    const fs::path destination = temporary / url.filename();
    try {
        copyResolvingLinks(root, destination, root, {});
    } catch (...) {
        std::error_code ignored;
        fs::remove_all(temporary, ignored);
        throw;
    }
    return {destination, temporary};
}

void CuaS1FormsPackage::copyResolvingLinks(const fs::path& from, const fs::path& to, const fs::path& root,
                                           std::set<std::string> ancestors) {
    const fs::path resolved = fs::canonical(from);
    // A link may point anywhere; only what lies inside the package is its
    // content, so nothing else is read into the copy.
    if (resolved != root && !isInside(resolved, root))
        throw CuaS1FormsError::invalidModel("Package contains a symbolic link leaving the package");
    if (fs::is_directory(resolved)) {
        if (!ancestors.insert(resolved.string()).second)
            throw CuaS1FormsError::invalidModel("Package contains a symbolic-link cycle");
        fs::create_directory(to);
        for (const fs::directory_entry& entry : fs::directory_iterator(resolved))
            copyResolvingLinks(entry.path(), to / entry.path().filename(), root, ancestors);
        return;
    }
    fs::copy_file(resolved, to);
}

} // namespace korvane
