/*
 * Reads the control scenario from command-line options and runs the device's control server and
 * RTP receiver on fixed ports, with SIGUSR2 wired to the control server's requestStop. Both
 * servers call back on their own threads. Each JSON line they give is parsed into an object and
 * handed to the recorder on the thread that owns the ShareSides object.
 */
#include "controlsides.h"

#include "recorder.h"

#include <QCommandLineParser>
#include <QJsonDocument>
#include <QJsonObject>

#include <csignal>
#include <sstream>

namespace {

constexpr int controlPort = 50000;
constexpr int rtpPort = 50001;

// Set by ShareSides::start once both ports are open. A signal handler gets no context, so it
// reaches the server through this pointer.
ControlServer* signalledServer = nullptr;

void onStopSignal(int)
{
    if (signalledServer)
        signalledServer->requestStop();
}

// accept, reject or none
bool readAnswer(const QCommandLineParser& parser, const QString& name, bool& answer, bool& accept,
                QString& error)
{
    // An option left unset keeps the scenario's default.
    if (!parser.isSet(name))
        return true;
    const QString value = parser.value(name);
    // accept sets both answer and accept true; reject sets answer true and accept false; none sets
    // both false.
    answer = value != QLatin1String("none");
    accept = value == QLatin1String("accept");
    if (value == QLatin1String("accept") || value == QLatin1String("reject") ||
        value == QLatin1String("none"))
        return true;
    error = QStringLiteral("--%1 is accept, reject or none").arg(name);
    return false;
}

bool readCount(const QCommandLineParser& parser, const QString& name, int& value, QString& error)
{
    if (!parser.isSet(name))
        return true;
    bool ok = false;
    // Non-numbers and negative numbers are refused, so "-5" and "abc" both fail.
    value = parser.value(name).toInt(&ok);
    if (ok && value >= 0)
        return true;
    error = QStringLiteral("--%1 needs a whole number of 0 or more").arg(name);
    return false;
}

bool readDetail(const QCommandLineParser& parser, std::array<std::uint8_t, 4>& detail, QString& error)
{
    const QString name = QStringLiteral("share-reject-detail");
    if (!parser.isSet(name))
        return true;
    const QStringList parts = parser.value(name).split(',');
    // "0,0,0,255" splits into four parts. Any other count, a non-number or a value above 255
    // fails, and the loop stops at the first bad part.
    bool ok = parts.size() == 4;
    for (int i = 0; ok && i < 4; ++i) {
        const uint byte = parts[i].toUInt(&ok);
        ok = ok && byte <= 255;
        detail[std::size_t(i)] = std::uint8_t(byte);
    }
    if (!ok)
        error = QStringLiteral("--%1 takes four bytes, e.g. 0,0,0,255").arg(name);
    return ok;
}

std::string describeFrame(const RtpJpegFrame& frame, const DecodedJpeg& picture)
{
    std::ostringstream json;
    // One "frame" event per received RTP frame, giving both the decoded picture's size and the
    // frame's declared size.
    json << "{\"event\":\"frame\",\"width\":" << picture.width << ",\"height\":" << picture.height
         << ",\"decoded\":" << (picture.ok ? "true" : "false") << ",\"bytes\":" << frame.jpeg.size()
         << ",\"packets\":" << frame.packets << ",\"whole\":" << (frame.whole ? "true" : "false")
         << ",\"endsWithEoi\":" << (frame.endsWithEoi ? "true" : "false") << ",\"ssrc\":" << frame.ssrc
         << ",\"payloadType\":" << frame.payloadType << ",\"declaredWidth\":" << frame.declaredWidth
         << ",\"declaredHeight\":" << frame.declaredHeight << "}";
    return json.str();
}

} // namespace

