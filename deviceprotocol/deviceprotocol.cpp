#include "deviceprotocol.h"

#include <QDomDocument>
#include <QXmlStreamReader>

// ---------------------------------------------------------------------------
// Request texts

namespace {

const char xmlPath[] = "/cgi-bin/doxml.cgi?xmldoc=";
const char jsonPath[] = "/docmd?jdoc=";

QString dialectPath(Dialect dialect)
{
    return QString::fromLatin1(dialect == Dialect::Xml ? xmlPath : jsonPath);
}

// The "&" of the access code goes out as "&amp;" in both dialects; in the XML
// document that replacement is the attribute escape itself.
QString accessCodeAmpersandsReplaced(const QString& accessCode)
{
    return QString(accessCode).replace(QLatin1Char('&'), QLatin1String("&amp;"));
}

enum class Command
{
    FirmwareQuery,
    KeepAlive,
    Logout
};

QString commandTail(Dialect dialect, Command command)
{
    if (dialect == Dialect::Xml) {
        switch (command) {
        case Command::FirmwareQuery:
            return QStringLiteral("\"><get id=\"1\" object=\"System/FirmwareVersion\" /><nop/></VC>");
        case Command::KeepAlive:
            return QStringLiteral("\"><nop/></VC>");
        case Command::Logout:
            return QStringLiteral("\"><logout/></VC>");
        }
    }
    switch (command) {
    case Command::FirmwareQuery:
        return QStringLiteral(
            "\"}, {\"cmd\":\"get\", \"id\":\"1\", \"object\":\"System/FirmwareVersion\"} ]");
    case Command::KeepAlive:
        return QStringLiteral("\"}, {\"cmd\":\"nop\"} ]");
    case Command::Logout:
        return QStringLiteral("\"}, {\"cmd\":\"logout\"} ]");
    }
    return {};
}

// QUrl's tolerant parsing takes "#" as the start of a fragment, which is never
// sent, and "%" before two hex digits as an escape the device would decode;
// "&" and "+" it sends raw, and a device that decodes its query as form data
// cuts the value at "&" and reads "+" as a blank. Written as escapes, all four
// reach the device as they were ("%" first, so that no escape is doubled).
QString withUrlDelimitersEscaped(QString document)
{
    return document.replace(QLatin1Char('%'), QLatin1String("%25"))
        .replace(QLatin1Char('#'), QLatin1String("%23"))
        .replace(QLatin1Char('&'), QLatin1String("%26"))
        .replace(QLatin1Char('+'), QLatin1String("%2B"));
}

// Session commands open with a login element or command that carries the
// session id in place of the access code.
QString commandUrlText(Dialect dialect, const QString& deviceIp, const QString& hostName,
                       const QString& sessionId, Command command)
{
    QString document;
    if (dialect == Dialect::Xml) {
        document =
            QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"   standalone=\"yes\"?> <VC device=\"") +
            xmlAttributeEscaped(hostName) + QStringLiteral("\" version=\"1.0\" session=\"") +
            xmlAttributeEscaped(sessionId);
    } else {
        document = QStringLiteral("[ {\"cmd\":\"login\", \"device\":\"") + jsonStringEscaped(hostName) +
                   QStringLiteral("\", \"version\":\"2.0\", \"session\":\"") + jsonStringEscaped(sessionId);
    }
    return QStringLiteral("http://") + deviceIp + dialectPath(dialect) +
           withUrlDelimitersEscaped(document + commandTail(dialect, command));
}

// Keep-alive and logout carry the session id's UTF-8 bytes one character per
// byte, as the devices have always received them.
QString sessionBytesAsText(const QString& sessionId)
{
    return QString::fromLatin1(sessionId.toUtf8());
}

} // namespace

