#pragma once

// The transport of the device's HTTP requests: a request manager whose plain
// HTTP GETs the program reads itself, within bounds, so that no reply can make
// the client hold more than a bounded number of bytes whatever its framing.
//
// A GET on an http URL goes out on a connection of its own, with the very
// bytes Qt's own HTTP stack sends (the same request line and the same header
// fields, in the same order); its reply is read from a socket with a small
// read buffer and parsed with Boost.Beast's HTTP/1.1 parser. A reply that
// passes a bound (its head, its body on the wire or decoded, its bytes on the
// wire, or an unparsed line such as an endless chunk-size line) has its
// connection closed at once, before anything is told of it, and finishes
// with QNetworkReply::ProtocolFailure and the attribute
// ReplyBoundPassedAttribute set. Every other operation goes to Qt's own stack.
//
// The reply is delivered as a Qt reply is: the manager's finished signal, the
// status and reason attributes, the header fields, error() (for a status of
// 400 and up the error Qt gives it; a network error or ProtocolFailure when
// the transfer failed), and the whole body to read once it has finished. A
// body coded as the request offers (zstd, br, gzip, deflate) is decoded; one
// that does not decode is a failed transfer (ProtocolFailure). Redirections
// are not followed: a 3xx reply finishes with its own status.

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

// The bounds of one reply.
namespace ReplyBounds {
constexpr qint64 body = 1024 * 1024;     // the body as it came, and once decoded
constexpr int head = 64 * 1024;          // status line and header fields; also any unparsed line
constexpr qint64 wire = 4 * 1024 * 1024; // every byte read for the reply, framing included
constexpr qint64 readBuffer = 64 * 1024; // the socket's read buffer
} // namespace ReplyBounds

// Set (true) on a reply whose connection was closed because it passed a bound.
constexpr QNetworkRequest::Attribute ReplyBoundPassedAttribute =
    QNetworkRequest::Attribute(QNetworkRequest::User + 0x1b0d);

class BoundedHttpManager : public QNetworkAccessManager
{
    Q_OBJECT

public:
    explicit BoundedHttpManager(QObject* parent = nullptr);

protected:
    QNetworkReply* createRequest(Operation operation, const QNetworkRequest& request,
                                 QIODevice* outgoingData) override;
};

// The request head (request line and header fields, ending with the blank
// line) that BoundedHttpManager sends for a GET of `request`.
QByteArray boundedGetHead(const QNetworkRequest& request);

// The error Qt's stack, and this transport, give a whole reply of this HTTP
// status: NoError below 400.
QNetworkReply::NetworkError httpStatusError(int status);
