/*
 * Drives the profile window and its add/edit dialog through QtTest, and checks what ends up in the
 * SQLite file: rows, sealed access codes, file permissions, error boxes and on-screen contrast.
 * init() gives each test its own home folder, so the database and the key file are fresh. A test
 * then builds a MainWindow and answers the dialogs and message boxes it opens through whenModal,
 * which polls for the next modal widget from inside that widget's event loop. pendingHandlers
 * counts handlers that have not yet run, and the watchdog closes modals that nobody answers;
 * cleanup() checks both. rawRows and rawExec use a separate "raw" connection to read and change
 * the file behind the window's back.
 */
#include "clienttest.h"
#include "dialog.h"
#include "mainwindow.h"
#include "outputcapture.h"
#include "profilestore.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QRegion>
#include <QScreen>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>

#include <sys/stat.h>

namespace {

// What answerBox saw of a message box. It is shared between the handler and the test, so the test
// can read it after the click that opened the box has returned. If no box came, shown stays false
// and the strings stay empty.
struct BoxSeen
{
    bool shown = false;
    QString title;
    QString text;
};

// One Room row exactly as stored. pw holds the stored form: a value starting with "ds1:" when
// sealed, or the clear code that older files kept.
struct RawRow
{
    qint64 key;
    QString title;
    QString ip;
    QString pw;
};

// Finds a line edit by object name. The name is converted as Latin-1, so only ASCII object names
// are expected.
QLineEdit* field(QWidget* dialog, const char* name)
{
    return childWidget<QLineEdit>(dialog, QString::fromLatin1(name));
}

QPushButton* button(QWidget* parent, const char* name)
{
    return childWidget<QPushButton>(parent, QString::fromLatin1(name));
}

// Collects the text of column 0 of every row, in model order. A view without a model yields an
// empty list instead of being dereferenced.
QStringList rowsOf(const QListView* view)
{
    QStringList rows;
    const QAbstractItemModel* model = view->model();
    for (int row = 0; model != nullptr && row < model->rowCount(); ++row) {
        rows << model->index(row, 0).data().toString();
    }
    return rows;
}

// Splits the address on dots. value() gives an empty string for a missing part, so "10.1" leaves
// the last two fields empty and any parts after the fourth are dropped.
void fillDialog(QWidget* dialog, const QString& title, const QString& ip, const QString& pw)
{
    const QStringList parts = ip.split(QLatin1Char('.'));
    field(dialog, "QLEditTitle")->setText(title);
    field(dialog, "QLEditIP1")->setText(parts.value(0));
    field(dialog, "QLEditIP2")->setText(parts.value(1));
    field(dialog, "QLEditIP3")->setText(parts.value(2));
    field(dialog, "QLEditIP4")->setText(parts.value(3));
    field(dialog, "QLEditPW")->setText(pw);
}

// WCAG contrast ratio of two colours.
double contrast(const QColor& a, const QColor& b)
{
    // Relative luminance as WCAG defines it: each channel is linearised, then weighted. White
    // gives 1.0 and black gives 0.0.
    const auto luminance = [](const QColor& c) {
        const auto linear = [](double v) {
            return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
    };
    const double la = luminance(a), lb = luminance(b);
    // The +0.05 keeps the ratio finite for black, and putting the larger value on top makes the
    // result independent of argument order. White on black gives 1.05 / 0.05 = 21; two equal
    // colours give 1.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The colour that covers most of the area, what a caption is read against;
// near shades of a gradient count as one.
QColor groundColour(const QImage& image, const QRegion& area)
{
    // counts holds how many pixels fall in each shade. example holds the last real pixel seen for
    // that shade, so the result is a colour actually drawn and not the masked key.
    QHash<QRgb, int> counts;
    QHash<QRgb, QRgb> example;
    for (const QRect& rect : area) {
        for (int y = rect.top(); y <= rect.bottom(); ++y) {
            for (int x = rect.left(); x <= rect.right(); ++x) {
                // Forcing full alpha makes pixels that differ only in transparency count as one
                // colour.
                const QRgb pixel = image.pixel(x, y) | 0xFF000000;
                // Clearing the low four bits of each channel merges neighbouring values. Channel
                // values 0x35 and 0x3A both become 0x30, so the steps of a gentle gradient add up
                // to one ground.
                const QRgb shade = pixel & 0xFFF0F0F0;
                ++counts[shade];
                example.insert(shade, pixel);
            }
        }
    }
    // An empty area leaves ground at 0, which QColor turns into opaque black. Because the
    // comparison is strict, a tie goes to whichever shade the hash yields first, and that order is
    // unspecified.
    QRgb ground = 0;
    int most = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > most) {
            most = it.value();
            ground = example.value(it.key());
        }
    }
    return QColor(ground);
}

// The pixel of the area that stands out most from its ground: the ink of a
// text drawn there.
QColor inkColour(const QImage& image, const QRect& area, const QColor& ground)
{
    // Starting from the ground means an area with no other colour returns the ground itself, with
    // a contrast of 1. The strict comparison keeps the first pixel of several equally contrasting
    // ones, in row-major order.
    QColor ink = ground;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor pixel(image.pixel(x, y));
            if (contrast(pixel, ground) > contrast(ink, ground))
                ink = pixel;
        }
    }
    return ink;
}

// A label's own area on the window: without the widgets that overlap it.
QRegion ownArea(const QWidget* label, const QWidget* window)
{
    // Starts from the label's rectangle in window coordinates. It then removes every visible
    // descendant of the window that neither contains the label nor lies inside it, such as line
    // edits drawn across it. findChildren searches recursively, so nested widgets count too.
    QRegion area(QRect(label->mapTo(window, QPoint(0, 0)), label->size()));
    for (const QWidget* other : window->findChildren<QWidget*>()) {
        if (other != label && other->isVisible() && !other->isAncestorOf(label) &&
            !label->isAncestorOf(other))
            area -= QRect(other->mapTo(window, QPoint(0, 0)), other->size());
    }
    return area;
}

} // namespace

// QtTest runs the private slots in declaration order and calls init() before and cleanup() after
// each one. A slot ending in _data supplies the rows for the slot of the same name.
class TestProfiles : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void firstStartCreatesTheFileAndTable();
    void listsFollowTheKeyOrderOfAnExistingFile();
    void profilesRoundTrip_data();
    void profilesRoundTrip();
    void sameTitlesAreToldApartByKey();
    void editWithoutChangeKeepsKeyAndCode();
    void editKeepsALongCodeItDidNotTouch_data();
    void editKeepsALongCodeItDidNotTouch();
    void cancelledDialogsStoreNothing();
    void deletingAVanishedKeyRefillsTheLists();
    void editingAMissingProfileSaysSo_data();
    void editingAMissingProfileSaysSo();
    void buttonsWithoutSelectionWarn_data();
    void buttonsWithoutSelectionWarn();
    void unopenableDatabaseGivesDatabaseError_data();
    void unopenableDatabaseGivesDatabaseError();
    void clearCodesOfOldFilesAreResealed();
    void unreadableCodeIsKeptByEdits_data();
    void unreadableCodeIsKeptByEdits();
    void newCodeForAnUnreadableProfile_data();
    void newCodeForAnUnreadableProfile();
    void lostKeyIsNotReplacedWhileSealedCodesExist();
    void loginWithAnUnreadableCodeSaysSo();
    void unsealableCodeIsNotStored();
    void failedStatementsSayDatabaseError_data();
    void failedStatementsSayDatabaseError();
    void lockedDatabaseSaysDatabaseError();
    void databaseFileIsPrivate_data();
    void databaseFileIsPrivate();
    void oddThingsAtTheFilePath_data();
    void oddThingsAtTheFilePath();
    void selectedProfileStandsOut();
    void keyringSession();

    void dialogFormAndTabOrder();
    void dialogCaptionsFitTheirLabels_data();
    void dialogCaptionsFitTheirLabels();
    void dialogCaptionsReadOnItsImage_data();
    void dialogCaptionsReadOnItsImage();
    void dialogWarningsKeepOffItsImage();
    void addressValidators_data();
    void addressValidators();
    void okChecksInOrder();
    void okRefusesAddressesThatAreNotFourNumbers_data();
    void okRefusesAddressesThatAreNotFourNumbers();
    void getIPIsExactlyAsTyped();
    void setProfileSplitsTheAddress_data();
    void setProfileSplitsTheAddress();
    void dialogEndsRejectedWithoutChecks_data();
    void dialogEndsRejectedWithoutChecks();

