#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform::foundation {

// The kernel's name and release as uname reports them ("Linux 6.1.0-18-amd64").
std::optional<std::string> operatingSystemVersion();

// The processor's name from /proc/cpuinfo; nothing when the file names none.
std::optional<std::string> processorName();
// The same, from the given text in the form of /proc/cpuinfo: the first
// "model name" line, else the first "Hardware" line (boards whose cores carry
// no name), with surrounding white space removed. The bytes are the kernel's,
// unchecked as UTF-8.
std::optional<std::string> processorName(std::string_view cpuInfo);

// Processors currently online, and processors configured.
int activeProcessorCount();
int processorCount();

// Installed memory as the kernel counts it ("MemTotal" of /proc/meminfo);
// nothing when it cannot be read.
std::optional<std::uint64_t> physicalMemoryBytes();
// The same, from the given text in the form of /proc/meminfo.
std::optional<std::uint64_t> physicalMemoryBytes(std::string_view memInfo);

// A byte count for people, in binary units: "512 bytes", "2 KB", "1.5 MB",
// "23.47 GB". Kilobytes show no fraction, megabytes one digit and larger
// units two, trailing zeros dropped.
std::string formatMemoryByteCount(std::uint64_t bytes);

} // namespace platform::foundation
