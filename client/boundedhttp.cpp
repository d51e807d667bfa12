#include "boundedhttp.h"

#include "contentcoding.h"

#include <QHostAddress>
#include <QLocale>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QTcpSocket>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>

namespace http = boost::beast::http;

namespace {

// Qt's own HTTP stack (6.4) offers every coding it decodes, and so does this
// transport, which decodes the same ones.
const QByteArray acceptedEncodings = "zstd, br, gzip, deflate";

// As Qt's HTTP stack writes it from the system locale.
QByteArray acceptLanguage()
{
    const QString locale = QLocale::system().name().replace(QLatin1Char('_'), QLatin1Char('-'));
    if (locale == QLatin1String("C"))
        return "en,*";
    if (locale.startsWith(QLatin1String("en-")))
        return (locale + QLatin1String(",*")).toLatin1();
    return (locale + QLatin1String(",en,*")).toLatin1();
}

// The request target as Qt's HTTP stack writes it (not through a proxy).
QByteArray requestTarget(const QUrl& url)
{
    QUrl::FormattingOptions format(QUrl::RemoveFragment | QUrl::RemoveUserInfo | QUrl::FullyEncoded |
                                   QUrl::RemoveScheme | QUrl::RemoveAuthority);
    QUrl copy = url;
    if (copy.path().isEmpty())
        copy.setPath(QStringLiteral("/"));
    else
        format |= QUrl::NormalizePathSegments;
    return copy.toEncoded(format);
}

QByteArray hostField(const QUrl& url)
{
    const QString hostName = url.host();
    QByteArray host;
    QHostAddress address;
    if (address.setAddress(hostName))
        host = address.protocol() == QAbstractSocket::IPv6Protocol ? '[' + hostName.toLatin1() + ']'
                                                                   : hostName.toLatin1();
    else
        host = QUrl::toAce(hostName);
    if (url.port() != -1)
        host += ':' + QByteArray::number(url.port());
    return host;
}

bool offersOwnEncodings(const QNetworkRequest& request)
{
    return !request.hasRawHeader("Accept-Encoding");
}

QNetworkReply::NetworkError socketError(QAbstractSocket::SocketError error)
{
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
        return QNetworkReply::ConnectionRefusedError;
    case QAbstractSocket::RemoteHostClosedError:
        return QNetworkReply::RemoteHostClosedError;
    case QAbstractSocket::HostNotFoundError:
        return QNetworkReply::HostNotFoundError;
    case QAbstractSocket::SocketTimeoutError:
        return QNetworkReply::TimeoutError;
    default:
        return QNetworkReply::UnknownNetworkError;
    }
}

// ---- The reply -------------------------------------------------------------

class BoundedReply : public QNetworkReply
{
public:
    BoundedReply(const QNetworkRequest& request, QObject* parent) : QNetworkReply(parent)
    {
        setRequest(request);
        setUrl(request.url());
        setOperation(QNetworkAccessManager::GetOperation);
        decodes = offersOwnEncodings(request);
        open(QIODevice::ReadOnly);
        newParser();

        socket = new QTcpSocket(this);
        socket->setProxy(QNetworkProxy::NoProxy);
        socket->setReadBufferSize(ReplyBounds::readBuffer);
        const QByteArray head = boundedGetHead(request);
        connect(socket, &QTcpSocket::connected, this, [this, head] { socket->write(head); });
        connect(socket, &QTcpSocket::readyRead, this, [this] { readSocket(); });
        connect(socket, &QTcpSocket::disconnected, this, [this] { peerClosed(); });
        connect(socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
            if (error == QAbstractSocket::RemoteHostClosedError)
                peerClosed();
            else
                fail(socketError(error), socket->errorString());
        });
        socket->connectToHost(request.url().host(), quint16(request.url().port(80)));
    }

    void abort() override
    {
        if (isFinished())
            return;
        done = true;
        closeConnection();
        body.clear();
        finishNow(OperationCanceledError, QStringLiteral("Operation canceled"));
    }

    void close() override
    {
        abort();
        QNetworkReply::close();
    }

    bool isSequential() const override { return true; }

    qint64 bytesAvailable() const override
    {
        return QNetworkReply::bytesAvailable() + (body.size() - bodyRead);
    }

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        const qint64 count = qMin(maxSize, qint64(body.size()) - bodyRead);
        if (count <= 0)
            return isFinished() ? -1 : 0;
        memcpy(data, body.constData() + bodyRead, size_t(count));
        bodyRead += count;
        return count;
    }

