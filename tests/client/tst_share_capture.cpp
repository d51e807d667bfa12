// The capture on its own: the frame-size rule, the application-window source
// (found by title, closed, missing) with frames going to the simulated
// device's RTP side, and the status dots of the frame sender.

#include "capture.h"
#include "framepath.h"
#include "tst_share_support.h"

#include "PelmRtp.h"

#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QNetworkInterface>
#include <QPainter>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>

namespace {

// Texts of the open non-modal boxes, which are closed as they are read.
QStringList takeNotices()
{
    QStringList texts;
    for (QWidget* top : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(top);
        if (box && box->isVisible() && !box->isModal()) {
            texts << box->text();
            box->close();
        }
    }
    return texts;
}

// Runs `handle` on the application picker once it is up. It is shown
// before it runs, so it need not be the active modal widget.
void whenPickerOpens(std::function<void(QDialog*)> handle)
{
    QTimer::singleShot(10, [handle] {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            auto* picker = qobject_cast<QDialog*>(top);
            if (picker && picker->isVisible() && picker->objectName() == "dlgTasklist") {
                handle(picker);
                return;
            }
        }
        whenPickerOpens(handle);
    });
}

class ColourWindow : public QWidget
{
public:
    QColor colour{40, 120, 200};

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), colour);
        painter.drawText(rect(), Qt::AlignCenter, windowTitle());
    }
};

} // namespace

class TestShareCapture : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> home;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<DeviceSim> device;

    int captures = 0;

    // Captures a desktop frame; true when it was the previous one sent again.
    bool captureReusesTheFrame()
    {
        const int reused = reusedDesktopFrames();
        if (MainWindowTestAccess::capture(*window) != 1)
            return false;
        ++captures;
        return reusedDesktopFrames() == reused + 1;
    }

    static QByteArray freshDesktopJpeg()
    {
        platform::ScreenGrabber grabber(platform::AlphaByte::AsServed);
        FrameScaler scaler;
        JpegEncoder encoder;
        const platform::PixelView desktop = grabber.grabDesktop();
        const QSize size(desktop.width, desktop.height);
        QByteArray jpeg;
        encoder.encode(scaler.scale(desktop, keepAspectSize(size, desktopFrameBox(size, isKrdFamily)),
                                    ScaleFilter::Smooth),
                       jpeg);
        return jpeg;
    }

    // Whether the frame shows red where the desktop point is.
    static bool isReddishAt(const QByteArray& jpeg, QPoint onDesktop)
    {
        const QImage frame = QImage::fromData(jpeg);
        const platform::Size desktop = platform::desktopSize();
        const QColor colour = frame.pixelColor(onDesktop.x() * frame.width() / desktop.width,
                                               onDesktop.y() * frame.height() / desktop.height);
        return colour.red() > 180 && colour.green() < 60 && colour.blue() < 60;
    }

    void captureWindow(const QString& title)
    {
        appWindowTitle = title;
        shareAppMode = 1;
        MainWindowTestAccess::probe(*window);
    }

