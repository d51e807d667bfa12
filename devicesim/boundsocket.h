#pragma once

#include <string>

// A socket of the given type (SOCK_STREAM, SOCK_DGRAM) bound to an IPv4 address and port, or -1 with
// the reason in error.
int openBoundSocket(const std::string& address, int port, int type, std::string& error);
