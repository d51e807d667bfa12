// The application picker over real windows on a private Xvfb (no window manager).

#include "dlgtasklist.h"
#include "progress.h"
#include "skin.h"
#include "windowfilter.h"
#include "x11_testdisplay.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QScreen>
#include <QtTest>

using platform::WindowFacts;
namespace exstyle = platform::exstyle;

// Lets WindowFacts be a QTest data column, as filter_data needs.
Q_DECLARE_METATYPE(WindowFacts)

class TestPicker : public QObject
{
    Q_OBJECT

private slots:
    // Table-driven check of isListedWindow alone, with no real windows involved.
    void filter_data();
    void filter();
    void listsVisibleApplicationWindowsTopmostFirst();
    void nothingSelectedGivesEmptyTitle();
    void selectedRowGivesItsTitle();
    void okAcceptsAndCancelRejects();
    void secondOpeningShowsOnlyPresentWindows();
    void programsOwnWindowIsListed();
    void formAndSkins();
    void desktopSizeMatchesTheScreen();
    // Qt Test runs this after every test function, so each test starts with no listed windows left
    // over from the one before.
    void cleanup();

private:
    // Each created window is recorded in made for cleanup to destroy; a test that destroys one
    // itself must also erase it from made, or cleanup destroys it a second time.
    xcb_window_t make(const TestWindow& desc);
    xcb_window_t makeTitled(const std::string& title);
    static QStringList rows(dlgTasklist& dialog);
    static int listedWindowCount();
    static void select(dlgTasklist& dialog, int row);

    TestDisplay display;
    std::vector<xcb_window_t> made;
};

xcb_window_t TestPicker::make(const TestWindow& desc)
{
    made.push_back(display.create(desc));
    return made.back();
}

xcb_window_t TestPicker::makeTitled(const std::string& title)
{
    TestWindow desc;
    desc.title = title;
    return make(desc);
}

void TestPicker::cleanup()
{
    for (xcb_window_t window : made) {
        display.destroy(window);
    }
    made.clear();
    // The toolkit's own windows go on its connection; wait until they have gone.
    QTRY_COMPARE_WITH_TIMEOUT(listedWindowCount(), 0, progressTimeoutMs);
}

int TestPicker::listedWindowCount()
{
    // Counts what the picker would list: every top-level window that isListedWindow accepts,
    // including the toolkit's own, such as dialogs from earlier tests.
    const std::vector<WindowFacts> windows = platform::topLevelWindows();
    return int(std::count_if(windows.begin(), windows.end(), isListedWindow));
}

QStringList TestPicker::rows(dlgTasklist& dialog)
{
    QStringList titles;
    // Reads column 0 in model order, which is the order the list shows.
    const QAbstractItemModel* model = dialog.findChild<QListView*>("QTasklist")->model();
    for (int row = 0; row < model->rowCount(); ++row) {
        titles << model->index(row, 0).data().toString();
    }
    return titles;
}

void TestPicker::select(dlgTasklist& dialog, int row)
{
    auto* view = dialog.findChild<QListView*>("QTasklist");
    // ClearAndSelect drops any earlier selection, so getSelectedApp sees this row only.
    view->selectionModel()->select(view->model()->index(row, 0), QItemSelectionModel::ClearAndSelect);
}

static WindowFacts facts(bool visible, platform::WindowHandle owner, const char* title, std::uint32_t exStyle,
                         const char* className)
{
    // exStyle is passed before className but stored after it; the first field is 1 in every row.
    return {1, visible, owner, title, className, exStyle};
}

