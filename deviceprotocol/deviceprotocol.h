#pragma once

// The device session over HTTP: the request texts of both dialects, the
// readers of the device's replies and the verdicts on them. Everything here
// is a pure function of its arguments; the main window's session slots only
// add the sockets, timers and message boxes.

#include <QByteArray>
#include <QString>

enum class Dialect
{
    Xml, // MQS devices: GET /cgi-bin/doxml.cgi?xmldoc=<VC .../>
    Json // KRD devices: GET /docmd?jdoc=[ {...}, ... ]
};

// --- Escaping of values put into a device document ---

// A value for a double-quoted XML attribute: & < > " as entity references.
QString xmlAttributeEscaped(const QString& value);
// A value for JSON string content: " and \ escaped, control characters as \uXXXX.
QString jsonStringEscaped(const QString& value);

// --- Login ---

// The access code as both login documents carry it: every "&" written as
// "&amp;", and otherwise escaped for the document's syntax.
QString xmlLoginDocument(const QString& hostName, const QString& accessCode);
QString jsonLoginDocument(const QString& hostName, const QString& accessCode);

// The login request: the document's UTF-8 bytes percent-encoded, keeping only
// the unreserved characters of RFC 3986, appended to the dialect's path.
// The result is already encoded URL text (QUrl::fromEncoded).
QByteArray loginUrl(Dialect dialect, const QString& deviceIp, const QString& document);

// --- Session commands, as URL text for QUrl's tolerant parsing ---
// Only "%", "#", "&" and "+" of the document are written as escapes beforehand.

QString firmwareQueryUrlText(Dialect dialect, const QString& deviceIp, const QString& hostName,
                             const QString& sessionId);
QString keepAliveUrlText(Dialect dialect, const QString& deviceIp, const QString& hostName,
                         const QString& sessionId);
QString logoutUrlText(Dialect dialect, const QString& deviceIp, const QString& hostName,
                      const QString& sessionId);

// --- Login replies (status 200) ---

// What a JSON login reply yields. The keys are searched as plain text, and the
// values cut at fixed distances after them; a missing key leaves its value
// null, so that the caller keeps what it had.
struct JsonLoginReply
{
    int sessionIndex = -1; // where "session" starts, -1 when absent
    int errnoIndex = -1;   // where "errno" starts, -1 when absent
    QString sessionId;     // up to 4 characters; null when "session" is absent
    QString resultCode;    // up to 3 characters; null when "errno" is absent
};
JsonLoginReply readJsonLoginReply(const QByteArray& body);

// The XML readers take a document nested deeper than this as one that does not
// parse. The device's replies nest three elements deep.
constexpr int maxXmlReplyNesting = 64;

// The root element's attributes session and code; empty when absent or when
// the body does not parse.
struct XmlLoginReply
{
    QString sessionId;
    QString resultCode;
};
XmlLoginReply readXmlLoginReply(const QByteArray& body);

enum class LoginOutcome
{
    Success,
    SystemNotAccessible, // result code "104"
    TooManyUsers,        // result code "103"
    WrongAccessCode      // JSON "100"; XML without a session
};
LoginOutcome jsonLoginOutcome(const QString& resultCode);
LoginOutcome xmlLoginOutcome(const QString& resultCode, const QString& sessionId);
// The "Warning" text of a failed outcome.
QString loginFailureText(LoginOutcome outcome);

// --- Deciding on a login reply (both dialects) ---

// What one dialect's login request has come to in the attempt under way.
enum class LoginAnswer
{
    Outstanding, // no reply yet
    Failed,      // a reply without status 200: an error status, no connection, or cut off
    Decided      // a reply with status 200, read and decided
};

// How far the attempt has come when a reply finishes.
enum class LoginStage
{
    Waiting,      // nothing shown yet
    FailureShown, // a refusal, "Remote system cannot be accessed" or the time-out was shown
    LoggedIn      // the login is done (until the next click)
};

enum class LoginReplyAction
{
    CountAsKeepAliveAnswer, // the login is done: the reply only resets the keep-alive miss count
    ReadAndDecide,          // status 200: fixes the dialect; read it, then log in or show its refusal
    ShowNothing,            // no 200; the other dialect may still log in, or all was said already
    ShowNotAccessible       // no 200, and neither dialect can log in any more
};

// The decision on one dialect's login reply. `status` is the HTTP status of a
// reply that came whole, 0 for one that has none or was cut off; `other` what
// the other dialect's request has come to. "Remote system cannot be accessed"
// is asked for once per attempt, only when neither dialect can log in.
LoginReplyAction loginReplyAction(int status, LoginAnswer other, LoginStage stage);

// --- Firmware replies ---

enum class FirmwareVerdict
{
    None, // no version where the dialect expects it
    Supported,
    Unsupported
};

struct FirmwareVersion
{
    FirmwareVerdict verdict = FirmwareVerdict::None;
    QString versionText; // the characters the fields are cut from
    QString mainField;   // two characters, fewer when the text is short
    QString childField;
};
// JSON: the 8 characters after the first "data" and the three characters that
// close its key; main = characters 3-4, child = 6-7; unsupported when
// main > 0 and child < 8.
FirmwareVersion readJsonFirmwareReply(const QByteArray& body);
// XML: the text of the element "data" that is the first child of the root's
// first child; main = characters 6-7, child = 9-10; unsupported when
// main <= 1, or main == 2 and child <= 98.
FirmwareVersion readXmlFirmwareReply(const QByteArray& body);
