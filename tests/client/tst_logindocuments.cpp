// The device session's request texts, reply readers and verdicts, as tables.

#include "deviceprotocol.h"

#include <QTest>
#include <QUrl>
#include <QUrlQuery>

// Checks, as Qt Test data tables, the free functions from deviceprotocol.h that build the XML and
// JSON login and command documents, wrap them in URLs, read login and firmware replies, and turn
// reply codes and HTTP statuses into outcomes and actions. Each slot ending in _data fills a table
// with addColumn and newRow, and QtTest then runs the slot of the same name once per row, where
// QFETCH must name each column with the type it was added with. These metatype declarations let
// the protocol's enums stand as column values. The helpers in the anonymous namespace model how a
// device decodes a query, and build deeply nested bodies. The slots share no state.
Q_DECLARE_METATYPE(FirmwareVerdict)
Q_DECLARE_METATYPE(LoginOutcome)
Q_DECLARE_METATYPE(Dialect)
Q_DECLARE_METATYPE(LoginAnswer)
Q_DECLARE_METATYPE(LoginStage)
Q_DECLARE_METATYPE(LoginReplyAction)

namespace {

const char* verdictName(FirmwareVerdict verdict)
{
    switch (verdict) {
    case FirmwareVerdict::None:
        return "none";
    case FirmwareVerdict::Supported:
        return "supported";
    case FirmwareVerdict::Unsupported:
        return "unsupported";
    }
    // Reached only for a value outside the three enumerators; the tests compare these names
    // instead of the enum values, so a mismatch is reported as readable text.
    return "?";
}

// What the device reads: the query value after the key, percent-decoded.
QString documentOnTheWire(const QUrl& url)
{
    // A fully encoded query is pure ASCII, so converting it to Latin-1 loses nothing.
    const QByteArray query = url.query(QUrl::FullyEncoded).toLatin1();
    // indexOf returns -1 when there is no "=", so mid(0) keeps the whole query; otherwise
    // everything after the first "=" is kept, later "&" included. For example
    // "xmldoc=%3Cnop%2F%3E" gives "<nop/>".
    return QString::fromUtf8(QByteArray::fromPercentEncoding(query.mid(query.indexOf('=') + 1)));
}

// What a device reads that decodes its query as form data: the value ends at
// the first raw "&", and "+" is a blank.
QString formValueOnTheWire(const QUrl& url)
{
    QByteArray query = url.query(QUrl::FullyEncoded).toLatin1();
    query = query.mid(query.indexOf('=') + 1);
    // The cut comes before decoding, so an encoded "%26" stays inside the value and only a raw "&"
    // ends it.
    if (const int separator = query.indexOf('&'); separator >= 0)
        query.truncate(separator);
    // The replacement also comes before decoding, so "a%2Bb+c" reads as "a+b c": only a raw "+"
    // becomes a blank.
    query.replace('+', ' ');
    return QString::fromUtf8(QByteArray::fromPercentEncoding(query));
}

// `levels` elements nested in one another inside `open` ... `close`.
QByteArray nested(const QByteArray& open, int levels, const QByteArray& close)
{
    // nested("<r>", 2, "</r>") gives "<r><x><x></x></x></r>". The depth is `levels` plus however
    // many elements `open` leaves open.
    return open + QByteArray("<x>").repeated(levels) + QByteArray("</x>").repeated(levels) + close;
}

} // namespace