private:
    template <typename T> void whenModal(std::function<void(T*)> act);
    std::shared_ptr<BoxSeen> answerBox();
    void addProfile(const QString& title, const QString& ip, const QString& pw);
    void selectRow(int row);
    // Titles as the profile list shows them, in the list's order.
    QStringList titles() const { return rowsOf(childWidget<QListView>(window.get(), "listViewProfile")); }
    // False when the standard error could not be taken.
    bool startWindowReadingStandardError(QStringList& said)
    {
        const OutputCapture capture(stderr);
        if (!capture.capturing())
            return false;
        window = std::make_unique<MainWindow>();
        said = QString::fromLocal8Bit(capture.text()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        return true;
    }
    // The p_id of each row, as text, from the list named listViewForID. Tests pair it with
    // titles() by index, so its order is taken to match the profile list.
    QStringList keys() const { return rowsOf(childWidget<QListView>(window.get(), "listViewForID")); }
    // The database sits directly in HOME. init() points HOME at a new folder for every test, so
    // each test starts with no file.
    QString databasePath() const { return home + "/database_ZR.dat"; }
    // The key file sits under XDG_DATA_HOME, which init() and keyringSession point at the data
    // folder of the current home.
    QString keyFilePath() const { return home + "/data/deskshare/profile.key"; }
    QByteArray databaseBytes() const;
    void loseKey(const QString& how);
    void restoreKey();
    void editTitle(const QString& title);
    QList<RawRow> rawRows();
    void rawExec(const QString& statement, const QVariantList& values = {});
    void createOldFile(const QList<RawRow>& rows);

    // Holds all the per-test homes; the folder is removed when the test object goes away.
    QTemporaryDir root;
    int homeNumber = 0;
    QString home;
    std::unique_ptr<MainWindow> window;
    // Number of whenModal handlers registered but not yet run. cleanup() requires it to be zero,
    // so a modal that was expected but never appeared fails the test.
    int pendingHandlers = 0;
    // Text of each message box, or class name of any other modal, that the watchdog had to close
    // because no handler was waiting for it.
    QStringList unexpectedModals;
    QTimer* watchdog = nullptr;
    // The D-Bus session address saved at start. Only keyringSession puts it back; every other test
    // runs without it.
    QByteArray sessionBus;
};

// Runs `act` on the next modal widget of type T, from within its event loop.
template <typename T> void TestProfiles::whenModal(std::function<void(T*)> act)
{
    // Counted up front, so the watchdog does not close the awaited modal as unexpected during the
    // ticks before the poll finds it.
    ++pendingHandlers;
    auto* poll = new QTimer(this);
    // Shared so that every copy of the lambda reads the same clock started here.
    auto waited = std::make_shared<QElapsedTimer>();
    waited->start();
    connect(poll, &QTimer::timeout, this, [this, poll, act, waited] {
        T* widget = qobject_cast<T*>(QApplication::activeModalWidget());
        // A modal of another type, for example a box shown while a dialog is awaited, is left for
        // its own handler; polling goes on.
        if (widget == nullptr || !widget->isVisible()) {
            if (waited->elapsed() > progressTimeoutMs) {
                poll->stop(); // the count stays up: cleanup() reports it
                poll->deleteLater();
            }
            return;
        }
        poll->stop();
        // deleteLater, because this timer is the one emitting the signal being handled.
        poll->deleteLater();
        // Counted down before act runs, because act often blocks inside a nested exec(). With the
        // count back at zero, the watchdog can report a box that opens there without a handler.
        --pendingHandlers;
        act(widget);
    });
    poll->start(10);
}

std::shared_ptr<BoxSeen> TestProfiles::answerBox()
{
    // Registers a handler that records a message box's title and text and presses Ok. The record
    // is returned before any box appears, so this must be called before the action that shows the
    // box.
    auto seen = std::make_shared<BoxSeen>();
    whenModal<QMessageBox>([seen](QMessageBox* box) {
        seen->shown = true;
        seen->title = box->windowTitle();
        seen->text = box->text();
        box->button(QMessageBox::Ok)->click();
    });
    return seen;
}

void TestProfiles::addProfile(const QString& title, const QString& ip, const QString& pw)
{
    // Registered first, because the click below only returns once the dialog's event loop ends,
    // after the handler has pressed Ok.
    whenModal<Dialog>([=](Dialog* dialog) {
        fillDialog(dialog, title, ip, pw);
        button(dialog, "BtnOk")->click();
    });
    button(window.get(), "BtnAdd")->click();
}

void TestProfiles::selectRow(int row)
{
    auto* view = childWidget<QListView>(window.get(), "listViewProfile");
    // ClearAndSelect leaves exactly this one row selected, as a single click would, but without
    // going through the mouse.
    view->selectionModel()->select(view->model()->index(row, 0), QItemSelectionModel::ClearAndSelect);
}

// The connection gets its own name, "raw", so the window's connection is left alone. The inner
// block destroys the QSqlDatabase and QSqlQuery handles before removeDatabase, which Qt expects. A
// file that fails to open gives an empty list. Rows come sorted by p_id, so value(0) is the row
// with the lowest key.
QList<RawRow> TestProfiles::rawRows()
{
    QList<RawRow> rows;
    {
        QSqlDatabase database = QSqlDatabase::addDatabase("QSQLITE", "raw");
        database.setDatabaseName(databasePath());
        if (database.open()) {
            QSqlQuery query("SELECT p_id, title, ip, pw FROM Room ORDER BY p_id", database);
            while (query.next()) {
                rows << RawRow{query.value(0).toLongLong(), query.value(1).toString(),
                               query.value(2).toString(), query.value(3).toString()};
            }
        }
    }
    QSqlDatabase::removeDatabase("raw");
    return rows;
}

// Same scoped "raw" connection as rawRows. Values are bound in order to the statement's ?
// placeholders. A failed QVERIFY here returns from this helper only; QtTest records the failure
// and the calling test continues.
void TestProfiles::rawExec(const QString& statement, const QVariantList& values)
{
    {
        QSqlDatabase database = QSqlDatabase::addDatabase("QSQLITE", "raw");
        database.setDatabaseName(databasePath());
        QVERIFY(database.open());
        QSqlQuery query(database);
        QVERIFY(query.prepare(statement));
        for (const QVariant& value : values) {
            query.addBindValue(value);
        }
        QVERIFY2(query.exec(), qPrintable(statement));
    }
    QSqlDatabase::removeDatabase("raw");
}

// A file as older versions wrote it: access codes in clear.
void TestProfiles::createOldFile(const QList<RawRow>& rows)
{
    rawExec("CREATE TABLE Room(p_id INTEGER PRIMARY KEY, title varchar(20), ip TEXT ,pw TEXT )");
    for (const RawRow& row : rows) {
        rawExec("INSERT INTO Room VALUES (?, ?, ?, ?)", {row.key, row.title, row.ip, row.pw});
    }
}

