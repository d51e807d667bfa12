// sendJpegFrame of desktop-like JPEGs to a loopback receiver, beside a plain sendto loop that sends the very
// same 1412-byte datagrams (the floor that the RTP path can reach).
#include "PelmRtp.h"

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Rgb
{
    uint8_t r, g, b;
};

class Picture
{
public:
    Picture(int width, int height) : width_(width), height_(height), pixels_(size_t(width) * height * 3) {}

    void fill(int x0, int y0, int w, int h, Rgb colour)
    {
        for (int y = std::max(0, y0); y < std::min(height_, y0 + h); ++y)
            for (int x = std::max(0, x0); x < std::min(width_, x0 + w); ++x)
                set(x, y, colour);
    }
    void set(int x, int y, Rgb colour)
    {
        uint8_t* p = &pixels_[(size_t(y) * width_ + x) * 3];
        p[0] = colour.r;
        p[1] = colour.g;
        p[2] = colour.b;
    }
    int width() const { return width_; }
    int height() const { return height_; }
    const uint8_t* data() const { return pixels_.data(); }

private:
    int width_, height_;
    std::vector<uint8_t> pixels_;
};

// A wallpaper gradient, a task bar, and windows with title bars: text pages and a photo-like pane.
// textWindows sets how busy the desktop is, and with it the JPEG's size.
Picture desktopPicture(int width, int height, int textWindows)
{
    Picture picture(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            picture.set(x, y, Rgb{uint8_t(20 + x * 40 / width), uint8_t(60 + y * 80 / height), 150});
    picture.fill(0, height - 32, width, 32, Rgb{40, 40, 48});

    std::mt19937 random(7);
    for (int w = 0; w < textWindows; ++w) {
        const int x0 = int(random() % (width / 2)), y0 = int(random() % (height / 2));
        const int ww = width / 3 + int(random() % (width / 3)),
                  wh = height / 3 + int(random() % (height / 3));
        picture.fill(x0, y0, ww, 24, Rgb{30, 90, 200});
        picture.fill(x0, y0 + 24, ww, wh, Rgb{250, 250, 250});
        // Lines of glyph-sized dark marks with gaps between words.
        for (int line = y0 + 32; line + 10 < y0 + wh; line += 16)
            for (int x = x0 + 8; x + 6 < x0 + ww - 8; x += 7)
                if (random() % 6 != 0)
                    for (int gy = 0; gy < 10; ++gy)
                        for (int gx = 0; gx < 5; ++gx)
                            if (random() % 3 == 0 && line + gy < height && x + gx < width)
                                picture.set(x + gx, line + gy, Rgb{20, 20, 20});
    }
    const int px = width / 2, py = height / 4, pw = width / 3, ph = height / 3;
    for (int y = py; y < std::min(height, py + ph); ++y)
        for (int x = px; x < std::min(width, px + pw); ++x) {
            const int noise = int(random() % 24);
            picture.set(x, y,
                        Rgb{uint8_t(100 + (x - px) / 4 + noise), uint8_t(80 + (y - py) / 3 + noise),
                            uint8_t(60 + noise)});
        }
    return picture;
}

std::vector<uint8_t> encodeJpeg(const Picture& picture, int quality)
{
    tjhandle compressor = tjInitCompress();
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    if (tjCompress2(compressor, picture.data(), picture.width(), 0, picture.height(), TJPF_RGB, &jpeg, &size,
                    TJSAMP_420, quality, 0) != 0)
        throw std::runtime_error(tjGetErrorStr2(compressor));
    std::vector<uint8_t> bytes(jpeg, jpeg + size);
    tjFree(jpeg);
    tjDestroy(compressor);
    return bytes;
}

// The quality whose JPEG comes closest to the wanted size.
std::vector<uint8_t> jpegOfAbout(const Picture& picture, size_t wanted)
{
    std::vector<uint8_t> best;
    for (int quality = 10; quality <= 98; quality += 2) {
        auto jpeg = encodeJpeg(picture, quality);
        if (best.empty() ||
            std::labs(long(jpeg.size()) - long(wanted)) < std::labs(long(best.size()) - long(wanted)))
            best = std::move(jpeg);
    }
    return best;
}

sockaddr_in loopback(uint16_t port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

int boundUdpSocket(int receiveBuffer)
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in address = loopback(0);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("cannot bind on 127.0.0.1");
    return fd;
}

uint16_t portOf(int fd)
{
    sockaddr_in address{};
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

// Drains a loopback socket on its own thread, as the device would.
class Receiver
{
public:
    Receiver() : fd_(boundUdpSocket(8 << 20)), thread_([this] { drain(); }) {}
    ~Receiver()
    {
        stop_ = true;
        thread_.join();
        close(fd_);
    }
    uint16_t port() const { return portOf(fd_); }

private:
    void drain()
    {
        uint8_t datagram[2048];
        pollfd waiting{fd_, POLLIN, 0};
        while (!stop_)
            if (poll(&waiting, 1, 50) > 0)
                while (recv(fd_, datagram, sizeof datagram, MSG_DONTWAIT) > 0) {
                }
    }

    int fd_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The datagrams that PelmRtp puts on the wire for one frame, caught on a socket of our own.
std::vector<std::vector<uint8_t>> datagramsOf(const std::vector<uint8_t>& jpeg)
{
    const int fd = boundUdpSocket(8 << 20);
    initRtp();
    _PelmRtpSession* session = initSession("127.0.0.1", 0, "127.0.0.1", portOf(fd), 5, 1);
    sendJpegFrame(session, jpeg.data(), int(jpeg.size()));
    exitSession(session);
    exitRtp();
    std::vector<std::vector<uint8_t>> datagrams;
    uint8_t datagram[2048];
    for (ssize_t size; (size = recv(fd, datagram, sizeof datagram, MSG_DONTWAIT)) > 0;)
        if (datagram[1] < 200 || datagram[1] > 204) // not RTCP
            datagrams.emplace_back(datagram, datagram + size);
    close(fd);
    return datagrams;
}

void reportPackets(benchmark::State& state, size_t packetsPerFrame, size_t jpegBytes)
{
    state.counters["packets/s"] =
        benchmark::Counter(double(packetsPerFrame * state.iterations()), benchmark::Counter::kIsRate);
    state.counters["packets/frame"] = double(packetsPerFrame);
    state.counters["jpeg_bytes"] = double(jpegBytes);
}

void sendThroughPelmRtp(benchmark::State& state, const std::vector<uint8_t>& jpeg, size_t packetsPerFrame)
{
    Receiver receiver;
    initRtp();
    _PelmRtpSession* session = initSession("127.0.0.1", 0, "127.0.0.1", receiver.port(), 5, 1);
    for (auto _ : state)
        benchmark::DoNotOptimize(sendJpegFrame(session, jpeg.data(), int(jpeg.size())));
    exitSession(session);
    exitRtp();
    reportPackets(state, packetsPerFrame, jpeg.size());
}

void sendWithPlainSendto(benchmark::State& state, const std::vector<std::vector<uint8_t>>& datagrams,
                         size_t jpegBytes)
{
    Receiver receiver;
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const sockaddr_in to = loopback(receiver.port());
    for (auto _ : state)
        for (const auto& datagram : datagrams)
            benchmark::DoNotOptimize(sendto(fd, datagram.data(), datagram.size(), 0,
                                            reinterpret_cast<const sockaddr*>(&to), sizeof to));
    close(fd);
    reportPackets(state, datagrams.size(), jpegBytes);
}

void registerFrame(const std::string& name, const std::vector<uint8_t>& jpeg)
{
    const auto datagrams = datagramsOf(jpeg);
    benchmark::RegisterBenchmark(
        ("sendJpegFrame/" + name).c_str(),
        [jpeg, count = datagrams.size()](auto& state) { sendThroughPelmRtp(state, jpeg, count); })
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark(
        ("plainSendto/" + name).c_str(),
        [datagrams, size = jpeg.size()](auto& state) { sendWithPlainSendto(state, datagrams, size); })
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime();
}

} // namespace

int main(int argc, char** argv)
{
    registerFrame("desktop_60KB", jpegOfAbout(desktopPicture(1024, 768, 1), 60 * 1024));
    registerFrame("desktop_250KB", jpegOfAbout(desktopPicture(1280, 720, 12), 250 * 1024));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
