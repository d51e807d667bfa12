/*
 * Binds a UDP socket and runs a worker thread that polls it with a 100 ms timeout, so that stop()
 * can end the thread by clearing running. Each datagram goes to one assembler owned by that
 * thread. Every finished frame, together with its decode result, is passed to the handler on that
 * thread.
 */
#include "rtpreceiver.h"

#include "boundsocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

RtpReceiver::RtpReceiver(FrameHandler frameHandler) : handler(std::move(frameHandler)) {}

RtpReceiver::~RtpReceiver()
{
    stop();
}

bool RtpReceiver::start(const std::string& address, int port, std::string& error)
{
    socketFd = openBoundSocket(address, port, SOCK_DGRAM, error);
    if (socketFd < 0)
        return false;
    // A frame arrives as a burst of packets; room for a few large frames.
    const int bufferBytes = 4 << 20;
    setsockopt(socketFd, SOL_SOCKET, SO_RCVBUF, &bufferBytes, sizeof bufferBytes);
    running = true;
    thread = std::thread(&RtpReceiver::run, this);
    return true;
}

void RtpReceiver::stop()
{
    if (!thread.joinable())
        return;
    // The thread sees running cleared within one poll timeout, and the socket is closed only after
    // the join.
    running = false;
    thread.join();
    close(socketFd);
    socketFd = -1;
}

void RtpReceiver::run()
{
    RtpJpegAssembler assembler;
    std::vector<std::uint8_t> datagram(65536);
    while (running) {
        pollfd waitFor{socketFd, POLLIN, 0};
        if (poll(&waitFor, 1, 100) <= 0)
            continue;
        const ssize_t n = recv(socketFd, datagram.data(), datagram.size(), 0);
        if (n <= 0)
            continue;
        if (auto frame = assembler.push(datagram.data(), std::size_t(n)))
            handler(*frame, decodeJpeg(frame->jpeg));
    }
}
