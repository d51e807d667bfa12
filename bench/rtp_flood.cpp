// A share under a UDP flood: frames go out through PelmRtp to a loopback receiver while another thread
// floods the session's RTP port and the RTCP port that oRTP opens. Prints the datagrams sent, the frames
// that arrived whole, the resident memory before, during and after, and the lines that reached the
// standard output (the library's "ssrc" line is one).
#include "PelmRtp.h"
#include "PelmRtpSession.h"
#include "outputcapture.h"
#include "processstatus.h"
#include "rtpreceiver.h"
#include "udpflood.h"

#include <ortp/ortp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Options
{
    double seconds = 20;
    uint64_t packetsPerSecond = 160000;
    bool junk = false;
    int framesPerSecond = 30;
    size_t jpegBytes = 60000;
};

Options parse(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : "0";
        if (arg == "--seconds")
            options.seconds = std::stod(value), ++i;
        else if (arg == "--rate")
            options.packetsPerSecond = std::stoull(value), ++i;
        else if (arg == "--fps")
            options.framesPerSecond = std::max(1, std::stoi(value)), ++i;
        else if (arg == "--jpeg-bytes")
            options.jpegBytes = std::max<size_t>(1, std::stoul(value)), ++i;
        else if (arg == "--junk")
            options.junk = true;
        else
            throw std::runtime_error(
                "usage: bench_rtp_flood [--seconds S] [--rate PACKETS_PER_SECOND] [--fps F] "
                "[--jpeg-bytes N] [--junk]");
    }
    return options;
}

double residentMb()
{
    return double(residentKiB()) / 1024;
}

bool arrivedWhole(const std::vector<RtpPacket>& packets, const std::vector<uint8_t>& jpeg)
{
    constexpr size_t kJpegHeader = 8;
    std::vector<uint8_t> carried;
    for (const RtpPacket& packet : packets)
        if (packet.payload.size() > kJpegHeader)
            carried.insert(carried.end(), packet.payload.begin() + kJpegHeader, packet.payload.end());
    return !packets.empty() && packets.back().marker && carried.size() >= jpeg.size() &&
           std::equal(jpeg.begin(), jpeg.end(), carried.begin());
}

} // namespace

int main(int argc, char** argv)
try {
    const Options options = parse(argc, argv);
    const OutputCapture output(stdout);
    if (!output.capturing())
        throw std::runtime_error("cannot capture the standard output");
    RtpReceiver receiver;
    std::vector<uint8_t> jpeg(options.jpegBytes);
    for (size_t i = 0; i < jpeg.size(); ++i)
        jpeg[i] = static_cast<uint8_t>(1 + i % 251);

    initRtp();
    _PelmRtpSession* session = initSession("127.0.0.1", 0, "127.0.0.1", receiver.port(), 5, 0);
    const int rtpPort = rtp_session_get_local_port(session->ortpSession);
    const int rtcpPort = rtp_session_get_local_rtcp_port(session->ortpSession);
    const double before = residentMb();
    const auto packets = static_cast<uint64_t>(options.seconds * options.packetsPerSecond);
    std::fprintf(stderr, "flood: %s datagrams at %llu a second for %.1f s to RTP port %d and RTCP port %d\n",
                 options.junk ? "junk" : "RTP and RTCP",
                 static_cast<unsigned long long>(options.packetsPerSecond), options.seconds, rtpPort,
                 rtcpPort);

    UdpFlood flood({{rtpPort, options.junk ? junkDatagram() : rtpLikeDatagram()},
                    {rtcpPort, options.junk ? junkDatagram() : rtcpReceiverReport()}},
                   packets, options.packetsPerSecond);
    const auto start = std::chrono::steady_clock::now();
    const auto frameInterval = std::chrono::microseconds(1000000 / options.framesPerSecond);
    uint64_t framesSent = 0;
    uint64_t framesWhole = 0;
    double peak = before;
    while (flood.running()) {
        std::this_thread::sleep_until(start + framesSent * frameInterval);
        sendJpegFrame(session, jpeg.data(), static_cast<int>(jpeg.size()));
        ++framesSent;
        framesWhole += arrivedWhole(receiver.take(), jpeg);
        peak = std::max(peak, residentMb());
        if (framesSent % options.framesPerSecond == 0)
            std::fprintf(stderr, "  %5.1f s: %llu frames sent, resident %.1f MB\n",
                         std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
                         static_cast<unsigned long long>(framesSent), residentMb());
    }
    const uint64_t sent = flood.stop();
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double after = residentMb();
    sendJpegFrame(session, jpeg.data(), static_cast<int>(jpeg.size()));
    const bool lastWhole = arrivedWhole(receiver.take(), jpeg);
    exitSession(session);
    exitRtp();
    const double afterExit = residentMb();

    std::fprintf(stderr, "datagrams sent: %llu in %.1f s\n", static_cast<unsigned long long>(sent), elapsed);
    std::fprintf(stderr, "frames: %llu sent during the flood, %llu arrived whole; the frame after it %s\n",
                 static_cast<unsigned long long>(framesSent), static_cast<unsigned long long>(framesWhole),
                 lastWhole ? "arrived whole" : "did not arrive whole");
    std::fprintf(
        stderr,
        "resident memory: %.1f MB before, %.1f MB at the end (peak %.1f MB), %.1f MB after exitSession\n",
        before, after, peak, afterExit);
    reportStandardOutput(output.text());
    return lastWhole && framesWhole == framesSent ? 0 : 1;
} catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 2;
}