// QtTest runs the private slots in declaration order, and each *_data slot feeds the slot of the
// same name without the suffix.
class TestLoginDocuments : public QObject
{
    Q_OBJECT

private slots:
    void escaping_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("xml");
        QTest::addColumn<QString>("json");
        QTest::newRow("plain") << "host-1.lan"
                               << "host-1.lan"
                               << "host-1.lan";
        QTest::newRow("markup") << "a&b<c>\"d'"
                                << "a&amp;b&lt;c&gt;&quot;d'"
                                << "a&b<c>\\\"d'";
        QTest::newRow("backslash") << "a\\b"
                                   << "a\\b"
                                   << "a\\\\b";
        QTest::newRow("control") << QString("a\tb\n") << QString("a\tb\n") << "a\\u0009b\\u000a";
        QTest::newRow("non-ASCII") << QStringLiteral("Grüße") << QStringLiteral("Grüße")
                                   << QStringLiteral("Grüße");
    }

    void escaping()
    {
        QFETCH(QString, value);
        QFETCH(QString, xml);
        QFETCH(QString, json);
        QCOMPARE(xmlAttributeEscaped(value), xml);
        QCOMPARE(jsonStringEscaped(value), json);
    }

    void loginDocuments_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("xml");
        QTest::addColumn<QString>("json");
        // The documents are compared character for character, so every blank, the declaration text
        // and the trailing nop command are part of what is checked.
        QTest::newRow("plain") << "1234"
                               << "<?xml version=\"1\" encoding=\"utf-8\" standalone=\"yes\"?> "
                                  "<VC device=\"pc\" version=\"1.0\" acccode=\"1234\" />"
                               << "[ {\"cmd\":\"login\", \"device\":\"pc\", \"version\":\"2.0\", "
                                  "\"acccode\":\"1234\"}, {\"cmd\":\"nop\"} ]";
        // "&" becomes "&amp;" once in both documents.
        QTest::newRow("ampersands") << "a&&b"
                                    << "<?xml version=\"1\" encoding=\"utf-8\" standalone=\"yes\"?> "
                                       "<VC device=\"pc\" version=\"1.0\" acccode=\"a&amp;&amp;b\" />"
                                    << "[ {\"cmd\":\"login\", \"device\":\"pc\", \"version\":\"2.0\", "
                                       "\"acccode\":\"a&amp;&amp;b\"}, {\"cmd\":\"nop\"} ]";
        // Text that already looks like an entity is escaped again, so "&amp;" becomes "&amp;amp;";
        // no input is taken as pre-escaped.
        QTest::newRow("entity text") << "&amp;"
                                     << "<?xml version=\"1\" encoding=\"utf-8\" standalone=\"yes\"?> "
                                        "<VC device=\"pc\" version=\"1.0\" acccode=\"&amp;amp;\" />"
                                     << "[ {\"cmd\":\"login\", \"device\":\"pc\", \"version\":\"2.0\", "
                                        "\"acccode\":\"&amp;amp;\"}, {\"cmd\":\"nop\"} ]";
    }

    void loginDocuments()
    {
        QFETCH(QString, code);
        QFETCH(QString, xml);
        QFETCH(QString, json);
        QCOMPARE(xmlLoginDocument("pc", code), xml);
        QCOMPARE(jsonLoginDocument("pc", code), json);
    }

    void loginUrlEncodesEveryByte()
    {
        // Every byte other than letters, digits and "-._~" is percent-encoded, and a non-ASCII
        // character becomes its UTF-8 bytes, so ü becomes %C3%BC. The XML dialect posts to
        // /cgi-bin/doxml.cgi with key xmldoc, the JSON dialect to /docmd with key jdoc.
        QCOMPARE(loginUrl(Dialect::Xml, "10.0.0.5", QStringLiteral("<a b=\"&\"/>ü~-._")),
                 QByteArray("http://10.0.0.5/cgi-bin/doxml.cgi?xmldoc=%3Ca%20b%3D%22%26%22%2F%3E%C3%BC~-._"));
        QCOMPARE(loginUrl(Dialect::Json, "10.0.0.5", "[ {} ]"),
                 QByteArray("http://10.0.0.5/docmd?jdoc=%5B%20%7B%7D%20%5D"));
        // Taken as encoded, nothing is encoded twice on the way out.
        const QByteArray url = loginUrl(Dialect::Json, "10.0.0.5", xmlLoginDocument("pc", "a&b"));
        // If loginUrl left any character that QUrl would encode, or if QUrl re-encoded a "%" as
        // "%25", the round trip would change the bytes and this comparison would fail.
        QCOMPARE(QUrl::fromEncoded(url).toEncoded(), url);
    }

    void commandUrls_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("document"); // as the device decodes it

        // The command head differs from the login document: its declaration says version "1.0" and
        // has three blanks before standalone. Its session attribute carries the escaped "S&1".
        const QString xmlHead = "<?xml version=\"1.0\" encoding=\"utf-8\"   standalone=\"yes\"?> "
                                "<VC device=\"pc\" version=\"1.0\" session=\"S&amp;1\"";
        const QString jsonHead = "[ {\"cmd\":\"login\", \"device\":\"pc\", \"version\":\"2.0\", "
                                 "\"session\":\"S\\\"1\"";
        // Each dialect gets a session holding the one character its own escaping changes: "&" for
        // XML and the double quote for JSON.
        const QString xmlSession = "S&1", jsonSession = "S\"1";
        QTest::newRow("XML firmware")
            << firmwareQueryUrlText(Dialect::Xml, "10.0.0.5", "pc", xmlSession)
            << xmlHead + "><get id=\"1\" object=\"System/FirmwareVersion\" /><nop/></VC>";
        QTest::newRow("XML keep-alive")
            << keepAliveUrlText(Dialect::Xml, "10.0.0.5", "pc", xmlSession) << xmlHead + "><nop/></VC>";
        QTest::newRow("XML logout") << logoutUrlText(Dialect::Xml, "10.0.0.5", "pc", xmlSession)
                                    << xmlHead + "><logout/></VC>";
        QTest::newRow("JSON firmware")
            << firmwareQueryUrlText(Dialect::Json, "10.0.0.5", "pc", jsonSession)
            << jsonHead + "}, {\"cmd\":\"get\", \"id\":\"1\", \"object\":\"System/FirmwareVersion\"} ]";
        QTest::newRow("JSON keep-alive") << keepAliveUrlText(Dialect::Json, "10.0.0.5", "pc", jsonSession)
                                         << jsonHead + "}, {\"cmd\":\"nop\"} ]";
        QTest::newRow("JSON logout") << logoutUrlText(Dialect::Json, "10.0.0.5", "pc", jsonSession)
                                     << jsonHead + "}, {\"cmd\":\"logout\"} ]";
        // A fragment mark or a valid-looking escape in a value reaches the device as it was.
        QTest::newRow("XML keep-alive, # and %41")
            << keepAliveUrlText(Dialect::Xml, "10.0.0.5", "p#c", "%41#")
            << "<?xml version=\"1.0\" encoding=\"utf-8\"   standalone=\"yes\"?> "
               "<VC device=\"p#c\" version=\"1.0\" session=\"%41#\"><nop/></VC>";
        // An unencoded "#" would start a fragment and cut the document short, and an unencoded
        // "%41" would be decoded into a different character; the expected documents keep both as
        // written.
        QTest::newRow("JSON firmware, # and %41")
            << firmwareQueryUrlText(Dialect::Json, "10.0.0.5", "pc", "#%41")
            << "[ {\"cmd\":\"login\", \"device\":\"pc\", \"version\":\"2.0\", \"session\":\"#%41\"}, "
               "{\"cmd\":\"get\", \"id\":\"1\", \"object\":\"System/FirmwareVersion\"} ]";
        // "&" and "+" would cut or change the value for a device that reads form data.
        QTest::newRow("JSON logout, & and +")
            << logoutUrlText(Dialect::Json, "10.0.0.5", "a+b&c", "S+&1")
            << "[ {\"cmd\":\"login\", \"device\":\"a+b&c\", \"version\":\"2.0\", \"session\":\"S+&1\"}, "
               "{\"cmd\":\"logout\"} ]";
        // In XML the "&" of the session becomes "&amp;" inside the document, while "+" needs no
        // XML escaping and must survive the URL as a plus.
        QTest::newRow("XML firmware, & and +")
            << firmwareQueryUrlText(Dialect::Xml, "10.0.0.5", "a+b", "S+&1")
            << "<?xml version=\"1.0\" encoding=\"utf-8\"   standalone=\"yes\"?> "
               "<VC device=\"a+b\" version=\"1.0\" session=\"S+&amp;1\"><get id=\"1\" "
               "object=\"System/FirmwareVersion\" /><nop/></VC>";
    }

    // The url column holds unencoded text from the *UrlText functions; it is parsed here as the
    // client would parse it, and the decoded query is compared with the document column.
    void commandUrls()
    {
        QFETCH(QString, url);
        QFETCH(QString, document);
        // Tolerant parsing encodes what may not stand in a query; the device
        // decodes the document unchanged.
        const QUrl parsed(url);
        QVERIFY(parsed.isValid());
        // A "#", "&" or "+" inside a value must not change the host part.
        QCOMPARE(parsed.host(), QStringLiteral("10.0.0.5"));
        // A fragment would mean a "#" from a value was left raw, cutting everything after it out
        // of the query.
        QVERIFY(!parsed.hasFragment());
        QCOMPARE(documentOnTheWire(parsed), document);
        // Both readings must agree, so the URL text must carry "&" as %26 and "+" as %2B;
        // otherwise the form reader would stop at the "&" or turn the "+" into a blank.
        QCOMPARE(formValueOnTheWire(parsed), document);
        // Blanks and double quotes may not stand raw in a query and must reach the wire encoded.
        QVERIFY(!parsed.toEncoded().contains(' '));
        QVERIFY(!parsed.toEncoded().contains('"'));
    }

    // Plain host names and session ids go out as they always did.
    void commandUrlBytesOfPlainValues()
    {
        // For plain values, only what a query cannot hold gets encoded: "?", "=", "/" and ":" stay
        // literal, while blanks, quotes and angle brackets become %20, %22, %3C and %3E. These
        // bytes are fixed exactly.
        QCOMPARE(QUrl(keepAliveUrlText(Dialect::Xml, "10.0.0.5", "pc-1.lan", "5A3C")).toEncoded(),
                 QByteArray("http://10.0.0.5/cgi-bin/doxml.cgi?xmldoc=%3C?xml%20version=%221.0%22%20"
                            "encoding=%22utf-8%22%20%20%20standalone=%22yes%22?%3E%20%3CVC%20"
                            "device=%22pc-1.lan%22%20version=%221.0%22%20session=%225A3C%22%3E"
                            "%3Cnop/%3E%3C/VC%3E"));
        // In the JSON URL the square brackets, colons and commas stay literal, while the braces
        // become %7B and %7D.
        QCOMPARE(QUrl(logoutUrlText(Dialect::Json, "10.0.0.5", "pc-1.lan", "5A3C")).toEncoded(),
                 QByteArray("http://10.0.0.5/docmd?jdoc=[%20%7B%22cmd%22:%22login%22,%20"
                            "%22device%22:%22pc-1.lan%22,%20%22version%22:%222.0%22,%20"
                            "%22session%22:%225A3C%22%7D,%20%7B%22cmd%22:%22logout%22%7D%20]"));
    }

    // The index columns give the position where the key's name starts, -1 when it is absent. In
    // {"errno":0, "session":"AB12"} the "s" of session is at 13 and the "e" of errno at 2.
    void jsonLoginReply_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("sessionIndex");
        QTest::addColumn<QString>("session");
        QTest::addColumn<int>("errnoIndex");
        QTest::addColumn<QString>("code");
        // The result code is the raw text after "errno":, and here it keeps the trailing comma and
        // blank, "0, ", because the value stops only before the next double quote.
        QTest::newRow("success") << QByteArray("{\"errno\":0, \"session\":\"AB12\"}") << 13 << "AB12" << 2
                                 << "0, ";
        // Here the value stops before the closing brace, giving "100".
        QTest::newRow("code 100") << QByteArray("{\"errno\":100}") << -1 << "" << 2 << "100";
        // A body that ends inside a value yields what was read so far: the session "AB" here, and
        // the code "10" in the "errno cut short" row.
        QTest::newRow("session cut short") << QByteArray("{\"session\":\"AB") << 2 << "AB" << -1 << "";
        QTest::newRow("ends after session") << QByteArray("{\"session") << 2 << "" << -1 << "";
        QTest::newRow("ends after errno") << QByteArray("{\"errno") << -1 << "" << 2 << "";
        QTest::newRow("errno cut short") << QByteArray("{\"errno\":10") << -1 << "" << 2 << "10";
        // Neither key is found in an array body, so both indexes are -1.
        QTest::newRow("neither key") << QByteArray("[]") << -1 << "" << -1 << "";
        // One character per byte: a byte above 127 is one character.
        QTest::newRow("Latin-1 bytes") << QByteArray("\"session\":\"\xC3\xBC"
                                                     "AB\"")
                                       << 1
                                       << QString::fromLatin1("\xC3\xBC"
                                                              "AB")
                                       << -1 << "";
    }

    void jsonLoginReply()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, sessionIndex);
        QFETCH(QString, session);
        QFETCH(int, errnoIndex);
        QFETCH(QString, code);
        const JsonLoginReply reply = readJsonLoginReply(body);
        QCOMPARE(reply.sessionIndex, sessionIndex);
        QCOMPARE(reply.errnoIndex, errnoIndex);
        // Where a key is absent, its value is not checked.
        if (sessionIndex >= 0)
            QCOMPARE(reply.sessionId, session);
        if (errnoIndex >= 0)
            QCOMPARE(reply.resultCode, code);
    }

    void xmlLoginReply_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("session");
        QTest::addColumn<QString>("code");
        QTest::newRow("both") << QByteArray("<VC session=\"S1\" code=\"0\"/>") << "S1"
                              << "0";
        // Session and code are read from whichever element is the root, and an attribute that is
        // missing reads as empty.
        QTest::newRow("any root name") << QByteArray("<?xml version=\"1.0\"?><x code=\"103\"><y/></x>") << ""
                                       << "103";
        // If the document fails to parse, both values are empty, even though the root carries
        // them.
        QTest::newRow("does not parse") << QByteArray("<VC session=\"S1\" code=\"0\"><nop>") << ""
                                        << "";
        QTest::newRow("empty") << QByteArray() << ""
                               << "";
    }

    void xmlLoginReply()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, session);
        QFETCH(QString, code);
        const XmlLoginReply reply = readXmlLoginReply(body);
        QCOMPARE(reply.sessionId, session);
        QCOMPARE(reply.resultCode, code);
    }

    // Replies nested past the bound count as documents that do not parse, and
    // are refused before any tree is built (a tree 200,000 deep took minutes
    // and overflowed the stack when it was destroyed).
    void deeplyNestedXmlReplies_data()
    {
        // Each row pairs a login body with a firmware body of the same nesting, so one depth is
        // checked against both readers.
        QTest::addColumn<QByteArray>("loginBody");
        QTest::addColumn<QString>("session");
        QTest::addColumn<QByteArray>("firmwareBody");
        QTest::addColumn<FirmwareVerdict>("verdict");

        const QByteArray loginRoot = "<VC session=\"S1\" code=\"0\">";
        const QByteArray firmwareHead = "<VC><get><data>MQS V 01.00.0001</data>";
        // The root and <get> are two levels of the firmware reply.
        const int bound = maxXmlReplyNesting;
        // The login root plus bound - 1 nested elements, and the firmware VC and get plus bound -
        // 2, are exactly `bound` levels deep and are still read: S1, and a verdict for version
        // 01.00.
        QTest::newRow("at the bound")
            << nested(loginRoot, bound - 1, "</VC>") << "S1" << nested(firmwareHead, bound - 2, "</get></VC>")
            << FirmwareVerdict::Unsupported;
        // One level more makes both bodies fail as unparseable: an empty session and no verdict. A
        // depth equal to the bound passes; the bound plus one does not.
        QTest::newRow("one level past")
            << nested(loginRoot, bound, "</VC>") << "" << nested(firmwareHead, bound - 1, "</get></VC>")
            << FirmwareVerdict::None;
        QTest::newRow("200,000 deep") << nested(loginRoot, 200000, "</VC>") << ""
                                      << nested(firmwareHead, 200000, "</get></VC>") << FirmwareVerdict::None;
        // Bodies that are never closed and also far past the bound give the same empty results.
        QTest::newRow("200,000 deep, never closed")
            << loginRoot + QByteArray("<x>").repeated(200000) << ""
            << firmwareHead + QByteArray("<x>").repeated(200000) << FirmwareVerdict::None;
    }

    void deeplyNestedXmlReplies()
    {
        QFETCH(QByteArray, loginBody);
        QFETCH(QString, session);
        QFETCH(QByteArray, firmwareBody);
        QFETCH(FirmwareVerdict, verdict);
        QCOMPARE(readXmlLoginReply(loginBody).sessionId, session);
        // Only the session of the login reply and the verdict of the firmware reply are checked.
        QCOMPARE(verdictName(readXmlFirmwareReply(firmwareBody).verdict), verdictName(verdict));
    }

    // The JSON replies are searched as plain text and never built into a
    // tree: nesting has no cost and no bound.
    void deeplyNestedJsonReplies()
    {
        // The object is wrapped in 200,000 brackets on each side; the plain-text search still
        // finds both the session and the data field inside.
        const QByteArray deep = QByteArray("[").repeated(200000) + "{\"errno\":0, \"session\":\"AB12\", " +
                                "\"data\":\"V1.01.07\"}" + QByteArray("]").repeated(200000);
        QCOMPARE(readJsonLoginReply(deep).sessionId, QStringLiteral("AB12"));
        // V1.01.07 gives the same verdict as the "01/07" row of jsonFirmware.
        QCOMPARE(verdictName(readJsonFirmwareReply(deep).verdict), verdictName(FirmwareVerdict::Unsupported));
    }

    // A JSON verdict depends on the code alone, while the XML rows also pass the session, which
    // changes the verdict for some codes.
    void loginOutcomes_data()
    {
        QTest::addColumn<Dialect>("dialect");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("session");
        QTest::addColumn<QString>("message"); // empty: success
        QTest::newRow("JSON 104") << Dialect::Json << "104"
                                  << "S"
                                  << "System cannot be accessed";
        QTest::newRow("JSON 103") << Dialect::Json << "103"
                                  << "S"
                                  << "Too many users";
        QTest::newRow("JSON 100") << Dialect::Json << "100"
                                  << "S"
                                  << "Connection password incorrect";
        // The raw code text "0, " counts as success, and so does an empty code in the next row.
        QTest::newRow("JSON 0") << Dialect::Json << "0, "
                                << ""
                                << "";
        QTest::newRow("JSON no code") << Dialect::Json << ""
                                      << ""
                                      << "";
        QTest::newRow("XML 104") << Dialect::Xml << "104"
                                 << "S"
                                 << "System cannot be accessed";
        QTest::newRow("XML 103") << Dialect::Xml << "103"
                                 << "S"
                                 << "Too many users";
        // In XML a session turns code 100 into success, and the next row shows a missing session
        // turning code 0 into the password message.
        QTest::newRow("XML 100 with session") << Dialect::Xml << "100"
                                              << "S"
                                              << "";
        QTest::newRow("XML 0 without session") << Dialect::Xml << "0"
                                               << ""
                                               << "Connection password incorrect";
    }

    void loginOutcomes()
    {
        QFETCH(Dialect, dialect);
        QFETCH(QString, code);
        QFETCH(QString, session);
        QFETCH(QString, message);
        const LoginOutcome outcome =
            dialect == Dialect::Json ? jsonLoginOutcome(code) : xmlLoginOutcome(code, session);
        // Success exactly when the expected message is empty, so loginFailureText gives an empty
        // string for success.
        QCOMPARE(outcome == LoginOutcome::Success, message.isEmpty());
        QCOMPARE(loginFailureText(outcome), message);
    }

    // One dialect's login reply, whatever the dialect: a failure shows only
    // once neither dialect can log in, and only once per attempt.
    void loginReplyActions_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<LoginAnswer>("other");
        QTest::addColumn<LoginStage>("stage");
        QTest::addColumn<LoginReplyAction>("action");
        using A = LoginAnswer;
        using S = LoginStage;
        using R = LoginReplyAction;

        // Once logged in, any status, 0 included, counts only as an answer to the keep-alive,
        // whatever the other dialect did.
        for (const int status : {200, 404, 500, 0})
            QTest::addRow("logged in, %d", status)
                << status << A::Decided << S::LoggedIn << R::CountAsKeepAliveAnswer;
        // Before login, status 200 always leads to reading and deciding, even after a failure was
        // shown, so a late success can still log in.
        QTest::newRow("200, other outstanding") << 200 << A::Outstanding << S::Waiting << R::ReadAndDecide;
        QTest::newRow("200, other failed") << 200 << A::Failed << S::Waiting << R::ReadAndDecide;
        QTest::newRow("200 after the time-out")
            << 200 << A::Outstanding << S::FailureShown << R::ReadAndDecide;
        QTest::newRow("200 after a refusal of the other")
            << 200 << A::Decided << S::FailureShown << R::ReadAndDecide;
        // Without a 200, "not accessible" is shown only when the other dialect has already failed
        // and no failure has been shown yet; every other combination shows nothing.
        for (const int status : {404, 500, 0}) {
            QTest::addRow("%d, other outstanding", status)
                << status << A::Outstanding << S::Waiting << R::ShowNothing;
            QTest::addRow("%d, other failed", status)
                << status << A::Failed << S::Waiting << R::ShowNotAccessible;
            QTest::addRow("%d, other failed, after the time-out", status)
                << status << A::Failed << S::FailureShown << R::ShowNothing;
            QTest::addRow("%d, other outstanding, after the time-out", status)
                << status << A::Outstanding << S::FailureShown << R::ShowNothing;
            QTest::addRow("%d after a refusal of the other", status)
                << status << A::Decided << S::FailureShown << R::ShowNothing;
        }
    }

    void loginReplyActions()
    {
        QFETCH(int, status);
        QFETCH(LoginAnswer, other);
        QFETCH(LoginStage, stage);
        QFETCH(LoginReplyAction, action);
        QCOMPARE(loginReplyAction(status, other, stage), action);
    }

    void jsonFirmware_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<FirmwareVerdict>("verdict");
        QTest::addColumn<QString>("mainField");
        QTest::addColumn<QString>("childField");
        // The array holds a zero byte in the middle and one at the end; sizeof minus one drops
        // only the terminating zero, so the body keeps the inner zero and the text after it.
        static const char withZeroByte[] = "\"data\":\"V1.01\0.07\"";
        // Wraps a version text in a get reply; the appends are of char pointers, so each version
        // must be zero-terminated.
        const auto reply = [](const char* version) {
            return QByteArray("[ {\"cmd\":\"get\", \"errno\":0, \"data\":\"") + version + "\"} ]";
        };
        // In "data":"V1.01.07" the main field is the two characters 6 places after the start of
        // the match of "data" and the child field the two after one more character, giving 01 and
        // 07.
        QTest::newRow("01/07") << reply("V1.01.07") << FirmwareVerdict::Unsupported << "01"
                               << "07";
        QTest::newRow("01/08") << reply("V1.01.08") << FirmwareVerdict::Supported << "01"
                               << "08";
        QTest::newRow("00/03") << reply("V1.00.03") << FirmwareVerdict::Supported << "00"
                               << "03";
        QTest::newRow("letters/03") << reply("V1.ab.03") << FirmwareVerdict::Supported << "ab"
                                    << "03";
        QTest::newRow("02/03") << reply("V1.02.03") << FirmwareVerdict::Unsupported << "02"
                               << "03";
        // The search matches "data" anywhere, even inside "metadata", and only the first match is
        // used: the fixed offsets then read 01 and 07 from "xxx01y07z".
        QTest::newRow("first data counts")
            << QByteArray("{\"metadata\":\"xxx01y07z\", \"data\":\"V1.00.00\"}")
            << FirmwareVerdict::Unsupported << "01"
            << "07";
        QTest::newRow("no data") << QByteArray("[ {\"errno\":0} ]") << FirmwareVerdict::None << ""
                                 << "";
        QTest::newRow("empty body") << QByteArray() << FirmwareVerdict::None << ""
                                    << "";
        // Fields beyond the end of the body are empty, and a missing child field still allows a
        // verdict: main 02 gives unsupported.
        QTest::newRow("short: child missing")
            << QByteArray("\"data\":\"V1.02") << FirmwareVerdict::Unsupported << "02"
            << "";
        // Finding "data" at all yields a verdict; with both fields empty it is supported. Only
        // bodies without "data", as in the two rows above, give none.
        QTest::newRow("ends after data") << QByteArray("data") << FirmwareVerdict::Supported << ""
                                         << "";
        // The fields are read as text that ends at the first zero byte, so the child field is
        // empty although bytes follow it.
        QTest::newRow("text ends at a zero byte")
            << QByteArray(withZeroByte, sizeof withZeroByte - 1) << FirmwareVerdict::Unsupported << "01"
            << "";
    }

    void jsonFirmware()
    {
        QFETCH(QByteArray, body);
        QFETCH(FirmwareVerdict, verdict);
        QFETCH(QString, mainField);
        QFETCH(QString, childField);
        // The verdict and both fields are checked, so a reader that got the verdict right from the
        // wrong offsets would still fail.
        const FirmwareVersion version = readJsonFirmwareReply(body);
        QCOMPARE(verdictName(version.verdict), verdictName(verdict));
        QCOMPARE(version.mainField, mainField);
        QCOMPARE(version.childField, childField);
    }

    // The version is read from the text of a data element that sits directly under a get element
    // inside the root.
    void xmlFirmware_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<FirmwareVerdict>("verdict");
        const auto reply = [](const char* version) {
            return QByteArray("<VC><get id=\"1\"><data>") + version + "</data></get><nop/></VC>";
        };
        // In these rows, 02.99 and anything above it is supported; lower numbers and letters are
        // not.
        QTest::newRow("2/98") << reply("MQS V 02.98.0001") << FirmwareVerdict::Unsupported;
        QTest::newRow("2/99") << reply("MQS V 02.99.0001") << FirmwareVerdict::Supported;
        QTest::newRow("3/00") << reply("MQS V 03.00.0001") << FirmwareVerdict::Supported;
        QTest::newRow("1/99") << reply("MQS V 01.99.0001") << FirmwareVerdict::Unsupported;
        QTest::newRow("00") << reply("MQS V 00.99.0001") << FirmwareVerdict::Unsupported;
        QTest::newRow("letters") << reply("MQS V ab.99.0001") << FirmwareVerdict::Unsupported;
        // Text after the version number does not stop a verdict: this longer string is still
        // supported.
        QTest::newRow("longer than 21 characters")
            << reply("MQS V 02.99.0001-build-42") << FirmwareVerdict::Supported;
        // Whitespace text between the elements does not keep the data element from being found.
        QTest::newRow("white space between elements")
            << QByteArray("<VC>\n  <get id=\"1\">\n    <data>MQS V 03.01.0001</data>\n  </get>\n</VC>")
            << FirmwareVerdict::Supported;
        // With no data element directly under get, as here or in the next row, there is no
        // verdict.
        QTest::newRow("other tag name")
            << QByteArray("<VC><get><version>MQS V 01.00.0001</version></get></VC>") << FirmwareVerdict::None;
        QTest::newRow("data one level too high")
            << QByteArray("<VC><data>MQS V 01.00.0001</data></VC>") << FirmwareVerdict::None;
        // A body that does not parse gives no verdict, even though the data text begins inside it.
        QTest::newRow("does not parse") << QByteArray("<VC><get><data>MQS V 01.00") << FirmwareVerdict::None;
        QTest::newRow("empty body") << QByteArray() << FirmwareVerdict::None;
    }

    void xmlFirmware()
    {
        QFETCH(QByteArray, body);
        QFETCH(FirmwareVerdict, verdict);
        QCOMPARE(verdictName(readXmlFirmwareReply(body).verdict), verdictName(verdict));
    }
};

// Supplies main with a QCoreApplication and no GUI, then runs every slot of the class.
QTEST_GUILESS_MAIN(TestLoginDocuments)
#include "tst_logindocuments.moc"
