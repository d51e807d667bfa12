/*
 * Serves the simulated device's HTTP endpoint. Bytes from each accepted socket are cut into GET
 * request heads, and each head becomes a DeviceRequest that is recorded and then answered.
 * answerFor chooses the status and body, using speaksDialect, answerInOwnDialect and loginAnswer.
 * sendAnswer then sends that answer in one of four ways: as a plain reply (possibly delayed), as a
 * whole coded or cut reply from failingTransfer, or as an endless or oversized BodyStream. The
 * scenario's hostile reply for the command picks the way, and it applies only to 200 answers.
 * keepAlivesSilenced is shared by the whole process, while keepAlivesReceived counts keep-alives
 * across all connections of one HttpSide.
 */
#include "httpside.h"

#include "recorder.h"

#include <QJsonObject>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

#include <atomic>

#include <zlib.h>

namespace {

// An atomic bool, so the static silenceKeepAlives can set it from a signal handler while
// answersNextKeepAlive reads it on each keep-alive.
std::atomic<bool> keepAlivesSilenced{false};

// A request head larger than this is no client of ours; the connection is dropped.
constexpr int maxRequestHead = 64 * 1024;

// Only the statuses the simulator names get a real phrase. Any other, such as a scenario's login
// status 503, goes out as "503 Status".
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

// Content-Length is always written, so a client on a kept-alive connection can find where the
// reply ends. Content-Type is written only with a body; for example, response(404, {}, {}) gives
// the status line, "Content-Length: 0" and the blank line.
QByteArray response(int status, const QByteArray& contentType, const QByteArray& body)
{
    QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
    if (!body.isEmpty())
        head += "Content-Type: " + contentType + "\r\n";
    head += "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n";
    return head + body;
}

// These constants give the nesting levels for Deep, the Content-Length that Huge announces and
// sends, and the single chunk of GiantChunk (1 GiB; GiantChunk8 is eight times it). The last is
// the unpacked size of GzipBomb's body.
constexpr int deepReplyLevels = 100000;
constexpr qint64 hugeReplyBytes = 100 * 1024 * 1024;
constexpr qint64 giantChunkBytes = qint64(1) << 30;
constexpr qint64 gzipBombBytes = 64 * 1024 * 1024;

// How the bytes of a hostile stream are framed on the wire.
enum class StreamFraming
{
    Raw,          // as they are
    ChunkEach,    // each write one chunk
    OneByteChunks // each byte one chunk
};

// Writes a hostile stream as the socket takes it: a little ahead of the peer
// at full speed, or one byte every 100 ms. The stream is `start`, then
// `filler` bytes, up to `total` bytes (-1: without end), then `end`. `sent`
// counts the stream's own bytes, without the chunks' framing.
class BodyStream : public QObject
{
public:
    struct Shape
    {
        QByteArray start;
        qint64 total = -1;
        StreamFraming framing = StreamFraming::Raw;
        char filler = ' ';
        QByteArray end;
        bool trickle = false;
    };

    // With trickle set, a 100 ms timer writes one byte per tick whatever the socket holds;
    // otherwise every bytesWritten refills the buffer. The stream is a child of the socket, so it
    // and its timer go when the socket is deleted.
    BodyStream(QTcpSocket* socket, const Shape& shape) : QObject(socket), socket(socket), shape(shape)
    {
        if (shape.trickle) {
            auto* timer = new QTimer(this);
            connect(timer, &QTimer::timeout, this, [this] { write(1); });
            timer->start(100);
            return;
        }
        connect(socket, &QTcpSocket::bytesWritten, this, [this] { topUp(); });
        topUp();
    }

    // Public so that the disconnect handler in streamAnswer can record how far the stream got.
    qint64 sent = 0;

private:
    // A negative total means endless, so more() then stays true for as long as the socket lives.
    bool more() const { return shape.total < 0 || sent < shape.total; }

    // Keeps about 1 MiB queued in the socket by writing 64 KiB pieces until bytesToWrite reaches
    // that or the stream ends. This way an endless stream never holds more than roughly a MiB plus
    // one piece in memory.
    void topUp()
    {
        constexpr qint64 ahead = 1024 * 1024;
        while (socket->bytesToWrite() < ahead && more())
            write(64 * 1024);
    }