// Reads the whole file. A missing or unreadable file gives an empty array; tests compare the bytes
// before and after an action.
QByteArray TestProfiles::databaseBytes() const
{
    QFile file(databasePath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The ways a sealed code becomes unreadable: its key is gone, another key
// stands in its place, or the stored value itself is damaged.
void TestProfiles::loseKey(const QString& how)
{
    if (how == "damaged value") {
        rawExec("UPDATE Room SET pw = 'ds1:' || substr(pw, 6) WHERE p_id = (SELECT MIN(p_id) FROM Room)");
        return;
    }
    // Moved aside rather than deleted, so restoreKey can bring it back and later reads can check
    // that nothing sealed was lost.
    QVERIFY(QFile::rename(keyFilePath(), keyFilePath() + ".away"));
    if (how == "key replaced") {
        QFile other(keyFilePath());
        // NewOnly makes the open fail if a key file already exists. The replacement key is
        // owner-only and filled with other bytes, so sealed values no longer open with it.
        QVERIFY(other.open(QIODevice::WriteOnly | QIODevice::NewOnly,
                           QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        other.write(QByteArray(32, 'k'));
    }
}

// Removes any key made in the meantime, then puts the original back. It does nothing when no key
// was set aside, as in the "damaged value" case.
void TestProfiles::restoreKey()
{
    if (QFile::exists(keyFilePath() + ".away")) {
        QFile::remove(keyFilePath());
        QVERIFY(QFile::rename(keyFilePath() + ".away", keyFilePath()));
    }
}

// Edits the selected profile: a new title, the access code untouched.
void TestProfiles::editTitle(const QString& title)
{
    // The title field is the only one set. The rest, including the access code, stay as the dialog
    // filled them from the stored profile.
    whenModal<Dialog>([title](Dialog* dialog) {
        field(dialog, "QLEditTitle")->setText(title);
        button(dialog, "BtnOk")->click();
    });
    button(window.get(), "BtnEdit")->click();
}

// With DBUS_SESSION_BUS_ADDRESS unset, the keyring cannot be reached, so keys go to the key file.
// The watchdog ticks every 100 ms. stuck counts consecutive ticks that see a modal while no
// handler is pending, and it resets as soon as either is false.
void TestProfiles::initTestCase()
{
    QVERIFY(root.isValid());
    sessionBus = qgetenv("DBUS_SESSION_BUS_ADDRESS"); // only for the keyring sessions
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");            // the key file, never the desktop's keyring
    watchdog = new QTimer(this);
    auto stuck = std::make_shared<int>(0);
    connect(watchdog, &QTimer::timeout, this, [this, stuck] {
        QWidget* modal = QApplication::activeModalWidget();
        *stuck = modal != nullptr && pendingHandlers == 0 ? *stuck + 1 : 0;
        // More than 20 such ticks, a little over two seconds, ends in the modal being noted and
        // closed, so one missed box cannot hang the whole run.
        if (*stuck > 20) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            unexpectedModals << (box != nullptr ? box->text() : modal->metaObject()->className());
            modal->close();
        }
    });
    watchdog->start(100);
}

// A fresh home (and data folder for the key) for every test.
void TestProfiles::init()
{
    // The homes are numbered home1, home2 and so on. HOME and XDG_DATA_HOME are set before any
    // window is built, so both the database and the key go into the new folder.
    home = root.filePath(QString("home%1").arg(++homeNumber));
    QVERIFY(QDir().mkpath(home));
    qputenv("HOME", home.toUtf8());
    qputenv("XDG_DATA_HOME", (home + "/data").toUtf8());
    pendingHandlers = 0;
    unexpectedModals.clear();
}

void TestProfiles::cleanup()
{
    // The window is reset before the checks. A failing QCOMPARE returns from cleanup, and the
    // window must not outlive its test.
    window.reset();
    QCOMPARE(pendingHandlers, 0);
    QCOMPARE(unexpectedModals, QStringList());
}

// A first start must create the file and an empty table. The models report their column names as
// header data: "title" for the visible list and "p_id" for the key list.
void TestProfiles::firstStartCreatesTheFileAndTable()
{
    window = std::make_unique<MainWindow>();
    QVERIFY(QFile::exists(databasePath()));
    QVERIFY(titles().isEmpty());
    QVERIFY(keys().isEmpty());
    auto* view = childWidget<QListView>(window.get(), "listViewProfile");
    QCOMPARE(view->model()->headerData(0, Qt::Horizontal).toString(), QString("title"));
    QCOMPARE(childWidget<QListView>(window.get(), "listViewForID")
                 ->model()
                 ->headerData(0, Qt::Horizontal)
                 .toString(),
             QString("p_id"));
    QVERIFY(!(view->model()->flags(view->model()->index(0, 0)) & Qt::ItemIsEditable));
}

void TestProfiles::listsFollowTheKeyOrderOfAnExistingFile()
{
    // Keys 7, 3 and 12 are inserted out of order. The lists come back sorted numerically by key,
    // 3, 7, 12, which is neither insertion order nor text order, where "12" would come before "3".
    createOldFile(
        {{7, "seven", "10.0.0.7", "a"}, {3, "three", "10.0.0.3", "b"}, {12, "twelve", "10.0.0.12", "c"}});
    window = std::make_unique<MainWindow>();
    QCOMPARE(titles(), QStringList({"three", "seven", "twelve"}));
    QCOMPARE(keys(), QStringList({"3", "7", "12"}));
}

// Quotes, semicolons and SQL fragments only survive unchanged if values are bound rather than
// pasted into statements. Fifty and 65 characters are the field lengths that dialogFormAndTabOrder
// checks.
void TestProfiles::profilesRoundTrip_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("pw");
    QTest::newRow("plain") << "Board room"
                           << "1234";
    QTest::newRow("apostrophe") << "Anna's room"
                                << "it's";
    QTest::newRow("quotes") << "The \"big\" room"
                            << "\"quoted\"";
    QTest::newRow("semicolons") << "a; DROP TABLE Room; --"
                                << "x'); DELETE FROM Room; --";
    QTest::newRow("non-ASCII") << QString::fromUtf8("Besprechungsraum Ä 会议室")
                               << QString::fromUtf8("pässwörd密码");
    QTest::newRow("50 characters") << QString(50, 'T') << QString(65, 'p');
    QTest::newRow("blank title, no code") << "   "
                                          << "";
}

void TestProfiles::profilesRoundTrip()
{
    QFETCH(QString, title);
    QFETCH(QString, pw);
    window = std::make_unique<MainWindow>();
    addProfile(title, "192.168.1.20", pw);

    QCOMPARE(titles(), QStringList({title}));
    // Reads back through readProfile with the row's key. The raw checks below then show that the
    // file itself holds only the sealed form.
    const StoredProfile read = readProfile(keys().value(0));
    QVERIFY(read.opened);
    QCOMPARE(read.title, title);
    QCOMPARE(read.ip, QString("192.168.1.20"));
    QCOMPARE(read.pw, pw);

    const QList<RawRow> rows = rawRows();
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows[0].title, title);
    QVERIFY2(rows[0].pw.startsWith("ds1:"), qPrintable(rows[0].pw));
    QFile file(databasePath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    // An empty code is skipped, because every byte array contains an empty one.
    if (!pw.isEmpty()) {
        QVERIFY2(!file.readAll().contains(pw.toUtf8()), "clear access code in the file");
    }
}

void TestProfiles::sameTitlesAreToldApartByKey()
{
    window = std::make_unique<MainWindow>();
    addProfile("Room", "10.0.0.1", "first");
    // Two profiles with the same title can only be told apart by their keys. The edit and the
    // delete must each touch the row that was selected and no other.
    addProfile("Room", "10.0.0.2", "second");
    QCOMPARE(titles(), QStringList({"Room", "Room"}));
    const QStringList before = keys();
    QCOMPARE(before.size(), 2);

    selectRow(1);
    // Row 1 is the second profile, so the dialog must show its address and not that of the first
    // row with the same title.
    whenModal<Dialog>([](Dialog* dialog) {
        QCOMPARE(dialog->getIP(), QString("10.0.0.2"));
        field(dialog, "QLEditIP4")->setText("99");
        button(dialog, "BtnOk")->click();
    });
    button(window.get(), "BtnEdit")->click();
    QCOMPARE(readProfile(before[0]).ip, QString("10.0.0.1"));
    QCOMPARE(readProfile(before[1]).ip, QString("10.0.0.99"));

    selectRow(0);
    button(window.get(), "BtnDel")->click();
    QCOMPARE(keys(), QStringList({before[1]}));
    QCOMPARE(readProfile(before[1]).pw, QString("second"));
    // After a delete, no row is left selected, so a later Edit or Delete does not act on a row the
    // user did not pick.
    QVERIFY(childWidget<QListView>(window.get(), "listViewProfile")
                ->selectionModel()
                ->selectedIndexes()
                .isEmpty());
}

void TestProfiles::editWithoutChangeKeepsKeyAndCode()
{
    window = std::make_unique<MainWindow>();
    addProfile("Lab", "172.16.0.5", "s3cr'et");
    const QString sealedBefore = rawRows().value(0).pw;
    selectRow(0);
    whenModal<Dialog>([](Dialog* dialog) {
        // Edit opens the dialog with a four-space window title and a background image that is
        // expected to differ from the Add dialog's.
        QCOMPARE(dialog->windowTitle(), QString("    "));
        QVERIFY(dialog->styleSheet().contains("/ui/edit_profile_bg.png"));
        QCOMPARE(dialog->getTitle(), QString("Lab"));
        QCOMPARE(dialog->getPW(), QString("s3cr'et"));
        button(dialog, "BtnOk")->click();
    });
    button(window.get(), "BtnEdit")->click();

    const QList<RawRow> rows = rawRows();
    QCOMPARE(rows.size(), 1);
    // The edited row keeps its p_id. An edit that deleted and re-inserted the row would get a new
    // key.
    QCOMPARE(QString::number(rows[0].key), keys().value(0));
    QVERIFY(rows[0].pw != sealedBefore); // sealed afresh with a new nonce
    const StoredProfile read = readProfile(keys().value(0));
    QCOMPARE(read.title, QString("Lab"));
    QCOMPARE(read.ip, QString("172.16.0.5"));
    QCOMPARE(read.pw, QString("s3cr'et"));
}

void TestProfiles::editKeepsALongCodeItDidNotTouch_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<bool>("sealed");
    QTest::addColumn<QString>("typed"); // empty: the field is left as the dialog filled it
    QTest::addColumn<QString>("saved");
    const QString ascii = QString(80, 'c');
    // U+1F600 is one character but two UTF-16 units, so 40 of them count as 80 units against the
    // field's length limit.
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80").repeated(40); // two UTF-16 units each
    for (const bool sealed : {false, true}) {
        const char* form = sealed ? "sealed" : "clear";
        QTest::addRow("80 ASCII, %s, untouched", form) << ascii << sealed << QString() << ascii;
        QTest::addRow("40 emoji, %s, untouched", form) << emoji << sealed << QString() << emoji;
        // Codes typed in the field are cut to its 65-character limit: 80 'n' keystrokes store 65.
        // A code the field only received from storage is kept whole.
        QTest::addRow("80 ASCII, %s, typed anew", form)
            << ascii << sealed << QString(80, 'n') << QString(65, 'n');
    }
}

// Codes longer than the field takes come from files written elsewhere; an edit
// that leaves the field alone must not cut them.
void TestProfiles::editKeepsALongCodeItDidNotTouch()
{
    QFETCH(QString, stored);
    QFETCH(bool, sealed);
    QFETCH(QString, typed);
    QFETCH(QString, saved);
    if (sealed) {
        // The sealed row is written through the store functions before any window exists. The
        // connection is closed again so the window opens its own.
        QVERIFY(openProfileDatabase());
        QVERIFY(createProfileTable());
        QVERIFY(insertProfileRow("Long", "10.1.1.1", stored));
        closeProfileDatabase();
        QVERIFY(rawRows().value(0).pw.startsWith("ds1:"));
    } else {
        createOldFile({{1, "Long", "10.1.1.1", stored}});
    }
    window = std::make_unique<MainWindow>();
    QCOMPARE(readProfile(keys().value(0)).pw, stored);

    selectRow(0);
    whenModal<Dialog>([typed](Dialog* dialog) {
        field(dialog, "QLEditTitle")->setText("Renamed");
        if (!typed.isEmpty()) {
            // Cleared first, because keyClicks appends to the existing text. Typing, unlike
            // setText, is subject to maxLength.
            field(dialog, "QLEditPW")->clear();
            QTest::keyClicks(field(dialog, "QLEditPW"), typed);
        }
        button(dialog, "BtnOk")->click();
    });
    button(window.get(), "BtnEdit")->click();

    const StoredProfile read = readProfile(keys().value(0));
    QCOMPARE(read.title, QString("Renamed"));
    QCOMPARE(read.pw, saved);
    // Whether the stored code was sealed or in clear, saving it again stores it sealed.
    QVERIFY(rawRows().value(0).pw.startsWith("ds1:"));
}

void TestProfiles::cancelledDialogsStoreNothing()
{
    window = std::make_unique<MainWindow>();
    // Cancel on the Add dialog must leave the table empty.
    whenModal<Dialog>([](Dialog* dialog) {
        fillDialog(dialog, "Never", "1.2.3.4", "x");
        button(dialog, "BtnCancel")->click();
    });
    button(window.get(), "BtnAdd")->click();
    QVERIFY(rawRows().isEmpty());

    addProfile("Kept", "1.2.3.4", "x");
    selectRow(0);
    auto* view = childWidget<QListView>(window.get(), "listViewProfile");
    const QAbstractItemModel* model = view->model();
    // Closing the window counts as cancelling, like the Cancel button.
    whenModal<Dialog>([](Dialog* dialog) {
        fillDialog(dialog, "Changed", "4.3.2.1", "y");
        dialog->close();
    });
    button(window.get(), "BtnEdit")->click();
    QCOMPARE(readProfile(keys().value(0)).title, QString("Kept"));
    // Comparing the model pointer shows that the list was not refilled, which would have dropped
    // the selection checked next.
    QCOMPARE(view->model(), model); // not refilled
    QCOMPARE(view->selectionModel()->selectedIndexes().size(), 1);
}

void TestProfiles::deletingAVanishedKeyRefillsTheLists()
{
    window = std::make_unique<MainWindow>();
    addProfile("Gone", "1.2.3.4", "x");
    addProfile("Stays", "1.2.3.5", "y");
    // The row disappears behind the window's back while the list still shows it. "Gone" has the
    // lower key, so it is row 0.
    rawExec("DELETE FROM Room WHERE title = 'Gone'");
    selectRow(0);
    // A delete of a row already missing just refills the lists and shows no box.
    button(window.get(), "BtnDel")->click(); // no box: the watchdog would report one
    QCOMPARE(titles(), QStringList({"Stays"}));
    QCOMPARE(rawRows().size(), 1);
}

void TestProfiles::editingAMissingProfileSaysSo_data()
{
    QTest::addColumn<QString>("change");
    // Three ways a listed profile counts as missing for Edit: its row was removed, its address is
    // empty, or its title is NULL.
    QTest::newRow("row removed") << "DELETE FROM Room";
    QTest::newRow("empty ip") << "UPDATE Room SET ip = ''";
    QTest::newRow("empty title") << "UPDATE Room SET title = NULL";
}

void TestProfiles::editingAMissingProfileSaysSo()
{
    QFETCH(QString, change);
    window = std::make_unique<MainWindow>();
    addProfile("Profile", "1.2.3.4", "x");
    rawExec(change);
    selectRow(0);
    const auto box = answerBox();
    button(window.get(), "BtnEdit")->click();
    QVERIFY(box->shown);
    QCOMPARE(box->title, QString("Warning"));
    QCOMPARE(box->text, QString("This profile does not exist"));
    // After the warning the lists are reloaded from the table. In the "row removed" case both
    // sides are empty.
    QCOMPARE(titles().size(), rawRows().size()); // refilled
    QVERIFY(childWidget<QListView>(window.get(), "listViewProfile")
                ->selectionModel()
                ->selectedIndexes()
                .isEmpty());
}

void TestProfiles::buttonsWithoutSelectionWarn_data()
{
    QTest::addColumn<QString>("buttonName");
    QTest::addColumn<QString>("text");
    QTest::newRow("edit") << "BtnEdit"
                          << "Please select a profile to edit";
    QTest::newRow("delete") << "BtnDel"
                            << "Please select a profile to delete";
}

// Edit and Delete with nothing selected each show their own warning and leave the table unchanged.
void TestProfiles::buttonsWithoutSelectionWarn()
{
    QFETCH(QString, buttonName);
    QFETCH(QString, text);
    window = std::make_unique<MainWindow>();
    addProfile("Profile", "1.2.3.4", "x");
    const auto box = answerBox();
    button(window.get(), qPrintable(buttonName))->click();
    QCOMPARE(box->title, QString("Warning"));
    QCOMPARE(box->text, text);
    QCOMPARE(rawRows().size(), 1);
}

void TestProfiles::unopenableDatabaseGivesDatabaseError_data()
{
    QTest::addColumn<bool>("homeUnderAFile");
    // Two ways the database cannot be opened: HOME lies below a regular file, so no folder can be
    // made there, or a folder already sits at the database path.
    QTest::newRow("home cannot be made") << true;
    QTest::newRow("database is a folder") << false;
}

void TestProfiles::unopenableDatabaseGivesDatabaseError()
{
    QFETCH(bool, homeUnderAFile);
    if (homeUnderAFile) {
        QFile blocker(home + "/file");
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        home += "/file/home"; // even root cannot create a folder under a file
        qputenv("HOME", home.toUtf8());
    } else {
        QVERIFY(QDir().mkpath(databasePath()));
    }

    // Registered before the window is built, because the constructor itself shows the box. Each
    // later box is registered just before the action that shows it.
    const auto atStart = answerBox();
    window = std::make_unique<MainWindow>();
    QCOMPARE(atStart->title, QString("Database Error"));
    QVERIFY(!atStart->text.isEmpty());
    QVERIFY(titles().isEmpty());

    const auto onAdd = answerBox();
    addProfile("Profile", "1.2.3.4", "x");
    QCOMPARE(onAdd->title, QString("Database Error"));

    const auto onRead = answerBox();
    // readProfile reports the failure through opened and shows its own box.
    QVERIFY(!readProfile("1").opened);
    QCOMPARE(onRead->title, QString("Database Error"));
}

void TestProfiles::clearCodesOfOldFilesAreResealed()
{
    // Two rows with clear codes: only the edited one gets sealed, which shows that resealing
    // happens on save and not on start.
    createOldFile({{1, "Old", "10.1.1.1", "old-clear-code"}, {2, "Other", "10.1.1.2", "other-clear-code"}});
    window = std::make_unique<MainWindow>();
    QCOMPARE(readProfile("1").pw, QString("old-clear-code"));

    selectRow(0);
    whenModal<Dialog>([](Dialog* dialog) {
        QCOMPARE(dialog->getPW(), QString("old-clear-code"));
        button(dialog, "BtnOk")->click();
    });
    button(window.get(), "BtnEdit")->click();

    const QList<RawRow> rows = rawRows();
    QVERIFY(rows[0].pw.startsWith("ds1:"));
    QCOMPARE(rows[1].pw, QString("other-clear-code")); // untouched until it is saved
    QCOMPARE(readProfile("1").pw, QString("old-clear-code"));
    QFile file(databasePath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY2(!file.readAll().contains("old-clear-code"), "re-sealed code left in clear in the file");
}

void TestProfiles::unreadableCodeIsKeptByEdits_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("newTitle");
    // Each way of losing the code is tried both with an unchanged edit and with a new title.
    for (const char* how : {"key removed", "key replaced", "damaged value"}) {
        QTest::addRow("%s, no change", how) << how << "Room";
        QTest::addRow("%s, new title", how) << how << "Renamed";
    }
}

void TestProfiles::unreadableCodeIsKeptByEdits()
{
    QFETCH(QString, how);
    QFETCH(QString, newTitle);
    window = std::make_unique<MainWindow>();
    addProfile("Room", "1.2.3.4", "secret");
    addProfile("Other", "1.2.3.5", "other");
    loseKey(how);
    // The stored form of row 0 is taken after the loss, so for "damaged value" it is the damaged
    // text.
    const QString stored = rawRows().value(0).pw;

    selectRow(0);
    // The warning comes before the dialog opens. The dialog then shows an empty code field, and
    // saving it must keep the stored value as it is.
    const auto box = answerBox();
    whenModal<Dialog>([newTitle](Dialog* dialog) {
        QCOMPARE(dialog->getPW(), QString());
        field(dialog, "QLEditTitle")->setText(newTitle);
        button(dialog, "BtnOk")->click();
    });
    button(window.get(), "BtnEdit")->click();
    QCOMPARE(box->title, QString("Warning"));
    QCOMPARE(box->text, QString("The access code of this profile could not be read. Please enter it again."));

    const QList<RawRow> rows = rawRows();
    QCOMPARE(rows.value(0).title, newTitle);
    QCOMPARE(rows.value(0).pw, stored);
    if (how == "key removed") {
        // Editing must not create a new key while another sealed code still depends on the missing
        // one.
        QVERIFY2(!QFile::exists(keyFilePath()), "a new key was made");
    }
    restoreKey();
    // A damaged value cannot be read even with the original key back, so only the key cases read
    // "secret" again.
    if (how != "damaged value") {
        QCOMPARE(readProfile(keys().value(0)).pw, QString("secret"));
    }
    QCOMPARE(readProfile(keys().value(1)).pw, QString("other"));
}

void TestProfiles::newCodeForAnUnreadableProfile_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("otherSealedCode");
    QTest::addColumn<bool>("stored");
    // The two "key removed" rows expect opposite outcomes. With another sealed code left, making a
    // new key would strand that code, so the save is refused. When the edited row holds the only
    // sealed code, a new key can be made and the code stored. A replaced key or a damaged value
    // still leaves a key to seal with.
    QTest::newRow("key removed, another code sealed") << "key removed" << true << false;
    QTest::newRow("key removed, no other code") << "key removed" << false << true;
    QTest::newRow("key replaced") << "key replaced" << true << true;
    QTest::newRow("damaged value") << "damaged value" << true << true;
}

