#pragma once

#include <string>

namespace platform {

// "<what> <path>: <the system's text for errno>", for a call on `path` that
// has just failed; errno is read, not changed.
std::string systemError(const std::string& what, const std::string& path);

} // namespace platform
