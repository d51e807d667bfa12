// The device session end to end: the real MainWindow logs in to the simulated
// device over real sockets, checks its firmware, keeps the login alive and
// logs out. Runs in a private network namespace, where the device can take
// port 80 on loopback addresses of its own.

#include "clientstate.h"
#include "clienttest.h"
#include "mainwindow.h"
#include "simfixture.h"
#include "timings.h"

#include <QElapsedTimer>
#include <QHostInfo>
#include <QListView>
#include <QNetworkAccessManager>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <memory>

namespace {

const QString sessionId = QStringLiteral("5A3C");

// A fresh device address for every case, so that no case meets the
// connections of the one before.
QString nextDeviceAddress()
{
    static int host = 10;
    return QStringLiteral("127.0.0.%1").arg(host++);
}

QString xmlLoginDocumentText(const QString& escapedCode)
{
    return "<?xml version=\"1\" encoding=\"utf-8\" standalone=\"yes\"?> <VC device=\"" +
           QHostInfo::localHostName() + "\" version=\"1.0\" acccode=\"" + escapedCode + "\" />";
}

QString jsonLoginDocumentText(const QString& escapedCode)
{
    return "[ {\"cmd\":\"login\", \"device\":\"" + QHostInfo::localHostName() +
           "\", \"version\":\"2.0\", \"acccode\":\"" + escapedCode + "\"}, {\"cmd\":\"nop\"} ]";
}

QString dialectOf(const QString& family)
{
    return family == QLatin1String("krd") ? QStringLiteral("json") : QStringLiteral("xml");
}

} // namespace

