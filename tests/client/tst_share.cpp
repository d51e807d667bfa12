// A whole share, end to end: the real main window logs in to the simulated
// device, shares this X screen over the real control channel and oRTP, and
// the device records every control message and decodes every frame.

#include "capture.h"
#include "ctrlchannel_p.h"
#include "ctrlcodec.h"
#include "flowhold.h"
#include "framepath.h"
#include "outputcapture.h"
#include "sharectl.h"
#include "tst_share_support.h"
#include "udpflood.h"
#include "udpports.h"
#include "x11_testdisplay.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QHostAddress>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QProcess>
#include <QRadioButton>
#include <QScreen>
#include <QStandardPaths>

#include <xcb/xcb.h>

#include <atomic>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <thread>

namespace {

xcb_atom_t internAtom(xcb_connection_t* connection, const char* name)
{
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, uint16_t(strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    free(reply);
    return atom;
}

// A message of the window manager's protocols (WM_PROTOCOLS) to the window.
void sendWmProtocol(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t protocol)
{
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = internAtom(connection, "WM_PROTOCOLS");
    message.data.data32[0] = protocol;
    message.data.data32[1] = XCB_CURRENT_TIME;
    message.data.data32[2] = window;
    xcb_send_event(connection, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&message));
    xcb_flush(connection);
}

// Asks the window to close, as a window manager does when its close button is
// pressed. True once the X server has taken the request.
bool requestClose(xcb_window_t window)
{
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    bool taken = false;
    if (!xcb_connection_has_error(connection)) {
        sendWmProtocol(connection, window, internAtom(connection, "WM_DELETE_WINDOW"));
        // A round trip: the server has handled the request before the connection goes.
        xcb_get_input_focus_reply_t* reply =
            xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr);
        taken = reply != nullptr;
        free(reply);
    }
    xcb_disconnect(connection);
    return taken;
}

// Pings a window as a window manager does (_NET_WM_PING), from a thread and
// an X connection of its own, and times the answer the window's owner sends
// to the root window.
class PingProbe
{
public:
    // -1 until answered.
    std::atomic<qint64> sentAtMs{-1};
    std::atomic<qint64> answeredAtMs{-1};

    void start(xcb_window_t window, int afterMs)
    {
        clock.start();
        thread = std::thread([this, window, afterMs] { run(window, afterMs); });
    }
    void join()
    {
        if (thread.joinable())
            thread.join();
    }
    ~PingProbe() { join(); }

private:
    void run(xcb_window_t window, int afterMs)
    {
        xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(connection)) {
            xcb_disconnect(connection);
            return;
        }
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
        // The answer goes to the root for structure-notify and substructure-redirect listeners.
        const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        xcb_change_window_attributes(connection, root, XCB_CW_EVENT_MASK, &mask);
        const xcb_atom_t ping = internAtom(connection, "_NET_WM_PING");
        std::this_thread::sleep_for(std::chrono::milliseconds(afterMs));

        sendWmProtocol(connection, window, ping);
        sentAtMs = clock.elapsed();

        while (answeredAtMs < 0 && clock.elapsed() < sentAtMs + 10000) {
            xcb_generic_event_t* event = xcb_poll_for_event(connection);
            if (!event) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                continue;
            }
            if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
                const auto* answer = reinterpret_cast<const xcb_client_message_event_t*>(event);
                if (answer->window == root && answer->data.data32[0] == ping &&
                    answer->data.data32[2] == window)
                    answeredAtMs = clock.elapsed();
            }
            free(event);
        }
        xcb_disconnect(connection);
    }

    QElapsedTimer clock;
    std::thread thread;
};

// Real X input, which goes through the event queue as a user's does. The
// exit status of xdotool; -2 when it cannot run.
int xdotool(const QStringList& arguments)
{
    return QProcess::execute(QStringLiteral("xdotool"), arguments);
}

QStringList pointAt(const QWidget* widget)
{
    const QPoint at = widget->mapToGlobal(widget->rect().center());
    return {QString::number(at.x()), QString::number(at.y())};
}

const QString sessionId = QStringLiteral("5A3C"); // the simulated device's default

// The frame size that the device must see for this screen.
QSize expectedFrameSize(QSize screen, bool krd)
{
    if (screen == QSize(1920, 1080))
        return krd ? QSize(1280, 720) : QSize(1024, 576);
    if (screen == QSize(1280, 1024))
        return QSize(960, 768);
    if (screen == QSize(1024, 768))
        return QSize(1024, 768);
    return QSize();
}

// The connect descriptor's TLV payload: 5 items announced, six present.
QString expectedDescriptorHex(QSize frame)
{
    const auto u16 = [](int value) { return QStringLiteral("%1").arg(value, 4, 16, QLatin1Char('0')); };
    return "05"
           "01011a"
           "02021f40"
           "030105"
           "0402" +
           u16(frame.width()) + "0502" + u16(frame.height()) + "080101";
}

// A picture that JPEG cannot make trivially small: gradients and text.
class PaintedWindow : public QWidget
{
protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        QLinearGradient gradient(0, 0, width(), height());
        gradient.setColorAt(0, Qt::darkBlue);
        gradient.setColorAt(1, Qt::yellow);
        painter.fillRect(rect(), gradient);
        painter.drawText(rect(), Qt::AlignCenter, windowTitle());
    }
};

} // namespace

