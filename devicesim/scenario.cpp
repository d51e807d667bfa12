/*
 * Turns the command line into a Scenario. parseScenario declares the options, plus the control
 * options, and checks the address and the family. readHttpScenario and readControlScenario then
 * fill in their parts. Parsing stops at the first error and leaves its message in error. An option
 * that is not given leaves the Scenario's default untouched.
 */
#include "scenario.h"

#include "controlsides.h"

#include <QCommandLineParser>
#include <QRegularExpression>

namespace {

// An unset option keeps the value it had. A text that is not a whole number sets value to 0 and
// fails, naming the option.
bool readInt(const QCommandLineParser& parser, const QString& name, int& value, QString& error)
{
    if (!parser.isSet(name))
        return true;
    bool ok = false;
    value = parser.value(name).toInt(&ok);
    if (!ok)
        error = QStringLiteral("--%1 needs a whole number").arg(name);
    return ok;
}

// Takes one "command:kind" value, such as "login:gzipbomb". Anything that does not split into
// exactly two known parts is refused. A later value for the same command replaces an earlier one.
bool readHostileReply(const QString& value, QHash<QString, HostileReply>& replies)
{
    static const QHash<QString, HostileReply> kinds{{"deep", HostileReply::Deep},
                                                    {"huge", HostileReply::Huge},
                                                    {"endless", HostileReply::Endless},
                                                    {"chunked", HostileReply::Chunked},
                                                    {"trickle", HostileReply::Trickle},
                                                    {"giant", HostileReply::GiantChunk},
                                                    {"giant8", HostileReply::GiantChunk8},
                                                    {"tinychunks", HostileReply::TinyChunks},
                                                    {"endlesshead", HostileReply::EndlessHead},
                                                    {"endlesschunksize", HostileReply::EndlessChunkSize},
                                                    {"short", HostileReply::Short},
                                                    {"badgzip", HostileReply::BadGzip},
                                                    {"gzip", HostileReply::Gzip},
                                                    {"gzipbomb", HostileReply::GzipBomb}};
    const QStringList parts = value.split(QLatin1Char(':'));
    if (parts.size() != 2 || !kinds.contains(parts[1]) ||
        !QStringList{"login", "firmware", "keepalive"}.contains(parts[0]))
        return false;
    replies.insert(parts[0], kinds.value(parts[1]));
    return true;
}

bool readHttpScenario(const QCommandLineParser& parser, HttpScenario& http, QString& error)
{
    // The port is read into an int first, so the 1 to 65535 check runs before the narrowing to
    // quint16; otherwise 70000 would wrap.
    int port = http.port;
    if (!readInt(parser, "http-port", port, error) ||
        !readInt(parser, "firmware-delay-ms", http.firmwareDelayMs, error) ||
        !readInt(parser, "login-status", http.loginStatus, error) ||
        !readInt(parser, "login-delay-ms", http.loginDelayMs, error) ||
        !readInt(parser, "other-status", http.otherStatus, error) ||
        !readInt(parser, "other-delay-ms", http.otherDelayMs, error))
        return false;
    if (port <= 0 || port > 65535) {
        error = QStringLiteral("--http-port out of range");
        return false;
    }
    http.port = quint16(port);
    if (parser.isSet("access-code"))
        http.accessCode = parser.value("access-code");
    if (parser.isSet("result-code"))
        http.resultCode = parser.value("result-code");
    if (parser.isSet("session"))
        http.sessionId = parser.value("session");
    if (parser.isSet("firmware"))
        http.firmwareVersion = parser.value("firmware");
    // form-query is a flag that takes no value.
    http.formQuery = parser.isSet("form-query");
    for (const QString& value : parser.values("hostile-reply")) {
        if (!readHostileReply(value, http.hostileReplies)) {
            error = QStringLiteral("--hostile-reply takes login, firmware or keepalive, a colon, and "
                                   "a kind (see README.md)");
            return false;
        }
    }
    // The pattern demands at least one letter, and only y and n, so a given answer list is never
    // empty.
    if (parser.isSet("keepalive-answers")) {
        http.keepAliveAnswers = parser.value("keepalive-answers");
        static const QRegularExpression letters(QStringLiteral("^[yn]+$"));
        if (!letters.match(http.keepAliveAnswers).hasMatch()) {
            error = QStringLiteral("--keepalive-answers takes letters y and n");
            return false;
        }
    }
    return true;
}

} // namespace

bool parseScenario(const QStringList& arguments, Scenario& scenario, QString& error)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Simulated conferencing device for deskshare's tests"));
    parser.addHelpOption();
    parser.addOptions({
        {"address", "IPv4 address to listen on (127.0.0.2 and up).", "address"},
        {"family", "mqs (XML dialect) or krd (JSON dialect).", "family", "mqs"},
        {"record", "Append one JSON line per request received to this file.", "file"},
        {"http-port", "HTTP port (default 80).", "port"},
        {"access-code", "The right access code (default 1234).", "code"},
        {"result-code", "Result code of a login with the right code (default 0).", "code"},
        {"session", "Session id of a successful login (default 5A3C).", "id"},
        {"firmware", "Firmware version text.", "text"},
        {"firmware-delay-ms", "Delay before the firmware reply.", "ms"},
        {"login-status", "HTTP status of a login in the device's dialect (default 200).", "status"},
        {"login-delay-ms", "Delay before the login reply; -1: never answer.", "ms"},
        {"other-status", "HTTP status of requests in the other dialect (default 404).", "status"},
        {"other-delay-ms", "Delay before answering the other dialect; -1: never answer.", "ms"},
        {"keepalive-answers", "y/n per keep-alive (answer or not); the last letter repeats.", "letters"},
        {"hostile-reply",
         "COMMAND:KIND, repeatable: answer login, firmware or keepalive with a hostile "
         "reply of that kind: deep, huge, endless, chunked, trickle, giant, giant8, tinychunks, "
         "endlesshead, endlesschunksize, short, badgzip, gzip or gzipbomb.",
         "command:kind"},
        {"form-query", "Read the query as form data: the value ends at \"&\", \"+\" is a blank."},
    });
    parser.addOptions(controlOptions());
    // Fails on unknown options or on options that are missing their value.
    if (!parser.parse(arguments)) {
        error = parser.errorText();
        return false;
    }
    // showHelp prints the help and exits the process.
    if (parser.isSet("help"))
        parser.showHelp();

    // An address is required, because an unset option gives an empty text that setAddress rejects.
    // IPv6 addresses are refused as well.
    if (!scenario.address.setAddress(parser.value("address")) ||
        scenario.address.protocol() != QAbstractSocket::IPv4Protocol) {
        error = QStringLiteral("--address needs an IPv4 address");
        return false;
    }
    const QString family = parser.value("family");
    if (family == QLatin1String("mqs")) {
        scenario.family = DeviceFamily::Mqs;
    } else if (family == QLatin1String("krd")) {
        scenario.family = DeviceFamily::Krd;
    } else {
        error = QStringLiteral("--family is mqs or krd");
        return false;
    }
    scenario.recordPath = parser.value("record");
    // The control part is read only once the HTTP part has succeeded.
    return readHttpScenario(parser, scenario.http, error) &&
           readControlScenario(parser, scenario.control, error);
}