QList<QCommandLineOption> controlOptions()
{
    // Every option takes a value, named by the third field for the help text.
    return {
        {"connect-answer", "Answer to the control connect: accept, reject or none.", "answer"},
        {"share-answer", "Answer to a share request: accept, reject or none.", "answer"},
        {"share-reject-detail", "The four detail bytes of a share rejection, e.g. 0,0,0,255.", "bytes"},
        {"stop-answer", "Answer to a stop: accept or none.", "answer"},
        {"stop-answer-delay-ms", "Delay before the stop accept.", "ms"},
        {"frame-request-delay-ms", "Delay after a frame-sent before asking for the next frame.", "ms"},
        {"frame-rate", "Frames asked for per second at most (0: as fast as the client sends).", "fps"},
        {"stop-after-frames", "Ask the client to stop after this many frames (0: never).", "count"},
        {"share-answer-delay-ms", "Delay before the answer to a share request.", "ms"},
        {"close-after-frames", "Close the control connection after this many frames, once (0: never).",
         "count"},
        {"disconnect-after-frames", "Send MSG_DISCONNECT and close after this many frames, once (0: never).",
         "count"},
        {"stall-after-frames",
         "Stop reading the control connection after this many frames and keep asking, once (0: never).",
         "count"},
    };
}

bool readControlScenario(const QCommandLineParser& parser, ControlScenario& scenario, QString& error)
{
    bool stopAccepted = true;
    // The chain stops at the first bad option, so error describes only that one.
    return readAnswer(parser, "connect-answer", scenario.answerConnect, scenario.acceptConnect, error) &&
           readAnswer(parser, "share-answer", scenario.answerShare, scenario.acceptShare, error) &&
           readDetail(parser, scenario.shareRejectDetail, error) &&
           readAnswer(parser, "stop-answer", scenario.answerStop, stopAccepted, error) &&
           readCount(parser, "stop-answer-delay-ms", scenario.stopAnswerDelayMs, error) &&
           readCount(parser, "frame-request-delay-ms", scenario.frameRequestDelayMs, error) &&
           readCount(parser, "frame-rate", scenario.frameRate, error) &&
           readCount(parser, "stop-after-frames", scenario.stopAfterFrames, error) &&
           readCount(parser, "share-answer-delay-ms", scenario.shareAnswerDelayMs, error) &&
           readCount(parser, "close-after-frames", scenario.closeAfterFrames, error) &&
           readCount(parser, "disconnect-after-frames", scenario.disconnectAfterFrames, error) &&
           readCount(parser, "stall-after-frames", scenario.stallAfterFrames, error);
}

ShareSides::ShareSides(const QHostAddress& deviceAddress, const ControlScenario& scenario, Recorder& record)
    : address(deviceAddress), recorder(record),
      control(scenario, [this](const std::string& json) { recordLater("control", json); }),
      rtp([this](const RtpJpegFrame& frame, const DecodedJpeg& picture) {
          recordLater("rtp", describeFrame(frame, picture));
      })
{
}

bool ShareSides::start(QString& error)
{
    const std::string host = address.toString().toStdString();
    std::string why;
    // The RTP receiver starts only once the control server has started; why holds the message of
    // whichever one failed.
    if (!control.start(host, controlPort, why) || !rtp.start(host, rtpPort, why)) {
        error = QString::fromStdString(why);
        return false;
    }
    // The handler is installed only after both ports are open.
    signalledServer = &control;
    std::signal(SIGUSR2, onStopSignal);
    return true;
}

void ShareSides::recordLater(const QString& side, const std::string& json)
{
    // Parsed on the calling thread. The object is captured by value, so the queued call shares
    // nothing with that thread.
    const QJsonObject entry = QJsonDocument::fromJson(QByteArray::fromStdString(json)).object();
    // A queued call runs the lambda from this object's event loop, on the thread the object lives
    // in, which is where the recorder is used.
    QMetaObject::invokeMethod(
        this, [this, side, entry] { recorder.record(side, entry); }, Qt::QueuedConnection);
}