    // The piece is first cut to what total leaves, then taken from start while sent is still
    // inside it, and padded with filler. For example, a 10-byte start with sent 0 and size 65536
    // gives those 10 bytes followed by 65526 fillers. end is written once, after the piece that
    // makes more() false.
    void write(qint64 size)
    {
        if (!more())
            return;
        if (shape.total >= 0)
            size = qMin(size, shape.total - sent);
        QByteArray piece = sent < shape.start.size() ? shape.start.mid(sent, size) : QByteArray();
        piece += QByteArray(size - piece.size(), shape.filler);
        switch (shape.framing) {
        case StreamFraming::Raw:
            socket->write(piece);
            break;
        case StreamFraming::ChunkEach:
            // The chunk size is in hex, so a 65536-byte piece goes out as "10000", CRLF, the
            // piece, CRLF.
            socket->write(QByteArray::number(size, 16) + "\r\n" + piece + "\r\n");
            break;
        case StreamFraming::OneByteChunks: {
            QByteArray chunks;
            // Each byte becomes "1", CRLF, the byte, CRLF: six bytes on the wire for every byte of
            // the stream.
            chunks.reserve(piece.size() * 6);
            for (char byte : piece)
                chunks += QByteArray("1\r\n") + byte + "\r\n";
            socket->write(chunks);
            break;
        }
        }
        // Only payload bytes are counted here, never the chunk framing around them.
        sent += size;
        if (!more())
            socket->write(shape.end);
    }

    QTcpSocket* socket;
    Shape shape;
};

// The head's framing fields and the stream of a streamed hostile reply.
struct StreamedReply
{
    QByteArray framing;
    QByteArray afterHead; // the first bytes after the blank line, before the stream
    BodyStream::Shape stream;
};

// Maps a streamed hostile kind to its head fields and stream shape. Huge announces 100 MiB and
// sends exactly that. Chunked and TinyChunks stream chunks without end. The giant kinds put one
// chunk-size line announcing the whole size in afterHead, then send the raw bytes and finally the
// terminating zero chunk. EndlessChunkSize never finishes a chunk-size line. Trickle and the
// remaining kinds, such as Endless, stream raw bytes without end under Connection: close.
StreamedReply streamedReply(HostileReply kind, const QByteArray& body)
{
    StreamedReply reply;
    reply.stream.start = body;
    const QByteArray chunked = "Transfer-Encoding: chunked\r\n";
    switch (kind) {
    case HostileReply::Huge:
        reply.framing = "Content-Length: " + QByteArray::number(hugeReplyBytes) + "\r\n";
        reply.stream.total = hugeReplyBytes;
        break;
    case HostileReply::Chunked:
        reply.framing = chunked;
        reply.stream.framing = StreamFraming::ChunkEach;
        break;
    case HostileReply::GiantChunk:
    case HostileReply::GiantChunk8:
        reply.framing = chunked;
        reply.stream.total = kind == HostileReply::GiantChunk ? giantChunkBytes : 8 * giantChunkBytes;
        reply.afterHead = QByteArray::number(reply.stream.total, 16) + "\r\n";
        reply.stream.end = "\r\n0\r\n\r\n";
        break;
    case HostileReply::TinyChunks:
        reply.framing = chunked;
        reply.stream.framing = StreamFraming::OneByteChunks;
        break;
    case HostileReply::EndlessChunkSize:
        reply.framing = chunked;
        // With start cleared, the stream is only the digit 0 repeated, which makes one chunk-size
        // line that never ends.
        reply.stream.start.clear();
        reply.stream.filler = '0';
        break;
    case HostileReply::Trickle:
        reply.stream.trickle = true;
        reply.framing = "Connection: close\r\n";
        break;
    default:
        reply.framing = "Connection: close\r\n";
        break;
    }
    return reply;
}

// Compresses in a single call; MAX_WBITS + 16 selects the gzip wrapper. The output buffer is sized
// by deflateBound so that one Z_FINISH can complete, and it is then trimmed to total_out.
QByteArray gzipped(const QByteArray& data)
{
    z_stream stream{};
    deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, MAX_WBITS + 16, 9, Z_DEFAULT_STRATEGY);
    QByteArray out(int(deflateBound(&stream, uLong(data.size()))), Qt::Uninitialized);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    stream.avail_in = uInt(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = uInt(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(int(stream.total_out));
    deflateEnd(&stream);
    return out;
}

// A whole reply whose body is coded or cut as the hostile kind says; the
// connection is closed after a cut one.
QByteArray failingTransfer(HostileReply kind, const QByteArray& contentType, const QByteArray& body)
{
    // Short keeps the real Content-Length but sends only half the body, for example 400 announced
    // and 200 sent. Every other kind is labeled gzip and announces the size of the coded bytes.
    QByteArray coded = body;
    QByteArray fields = "Content-Type: " + contentType + "\r\n";
    qint64 announced = body.size();
    switch (kind) {
    case HostileReply::Short:
        coded = body.left(body.size() / 2);
        break;
    case HostileReply::BadGzip:
        // A gzip header, then a deflate block of the reserved type 3.
        coded = QByteArray("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03\x07", 11) + body;
        break;
    case HostileReply::Gzip:
        coded = gzipped(body);
        break;
    case HostileReply::GzipBomb:
        // The body is padded with blanks to 64 MiB before it is compressed, so a small answer
        // unpacks to that size.
        coded = gzipped(body + QByteArray(gzipBombBytes - body.size(), ' '));
        break;
    default:
        break;
    }
    if (kind != HostileReply::Short) {
        fields += "Content-Encoding: gzip\r\n";
        announced = coded.size();
    }
    return "HTTP/1.1 200 OK\r\n" + fields + "Content-Length: " + QByteArray::number(announced) + "\r\n\r\n" +
           coded;
}

QString defaultFirmware(DeviceFamily family)
{
    // Supported versions: JSON main 01 child 08; XML main 02 child 99.
    return family == DeviceFamily::Krd ? QStringLiteral("V1.01.08") : QStringLiteral("MQS V 02.99.0024");
}

} // namespace

// Each pending connection has its readyRead wired to readRequests, and each socket deletes itself
// once it disconnects.
HttpSide::HttpSide(const Scenario& scenario, Recorder& recorder) : scenario(scenario), recorder(recorder)
{
    connect(&server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = server.nextPendingConnection()) {
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readRequests(socket); });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
}