private:
    using Parser = http::response_parser<http::string_body>;

    void newParser()
    {
        parser.emplace();
        parser->eager(true);
        parser->header_limit(ReplyBounds::head);
        parser->body_limit(std::uint64_t(ReplyBounds::body));
        headerTaken = false;
    }

    void readSocket()
    {
        while (!done && socket->bytesAvailable() > 0) {
            const QByteArray bytes = socket->read(ReplyBounds::readBuffer);
            wireBytes += bytes.size();
            if (wireBytes > ReplyBounds::wire)
                return passBound();
            pending += bytes;
            parsePending();
        }
    }

    void parsePending()
    {
        while (!done && !pending.isEmpty()) {
            boost::beast::error_code error;
            const std::size_t used =
                parser->put(boost::asio::buffer(pending.constData(), size_t(pending.size())), error);
            pending.remove(0, int(used));
            if (error == http::error::need_more)
                break;
            if (error == http::error::header_limit || error == http::error::body_limit)
                return passBound();
            if (error)
                return fail(ProtocolFailure, QString::fromStdString(error.message()));
            if (parser->is_header_done() && !headerTaken)
                takeHeader();
            if (parser->is_done()) {
                const int status = parser->get().result_int();
                // An interim reply: the reply proper follows on the connection.
                if (status / 100 == 1 && status != 101) {
                    newParser();
                    continue;
                }
                return complete();
            }
            if (used == 0)
                break;
        }
        // What the parser holds back is one line at most (a head, a chunk-size
        // line or a trailer): it may not grow without end.
        if (!done && pending.size() > ReplyBounds::head)
            passBound();
    }

    void takeHeader()
    {
        headerTaken = true;
        const auto& message = parser->get();
        setAttribute(QNetworkRequest::HttpStatusCodeAttribute, message.result_int());
        const auto reason = message.reason();
        setAttribute(QNetworkRequest::HttpReasonPhraseAttribute,
                     QByteArray(reason.data(), int(reason.size())));
        for (const auto& field : message) {
            const auto name = field.name_string();
            const auto value = field.value();
            const QByteArray key(name.data(), int(name.size()));
            const QByteArray text(value.data(), int(value.size()));
            // Fields of one name are joined as Qt's stack joins them.
            const QByteArray earlier = rawHeader(key);
            setRawHeader(key, earlier.isEmpty() ? text : earlier + ", " + text);
        }
        emit metaDataChanged();
    }

    void peerClosed()
    {
        if (done)
            return;
        readSocket(); // what came before the close
        if (done)
            return;
        if (!parser->got_some())
            return fail(RemoteHostClosedError, QStringLiteral("Connection closed"));
        boost::beast::error_code error;
        parser->put_eof(error);
        if (error || !parser->is_done())
            return fail(RemoteHostClosedError,
                        QStringLiteral("Connection closed before the reply was whole"));
        complete();
    }

    void complete()
    {
        done = true;
        closeConnection();
        const auto& message = parser->get();
        const QByteArray coded = QByteArray::fromStdString(message.body());
        const QByteArray coding = decodes ? rawHeader("Content-Encoding") : QByteArray();
        completing = true;
        switch (decodeBody(coding, coded, ReplyBounds::body, body)) {
        case Decoded::Whole:
            break;
        case Decoded::Failed:
            return fail(ProtocolFailure, QStringLiteral("The body does not decode"));
        case Decoded::BoundPassed:
            return passBound();
        }
        completing = false;
        const int status = message.result_int();
        const NetworkError error = httpStatusError(status);
        finishLater(error, error == NoError
                               ? QString()
                               : QStringLiteral("Server replied: %1 %2")
                                     .arg(status)
                                     .arg(attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString()));
    }

    void passBound()
    {
        setAttribute(ReplyBoundPassedAttribute, true);
        fail(ProtocolFailure, QStringLiteral("The reply passed its bound"));
    }

    void fail(NetworkError error, const QString& text)
    {
        if (done && !completing)
            return;
        done = true;
        closeConnection();
        body.clear();
        finishLater(error, text);
    }

    // At once, from inside the socket's signals: nothing more is read.
    void closeConnection()
    {
        socket->abort();
        pending.clear();
        pending.squeeze();
    }

    // Told from the event loop, once the connection is closed: a slot that
    // reads the reply may open a box that runs its own event loop.
    void finishLater(NetworkError error, const QString& text)
    {
        completing = false;
        QMetaObject::invokeMethod(
            this, [this, error, text] { finishNow(error, text); }, Qt::QueuedConnection);
    }

    void finishNow(NetworkError error, const QString& text)
    {
        if (isFinished())
            return;
        done = true;
        if (error != NoError)
            setError(error, text);
        setFinished(true);
        if (error != NoError)
            emit errorOccurred(error);
        if (!body.isEmpty())
            emit readyRead();
        emit finished();
    }

    QTcpSocket* socket = nullptr;
    std::optional<Parser> parser;
    bool headerTaken = false;
    bool decodes = true;
    bool done = false;       // nothing more is read; finished is on its way or told
    bool completing = false; // the body is being decoded
    QByteArray pending;      // read, not yet taken by the parser
    qint64 wireBytes = 0;
    QByteArray body;
    qint64 bodyRead = 0;
};

} // namespace

