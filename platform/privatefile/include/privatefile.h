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
    Private,     // only the user had access, or the file was just made so
    MadePrivate, // others had access; now only the user has
    NoFile,      // keepFilePrivate() only: no regular file there could be opened or made; nothing changed
    Failed,      // it could not be checked or changed
};

// For the open file or folder `fd`, named `path` in `report`: when others have
// any access to it, its mode becomes `privateMode`. Private, MadePrivate or
// Failed; `report` says what was done on MadePrivate and why on Failed.
Privacy keepPrivate(int fd, const std::string& path, mode_t privateMode, std::string& report);

// The same, with mode 0600, for the regular file at `path`, also through a
// link to one. When there is none, the file (or a link's missing target) is
// made, 0600. Anything else there (a folder, a pipe, a socket) is left as it
// is, NoFile: the caller's own open then says why it cannot be used.
Privacy keepFilePrivate(const std::string& path, std::string& report);

} // namespace platform