QString xmlAttributeEscaped(const QString& value)
{
    QString escaped;
    escaped.reserve(value.size());
    for (const QChar c : value) {
        switch (c.unicode()) {
        case '&':
            escaped += QLatin1String("&amp;");
            break;
        case '<':
            escaped += QLatin1String("&lt;");
            break;
        case '>':
            escaped += QLatin1String("&gt;");
            break;
        case '"':
            escaped += QLatin1String("&quot;");
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

QString jsonStringEscaped(const QString& value)
{
    QString escaped;
    escaped.reserve(value.size());
    for (const QChar c : value) {
        if (c == QLatin1Char('"') || c == QLatin1Char('\\')) {
            escaped += QLatin1Char('\\');
            escaped += c;
        } else if (c.unicode() < 0x20) {
            escaped += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        } else {
            escaped += c;
        }
    }
    return escaped;
}

QString xmlLoginDocument(const QString& hostName, const QString& accessCode)
{
    return QStringLiteral("<?xml version=\"1\" encoding=\"utf-8\" standalone=\"yes\"?> <VC device=\"") +
           xmlAttributeEscaped(hostName) + QStringLiteral("\" version=\"1.0\" acccode=\"") +
           xmlAttributeEscaped(accessCode) + QStringLiteral("\" />");
}

QString jsonLoginDocument(const QString& hostName, const QString& accessCode)
{
    return QStringLiteral("[ {\"cmd\":\"login\", \"device\":\"") + jsonStringEscaped(hostName) +
           QStringLiteral("\", \"version\":\"2.0\", \"acccode\":\"") +
           jsonStringEscaped(accessCodeAmpersandsReplaced(accessCode)) +
           QStringLiteral("\"}, {\"cmd\":\"nop\"} ]");
}

QByteArray loginUrl(Dialect dialect, const QString& deviceIp, const QString& document)
{
    // toPercentEncoding keeps exactly RFC 3986's unreserved set and writes
    // upper-case hexadecimal digits.
    return QByteArrayLiteral("http://") + deviceIp.toUtf8() + dialectPath(dialect).toLatin1() +
           document.toUtf8().toPercentEncoding();
}

QString firmwareQueryUrlText(Dialect dialect, const QString& deviceIp, const QString& hostName,
                             const QString& sessionId)
{
    return commandUrlText(dialect, deviceIp, hostName, sessionId, Command::FirmwareQuery);
}

QString keepAliveUrlText(Dialect dialect, const QString& deviceIp, const QString& hostName,
                         const QString& sessionId)
{
    return commandUrlText(dialect, deviceIp, hostName, sessionBytesAsText(sessionId), Command::KeepAlive);
}

QString logoutUrlText(Dialect dialect, const QString& deviceIp, const QString& hostName,
                      const QString& sessionId)
{
    return commandUrlText(dialect, deviceIp, hostName, sessionBytesAsText(sessionId), Command::Logout);
}

// ---------------------------------------------------------------------------
// Replies

JsonLoginReply readJsonLoginReply(const QByteArray& body)
{
    // Fixed distances from the start of each key: `session":"` is 10
    // characters, `errno":` 7. The characters in between are not checked.
    const QString text = QString::fromLatin1(body);
    JsonLoginReply reply;
    reply.sessionIndex = text.indexOf(QLatin1String("session"));
    if (reply.sessionIndex >= 0)
        reply.sessionId = text.mid(reply.sessionIndex + 10, 4);
    reply.errnoIndex = text.indexOf(QLatin1String("errno"));
    if (reply.errnoIndex >= 0)
        reply.resultCode = text.mid(reply.errnoIndex + 7, 3);
    return reply;
}

namespace {

// Building a tree costs time quadratic in its depth, and destroying it
// recurses once per level: a document is measured by a streaming pass first,
// which stops at the first element past the bound.
bool nestingWithinBound(const QByteArray& body)
{
    QXmlStreamReader reader(body);
    int depth = 0;
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::StartElement && ++depth > maxXmlReplyNesting)
            return false;
        if (token == QXmlStreamReader::EndElement)
            --depth;
    }
    return true;
}

// The reply as a document; false when it does not parse or nests too deep.
bool parseXmlReply(const QByteArray& body, QDomDocument& document)
{
    return nestingWithinBound(body) && document.setContent(body, true);
}

} // namespace

XmlLoginReply readXmlLoginReply(const QByteArray& body)
{
    // A body that does not parse counts as an empty document; the parser
    // would otherwise keep what it read before the error.
    QDomDocument document;
    if (!parseXmlReply(body, document))
        return {};
    const QDomElement root = document.documentElement();
    return {root.attribute(QStringLiteral("session")), root.attribute(QStringLiteral("code"))};
}

LoginOutcome jsonLoginOutcome(const QString& resultCode)
{
    if (resultCode == QLatin1String("104"))
        return LoginOutcome::SystemNotAccessible;
    if (resultCode == QLatin1String("103"))
        return LoginOutcome::TooManyUsers;
    if (resultCode == QLatin1String("100"))
        return LoginOutcome::WrongAccessCode;
    return LoginOutcome::Success;
}

LoginOutcome xmlLoginOutcome(const QString& resultCode, const QString& sessionId)
{
    if (resultCode == QLatin1String("104"))
        return LoginOutcome::SystemNotAccessible;
    if (resultCode == QLatin1String("103"))
        return LoginOutcome::TooManyUsers;
    return sessionId.isEmpty() ? LoginOutcome::WrongAccessCode : LoginOutcome::Success;
}

QString loginFailureText(LoginOutcome outcome)
{
    switch (outcome) {
    case LoginOutcome::SystemNotAccessible:
        return QStringLiteral("System cannot be accessed");
    case LoginOutcome::TooManyUsers:
        return QStringLiteral("Too many users");
    case LoginOutcome::WrongAccessCode:
        return QStringLiteral("Connection password incorrect");
    case LoginOutcome::Success:
        break;
    }
    return {};
}

LoginReplyAction loginReplyAction(int status, LoginAnswer other, LoginStage stage)
{
    if (stage == LoginStage::LoggedIn)
        return LoginReplyAction::CountAsKeepAliveAnswer;
    if (status == 200)
        return LoginReplyAction::ReadAndDecide;
    // One dialect's error says nothing while the other may still log in; a
    // 200 of the other, or an earlier box, has already told the user.
    if (other == LoginAnswer::Failed && stage == LoginStage::Waiting)
        return LoginReplyAction::ShowNotAccessible;
    return LoginReplyAction::ShowNothing;
}

namespace {

FirmwareVersion firmwareVersion(const QString& versionText, int mainAt, int childAt)
{
    FirmwareVersion version;
    version.versionText = versionText;
    version.mainField = versionText.mid(mainAt, 2);
    version.childField = versionText.mid(childAt, 2);
    return version;
}

} // namespace

FirmwareVersion readJsonFirmwareReply(const QByteArray& body)
{
    const int end = body.indexOf('\0');
    const QString text = QString::fromLatin1(end < 0 ? body : body.left(end));
    const int dataAt = text.indexOf(QLatin1String("data"));
    if (dataAt < 0)
        return {};
    // `data":"` is 7 characters; a short reply gives short fields, read as 0.
    FirmwareVersion version = firmwareVersion(text.mid(dataAt + 7, 8), 3, 6);
    const int main = version.mainField.toInt(nullptr, 10);
    const int child = version.childField.toInt(nullptr, 10);
    version.verdict = main > 0 && child < 8 ? FirmwareVerdict::Unsupported : FirmwareVerdict::Supported;
    return version;
}

FirmwareVersion readXmlFirmwareReply(const QByteArray& body)
{
    QDomDocument document;
    if (!parseXmlReply(body, document))
        return {};
    const QDomNode data = document.documentElement().firstChild().firstChild();
    if (!data.isElement() || data.toElement().tagName() != QLatin1String("data"))
        return {};
    FirmwareVersion version = firmwareVersion(data.firstChild().toText().data(), 6, 9);
    const int main = version.mainField.toInt(nullptr, 10);
    const int child = version.childField.toInt(nullptr, 10);
    const bool unsupported = main == 2 ? child <= 98 : main <= 1;
    version.verdict = unsupported ? FirmwareVerdict::Unsupported : FirmwareVerdict::Supported;
    return version;
}