void TestPicker::filter_data()
{
    QTest::addColumn<WindowFacts>("window");
    QTest::addColumn<bool>("listed");
    // windowEdge stands for an ordinary application window; the other rows each change one fact. A
    // tool window is listed only when also topmost, appWindow alone is dropped but listed with
    // windowEdge, and only the exact, case-sensitive classes MS-SDIa and MS-SDIb are excluded, so
    // ms-sdia and MS-SDIab pass.
    const std::uint32_t app = exstyle::windowEdge;
    QTest::newRow("application window") << facts(true, 0, "Editor", app, "Editor") << true;
    QTest::newRow("no extended style") << facts(true, 0, "Editor", 0, "Editor") << true;
    QTest::newRow("not visible") << facts(false, 0, "Editor", app, "Editor") << false;
    QTest::newRow("owned") << facts(true, 7, "Editor", app, "Editor") << false;
    QTest::newRow("no title") << facts(true, 0, "", app, "Editor") << false;
    QTest::newRow("tool window") << facts(true, 0, "Palette", exstyle::toolWindow, "Editor") << false;
    QTest::newRow("tool window kept on top")
        << facts(true, 0, "Palette", exstyle::toolWindow | exstyle::topmost, "Editor") << true;
    QTest::newRow("app window") << facts(true, 0, "Editor", exstyle::appWindow, "Editor") << false;
    QTest::newRow("app window with edge")
        << facts(true, 0, "Editor", exstyle::appWindow | exstyle::windowEdge, "Editor") << true;
    QTest::newRow("class MS-SDIa") << facts(true, 0, "Editor", app, "MS-SDIa") << false;
    QTest::newRow("class MS-SDIb") << facts(true, 0, "Editor", app, "MS-SDIb") << false;
    QTest::newRow("class ms-sdia") << facts(true, 0, "Editor", app, "ms-sdia") << true;
    QTest::newRow("class MS-SDIab") << facts(true, 0, "Editor", app, "MS-SDIab") << true;
}

void TestPicker::filter()
{
    QFETCH(WindowFacts, window);
    QFETCH(bool, listed);
    QCOMPARE(isListedWindow(window), listed);
}

void TestPicker::listsVisibleApplicationWindowsTopmostFirst()
{
    // Excluded here are the untitled, the transient-for (owned), the utility, the MS-SDIa and the
    // unmapped windows; "Sdi case" stays because MS-SDIA differs from MS-SDIa in case, and both
    // "Alpha" windows are kept.
    const xcb_window_t alpha = makeTitled("Alpha");
    makeTitled("");
    TestWindow owned;
    owned.title = "Owned";
    owned.transientFor = alpha;
    make(owned);
    TestWindow utility;
    utility.title = "Palette";
    utility.type = "_NET_WM_WINDOW_TYPE_UTILITY";
    make(utility);
    TestWindow sdi;
    sdi.title = "Sdi";
    sdi.wmClass = "MS-SDIa";
    make(sdi);
    sdi.title = "Sdi case";
    sdi.wmClass = "MS-SDIA";
    make(sdi);
    TestWindow hidden;
    hidden.title = "Hidden";
    hidden.mapped = false;
    make(hidden);
    // A non-ASCII title must come back unchanged.
    makeTitled("Präsentation – 演示");
    makeTitled("Alpha");
    // Two UTF-8 bytes per character: the cut counts characters, not bytes.
    const QString longTitle(1500, QChar(0xE9));
    makeTitled(longTitle.toStdString());

    dlgTasklist dialog(nullptr);
    // Rows run from the last created window to the first, the stacking order without a window
    // manager; the 1500-character title is cut to its first 999 characters.
    const QStringList expected{longTitle.left(999), "Alpha", "Präsentation – 演示", "Sdi case", "Alpha"};
    QCOMPARE(rows(dialog), expected);
}

void TestPicker::nothingSelectedGivesEmptyTitle()
{
    makeTitled("Only");
    dlgTasklist dialog(nullptr);
    QCOMPARE(rows(dialog), QStringList{"Only"});
    // With one row but no selection the title is an empty QString.
    QCOMPARE(dialog.getSelectedApp(), QString());
}

void TestPicker::selectedRowGivesItsTitle()
{
    makeTitled("Same");
    makeTitled("Other");
    // Duplicate titles each get a row; the title comes from the selected row, so both "Same" rows
    // give "Same".
    makeTitled("Same");
    dlgTasklist dialog(nullptr);
    QCOMPARE(rows(dialog), (QStringList{"Same", "Other", "Same"}));
    select(dialog, 1);
    QCOMPARE(dialog.getSelectedApp(), QString("Other"));
    select(dialog, 0);
    QCOMPARE(dialog.getSelectedApp(), QString("Same"));
    select(dialog, 2);
    QCOMPARE(dialog.getSelectedApp(), QString("Same"));
}

