#include "httpside.h"

#include "recorder.h"

#include <QJsonObject>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

#include <atomic>

namespace {

std::atomic<bool> keepAlivesSilenced{false};

// A request head larger than this is no client of ours; the connection is dropped.
constexpr int maxRequestHead = 64 * 1024;

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 400:
        return "Bad Request";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    default:
        return "Status";
    }
}

QByteArray response(int status, const QByteArray& contentType, const QByteArray& body)
{
    QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
    if (!body.isEmpty())
        head += "Content-Type: " + contentType + "\r\n";
    head += "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n";
    return head + body;
}

constexpr int deepReplyLevels = 100000;
constexpr qint64 hugeReplyBytes = 100 * 1024 * 1024;

// Writes a hostile reply's body as the socket takes it: a little ahead of the
// peer at full speed, or one byte every 100 ms; each write one chunk when the
// body is chunked.
class BodyStream : public QObject
{
public:
    BodyStream(QTcpSocket* socket, const QByteArray& start, HostileReply kind)
        : QObject(socket), socket(socket), start(start),
          total(kind == HostileReply::Huge ? hugeReplyBytes : -1), chunked(kind == HostileReply::Chunked)
    {
        if (kind == HostileReply::Trickle) {
            auto* timer = new QTimer(this);
            connect(timer, &QTimer::timeout, this, [this] { write(1); });
            timer->start(100);
            return;
        }
        connect(socket, &QTcpSocket::bytesWritten, this, [this] { topUp(); });
        topUp();
    }

    qint64 sent = 0;

private:
    void topUp()
    {
        constexpr qint64 ahead = 1024 * 1024;
        while (socket->bytesToWrite() < ahead && (total < 0 || sent < total))
            write(64 * 1024);
    }

    void write(qint64 size)
    {
        if (total >= 0)
            size = qMin(size, total - sent);
        QByteArray chunk = start.mid(sent, size);
        chunk += QByteArray(size - chunk.size(), ' ');
        socket->write(chunked ? QByteArray::number(size, 16) + "\r\n" + chunk + "\r\n" : chunk);
        sent += size;
    }

    QTcpSocket* socket;
    QByteArray start;
    qint64 total; // -1: without end
    bool chunked;
};

QByteArray framing(HostileReply kind)
{
    switch (kind) {
    case HostileReply::Huge:
        return "Content-Length: " + QByteArray::number(hugeReplyBytes) + "\r\n";
    case HostileReply::Chunked:
        return "Transfer-Encoding: chunked\r\n";
    default:
        return "Connection: close\r\n";
    }
}

QString defaultFirmware(DeviceFamily family)
{
    // Supported versions: JSON main 01 child 08; XML main 02 child 99.
    return family == DeviceFamily::Krd ? QStringLiteral("V1.01.08") : QStringLiteral("MQS V 02.99.0024");
}

} // namespace

HttpSide::HttpSide(const Scenario& scenario, Recorder& recorder) : scenario(scenario), recorder(recorder)
{
    connect(&server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = server.nextPendingConnection()) {
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readRequests(socket); });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
}

bool HttpSide::listen(QString& error)
{
    if (server.listen(scenario.address, scenario.http.port))
        return true;
    error = QStringLiteral("HTTP port %1: %2").arg(scenario.http.port).arg(server.errorString());
    return false;
}

void HttpSide::silenceKeepAlives()
{
    keepAlivesSilenced = true;
}

void HttpSide::readRequests(QTcpSocket* socket)
{
    // Requests are GETs without a body: a head ends at the first blank line.
    for (;;) {
        const QByteArray buffered = socket->peek(socket->bytesAvailable());
        const int headEnd = buffered.indexOf("\r\n\r\n");
        if (headEnd < 0) {
            if (buffered.size() > maxRequestHead)
                socket->abort();
            return;
        }
        const QByteArray head = socket->read(headEnd + 4);
        const QList<QByteArray> requestLine = head.left(head.indexOf("\r\n")).split(' ');
        if (requestLine.size() != 3 || requestLine[0] != "GET") {
            socket->write(response(400, {}, {}));
            continue;
        }
        handleRequest(socket, requestLine[1]);
    }
}

void HttpSide::handleRequest(QTcpSocket* socket, const QByteArray& target)
{
    const DeviceRequest request = readDeviceRequest(
        target, scenario.http.formQuery ? QueryDecoding::FormData : QueryDecoding::WholeRest);
    const Answer answer = answerFor(request);

    QJsonObject entry{
        {"dialect", dialectName(request.dialect)},
        {"command", commandName(request.command)},
        {"document", request.document},
        {"target", QString::fromLatin1(target)},
        {"status", answer.status},
    };
    if (request.command == RequestCommand::Login)
        entry.insert("accessCode", request.accessCode);
    recorder.record(QStringLiteral("http"), entry);

    if (answer.status == 0)
        return; // held open and never answered
    sendAnswer(socket, request, answer);
}