QNetworkReply::NetworkError httpStatusError(int status)
{
    switch (status) {
    case 400:
    case 418:
        return QNetworkReply::ProtocolInvalidOperationError;
    case 401:
        return QNetworkReply::AuthenticationRequiredError;
    case 403:
        return QNetworkReply::ContentAccessDenied;
    case 404:
        return QNetworkReply::ContentNotFoundError;
    case 405:
        return QNetworkReply::ContentOperationNotPermittedError;
    case 407:
        return QNetworkReply::ProxyAuthenticationRequiredError;
    case 409:
        return QNetworkReply::ContentConflictError;
    case 410:
        return QNetworkReply::ContentGoneError;
    case 500:
        return QNetworkReply::InternalServerError;
    case 501:
        return QNetworkReply::OperationNotImplementedError;
    case 503:
        return QNetworkReply::ServiceUnavailableError;
    default:
        if (status >= 500)
            return QNetworkReply::UnknownServerError;
        if (status >= 400)
            return QNetworkReply::UnknownContentError;
        return QNetworkReply::NoError;
    }
}

QByteArray boundedGetHead(const QNetworkRequest& request)
{
    const QUrl url = request.url();
    QByteArray head = "GET " + requestTarget(url) + " HTTP/1.1\r\n";
    head += "Host: " + hostField(url) + "\r\n";
    const QList<QByteArray> own = request.rawHeaderList();
    for (const QByteArray& name : own)
        head += name + ": " + request.rawHeader(name) + "\r\n";
    const auto add = [&](const QByteArray& name, const QByteArray& value) {
        if (!request.hasRawHeader(name))
            head += name + ": " + value + "\r\n";
    };
    add("Connection", "Keep-Alive");
    add("Accept-Encoding", acceptedEncodings);
    add("Accept-Language", acceptLanguage());
    add("User-Agent", "Mozilla/5.0");
    return head + "\r\n";
}

BoundedHttpManager::BoundedHttpManager(QObject* parent) : QNetworkAccessManager(parent) {}

QNetworkReply* BoundedHttpManager::createRequest(Operation operation, const QNetworkRequest& request,
                                                 QIODevice* outgoingData)
{
    if (operation == GetOperation && request.url().scheme() == QLatin1String("http"))
        return new BoundedReply(request, this);
    return QNetworkAccessManager::createRequest(operation, request, outgoingData);
}
