// The cost of a shared frame on a busy desktop, run by capture-bench.sh, and a share under a UDP flood,
// run by rtp-flood.sh.
//
//   capture_bench --scene
//       Shows a photo-like picture on the left of the screen and waits.
//   capture_bench --xserver-pid PID --devicesim PATH --address A [--frames N]
//                 [--frame-rate FPS] [--share-only]
//       Times each step of the frame path (grab, scale, encode, RTP send) and
//       the straightforward Qt path, then a whole share of N frames from the
//       real main window to the simulated device, which asks for FPS frames a
//       second at most (its own default when not given): per frame, wall time
//       and CPU time of this client and of the X server, and the client's
//       resident memory before and after.
//   capture_bench --flood SECONDS [--flood-rate RATE] --devicesim PATH --address A [--frame-rate FPS]
//       A share from the real main window to the simulated device while the client's RTP and RTCP ports
//       are flooded, RATE datagrams a second (default 20000), with well-formed RTP and RTCP for SECONDS
//       and then with junk for SECONDS: the datagrams sent, the frames the device received, the client's
//       resident memory before and after, and the lines it printed on the standard output (all on the
//       standard error).

#include "capture.h"
#include "clientstate.h"
#include "framepath.h"
#include "mainwindow.h"

#include "PelmRtp.h"
#include "outputcapture.h"
#include "platform/windowsystem.h"
#include "processstatus.h"
#include "udpflood.h"
#include "udpports.h"

#include <QApplication>
#include <QBuffer>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QImageWriter>
#include <QJsonDocument>
#include <QJsonObject>
#include <QListView>
#include <QMap>
#include <QPainter>
#include <QPixmap>
#include <QProcess>
#include <QPushButton>
#include <QRandomGenerator>
#include <QScreen>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <set>
#include <vector>

namespace {

// ---- Measuring ----

double clientCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// Time the process has run on a CPU, from the scheduler's statistics (ns).
double processCpuMs(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/schedstat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    return file.readAll().split(' ').value(0).toDouble() / 1e6;
}

// CPU time of each thread of this process (ms), by thread id.
QMap<QString, double> threadCpuMs()
{
    QMap<QString, double> threads;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile name(tasks.filePath(tid + "/comm"));
        QFile stat(tasks.filePath(tid + "/schedstat"));
        if (!name.open(QIODevice::ReadOnly) || !stat.open(QIODevice::ReadOnly))
            continue;
        threads.insert(tid + " " + QString::fromUtf8(name.readAll().trimmed()),
                       stat.readAll().split(' ').value(0).toDouble() / 1e6);
    }
    return threads;
}

struct Cost
{
    double wallMs = 0;
    double clientMs = 0;
    double serverMs = 0;
};

class Meter
{
public:
    explicit Meter(qint64 xserverPid) : xserver(xserverPid) { restart(); }

    void restart()
    {
        clock.start();
        client0 = clientCpuMs();
        server0 = processCpuMs(xserver);
    }

    // The cost since the start, per frame.
    Cost perFrame(int frames) const
    {
        return {double(clock.nsecsElapsed()) / 1e6 / frames, (clientCpuMs() - client0) / frames,
                (processCpuMs(xserver) - server0) / frames};
    }

private:
    qint64 xserver;
    QElapsedTimer clock;
    double client0 = 0;
    double server0 = 0;
};

void printCost(const char* step, const Cost& cost)
{
    std::printf("%-34s %9.3f %11.3f %11.3f %11.3f\n", step, cost.wallMs, cost.clientMs, cost.serverMs,
                cost.clientMs + cost.serverMs);
}

Cost timeSteps(qint64 xserver, int frames, const std::function<void()>& step)
{
    step(); // the first frame sets up buffers and shared memory
    Meter meter(xserver);
    for (int i = 0; i < frames; ++i)
        step();
    return meter.perFrame(frames);
}

// ---- The scene ----

