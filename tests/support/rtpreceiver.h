// A UDP socket on 127.0.0.1 that collects the RTP packets sent to it.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <byteorder/byteorder.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

// Holds the fixed 12-byte RTP header fields of one datagram, its full size, and every byte after
// that header as payload.
struct RtpPacket
{
    size_t size = 0;
    uint8_t version = 0;
    bool marker = false;
    uint8_t payloadType = 0;
    uint16_t sequence = 0;
    uint32_t timestamp = 0;
    uint32_t ssrc = 0;
    std::vector<uint8_t> payload;
};

class RtpReceiver
{
public:
    // Binds to port 0 on loopback so the kernel picks a free port, then reads that port back with
    // getsockname. It throws when the socket, the bind or the lookup fails.
    RtpReceiver()
    {
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // Asks for an 8 MiB receive buffer (8 << 20) so that bursts sent between two take() calls
        // queue instead of being dropped. The kernel may grant less.
        const int bufferSize = 8 << 20;
        setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &bufferSize, sizeof bufferSize);
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("cannot bind a UDP socket on 127.0.0.1");
        port_ = ntohs(address.sin_port);
    }
    ~RtpReceiver() { close(fd_); }
    RtpReceiver(const RtpReceiver&) = delete;
    RtpReceiver& operator=(const RtpReceiver&) = delete;

    int port() const { return port_; }

    // Every RTP packet queued so far. Loopback queues a datagram during its sendto, so nothing is on its way
    // once the sender has returned. RTCP that another test's session sends to this port is skipped.
    std::vector<RtpPacket> take()
    {
        std::vector<RtpPacket> packets;
        uint8_t datagram[65536];
        for (;;) {
            // MSG_DONTWAIT makes recv fail once the queue is empty, which ends the loop instead of
            // blocking.
            const ssize_t size = recv(fd_, datagram, sizeof datagram, MSG_DONTWAIT);
            if (size < 0)
                return packets;
            // Datagrams shorter than the fixed RTP header are dropped.
            if (size >= 12 && !isRtcp(datagram))
                packets.push_back(parse(datagram, static_cast<size_t>(size)));
        }
    }

private:
    // Second-byte values 200 to 204 are the RTCP packet types of RFC 3550: SR, RR, SDES, BYE and
    // APP.
    static bool isRtcp(const uint8_t* datagram) { return datagram[1] >= 200 && datagram[1] <= 204; }

    static RtpPacket parse(const uint8_t* datagram, size_t size)
    {
        RtpPacket packet;
        packet.size = size;
        // The version is the top two bits of the first byte. The marker is the top bit of the
        // second byte and the payload type its low seven bits. Sequence, timestamp and SSRC are
        // read big-endian.
        packet.version = datagram[0] >> 6;
        packet.marker = (datagram[1] & 0x80) != 0;
        packet.payloadType = datagram[1] & 0x7F;
        packet.sequence = getU16be(datagram + 2);
        packet.timestamp = getU32be(datagram + 4);
        packet.ssrc = getU32be(datagram + 8);
        packet.payload.assign(datagram + 12, datagram + size);
        return packet;
    }

    int fd_ = -1;
    int port_ = 0;
};