// Binds the scenario's address and HTTP port. On failure, error gets the port and Qt's reason.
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
        // The data is peeked rather than read, so a partial head stays buffered until the next
        // readyRead. The loop then goes on, because several pipelined heads may have arrived
        // together.
        const QByteArray buffered = socket->peek(socket->bytesAvailable());
        const int headEnd = buffered.indexOf("\r\n\r\n");
        if (headEnd < 0) {
            // If more than 64 KiB is buffered without a blank line, the connection is aborted, so
            // a head that never ends cannot grow the buffer without limit.
            if (buffered.size() > maxRequestHead)
                socket->abort();
            return;
        }
        const QByteArray head = socket->read(headEnd + 4);
        const QList<QByteArray> requestLine = head.left(head.indexOf("\r\n")).split(' ');
        // A malformed request line or a method other than GET gets a 400, and the loop moves on to
        // the next head on the same connection.
        if (requestLine.size() != 3 || requestLine[0] != "GET") {
            socket->write(response(400, {}, {}));
            continue;
        }
        handleRequest(socket, requestLine[1], head);
    }
}

void HttpSide::handleRequest(QTcpSocket* socket, const QByteArray& target, const QByteArray& head)
{
    // formQuery chooses how the query is decoded, either as form data or as the whole rest of the
    // target.
    const DeviceRequest request = readDeviceRequest(
        target, scenario.http.formQuery ? QueryDecoding::FormData : QueryDecoding::WholeRest);
    const Answer answer = answerFor(request);

    // Every request is recorded before any reply, including requests that will never be answered.
    // The access code is added only for a login.
    QJsonObject entry{
        {"dialect", dialectName(request.dialect)},
        {"command", commandName(request.command)},
        {"document", request.document},
        {"target", QString::fromLatin1(target)},
        {"head", QString::fromLatin1(head)},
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
    // Hostile kinds are looked up by command name and only for 200 answers, so a 404 or 400 always
    // goes out plain.
    const HostileReply hostile =
        answer.status == 200
            ? scenario.http.hostileReplies.value(commandName(request.command), HostileReply::None)
            : HostileReply::None;
    // Deep only rewrites the body; the result then goes out as a normal reply, delay included.
    if (hostile == HostileReply::Deep)
        answer.body = deeplyNested(answer.body, request.dialect, deepReplyLevels);
    switch (hostile) {
    case HostileReply::None:
    case HostileReply::Deep:
        break;
    case HostileReply::Short:
    case HostileReply::BadGzip:
    case HostileReply::Gzip:
    case HostileReply::GzipBomb:
        socket->write(failingTransfer(hostile, answer.contentType, answer.body));
        // Disconnecting after the write leaves the client with fewer bytes than Content-Length
        // announced. disconnectFromHost waits until the pending bytes have been written.
        if (hostile == HostileReply::Short)
            socket->disconnectFromHost();
        return;
    default:
        streamAnswer(socket, request, answer, hostile);
        return;
    }
    const QByteArray bytes = response(answer.status, answer.contentType, answer.body);
    if (answer.delayMs <= 0) {
        socket->write(bytes);
        return;
    }
    // The socket is the timer's context, so a socket deleted before the delay ends simply never
    // gets the write.
    QTimer::singleShot(answer.delayMs, socket, [socket, bytes] { socket->write(bytes); });
}

// The reply's own body first, then blanks: a client that read it all would
// find the real reply in it. What the device sent before the client closed
// the connection goes into the record.
void HttpSide::streamAnswer(QTcpSocket* socket, const DeviceRequest& request, const Answer& answer,
                            HostileReply kind)
{
    const StreamedReply reply = streamedReply(kind, answer.body);
    QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: " + answer.contentType + "\r\n";
    // EndlessHead leaves the head open at the X-Padding value. Its stream of 'a' bytes never ends,
    // so the blank line that would end the head never comes.
    if (kind == HostileReply::EndlessHead) {
        // The stream is the value of the head's last field.
        socket->write(head + "X-Padding: ");
    } else {
        socket->write(head + reply.framing + "\r\n" + reply.afterHead);
    }
    BodyStream::Shape shape = reply.stream;
    if (kind == HostileReply::EndlessHead) {
        shape.start.clear();
        shape.filler = 'a';
    }

    auto* stream = new BodyStream(socket, shape);
    const QString command = QString::fromLatin1(commandName(request.command));
    // On disconnect, records the command and how many stream bytes had been written by then.
    connect(socket, &QTcpSocket::disconnected, this, [this, stream, command] {
        recorder.record(QStringLiteral("http"),
                        {{"stream", command}, {"closedAfterBytes", double(stream->sent)}});
    });
}

// A request with no dialect gets a 404. A request in the other dialect gets otherStatus after
// otherDelayMs, or status 0 (held open) when that delay is negative; for example, a delay of -1
// gives {0, -1}. A request in the device's own dialect is passed to answerInOwnDialect.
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

// A default Answer has status 0, so a negative firmware delay or an unanswered keep-alive leaves
// the connection open with no reply. Logout is always answered, and Unknown gets a 400.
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

// A negative login delay means no answer at all, and a login status other than 200 goes out with
// no body. Otherwise the result code is "100" for a wrong access code, and the scenario's
// resultCode, or "0" by default, for the right one. A session id is given only for the right code
// with a result other than 103 or 104. For example, a KRD device with the access code "a&b"
// expects "a&amp;b".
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
    // Each keep-alive takes the next letter and the last letter repeats, so "yyn" answers the
    // first two and none after them. The counter advances even while the flag silences answers.
    const int index = qMin(keepAlivesReceived++, int(answers.size()) - 1);
    return !keepAlivesSilenced && answers.at(index) == QLatin1Char('y');
}

bool HttpSide::speaksDialect(RequestDialect dialect) const
{
    // True when the request is JSON exactly when the device is KRD. answerFor has already turned
    // away requests with no dialect before this is called.
    return (dialect == RequestDialect::Json) == (scenario.family == DeviceFamily::Krd);
}

QByteArray HttpSide::contentType() const
{
    return scenario.family == DeviceFamily::Krd ? "application/json" : "text/xml; charset=utf-8";
}

QByteArray HttpSide::reply(const QByteArray& xml, const QByteArray& json) const
{
    // The caller builds both bodies, and the family chooses which one is sent.
    return scenario.family == DeviceFamily::Krd ? json : xml;
}