void TestProfiles::newCodeForAnUnreadableProfile()
{
    QFETCH(QString, how);
    QFETCH(bool, otherSealedCode);
    QFETCH(bool, stored);
    window = std::make_unique<MainWindow>();
    addProfile("Room", "1.2.3.4", "secret");
    if (otherSealedCode) {
        addProfile("Other", "1.2.3.5", "other");
    }
    loseKey(how);
    const QList<RawRow> before = rawRows();

    selectRow(0);
    const auto warning = answerBox();
    // A pointer to a pointer, because the refusal handler can only be registered inside the dialog
    // handler, after the warning box has been answered. Registered earlier, it would compete for
    // the warning box.
    auto refusal = std::make_shared<std::shared_ptr<BoxSeen>>();
    whenModal<Dialog>([this, stored, refusal](Dialog* dialog) {
        QTest::keyClicks(field(dialog, "QLEditPW"), "fresh");
        if (!stored) {
            *refusal = answerBox();
        }
        button(dialog, "BtnOk")->click();
    });
    button(window.get(), "BtnEdit")->click();
    QCOMPARE(warning->title, QString("Warning"));

    if (stored) {
        QCOMPARE(readProfile(keys().value(0)).pw, QString("fresh"));
        return;
    }
    QCOMPARE((*refusal)->title, QString("Database Error"));
    QVERIFY2((*refusal)->text.contains("missing"), qPrintable((*refusal)->text));
    // The refusal text must not repeat the access code that was just typed.
    QVERIFY(!(*refusal)->text.contains("fresh"));
    QCOMPARE(rawRows().value(0).pw, before.value(0).pw);
    QVERIFY2(!QFile::exists(keyFilePath()), "a new key was made");
    restoreKey();
    QCOMPARE(readProfile(keys().value(0)).pw, QString("secret"));
}

