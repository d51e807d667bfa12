// The device requests' bounded transport against a peer on a loopback port:
// the request bytes are those of Qt's own HTTP stack, whole replies are read
// as Qt's stack reads them (framings, codings, status errors), and a reply
// that fails or passes a bound, whatever its framing, ends with its
// connection closed before it is told of.

#include "boundedhttp.h"
#include "progress.h"
#include "tcpconnections.h"

#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <brotli/encode.h>
#include <zlib.h>
#include <zstd.h>

#include <memory>

namespace {

// A peer that takes one request per connection and answers it with `reply`,
// then, when `stream` is set, with `stream` again and again as the
// connection drains (up to 64 MiB), and closes the connection after the
// reply when `close` is set.
class Peer : public QObject
{
public:
    Peer()
    {
        server.listen(QHostAddress::LocalHost);
        connect(&server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readRequest(socket); });
                connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
                    if (!closing)
                        clientClosed = true;
                    socket->deleteLater();
                });
            }
        });
    }

    // Builds the URL from the raw bytes as given, so a test can pass an already encoded path and
    // query; the port is the one the kernel chose at listen().
    QUrl url(const QByteArray& pathAndQuery = "/docmd?jdoc=x") const
    {
        return QUrl::fromEncoded("http://127.0.0.1:" + QByteArray::number(server.serverPort()) +
                                 pathAndQuery);
    }

    // The port the client's connections go to, as counted by connectionsTo().
    quint16 port() const { return server.serverPort(); }

    // Sent once, right after a request head is complete; empty means the peer answers nothing, as
    // in the row where the connection closes before a head.
    QByteArray reply;
    // Repeated without end after the reply; the bytes are queued in pieces of at least 64 KiB by
    // topUp().
    QByteArray stream;
    // Makes the peer close the connection after queuing the reply, which is how a reply framed by
    // the connection's end is completed.
    bool close = false;

    // Every request head received, blank line included, in arrival order, so that heads from two
    // managers can be compared byte for byte.
    QByteArrayList heads;
    // Bytes queued for writing, not bytes the client read; tests bound it to show the client
    // stopped reading soon after a bound.
    qint64 streamed = 0;
    // Set only when the client, not the peer, ended a connection; a peer-side close leaves it
    // false, so tests that close check `clientClosed || close`.
    bool clientClosed = false;

private:
    // Runs on each readyRead of a connection; it answers only once the whole head has arrived.
    void readRequest(QTcpSocket* socket)
    {
        // peek() leaves the bytes buffered, so a head that arrives in several segments is found
        // whole on a later readyRead.
        const QByteArray buffered = socket->peek(socket->bytesAvailable());
        const int end = buffered.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        // Consumes the head through its "\r\n\r\n"; a GET carries no body, so nothing else of the
        // request is read.
        heads << socket->read(end + 4);
        socket->write(reply);
        if (!stream.isEmpty()) {
            // Each bytesWritten refills the queue as the client drains it, so the stream lasts as
            // long as the client keeps reading.
            connect(socket, &QTcpSocket::bytesWritten, this, [this, socket] { topUp(socket); });
            // Called once directly, since nothing has been written yet that could raise
            // bytesWritten.
            topUp(socket);
        }
        if (close) {
            // Set before disconnecting, so the disconnected handler does not count this close as
            // the client's.
            closing = true;
            // disconnectFromHost() waits until the queued reply has been written, so the client
            // still receives every byte before the close.
            socket->disconnectFromHost();
        }
    }

    // Keeps under 256 KiB queued and stops at 64 MiB or once the connection is gone. For stream "
    // ", each piece is 65536 spaces; for "X-A: b\r\n" (8 bytes), 8192 repeats make 65536; for the
    // 65545-byte chunk row one repeat is already enough.
    void topUp(QTcpSocket* socket)
    {
        constexpr qint64 cap = 64 * 1024 * 1024;
        while (socket->state() == QAbstractSocket::ConnectedState && socket->bytesToWrite() < 256 * 1024 &&
               streamed < cap) {
            QByteArray piece;
            while (piece.size() < 64 * 1024)
                piece += stream;
            socket->write(piece);
            streamed += piece.size();
        }
    }

    QTcpServer server;
    bool closing = false;
};

