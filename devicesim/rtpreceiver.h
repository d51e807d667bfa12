#pragma once

// The device's RTP side: a UDP socket that receives the client's RTP/JPEG
// packets on its own thread and reports each reassembled frame.

#include "rtpframes.h"

#include <atomic>
#include <functional>
#include <string>
#include <thread>

class RtpReceiver
{
public:
    using FrameHandler = std::function<void(const RtpJpegFrame&, const DecodedJpeg&)>;

    explicit RtpReceiver(FrameHandler handler);
    ~RtpReceiver();
    RtpReceiver(const RtpReceiver&) = delete;
    RtpReceiver& operator=(const RtpReceiver&) = delete;

    // Binds the UDP socket to address:port and starts the thread. False with
    // `error` set when the socket cannot be bound.
    bool start(const std::string& address, int port, std::string& error);
    void stop();

private:
    void run();

    FrameHandler handler;
    int socketFd = -1;
    std::atomic<bool> running{false};
    std::thread thread;
};
