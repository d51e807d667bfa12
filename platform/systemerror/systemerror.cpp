/*
 * Builds an error message from a label, a path and errno's current text.
 */
#include "systemerror.h"

#include <cerrno>
#include <cstring>

namespace platform {

std::string systemError(const std::string& what, const std::string& path)
{
    return what + " " + path + ": " + std::strerror(errno);
}

} // namespace platform
