#include "keyfile.h"

#include <privatefile.h>
#include <systemerror.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace secretstore {

using platform::systemError;

namespace {

std::string homeFolder()
{
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] != '\0') {
        return home;
    }
    const passwd* entry = getpwuid(geteuid());
    return entry != nullptr && entry->pw_dir != nullptr ? entry->pw_dir : "";
}

// The XDG rule: a relative XDG_DATA_HOME is to be ignored.
std::string dataHome()
{
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg != nullptr && xdg[0] == '/') {
        return xdg;
    }
    return homeFolder() + "/.local/share";
}

std::string keyFolder()
{
    return dataHome() + "/deskshare";
}

// A file or folder that others could reach and that is made private is told
// in a line on the standard error; one that cannot be is an error.
bool keepPrivateAndTell(int fd, const std::string& path, mode_t privateMode, std::string& error)
{
    std::string report;
    const platform::Privacy privacy = platform::keepPrivate(fd, path, privateMode, report);
    if (privacy == platform::Privacy::Failed) {
        error = report;
        return false;
    }
    if (privacy == platform::Privacy::MadePrivate) {
        std::fprintf(stderr, "deskshare: %s\n", report.c_str());
    }
    return true;
}

bool keepFolderPrivate(const std::string& folder, std::string& error)
{
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        error = systemError("cannot open folder", folder);
        return false;
    }
    const bool kept = keepPrivateAndTell(fd, folder, 0700, error);
    close(fd);
    return kept;
}

// Like mkdir -p; folders made here are the user's alone.
bool makeFolders(const std::string& path, std::string& error)
{
    for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string part = path.substr(0, slash);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            error = systemError("cannot create folder", part);
            return false;
        }
        if (slash == std::string::npos) {
            return true;
        }
    }
}

bool writeAll(int fd, const unsigned char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t written = write(fd, data, size);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

bool readAll(int fd, unsigned char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t got = read(fd, data, size);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return false;
        }
        data += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

// Writes the key into a new private file next to the key file; returns its path, empty on failure.
std::string writeTemporaryKey(const std::string& folder, const SecretKey& key, std::string& error)
{
    std::string path = folder + "/.profile.key.XXXXXX";
    const int fd = mkostemp(path.data(), O_CLOEXEC); // O_EXCL, mode 0600
    if (fd < 0) {
        error = systemError("cannot create key file in", folder);
        return {};
    }
    const bool written = writeAll(fd, key.bytes.data(), key.bytes.size()) && fsync(fd) == 0;
    if (!written) {
        error = systemError("cannot write key file", path);
    }
    close(fd);
    if (!written) {
        unlink(path.c_str());
        return {};
    }
    return path;
}

} // namespace

std::string keyFilePath()
{
    return keyFolder() + "/profile.key";
}

KeyLookup readKeyFile(SecretKey& key, std::string& error)
{
    const std::string path = keyFilePath();
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR) {
            return KeyLookup::Missing;
        }
        error = systemError("cannot open key file", path);
        return KeyLookup::Failed;
    }
    // Checked before tightening, so that a folder in its place keeps its mode.
    struct stat status
    {
    };
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        close(fd);
        error = "damaged key file " + path;
        return KeyLookup::Failed;
    }
    if (!keepFolderPrivate(keyFolder(), error) || !keepPrivateAndTell(fd, path, 0600, error)) {
        close(fd);
        return KeyLookup::Failed;
    }
    const bool wellFormed = status.st_size == static_cast<off_t>(key.bytes.size()) &&
                            readAll(fd, key.bytes.data(), key.bytes.size());
    close(fd);
    if (!wellFormed) {
        error = "damaged key file " + path;
        return KeyLookup::Failed;
    }
    return KeyLookup::Found;
}

bool createKeyFile(SecretKey& key, std::string& error)
{
    const std::string folder = keyFolder();
    if (!makeFolders(folder, error) || !keepFolderPrivate(folder, error)) {
        return false;
    }
    const std::string temporary = writeTemporaryKey(folder, key, error);
    if (temporary.empty()) {
        return false;
    }
    // link() never replaces a file, so a key another process made first wins
    // and no reader ever sees a half-written key.
    const std::string path = keyFilePath();
    const bool linked = link(temporary.c_str(), path.c_str()) == 0;
    const int linkError = errno;
    unlink(temporary.c_str());
    if (linked) {
        return true;
    }
    if (linkError != EEXIST) {
        errno = linkError;
        error = systemError("cannot create key file", path);
        return false;
    }
    return readKeyFile(key, error) == KeyLookup::Found;
}

} // namespace secretstore
