#include "boundedhttp.h"

#include <QHostAddress>
#include <QLocale>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QTcpSocket>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include <brotli/decode.h>
#include <zlib.h>
#include <zstd.h>
#include <zstd_errors.h>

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

// ---- Content codings, each decoded within the body bound -------------------

enum class Decoded
{
    Whole,
    Failed,     // not a valid coded body, or cut short
    BoundPassed // more than the body bound once decoded
};

Decoded inflateBody(const QByteArray& coded, QByteArray& out, bool raw)
{
    z_stream stream{};
    // Zlib or gzip, told by the header, as Qt's stack does; raw deflate on
    // the second try.
    if (inflateInit2(&stream, raw ? -MAX_WBITS : MAX_WBITS + 32) != Z_OK)
        return Decoded::Failed;
    std::unique_ptr<z_stream, decltype(&inflateEnd)> guard(&stream, inflateEnd);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(coded.constData()));
    stream.avail_in = uInt(coded.size());
    char buffer[16 * 1024];
    for (;;) {
        stream.next_out = reinterpret_cast<Bytef*>(buffer);
        stream.avail_out = sizeof buffer;
        const int result = inflate(&stream, Z_NO_FLUSH);
        out.append(buffer, int(sizeof buffer - stream.avail_out));
        if (out.size() > ReplyBounds::body)
            return Decoded::BoundPassed;
        if (result == Z_STREAM_END)
            return stream.avail_in == 0 ? Decoded::Whole : Decoded::Failed;
        if (result == Z_DATA_ERROR && !raw && stream.total_out == 0)
            return inflateBody(coded, out, true);
        if (result != Z_OK)
            return Decoded::Failed; // a broken stream, or one cut short (Z_BUF_ERROR)
    }
}

Decoded unbrotli(const QByteArray& coded, QByteArray& out)
{
    std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), BrotliDecoderDestroyInstance);
    if (!state)
        return Decoded::Failed;
    size_t availableIn = size_t(coded.size());
    auto nextIn = reinterpret_cast<const uint8_t*>(coded.constData());
    uint8_t buffer[16 * 1024];
    for (;;) {
        size_t availableOut = sizeof buffer;
        uint8_t* nextOut = buffer;
        const BrotliDecoderResult result = BrotliDecoderDecompressStream(state.get(), &availableIn, &nextIn,
                                                                         &availableOut, &nextOut, nullptr);
        out.append(reinterpret_cast<const char*>(buffer), int(sizeof buffer - availableOut));
        if (out.size() > ReplyBounds::body)
            return Decoded::BoundPassed;
        if (result == BROTLI_DECODER_RESULT_SUCCESS)
            return availableIn == 0 ? Decoded::Whole : Decoded::Failed;
        if (result != BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT)
            return Decoded::Failed; // an error, or more input needed at its end
    }
}

Decoded unzstd(const QByteArray& coded, QByteArray& out)
{
    std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> context(ZSTD_createDCtx(), ZSTD_freeDCtx);
    if (!context)
        return Decoded::Failed;
    // The decoder's window is what it holds: 8 MiB at most, what the
    // standard levels of zstd (up to 19) ask for.
    ZSTD_DCtx_setParameter(context.get(), ZSTD_d_windowLogMax, 23);
    ZSTD_inBuffer input{coded.constData(), size_t(coded.size()), 0};
    char buffer[16 * 1024];
    size_t lastResult = 1;
    while (input.pos < input.size || lastResult != 0) {
        ZSTD_outBuffer output{buffer, sizeof buffer, 0};
        const size_t before = input.pos;
        lastResult = ZSTD_decompressStream(context.get(), &output, &input);
        // A frame whose window is past the decoder's would be held past the bound.
        if (ZSTD_isError(lastResult))
            return ZSTD_getErrorCode(lastResult) == ZSTD_error_frameParameter_windowTooLarge
                       ? Decoded::BoundPassed
                       : Decoded::Failed;
        out.append(buffer, int(output.pos));
        if (out.size() > ReplyBounds::body)
            return Decoded::BoundPassed;
        if (input.pos == before && output.pos == 0)
            return Decoded::Failed; // a frame cut short
    }
    return Decoded::Whole;
}

// Decodes a body as its Content-Encoding says. A coding Qt's stack does not
// know leaves the body as it came, as Qt's stack does.
Decoded decodeBody(const QByteArray& coding, const QByteArray& coded, QByteArray& body)
{
    const QByteArray name = coding.trimmed().toLower();
    QByteArray out;
    Decoded result = Decoded::Whole;
    if (name == "gzip" || name == "deflate")
        result = inflateBody(coded, out, false);
    else if (name == "br")
        result = unbrotli(coded, out);
    else if (name == "zstd")
        result = unzstd(coded, out);
    else
        out = coded;
    body = result == Decoded::Whole ? out : QByteArray();
    return result;
}

// The error Qt's stack gives a reply of this status (from 400 on).
QNetworkReply::NetworkError statusError(int status)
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
        switch (decodeBody(coding, coded, body)) {
        case Decoded::Whole:
            break;
        case Decoded::Failed:
            return fail(ProtocolFailure, QStringLiteral("The body does not decode"));
        case Decoded::BoundPassed:
            return passBound();
        }
        completing = false;
        const int status = message.result_int();
        const NetworkError error = statusError(status);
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
