/*
 * Reads a whole model file through the platform reader and restates its size-limit error as one
 * that names the file and the limit.
 */
#include "Korvane/Shared/ModelFileContents.h"

#include "platform/foundation/FileContents.h"
#include "platform/foundation/PosixError.h"

#include <cerrno>
#include <system_error>

namespace korvane {

std::string readModelFile(const std::filesystem::path& file, std::size_t maximumBytes) {
    try {
        return platform::foundation::readRegularFileContents(file, maximumBytes);
    } catch (const platform::foundation::PosixError& error) {
        // Only EFBIG is translated; any other PosixError goes on to the caller unchanged.
        if (error.code() != EFBIG) throw;
        throw std::filesystem::filesystem_error("model file larger than " + std::to_string(maximumBytes) + " bytes",
                                                file, std::error_code(EFBIG, std::generic_category()));
    }
}

} // namespace korvane