void TestProfiles::lostKeyIsNotReplacedWhileSealedCodesExist()
{
    window = std::make_unique<MainWindow>();
    addProfile("Room", "1.2.3.4", "secret");
    loseKey("key removed");

    // The second profile is refused because "Room" is still sealed with the missing key.
    const auto refusal = answerBox();
    addProfile("New", "1.2.3.5", "new");
    QCOMPARE(refusal->title, QString("Database Error"));
    QVERIFY2(refusal->text.contains("missing"), qPrintable(refusal->text));
    QCOMPARE(rawRows().size(), 1);
    QVERIFY2(!QFile::exists(keyFilePath()), "a new key was made");

    selectRow(0);
    button(window.get(), "BtnDel")->click();
    // Once the only sealed row is deleted, a new key may be made, and the add succeeds.
    addProfile("New", "1.2.3.5", "new"); // nothing sealed is left that the lost key could open
    QCOMPARE(readProfile(keys().value(0)).pw, QString("new"));
    QVERIFY(QFile::exists(keyFilePath()));
}

void TestProfiles::loginWithAnUnreadableCodeSaysSo()
{
    window = std::make_unique<MainWindow>();
    addProfile("Room", "127.0.0.1", "secret");
    loseKey("key removed");
    selectRow(0);
    const auto box = answerBox();
    button(window.get(), "BtnLogin")->click();
    QCOMPARE(box->title, QString("Warning"));
    QCOMPARE(box->text, QString("The access code of this profile could not be read. Please enter it again."));
    // The progress bar stays hidden and the button stays usable, which shows that no login was
    // started with an unreadable code.
    QVERIFY2(childWidget<QWidget>(window.get(), "progressBar")->isHidden(), "the login went on");
    QVERIFY(button(window.get(), "BtnLogin")->isEnabled());
}

void TestProfiles::unsealableCodeIsNotStored()
{
    window = std::make_unique<MainWindow>();
    // A regular file where the data folder belongs, created after the window, so the key folder
    // cannot be made when the first code is sealed.
    QFile blocker(home + "/data");
    QVERIFY(blocker.open(QIODevice::WriteOnly)); // no key folder can be made
    const auto box = answerBox();
    addProfile("Profile", "1.2.3.4", "secret");
    QCOMPARE(box->title, QString("Database Error"));
    QVERIFY(!box->text.contains("secret"));
    // Without a key, the row must not be stored at all, sealed or in clear.
    QVERIFY(rawRows().isEmpty());
}

void TestProfiles::failedStatementsSayDatabaseError_data()
{
    QTest::addColumn<QString>("fault");
    QTest::newRow("not a database") << "not a database";
    QTest::newRow("truncated") << "truncated";
    QTest::newRow("no journal can be made") << "no journal";
    QTest::newRow("read-only home") << "read-only home";
}