void HttpSide::sendAnswer(QTcpSocket* socket, const DeviceRequest& request, Answer answer)
{
    const HostileReply hostile =
        answer.status == 200
            ? scenario.http.hostileReplies.value(commandName(request.command), HostileReply::None)
            : HostileReply::None;
    if (hostile == HostileReply::Deep)
        answer.body = deeplyNested(answer.body, request.dialect, deepReplyLevels);
    if (hostile != HostileReply::None && hostile != HostileReply::Deep) {
        streamAnswer(socket, request, answer, hostile);
        return;
    }
    const QByteArray bytes = response(answer.status, answer.contentType, answer.body);
    if (answer.delayMs <= 0) {
        socket->write(bytes);
        return;
    }
    QTimer::singleShot(answer.delayMs, socket, [socket, bytes] { socket->write(bytes); });
}

// The reply's own body first, then blanks: a client that read it all would
// find the real reply in it. What the device sent before the client closed
// the connection goes into the record.
void HttpSide::streamAnswer(QTcpSocket* socket, const DeviceRequest& request, const Answer& answer,
                            HostileReply kind)
{
    QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: " + answer.contentType + "\r\n" + framing(kind);
    socket->write(head + "\r\n");

    auto* stream = new BodyStream(socket, answer.body, kind);
    const QString command = QString::fromLatin1(commandName(request.command));
    connect(socket, &QTcpSocket::disconnected, this, [this, stream, command] {
        recorder.record(QStringLiteral("http"),
                        {{"stream", command}, {"closedAfterBytes", double(stream->sent)}});
    });
}

HttpSide::Answer HttpSide::answerFor(const DeviceRequest& request)
{
    if (request.dialect == RequestDialect::None)
        return {404, 0, {}, {}};
    if (!speaksDialect(request.dialect)) {
        const int delay = scenario.http.otherDelayMs;
        return {delay < 0 ? 0 : scenario.http.otherStatus, delay, {}, {}};
    }
    return answerInOwnDialect(request);
}

HttpSide::Answer HttpSide::answerInOwnDialect(const DeviceRequest& request)
{
    switch (request.command) {
    case RequestCommand::Login:
        return loginAnswer(request);
    case RequestCommand::FirmwareQuery: {
        const QString version = scenario.http.firmwareVersion.isEmpty() ? defaultFirmware(scenario.family)
                                                                        : scenario.http.firmwareVersion;
        const int delay = scenario.http.firmwareDelayMs;
        if (delay < 0)
            return {};
        return {200, delay, reply(xmlFirmwareReply(version), jsonFirmwareReply(version)), contentType()};
    }
    case RequestCommand::KeepAlive:
        if (!answersNextKeepAlive())
            return {};
        return {200, 0, reply(xmlCommandReply(request.command), jsonCommandReply(request.command)),
                contentType()};
    case RequestCommand::Logout:
        return {200, 0, reply(xmlCommandReply(request.command), jsonCommandReply(request.command)),
                contentType()};
    case RequestCommand::Unknown:
        break;
    }
    return {400, 0, {}, {}};
}

HttpSide::Answer HttpSide::loginAnswer(const DeviceRequest& request) const
{
    const HttpScenario& http = scenario.http;
    if (http.loginDelayMs < 0)
        return {};
    if (http.loginStatus != 200)
        return {http.loginStatus, http.loginDelayMs, {}, {}};

    // A KRD device receives the access code with every "&" written as "&amp;".
    QString expected = http.accessCode;
    if (scenario.family == DeviceFamily::Krd)
        expected.replace(QLatin1Char('&'), QLatin1String("&amp;"));
    const bool rightCode = request.accessCode == expected;
    const QString code = !rightCode                  ? QStringLiteral("100")
                         : http.resultCode.isEmpty() ? QStringLiteral("0")
                                                     : http.resultCode;
    const bool refused = code == QLatin1String("103") || code == QLatin1String("104");
    const QString session = rightCode && !refused ? http.sessionId : QString();
    return {200, http.loginDelayMs, reply(xmlLoginReply(code, session), jsonLoginReply(code, session)),
            contentType()};
}

bool HttpSide::answersNextKeepAlive()
{
    const QString& answers = scenario.http.keepAliveAnswers;
    const int index = qMin(keepAlivesReceived++, int(answers.size()) - 1);
    return !keepAlivesSilenced && answers.at(index) == QLatin1Char('y');
}

bool HttpSide::speaksDialect(RequestDialect dialect) const
{
    return (dialect == RequestDialect::Json) == (scenario.family == DeviceFamily::Krd);
}

QByteArray HttpSide::contentType() const
{
    return scenario.family == DeviceFamily::Krd ? "application/json" : "text/xml; charset=utf-8";
}

QByteArray HttpSide::reply(const QByteArray& xml, const QByteArray& json) const
{
    return scenario.family == DeviceFamily::Krd ? json : xml;
}
