#include "privatefile.h"

#include <systemerror.h>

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
    // One open both makes a missing file (or a link's missing target) and
    // finds an existing one, so that nothing can take its place between the
    // check and the change of mode. Read only, so that nothing in it can
    // change; non-blocking, so that a pipe there does not hold the caller up.
    // A folder (EISDIR) or a socket (ENXIO) is not opened at all.
    const int fd = open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0600);
    if (fd < 0) {
        return Privacy::NoFile;
    }
    struct stat status
    {
    };
    Privacy privacy = Privacy::NoFile;
    if (fstat(fd, &status) != 0) {
        report = systemError("cannot check", path);
        privacy = Privacy::Failed;
    } else if (S_ISREG(status.st_mode)) {
        privacy = tighten(fd, status, path, 0600, report);
    }
    close(fd);
    return privacy;
}

} // namespace platform