// Fractal value noise through a colour ramp with fine grain: the spectrum of
// a photograph, not the flat areas that JPEG makes small.
QImage photoLikePicture(QSize size)
{
    QImage picture(size, QImage::Format_RGB32);
    QRandomGenerator random(2435);
    constexpr int octaves = 7;
    std::vector<std::vector<float>> grids;
    for (int octave = 0; octave < octaves; ++octave) {
        std::vector<float> grid(std::size_t((4 << octave) + 2) * std::size_t((4 << octave) + 2));
        for (float& value : grid)
            value = float(random.generateDouble());
        grids.push_back(std::move(grid));
    }
    for (int y = 0; y < size.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(picture.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            float value = 0;
            float weight = 0.5f;
            for (int octave = 0; octave < octaves; ++octave) {
                const int cells = 4 << octave;
                const float gx = float(x) * cells / size.width();
                const float gy = float(y) * cells / size.height();
                const int ix = int(gx);
                const int iy = int(gy);
                const float fx = gx - ix;
                const float fy = gy - iy;
                const std::vector<float>& g = grids[std::size_t(octave)];
                const auto at = [&](int cx, int cy) { return g[std::size_t(cy * (cells + 2) + cx)]; };
                const float top = at(ix, iy) * (1 - fx) + at(ix + 1, iy) * fx;
                const float bottom = at(ix, iy + 1) * (1 - fx) + at(ix + 1, iy + 1) * fx;
                value += weight * (top * (1 - fy) + bottom * fy);
                weight *= 0.55f;
            }
            const float grain = float(random.bounded(24)) - 12;
            const auto channel = [&](float phase) {
                return std::clamp(int(128 + 110 * std::sin(value * 7 + phase) + grain), 0, 255);
            };
            row[x] = qRgb(channel(0.0f), channel(1.3f), channel(2.6f));
        }
    }
    return picture;
}

int runScene()
{
    QWidget photo;
    const QImage picture = photoLikePicture(QSize(1300, 1080));
    photo.setWindowTitle(QStringLiteral("photo"));
    photo.setGeometry(0, 0, picture.width(), picture.height());
    QPalette palette;
    palette.setBrush(QPalette::Window, QPixmap::fromImage(picture));
    photo.setPalette(palette);
    photo.setAutoFillBackground(true);
    photo.show();
    std::printf("scene ready\n");
    std::fflush(stdout);
    return qApp->exec();
}

// ---- The steps ----

// A UDP socket on loopback that takes the RTP packets and is never read.
int rtpSink(quint16& port)
{
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(fd, reinterpret_cast<sockaddr*>(&address), length);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    return fd;
}

void benchSteps(qint64 xserver, int frames)
{
    platform::ScreenGrabber grabber(platform::AlphaByte::AsServed);
    FrameScaler scaler;
    JpegEncoder encoder;
    QByteArray jpeg;
    const platform::PixelView desktop = grabber.grabDesktop();
    const QSize size = keepAspectSize(QSize(desktop.width, desktop.height),
                                      desktopFrameBox(QSize(desktop.width, desktop.height), false));
    std::printf("desktop %dx%d (shared memory: %s), frames %dx%d\n", desktop.width, desktop.height,
                grabber.usesSharedMemory() ? "yes" : "no", size.width(), size.height());
    std::printf("%-34s %9s %11s %11s %11s\n", "ms per frame", "wall", "client CPU", "X CPU", "CPU total");

    printCost("grab (XShm, whole desktop)", timeSteps(xserver, frames, [&] { grabber.grabDesktop(); }));
    printCost("scale (libyuv bilinear)",
              timeSteps(xserver, frames, [&] { scaler.scale(desktop, size, ScaleFilter::Smooth); }));
    const platform::PixelView scaled = scaler.scale(desktop, size, ScaleFilter::Smooth);
    printCost("encode (TurboJPEG 4:2:0 q75)",
              timeSteps(xserver, frames, [&] { encoder.encode(scaled, jpeg); }));
    const qsizetype jpegBytes = jpeg.size();

    quint16 port = 0;
    const int sink = rtpSink(port);
    initRtp();
    _PelmRtpSession* session = initSession("127.0.0.1", 0, "127.0.0.1", port, 5, 1);
    printCost("RTP send (PelmRtp)", timeSteps(xserver, frames, [&] {
                  sendJpegFrame(session, reinterpret_cast<const uint8_t*>(jpeg.constData()),
                                int(jpeg.size()));
              }));
    printCost("grab+scale+encode+send", timeSteps(xserver, frames, [&] {
                  const platform::PixelView grab = grabber.grabDesktop();
                  encoder.encode(scaler.scale(grab, size, ScaleFilter::Smooth), jpeg);
                  sendJpegFrame(session, reinterpret_cast<const uint8_t*>(jpeg.constData()),
                                int(jpeg.size()));
              }));
    exitSession(session);
    exitRtp();
    close(sink);

    QScreen* screen = QGuiApplication::primaryScreen();
    printCost("Qt path: grab+scale+QImageWriter", timeSteps(xserver, std::max(frames / 10, 10), [&] {
                  const QPixmap grab = screen->grabWindow(0);
                  const QPixmap smaller = grab.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
                  QByteArray bytes;
                  QBuffer buffer(&bytes);
                  buffer.open(QIODevice::WriteOnly);
                  smaller.save(&buffer, "jpg");
              }));
    std::printf("JPEG of a frame: %lld bytes\n", static_cast<long long>(jpegBytes));
}