void TestProfiles::failedStatementsSayDatabaseError()
{
    QFETCH(QString, fault);
    // root may write into a folder without write permission, so this case would not fail for root.
    // The journal case covers the same path.
    if (fault == "read-only home" && geteuid() == 0) {
        QSKIP("root writes into a read-only folder; the journal case covers it");
    }
    const bool brokenFile = fault == "not a database" || fault == "truncated";
    if (fault == "not a database") {
        QFile file(databasePath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Text repeated until it is several kilobytes, so the file is clearly not SQLite but is
        // also not empty, because an empty file opens as a new database.
        file.write(QByteArray("These are my notes, not a database.\n").repeated(200));
    } else if (fault == "truncated") {
        createOldFile({});
        for (int i = 0; i < 100; ++i) {
            // Enough rows that cutting the file to half its size leaves a damaged database rather
            // than a short but valid one.
            rawExec("INSERT INTO Room (title, ip, pw) VALUES (?, '10.0.0.1', 'x')", {QString(50, 'T')});
        }
        QVERIFY(QFile::resize(databasePath(), QFileInfo(databasePath()).size() / 2));
    }
    const auto atStart = brokenFile ? answerBox() : nullptr;
    window = std::make_unique<MainWindow>();
    if (brokenFile) {
        QCOMPARE(atStart->title, QString("Database Error"));
        QVERIFY(!atStart->text.isEmpty());
    } else {
        addProfile("Kept", "1.2.3.4", "secret");
        if (fault == "no journal") {
            // A folder where SQLite would put its rollback journal, so every write fails while
            // reads still work.
            QVERIFY(QDir().mkpath(databasePath() + "-journal"));
        } else {
            // Read-only home: the write bits are removed from the folder holding the database,
            // after one profile has been stored.
            QVERIFY(QFile::setPermissions(home, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        }
    }
    // Taken after the fault is in place. Every later action must leave these bytes and the listed
    // titles exactly as they are.
    const QByteArray bytes = databaseBytes();
    const QStringList listed = titles();

    const auto onAdd = answerBox();
    addProfile("New", "1.2.3.5", "new");
    QCOMPARE(onAdd->title, QString("Database Error"));
    QVERIFY(!onAdd->text.isEmpty());
    if (!brokenFile) {
        selectRow(0);
        const auto onDelete = answerBox();
        button(window.get(), "BtnDel")->click();
        QCOMPARE(onDelete->title, QString("Database Error"));
    }
    QCOMPARE(titles(), listed);
    QVERIFY2(databaseBytes() == bytes, "the file was changed");

    // Write access is restored and the journal folder removed. The profile stored before the fault
    // must then still be there and readable.
    QFile::setPermissions(home, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QDir(databasePath() + "-journal").removeRecursively();
    if (!brokenFile) {
        const QList<RawRow> rows = rawRows();
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows[0].title, QString("Kept"));
        QCOMPARE(readProfile(QString::number(rows[0].key)).pw, QString("secret"));
    }
}

// Another program is writing the file: it can be read, and each change waits
// the driver's busy time, then says why.
void TestProfiles::lockedDatabaseSaysDatabaseError()
{
    window = std::make_unique<MainWindow>();
    addProfile("Kept", "1.2.3.4", "secret");
    {
        QSqlDatabase locker = QSqlDatabase::addDatabase("QSQLITE", "locker");
        locker.setDatabaseName(databasePath());
        QVERIFY(locker.open());
        // BEGIN IMMEDIATE takes SQLite's write lock and holds it until ROLLBACK. Other connections
        // can still read, but every add, edit and delete must fail with a box mentioning "locked".
        QVERIFY(QSqlQuery(locker).exec("BEGIN IMMEDIATE"));

        const auto onAdd = answerBox();
        addProfile("New", "1.2.3.5", "new");
        QCOMPARE(onAdd->title, QString("Database Error"));
        QVERIFY2(onAdd->text.contains("locked"), qPrintable(onAdd->text));
        selectRow(0);
        const auto onEdit = answerBox();
        editTitle("Changed");
        QCOMPARE(onEdit->title, QString("Database Error"));
        selectRow(0);
        const auto onDelete = answerBox();
        button(window.get(), "BtnDel")->click();
        QCOMPARE(onDelete->title, QString("Database Error"));
        QCOMPARE(titles(), QStringList({"Kept"}));
        // Rolled back inside the block, so the "locker" connection handle is gone before
        // removeDatabase.
        QVERIFY(QSqlQuery(locker).exec("ROLLBACK"));
    }
    QSqlDatabase::removeDatabase("locker");
    QCOMPARE(rawRows().size(), 1);
}

void TestProfiles::databaseFileIsPrivate_data()
{
    // Mode 0644 and mode 0660 let others read or write the file; mode 0600 and a new file need no
    // notice.
    QTest::addColumn<int>("mode"); // of the file before the start; -1: no file
    QTest::addColumn<bool>("told");
    QTest::newRow("new file") << -1 << false;
    QTest::newRow("older client's file, 0644") << 0644 << true;
    QTest::newRow("group may write, 0660") << 0660 << true;
    QTest::newRow("private already, 0600") << 0600 << false;
}

// An older file holds access codes in clear: at start it is made the user's
// alone, without a byte of it changing, and the user is told once.
void TestProfiles::databaseFileIsPrivate()
{
    QFETCH(int, mode);
    QFETCH(bool, told);
    // With umask 022, a file created by default would get 0644, so the expected 0600 must come
    // from the program itself. The old mask is restored only after the add at the end, so that
    // write is checked under the same mask.
    const mode_t oldMask = umask(022);
    const QByteArray path = QFile::encodeName(databasePath());
    if (mode >= 0) {
        createOldFile({{1, "Old", "10.1.1.1", "code in clear"}});
        QVERIFY(chmod(path.constData(), mode_t(mode)) == 0);
    }
    const QByteArray before = databaseBytes();
    QStringList said;
    QVERIFY(startWindowReadingStandardError(said));
    // Only the permission bits; 0 if the file cannot be stat'ed.
    const auto modeNow = [&path] {
        struct stat status
        {
        };
        return stat(path.constData(), &status) == 0 ? status.st_mode & 0777 : 0;
    };
    QCOMPARE(modeNow(), 0600u);
    if (mode >= 0) {
        QCOMPARE(titles(), QStringList({"Old"}));
        QVERIFY2(databaseBytes() == before, "the file was changed");
    }
    // Exactly one line on standard error when the permissions were tightened, and nothing
    // otherwise.
    QCOMPARE(said, told ? QStringList("deskshare: others could read " + databasePath() +
                                      "; it is now private (600)")
                        : QStringList());
    addProfile("Room", "1.2.3.4", "secret");
    umask(oldMask);
    // Adding a profile, which writes the file, must not loosen the permissions again.
    QCOMPARE(modeNow(), 0600u);
}

void TestProfiles::oddThingsAtTheFilePath_data()
{
    QTest::addColumn<QString>("thing");
    QTest::addColumn<uint>("modeAfter"); // of the thing, or of the link's target
    QTest::addColumn<bool>("opens");     // false: "Database Error" at start
    QTest::addColumn<bool>("told");
    // modeAfter is checked on the link's target for links and on the path itself otherwise.
    // Folders and fifos keep their modes, and opening them must fail.
    QTest::newRow("file, 0644") << "file" << 0600u << true << true;
    QTest::newRow("link to a file, 0644") << "link to a file" << 0600u << true << true;
    QTest::newRow("dangling link") << "dangling link" << 0600u << true << false;
    QTest::newRow("folder, 0755") << "folder" << 0755u << false << false;
    QTest::newRow("fifo, 0644") << "fifo" << 0644u << false << false;
}

// Only a regular file is made private, also through a link; a link's missing
// target is made as a new file is; anything else is left as it is, and the
// open says why it cannot be used.
void TestProfiles::oddThingsAtTheFilePath()
{
    QFETCH(QString, thing);
    QFETCH(uint, modeAfter);
    QFETCH(bool, opens);
    QFETCH(bool, told);
    const mode_t oldMask = umask(022);
    const QString target = home + "/elsewhere.dat";
    const QByteArray path = QFile::encodeName(databasePath());
    // For both link cases, the file whose mode is checked is the target, not the link.
    const QByteArray targetPath = QFile::encodeName(thing.contains("link") ? target : databasePath());
    if (thing == "file" || thing == "link to a file") {
        createOldFile({{1, "Old", "10.1.1.1", "code in clear"}});
        QVERIFY(chmod(path.constData(), 0644) == 0);
    }
    if (thing.contains("link")) {
        if (thing == "link to a file") {
            // The old file is moved to the target and replaced by a link to it. For the dangling
            // case, the link points at a target that does not exist yet.
            QVERIFY(QFile::rename(databasePath(), target));
        }
        QVERIFY(QFile::link(target, databasePath()));
    } else if (thing == "folder") {
        QVERIFY(mkdir(path.constData(), 0755) == 0);
    } else if (thing == "fifo") {
        QVERIFY(mkfifo(path.constData(), 0644) == 0);
    }

    // A box is awaited only when the open is expected to fail; otherwise no handler is registered,
    // and any box would be reported by the watchdog.
    const auto box = opens ? nullptr : answerBox();
    QStringList said;
    QVERIFY(startWindowReadingStandardError(said));
    umask(oldMask);
    struct stat status
    {
    };
    // lstat shows that the link itself is still a link, not replaced by a file. stat then follows
    // it to the target to read the mode.
    QCOMPARE(lstat(path.constData(), &status), 0);
    QCOMPARE(bool(S_ISLNK(status.st_mode)), thing.contains("link"));
    QCOMPARE(stat(targetPath.constData(), &status), 0);
    QCOMPARE(uint(status.st_mode & 07777), modeAfter);
    QCOMPARE(said, told ? QStringList("deskshare: others could read " + databasePath() +
                                      "; it is now private (600)")
                        : QStringList());
    if (opens) {
        // A dangling link ends with a new, empty database at its target.
        QCOMPARE(titles(), thing == "dangling link" ? QStringList() : QStringList({"Old"}));
        QVERIFY(S_ISREG(status.st_mode));
        return;
    }
    QCOMPARE(box->title, QString("Database Error"));
    QVERIFY(!box->text.isEmpty());
    QVERIFY(titles().isEmpty());
}

// Seen on the screen, as the user sees it: the selected row's ground stands
// out from the list's and its title reads on it; the other rows keep theirs.
void TestProfiles::selectedProfileStandsOut()
{
    createOldFile({{1, "Board room", "10.0.0.1", "1"},
                   {2, "Lab 2", "10.0.0.2", "2"},
                   {3, "Reception", "10.0.0.3", "3"}});
    window = std::make_unique<MainWindow>();
    window->show();
    // Rows 1 and 2 are compared. The selection is made with a real mouse click so that what is
    // drawn is what a user would see.
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    auto* view = childWidget<QListView>(window.get(), "listViewProfile");
    const QRect selected = view->visualRect(view->model()->index(1, 0));
    const QRect other = view->visualRect(view->model()->index(2, 0));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, selected.center());
    QCOMPARE(view->selectionModel()->selectedRows(), QModelIndexList{view->model()->index(1, 0)});
    // The mouse is moved to the window's corner so that neither row is drawn in its hover state.
    QTest::mouseMove(window.get(), QPoint(1, 1)); // no hover on either row
    QTest::qWait(100);

    // Window id 0 grabs the whole screen, so the view's rectangles are mapped to global
    // coordinates before sampling.
    const QImage screen = window->screen()->grabWindow(0).toImage();
    const auto onScreen = [view](const QRect& row) {
        return QRect(view->viewport()->mapToGlobal(row.topLeft()), row.size());
    };
    const QColor selectedGround = groundColour(screen, onScreen(selected));
    const QColor otherGround = groundColour(screen, onScreen(other));
    const double standsOut = contrast(selectedGround, otherGround);
    // A ratio of 3:1 is the WCAG minimum for non-text contrast, here between the selected row's
    // ground and an unselected row's.
    QVERIFY2(standsOut >= 3, qPrintable(QString("%1 on %2: %3:1")
                                            .arg(selectedGround.name(), otherGround.name())
                                            .arg(standsOut, 0, 'f', 2)));
    for (const auto& [row, ground] : {std::pair{selected, selectedGround}, std::pair{other, otherGround}}) {
        const QColor ink = inkColour(screen, onScreen(row), ground);
        const double reads = contrast(ink, ground);
        // A ratio of 4.5:1 is the WCAG minimum for normal text, checked for the text of both rows
        // against their own grounds.
        QVERIFY2(reads >= 4.5,
                 qPrintable(QString("%1 on %2: %3:1").arg(ink.name(), ground.name()).arg(reads, 0, 'f', 2)));
    }
}

// One session in a series of one user's sessions that alternate between a
// desktop with its keyring and one without (tests/client/keyring-sessions
// runs them, with a real Secret Service). No code is lost in any of them.
void TestProfiles::keyringSession()
{
    // The step comes from the environment. Without it the test is skipped, so ordinary runs never
    // touch a real keyring.
    const QString step = qEnvironmentVariable("KEYRING_SESSION");
    if (step.isEmpty()) {
        QSKIP("a step of the keyring-sessions test, which runs it");
    }
    // Every step uses the same home, so each session sees the database and key file the previous
    // one left behind.
    home = qEnvironmentVariable("KEYRING_SESSION_HOME");
    qputenv("HOME", home.toUtf8());
    qputenv("XDG_DATA_HOME", (home + "/data").toUtf8());
    if (!sessionBus.isEmpty()) {
        qputenv("DBUS_SESSION_BUS_ADDRESS", sessionBus);
    }
    window = std::make_unique<MainWindow>();
    // The codes of the two lowest-keyed profiles, as readProfile returns them.
    const auto codes = [this] {
        return QStringList({readProfile(keys().value(0)).pw, readProfile(keys().value(1)).pw});
    };

    if (step == "first, keyring") {
        QVERIFY(!sessionBus.isEmpty());
        addProfile("Room", "1.2.3.4", "secret-1");
        addProfile("Other", "1.2.3.5", "secret-2");
        QVERIFY(QFile::exists(keyFilePath()));
    } else if (step == "no keyring" || step == "no keyring again") {
        QVERIFY(sessionBus.isEmpty());
        QCOMPARE(codes(), QStringList({"secret-1", "secret-2"}));
        selectRow(0);
        editTitle("Room 2");
        QCOMPARE(codes(), QStringList({"secret-1", "secret-2"}));
    } else if (step == "no keyring, key file lost") {
        // With the key file gone and no keyring, the edit keeps the stored code, and a new profile
        // is refused so that no new key strands the existing ones.
        const QString stored = rawRows().value(0).pw;
        selectRow(0);
        const auto warning = answerBox();
        editTitle("Room 3");
        QVERIFY(warning->text.contains("could not be read"));
        QCOMPARE(rawRows().value(0).title, QString("Room 3"));
        QCOMPARE(rawRows().value(0).pw, stored);
        const auto refusal = answerBox();
        addProfile("New", "1.2.3.6", "new");
        QVERIFY2(refusal->text.contains("missing"), qPrintable(refusal->text));
        QCOMPARE(rawRows().size(), 2);
        QVERIFY(!QFile::exists(keyFilePath()));
    } else if (step == "keyring again") {
        QVERIFY(!sessionBus.isEmpty());
        QCOMPARE(titles(), QStringList({"Room 3", "Other"}));
        // With the keyring back, both original codes read again and a key file is in place.
        QCOMPARE(codes(), QStringList({"secret-1", "secret-2"}));
        QVERIFY(QFile::exists(keyFilePath()));
    } else {
        QFAIL(qPrintable("unknown step " + step));
    }
}

void TestProfiles::dialogFormAndTabOrder()
{
    Dialog dialog;
    // Fixed size, fonts, field limits and button geometry. The limits of 50 and 65 are what other
    // tests count on for cutting typed text.
    QCOMPARE(dialog.size(), QSize(350, 290));
    QVERIFY(dialog.font().bold());
    QCOMPARE(field(&dialog, "QLEditTitle")->maxLength(), 50);
    QCOMPARE(field(&dialog, "QLEditPW")->maxLength(), 65);
    QCOMPARE(field(&dialog, "QLEditPW")->echoMode(), QLineEdit::Password);
    QCOMPARE(button(&dialog, "BtnOk")->geometry(), QRect(130, 210, 86, 30));
    QCOMPARE(button(&dialog, "BtnCancel")->geometry(), QRect(230, 210, 86, 31));
    QVERIFY(button(&dialog, "BtnOk")->styleSheet().contains("/ui/btn_ok_over.png"));

    QStringList order;
    QWidget* widget = field(&dialog, "QLEditTitle");
    // Walks the focus chain eight times from the title field. Widgets that do not take tab focus,
    // such as labels, are skipped, so each entry is a real Tab stop.
    for (int i = 0; i < 8; ++i) {
        order << widget->objectName();
        do {
            widget = widget->nextInFocusChain();
        } while (!(widget->focusPolicy() & Qt::TabFocus));
    }
    QCOMPARE(order, QStringList({"QLEditTitle", "QLEditIP1", "QLEditIP2", "QLEditIP3", "QLEditIP4",
                                 "QLEditPW", "BtnOk", "BtnCancel"}));
}

void TestProfiles::dialogCaptionsFitTheirLabels_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("title") << "label";
    QTest::newRow("address") << "label_2";
    QTest::newRow("access code") << "label_3";
}

void TestProfiles::dialogCaptionsFitTheirLabels()
{
    QFETCH(QString, name);
    Dialog dialog;
    const auto* caption = childWidget<QLabel>(&dialog, name);
    // The text's width in the label's own font must fit the label's contents rectangle, or the
    // caption would be clipped.
    const int width = QFontMetrics(caption->font()).horizontalAdvance(caption->text());
    QVERIFY2(width <= caption->contentsRect().width(),
             qPrintable(QString("%1 needs %2 pixels").arg(caption->text()).arg(width)));
}

void TestProfiles::dialogCaptionsReadOnItsImage_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("title") << "label";
    QTest::newRow("address") << "label_2";
    QTest::newRow("access code") << "label_3";
    QTest::newRow("first dot") << "label_4";
    QTest::newRow("second dot") << "label_5";
    QTest::newRow("third dot") << "label_6";
}

