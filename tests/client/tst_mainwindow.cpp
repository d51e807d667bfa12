/*
 * Drives the skinned main window through a Qt Test suite. Each test gets a fresh MainWindow, built
 * by init under a throwaway HOME and torn down by cleanup, which also resets the shared login and
 * progress flags. Most tests look up child widgets by object name and compare their class,
 * geometry, visibility, enabled state, font or style sheet with fixed values. MainWindowTestAccess
 * calls stand in for login, logout and timer events. Sheet templates are checked as raw text, then
 * as filled in with skin paths, and some as drawn pixels under the mouse; the last tests check
 * each image file's presence and size.
 */
#include "clientstate.h"
#include "clienttest.h"
#include "desktopidentity.h"
#include "dialog.h"
#include "mainwindow.h"
#include "skin.h"

#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenuBar>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QResource>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <memory>

namespace {

// Object names of the widgets that form each panel. Tests pass these lists to verifyShown and
// verifyEnabled, and join them with + to check several panels in one call.
const QStringList profilePanel{"labelConnection", "listViewProfile", "BtnLogin",
                               "BtnAdd",          "BtnDel",          "BtnEdit"};
const QStringList sharePanel{"labelShare", "QRadioBtnDesktop", "BtnStop", "BtnShare", "BtnLogout"};
// The single-application controls; they stay hidden on both panels while the desktop radio button
// is the checked one.
const QStringList singleWindowControls{"QRadioBtnApp", "lineEditApp", "BtnSelectApp"};
// Shown only while a login is running, as loginBusyAndIdle checks.
const QStringList loginStatus{"progressBar", "labelLoginStatus"};

// Runs `handle` on the next modal box, once it is up, and then accepts it.
void whenModalBoxOpens(std::function<void(QMessageBox*)> handle)
{
    // A zero-delay timer fires only once the event loop runs again, which here is the modal box's
    // own loop, entered by the call that opened it. If no box is active yet, the lambda posts
    // itself again and retries on each later pass.
    QTimer::singleShot(0, [handle] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) {
            whenModalBoxOpens(handle);
            return;
        }
        // The handler runs while the box is still open, and accept then closes it, so the call
        // that opened the box can return to the test.
        handle(box);
        box->accept();
    });
}

// A skin path as the sheets carry it: a quoted, escaped sheet string.
QString sheetSkinPath(const QString& file)
{
    QString path = skinPath(file);
    // Each backslash is replaced by an escape sequence written twice, and each double quote gets a
    // backslash in front, so the path can sit inside the quotes added next. For example,
    // /a"b/x.png comes back as "/a\"b/x.png" with the outer quotes included.
    path.replace("\\", "\\00005c\\00005c").replace("\"", "\\\"");
    return '"' + path + '"';
}

// True when the widget, as drawn, shows the image file pixel for pixel,
// inside a margin where the rounded corners let the background through.
bool showsImage(QWidget* shown, const QString& file)
{
    // grab renders the widget as it is currently drawn. Both images are converted to RGB32, so
    // alpha is dropped and pixels compare in one format.
    const QImage drawn = shown->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QImage image = QImage(skinPath(file)).convertToFormat(QImage::Format_RGB32);
    // The widget must be exactly the image's size, which ties each skinned button's geometry to
    // its image file.
    if (drawn.size() != image.size())
        return false;
    // Six pixels are skipped on every side. For an 86x31 button, only x from 6 to 79 and y from 6
    // to 24 are compared.
    const int margin = 6;
    for (int y = margin; y < image.height() - margin; ++y) {
        for (int x = margin; x < image.width() - margin; ++x) {
            const QRgb a = drawn.pixel(x, y), b = image.pixel(x, y);
            // Each colour channel may differ by up to 2 before the pixel counts as different.
            if (qAbs(qRed(a) - qRed(b)) > 2 || qAbs(qGreen(a) - qGreen(b)) > 2 ||
                qAbs(qBlue(a) - qBlue(b)) > 2)
                return false;
        }
    }
    return true;
}

} // namespace

