/*
 * Starts the scripted accessible program as a subprocess and lets a test look for what it has
 * reported on its standard error.
 */
#include "platform/accessibility/testing/AccessibleApplication.h"

#include "platform/foundation/BoundedByteTail.h"

namespace platform::accessibility::testing {

std::unique_ptr<platform::foundation::Subprocess> openAccessibleApplication(const std::string& shape,
                                                                            std::size_t textBytes) {
    platform::foundation::Subprocess::Options options;
    // Debian's own Python, which has the D-Bus bindings, whatever else the
    // path names first.
    options.executable = "/usr/bin/python3";
    options.arguments = {ACCESSIBLE_APPLICATION, "--shape", shape};
    // With zero the option is left out altogether, so the script is given no length to follow.
    if (textBytes > 0) options.arguments.insert(options.arguments.end(), {"--text-bytes", std::to_string(textBytes)});
    return platform::foundation::Subprocess::launch(std::move(options));
}

bool hasSaid(const platform::foundation::Subprocess& program, const std::string& line) {
    // The newline is part of the search, so a line still being written does not count yet.
    return program.standardErrorTail()->bytes().find(line + "\n") != std::string::npos;
}

} // namespace platform::accessibility::testing
