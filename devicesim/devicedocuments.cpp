/*
 * Turns an HTTP request target into a DeviceRequest and builds the device's reply documents. The
 * path picks the dialect, and the query value after that dialect's key is percent-decoded into the
 * document. The document is then scanned for the first login, get or logout command; a nop with
 * none of these means keep-alive. The reply builders join fixed document text around escaped
 * values, and deeplyNested wraps any reply in extra levels.
 */
#include "devicedocuments.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QXmlStreamReader>

namespace {

QString valueAfterKey(const QByteArray& query, const QByteArray& key, QueryDecoding decoding)
{
    // The key must open the query, so "a=1&xmldoc=..." gives an empty document.
    if (!query.startsWith(key))
        return {};
    QByteArray value = query.mid(key.size());
    if (decoding == QueryDecoding::FormData) {
        if (const int separator = value.indexOf('&'); separator >= 0)
            value.truncate(separator);
        // Plus signs become blanks before percent-decoding, so "%2B" stays a plus. From
        // "xmldoc=a+b%26c&x=1", FormData gives "a b&c" and WholeRest gives "a+b&c&x=1".
        value.replace('+', ' ');
    }
    return QString::fromUtf8(QByteArray::fromPercentEncoding(value));
}

// One command of a request, in either dialect: true once it decides the request's command. A nop
// alone makes a keep-alive, but any other command in the same request wins.
bool readCommand(const QString& name, const QString& loginName, bool hasAccessCode, const QString& accessCode,
                 DeviceRequest& request, bool& sawNop)
{
    // The login's name differs by dialect ("VC" in XML, "login" in JSON), and it counts only with
    // an acccode; without one it falls through like an unknown name.
    if (name == loginName && hasAccessCode) {
        request.command = RequestCommand::Login;
        request.accessCode = accessCode;
        return true;
    }
    if (name == QLatin1String("get")) {
        request.command = RequestCommand::FirmwareQuery;
        return true;
    }
    if (name == QLatin1String("logout")) {
        request.command = RequestCommand::Logout;
        return true;
    }
    // Only noted, so [nop, logout] gives Logout and a lone nop gives KeepAlive.
    if (name == QLatin1String("nop"))
        sawNop = true;
    return false;
}

void readXmlCommand(DeviceRequest& request)
{
    // The login's declaration says version "1", which XML readers refuse; the
    // device reads the element alone.
    static const QRegularExpression declaration(QStringLiteral("^\\s*<\\?xml[^>]*\\?>"));
    QString element = request.document;
    // Only a declaration at the very start, after any blanks, is removed.
    element.remove(declaration);

    QXmlStreamReader xml(element);
    bool sawNop = false;
    // Every start element is tried, the root included, so a VC root with acccode is a login. The
    // reader also reports atEnd after an error, so malformed text ends the scan with only what was
    // seen so far.
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        const QXmlStreamAttributes attributes = xml.attributes();
        const bool hasCode = attributes.hasAttribute(QStringLiteral("acccode"));
        if (readCommand(xml.name().toString(), QStringLiteral("VC"), hasCode,
                        attributes.value(QStringLiteral("acccode")).toString(), request, sawNop))
            return;
    }
    if (sawNop)
        request.command = RequestCommand::KeepAlive;
}

void readJsonCommand(DeviceRequest& request)
{
    // A document that is not an array gives an empty array, and so Unknown. Elements that are not
    // objects become empty objects and match nothing.
    const QJsonArray commands = QJsonDocument::fromJson(request.document.toUtf8()).array();
    bool sawNop = false;
    for (const QJsonValue& value : commands) {
        const QJsonObject command = value.toObject();
        const bool hasCode = command.contains(QStringLiteral("acccode"));
        if (readCommand(command.value(QStringLiteral("cmd")).toString(), QStringLiteral("login"), hasCode,
                        command.value(QStringLiteral("acccode")).toString(), request, sawNop))
            return;
    }
    if (sawNop)
        request.command = RequestCommand::KeepAlive;
}

QString xmlEscaped(const QString& text)
{
    // Escapes &, <, > and the double quote, which the replies need inside attribute values.
    return text.toHtmlEscaped();
}

QString jsonEscaped(const QString& text)
{
    // A one-element array's JSON text, without its brackets and quotes.
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    // For "abc" the text is ["abc"]; cutting two characters from each end leaves abc, with any
    // escapes that JSON added.
    return QString::fromUtf8(array.mid(2, array.size() - 4));
}

const QByteArray xmlDeclaration = QByteArrayLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n");

} // namespace