private slots:
    void initTestCase() { useShortSharePauses(); }

    void init()
    {
        home = std::make_unique<QTemporaryDir>();
        qputenv("HOME", home->path().toUtf8());
        device = std::make_unique<DeviceSim>();
        QVERIFY(device->start(deviceAddress(), "mqs"));
        window = std::make_unique<MainWindow>();
        deviceIp = deviceAddress();
        strSessionID = "5A3C";
        sharingStopped = false;
        b_triggerBtnStop = false;
        captures = 0;
    }

    void cleanup()
    {
        if (rtpSession) {
            exitSession(rtpSession);
            exitRtp();
            rtpSession = nullptr;
        }
        takeNotices();
        shareAppMode = 0;
        window.reset();
        device.reset();
        home.reset();
    }

    void frameSizeRule_data()
    {
        QTest::addColumn<QSize>("desktop");
        QTest::addColumn<bool>("krd");
        QTest::addColumn<QSize>("frame");
        QTest::newRow("1920x1080 MQS") << QSize(1920, 1080) << false << QSize(1024, 576);
        QTest::newRow("1920x1080 KRD") << QSize(1920, 1080) << true << QSize(1280, 720);
        QTest::newRow("1440x900 MQS") << QSize(1440, 900) << false << QSize(1024, 640);
        QTest::newRow("1440x900 KRD") << QSize(1440, 900) << true << QSize(1152, 720);
        QTest::newRow("ratio exactly 1.5, KRD") << QSize(1440, 960) << true << QSize(1024, 682);
        QTest::newRow("1280x1024 KRD") << QSize(1280, 1024) << true << QSize(960, 768);
        QTest::newRow("800x600 enlarged") << QSize(800, 600) << false << QSize(1024, 768);
        QTest::newRow("a thin strip keeps one row") << QSize(4000, 1) << false << QSize(1024, 1);
    }

    void frameSizeRule()
    {
        QFETCH(QSize, desktop);
        QFETCH(bool, krd);
        QFETCH(QSize, frame);
        QCOMPARE(keepAspectSize(desktop, desktopFrameBox(desktop, krd)), frame);
    }

    // Rescaling only the rows a renewed source band reaches gives the very
    // bytes of a whole scale of the renewed source.
    void rescaleEqualsWholeScale_data()
    {
        QTest::addColumn<QSize>("source");
        QTest::addColumn<QSize>("picture");
        QTest::addColumn<int>("filter");
        QTest::addColumn<int>("top");
        QTest::addColumn<int>("bottom");
        const int smooth = int(ScaleFilter::Smooth);
        QTest::newRow("first row") << QSize(1920, 1080) << QSize(1024, 576) << smooth << 0 << 1;
        QTest::newRow("last row") << QSize(1920, 1080) << QSize(1024, 576) << smooth << 1079 << 1080;
        QTest::newRow("middle band") << QSize(1920, 1080) << QSize(1024, 576) << smooth << 517 << 563;
        QTest::newRow("one middle row") << QSize(1920, 1080) << QSize(1280, 720) << smooth << 333 << 334;
        QTest::newRow("nothing renewed") << QSize(1920, 1080) << QSize(1024, 576) << smooth << 0 << 0;
        QTest::newRow("all rows") << QSize(1280, 1024) << QSize(960, 768) << smooth << 0 << 1024;
        QTest::newRow("enlarged") << QSize(800, 600) << QSize(1024, 768) << smooth << 301 << 307;
        QTest::newRow("odd sizes") << QSize(1366, 767) << QSize(1023, 575) << smooth << 100 << 101;
        QTest::newRow("nearest pixel")
            << QSize(1920, 1080) << QSize(1024, 576) << int(ScaleFilter::Fast) << 9 << 12;
    }

    void rescaleEqualsWholeScale()
    {
        QFETCH(QSize, source);
        QFETCH(QSize, picture);
        QFETCH(int, filter);
        QFETCH(int, top);
        QFETCH(int, bottom);
        const int stride = source.width() * 4;
        std::vector<std::uint8_t> pixels(std::size_t(stride) * std::size_t(source.height()));
        std::uint32_t noise = 12345;
        const auto fill = [&](int from, int to) {
            for (std::size_t i = std::size_t(from) * stride; i < std::size_t(to) * stride; ++i) {
                noise = noise * 1103515245u + 12345u;
                pixels[i] = std::uint8_t(noise >> 16);
            }
        };
        fill(0, source.height());
        const platform::PixelView view{pixels.data(), source.width(), source.height(), stride};
        FrameScaler scaler;
        scaler.scale(view, picture, ScaleFilter(filter));
        fill(top, bottom);

        const platform::PixelView rescaled = scaler.rescale(view, picture, ScaleFilter(filter), top, bottom);
        FrameScaler whole;
        const platform::PixelView expected = whole.scale(view, picture, ScaleFilter(filter));
        QCOMPARE(rescaled.stride, expected.stride);
        const std::size_t bytes = std::size_t(expected.stride) * std::size_t(expected.height);
        QVERIFY(std::memcmp(rescaled.pixels, expected.pixels, bytes) == 0);
    }

    // A scaler that made a picture of another size or source size scales
    // all of it.
    void rescaleOfAnotherScaleIsWhole()
    {
        const QSize source(64, 48);
        std::vector<std::uint8_t> pixels(std::size_t(source.width()) * source.height() * 4, 0x40);
        const platform::PixelView view{pixels.data(), source.width(), source.height(), source.width() * 4};
        FrameScaler scaler;
        scaler.scale(view, QSize(16, 12), ScaleFilter::Smooth);
        std::fill(pixels.begin(), pixels.end(), 0xC0);
        const platform::PixelView rescaled = scaler.rescale(view, QSize(32, 24), ScaleFilter::Smooth, 0, 0);
        QCOMPARE(rescaled.width, 32);
        for (std::size_t i = 0; i < std::size_t(rescaled.stride) * rescaled.height; ++i)
            QCOMPARE(rescaled.pixels[i], std::uint8_t(0xC0));
    }

    void windowFrames_data()
    {
        QTest::addColumn<QSize>("windowSize");
        QTest::addColumn<QSize>("frame");
        QTest::newRow("4:3, enlarged") << QSize(800, 600) << QSize(1024, 768);
        QTest::newRow("wide") << QSize(1000, 400) << QSize(1024, 409);
        QTest::newRow("tall") << QSize(640, 900) << QSize(546, 768);
    }

    // Frames of a window found by its title fit 1024 x 768, whatever its shape.
    void windowFrames()
    {
        QFETCH(QSize, windowSize);
        QFETCH(QSize, frame);
        ColourWindow shared;
        shared.setWindowTitle("Shared notes");
        shared.setGeometry(QRect(QPoint(20, 20), windowSize));
        shared.show();
        QVERIFY(QTest::qWaitForWindowExposed(&shared));

        captureWindow("Shared notes");
        QCOMPARE(MainWindowTestAccess::capture(*window), 1);
        QCOMPARE(MainWindowTestAccess::capture(*window), 1);
        QTRY_COMPARE_WITH_TIMEOUT(receivedFrames(*device).size(), 2, progressTimeoutMs);
        for (const QJsonObject& received : receivedFrames(*device)) {
            QVERIFY(received.value("decoded").toBool());
            QCOMPARE(QSize(received.value("width").toInt(), received.value("height").toInt()), frame);
        }
        QVERIFY(!sharingStopped);
        QVERIFY(takeNotices().isEmpty());
    }

    // An unchanged desktop is sent again without a new encoding, in the very
    // bytes a new grab and encoding give; a change drawn on it is sent.
    void desktopFramesFollowChanges()
    {
        ColourWindow scene;
        scene.setWindowTitle("Slides");
        scene.setGeometry(40, 40, 300, 200);
        scene.show();
        QVERIFY(QTest::qWaitForWindowExposed(&scene));
        // The window may still be painting: the frames settle once it is done.
        QTRY_VERIFY_WITH_TIMEOUT(captureReusesTheFrame(), progressTimeoutMs);
        const QByteArray unchanged = lastFrameJpeg();
        QVERIFY(captureReusesTheFrame());
        QCOMPARE(lastFrameJpeg(), unchanged);
        QCOMPARE(freshDesktopJpeg(), unchanged);
        QVERIFY(captureReusesTheFrame());

        ColourWindow change;
        change.colour = QColor(220, 20, 20);
        change.setGeometry(600, 400, 200, 150);
        change.show();
        // Captured until the window is painted (a capture may come between
        // its mapping and its painting); never a frame sent again.
        bool changeSent = false;
        for (int i = 0; i < 250 && !changeSent; ++i) {
            QTest::qWait(20);
            changeSent = !captureReusesTheFrame() && isReddishAt(lastFrameJpeg(), QPoint(700, 475));
        }
        QVERIFY(changeSent);
        QVERIFY(lastFrameJpeg() != unchanged);
        QVERIFY(!isReddishAt(unchanged, QPoint(700, 475)));
        // Made from the renewed rows only, yet as a whole new frame would be.
        QTRY_VERIFY_WITH_TIMEOUT(captureReusesTheFrame(), progressTimeoutMs);
        QCOMPARE(lastFrameJpeg(), freshDesktopJpeg());
        QTRY_COMPARE_WITH_TIMEOUT(receivedFrames(*device).size(), captures, progressTimeoutMs);
    }

    // A grab made only for the frame size, between two frames, is not lost
    // to the next frame's picture.
    void desktopFrameAfterAGrabForTheSize()
    {
        QTRY_VERIFY_WITH_TIMEOUT(captureReusesTheFrame(), progressTimeoutMs);
        ColourWindow first;
        first.colour = QColor(220, 20, 20);
        first.setGeometry(100, 500, 150, 100);
        first.show();
        QTRY_VERIFY_WITH_TIMEOUT(isReddishAt(freshDesktopJpeg(), QPoint(175, 550)), progressTimeoutMs);
        connectFrameSize();

        ColourWindow second;
        second.setGeometry(600, 100, 150, 100);
        second.show();
        QVERIFY(QTest::qWaitForWindowExposed(&second));
        QTRY_VERIFY_WITH_TIMEOUT(captureReusesTheFrame(), progressTimeoutMs);
        QVERIFY(isReddishAt(lastFrameJpeg(), QPoint(175, 550)));
        QCOMPARE(lastFrameJpeg(), freshDesktopJpeg());
    }

    // A window that closes after it was found ends the share through the
    // stop trigger; the capture still counts as done.
    void windowClosed()
    {
        auto shared = std::make_unique<ColourWindow>();
        shared->setWindowTitle("Short-lived");
        shared->resize(300, 200);
        shared->show();
        QVERIFY(QTest::qWaitForWindowExposed(shared.get()));
        captureWindow("Short-lived");
        QCOMPARE(MainWindowTestAccess::capture(*window), 1);
        QTRY_COMPARE_WITH_TIMEOUT(receivedFrames(*device).size(), 1, progressTimeoutMs);

        shared.reset();
        QTest::qWait(50);
        QCOMPARE(MainWindowTestAccess::capture(*window), 1);
        QVERIFY(sharingStopped);
        QVERIFY(b_triggerBtnStop);
        QCOMPARE(takeNotices(), QStringList{"The selected application is close"});
        QTest::qWait(100);
        QCOMPARE(receivedFrames(*device).size(), 1);
    }

    // No window has the title: no frame, and the share is to stop.
    void noWindowHasTheTitle()
    {
        captureWindow("Nothing is called this");
        QCOMPARE(MainWindowTestAccess::capture(*window), 0);
        QVERIFY(sharingStopped);
        QVERIFY(b_triggerBtnStop);
        QCOMPARE(takeNotices(), QStringList{"The selected application does not exist"});
        // Each failure opens a box of its own.
        QCOMPARE(MainWindowTestAccess::capture(*window), 0);
        QCOMPARE(takeNotices().size(), 1);
        QTest::qWait(100);
        QVERIFY(receivedFrames(*device).isEmpty());
        QVERIFY(!rtpSession);
    }

    // The RTP stream leaves from the address that the route to the device
    // gives; the first listed address is only the fall-back.
    void localAddressFollowsTheRoute()
    {
        // A second network on the loopback interface of the test's own namespace.
        const QStringList network{"10.77.0.1/24", "dev", "lo"};
        if (QProcess::execute("ip", QStringList{"addr", "add"} + network) != 0)
            QSKIP("no private network namespace to add an address to");
        QCOMPARE(localAddressToward("10.77.0.9"), QByteArray("10.77.0.1"));
        QCOMPARE(localAddressToward(deviceAddress()), QByteArray("127.0.0.1"));
        QProcess::execute("ip", QStringList{"addr", "del"} + network);
    }

    void localAddressWithoutRoute_data()
    {
        QTest::addColumn<QString>("remote");
        QTest::newRow("no address") << QString();
        QTest::newRow("not IPv4") << "::1";
    }

    void localAddressWithoutRoute()
    {
        QFETCH(QString, remote);
        const QList<QHostAddress> listed = QNetworkInterface::allAddresses();
        QVERIFY(!listed.isEmpty());
        QCOMPARE(localAddressToward(remote), listed.first().toString().toUtf8());
    }

    // The picker's choice becomes the share source's title; Share follows
    // the title field whether the picker is accepted or cancelled.
    void selectApplication()
    {
        ColourWindow shown;
        shown.setWindowTitle("Pick me");
        shown.show();
        QVERIFY(QTest::qWaitForWindowExposed(&shown));
        auto* share = childWidget<QPushButton>(window.get(), "BtnShare");
        auto* title = childWidget<QLineEdit>(window.get(), "lineEditApp");

        whenPickerOpens([](QDialog* picker) { childWidget<QPushButton>(picker, "BtnCancel")->click(); });
        QVERIFY(QMetaObject::invokeMethod(window.get(), "on_BtnSelectApp_clicked"));
        QVERIFY(!share->isEnabled());

        whenPickerOpens([](QDialog* picker) {
            auto* list = childWidget<QListView>(picker, "QTasklist");
            const QModelIndexList rows = list->model()->match(list->model()->index(0, 0), Qt::DisplayRole,
                                                              "Pick me", 1, Qt::MatchExactly);
            if (!rows.isEmpty())
                list->selectionModel()->select(rows.first(), QItemSelectionModel::ClearAndSelect);
            childWidget<QPushButton>(picker, "BtnOk")->click();
        });
        QVERIFY(QMetaObject::invokeMethod(window.get(), "on_BtnSelectApp_clicked"));
        QCOMPARE(appWindowTitle, QStringLiteral("Pick me"));
        QCOMPARE(title->text(), QStringLiteral("Pick me"));
        QVERIFY(share->isEnabled());

        share->setEnabled(false);
        whenPickerOpens([](QDialog* picker) { childWidget<QPushButton>(picker, "BtnCancel")->click(); });
        QVERIFY(QMetaObject::invokeMethod(window.get(), "on_BtnSelectApp_clicked"));
        QVERIFY(share->isEnabled());
        QCOMPARE(appWindowTitle, QStringLiteral("Pick me"));
    }

    // One step of the status dots per frame: 1, 2, 3, 4, 5, 0, 1, ...
    void statusDots()
    {
        shareAppMode = 0;
        deviceIp.clear(); // the frames go nowhere
        frameTick = 0;
        auto* status = childWidget<QLabel>(window.get(), "labelShareStatus");
        QStringList shown;
        for (int frame = 1; frame <= 7; ++frame) {
            nextFrameRequested = true;
            QVERIFY(QMetaObject::invokeMethod(window.get(), "SendSharedImg"));
            QVERIFY(!nextFrameRequested);
            shown << status->text();
        }
        const auto dots = [](int count) {
            return "<font color='#F2F2F2'>Sharing " + QString(count, '.') + "</font>";
        };
        QCOMPARE(shown, (QStringList{dots(1), dots(2), dots(3), dots(4), dots(5), dots(0), dots(1)}));
    }
};

QTEST_MAIN(TestShareCapture)
#include "tst_share_capture.moc"