// ---- The whole share ----

void writeProfile(const QString& address)
{
    QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("bench"));
    database.setDatabaseName(QDir::homePath() + QStringLiteral("/database_ZR.dat"));
    database.open();
    QSqlQuery query(database);
    query.exec(
        QStringLiteral("CREATE TABLE Room(p_id INTEGER PRIMARY KEY, title varchar(20), ip TEXT ,pw TEXT )"));
    query.prepare(QStringLiteral("INSERT INTO Room (title, ip, pw) VALUES ('bench', ?, '1234')"));
    query.addBindValue(address);
    query.exec();
    database.close();
}

// Reads the device's record as it grows, pairing each frame request the
// device sent with the frame-sent that followed.
class RecordReader
{
public:
    explicit RecordReader(const QString& path) : file(path) {}

    int framesSent() const { return sent; }
    // The frames the device reassembled from the RTP stream, and those of them whole and decoded.
    int framesReceived() const { return received; }
    int framesIntact() const { return intact; }
    // Mean over the pairs read since the last reset.
    double requestToSentMs() const { return pairs ? total / pairs : 0; }
    void resetMean() { total = 0, pairs = 0; }

    void readNew()
    {
        if (!file.isOpen() && !file.open(QIODevice::ReadOnly))
            return;
        while (!file.atEnd()) {
            const qint64 lineStart = file.pos();
            const QByteArray line = file.readLine();
            if (!line.endsWith('\n')) { // still being written
                file.seek(lineStart);
                return;
            }
            const QJsonObject entry = QJsonDocument::fromJson(line).object();
            const QString type = entry.value("type").toString();
            if (type == "MSG_FRAME_REQUEST" && entry.value("direction") == "sent") {
                requestedAt = entry.value("ms").toDouble();
            } else if (type == "MSG_FRAME_SENT") {
                ++sent;
                if (requestedAt >= 0) {
                    total += entry.value("ms").toDouble() - requestedAt;
                    ++pairs;
                }
                requestedAt = -1;
            } else if (entry.value("side") == "rtp" && entry.value("event") == "frame") {
                ++received;
                intact += entry.value("whole").toBool() && entry.value("decoded").toBool();
            }
        }
    }

private:
    QFile file;
    int sent = 0;
    int received = 0;
    int intact = 0;
    double requestedAt = -1;
    double total = 0;
    int pairs = 0;
};

// Runs the event loop (the client works in it) until `done` holds.
bool waitFor(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (done() || clock.elapsed() > timeoutMs)
            loop.quit();
    });
    poll.start(100);
    if (!done())
        loop.exec();
    return done();
}

// A share from the real main window to the simulated device, in a home folder of its own.
class LiveShare
{
public:
    explicit LiveShare(const QString& address) : reader(recordPath())
    {
        qputenv("HOME", home.path().toUtf8());
        writeProfile(address);
    }
    ~LiveShare()
    {
        device.terminate();
        device.waitForFinished(3000);
    }