// As drawn on the screen, on the image that the Add button dresses it in.
void TestProfiles::dialogCaptionsReadOnItsImage()
{
    QFETCH(QString, name);
    window = std::make_unique<MainWindow>();
    QImage shot;
    QRegion area;
    QColor ink;
    // The locals are captured by reference. This is valid because the handler runs inside the
    // click below, while this function is still on the stack.
    whenModal<Dialog>([&](Dialog* dialog) {
        QVERIFY(QTest::qWaitForWindowExposed(dialog));
        const auto* caption = childWidget<QLabel>(dialog, name);
        shot = dialog->grab().toImage();
        area = ownArea(caption, dialog);
        ink = caption->palette().color(QPalette::WindowText);
        button(dialog, "BtnCancel")->click();
    });
    button(window.get(), "BtnAdd")->click();
    QVERIFY(!shot.isNull());
    // The caption's palette colour is compared with the dominant colour of the part of the
    // background image it covers, excluding the fields drawn over it.
    const double ratio = contrast(ink, groundColour(shot, area));
    QVERIFY2(ratio >= 4.5, qPrintable(QString("contrast %1:1").arg(ratio)));
}

void TestProfiles::dialogWarningsKeepOffItsImage()
{
    window = std::make_unique<MainWindow>();
    QImage shot;
    QRegion area;
    QColor ink;
    QColor plain;
    // The box handler is registered inside the dialog handler, so it waits for the box that BtnOk
    // opens and not for the dialog that is already open.
    whenModal<Dialog>([&](Dialog* dialog) {
        whenModal<QMessageBox>([&](QMessageBox* box) {
            QVERIFY(QTest::qWaitForWindowExposed(box));
            const auto* text = childWidget<QLabel>(box, "qt_msgbox_label");
            shot = box->grab().toImage();
            area = ownArea(text, box);
            ink = text->palette().color(QPalette::WindowText);
            plain = box->palette().color(QPalette::Window);
            box->button(QMessageBox::Ok)->click();
        });
        button(dialog, "BtnOk")->click(); // no title yet
        button(dialog, "BtnCancel")->click();
    });
    button(window.get(), "BtnAdd")->click();
    QVERIFY(!shot.isNull());
    const QColor ground = groundColour(shot, area);
    // The box text's ground must be the box's plain window colour, which shows the dialog's
    // background image does not reach the box.
    QCOMPARE(ground, plain);
    QVERIFY(contrast(ink, ground) >= 4.5);
}

