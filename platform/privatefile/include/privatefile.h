#pragma once

// Files and folders that hold secrets. One that others can reach is made the
// user's alone before it is used, and the user is told in one line on the
// standard error. Only the mode changes, never the contents.

#include <string>
#include <sys/types.h>

namespace platform {

// For the open file or folder `fd`, named `path` in messages: when others have
// any access to it, its mode becomes `privateMode`. False, with `error` saying
// why, when it cannot be checked or changed.
bool keepPrivate(int fd, const std::string& path, mode_t privateMode, std::string& error);

// The same for the file at `path` (a link is followed), with mode 0600. True
// when there is no file.
bool keepFilePrivate(const std::string& path, std::string& error);

} // namespace platform