    // Starts the device (an empty frameRate leaves it at its own pace), logs in, shares and lets some
    // frames go; false, with the reason on the standard error, when a step fails.
    bool start(const QString& devicesim, const QString& address, const QString& frameRate)
    {
        device.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QStringList deviceArgs{"--address", address, "--family", "mqs", "--record", recordPath()};
        if (!frameRate.isEmpty())
            deviceArgs << "--frame-rate" << frameRate;
        device.start(devicesim, deviceArgs);
        if (!device.waitForReadyRead(5000)) {
            std::fprintf(stderr, "the simulated device did not start\n");
            return false;
        }
        window = std::make_unique<MainWindow>();
        window->show();
        auto* profiles = window->findChild<QListView*>("listViewProfile");
        profiles->selectionModel()->select(profiles->model()->index(0, 0),
                                           QItemSelectionModel::ClearAndSelect);
        window->findChild<QPushButton*>("BtnLogin")->click();
        if (!waitFor([] { return loggedInUi; }, 10000)) {
            std::fprintf(stderr, "no login\n");
            return false;
        }
        window->findChild<QPushButton*>("BtnShare")->click();
        const int warmUp = 20;
        if (!waitFor([&] { return reader.readNew(), reader.framesSent() >= warmUp; }, 20000)) {
            std::fprintf(stderr, "the share did not start\n");
            return false;
        }
        return true;
    }

    void logout() { window->findChild<QPushButton*>("BtnLogout")->click(); }

    RecordReader& record() { return reader; }

private:
    QString recordPath() const { return home.filePath(QStringLiteral("record.jsonl")); }

    QTemporaryDir home;
    QProcess device;
    // Made in start(), after the constructor has written the profile file that the window reads.
    std::unique_ptr<MainWindow> window;
    RecordReader reader;
};

int benchShare(qint64 xserver, const QString& devicesim, const QString& address, const QString& frameRate,
               int frames)
{
    LiveShare share(address);
    if (!share.start(devicesim, address, frameRate))
        return 1;
    RecordReader& reader = share.record();
    const int framesBefore = reader.framesSent();
    reader.resetMean();
    const long rssBefore = residentKiB();
    const QMap<QString, double> threadsBefore = threadCpuMs();
    Meter meter(xserver);
    waitFor([&] { return reader.readNew(), reader.framesSent() >= framesBefore + frames; }, 600000);
    const int measured = reader.framesSent() - framesBefore;
    const Cost cost = meter.perFrame(measured);
    const QMap<QString, double> threadsAfter = threadCpuMs();
    const long rssAfter = residentKiB();
    share.logout();

    std::printf("\nwhole share, %d frames after %d to warm up:\n", measured, framesBefore);
    printCost("device's request-to-request cycle", cost);
    std::printf("request to frame-sent, as the device saw it: %.2f ms\n", reader.requestToSentMs());
    std::printf("client CPU by thread, ms per frame:");
    for (auto it = threadsAfter.begin(); it != threadsAfter.end(); ++it) {
        const double used = (it.value() - threadsBefore.value(it.key())) / measured;
        if (used >= 0.005)
            std::printf("  %s %.3f", qPrintable(it.key().section(' ', 1)), used);
    }
    std::printf("\n");
    std::printf("client RSS: %ld KiB before, %ld KiB after (%+ld KiB)\n", rssBefore, rssAfter,
                rssAfter - rssBefore);
    std::printf("RESULT client_cpu_per_frame_ms=%.3f xserver_cpu_per_frame_ms=%.3f\n", cost.clientMs,
                cost.serverMs);
    return 0;
}

// ---- The share under a flood ----

struct FloodKind
{
    const char* name;
    std::vector<uint8_t> (*toRtpPort)();
    std::vector<uint8_t> (*toRtcpPort)();
};

