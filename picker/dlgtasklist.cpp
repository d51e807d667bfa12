/*
 * Fills the application picker's list: the constructor empties the file-wide title list, walks the
 * platform's top-level windows through enumWindowsProc, which keeps the title of each window that
 * isListedWindow accepts, and hands the gathered titles to a read-only string model.
 * getSelectedApp reads the chosen title back from that model.
 */
#include "dlgtasklist.h"

#include "skin.h"
#include "ui_dlgtasklist.h"
#include "windowfilter.h"

#include <QStringListModel>

#include <clocale>

// Shared by every picker and rebuilt from empty each time one is constructed.
static QStringList taskTitles;

bool enumWindowsProc(const platform::WindowFacts& window, std::intptr_t /*context*/)
{
    if (!isListedWindow(window)) {
        return true;
    }
    // Keeps at most longestListedTitle UTF-16 units, so a 1,200-unit title is listed as its first
    // 999.
    const QString title = QString::fromStdString(window.title).left(longestListedTitle);
    // Windows' name of the Big5 locale; a C library that does not know it
    // leaves the locale as it is.
    std::setlocale(LC_ALL, "Chinese_Taiwan.950");
    taskTitles.append(title);
    return true;
}

static void enumWindows()
{
    for (const platform::WindowFacts& window : platform::topLevelWindows()) {
        if (!enumWindowsProc(window, 0)) {
            break;
        }
    }
}

dlgTasklist::dlgTasklist(QWidget* parent) : QDialog(parent), ui(new Ui::dlgTasklist)
{
    ui->setupUi(this);
    applySkin(ui->QTasklist, listViewSheet, {"profile_bg.png"});
    applySkin(ui->BtnOk, buttonSheet3, {"btn_ok.png", "btn_ok_down.png", "btn_ok_over.png"});
    applySkin(ui->BtnCancel, buttonSheet3, {"btn_cancel.png", "btn_cancel_down.png", "btn_cancel_over.png"});
    connect(ui->BtnOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(ui->BtnCancel, &QPushButton::clicked, this, &QDialog::reject);

    // Without this, titles gathered for an earlier picker would stay in the list.
    taskTitles.clear();
    enumWindows();
    auto* model = new QStringListModel(taskTitles, this);
    ui->QTasklist->setModel(model);
    ui->QTasklist->show();
    ui->QTasklist->setEditTriggers(QAbstractItemView::NoEditTriggers);
}

dlgTasklist::~dlgTasklist()
{
    delete ui;
}

QString dlgTasklist::getSelectedApp()
{
    QString title;
    const QModelIndexList selected = ui->QTasklist->selectionModel()->selectedIndexes();
    // With several selected indexes the last one wins; only column 0 of its row is read.
    for (const QModelIndex& index : selected) {
        title = ui->QTasklist->model()
                    ->data(ui->QTasklist->model()->index(index.row(), 0), Qt::DisplayRole)
                    .toString();
    }
    return title;
}
