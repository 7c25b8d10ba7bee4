#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace velmora::testing {

// The primary group of `user` as the system lists it; the group of the
// same number for a user it does not list.
gid_t primaryGroupOf(uid_t user);

// The words that run the command after them as `user`, with its primary
// group and no other groups: how a test that runs as root starts a program
// of another user of the machine.
std::vector<std::string> commandAsUser(uid_t user);

// The sanitizers' options of this run for a program started as another
// user, as NAME=value: each suppressions file they name is copied into
// `folder`, readable to all, since the one in the source tree may lie in a
// folder only its owner can enter (a clone in a private temporary folder),
// and a sanitizer that cannot read its suppressions ends the program at once.
std::vector<std::string> sanitizerOptionsReadableFrom(const std::filesystem::path& folder);

// Why `user` cannot run each of `programs` and read each of `files` here,
// naming the first it cannot reach; empty when it can. Asked the way the
// starts go, through setpriv (not from a forked child, which under
// ThreadSanitizer reports the threads the test has started and fails).
std::string whyUserCannotStart(uid_t user, const std::vector<std::filesystem::path>& programs,
                               const std::vector<std::filesystem::path>& files);

} // namespace velmora::testing
