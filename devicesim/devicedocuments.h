#pragma once

// The device's side of the HTTP dialects, as pure functions: what a request
// asks for, and the reply documents.
//   XML (MQS): GET /cgi-bin/doxml.cgi?xmldoc=<percent-encoded VC document>
//   JSON (KRD): GET /docmd?jdoc=<percent-encoded command array>

#include <QByteArray>
#include <QString>

enum class RequestDialect
{
    None, // a path of neither dialect
    Xml,
    Json
};

enum class RequestCommand
{
    Unknown,
    Login,         // carries an access code
    FirmwareQuery, // get System/FirmwareVersion
    KeepAlive,     // nop with a session
    Logout
};

struct DeviceRequest
{
    RequestDialect dialect = RequestDialect::None;
    RequestCommand command = RequestCommand::Unknown;
    QString document;   // the query value after percent-decoding (UTF-8)
    QString accessCode; // a login's access code as the document's syntax gives it back
};

// How the device reads the query value after the key.
enum class QueryDecoding
{
    WholeRest, // the whole rest of the query, percent-decoded
    FormData   // form data: the value ends at the first "&", and "+" is a blank
};

// `target` is the request target of the HTTP request line, as received.
DeviceRequest readDeviceRequest(const QByteArray& target, QueryDecoding decoding = QueryDecoding::WholeRest);

const char* dialectName(RequestDialect dialect);
const char* commandName(RequestCommand command);

// Login replies. XML: the root element's attributes session and code.
// JSON: "errno" with a number and, on success, "session".
QByteArray xmlLoginReply(const QString& resultCode, const QString& sessionId);
QByteArray jsonLoginReply(const QString& resultCode, const QString& sessionId);

// Firmware replies. XML: the element "data" as the first child of the root's
// first child. JSON: the key "data" with the version as its string value.
QByteArray xmlFirmwareReply(const QString& version);
QByteArray jsonFirmwareReply(const QString& version);

// The reply nested `levels` levels deeper: XML elements inside the root
// element, JSON arrays around the whole.
QByteArray deeplyNested(const QByteArray& reply, RequestDialect dialect, int levels);

// Replies to nop (keep-alive) and logout; the client never reads them.
QByteArray xmlCommandReply(RequestCommand command);
QByteArray jsonCommandReply(RequestCommand command);
