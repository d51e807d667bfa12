#pragma once

// Files and folders that hold secrets. One that others can reach is made the
// user's alone before it is used; only the mode changes, never the contents.
// Nothing is printed here: every outcome goes back to the caller, with the
// text that tells the user about it.

#include <string>
#include <sys/types.h>

namespace platform {

enum class Privacy
{
    Private,     // only the user had access
    MadePrivate, // others had access; now only the user has
    Failed,      // it could not be checked or changed
};

// For the open file or folder `fd`, named `path` in `report`: when others have
// any access to it, its mode becomes `privateMode`. Private, MadePrivate or
// Failed; `report` says what was done on MadePrivate and why on Failed.
Privacy keepPrivate(int fd, const std::string& path, mode_t privateMode, std::string& report);

// The same for the file at `path` (a link is followed), with mode 0600.
// Private when there is no file.
Privacy keepFilePrivate(const std::string& path, std::string& report);

} // namespace platform