// windowBits chooses the framing: MAX_WBITS gives a zlib-wrapped stream, -MAX_WBITS raw deflate,
// MAX_WBITS + 16 a gzip member.
QByteArray zlibCoded(const QByteArray& data, int windowBits)
{
    z_stream stream{};
    deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, windowBits, 9, Z_DEFAULT_STRATEGY);
    // deflateBound() is large enough for the whole output, so the single Z_FINISH call below
    // finishes the stream.
    QByteArray out(int(deflateBound(&stream, uLong(data.size()))), Qt::Uninitialized);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    stream.avail_in = uInt(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = uInt(out.size());
    deflate(&stream, Z_FINISH);
    // total_out is the compressed size, so the unused tail of the bound is cut off.
    out.resize(int(stream.total_out));
    deflateEnd(&stream);
    return out;
}

QByteArray gzip(const QByteArray& data)
{
    return zlibCoded(data, MAX_WBITS + 16);
}

// BrotliEncoderCompress reads size as the output room and writes back the compressed size.
QByteArray brotli(const QByteArray& data)
{
    size_t size = BrotliEncoderMaxCompressedSize(size_t(data.size()));
    QByteArray out(int(size), Qt::Uninitialized);
    BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                          size_t(data.size()), reinterpret_cast<const uint8_t*>(data.constData()), &size,
                          reinterpret_cast<uint8_t*>(out.data()));
    out.resize(int(size));
    return out;
}

// windowLog 0 leaves the library's defaults and a frame that states its content size.
QByteArray zstd(const QByteArray& data, int windowLog = 0)
{
    std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> context(ZSTD_createCCtx(), ZSTD_freeCCtx);
    if (windowLog) {
        // A frame that does not tell its size asks for its whole window.
        ZSTD_CCtx_setParameter(context.get(), ZSTD_c_windowLog, windowLog);
        ZSTD_CCtx_setParameter(context.get(), ZSTD_c_contentSizeFlag, 0);
    }
    QByteArray out(int(ZSTD_compressBound(size_t(data.size()))), Qt::Uninitialized);
    ZSTD_inBuffer input{data.constData(), size_t(data.size()), 0};
    ZSTD_outBuffer output{out.data(), size_t(out.size()), 0};
    // Given in two steps, the size is not known when the frame starts.
    ZSTD_compressStream2(context.get(), &output, &input, ZSTD_e_continue);
    ZSTD_inBuffer none{nullptr, 0, 0};
    // ZSTD_e_end returns how many bytes are still to be flushed; the loop repeats until none
    // remain.
    while (ZSTD_compressStream2(context.get(), &output, &none, ZSTD_e_end) != 0) {
    }
    out.resize(int(output.pos));
    return out;
}

// fields must end each line with "\r\n"; the extra "\r\n" ends the head.
QByteArray head(const QByteArray& status, const QByteArray& fields)
{
    return "HTTP/1.1 " + status + "\r\n" + fields + "\r\n";
}

// Example: withLength(json, document) gives a 200 head with "Content-Length: 30", since document
// is 30 bytes long.
QByteArray withLength(const QByteArray& fields, const QByteArray& body)
{
    return head("200 OK", fields + "Content-Length: " + QByteArray::number(body.size()) + "\r\n") + body;
}

// The kind of end a reply row expects, compared in replies() with the reply's error and
// ReplyBoundPassedAttribute.
enum class Outcome
{
    Whole,          // NoError
    StatusError,    // a whole reply with an error status
    TransferFailed, // a network or protocol error, no bound passed
    BoundPassed     // ProtocolFailure with ReplyBoundPassedAttribute
};

const QByteArray document = R"({"session":"5A3C","errno":"0"})";

} // namespace

// Lets QTest carry Outcome as a data column.
Q_DECLARE_METATYPE(Outcome)