void TestPicker::okAcceptsAndCancelRejects()
{
    dlgTasklist accepted(nullptr);
    // open() shows the dialog without blocking, so the click can follow on the next line.
    accepted.open();
    accepted.findChild<QPushButton*>("BtnOk")->click();
    QCOMPARE(accepted.result(), int(QDialog::Accepted));
    // Accepting also hides the dialog.
    QVERIFY(!accepted.isVisible());

    dlgTasklist rejected(nullptr);
    rejected.open();
    rejected.findChild<QPushButton*>("BtnCancel")->click();
    QCOMPARE(rejected.result(), int(QDialog::Rejected));
}

void TestPicker::secondOpeningShowsOnlyPresentWindows()
{
    makeTitled("Stays");
    // Made last, so it is topmost and listed first.
    const xcb_window_t leaving = makeTitled("Leaves");
    {
        dlgTasklist first(nullptr);
        QCOMPARE(rows(first), (QStringList{"Leaves", "Stays"}));
    }
    display.destroy(leaving);
    // Erased from made so cleanup does not destroy it again.
    made.erase(std::find(made.begin(), made.end(), leaving));
    // A new dialog reads the windows again instead of keeping the earlier list.
    dlgTasklist second(nullptr);
    QCOMPARE(rows(second), QStringList{"Stays"});
}

void TestPicker::programsOwnWindowIsListed()
{
    // The program's own top-level windows are not filtered out of the list.
    QWidget own;
    own.setWindowTitle("deskshare main window");
    own.show();
    QVERIFY(QTest::qWaitForWindowExposed(&own));
    dlgTasklist dialog(nullptr);
    QVERIFY(rows(dialog).contains("deskshare main window"));
}

void TestPicker::formAndSkins()
{
    dlgTasklist dialog(nullptr);
    QCOMPARE(dialog.objectName(), QString("dlgTasklist"));
    QCOMPARE(dialog.size(), QSize(350, 290));
    QCOMPARE(dialog.windowTitle(), QString("Dialog"));
    auto* list = dialog.findChild<QListView*>("QTasklist");
    auto* ok = dialog.findChild<QPushButton*>("BtnOk");
    auto* cancel = dialog.findChild<QPushButton*>("BtnCancel");
    auto* label = dialog.findChild<QLabel*>("label");
    QVERIFY(list && ok && cancel && label);
    QCOMPARE(label->geometry(), QRect(50, 30, 261, 20));
    // The label shows a pixmap rather than text.
    QVERIFY(!label->pixmap().isNull());
    QCOMPARE(list->geometry(), QRect(50, 60, 253, 139));
    QCOMPARE(ok->geometry(), QRect(120, 220, 86, 31));
    QCOMPARE(cancel->geometry(), QRect(220, 220, 86, 31));
    QCOMPARE(list->editTriggers(), QAbstractItemView::NoEditTriggers);
    QVERIFY(list->wordWrap());
    QVERIFY(!list->isWrapping());
    // The OK button carries no text; its look comes from the style sheet images.
    QVERIFY(ok->text().isEmpty());

    // The sheets carry the paths as quoted strings; the build folder needs no escapes.
    const auto skin = [](const QString& file) {
        return '"' + QCoreApplication::applicationDirPath() + "/ui/" + file + '"';
    };
    // listViewSheet takes one image path; buttonSheet3 takes the plain, _down and _over images in
    // that order.
    QCOMPARE(list->styleSheet(), listViewSheet.arg(skin("profile_bg.png")));
    QCOMPARE(ok->styleSheet(),
             buttonSheet3.arg(skin("btn_ok.png"), skin("btn_ok_down.png"), skin("btn_ok_over.png")));
    QCOMPARE(cancel->styleSheet(), buttonSheet3.arg(skin("btn_cancel.png"), skin("btn_cancel_down.png"),
                                                    skin("btn_cancel_over.png")));
}

void TestPicker::desktopSizeMatchesTheScreen()
{
    const platform::Size size = platform::desktopSize();
    // Compared with the virtual size, so the whole desktop across all screens counts, not only the
    // primary screen's own area.
    QCOMPARE(QSize(size.width, size.height), QGuiApplication::primaryScreen()->virtualSize());
}

QTEST_MAIN(TestPicker)
#include "tst_picker.moc"
