#include "privatefile.h"

#include <systemerror.h>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

bool keepPrivate(int fd, const std::string& path, mode_t privateMode, std::string& error)
{
    struct stat status
    {
    };
    if (fstat(fd, &status) != 0) {
        error = systemError("cannot check", path);
        return false;
    }
    if ((status.st_mode & 077) == 0) {
        return true;
    }
    if (fchmod(fd, privateMode) != 0) {
        error = systemError("others can read, and cannot make private,", path);
        return false;
    }
    std::fprintf(stderr, "deskshare: others could read %s; it is now private (%03o)\n", path.c_str(),
                 static_cast<unsigned>(privateMode));
    return true;
}

bool keepFilePrivate(const std::string& path, std::string& error)
{
    // Opened for reading only, so that nothing in it can change; non-blocking,
    // so that a pipe put in its place does not hold the caller up.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT) {
            return true;
        }
        error = systemError("cannot open", path);
        return false;
    }
    const bool kept = keepPrivate(fd, path, 0600, error);
    close(fd);
    return kept;
}

} // namespace platform