class TestBoundedHttp : public QObject
{
    Q_OBJECT

private:
    // The request goes out on `manager`; returns the reply once finished,
    // having checked that no connection to the peer was left open when it was
    // told of.
    QNetworkReply* get(QNetworkAccessManager& manager, Peer& peer, const QUrl& url, int& openAtFinish)
    {
        // openAtFinish and peer are captured by reference, so both must outlive the reply's
        // finished signal.
        QNetworkReply* reply = manager.get(QNetworkRequest(url));
        openAtFinish = -1;
        connect(reply, &QNetworkReply::finished, this, [&openAtFinish, &peer] {
            // Counted in the finished handler itself, so 0 shows the connection was closed before
            // the reply was reported.
            openAtFinish = connectionsTo(QStringLiteral("127.0.0.1"), peer.port());
        });
        return reply;
    }

private slots:
    // Qt's own stack and the bounded transport send the same bytes, for URLs
    // of both forms the client sends (encoded, and plain text handed to QUrl).
    void requestBytesAreQts_data()
    {
        QTest::addColumn<QString>("url");
        QTest::newRow("encoded login")
            << "/docmd?jdoc=%5B%20%7B%22cmd%22%3A%22login%22%7D%2C%20%7B%22cmd%22%3A%22nop%22%7D%20%5D";
        QTest::newRow("plain keep-alive")
            << R"(/cgi-bin/doxml.cgi?xmldoc=<?xml version="1.0" encoding="utf-8"   standalone="yes"?> <VC device="pc" version="1.0" session="a &lt;%"><nop/></VC>)";
        QTest::newRow("plain JSON")
            << R"(/docmd?jdoc=[ {"cmd":"login", "session":"5A3C"}, {"cmd":"get", "object":"System/FirmwareVersion"} ])";
        // An empty path, leaving the URL as scheme, host and port only.
        QTest::newRow("no path") << "";
    }