class TestMainWindow : public QObject
{
    Q_OBJECT

private:
    // Serves as HOME for one test. Resetting it removes the folder and everything in it.
    std::unique_ptr<QTemporaryDir> home;
    // Recreated by init for every test function and every data row.
    std::unique_ptr<MainWindow> window;

    // Finds a child by object name through childWidget, cast to T, which defaults to QWidget.
    template <typename T = QWidget> T* widget(const QString& name)
    {
        return childWidget<T>(window.get(), name);
    }
    // A failing QVERIFY2 returns from this helper only, with the widget's name as its message. The
    // caller goes on to its next line, but Qt Test still records the test as failed.
    void verifyShown(const QStringList& names, bool shown)
    {
        for (const QString& name : names)
            QVERIFY2(widget(name)->isVisible() == shown, qPrintable(name));
    }
    void verifyEnabled(const QStringList& names, bool enabled)
    {
        for (const QString& name : names)
            QVERIFY2(widget(name)->isEnabled() == enabled, qPrintable(name));
    }

private slots:
    // Runs before each test function and before each of its data rows.
    void init()
    {
        // Qt drops a whole sheet it cannot parse, and the buttons with it.
        QTest::failOnWarning(QRegularExpression("Could not parse"));
        home = std::make_unique<QTemporaryDir>();
        QVERIFY(home->isValid());
        // HOME is set before the window is built, so any path under HOME that the window uses
        // points into the empty temporary folder.
        qputenv("HOME", QFile::encodeName(home->path()));
        window = std::make_unique<MainWindow>();
        window->show();
        // Tests that read isVisible, grab pixels or move the mouse need the window actually
        // mapped.
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    }

    // The window is destroyed before the folder it may use as home. The flags outlive each window,
    // and profilePanelAfterConstruction expects loggedInUi to start false, so they are reset here.
    void cleanup()
    {
        window.reset();
        home.reset();
        loginBusy = false;
        progressValue = 0;
        loggedInUi = false;
    }