class TestShare : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> home;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<DeviceSim> device;
    std::unique_ptr<BoxWatcher> boxes;
    const int defaultSendTimeoutMs = ctrlSendTimeoutMs;

    template <typename T = QWidget> T* widget(const char* name) { return childWidget<T>(window.get(), name); }

    QSize screenSize() const { return QGuiApplication::primaryScreen()->size(); }

    void startDevice(const QString& family, const QStringList& options)
    {
        device = std::make_unique<DeviceSim>();
        QVERIFY(device->start(deviceAddress(), family, options));
        writeProfileFile({{"Room", deviceAddress(), "1234"}});
        window = std::make_unique<MainWindow>();
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    }

    void login()
    {
        auto* profiles = widget<QListView>("listViewProfile");
        profiles->selectionModel()->select(profiles->model()->index(0, 0),
                                           QItemSelectionModel::ClearAndSelect);
        widget<QPushButton>("BtnLogin")->click();
        QTRY_VERIFY_WITH_TIMEOUT(loggedInUi, progressTimeoutMs);
    }

    void loginTo(const QString& family, QStringList options = {})
    {
        // Paced, so that the record stays small.
        if (!options.contains("--frame-request-delay-ms"))
            options << "--frame-request-delay-ms"
                    << "20";
        startDevice(family, options);
        login();
    }

    void share() { widget<QPushButton>("BtnShare")->click(); }

    void waitForFrames(int count)
    {
        QTRY_VERIFY_WITH_TIMEOUT(receivedFrames(*device).size() >= count, progressTimeoutMs);
    }

    // The toolkit's busy pointer as the screen shows it, every frame of it
    // that shows within a second.
    static std::vector<CursorImage> busyPointerFrames(TestDisplay& display, const CursorImage& usual)
    {
        QGuiApplication::setOverrideCursor(Qt::WaitCursor);
        std::vector<CursorImage> frames;
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 1000) {
            QTest::qWait(5);
            const std::optional<CursorImage> image = display.cursorImage();
            if (image && image != usual && std::find(frames.begin(), frames.end(), *image) == frames.end())
                frames.push_back(*image);
        }
        QGuiApplication::restoreOverrideCursor();
        return frames;
    }

    void checkFramesAre(QSize size)
    {
        const QList<QJsonObject> frames = receivedFrames(*device);
        QVERIFY(!frames.isEmpty());
        for (const QJsonObject& frame : frames) {
            QVERIFY(frame.value("whole").toBool());
            QVERIFY(frame.value("endsWithEoi").toBool());
            QVERIFY(frame.value("decoded").toBool());
            QCOMPARE(QSize(frame.value("width").toInt(), frame.value("height").toInt()), size);
            QCOMPARE(frame.value("payloadType").toInt(), 26);
            QCOMPARE(frame.value("declaredWidth").toInt(), 1024);
            QCOMPARE(frame.value("declaredHeight").toInt(), 768);
            QCOMPARE(qint64(frame.value("ssrc").toDouble()),
                     qint64(ctrlSessionKey(sessionId.toUtf8().constData())));
        }
    }