DeviceRequest readDeviceRequest(const QByteArray& target, QueryDecoding decoding)
{
    const int queryAt = target.indexOf('?');
    const QByteArray path = queryAt < 0 ? target : target.left(queryAt);
    // The query is everything after the first "?"; a target with no "?" has an empty query.
    const QByteArray query = queryAt < 0 ? QByteArray() : target.mid(queryAt + 1);
    DeviceRequest request;
    if (path == "/cgi-bin/doxml.cgi") {
        request.dialect = RequestDialect::Xml;
        request.document = valueAfterKey(query, "xmldoc=", decoding);
        readXmlCommand(request);
    } else if (path == "/docmd") {
        request.dialect = RequestDialect::Json;
        request.document = valueAfterKey(query, "jdoc=", decoding);
        readJsonCommand(request);
    }
    // Any other path keeps dialect None and command Unknown.
    return request;
}

const char* dialectName(RequestDialect dialect)
{
    switch (dialect) {
    case RequestDialect::Xml:
        return "xml";
    case RequestDialect::Json:
        return "json";
    case RequestDialect::None:
        break;
    }
    return "none";
}

const char* commandName(RequestCommand command)
{
    switch (command) {
    case RequestCommand::Login:
        return "login";
    case RequestCommand::FirmwareQuery:
        return "firmware";
    case RequestCommand::KeepAlive:
        return "keepalive";
    case RequestCommand::Logout:
        return "logout";
    case RequestCommand::Unknown:
        break;
    }
    return "unknown";
}

QByteArray xmlLoginReply(const QString& resultCode, const QString& sessionId)
{
    return xmlDeclaration + "<VC session=\"" + xmlEscaped(sessionId).toUtf8() + "\" code=\"" +
           xmlEscaped(resultCode).toUtf8() + "\"/>";
}

QByteArray jsonLoginReply(const QString& resultCode, const QString& sessionId)
{
    // Written like the requests: `"errno":` then the number, `"session":"` then the id.
    QByteArray login = "{\"cmd\":\"login\", \"errno\":" + resultCode.toUtf8();
    // resultCode goes in unquoted as the number, and an empty session id leaves the key out. For
    // "0" and "abc" the reply is [ {"cmd":"login", "errno":0, "session":"abc"}, {"cmd":"nop",
    // "errno":0} ].
    if (!sessionId.isEmpty())
        login += ", \"session\":\"" + jsonEscaped(sessionId).toUtf8() + "\"";
    return "[ " + login + "}, {\"cmd\":\"nop\", \"errno\":0} ]";
}

QByteArray xmlFirmwareReply(const QString& version)
{
    return xmlDeclaration + "<VC code=\"0\"><get id=\"1\" object=\"System/FirmwareVersion\"><data>" +
           xmlEscaped(version).toUtf8() + "</data></get></VC>";
}

QByteArray jsonFirmwareReply(const QString& version)
{
    return "[ {\"cmd\":\"login\", \"errno\":0}, {\"cmd\":\"get\", \"id\":\"1\", \"errno\":0, \"data\":\"" +
           jsonEscaped(version).toUtf8() + "\"} ]";
}

QByteArray deeplyNested(const QByteArray& reply, RequestDialect dialect, int levels)
{
    if (dialect == RequestDialect::Json)
        return QByteArray("[").repeated(levels) + reply + QByteArray("]").repeated(levels);
    // Inside the root element, which the device's replies open right after the declaration.
    const int rootAt = reply.indexOf('<', reply.indexOf("?>"));
    const int rootEnd = reply.indexOf('>', rootAt);
    QByteArray root = reply.mid(rootAt, rootEnd + 1 - rootAt);
    QByteArray rest = reply.mid(rootEnd + 1);
    // A self-closing root such as <VC session="s" code="0"/> is reopened as <VC session="s"
    // code="0"> and closed with </VC>. With levels 2 the result ends <VC ...><a><a></a></a></VC>.
    if (root.endsWith("/>")) {
        const QByteArray name = root.mid(1, root.indexOf(' ') - 1);
        root = root.chopped(2) + '>';
        rest = "</" + name + '>';
    }
    // For a root with content, the empty <a> elements go before its first child, e.g. before <get>
    // in the firmware reply.
    return reply.left(rootAt) + root + QByteArray("<a>").repeated(levels) +
           QByteArray("</a>").repeated(levels) + rest;
}

QByteArray xmlCommandReply(RequestCommand command)
{
    // Any command but Logout gets a nop reply.
    const QByteArray element = command == RequestCommand::Logout ? "<logout/>" : "<nop/>";
    return xmlDeclaration + "<VC code=\"0\">" + element + "</VC>";
}

QByteArray jsonCommandReply(RequestCommand command)
{
    const QByteArray name = command == RequestCommand::Logout ? "logout" : "nop";
    return "[ {\"cmd\":\"login\", \"errno\":0}, {\"cmd\":\"" + name + "\", \"errno\":0} ]";
}
