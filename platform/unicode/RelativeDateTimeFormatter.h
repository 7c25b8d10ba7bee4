#pragma once

#include <memory>
#include <string>

namespace platform::unicode {

// Writes how far one moment lies from another the way people say it, in a
// locale's language: "3 min ago", "in 2 days", with numbers always (no
// "yesterday") and short unit names. The unit is the largest that fits:
// seconds, minutes, hours, days, weeks, months, years. One formatter is not
// safe for use by two threads at once.
class RelativeDateTimeFormatter {
public:
    explicit RelativeDateTimeFormatter(const std::string& localeIdentifier);
    ~RelativeDateTimeFormatter();
    RelativeDateTimeFormatter(const RelativeDateTimeFormatter&) = delete;
    RelativeDateTimeFormatter& operator=(const RelativeDateTimeFormatter&) = delete;

    // `seconds` is the moment minus the reference: negative for the past.
    std::string string(double seconds);

private:
    struct Implementation;
    std::unique_ptr<Implementation> implementation_;
};

} // namespace platform::unicode