// Floods the RTP port of the client's share and the RTCP port that oRTP opened for it for `seconds` at `rate`
// datagrams a second while the share goes on, and prints what went out, what the device received, the
// client's memory and the lines it printed. False when no frame came or one was not whole.
bool floodShare(LiveShare& share, const OutputCapture& output, const FloodKind& kind, double seconds,
                uint64_t rate)
{
    share.record().readNew();
    const int receivedBefore = share.record().framesReceived();
    const int intactBefore = share.record().framesIntact();
    const size_t linesBefore = lineCount(output.text());
    const long rssBefore = residentKiB();
    // The share's sockets are this process's only UDP sockets: its RTP port and the RTCP port beside it.
    std::set<int> others = udpPortsOf();
    if (others.erase(rtpPort) != 1 || others.size() != 1) {
        std::fprintf(stderr, "the share's RTP and RTCP ports are not this process's UDP ports\n");
        return false;
    }
    const int ports[] = {rtpPort, *others.begin()};
    UdpFlood flood({{ports[0], kind.toRtpPort()}, {ports[1], kind.toRtcpPort()}},
                   static_cast<uint64_t>(seconds * double(rate)), rate);
    waitFor([&] { return !flood.running(); }, int(seconds * 1000) + 10000);
    const uint64_t sent = flood.stop();
    const long rssAfter = residentKiB();
    share.record().readNew();
    const int received = share.record().framesReceived() - receivedBefore;
    const int intact = share.record().framesIntact() - intactBefore;

    std::fprintf(stderr, "flood of %s at %llu a second for %.1f s to the client's ports %d and %d:\n",
                 kind.name, static_cast<unsigned long long>(rate), seconds, ports[0], ports[1]);
    std::fprintf(stderr, "  datagrams sent: %llu\n", static_cast<unsigned long long>(sent));
    std::fprintf(stderr, "  frames the device received: %d, %d of them whole and decoded\n", received,
                 intact);
    std::fprintf(stderr, "  client RSS: %ld KiB before, %ld KiB after (%+ld KiB)\n", rssBefore, rssAfter,
                 rssAfter - rssBefore);
    std::fprintf(stderr, "  lines the client printed on the standard output: %zu\n",
                 lineCount(output.text()) - linesBefore);
    return received > 0 && intact == received;
}

// A share flooded with well-formed RTP and RTCP, then with junk.
int benchFlood(const QString& devicesim, const QString& address, const QString& frameRate, double seconds,
               uint64_t rate)
{
    const OutputCapture output(stdout);
    if (!output.capturing()) {
        std::fprintf(stderr, "cannot capture the standard output\n");
        return 1;
    }
    LiveShare share(address);
    if (!share.start(devicesim, address, frameRate))
        return 1;
    bool whole = true;
    for (const FloodKind& kind : {FloodKind{"RTP and RTCP reports", rtpLikeDatagram, rtcpReceiverReport},
                                  FloodKind{"junk", junkDatagram, junkDatagram}})
        whole = floodShare(share, output, kind, seconds, rate) && whole;
    share.logout();
    std::fprintf(stderr, "client RSS after logout: %ld KiB\n", residentKiB());
    reportStandardOutput(output.text());
    return whole ? 0 : 1;
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOptions(
        {{"scene", "Show the picture and wait."},
         {"xserver-pid", "Process id of the X server.", "pid"},
         {"devicesim", "The simulated device program.", "path"},
         {"address", "The device's loopback address.", "address", "127.0.0.2"},
         {"frames", "Frames to measure.", "count", "1000"},
         {"frame-rate", "The device's frames a second at most (0: unpaced).", "fps"},
         {"share-only", "Skip the steps; measure the whole share alone."},
         {"flood", "Flood the share's ports instead, each kind of datagram for so long.", "seconds"},
         {"flood-rate", "Datagrams a second of the flood.", "count", "20000"}});
    parser.process(app);
    if (parser.isSet("scene"))
        return runScene();
    if (parser.isSet("flood"))
        return benchFlood(parser.value("devicesim"), parser.value("address"), parser.value("frame-rate"),
                          parser.value("flood").toDouble(), parser.value("flood-rate").toULongLong());
    const qint64 xserver = parser.value("xserver-pid").toLongLong();
    const int frames = parser.value("frames").toInt();
    if (!parser.isSet("share-only"))
        benchSteps(xserver, std::max(frames / 3, 30));
    std::fflush(stdout);
    return benchShare(xserver, parser.value("devicesim"), parser.value("address"), parser.value("frame-rate"),
                      frames);
}
