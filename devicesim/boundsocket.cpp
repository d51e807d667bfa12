/*
 * Turns an IPv4 address in text and a port into a socket bound to them. On any failed step it
 * closes what it opened and returns -1, with the reason in error.
 */
#include "boundsocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

int openBoundSocket(const std::string& address, int port, int type, std::string& error)
{
    sockaddr_in local{};
    local.sin_family = AF_INET;
    // The port is cut to 16 bits, so 70000 binds port 4464.
    local.sin_port = htons(std::uint16_t(port));
    if (inet_pton(AF_INET, address.c_str(), &local.sin_addr) != 1) {
        error = "not an IPv4 address: " + address;
        return -1;
    }
    // The descriptor is not passed on across exec.
    const int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::strerror(errno);
        return -1;
    }
    // A device restarted by the next test case takes its ports back at once.
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        error = std::strerror(errno);
        close(fd);
        return -1;
    }
    return fd;
}
