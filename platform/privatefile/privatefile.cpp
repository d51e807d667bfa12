#include "privatefile.h"

#include <systemerror.h>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

std::string madePrivateReport(const std::string& path, mode_t privateMode)
{
    char mode[8];
    std::snprintf(mode, sizeof mode, "%03o", static_cast<unsigned>(privateMode));
    return "others could read " + path + "; it is now private (" + mode + ")";
}

// `status` is that of `fd`.
Privacy tighten(int fd, const struct stat& status, const std::string& path, mode_t privateMode,
                std::string& report)
{
    if ((status.st_mode & 077) == 0) {
        return Privacy::Private;
    }
    if (fchmod(fd, privateMode) != 0) {
        report = systemError("others can read, and cannot make private,", path);
        return Privacy::Failed;
    }
    report = madePrivateReport(path, privateMode);
    return Privacy::MadePrivate;
}

} // namespace

Privacy keepPrivate(int fd, const std::string& path, mode_t privateMode, std::string& report)
{
    struct stat status
    {
    };
    if (fstat(fd, &status) != 0) {
        report = systemError("cannot check", path);
        return Privacy::Failed;
    }
    return tighten(fd, status, path, privateMode, report);
}

Privacy keepFilePrivate(const std::string& path, std::string& report)
{
    // Opened for reading only, so that nothing in it can change; non-blocking,
    // so that a pipe put in its place does not hold the caller up.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT) {
            return Privacy::Private;
        }
        report = systemError("cannot open", path);
        return Privacy::Failed;
    }
    const Privacy privacy = keepPrivate(fd, path, 0600, report);
    close(fd);
    return privacy;
}

} // namespace platform