class TestLogin : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir home;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<BoxWatcher> boxes;
    std::unique_ptr<DeviceSim> device;
    QString deviceAddress;

    template <typename T> T* widget(const char* name) const { return childWidget<T>(window.get(), name); }
    bool loggedIn() const { return widget<QPushButton>("BtnLogout")->isVisible(); }
    bool profilePanelReady() const
    {
        return widget<QPushButton>("BtnLogin")->isVisible() && widget<QPushButton>("BtnLogin")->isEnabled();
    }

    // The device as the scenario says, a profile for it, and the window, with
    // that profile selected.
    // A KRD device answers the XML request a little after the JSON one, so
    // that the JSON reply decides; cases about the order say otherwise.
    void startDevice(const QString& family, const QStringList& options, const QString& accessCode = "1234")
    {
        deviceAddress = nextDeviceAddress();
        device = std::make_unique<DeviceSim>();
        QStringList arguments{"--access-code", accessCode};
        if (family == QLatin1String("krd"))
            arguments << "--other-delay-ms"
                      << "150";
        QVERIFY(device->start(deviceAddress, family, arguments + options));
        openWindowWithProfile(accessCode);
    }

    void openWindowWithProfile(const QString& accessCode)
    {
        writeProfileFile({{"Room A", deviceAddress, accessCode}});
        window = std::make_unique<MainWindow>();
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        auto* list = widget<QListView>("listViewProfile");
        list->setCurrentIndex(list->model()->index(0, 0));
    }

    void pressLogin() { widget<QPushButton>("BtnLogin")->click(); }

    void logIn(const QString& family, const QStringList& options = {})
    {
        startDevice(family, options);
        pressLogin();
        QTRY_VERIFY_WITH_TIMEOUT(loggedIn(), progressTimeoutMs);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(home.isValid());
        qputenv("HOME", QFile::encodeName(home.path()));
    }

    void init()
    {
        clientTimings = ClientTimings{};
        clientTimings.loginTimeoutMs = 3000;
        boxes = std::make_unique<BoxWatcher>();
    }

    void cleanup()
    {
        if (window && loggedIn())
            widget<QPushButton>("BtnLogout")->click();
        window.reset();
        device.reset();
        boxes.reset();
        // The next case starts as a fresh program would.
        loginDone = false;
        loginResultCode.clear();
        strSessionID.clear();
    }

    void logsInAndOut_data()
    {
        QTest::addColumn<QString>("family");
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>("firmwareDocument");
        QTest::addColumn<QString>("logoutDocument");

        const QString host = QHostInfo::localHostName();
        const QString xmlHead =
            "<?xml version=\"1.0\" encoding=\"utf-8\"   standalone=\"yes\"?> <VC device=\"" + host +
            "\" version=\"1.0\" session=\"" + sessionId;
        const QString jsonHead = "[ {\"cmd\":\"login\", \"device\":\"" + host +
                                 "\", \"version\":\"2.0\", \"session\":\"" + sessionId;
        const QString xmlFirmware =
            xmlHead + "\"><get id=\"1\" object=\"System/FirmwareVersion\" /><nop/></VC>";
        const QString xmlLogout = xmlHead + "\"><logout/></VC>";
        const QString jsonFirmware =
            jsonHead + "\"}, {\"cmd\":\"get\", \"id\":\"1\", \"object\":\"System/FirmwareVersion\"} ]";
        const QString jsonLogout = jsonHead + "\"}, {\"cmd\":\"logout\"} ]";

        QTest::newRow("MQS") << "mqs" << QStringList{} << xmlFirmware << xmlLogout;
        QTest::newRow("KRD") << "krd" << QStringList{} << jsonFirmware << jsonLogout;
        // XML code 100 has no meaning of its own: a session decides.
        QTest::newRow("MQS code 100 with a session")
            << "mqs" << QStringList{"--result-code", "100"} << xmlFirmware << xmlLogout;
        QTest::newRow("KRD, JSON 500")
            << "krd" << QStringList{"--other-status", "500"} << jsonFirmware << jsonLogout;
    }

    void logsInAndOut()
    {
        QFETCH(QString, family);
        QFETCH(QStringList, options);
        QFETCH(QString, firmwareDocument);
        QFETCH(QString, logoutDocument);
        const QString dialect = dialectOf(family);

        logIn(family, options);
        QCOMPARE(isKrdFamily, family == QLatin1String("krd"));
        QCOMPARE(strSessionID, sessionId);
        QVERIFY(keepAliveTimer);
        QVERIFY(!widget<QProgressBar>("progressBar")->isVisible());
        QTRY_COMPARE_WITH_TIMEOUT(device->requests("firmware").size(), 1, progressTimeoutMs);
        QCOMPARE(device->requests("firmware", dialect).first().value("document").toString(),
                 firmwareDocument);
        // Both login requests went out, whichever family the device is.
        QCOMPARE(device->requests("login", "xml").size(), 1);
        QCOMPARE(device->requests("login", "json").size(), 1);

        widget<QPushButton>("BtnLogout")->click();
        QVERIFY(profilePanelReady());
        QVERIFY(!isKrdFamily);
        QVERIFY(!keepAliveTimer);
        QCOMPARE(keepAliveMisses, 0);
        QTRY_COMPARE_WITH_TIMEOUT(device->requests("logout").size(), 1, progressTimeoutMs);
        QCOMPARE(device->requests("logout", dialect).first().value("document").toString(), logoutDocument);
        QTest::qWait(50);
        QCOMPARE(boxes->texts, QStringList{});
    }

    // A device that reads its query as form data gets the documents whole,
    // even with "&" and "+" in the session id.
    void sessionCommandsReachAFormReadingDevice_data()
    {
        QTest::addColumn<QString>("family");
        QTest::addColumn<QString>("sessionInDocument");
        QTest::newRow("MQS") << "mqs"
                             << "S+&amp;1";
        QTest::newRow("KRD") << "krd"
                             << "S+&1";
    }

    void sessionCommandsReachAFormReadingDevice()
    {
        QFETCH(QString, family);
        QFETCH(QString, sessionInDocument);
        const QString dialect = dialectOf(family);
        const QString host = QHostInfo::localHostName();
        const QString head =
            dialect == QLatin1String("xml")
                ? "<?xml version=\"1.0\" encoding=\"utf-8\"   standalone=\"yes\"?> <VC device=\"" + host +
                      "\" version=\"1.0\" session=\"" + sessionInDocument
                : "[ {\"cmd\":\"login\", \"device\":\"" + host + "\", \"version\":\"2.0\", \"session\":\"" +
                      sessionInDocument;
        const QString keepAliveTail =
            dialect == QLatin1String("xml") ? "\"><nop/></VC>" : "\"}, {\"cmd\":\"nop\"} ]";

        clientTimings.keepAliveIntervalMs = 100;
        logIn(family, {"--form-query", "--session", "S+&1"});
        QCOMPARE(strSessionID, QStringLiteral("S+&1"));
        QTRY_VERIFY_WITH_TIMEOUT(!device->requests("keepalive", dialect).isEmpty(), progressTimeoutMs);
        widget<QPushButton>("BtnLogout")->click();
        QTRY_COMPARE_WITH_TIMEOUT(device->requests("logout", dialect).size(), 1, progressTimeoutMs);

        QVERIFY(device->requests("firmware", dialect)
                    .value(0)
                    .value("document")
                    .toString()
                    .startsWith(head + "\""));
        QCOMPARE(device->requests("keepalive", dialect).value(0).value("document").toString(),
                 head + keepAliveTail);
        QVERIFY(device->requests("logout", dialect)
                    .value(0)
                    .value("document")
                    .toString()
                    .startsWith(head + "\""));
    }

    void refusedLogin_data()
    {
        QTest::addColumn<QString>("family");
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>("message");

        for (const QString family : {"mqs", "krd"}) {
            const QByteArray name = family.toUpper().toLatin1();
            QTest::newRow(name + " wrong code")
                << family << QStringList{"--access-code", "other"} << "Connection password incorrect";
            QTest::newRow(name + " 103") << family << QStringList{"--result-code", "103"} << "Too many users";
            QTest::newRow(name + " 104")
                << family << QStringList{"--result-code", "104"} << "System cannot be accessed";
        }
        // The other dialect's 404 first: it shows nothing beside the refusal.
        QTest::newRow("KRD wrong code, XML 404 first")
            << "krd"
            << QStringList{"--access-code", "other", "--login-delay-ms", "300", "--other-delay-ms", "0"}
            << "Connection password incorrect";
        QTest::newRow("MQS wrong code, JSON 404 first")
            << "mqs" << QStringList{"--access-code", "other", "--login-delay-ms", "300"}
            << "Connection password incorrect";
    }

    void refusedLogin()
    {
        QFETCH(QString, family);
        QFETCH(QStringList, options);
        QFETCH(QString, message);

        startDevice(family, options);
        pressLogin();
        QTRY_COMPARE_WITH_TIMEOUT(boxes->texts, QStringList{message}, progressTimeoutMs);
        QTest::qWait(400); // the other dialect's reply has come too
        QCOMPARE(boxes->texts, QStringList{message});
        QTRY_VERIFY_WITH_TIMEOUT(profilePanelReady(), progressTimeoutMs);
        QVERIFY(!loggedIn());
        QVERIFY(!keepAliveTimer);
        QVERIFY(loginResultCode.isEmpty());
        if (message == QLatin1String("Connection password incorrect"))
            QVERIFY(strSessionID.isEmpty());
        QCOMPARE(device->requests("firmware").size(), 0);
    }

    // Replies nested 100,000 levels deep are read without freezing the
    // window: an XML one counts as a document that does not parse; a JSON one
    // is searched as text like any other.
    void deeplyNestedReplies_data()
    {
        QTest::addColumn<QString>("family");
        QTest::addColumn<QString>("hostile");
        QTest::addColumn<bool>("logsIn");
        QTest::addColumn<QStringList>("messages");

        QTest::newRow("MQS login") << "mqs"
                                   << "login:deep" << false << QStringList{"Connection password incorrect"};
        QTest::newRow("KRD login") << "krd"
                                   << "login:deep" << true << QStringList{};
        QTest::newRow("MQS firmware") << "mqs"
                                      << "firmware:deep" << true << QStringList{};
        QTest::newRow("KRD firmware") << "krd"
                                      << "firmware:deep" << true << QStringList{};
    }

    void deeplyNestedReplies()
    {
        QFETCH(QString, family);
        QFETCH(QString, hostile);
        QFETCH(bool, logsIn);
        QFETCH(QStringList, messages);

        startDevice(family, {"--hostile-reply", hostile});
        QElapsedTimer clock;
        clock.start();
        pressLogin();
        QTRY_VERIFY_WITH_TIMEOUT(loggedIn() || !boxes->texts.isEmpty(), progressTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(device->requests("firmware").size() == (logsIn ? 1 : 0), progressTimeoutMs);
        QTest::qWait(300); // the firmware reply is read meanwhile
        QCOMPARE(loggedIn(), logsIn);
        QCOMPARE(boxes->texts, messages);
        // A window frozen by the reader would have held everything up for minutes.
        QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
    }

    // A reply past 1 MiB is given up as its bytes arrive, whatever its
    // framing (a chunk that announces more is given up at its chunk-size
    // line, an endless head or chunk-size line once it is longer than any
    // reply's head); one that trickles, once the reply time-out has passed.
    // The client closes its connection before anything is told of it, so
    // before any box opens, and reads it as a failed reply of its step: a
    // login shows its failure at once, long before the login time-out. The
    // versions inside the firmware replies are unsupported, and a huge reply
    // read whole would log in, log out or answer the keep-alive.
    void oversizedAndEndlessReplies_data()
    {
        QTest::addColumn<QString>("family");
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>("command");
        QTest::addColumn<bool>("trickles");
        QTest::addColumn<bool>("staysLoggedIn");
        QTest::addColumn<QStringList>("messages");

        const QStringList notAccessible{"Remote system cannot be accessed"};
        QTest::newRow("MQS login, 100 MB") << "mqs" << QStringList{"--hostile-reply", "login:huge"} << "login"
                                           << false << false << notAccessible;
        QTest::newRow("KRD login, endless") << "krd" << QStringList{"--hostile-reply", "login:endless"}
                                            << "login" << false << false << notAccessible;
        QTest::newRow("MQS login, chunked") << "mqs" << QStringList{"--hostile-reply", "login:chunked"}
                                            << "login" << false << false << notAccessible;
        QTest::newRow("KRD login, chunked") << "krd" << QStringList{"--hostile-reply", "login:chunked"}
                                            << "login" << false << false << notAccessible;
        QTest::newRow("MQS login, trickle") << "mqs" << QStringList{"--hostile-reply", "login:trickle"}
                                            << "login" << true << false << notAccessible;
        QTest::newRow("MQS firmware, 100 MB")
            << "mqs" << QStringList{"--hostile-reply", "firmware:huge", "--firmware", "MQS V 01.00.0001"}
            << "firmware" << false << true << QStringList{};
        QTest::newRow("KRD firmware, endless")
            << "krd" << QStringList{"--hostile-reply", "firmware:endless", "--firmware", "V1.01.07"}
            << "firmware" << false << true << QStringList{};
        QTest::newRow("KRD firmware, chunked")
            << "krd" << QStringList{"--hostile-reply", "firmware:chunked", "--firmware", "V1.01.07"}
            << "firmware" << false << true << QStringList{};
        QTest::newRow("KRD firmware, trickle")
            << "krd" << QStringList{"--hostile-reply", "firmware:trickle", "--firmware", "V1.01.07"}
            << "firmware" << true << true << QStringList{};
        // Three keep-alives given up are three misses.
        QTest::newRow("MQS keep-alive, 100 MB") << "mqs" << QStringList{"--hostile-reply", "keepalive:huge"}
                                                << "keepalive" << false << false << QStringList{};
        QTest::newRow("MQS keep-alive, chunked")
            << "mqs" << QStringList{"--hostile-reply", "keepalive:chunked"} << "keepalive" << false << false
            << QStringList{};
        QTest::newRow("KRD keep-alive, trickle")
            << "krd" << QStringList{"--hostile-reply", "keepalive:trickle"} << "keepalive" << true << false
            << QStringList{};
        // Framings that Qt's own stack read whole or without end below its
        // buffering: one chunk that announces 1 GiB (or 8 GiB), chunks of one
        // byte each, a head or a chunk-size line that never ends.
        QTest::newRow("MQS login, one giant chunk") << "mqs" << QStringList{"--hostile-reply", "login:giant"}
                                                    << "login" << false << false << notAccessible;
        QTest::newRow("KRD login, one giant chunk") << "krd" << QStringList{"--hostile-reply", "login:giant"}
                                                    << "login" << false << false << notAccessible;
        QTest::newRow("KRD login, one 8 GiB chunk") << "krd" << QStringList{"--hostile-reply", "login:giant8"}
                                                    << "login" << false << false << notAccessible;
        QTest::newRow("MQS login, one-byte chunks")
            << "mqs" << QStringList{"--hostile-reply", "login:tinychunks"} << "login" << false << false
            << notAccessible;
        QTest::newRow("MQS login, endless head")
            << "mqs" << QStringList{"--hostile-reply", "login:endlesshead"} << "login" << false << false
            << notAccessible;
        QTest::newRow("KRD login, endless chunk-size line")
            << "krd" << QStringList{"--hostile-reply", "login:endlesschunksize"} << "login" << false << false
            << notAccessible;
        QTest::newRow("MQS firmware, one giant chunk")
            << "mqs" << QStringList{"--hostile-reply", "firmware:giant", "--firmware", "MQS V 01.00.0001"}
            << "firmware" << false << true << QStringList{};
        QTest::newRow("KRD keep-alive, one giant chunk")
            << "krd" << QStringList{"--hostile-reply", "keepalive:giant"} << "keepalive" << false << false
            << QStringList{};
    }

    void oversizedAndEndlessReplies()
    {
        QFETCH(QString, family);
        QFETCH(QStringList, options);
        QFETCH(QString, command);
        QFETCH(bool, trickles);
        QFETCH(bool, staysLoggedIn);
        QFETCH(QStringList, messages);

        // Only the bound that fits the reply may end it within the waits
        // below: the reply and login time-outs are far longer, except for a
        // trickle, which only the reply time-out ends.
        clientTimings.loginTimeoutMs = 20000;
        if (trickles)
            clientTimings.replyTimeoutMs = 700;
        clientTimings.keepAliveIntervalMs = 250;
        startDevice(family, options);
        // The connection is closed before the reply is told of: no box opens
        // while the client still holds a connection to the device.
        int connectionsAtBox = 0;
        boxes->onOpen = [this, &connectionsAtBox] { connectionsAtBox += connectionsTo(deviceAddress, 80); };
        pressLogin();
        QTRY_VERIFY_WITH_TIMEOUT(!device->streamsClosedByClient(command).isEmpty(), 5000);
        // The device could send a little ahead of what the client read.
        QVERIFY(device->streamsClosedByClient(command).first().value("closedAfterBytes").toDouble() <
                16 * 1024 * 1024);
        // Each connection is closed once its reply has ended.
        QTRY_COMPARE_WITH_TIMEOUT(connectionsTo(deviceAddress, 80), 0, progressTimeoutMs);
        if (command == QLatin1String("keepalive")) {
            QTRY_COMPARE_WITH_TIMEOUT(device->requests("logout").size(), 1, progressTimeoutMs);
            QCOMPARE(device->requests("keepalive").size(), 3);
        }
        QTest::qWait(300);
        QCOMPARE(loggedIn(), staysLoggedIn);
        QCOMPARE(boxes->texts, messages);
        QCOMPARE(connectionsAtBox, 0);
    }

    // A login reply with status 200 whose transfer failed (the connection
    // closed before the announced length; a gzip body that does not decode;
    // one that decodes past the bound) is no login and no failure of its
    // own: it is silent, like a status other than 200 and 404, and the
    // outcome is left to the other dialect's reply or, here, to the login
    // time-out.
    void failedTransferIsNoLogin_data()
    {
        QTest::addColumn<QString>("family");
        QTest::addColumn<QString>("hostile");

        for (const QString family : {"mqs", "krd"}) {
            const QString name = family.toUpper();
            QTest::addRow("%s, cut short", qPrintable(name)) << family << "login:short";
            QTest::addRow("%s, broken gzip", qPrintable(name)) << family << "login:badgzip";
            QTest::addRow("%s, gzip past the bound", qPrintable(name)) << family << "login:gzipbomb";
        }
    }

    void failedTransferIsNoLogin()
    {
        QFETCH(QString, family);
        QFETCH(QString, hostile);

        clientTimings.loginTimeoutMs = 1500;
        startDevice(family, {"--hostile-reply", hostile, "--other-delay-ms", "-1"});
        QElapsedTimer clock;
        clock.start();
        pressLogin();
        QTRY_VERIFY_WITH_TIMEOUT(!boxes->texts.isEmpty(), 5000);
        QCOMPARE(boxes->texts, QStringList{"Remote system cannot be accessed"});
        QVERIFY2(clock.elapsed() >= 1400, qPrintable(QString::number(clock.elapsed())));
        QTest::qWait(300);
        QVERIFY(!loggedIn());
        QCOMPARE(boxes->texts.size(), 1);
        QCOMPARE(device->requests("login", dialectOf(family)).size(), 1);
        QCOMPARE(device->requests("firmware").size(), 0);
        QCOMPARE(device->requests("keepalive").size(), 0);
    }

    // A whole reply with a gzip-coded body is read as the plain one: the
    // login succeeds, and a coded firmware reply gives its verdict.
    void gzipCodedRepliesAreRead_data()
    {
        QTest::addColumn<QString>("family");
        QTest::addColumn<QString>("firmware");
        QTest::newRow("MQS") << "mqs"
                             << "MQS V 01.00.0001";
        QTest::newRow("KRD") << "krd"
                             << "V1.01.07";
    }

    void gzipCodedRepliesAreRead()
    {
        QFETCH(QString, family);
        QFETCH(QString, firmware);

        startDevice(family, {"--hostile-reply", "login:gzip", "--hostile-reply", "firmware:gzip",
                             "--firmware", firmware});
        pressLogin();
        QTRY_COMPARE_WITH_TIMEOUT(boxes->texts, QStringList{"Not support content sharing"}, 5000);
        QTRY_VERIFY_WITH_TIMEOUT(profilePanelReady(), progressTimeoutMs);
        QCOMPARE(strSessionID, sessionId);
        QTRY_COMPARE_WITH_TIMEOUT(device->requests("logout", dialectOf(family)).size(), 1, progressTimeoutMs);
    }

    // A KRD device: the XML 404 comes first, while the JSON request is still
    // out; the JSON 200 that follows logs in, and no failure is ever shown.
    void xml404BeforeJson200ShowsNothing()
    {
        startDevice("krd", {"--login-delay-ms", "400", "--other-delay-ms", "0"});
        pressLogin();
        QTRY_VERIFY_WITH_TIMEOUT(loggedIn(), progressTimeoutMs);
        QTest::qWait(100);
        QCOMPARE(boxes->texts, QStringList{});
        QVERIFY(isKrdFamily);
    }

    void unreachableDeviceTimesOutOnce()
    {
        clientTimings.loginTimeoutMs = 300;
        deviceAddress = nextDeviceAddress(); // nothing listens there
        openWindowWithProfile("1234");
        pressLogin();
        QVERIFY(widget<QProgressBar>("progressBar")->isVisible());
        QTRY_COMPARE_WITH_TIMEOUT(boxes->texts, QStringList{"Remote system cannot be accessed"},
                                  progressTimeoutMs);
        QTest::qWait(800); // more than two further time-outs
        QCOMPARE(boxes->texts, QStringList{"Remote system cannot be accessed"});
        QVERIFY(profilePanelReady());
        QVERIFY(!widget<QProgressBar>("progressBar")->isVisible());
    }

    void replyAfterTimeoutLogsIn_data()
    {
        QTest::addColumn<QString>("family");
        QTest::newRow("MQS") << "mqs";
        QTest::newRow("KRD") << "krd";
    }

    void replyAfterTimeoutLogsIn()
    {
        QFETCH(QString, family);
        clientTimings.loginTimeoutMs = 200;
        startDevice(family, {"--login-delay-ms", "700", "--other-delay-ms", "-1"});
        // The time-out's box is left open: the login closes it. (The box's
        // own event loop holds this test until it closes; the watcher closes
        // it late if nothing else does.)
        QElapsedTimer clock;
        clock.start();
        boxes->closeWhen = [&clock] { return clock.elapsed() > 3000; };
        pressLogin();
        QTRY_COMPARE_WITH_TIMEOUT(boxes->texts, QStringList{"Remote system cannot be accessed"},
                                  progressTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(loggedIn(), progressTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(!boxes->boxOpen(), progressTimeoutMs);
        QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(isKrdFamily, family == QLatin1String("krd"));
        QCOMPARE(boxes->texts.size(), 1);
    }

    // Each request manager holds a thread and descriptors: what an attempt
    // made goes once its replies have ended, so that only the running login's
    // two managers are left, and none once it has ended. An earlier click's
    // managers stay while a reply can still arrive.
    void attemptsLeaveNoManagersBehind()
    {
        const auto managers = [this] { return window->findChildren<QNetworkAccessManager*>().size(); };
        logIn("mqs", {"--firmware-delay-ms", "50"});
        for (int i = 0; i < 5; ++i) {
            widget<QPushButton>("BtnLogout")->click();
            QTRY_VERIFY_WITH_TIMEOUT(profilePanelReady(), progressTimeoutMs);
            pressLogin();
            QTRY_VERIFY_WITH_TIMEOUT(loggedIn(), progressTimeoutMs);
        }
        QTRY_COMPARE_WITH_TIMEOUT(managers(), 2, progressTimeoutMs);
        widget<QPushButton>("BtnLogout")->click();
        QTRY_COMPARE_WITH_TIMEOUT(managers(), 0, progressTimeoutMs);

        clientTimings.loginTimeoutMs = 200;
        clientTimings.replyTimeoutMs = 800;
        startDevice("mqs", {"--login-delay-ms", "-1", "--other-delay-ms", "-1"});
        pressLogin();
        QTRY_VERIFY_WITH_TIMEOUT(profilePanelReady(), progressTimeoutMs);
        pressLogin();
        QCOMPARE(managers(), 4);
        QTRY_COMPARE_WITH_TIMEOUT(managers(), 2, progressTimeoutMs);
    }

    // A Login click on another profile after a time-out: the first device's
    // late reply belongs to the earlier click and must not log in to the
    // second device with the first one's session.
    void lateReplyOfAnEarlierClickIsIgnored()
    {
        clientTimings.loginTimeoutMs = 200;
        const QString first = nextDeviceAddress();
        const QString second = nextDeviceAddress();
        DeviceSim firstDevice;
        QVERIFY(firstDevice.start(
            first, "mqs", {"--session", "AAAA", "--login-delay-ms", "800", "--other-delay-ms", "-1"}));
        device = std::make_unique<DeviceSim>();
        QVERIFY(device->start(second, "mqs",
                              {"--session", "BBBB", "--login-delay-ms", "1500", "--other-delay-ms", "-1"}));
        writeProfileFile({{"Room A", first, "1234"}, {"Room B", second, "1234"}});
        window = std::make_unique<MainWindow>();
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        auto* list = widget<QListView>("listViewProfile");

        list->setCurrentIndex(list->model()->index(0, 0));
        pressLogin();
        QTRY_VERIFY_WITH_TIMEOUT(profilePanelReady(), progressTimeoutMs);
        list->setCurrentIndex(list->model()->index(1, 0));
        pressLogin();

        QTRY_VERIFY_WITH_TIMEOUT(loggedIn(), progressTimeoutMs);
        QCOMPARE(deviceIp, second);
        QCOMPARE(strSessionID, QStringLiteral("BBBB"));
    }

    // "Remote system cannot be accessed" comes once neither dialect can log
    // in any more, or at the time-out, and once per attempt.
    void notFoundReplies_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<int>("timeoutMs");
        QTest::addColumn<int>("firstNotBeforeMs");

        // An MQS device: its own dialect is the XML one.
        QTest::newRow("XML 404 first: message with the JSON 404")
            << QStringList{"--login-status", "404", "--other-delay-ms", "300"} << 2000 << 300;
        QTest::newRow("JSON 404 first: message with the XML 404")
            << QStringList{"--login-status", "404", "--login-delay-ms", "300"} << 2000 << 300;
        QTest::newRow("JSON 500, XML 404")
            << QStringList{"--login-status", "404", "--other-status", "500", "--login-delay-ms", "300"}
            << 2000 << 300;
        QTest::newRow("both 404 after the time-out")
            << QStringList{"--login-status", "404", "--login-delay-ms", "500", "--other-delay-ms", "600"}
            << 200 << 200;
    }

    void notFoundReplies()
    {
        QFETCH(QStringList, options);
        QFETCH(int, timeoutMs);
        QFETCH(int, firstNotBeforeMs);
        const QStringList once{QStringLiteral("Remote system cannot be accessed")};

        clientTimings.loginTimeoutMs = timeoutMs;
        startDevice("mqs", options);
        QElapsedTimer clock;
        clock.start();
        pressLogin();
        QTRY_VERIFY_WITH_TIMEOUT(!boxes->texts.isEmpty(), progressTimeoutMs);
        QVERIFY2(clock.elapsed() >= firstNotBeforeMs, qPrintable(QString::number(clock.elapsed())));
        QVERIFY2(clock.elapsed() < 1500, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(boxes->texts, once);
        QTest::qWait(800); // both replies and the time-out are past
        QCOMPARE(boxes->texts, once);
        QVERIFY(profilePanelReady());
        QVERIFY(!loggedIn());
    }

    // Neither the access code nor the session id nor a login reply's text
    // reaches the debug output, through a whole login in either dialect.
    void debugOutputKeepsSecrets_data()
    {
        QTest::addColumn<QString>("family");
        QTest::newRow("MQS") << "mqs";
        QTest::newRow("KRD") << "krd";
    }

    void debugOutputKeepsSecrets()
    {
        QFETCH(QString, family);
        QStringList output;
        {
            const DebugLines debug;
            clientTimings.keepAliveIntervalMs = 100;
            startDevice(family, {"--session", "Z9Q7"}, "s3cr&t");
            pressLogin();
            QTRY_VERIFY_WITH_TIMEOUT(loggedIn(), progressTimeoutMs);
            // At least two: on a busy machine a poll can miss the moment of exactly two.
            QTRY_VERIFY_WITH_TIMEOUT(device->requests("keepalive").size() >= 2, progressTimeoutMs);
            widget<QPushButton>("BtnLogout")->click();
            output = debug.all();
        }

        QVERIFY(output.join('\n').contains(family == QLatin1String("krd") ? "KRD 200 OK" : "MQS 200 OK"));
        for (const QString& line : std::as_const(output)) {
            for (const char* secret : {"s3cr", "Z9Q7", "session=", "\"session\"", "<VC", "\"cmd\""})
                QVERIFY2(!line.contains(QLatin1String(secret)), qPrintable(line));
        }
    }

    // Both documents carry the access code escaped for their syntax, "&" as
    // "&amp;" in both; the device decodes exactly these documents.
    void accessCodeInDocuments_data()
    {
        QTest::addColumn<QString>("family");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("inXml");
        QTest::addColumn<QString>("inJson");

        const struct
        {
            const char* name;
            QString code, inXml, inJson;
        } codes[] = {
            {"ampersand", "a&b", "a&amp;b", "a&amp;b"},
            {"double quote", "say\"hi", "say&quot;hi", "say\\\"hi"},
            {"less-than", "x<y>", "x&lt;y&gt;", "x<y>"},
            {"non-ASCII", QStringLiteral("Grüße€"), QStringLiteral("Grüße€"), QStringLiteral("Grüße€")},
        };
        for (const auto& c : codes) {
            for (const QString family : {"mqs", "krd"})
                QTest::addRow("%s, %s", c.name, qPrintable(family))
                    << family << c.code << c.inXml << c.inJson;
        }
    }

    void accessCodeInDocuments()
    {
        QFETCH(QString, family);
        QFETCH(QString, code);
        QFETCH(QString, inXml);
        QFETCH(QString, inJson);

        startDevice(family, {}, code);
        pressLogin();
        QTRY_VERIFY_WITH_TIMEOUT(loggedIn(), progressTimeoutMs);

        const QJsonObject xml = device->requests("login", "xml").value(0);
        const QJsonObject json = device->requests("login", "json").value(0);
        QCOMPARE(xml.value("document").toString(), xmlLoginDocumentText(inXml));
        QCOMPARE(json.value("document").toString(), jsonLoginDocumentText(inJson));
        if (code.contains('&')) {
            QVERIFY(xml.value("target").toString().contains("%26amp%3B"));
            QVERIFY(json.value("target").toString().contains("%26amp%3B"));
        }
        // Nothing but unreserved characters and percent escapes on the wire.
        static const QRegularExpression encoded(
            QStringLiteral("^[A-Za-z0-9._~-]*(%[0-9A-F]{2}[A-Za-z0-9._~-]*)*$"));
        for (const QJsonObject& request : {xml, json}) {
            const QString target = request.value("target").toString();
            QVERIFY2(encoded.match(target.mid(target.indexOf('=') + 1)).hasMatch(), qPrintable(target));
        }
    }

    void unsupportedFirmwareLogsOut_data()
    {
        QTest::addColumn<QString>("family");
        QTest::addColumn<QString>("firmware");
        QTest::newRow("MQS 2.98") << "mqs"
                                  << "MQS V 02.98.0001";
        QTest::newRow("KRD 1.07") << "krd"
                                  << "V1.01.07";
    }

    void unsupportedFirmwareLogsOut()
    {
        QFETCH(QString, family);
        QFETCH(QString, firmware);
        startDevice(family, {"--firmware", firmware});
        pressLogin();
        QTRY_COMPARE_WITH_TIMEOUT(boxes->texts, QStringList{"Not support content sharing"},
                                  progressTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(profilePanelReady(), progressTimeoutMs);
        QVERIFY(!keepAliveTimer);
        QTRY_COMPARE_WITH_TIMEOUT(device->requests("logout", dialectOf(family)).size(), 1, progressTimeoutMs);
    }

    // The login has ended before the unsupported verdict is read: the box is
    // shown, but nothing of the ended login is touched again.
    void lateFirmwareVerdict_data()
    {
        QTest::addColumn<bool>("userLogsOutFirst");
        QTest::newRow("user logout before the reply") << true;
        QTest::newRow("keep-alive logout while the box is open") << false;
    }

    void lateFirmwareVerdict()
    {
        QFETCH(bool, userLogsOutFirst);
        if (userLogsOutFirst) {
            logIn("mqs", {"--firmware", "MQS V 01.00.0001", "--firmware-delay-ms", "300"});
            widget<QPushButton>("BtnLogout")->click();
        } else {
            clientTimings.keepAliveIntervalMs = 100;
            boxes->closeWhen = [this] { return device->requests("logout").size() == 1; };
            startDevice("mqs", {"--firmware", "MQS V 01.00.0001", "--keepalive-answers", "n"});
            pressLogin();
        }
        QTRY_COMPARE_WITH_TIMEOUT(boxes->texts, QStringList{"Not support content sharing"},
                                  progressTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(!boxes->boxOpen(), progressTimeoutMs);
        QTest::qWait(200);
        QVERIFY(profilePanelReady());
        QVERIFY(!keepAliveTimer);
        QCOMPARE(device->requests("logout").size(), 1);
    }

    void keepAliveMissesLogOut_data()
    {
        QTest::addColumn<QString>("family");
        QTest::addColumn<QString>("answers");
        QTest::addColumn<int>("keepAlivesSent");

        QTest::newRow("MQS, never answered") << "mqs"
                                             << "n" << 3;
        QTest::newRow("KRD, never answered") << "krd"
                                             << "n" << 3;
        // The answer to the second keep-alive starts the count again.
        QTest::newRow("MQS, second answered") << "mqs"
                                              << "nyn" << 5;
        QTest::newRow("KRD, second answered") << "krd"
                                              << "nyn" << 5;
    }

    void keepAliveMissesLogOut()
    {
        QFETCH(QString, family);
        QFETCH(QString, answers);
        QFETCH(int, keepAlivesSent);
        const QString dialect = dialectOf(family);

        clientTimings.keepAliveIntervalMs = 250;
        logIn(family, {"--keepalive-answers", answers});
        QTRY_VERIFY_WITH_TIMEOUT(profilePanelReady(), progressTimeoutMs);
        QVERIFY(!keepAliveTimer);
        QTRY_COMPARE_WITH_TIMEOUT(device->requests("logout").size(), 1, progressTimeoutMs);

        QStringList expected{"login", "firmware"};
        for (int i = 0; i < keepAlivesSent; ++i)
            expected << "keepalive";
        expected << "logout";
        QCOMPARE(device->commands(dialect), expected);
        QCOMPARE(boxes->texts, QStringList{});
    }

    // The device stops answering on request: the logout follows the third
    // keep-alive after the last answer.
    void keepAlivesSilencedLater()
    {
        clientTimings.keepAliveIntervalMs = 150;
        logIn("krd");
        // At least two: on a busy machine a poll can miss the moment of exactly two.
        QTRY_VERIFY_WITH_TIMEOUT(device->requests("keepalive").size() >= 2, progressTimeoutMs);
        device->silenceKeepAlives();
        QTRY_VERIFY_WITH_TIMEOUT(profilePanelReady(), progressTimeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(device->requests("logout", "json").size(), 1, progressTimeoutMs);
        QVERIFY(device->requests("keepalive").size() >= 5);
    }
};

QTEST_MAIN(TestLogin)
#include "tst_login.moc"