void TestProfiles::addressValidators_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("kept");
    // Typed keys that would make a field invalid are dropped one by one: "256" keeps "25", "1234"
    // keeps "123", and letters and signs never enter. Leading zeros stay as typed.
    QTest::newRow("in range") << "255"
                              << "255";
    QTest::newRow("too big") << "256"
                             << "25";
    QTest::newRow("far too big") << "999"
                                 << "99";
    QTest::newRow("leading zeros") << "010"
                                   << "010";
    QTest::newRow("too long") << "1234"
                              << "123";
    QTest::newRow("letters") << "a1b"
                             << "1";
    QTest::newRow("minus") << "-5"
                           << "5";
    QTest::newRow("plus") << "+1"
                          << "1";
    QTest::newRow("plus alone") << "+"
                                << "";
}

void TestProfiles::addressValidators()
{
    QFETCH(QString, typed);
    QFETCH(QString, kept);
    Dialog dialog;
    dialog.show();
    for (const char* name : {"QLEditIP1", "QLEditIP2", "QLEditIP3", "QLEditIP4"}) {
        QTest::keyClicks(field(&dialog, name), typed);
        // Each field is checked in turn, so all four carry the same validator behaviour.
        QCOMPARE(field(&dialog, name)->text(), kept);
    }
}

void TestProfiles::okChecksInOrder()
{
    Dialog dialog;
    dialog.show();
    auto first = answerBox();
    // The order of checks: the title first, then each empty address part. Each refusal shows a box
    // and keeps the dialog open.
    button(&dialog, "BtnOk")->click();
    QCOMPARE(first->title, QString("Warning"));
    QCOMPARE(first->text, QString("Please fill in profile title"));
    QVERIFY(dialog.isVisible());

    field(&dialog, "QLEditTitle")->setText(" ");
    const QStringList full = {"1", "2", "3", "4"};
    for (int missing = 0; missing < 4; ++missing) {
        QStringList parts = full;
        parts[missing].clear();
        // setProfile refills every field, so each pass has exactly one empty part, from the first
        // to the fourth.
        dialog.setProfile(" ", parts.join('.'), QString());
        auto box = answerBox();
        button(&dialog, "BtnOk")->click();
        QCOMPARE(box->text, QString("Please fill in full IP address"));
        QVERIFY(dialog.isVisible());
    }

    // A title of only spaces and an empty code pass; only an empty title and an incomplete address
    // are refused.
    dialog.setProfile(" ", "1.2.3.4", QString()); // blank title, no code
    button(&dialog, "BtnOk")->click();
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
}

// Stored addresses reach the fields without passing the validators.
void TestProfiles::okRefusesAddressesThatAreNotFourNumbers_data()
{
    QTest::addColumn<QString>("ip");
    QTest::newRow("signs only") << "+.+.+.+";
    QTest::newRow("plus sign") << "1.25.+1.10";
    QTest::newRow("minus sign") << "1.2.3.-1";
    QTest::newRow("above 255") << "1.2.3.256";
    QTest::newRow("blank") << "1.2. 3.4";
    QTest::newRow("letter") << "1.2.3.4x";
}

void TestProfiles::okRefusesAddressesThatAreNotFourNumbers()
{
    QFETCH(QString, ip);
    Dialog dialog;
    dialog.show();
    // Refusals here come from the Ok check itself, since setProfile fills the fields without going
    // through the validators.
    dialog.setProfile("Room", ip, QString());
    auto box = answerBox();
    button(&dialog, "BtnOk")->click();
    QCOMPARE(box->title, QString("Warning"));
    QCOMPARE(box->text, QString("Please fill in full IP address"));
    QVERIFY(dialog.isVisible());

    // Leading zeros are accepted, since each part is still a number from 0 to 255.
    dialog.setProfile("Room", "010.0.00.255", QString());
    button(&dialog, "BtnOk")->click();
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
}

void TestProfiles::getIPIsExactlyAsTyped()
{
    Dialog dialog;
    dialog.show();
    const QStringList typed = {"010", "0", "00", "255"};
    const char* names[] = {"QLEditIP1", "QLEditIP2", "QLEditIP3", "QLEditIP4"};
    for (int i = 0; i < 4; ++i) {
        QTest::keyClicks(field(&dialog, names[i]), typed[i]);
    }
    // The address is joined from the four fields as typed, so "010" keeps its zero.
    QCOMPARE(dialog.getIP(), QString("010.0.00.255"));
}

void TestProfiles::setProfileSplitsTheAddress_data()
{
    QTest::addColumn<QString>("ip");
    QTest::addColumn<QStringList>("fields");
    QTest::newRow("four parts") << "192.168.1.20" << QStringList({"192", "168", "1", "20"});
    // Only the first four dot-separated parts are used; missing parts become empty fields.
    QTest::newRow("five parts") << "1.2.3.4.5" << QStringList({"1", "2", "3", "4"});
    QTest::newRow("empty part") << "1..3.4" << QStringList({"1", "", "3", "4"});
    QTest::newRow("two parts") << "10.1" << QStringList({"10", "1", "", ""});
    QTest::newRow("no dot") << "7" << QStringList({"7", "", "", ""});
    QTest::newRow("empty") << "" << QStringList({"", "", "", ""});
}

void TestProfiles::setProfileSplitsTheAddress()
{
    QFETCH(QString, ip);
    QFETCH(QStringList, fields);
    Dialog dialog;
    // A first call with other values shows that the second call overwrites every field, including
    // those it leaves empty.
    dialog.setProfile("before", "9.9.9.9", "x");
    dialog.setProfile("Title", ip, "code");
    QCOMPARE(dialog.getTitle(), QString("Title"));
    QCOMPARE(dialog.getPW(), QString("code"));
    QCOMPARE(dialog.getIP(), fields.join('.'));
    QCOMPARE(field(&dialog, "QLEditIP4")->text(), fields[3]);
}

void TestProfiles::dialogEndsRejectedWithoutChecks_data()
{
    QTest::addColumn<int>("how");
    QTest::newRow("cancel") << 0;
    QTest::newRow("escape") << 1;
    QTest::newRow("close") << 2;
}

void TestProfiles::dialogEndsRejectedWithoutChecks()
{
    QFETCH(int, how);
    Dialog dialog;
    // Registered before exec(), which blocks until the handler has ended the dialog.
    whenModal<Dialog>([how](Dialog* shown) {
        if (how == 0) {
            button(shown, "BtnCancel")->click();
        } else if (how == 1) {
            QTest::keyClick(shown, Qt::Key_Escape);
        } else {
            shown->close();
        }
    });
    // A dialog ended with Cancel, Escape or the window's close returns Rejected.
    QCOMPARE(dialog.exec(), int(QDialog::Rejected)); // an empty form: any check would have shown a box
}

// Creates the application object and runs every slot in turn.
QTEST_MAIN(TestProfiles)
#include "tst_profiles.moc"
