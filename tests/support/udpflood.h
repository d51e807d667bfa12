// A thread that sends datagrams to ports on 127.0.0.1 as fast as the socket takes them, or at a set rate,
// the way any host on the LAN can aim at the ports of a share.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

struct FloodTarget
{
    int port;
    std::vector<uint8_t> datagram;
};

// RTP version 2, payload type 26, the sequence number left 0: what a device's own stream would look like.
inline std::vector<uint8_t> rtpLikeDatagram()
{
    std::vector<uint8_t> datagram(200, 0x5A);
    datagram[0] = 0x80;
    datagram[1] = 26;
    return datagram;
}

// A receiver report with one report block (RFC 3550, 6.4.2), all zero: well-formed RTCP that oRTP takes in.
inline std::vector<uint8_t> rtcpReceiverReport()
{
    std::vector<uint8_t> report(32, 0);
    report[0] = 0x81; // version 2, one report block
    report[1] = 201;
    report[3] = 7; // length in 32-bit words, less one
    return report;
}

// Version 0 in the first two bits: neither RTP nor RTCP.
inline std::vector<uint8_t> junkDatagram()
{
    return std::vector<uint8_t>(100, 0x11);
}

class UdpFlood
{
public:
    // Sends the targets' datagrams in turn until count have gone out or stop() is called; paced to
    // packetsPerSecond unless that is 0.
    UdpFlood(std::vector<FloodTarget> targets, uint64_t count, uint64_t packetsPerSecond = 0)
        : targets_(std::move(targets))
    {
        if (targets_.empty())
            throw std::invalid_argument("nothing to flood");
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0)
            throw std::runtime_error("cannot open a UDP socket to flood from");
        thread_ = std::thread([this, count, packetsPerSecond] { run(count, packetsPerSecond); });
    }
    ~UdpFlood()
    {
        stop();
        close(fd_);
    }
    UdpFlood(const UdpFlood&) = delete;
    UdpFlood& operator=(const UdpFlood&) = delete;

    bool running() const { return !finished_; }
    uint64_t sent() const { return sent_; }

    // Ends the flood and gives the number of datagrams sent.
    uint64_t stop()
    {
        stopping_ = true;
        if (thread_.joinable())
            thread_.join();
        return sent_;
    }

private:
    void run(uint64_t count, uint64_t packetsPerSecond)
    {
        const auto start = std::chrono::steady_clock::now();
        for (uint64_t index = 0; index < count && !stopping_; ++index) {
            if (packetsPerSecond != 0)
                std::this_thread::sleep_until(
                    start + std::chrono::nanoseconds(index * 1000000000 / packetsPerSecond));
            const FloodTarget& target = targets_[index % targets_.size()];
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            address.sin_port = htons(static_cast<uint16_t>(target.port));
            if (sendto(fd_, target.datagram.data(), target.datagram.size(), 0,
                       reinterpret_cast<const sockaddr*>(&address), sizeof address) > 0)
                ++sent_;
        }
        finished_ = true;
    }

    std::vector<FloodTarget> targets_;
    int fd_ = -1;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> finished_{false};
    std::atomic<uint64_t> sent_{0};
    std::thread thread_;
};