private slots:
    void init()
    {
        clientTimings = ClientTimings{};
        ctrlSendTimeoutMs = defaultSendTimeoutMs;
        useShortSharePauses();
        home = std::make_unique<QTemporaryDir>();
        qputenv("HOME", home->path().toUtf8());
        boxes = std::make_unique<BoxWatcher>();
    }

    void cleanup()
    {
        if (window && loggedInUi)
            widget<QPushButton>("BtnLogout")->click();
        window.reset();
        boxes.reset();
        device.reset();
        home.reset();
    }

    void frameSize_data()
    {
        QTest::addColumn<QString>("family");
        QTest::newRow("MQS") << "mqs";
        QTest::newRow("KRD") << "krd";
    }

    // The connect descriptor announces the scaled desktop, and every frame
    // the device decodes has that size.
    void frameSize()
    {
        QFETCH(QString, family);
        const QSize expected = expectedFrameSize(screenSize(), family == "krd");
        if (!expected.isValid())
            QSKIP("no expected frame size for this screen");
        loginTo(family);
        share();
        waitForFrames(3);
        checkFramesAre(expected);

        const QList<QJsonObject> connects = controlMessages(*device, "received", "MSG_CONNECT");
        QCOMPARE(connects.size(), 1);
        QCOMPARE(connects[0].value("payload").toString(), expectedDescriptorHex(expected));
        QCOMPARE(controlTrace(*device).mid(0, 6), (QStringList{"<MSG_CONNECT", ">MSG_REPLY", "<MSG_SHARE",
                                                               ">MSG_REPLY", ">MSG_SHARE", "<MSG_REPLY"}));
        QVERIFY(controlTrace(*device).contains("<MSG_FRAME_SENT"));
        QVERIFY(!widget<QPushButton>("BtnShare")->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(widget<QPushButton>("BtnStop")->isEnabled(), progressTimeoutMs);
        QVERIFY(widget<QLabel>("labelShareStatus")->isVisible());
    }

    // Share comes back only with the device's stop accept, not with the click.
    void stopByUser()
    {
        loginTo("mqs", {"--stop-answer-delay-ms", "500"});
        share();
        waitForFrames(1);
        QTRY_VERIFY_WITH_TIMEOUT(widget<QPushButton>("BtnStop")->isEnabled(), progressTimeoutMs);
        QElapsedTimer sinceStop;
        sinceStop.start();
        widget<QPushButton>("BtnStop")->click();
        QVERIFY(!widget<QPushButton>("BtnStop")->isEnabled());
        QVERIFY(!widget<QLabel>("labelShareStatus")->isVisible());
        QVERIFY(!MainWindowTestAccess::frameTimersActive(*window));
        QVERIFY(!widget<QPushButton>("BtnShare")->isEnabled());
        QTest::qWait(200);
        QVERIFY(!widget<QPushButton>("BtnShare")->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(widget<QPushButton>("BtnShare")->isEnabled(), progressTimeoutMs);
        QVERIFY(sinceStop.elapsed() >= 500);
        QCOMPARE(controlMessages(*device, "received", "MSG_STOP").size(), 1);

        const int frames = receivedFrames(*device).size();
        QTest::qWait(200);
        QCOMPARE(receivedFrames(*device).size(), frames);
    }

    // The device asks to stop: the client accepts, stops its frames and sends
    // nothing of its own.
    void stopAskedByDevice()
    {
        loginTo("mqs", {"--stop-after-frames", "3"});
        share();
        QTRY_VERIFY_WITH_TIMEOUT(!MainWindowTestAccess::frameTimersActive(*window), progressTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(widget<QPushButton>("BtnShare")->isEnabled(), progressTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(!widget<QLabel>("labelShareStatus")->isVisible(), progressTimeoutMs);
        QVERIFY(!widget<QPushButton>("BtnStop")->isEnabled());
        QVERIFY(sharingStopped);

        const QList<QJsonObject> replies = controlMessages(*device, "received", "MSG_REPLY");
        QVERIFY(!replies.isEmpty());
        QCOMPARE(replies.last().value("answered").toInt(), int(MSG_STOP));
        QCOMPARE(replies.last().value("result").toInt(), 0);
        QVERIFY(controlMessages(*device, "received", "MSG_STOP").isEmpty());
        QTest::qWait(200);
        QCOMPARE(receivedFrames(*device).size(), 3);
    }

    // Left to its own pace the simulated device asks for 30 frames a second,
    // however fast the client sends them.
    void deviceAsksAtItsOwnPace()
    {
        loginTo("mqs", {"--frame-request-delay-ms", "0"});
        share();
        waitForFrames(8);
        const QList<QJsonObject> requests = controlMessages(*device, "sent", "MSG_FRAME_REQUEST");
        QVERIFY(requests.size() >= 6);
        const int span = requests.at(5).value("ms").toInt() - requests.at(0).value("ms").toInt();
        QVERIFY2(span >= 5 * 33 - 2, qPrintable(QString("5 requests in %1 ms").arg(span)));
    }

    // A rejection shows its box and its detail bytes (signed), keeps the
    // channel, and leaves Share to press again.
    void shareRejected()
    {
        DebugLines debug;
        loginTo("mqs", {"--share-answer", "reject", "--share-reject-detail", "0,0,0,255"});
        share();
        QCOMPARE(boxes->texts, QStringList{"Rejected by remote side"});
        QVERIFY(debug.contains("0 0 0 -1"));
        QVERIFY(!MainWindowTestAccess::frameTimersActive(*window));
        QVERIFY(widget<QPushButton>("BtnShare")->isEnabled());
        QVERIFY(!::shareRejected);

        share();
        QCOMPARE(boxes->texts.size(), 2);
        QCOMPARE(controlMessages(*device, "received", "MSG_CONNECT").size(), 1);
        QCOMPARE(controlMessages(*device, "received", "MSG_SHARE").size(), 2);
        QVERIFY(loggedInUi);
    }

    void noAnswer_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QStringList>("trace");
        QTest::newRow("no connect accept")
            << QStringList{"--connect-answer", "none"} << QStringList{"<MSG_CONNECT"};
        QTest::newRow("connect rejected")
            << QStringList{"--connect-answer", "reject"} << QStringList{"<MSG_CONNECT", ">MSG_REPLY"};
        // The logout stops the share it started before it disconnects.
        QTest::newRow("no share answer") << QStringList{"--share-answer", "none"}
                                         << QStringList{"<MSG_CONNECT", ">MSG_REPLY", "<MSG_SHARE",
                                                        "<MSG_STOP",    ">MSG_REPLY", "<MSG_DISCONNECT"};
    }

    // Each wait tests its flag 75 times, 74 pauses apart, then gives up with
    // "No response" and the logout.
    void noAnswer()
    {
        QFETCH(QStringList, options);
        QFETCH(QStringList, trace);
        loginTo("mqs", options);
        QElapsedTimer clock;
        clock.start();
        share();
        QVERIFY(clock.elapsed() >= 74 * clientTimings.shareWaitPauseMs);
        QCOMPARE(boxes->texts, QStringList{"No response"});
        QVERIFY(!loggedInUi);
        QVERIFY(widget<QPushButton>("BtnLogin")->isVisible());
        QTRY_COMPARE_WITH_TIMEOUT(device->requests("logout").size(), 1, progressTimeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(controlTrace(*device), trace, progressTimeoutMs);
        QVERIFY(receivedFrames(*device).isEmpty());
        // The logout closes the connection, whether the device accepted it or not.
        QTRY_VERIFY_WITH_TIMEOUT(controlEvents(*device).contains("closed"), progressTimeoutMs);
    }

    // A logout forced while a box of the share flow is open (the keep-alive's
    // here) ends the login; the flow's own logout after the box finds none.
    // A connect never answered is closed without MSG_DISCONNECT.
    void logoutOnceWhenForcedDuringABox_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<int>("disconnects");
        QTest::newRow("connect wait") << QStringList{"--connect-answer", "none"} << 0;
        QTest::newRow("share wait") << QStringList{"--share-answer", "none"} << 1;
    }

    void logoutOnceWhenForcedDuringABox()
    {
        QFETCH(QStringList, options);
        QFETCH(int, disconnects);
        DebugLines debug;
        clientTimings.keepAliveIntervalMs = 500;
        boxes->closeWhen = [this] { return !device->requests("logout").isEmpty(); };
        loginTo("krd", options << "--keepalive-answers"
                               << "n");
        share();
        QTRY_VERIFY_WITH_TIMEOUT(!loggedInUi, progressTimeoutMs);
        QTest::qWait(300);
        QCOMPARE(device->requests("logout").size(), 1);
        QCOMPARE(device->requests("logout", "json").size(), 1);
        QCOMPARE(debug.count("Send DISCONNECT!!!!!!!!"), disconnects);
        QTRY_COMPARE_WITH_TIMEOUT(controlMessages(*device, "received", "MSG_DISCONNECT").size(), disconnects,
                                  progressTimeoutMs);
        QVERIFY(!MainWindowTestAccess::frameTimersActive(*window));
    }

    // The device closes the control connection, or disconnects, during a
    // share: the share ends as a stop asked for by the device does, and the
    // next Share sets the channel up afresh.
    void lostChannelEndsTheShare_data()
    {
        QTest::addColumn<QString>("option");
        QTest::newRow("connection closed") << "--close-after-frames";
        QTest::newRow("MSG_DISCONNECT") << "--disconnect-after-frames";
    }

    void lostChannelEndsTheShare()
    {
        QFETCH(QString, option);
        loginTo("mqs", {option, "3"});
        share();
        QTRY_VERIFY_WITH_TIMEOUT(controlEvents(*device).contains("dropped"), progressTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(!MainWindowTestAccess::frameTimersActive(*window), progressTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(widget<QPushButton>("BtnShare")->isEnabled(), progressTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(!widget<QLabel>("labelShareStatus")->isVisible(), progressTimeoutMs);
        QVERIFY(!widget<QPushButton>("BtnStop")->isEnabled());
        QVERIFY(!MainWindowTestAccess::channelConnected(*window));
        QVERIFY(loggedInUi);

        const int framesBefore = receivedFrames(*device).size();
        share();
        QCOMPARE(boxes->texts, QStringList{});
        QCOMPARE(controlMessages(*device, "received", "MSG_CONNECT").size(), 2);
        waitForFrames(framesBefore + 2);
        QVERIFY(widget<QLabel>("labelShareStatus")->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(widget<QPushButton>("BtnStop")->isEnabled(), progressTimeoutMs);
    }

    // A device that stops reading while it keeps asking: the client's answers
    // pile up until a send gives up after its time-out. The connection is lost
    // once, the share ends as for any lost connection, and Stop and Logout,
    // which wait for the stuck send, come back.
    void stalledDeviceCannotFreezeTheWindow_data()
    {
        QTest::addColumn<QString>("button");
        QTest::newRow("nothing pressed") << QString();
        QTest::newRow("Stop") << "BtnStop";
        QTest::newRow("Logout") << "BtnLogout";
    }

    void stalledDeviceCannotFreezeTheWindow()
    {
        QFETCH(QString, button);
        // Long enough that the button is pressed while the answer is stuck.
        ctrlSendTimeoutMs = 1500;
        DebugLines debug;
        loginTo("mqs", {"--stall-after-frames", "3"});
        share();
        QTRY_VERIFY_WITH_TIMEOUT(controlEvents(*device).contains("full"), progressTimeoutMs);
        if (!button.isEmpty())
            widget<QPushButton>(button.toLatin1().constData())->click();
        QTRY_VERIFY_WITH_TIMEOUT(controlEvents(*device).contains("closed"), progressTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(!MainWindowTestAccess::frameTimersActive(*window), progressTimeoutMs);
        const QString loss = QStringLiteral("!!!!!!!!!!!!!! Event ID: 15");
        if (button == "BtnLogout") {
            // The logout may close the connection before its loss shows.
            QVERIFY(!loggedInUi);
            QVERIFY(debug.count(loss) <= 1);
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(debug.count(loss), 1, progressTimeoutMs);
            QVERIFY(loggedInUi);
            QTRY_VERIFY_WITH_TIMEOUT(widget<QPushButton>("BtnShare")->isEnabled(), progressTimeoutMs);
        }
    }

    // An answer that comes after the client gave up waiting decides no later
    // share, not even of the next login.
    void lateShareAnswer_data()
    {
        QTest::addColumn<QString>("lateAnswer");
        QTest::addColumn<QString>("nextAnswer");
        QTest::addColumn<QStringList>("nextBoxes");
        QTest::newRow("late reject, then a device that accepts") << "reject"
                                                                 << "accept" << QStringList{};
        QTest::newRow("late accept, then a device that rejects")
            << "accept"
            << "reject" << QStringList{"Rejected by remote side"};
    }

    void lateShareAnswer()
    {
        QFETCH(QString, lateAnswer);
        QFETCH(QString, nextAnswer);
        QFETCH(QStringList, nextBoxes);
        DebugLines debug;
        const QString lateLine = lateAnswer == "reject" ? "SHARE_REJECT" : "SHARE_ACCEPT";
        // "No response" stays open until the late answer has come.
        boxes->closeWhen = [&debug, lateLine] { return debug.contains(lateLine); };
        const QString nextAddress =
            QHostAddress(QHostAddress(deviceAddress()).toIPv4Address() + 1).toString();
        DeviceSim next;
        QVERIFY(next.start(nextAddress, "mqs", {"--share-answer", nextAnswer}));
        device = std::make_unique<DeviceSim>();
        // Well after the wait ends, however slowly its pauses run.
        const int late = 74 * clientTimings.shareWaitPauseMs * 3;
        QVERIFY(
            device->start(deviceAddress(), "mqs",
                          {"--share-answer", lateAnswer, "--share-answer-delay-ms", QString::number(late)}));
        writeProfileFile({{"Late", deviceAddress(), "1234"}, {"Next", nextAddress, "1234"}});
        window = std::make_unique<MainWindow>();
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));

        login();
        share();
        QCOMPARE(boxes->texts, QStringList{"No response"});
        QVERIFY(debug.contains(lateLine));
        QVERIFY(!loggedInUi);

        auto* profiles = widget<QListView>("listViewProfile");
        profiles->selectionModel()->select(profiles->model()->index(1, 0),
                                           QItemSelectionModel::ClearAndSelect);
        widget<QPushButton>("BtnLogin")->click();
        QTRY_VERIFY_WITH_TIMEOUT(loggedInUi, progressTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(widget<QPushButton>("BtnShare")->isEnabled(), progressTimeoutMs);
        share();
        QCOMPARE(boxes->texts.mid(1), nextBoxes);
        if (nextAnswer == "accept") {
            QTRY_VERIFY_WITH_TIMEOUT(receivedFrames(next).size() >= 2, progressTimeoutMs);
            QVERIFY(widget<QLabel>("labelShareStatus")->isVisible());
        } else {
            QVERIFY(!widget<QLabel>("labelShareStatus")->isVisible());
            QVERIFY(widget<QPushButton>("BtnShare")->isEnabled());
            QVERIFY(!MainWindowTestAccess::frameTimersActive(*window));
        }
        widget<QPushButton>("BtnLogout")->click();
    }

    // A logout forced during a pause of the share wait ends the Share click
    // there: an answer of the ended login that comes before the click has
    // ended leaves the next login's share source as it was.
    void shareAnswerOfAnEndedLogin()
    {
        DebugLines debug;
        // The third keep-alive without an answer forces the logout in the
        // middle of a pause of the share wait, which then goes on a while.
        clientTimings.keepAliveIntervalMs = 500;
        clientTimings.shareWaitPauseMs = 1000;
        loginTo("mqs", {"--share-answer", "none", "--keepalive-answers", "n"});
        QTimer lateAnswer;
        QObject::connect(&lateAnswer, &QTimer::timeout, [&lateAnswer] {
            if (loggedInUi)
                return;
            lateAnswer.stop();
            const uint8_t accepted[] = {0, MSG_SHARE};
            const CtrlBytes reply = ctrlReplyWithPayload(ctrlSessionKey(sessionId.toUtf8().constData()),
                                                         accepted, sizeof accepted);
            ctrlOnReceive(reply.data(), reply.size());
        });
        lateAnswer.start(5);
        share();
        QVERIFY(!loggedInUi);
        QVERIFY(debug.contains("SHARE_ACCEPT"));

        clientTimings.keepAliveIntervalMs = ClientTimings{}.keepAliveIntervalMs;
        login();
        QVERIFY(widget<QRadioButton>("QRadioBtnDesktop")->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(widget<QPushButton>("BtnShare")->isEnabled(), progressTimeoutMs);
        QVERIFY(!widget<QLabel>("labelShareStatus")->isVisible());
    }

    // Input that comes while the flow pauses is dropped, not held for later:
    // a double-click on Log Out during a share logs out once, and its second
    // click does not press Log In, which takes Log Out's place. Real X input,
    // which goes through the event queue as a user's does.
    void doubleClickOnLogoutLogsOutOnce()
    {
        const QString xdotool = QStandardPaths::findExecutable("xdotool");
        if (xdotool.isEmpty())
            QSKIP("xdotool is not installed");
        // The logout's stop pauses well past the second click.
        clientTimings.stopPauseMs = 600;
        loginTo("mqs");
        share();
        waitForFrames(1);
        const int loginsBefore = device->requests("login").size();
        auto* logout = widget<QPushButton>("BtnLogout");
        const QPoint at = logout->mapToGlobal(logout->rect().center());
        auto* login = widget<QPushButton>("BtnLogin");
        QVERIFY(login->geometry().contains(login->parentWidget()->mapFromGlobal(at)));

        QProcess clicks;
        clicks.start(xdotool, {"mousemove", QString::number(at.x()), QString::number(at.y()), "click",
                               "--repeat", "2", "--delay", "150", "1"});
        QTRY_VERIFY_WITH_TIMEOUT(clicks.state() == QProcess::NotRunning, progressTimeoutMs);
        QCOMPARE(clicks.exitCode(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(device->requests("logout").size(), 1, progressTimeoutMs);
        QTest::qWait(1000);
        QVERIFY(!loggedInUi);
        QVERIFY(login->isVisible());
        QCOMPARE(device->requests("login").size(), loginsBefore);
        QCOMPARE(device->requests("logout").size(), 1);
    }

    // The window manager's request to close the window, made while the flow
    // pauses, is answered once the pause has ended.
    void closeRequestDuringAPause()
    {
        clientTimings.stopPauseMs = 600;
        loginTo("mqs");
        share();
        waitForFrames(1);
        auto* stop = widget<QPushButton>("BtnStop");
        QTRY_VERIFY_WITH_TIMEOUT(stop->isEnabled(), progressTimeoutMs);
        std::optional<bool> boxWhilePaused;
        boxes->closeWhen = [&boxWhilePaused, stop] {
            if (!boxWhilePaused)
                boxWhilePaused = stop->isEnabled();
            return true;
        };
        bool requested = false;
        QTimer::singleShot(200,
                           [this, &requested] { requested = requestClose(xcb_window_t(window->winId())); });
        stop->click();
        QVERIFY(requested);
        QTRY_COMPARE_WITH_TIMEOUT(boxes->texts, QStringList{"Please log out first"}, progressTimeoutMs);
        QCOMPARE(boxWhilePaused, std::optional<bool>(false));
        QVERIFY(loggedInUi);
        QVERIFY(window->isVisible());
    }

    void boxOpenedInAPauseTakesTheAnswer_data()
    {
        QTest::addColumn<bool>("click");
        QTest::newRow("Return") << false;
        QTest::newRow("click on OK") << true;
    }

    // The firmware check's box opens inside a pause of the share wait, and
    // the flow goes on only once the box is answered: the box takes the
    // user's keys and clicks, though the window under it takes none.
    void boxOpenedInAPauseTakesTheAnswer()
    {
        QFETCH(bool, click);
        if (QStandardPaths::findExecutable("xdotool").isEmpty())
            QSKIP("xdotool is not installed");
        clientTimings.shareWaitPauseMs = 200;
        bool givenUp = false;
        QTimer giveUp;
        giveUp.setSingleShot(true);
        QObject::connect(&giveUp, &QTimer::timeout, [&givenUp] { givenUp = true; });
        boxes->closeWhen = [&givenUp] { return givenUp; };
        loginTo("mqs",
                {"--firmware", "MQS V 01.00.0001", "--firmware-delay-ms", "600", "--share-answer", "none"});

        std::optional<bool> openedInPause;
        QTimer answer;
        QObject::connect(&answer, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isActiveWindow())
                return;
            answer.stop();
            openedInPause = flowPaused();
            if (click)
                xdotool(QStringList{"mousemove"} + pointAt(box->button(QMessageBox::Ok)) << "click"
                                                                                         << "1");
            else
                xdotool({"key", "Return"});
            giveUp.start(3000);
        });
        answer.start(10);
        share();

        QCOMPARE(boxes->texts, QStringList{"Not support content sharing"});
        QCOMPARE(openedInPause, std::optional<bool>(true));
        QVERIFY2(!givenUp, "the box did not take the user's answer");
        QVERIFY(!loggedInUi);
        QTRY_COMPARE_WITH_TIMEOUT(device->requests("logout").size(), 1, progressTimeoutMs);
    }

    // A button held down when a pause begins (that of a stop the device asks
    // for here) and let go inside it comes back up, without a click.
    void releaseInAPauseClicksNothing()
    {
        if (QStandardPaths::findExecutable("xdotool").isEmpty())
            QSKIP("xdotool is not installed");
        clientTimings.peerStopSharePauseMs = 800;
        loginTo("mqs");
        share();
        waitForFrames(1);
        auto* logout = widget<QPushButton>("BtnLogout");
        QCOMPARE(xdotool(QStringList{"mousemove"} + pointAt(logout) << "mousedown"
                                                                    << "1"),
                 0);
        QTRY_VERIFY_WITH_TIMEOUT(logout->isDown(), progressTimeoutMs);

        int released = -1;
        QTimer release;
        QObject::connect(&release, &QTimer::timeout, [&] {
            if (!flowPaused())
                return;
            release.stop();
            released = xdotool({"mouseup", "1"});
        });
        release.start(10);
        device->askToStop();
        QTRY_COMPARE_WITH_TIMEOUT(released, 0, progressTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(!widget<QLabel>("labelShareStatus")->isVisible(), progressTimeoutMs);
        QVERIFY(!logout->isDown());
        QVERIFY(loggedInUi);
        QTest::qWait(100);
        QCOMPARE(device->requests("logout").size(), 0);
    }

    // The pointer over the window shows that the program is busy while the
    // share wait goes on, and no more once it has ended; the short pause of a
    // stop passes without it.
    void busyPointerWhileTheFlowWaits()
    {
        if (QStandardPaths::findExecutable("xdotool").isEmpty())
            QSKIP("xdotool is not installed");
        TestDisplay display;
        QVERIFY(display.isOpen());
        clientTimings.shareWaitPauseMs = 100;
        loginTo("mqs", {"--share-answer-delay-ms", "1500"});
        QCOMPARE(xdotool(QStringList{"mousemove"} + pointAt(widget<QLabel>("labelShareStatus"))), 0);
        QTest::qWait(100);
        const std::optional<CursorImage> usual = display.cursorImage();
        QVERIFY(usual);
        const std::vector<CursorImage> busy = busyPointerFrames(display, *usual);
        QVERIFY(!busy.empty());

        QElapsedTimer clock;
        QList<std::pair<qint64, CursorImage>> seen;
        QTimer look;
        QObject::connect(&look, &QTimer::timeout, [&] {
            seen.append({clock.elapsed(), display.cursorImage().value_or(CursorImage{})});
        });
        clock.start();
        look.start(20);
        share();
        const qint64 shareMs = clock.elapsed();
        QVERIFY(shareMs >= 1500);
        int busyFrames = 0;
        int waitSamples = 0;
        for (const auto& [ms, image] : std::as_const(seen)) {
            const QByteArray at = QByteArray::number(ms) + " ms";
            if (ms < 250)
                QVERIFY2(image == *usual, at);
            if (ms > 700 && ms < shareMs) {
                QVERIFY2(image != *usual, at);
                ++waitSamples;
                busyFrames += std::find(busy.begin(), busy.end(), image) != busy.end();
            }
        }
        // The theme's busy pointer may be animated, with frames the reference missed.
        QVERIFY2(busyFrames * 2 > waitSamples,
                 qPrintable(QStringLiteral("%1 of %2").arg(busyFrames).arg(waitSamples)));
        QTRY_VERIFY_WITH_TIMEOUT(display.cursorImage() == usual, progressTimeoutMs);

        auto* stop = widget<QPushButton>("BtnStop");
        QTRY_VERIFY_WITH_TIMEOUT(stop->isEnabled(), progressTimeoutMs);
        seen.clear();
        stop->click();
        QTest::qWait(100);
        QVERIFY(!seen.isEmpty());
        for (const auto& [ms, image] : std::as_const(seen))
            QVERIFY2(image == *usual, QByteArray::number(ms) + " ms");
    }

    // A stop the device asks for while the share start still pauses waits for
    // the start to finish, then ends the share: it is not left "Sharing".
    void stopAskedDuringShareStart()
    {
        clientTimings.shareStartedPauseMs = 600;
        loginTo("mqs");
        QTimer::singleShot(300, [this] { device->askToStop(); });
        share();
        QTRY_VERIFY_WITH_TIMEOUT(!MainWindowTestAccess::frameTimersActive(*window), progressTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(widget<QPushButton>("BtnShare")->isEnabled(), progressTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(!widget<QLabel>("labelShareStatus")->isVisible(), progressTimeoutMs);
        QVERIFY(!widget<QPushButton>("BtnStop")->isEnabled());
        QVERIFY(controlMessages(*device, "sent", "MSG_STOP").size() == 1);
    }

    // The connect wait holds the flow, not the window: it answers the window
    // manager's ping at once.
    void windowAnswersPingDuringConnectWait()
    {
        clientTimings.shareWaitPauseMs = 40;
        loginTo("mqs", {"--connect-answer", "none"});
        PingProbe probe;
        QElapsedTimer click;
        click.start();
        probe.start(xcb_window_t(window->winId()), 800);
        share();
        const qint64 clickMs = click.elapsed();
        probe.join();
        QCOMPARE(boxes->texts, QStringList{"No response"});
        QVERIFY(clickMs > 74 * clientTimings.shareWaitPauseMs);
        QVERIFY(probe.sentAtMs >= 0);
        QVERIFY2(probe.answeredAtMs >= 0, "no answer to the ping");
        // A blocked wait would answer only at its end, over 2 s after the ping.
        QVERIFY2(
            probe.answeredAtMs - probe.sentAtMs < 1500,
            qPrintable(
                QStringLiteral("answered %1 ms after the ping").arg(probe.answeredAtMs - probe.sentAtMs)));
    }

    // The channel is set up once per login: the second share starts with MSG_SHARE.
    void secondShareOfLogin()
    {
        loginTo("krd");
        share();
        waitForFrames(1);
        QTRY_VERIFY_WITH_TIMEOUT(widget<QPushButton>("BtnStop")->isEnabled(), progressTimeoutMs);
        widget<QPushButton>("BtnStop")->click();
        QTRY_VERIFY_WITH_TIMEOUT(widget<QPushButton>("BtnShare")->isEnabled(), progressTimeoutMs);
        const int tracedBefore = controlTrace(*device).size();
        const int framesBefore = receivedFrames(*device).size();

        share();
        waitForFrames(framesBefore + 2);
        const QStringList after = controlTrace(*device).mid(tracedBefore);
        QCOMPARE(after.value(0), QStringLiteral("<MSG_SHARE"));
        QCOMPARE(controlMessages(*device, "received", "MSG_CONNECT").size(), 1);
    }

    void logoutDuringShare()
    {
        loginTo("mqs");
        share();
        waitForFrames(2);
        widget<QPushButton>("BtnLogout")->click();
        QVERIFY(!loggedInUi);
        QVERIFY(!rtpSession);
        QVERIFY(!MainWindowTestAccess::frameTimersActive(*window));
        QTRY_COMPARE_WITH_TIMEOUT(device->requests("logout").size(), 1, progressTimeoutMs);
        // The device records its control side a little after its HTTP side.
        QTRY_VERIFY_WITH_TIMEOUT(controlTrace(*device).contains("<MSG_DISCONNECT"), progressTimeoutMs);
        const QStringList trace = controlTrace(*device);
        const int stop = int(trace.indexOf("<MSG_STOP"));
        QVERIFY(stop > 0);
        QVERIFY(trace.indexOf("<MSG_DISCONNECT") > stop);
        QCOMPARE(trace.last(), QStringLiteral("<MSG_DISCONNECT"));
    }

    // Logout closes the RTP session; the next login's first frame opens a new
    // one, and it carries frames again.
    void newLoginNewRtpSession()
    {
        loginTo("mqs");
        share();
        waitForFrames(1);
        widget<QPushButton>("BtnLogout")->click();
        QVERIFY(!rtpSession);
        QTRY_VERIFY_WITH_TIMEOUT(widget<QPushButton>("BtnLogin")->isEnabled(), progressTimeoutMs);
        const int framesBefore = receivedFrames(*device).size();

        login();
        // The logout's stop may give the button back only after the login.
        QTRY_VERIFY_WITH_TIMEOUT(widget<QPushButton>("BtnShare")->isEnabled(), progressTimeoutMs);
        share();
        QTRY_VERIFY_WITH_TIMEOUT(rtpSession != nullptr, progressTimeoutMs);
        waitForFrames(framesBefore + 2);
        QCOMPARE(controlMessages(*device, "received", "MSG_CONNECT").size(), 2);
    }

    // Any host on the LAN can aim at the ports of a share, the RTCP port that oRTP opens included: the frames
    // still go out whole, and the client prints nothing for what arrives.
    void floodAtTheSharePorts()
    {
        loginTo("mqs");
        share();
        waitForFrames(2);
        // The share's sockets are this process's only UDP sockets.
        std::set<int> ports = udpPortsOf();
        QCOMPARE(ports.size(), size_t(2));
        QCOMPARE(ports.erase(rtpPort), size_t(1));
        const int rtp = rtpPort;
        const int rtcp = *ports.begin();
        const qsizetype framesBefore = receivedFrames(*device).size();
        std::string printed;
        bool framesWentOn = false;
        {
            const OutputCapture output(stdout);
            QVERIFY(output.capturing());
            UdpFlood flood({{rtp, rtpLikeDatagram()},
                            {rtcp, rtcpReceiverReport()},
                            {rtp, junkDatagram()},
                            {rtcp, junkDatagram()}},
                           std::numeric_limits<uint64_t>::max(), 20000);
            framesWentOn = QTest::qWaitFor(
                [&] { return flood.sent() >= 40000 && receivedFrames(*device).size() >= framesBefore + 2; },
                progressTimeoutMs);
            flood.stop();
            printed = output.text();
        }
        QVERIFY(framesWentOn);
        QVERIFY2(printed.empty(), printed.substr(0, 300).c_str());
        const QList<QJsonObject> frames = receivedFrames(*device).mid(framesBefore);
        for (const QJsonObject& frame : frames)
            QVERIFY(frame.value("whole").toBool() && frame.value("decoded").toBool());
    }

    // A first frame that finds no window stops the share, and the frame is
    // still reported as sent, after the stop.
    void sharedWindowMissing()
    {
        loginTo("mqs");
        appWindowTitle = "No window has this title";
        widget<QRadioButton>("QRadioBtnApp")->setChecked(true);
        share();
        QTRY_COMPARE_WITH_TIMEOUT(controlMessages(*device, "received", "MSG_FRAME_SENT").size(), 1,
                                  progressTimeoutMs);
        const QStringList trace = controlTrace(*device);
        QVERIFY(trace.indexOf("<MSG_STOP") >= 0);
        QVERIFY(trace.indexOf("<MSG_STOP") < trace.indexOf("<MSG_FRAME_SENT"));
        QTRY_VERIFY_WITH_TIMEOUT(widget<QPushButton>("BtnShare")->isEnabled(), progressTimeoutMs);
        QVERIFY(receivedFrames(*device).isEmpty());
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (auto* box = qobject_cast<QMessageBox*>(top); box && box->isVisible()) {
                QCOMPARE(box->text(), QStringLiteral("The selected application does not exist"));
                box->close();
            }
        }
        widget<QRadioButton>("QRadioBtnDesktop")->setChecked(true);
    }

    // The hidden single-window source still works: the window found by its
    // title is sent, scaled into 1024 x 768.
    void shareWindowByTitle()
    {
        PaintedWindow shared;
        shared.setWindowTitle("Quarterly figures");
        shared.setGeometry(100, 100, 800, 500);
        shared.show();
        QVERIFY(QTest::qWaitForWindowExposed(&shared));
        QTest::qWait(100);

        loginTo("krd");
        appWindowTitle = "Quarterly figures";
        widget<QRadioButton>("QRadioBtnApp")->setChecked(true);
        share();
        waitForFrames(2);
        checkFramesAre(QSize(1024, 640));
        // The descriptor still announces the desktop's frame size.
        const QSize desktopFrame = expectedFrameSize(screenSize(), true);
        if (desktopFrame.isValid())
            QCOMPARE(controlMessages(*device, "received", "MSG_CONNECT")[0].value("frameWidth").toInt(),
                     desktopFrame.width());
        widget<QRadioButton>("QRadioBtnDesktop")->setChecked(true);
    }
};

QTEST_MAIN(TestShare)
#include "tst_share.moc"