    // Each row gives an object name, the expected class and the geometry relative to
    // centralWidget. BtnLogin and BtnLogout share one rectangle, as do labelConnection and
    // labelShare; the panel tests show that only one of each pair is visible at a time.
    void formWidgets_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("className");
        QTest::addColumn<QRect>("geometry");
        QTest::newRow("list") << "listViewProfile"
                              << "QListView" << QRect(40, 120, 253, 139);
        QTest::newRow("connection") << "labelConnection"
                                    << "QLabel" << QRect(30, 90, 276, 16);
        QTest::newRow("del") << "BtnDel"
                             << "QPushButton" << QRect(90, 270, 44, 31);
        QTest::newRow("add") << "BtnAdd"
                             << "QPushButton" << QRect(40, 270, 44, 31);
        QTest::newRow("login") << "BtnLogin"
                               << "QPushButton" << QRect(260, 330, 81, 81);
        QTest::newRow("edit") << "BtnEdit"
                              << "QPushButton" << QRect(210, 270, 86, 31);
        QTest::newRow("logout") << "BtnLogout"
                                << "QPushButton" << QRect(260, 330, 81, 81);
        QTest::newRow("share") << "BtnShare"
                               << "QPushButton" << QRect(60, 180, 86, 31);
        QTest::newRow("stop") << "BtnStop"
                              << "QPushButton" << QRect(155, 180, 86, 31);
        QTest::newRow("app title") << "lineEditApp"
                                   << "QLineEdit" << QRect(80, 190, 151, 20);
        QTest::newRow("select app") << "BtnSelectApp"
                                    << "QPushButton" << QRect(240, 185, 30, 26);
        QTest::newRow("radio app") << "QRadioBtnApp"
                                   << "QRadioButton" << QRect(60, 160, 141, 16);
        QTest::newRow("radio desktop") << "QRadioBtnDesktop"
                                       << "QRadioButton" << QRect(60, 130, 141, 31);
        QTest::newRow("share caption") << "labelShare"
                                       << "QLabel" << QRect(30, 90, 276, 16);
        QTest::newRow("progress") << "progressBar"
                                  << "QProgressBar" << QRect(8, 376, 243, 20);
        QTest::newRow("login status") << "labelLoginStatus"
                                      << "QLabel" << QRect(13, 392, 141, 31);
        QTest::newRow("share status") << "labelShareStatus"
                                      << "QLabel" << QRect(13, 392, 131, 31);
        QTest::newRow("ids") << "listViewForID"
                             << "QListView" << QRect(10, 10, 331, 71);
    }

    void formWidgets()
    {
        QFETCH(QString, name);
        QFETCH(QString, className);
        QFETCH(QRect, geometry);
        QWidget* w = widget(name);
        QCOMPARE(w->metaObject()->className(), className);
        QCOMPARE(w->geometry(), geometry);
        // Every listed widget is a direct child of centralWidget, which is why the geometries are
        // in that widget's coordinates.
        QCOMPARE(w->parentWidget(), widget("centralWidget"));
    }

    void statusFont_data()
    {
        QTest::addColumn<QString>("name");
        // These four widgets must all carry the same bold 12-point font family.
        for (const char* name : {"QRadioBtnApp", "QRadioBtnDesktop", "labelLoginStatus", "labelShareStatus"})
            QTest::newRow(name) << QString(name);
    }

    void statusFont()
    {
        QFETCH(QString, name);
        const QFont font = widget(name)->font();
        QCOMPARE(font.family(), QString("Corbel"));
        QCOMPARE(font.pointSize(), 12);
        QVERIFY(font.bold());
    }

    void windowAfterConstruction()
    {
        QCOMPARE(window->windowTitle(), QString("BelmoraShare v11.0.0.24"));
        // With minimum and maximum equal to the size, the window cannot be resized. 349x429 is
        // also the size images_data expects for main_bg.png.
        QCOMPARE(window->size(), QSize(349, 429));
        QCOMPARE(window->minimumSize(), QSize(349, 429));
        QCOMPARE(window->maximumSize(), QSize(349, 429));
        QCOMPARE(window->centralWidget(), widget("centralWidget"));
        QCOMPARE(window->menuWidget(), widget("menuBar"));
        // The menu bar exists as the window's menu widget but holds no actions.
        QVERIFY(widget<QMenuBar>("menuBar")->actions().isEmpty());
        // The panel captions are drawn from pixmaps rather than text.
        QVERIFY(!widget<QLabel>("labelConnection")->pixmap().isNull());
        QVERIFY(!widget<QLabel>("labelShare")->pixmap().isNull());

        QCOMPARE(widget<QLineEdit>("lineEditApp")->maxLength(), 22);
        QVERIFY(widget<QListView>("listViewProfile")->wordWrap());
        QVERIFY(!widget<QProgressBar>("progressBar")->isTextVisible());
        QCOMPARE(widget<QLabel>("labelLoginStatus")->text(),
                 QString("<font color='#F2F2F2'>Log in ...</font>"));
        QCOMPARE(widget<QLabel>("labelShareStatus")->text(), QString("<font color='#F2F2F2'>Sharing</font>"));
        QCOMPARE(widget<QRadioButton>("QRadioBtnApp")->text(), QString("An Application"));
        QCOMPARE(widget<QRadioButton>("QRadioBtnDesktop")->text(), QString("Desktop"));
    }

    // Initial state: only the profile panel is visible. Because the desktop radio button is
    // checked, the single-application controls start disabled while BtnShare starts enabled.
    void profilePanelAfterConstruction()
    {
        verifyShown(profilePanel, true);
        verifyShown(sharePanel + singleWindowControls + loginStatus, false);
        verifyShown({"labelShareStatus", "listViewForID"}, false);
        verifyEnabled({"BtnStop", "BtnSelectApp", "lineEditApp"}, false);
        verifyEnabled({"BtnShare"}, true);
        QVERIFY(widget<QRadioButton>("QRadioBtnDesktop")->isChecked());
        QVERIFY(!loggedInUi);
    }

    void sharePanelAndBack()
    {
        // loginSucceeded swaps the profile panel for the share panel and sets loggedInUi.
        // loggedOut below reverses both.
        MainWindowTestAccess::loginSucceeded(*window);
        verifyShown(sharePanel, true);
        verifyShown(profilePanel + singleWindowControls, false);
        QVERIFY(loggedInUi);

        MainWindowTestAccess::loggedOut(*window);
        verifyShown(profilePanel, true);
        verifyShown(sharePanel + singleWindowControls, false);
        QVERIFY(!loggedInUi);
    }

    void loginBusyAndIdle()
    {
        // The profile panel without its caption label: everything a user could act on during a
        // login.
        const QStringList locked{"listViewProfile", "BtnLogin", "BtnAdd", "BtnDel", "BtnEdit"};
        MainWindowTestAccess::showLoginBusy(*window);
        // The timer is started by hand, so that the check after showLoginIdle proves idling stops
        // it.
        MainWindowTestAccess::timerLogin(*window)->start(30000);
        verifyShown(loginStatus, true);
        verifyEnabled(locked, false);
        QVERIFY(loginBusy);

        MainWindowTestAccess::showLoginIdle(*window);
        verifyShown(loginStatus, false);
        verifyEnabled(locked, true);
        QVERIFY(!loginBusy);
        QVERIFY(!MainWindowTestAccess::timerLogin(*window)->isActive());
    }

    // Traces the sweep. After showLoginBusy, the first tick gives 0, so 101 ticks run through 0 to
    // 100. Tick 102 wraps to 0 and tick 103 gives 1.
    void progressSweepsAndRestarts()
    {
        auto* bar = widget<QProgressBar>("progressBar");
        QCOMPARE(bar->minimum(), 0);
        QCOMPARE(bar->maximum(), 100);
        MainWindowTestAccess::showLoginBusy(*window);
        for (int expected = 0; expected <= 100; ++expected) {
            MainWindowTestAccess::progressTick(*window);
            QCOMPARE(bar->value(), expected);
        }
        MainWindowTestAccess::progressTick(*window);
        QCOMPARE(bar->value(), 0);
        MainWindowTestAccess::progressTick(*window);
        QCOMPARE(bar->value(), 1);

        MainWindowTestAccess::showLoginIdle(*window);
        MainWindowTestAccess::progressTick(*window);
        QCOMPARE(bar->value(), 1); // left alone while idle
        // Going busy again restarts the count, so the next tick gives 0 rather than 2.
        MainWindowTestAccess::showLoginBusy(*window);
        MainWindowTestAccess::progressTick(*window);
        QCOMPARE(bar->value(), 0);
    }

    void progressRunsOnItsTimer()
    {
        MainWindowTestAccess::showLoginBusy(*window);
        // Without any manual tick, the value must reach 2, which is three ticks of the window's
        // own timer, within progressTimeoutMs.
        QTRY_VERIFY_WITH_TIMEOUT(widget<QProgressBar>("progressBar")->value() >= 2, progressTimeoutMs);
    }

    // Covers each enable flag with its button starting disabled and starting enabled, so a button
    // that is already enabled must still have its flag cleared.
    void enablersClearTheirFlags_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<bool>("enabledBefore");
        QTest::newRow("share, disabled") << "BtnShare" << false;
        QTest::newRow("share, already enabled") << "BtnShare" << true;
        QTest::newRow("stop, disabled") << "BtnStop" << false;
        QTest::newRow("stop, already enabled") << "BtnStop" << true;
    }

    void enablersClearTheirFlags()
    {
        QFETCH(QString, button);
        QFETCH(bool, enabledBefore);
        // Binds to one of the two shared atomic flags, chosen by button name.
        std::atomic<bool>& flag = button == "BtnShare" ? enableSharePending : enableStopPending;
        widget(button)->setEnabled(enabledBefore);
        flag = true;
        // The test only sets the flag; the window must notice it, clear it and leave the button
        // enabled within the timeout.
        QTRY_VERIFY_WITH_TIMEOUT(!flag, progressTimeoutMs);
        QVERIFY(widget(button)->isEnabled());
    }

    // Desktop enables sharing and disables app selection. An application with an empty title
    // disables sharing, and a non-empty title enables it again; app selection is enabled in both
    // application rows.
    void radioButtons_data()
    {
        QTest::addColumn<QString>("radio");
        QTest::addColumn<QString>("appTitle");
        QTest::addColumn<bool>("shareEnabled");
        QTest::addColumn<bool>("selectEnabled");
        QTest::newRow("desktop") << "QRadioBtnDesktop"
                                 << "" << true << false;
        QTest::newRow("app, no title") << "QRadioBtnApp"
                                       << "" << false << true;
        QTest::newRow("app, title") << "QRadioBtnApp"
                                    << "Terminal" << true << true;
    }

    void radioButtons()
    {
        QFETCH(QString, radio);
        QFETCH(QString, appTitle);
        QFETCH(bool, shareEnabled);
        QFETCH(bool, selectEnabled);
        widget<QLineEdit>("lineEditApp")->setText(appTitle);
        // Both buttons start in the opposite state from the expected one, so a match afterwards
        // proves the radio slot set them.
        widget("BtnShare")->setEnabled(!shareEnabled);
        widget("BtnSelectApp")->setEnabled(!selectEnabled);
        widget<QRadioButton>(radio)->click(); // reaches the slot through its object name
        QCOMPARE(widget("BtnShare")->isEnabled(), shareEnabled);
        QCOMPARE(widget("BtnSelectApp")->isEnabled(), selectEnabled);
    }

    void closeRefusedWhileLoggedIn()
    {
        MainWindowTestAccess::loginSucceeded(*window);
        bool boxSeen = false;
        // Queued before close, because close blocks inside the box's event loop until the handler
        // accepts it.
        whenModalBoxOpens([&](QMessageBox* box) {
            boxSeen = true;
            QCOMPARE(box->windowTitle(), QString("Warning"));
            QCOMPARE(box->text(), QString("Please log out first"));
            QCOMPARE(box->buttons().size(), 1);
            QCOMPARE(box->standardButton(box->defaultButton()), QMessageBox::Ok);
            // A logout while the box is open does not change the decision.
            MainWindowTestAccess::loggedOut(*window);
        });
        // The refusal is decided while logged in: the logout inside the handler still leaves this
        // close returning false.
        QVERIFY(!window->close());
        QVERIFY(boxSeen);
        QVERIFY(window->isVisible());

        // The handler logged out, so a second close is accepted and hides the window.
        QVERIFY(window->close());
        QVERIFY(!window->isVisible());
    }

    // No box handler is queued here, so a warning box would stall this test. A busy login that has
    // not yet succeeded must not block closing.
    void closeDuringLoginIsAccepted()
    {
        MainWindowTestAccess::showLoginBusy(*window);
        QVERIFY(window->close());
    }

    // The main window shows the menu's mark, built in, at each size of the
    // theme icons; the profile dialog's icon comes from the skin folder,
    // whatever the working folder.
    void windowIcons()
    {
        // Both windows are built from an empty working folder, which is then restored, so an icon
        // loaded by a relative path would fail to appear.
        QTemporaryDir elsewhere;
        const QString before = QDir::currentPath();
        QDir::setCurrent(elsewhere.path());
        MainWindow started;
        Dialog dialog;
        QDir::setCurrent(before);
        const QList<QSize> themeSizes{{16, 16}, {22, 22}, {24, 24},   {32, 32},
                                      {48, 48}, {64, 64}, {128, 128}, {256, 256}};
        QList<QSize> sizes = started.windowIcon().availableSizes();
        // availableSizes gives no guaranteed order, so sizes are sorted by width before comparing
        // with the eight theme sizes.
        std::sort(sizes.begin(), sizes.end(), [](QSize a, QSize b) { return a.width() < b.width(); });
        QCOMPARE(sizes, themeSizes);
        for (const QSize& size : themeSizes) {
            const QImage theme(QString(DESKSHARE_THEME_ICONS "/%1x%1/apps/deskshare.png").arg(size.width()));
            QVERIFY(!theme.isNull());
            // Each size must match the theme icon's pixels, with both sides converted to one
            // premultiplied format first.
            QCOMPARE(started.windowIcon().pixmap(size).toImage().convertToFormat(
                         QImage::Format_ARGB32_Premultiplied),
                     theme.convertToFormat(QImage::Format_ARGB32_Premultiplied));
        }
        // The dialog's icon comes with a single 16x16 size.
        QCOMPARE(dialog.windowIcon().availableSizes(), QList<QSize>{QSize(16, 16)});
    }

    void eventLoopEndsWithZeroAfterClose()
    {
        // Queued before exec, so the close runs as soon as the loop starts. exec returning 0 shows
        // that closing the window ends the application's loop.
        QTimer::singleShot(0, window.get(), &QWidget::close);
        QCOMPARE(QApplication::exec(), 0);
    }

    // Raw templates with %1 to %4 placeholders, and the literal backslashes the sheets carry
    // between rules. The length column also catches whitespace. buttonSheet4b differs from
    // buttonSheet4 only by two extra blanks after :disabled, giving 229 against 227. buttonSheet3
    // is buttonSheet4 without its 60-character disabled rule, so 227 - 60 = 167.
    void templates_data()
    {
        QTest::addColumn<QString>("sheet");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<int>("length");
        QTest::newRow("centralWidgetSheet")
            << centralWidgetSheet << R"(#centralWidget{background-image: url(%1) 3 10 3 10;} )" << 53;
        QTest::newRow("listViewSheet")
            << listViewSheet
            << R"(QListView{border-image: url(%1) 3 10 3 10;}\QListView::item{ color:#D0D0D0; font: 1pt; )"
               R"(background-color: transparent; border: 0px;} \QListView::item:selected{color: #FFFFFF )"
               R"(;background-color: #2D73AC;border: 0px;})"
            << 213;
        QTest::newRow("buttonSheet4")
            << buttonSheet4
            << R"(QPushButton {border-image:url(%1); }\QPushButton:hover:pressed {border-image:url(%2);)"
               R"(font-size:24px;}\QPushButton:hover:!pressed {border-image:url(%3);font-size:24px;})"
               R"(\QPushButton:disabled {border-image:url(%4);font-size:24px;})"
            << 227;
        QTest::newRow("buttonSheet4b")
            << buttonSheet4b
            << R"(QPushButton {border-image:url(%1); }\QPushButton:hover:pressed {border-image:url(%2);)"
               R"(font-size:24px;}\QPushButton:hover:!pressed {border-image:url(%3);font-size:24px;})"
               R"(\QPushButton:disabled   {border-image:url(%4);font-size:24px;})"
            << 229;
        QTest::newRow("buttonSheet3")
            << buttonSheet3
            << R"(QPushButton {border-image:url(%1); }\QPushButton:hover:pressed {border-image:url(%2);)"
               R"(font-size:24px;}\QPushButton:hover:!pressed {border-image:url(%3);font-size:24px;})"
            << 167;
        QTest::newRow("progressBarSheet")
            << progressBarSheet
            << R"(QProgressBar {border: 1px solid grey; border-radius: 8px; padding: 1px;  background-color: #474747})"
            << 99;
        QTest::newRow("dialogSheet") << dialogSheet << R"(QDialog {border-image:  url(%1)  5;} )" << 37;
    }

    void templates()
    {
        QFETCH(QString, sheet);
        QFETCH(QString, expected);
        QFETCH(int, length);
        QCOMPARE(sheet, expected);
        QCOMPARE(sheet.size(), length);
    }

    // Also run from executable folders whose names hold blanks, parentheses,
    // quotes, braces and a percent sign.
    void skinPaths()
    {
        // Skin images are looked up in a ui folder next to the executable.
        const QString folder = QCoreApplication::applicationDirPath() + "/ui/";
        QCOMPARE(skinPath("main_bg.png"), folder + "main_bg.png");
        QCOMPARE(widget("centralWidget")->styleSheet(),
                 "#centralWidget{background-image: url(" + sheetSkinPath("main_bg.png") + ") 3 10 3 10;} ");
        // BtnLogout uses the three-state template, with no disabled image, matching the three
        // btn_logout files in images_data.
        QCOMPARE(widget("BtnLogout")->styleSheet(),
                 "QPushButton {border-image:url(" + sheetSkinPath("btn_logout.png") +
                     "); }\\QPushButton:hover:pressed {border-image:url(" +
                     sheetSkinPath("btn_logout_down.png") +
                     ");font-size:24px;}\\QPushButton:hover:!pressed {border-image:url(" +
                     sheetSkinPath("btn_logout_over.png") + ");font-size:24px;}");
        // The progress bar's template has no placeholder, so it is applied exactly as written.
        QCOMPARE(widget("progressBar")->styleSheet(), progressBarSheet);
    }

    void hoverShowsTheOverImage_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("stem");
        QTest::newRow("buttonSheet4") << "BtnEdit"
                                      << "btn_edit";
        QTest::newRow("buttonSheet4b") << "BtnShare"
                                       << "btn_share";
        QTest::newRow("buttonSheet3, profile dialog") << "BtnCancel"
                                                      << "btn_cancel";
    }

    // Drawn on the screen: the sheet text alone does not show whether Qt
    // takes the hover rule.
    void hoverShowsTheOverImage()
    {
        QFETCH(QString, name);
        QFETCH(QString, stem);
        Dialog dialog;
        QWidget* button = nullptr;
        // BtnCancel belongs to the profile dialog, so the dialog is shown instead. BtnShare is
        // visible only on the share panel, so a login is faked before it is grabbed.
        if (name == "BtnCancel") {
            dialog.show();
            QVERIFY(QTest::qWaitForWindowExposed(&dialog));
            button = childWidget<QPushButton>(&dialog, name);
        } else {
            if (name == "BtnShare")
                MainWindowTestAccess::loginSucceeded(*window);
            button = widget(name);
        }
        QVERIFY(showsImage(button, stem + ".png"));
        // The mouse moves to the button's centre. The test then waits for Qt to register the hover
        // before it grabs the redrawn button.
        QTest::mouseMove(button, button->rect().center());
        QTRY_VERIFY_WITH_TIMEOUT(button->underMouse(), progressTimeoutMs);
        QVERIFY(showsImage(button, stem + "_over.png"));
        // Moving to the window's top-left corner takes the pointer off the button, so the normal
        // image must return.
        QTest::mouseMove(button->window(), QPoint(1, 1));
        QTRY_VERIFY_WITH_TIMEOUT(!button->underMouse(), progressTimeoutMs);
        QVERIFY(showsImage(button, stem + ".png"));
    }

    void mainWindowSkins_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("sheet");
        QTest::addColumn<QString>("stem");
        QTest::newRow("login") << "BtnLogin" << buttonSheet4 << "btn_login";
        QTest::newRow("add") << "BtnAdd" << buttonSheet4 << "btn_add";
        QTest::newRow("delete") << "BtnDel" << buttonSheet4 << "btn_delete";
        QTest::newRow("edit") << "BtnEdit" << buttonSheet4 << "btn_edit";
        QTest::newRow("select") << "BtnSelectApp" << buttonSheet4 << "btn_select_program";
        QTest::newRow("stop") << "BtnStop" << buttonSheet4b << "btn_stop";
        QTest::newRow("share") << "BtnShare" << buttonSheet4b << "btn_share";
    }

    void mainWindowSkins()
    {
        QFETCH(QString, name);
        QFETCH(QString, sheet);
        QFETCH(QString, stem);
        // Every row fills four paths, for the normal, down, over and inactive states, into
        // whichever four-placeholder template the button uses.
        const QString expected =
            sheet.arg(sheetSkinPath(stem + ".png"), sheetSkinPath(stem + "_down.png"),
                      sheetSkinPath(stem + "_over.png"), sheetSkinPath(stem + "_inactive.png"));
        QCOMPARE(widget(name)->styleSheet(), expected);
        // The profile list's sheet, which has one placeholder, is checked again in every row.
        QCOMPARE(widget("listViewProfile")->styleSheet(), listViewSheet.arg(sheetSkinPath("profile_bg.png")));
    }

    void percentInAFileNameIsNoPlaceholder()
    {
        QWidget target;
        // All placeholders are filled in one pass, so the %2 inside the first file name stays
        // literal and is not replaced by the second path.
        applySkin(&target, "a(%1) b(%2)", {"x%2y.png", "z.png"});
        QCOMPARE(target.styleSheet(),
                 "a(" + sheetSkinPath("x%2y.png") + ") b(" + sheetSkinPath("z.png") + ")");
    }

    void images_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("builtIn");
        // Adds one row per button state. A count of 3 covers the normal, down and over images, and
        // a count of 4 adds _inactive.
        const auto states = [](const QString& stem, QSize size, int count) {
            const char* suffixes[] = {"", "_down", "_over", "_inactive"};
            for (int i = 0; i < count; ++i) {
                const QString file = stem + suffixes[i] + ".png";
                QTest::newRow(qPrintable(file)) << file << size << true;
            }
        };
        for (const char* caption : {"t_connection.png", "t_share.png", "t_preference.png"})
            QTest::newRow(caption) << caption << QSize(276, 16) << true;
        for (const char* caption : {"t_connection_profile.png", "t_select_program.png"})
            QTest::newRow(caption) << caption << QSize(277, 20) << true;
        QTest::newRow("main_bg.png") << "main_bg.png" << QSize(349, 429) << true;
        QTest::newRow("profile_bg.png") << "profile_bg.png" << QSize(253, 139) << true;
        QTest::newRow("edit_profile_bg.png") << "edit_profile_bg.png" << QSize(349, 290) << true;
        states("btn_login", {68, 83}, 4);
        states("btn_logout", {68, 83}, 3);
        states("btn_add", {44, 31}, 3);
        // btn_add_inactive.png lives only in the skin folder, not in the built-in resources.
        QTest::newRow("btn_add_inactive.png") << "btn_add_inactive.png" << QSize(44, 31) << false;
        for (const char* stem : {"btn_edit", "btn_share", "btn_stop"})
            states(stem, {86, 31}, 4);
        states("btn_delete", {44, 31}, 4);
        states("btn_select_program", {30, 26}, 4);
        states("btn_ok", {86, 31}, 3);
        states("btn_cancel", {86, 31}, 3);
        states("radio_btn", {16, 16}, 3);
        QTest::newRow("screen_main.jpg") << "screen_main.jpg" << QSize(349, 429) << true;
        QTest::newRow("screen_share.jpg") << "screen_share.jpg" << QSize(349, 429) << true;
        QTest::newRow("screen_add_edit.jpg") << "screen_add_edit.jpg" << QSize(349, 290) << true;
        QTest::newRow("screen_select.jpg") << "screen_select.jpg" << QSize(349, 290) << true;
        // The icon with 8x8 in its name is expected to load at 16x16.
        QTest::newRow("siltana_ico_8x8.ico") << "siltana_ico_8x8.ico" << QSize(16, 16) << true;
        for (int side : {16, 32, 48, 64}) {
            const QString file = QString("siltana_ico_%1x%1.ico").arg(side);
            QTest::newRow(qPrintable(file)) << file << QSize(side, side) << true;
        }
    }

    void images()
    {
        QFETCH(QString, file);
        QFETCH(QSize, size);
        QFETCH(bool, builtIn);
        const QString resource = ":/new/prefix1/ui/" + file;
        // A resource must exist exactly when builtIn is true, so btn_add_inactive.png must be
        // absent from the resources.
        QCOMPARE(QResource(resource).isValid(), builtIn);
        if (builtIn) {
            // Built-in images must be stored uncompressed.
            QCOMPARE(QResource(resource).compressionAlgorithm(), QResource::NoCompression);
            QCOMPARE(QImage(resource).size(), size);
        }
        // Every file, built in or not, must also be in the skin folder at the same size.
        QCOMPARE(QImage(skinPath(file)).size(), size);
    }

    // Matches the built-in rows above: 8 captions and backgrounds, 39 button and radio states, 4
    // screens and 5 icons make 56.
    void fiftySixBuiltInImages() { QCOMPARE(QDir(":/new/prefix1/ui").entryList(QDir::Files).size(), 56); }
};

// Creates the application object, runs every slot in order with init and cleanup around each one,
// and needs the moc include because Q_OBJECT sits in this file.
QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