    void requestBytesAreQts()
    {
        QFETCH(QString, url);
        Peer peer;
        peer.reply = withLength({}, "x");
        // The plain rows are raw text; QUrl parses them, so both managers receive the same QUrl to
        // encode.
        const QUrl target(QStringLiteral("http://127.0.0.1:%1").arg(peer.port()) + url);
        QNetworkAccessManager qts;
        BoundedHttpManager bounded;
        // Qt's manager goes first, so heads[0] is Qt's head and heads[1] the bounded transport's.
        for (QNetworkAccessManager* manager : {&qts, static_cast<QNetworkAccessManager*>(&bounded)}) {
            std::unique_ptr<QNetworkReply> reply(manager->get(QNetworkRequest(target)));
            QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), progressTimeoutMs);
            QCOMPARE(reply->readAll(), QByteArray("x"));
        }
        QCOMPARE(peer.heads.size(), 2);
        QCOMPARE(peer.heads[1], peer.heads[0]);
        // boundedGetHead() must predict the head the transport actually sends.
        QCOMPARE(peer.heads[1], boundedGetHead(QNetworkRequest(target)));
    }

    void replies_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QByteArray>("stream");
        QTest::addColumn<bool>("close");
        QTest::addColumn<Outcome>("outcome");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");

        const QByteArray json = "Content-Type: application/json\r\n";
        const QByteArray chunked = "Transfer-Encoding: chunked\r\n";
        // 2 MiB of spaces compress to a small body but decode past the 1 MiB bound.
        const QByteArray blanks(2 * 1024 * 1024, ' ');
        // Whole replies.
        QTest::newRow("length") << withLength(json, document) << QByteArray() << false << Outcome::Whole
                                << 200 << document;
        // document is 30 bytes: a 5-byte chunk, then one of hex 19 (25 bytes) with an extension,
        // then an empty last chunk and a trailer, all of which must be read past.
        QTest::newRow("chunks") << head("200 OK", chunked) + "5\r\n{\"ses\r\n" +
                                       QByteArray::number(document.size() - 5, 16) + ";ext=1\r\n" +
                                       document.mid(5) + "\r\n0\r\nTrailer: x\r\n\r\n"
                                << QByteArray() << false << Outcome::Whole << 200 << document;
        QTest::newRow("until close") << head("200 OK", "Connection: close\r\n") + document << QByteArray()
                                     << true << Outcome::Whole << 200 << document;
        QTest::newRow("empty") << head("200 OK", "Content-Length: 0\r\n") << QByteArray() << false
                               << Outcome::Whole << 200 << QByteArray();
        // An interim 100 reply comes before the real head and must be skipped.
        QTest::newRow("100 Continue first") << "HTTP/1.1 100 Continue\r\n\r\n" + withLength(json, document)
                                            << QByteArray() << false << Outcome::Whole << 200 << document;
        QTest::newRow("404 with a body")
            << head("404 Not Found", "Content-Length: 4\r\n") + "gone" << QByteArray() << false
            << Outcome::StatusError << 404 << QByteArray("gone");
        QTest::newRow("500") << head("500 Internal Server Error", "Content-Length: 0\r\n") << QByteArray()
                             << false << Outcome::StatusError << 500 << QByteArray();
        // The redirect is reported as it is: status 302, no error, empty body.
        QTest::newRow("302 not followed")
            << head("302 Found", "Location: /elsewhere\r\nContent-Length: 0\r\n") << QByteArray() << false
            << Outcome::Whole << 302 << QByteArray();
        QTest::newRow("gzip") << withLength("Content-Encoding: gzip\r\n", gzip(document)) << QByteArray()
                              << false << Outcome::Whole << 200 << document;
        QTest::newRow("deflate") << withLength("Content-Encoding: deflate\r\n",
                                               zlibCoded(document, MAX_WBITS))
                                 << QByteArray() << false << Outcome::Whole << 200 << document;
        QTest::newRow("raw deflate") << withLength("Content-Encoding: deflate\r\n",
                                                   zlibCoded(document, -MAX_WBITS))
                                     << QByteArray() << false << Outcome::Whole << 200 << document;
        QTest::newRow("br") << withLength("Content-Encoding: br\r\n", brotli(document)) << QByteArray()
                            << false << Outcome::Whole << 200 << document;
        QTest::newRow("zstd") << withLength("Content-Encoding: zstd\r\n", zstd(document)) << QByteArray()
                              << false << Outcome::Whole << 200 << document;
        QTest::newRow("gzip, chunked")
            << head("200 OK", "Content-Encoding: GZIP\r\n" + chunked) +
                   QByteArray::number(gzip(document).size(), 16) + "\r\n" + gzip(document) + "\r\n0\r\n\r\n"
            << QByteArray() << false << Outcome::Whole << 200 << document;
        // A coding the transport does not know leaves the body as it arrived.
        QTest::newRow("unknown coding, as it came")
            << withLength("Content-Encoding: compress\r\n", document) << QByteArray() << false
            << Outcome::Whole << 200 << document;
        // Exactly 1 MiB is whole; "length over 1 MiB" states one byte more and must pass the
        // bound.
        QTest::newRow("1 MiB, whole") << withLength({}, QByteArray(1024 * 1024, 'a')) << QByteArray() << false
                                      << Outcome::Whole << 200 << QByteArray(1024 * 1024, 'a');

        // Transfers that fail.
        QTest::newRow("cut short") << head("200 OK", "Content-Length: 100\r\n") + document.left(10)
                                   << QByteArray() << true << Outcome::TransferFailed << 0 << QByteArray();
        QTest::newRow("chunks cut short")
            << head("200 OK", chunked) + "20\r\n" + document.left(10) << QByteArray() << true
            << Outcome::TransferFailed << 0 << QByteArray();
        QTest::newRow("closed before a head")
            << QByteArray() << QByteArray() << true << Outcome::TransferFailed << 0 << QByteArray();
        QTest::newRow("head cut short") << QByteArray("HTTP/1.1 200 OK\r\nContent-") << QByteArray() << true
                                        << Outcome::TransferFailed << 0 << QByteArray();
        QTest::newRow("no HTTP") << QByteArray("SSH-2.0-OpenSSH\r\n\r\n") << QByteArray() << true
                                 << Outcome::TransferFailed << 0 << QByteArray();
        QTest::newRow("bad chunk size")
            << head("200 OK", chunked) + "zz\r\nabc\r\n0\r\n\r\n"
            << QByteArray() << false << Outcome::TransferFailed << 0 << QByteArray();
        // A body that is not a valid gzip stream, with a correct Content-Length, so only decoding
        // can fail.
        QTest::newRow("broken gzip")
            << withLength("Content-Encoding: gzip\r\n",
                          QByteArray("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03\x07", 11) + document)
            << QByteArray() << false << Outcome::TransferFailed << 0 << QByteArray();
        // The first 12 bytes of a valid gzip body: the decoder runs out of input before the stream
        // ends.
        QTest::newRow("gzip cut short")
            << withLength("Content-Encoding: gzip\r\n", gzip(document).left(12)) << QByteArray() << false
            << Outcome::TransferFailed << 0 << QByteArray();
        QTest::newRow("broken br") << withLength("Content-Encoding: br\r\n", "not brotli at all")
                                   << QByteArray() << false << Outcome::TransferFailed << 0 << QByteArray();
        QTest::newRow("broken zstd") << withLength("Content-Encoding: zstd\r\n", "not zstd at all")
                                     << QByteArray() << false << Outcome::TransferFailed << 0 << QByteArray();

        // Past a bound, whatever the framing.
        QTest::newRow("length over 1 MiB") << head("200 OK", "Content-Length: 1048577\r\n") << QByteArray(" ")
                                           << false << Outcome::BoundPassed << 0 << QByteArray();
        QTest::newRow("endless until close") << head("200 OK", "Connection: close\r\n") << QByteArray(" ")
                                             << false << Outcome::BoundPassed << 0 << QByteArray();
        // Hex 40000000 is 1 GiB and 200000000 is 8 GiB, a size past 32 bits; both must be refused
        // as a bound, not read.
        QTest::newRow("one giant chunk")
            << head("200 OK", chunked) + "40000000\r\n"
            << QByteArray(" ") << false << Outcome::BoundPassed << 0 << QByteArray();
        QTest::newRow("one 8 GiB chunk")
            << head("200 OK", chunked) + "200000000\r\n"
            << QByteArray(" ") << false << Outcome::BoundPassed << 0 << QByteArray();
        // Each chunk holds 0x10000 = 65536 bytes; no chunk is large, but their sum passes the
        // bound.
        QTest::newRow("endless chunks")
            << head("200 OK", chunked) << QByteArray("10000\r\n") + QByteArray(65536, ' ') + "\r\n"
            << false << Outcome::BoundPassed << 0 << QByteArray();
        // Every 6 bytes on the wire add one byte of body.
        QTest::newRow("one-byte chunks") << head("200 OK", chunked) << QByteArray("1\r\n \r\n") << false
                                         << Outcome::BoundPassed << 0 << QByteArray();
        // About 4008 wire bytes add one body byte; before the 16 MiB check fails, the body could
        // grow to only about 4 KiB, so here a bound must stop what arrives, not the body.
        QTest::newRow("one-byte chunks, long extensions")
            << head("200 OK", chunked) << "1;" + QByteArray(4000, 'e') + "\r\n \r\n"
            << false << Outcome::BoundPassed << 0 << QByteArray();
        // These rows never end a line, so the transport can only stop them by bounding the line or
        // the head.
        QTest::newRow("endless status line") << QByteArray("HTTP/1.1 200 ") << QByteArray("a") << false
                                             << Outcome::BoundPassed << 0 << QByteArray();
        QTest::newRow("endless header line")
            << QByteArray("HTTP/1.1 200 OK\r\nX-Padding: ") << QByteArray("a") << false
            << Outcome::BoundPassed << 0 << QByteArray();
        QTest::newRow("endless header fields")
            << QByteArray("HTTP/1.1 200 OK\r\n") << QByteArray("X-A: b\r\n") << false << Outcome::BoundPassed
            << 0 << QByteArray();
        QTest::newRow("endless chunk-size line") << head("200 OK", chunked) << QByteArray("0") << false
                                                 << Outcome::BoundPassed << 0 << QByteArray();
        QTest::newRow("endless chunk extension") << head("200 OK", chunked) + "1;x=" << QByteArray("a")
                                                 << false << Outcome::BoundPassed << 0 << QByteArray();
        // The body ends at the zero chunk, but trailer fields follow without end.
        QTest::newRow("endless trailer")
            << head("200 OK", chunked) + "1\r\na\r\n0\r\n"
            << QByteArray("X-T: a\r\n") << false << Outcome::BoundPassed << 0 << QByteArray();
        QTest::newRow("gzip past the bound once decoded")
            << withLength("Content-Encoding: gzip\r\n", gzip(document + blanks)) << QByteArray() << false
            << Outcome::BoundPassed << 0 << QByteArray();
        QTest::newRow("br past the bound once decoded")
            << withLength("Content-Encoding: br\r\n", brotli(document + blanks)) << QByteArray() << false
            << Outcome::BoundPassed << 0 << QByteArray();
        // Without a content size the frame asks for a 2^25-byte (32 MiB) window, which must count
        // as passing a bound even though the content is small.
        QTest::newRow("zstd asking for a 32 MiB window")
            << withLength("Content-Encoding: zstd\r\n", zstd(document, 25)) << QByteArray() << false
            << Outcome::BoundPassed << 0 << QByteArray();
        QTest::newRow("zstd past the bound once decoded")
            << withLength("Content-Encoding: zstd\r\n", zstd(document + blanks)) << QByteArray() << false
            << Outcome::BoundPassed << 0 << QByteArray();
    }

    void replies()
    {
        QFETCH(QByteArray, reply);
        QFETCH(QByteArray, stream);
        QFETCH(bool, close);
        QFETCH(Outcome, outcome);
        QFETCH(int, status);
        QFETCH(QByteArray, body);

        Peer peer;
        peer.reply = reply;
        peer.stream = stream;
        peer.close = close;
        BoundedHttpManager manager;
        // A QPointer, so a deleted reply reads as null instead of a dangling pointer.
        QPointer<QNetworkReply> told;
        connect(&manager, &QNetworkAccessManager::finished, this,
                [&told](QNetworkReply* reply) { told = reply; });
        int openAtFinish = -1;
        QElapsedTimer clock;
        clock.start();
        std::unique_ptr<QNetworkReply> answer(get(manager, peer, peer.url(), openAtFinish));
        // The wait allows 5 seconds, but the check below requires under 3, so a reply that ends
        // only by time-out fails.
        QTRY_VERIFY_WITH_TIMEOUT(answer->isFinished(), 5000);
        QVERIFY2(clock.elapsed() < 3000, qPrintable(QString::number(clock.elapsed())));
        // The manager's finished signal must report the very reply that get() returned.
        QCOMPARE(told.data(), answer.get());
        QCOMPARE(openAtFinish, 0);

        const bool boundPassed = answer->attribute(ReplyBoundPassedAttribute).toBool();
        switch (outcome) {
        case Outcome::Whole:
            QCOMPARE(answer->error(), QNetworkReply::NoError);
            break;
        case Outcome::StatusError:
            // The StatusError rows are only 404 and 500.
            QCOMPARE(answer->error(), status == 404 ? QNetworkReply::ContentNotFoundError
                                                    : QNetworkReply::InternalServerError);
            break;
        case Outcome::TransferFailed:
            QVERIFY(answer->error() != QNetworkReply::NoError);
            QVERIFY(!boundPassed);
            break;
        case Outcome::BoundPassed:
            QCOMPARE(answer->error(), QNetworkReply::ProtocolFailure);
            QVERIFY(boundPassed);
            break;
        }
        // Only replies with a whole head have a status; failed transfers have 0 in their rows and
        // are not checked.
        if (outcome == Outcome::Whole || outcome == Outcome::StatusError) {
            QVERIFY(!boundPassed);
            QCOMPARE(answer->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), status);
        }
        // Failed and bounded replies must hand out no partial body.
        QCOMPARE(answer->readAll(), body);
        // The connection is closed; a stream stops a little past the bound.
        QTRY_VERIFY_WITH_TIMEOUT(peer.clientClosed || close, progressTimeoutMs);
        // The peer queues about 64 KiB at a time and up to 256 KiB ahead, so staying under 16 MiB
        // shows reading stopped soon after the 1 MiB bound.
        QVERIFY2(peer.streamed < 16 * 1024 * 1024, qPrintable(QString::number(peer.streamed)));
    }

    // A reply given up from outside (the reply time-out) ends at once, with
    // its connection closed.
    void abortClosesTheConnection()
    {
        Peer peer;
        peer.reply = head("200 OK", "Connection: close\r\n");
        peer.stream = QByteArray(1, ' ');
        BoundedHttpManager manager;
        int openAtFinish = -1;
        std::unique_ptr<QNetworkReply> answer(get(manager, peer, peer.url(), openAtFinish));
        // Waits until the endless body is under way, so the abort interrupts a transfer in
        // progress.
        QTRY_VERIFY_WITH_TIMEOUT(peer.streamed > 0, progressTimeoutMs);
        answer->abort();
        // abort() finishes the reply before it returns.
        QVERIFY(answer->isFinished());
        QCOMPARE(answer->error(), QNetworkReply::OperationCanceledError);
        QCOMPARE(openAtFinish, 0);
        QTRY_VERIFY_WITH_TIMEOUT(peer.clientClosed, progressTimeoutMs);
        QCOMPARE(answer->readAll(), QByteArray());
    }

    void unreachablePeer()
    {
        // The Peer is destroyed at the end of this block, freeing its port, so the connection
        // below is refused.
        quint16 port = 0;
        {
            Peer gone;
            port = gone.port();
        }
        BoundedHttpManager manager;
        std::unique_ptr<QNetworkReply> answer(
            manager.get(QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:%1/x").arg(port)))));
        QTRY_VERIFY_WITH_TIMEOUT(answer->isFinished(), progressTimeoutMs);
        QCOMPARE(answer->error(), QNetworkReply::ConnectionRefusedError);
        // No head arrived, so the reply carries no status.
        QVERIFY(!answer->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid());
    }
};

// Needs no GUI, so QCoreApplication runs the event loop the sockets and timers use.
QTEST_GUILESS_MAIN(TestBoundedHttp)
#include "tst_boundedhttp.moc"
