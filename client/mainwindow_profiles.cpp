// The main window's profile operations: the two lists, the add, edit and
// delete buttons and the profile dialog around the profile database.
#include "dialog.h"
#include "mainwindow.h"
#include "messages.h"
#include "profilestore.h"
#include "skin.h"
#include "ui_mainwindow.h"

#include <QAbstractListModel>

namespace {

// One column of the Room table as read before the file was closed, so that
// the lists keep their rows; read-only like a query model.
class ProfileColumnModel : public QAbstractListModel
{
public:
    ProfileColumnModel(const QStringList& rows, const QString& header, QObject* owner)
        : QAbstractListModel(owner), rows_(rows), header_(header)
    {
    }

    int rowCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : rows_.size(); }

    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!checkIndex(index, CheckIndexOption::IndexIsValid) ||
            (role != Qt::DisplayRole && role != Qt::EditRole)) {
            return {};
        }
        return rows_.at(index.row());
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (section != 0 || orientation != Qt::Horizontal || role != Qt::DisplayRole) {
            return {};
        }
        return header_;
    }

private:
    QStringList rows_;
    QString header_;
};

// Puts the new model on the view and releases the one it replaces.
void showColumn(QListView* view, ProfileColumnModel* model)
{
    QAbstractItemModel* previous = view->model();
    QItemSelectionModel* previousSelection = view->selectionModel();
    view->setModel(model);
    delete previousSelection;
    if (previous != nullptr && previous->parent() == model->parent()) {
        delete previous;
    }
}

void skinProfileDialog(Dialog& dialog)
{
    dialog.setWindowTitle(QStringLiteral("    "));
    applySkin(&dialog, dialogSheet, {QStringLiteral("edit_profile_bg.png")});
}

// True when the user confirmed the dialog and its checks passed. Modal from
// the start, since exec() cannot make an already shown window modal: the main
// window takes no input meanwhile, so no second dialog or login overlaps it.
bool runProfileDialog(Dialog& dialog)
{
    dialog.setWindowModality(Qt::ApplicationModal);
    dialog.show();
    return dialog.exec() == QDialog::Accepted;
}

// Ends every operation that reached the database: after a step that was
// done, both lists from the open file, row r of each being the same profile;
// after a failed one (already shown) the lists keep what they showed. Then
// the file is closed.
void finishProfileChange(bool done, QWidget* owner, Ui::MainWindow* ui)
{
    const std::optional<ProfileRows> rows = done ? readProfileRows() : std::nullopt;
    closeProfileDatabase();
    if (!rows) {
        return;
    }
    auto* titles = new ProfileColumnModel(rows->titles, QStringLiteral("title"), owner);
    auto* keys = new ProfileColumnModel(rows->keys, QStringLiteral("p_id"), owner);
    showColumn(ui->listViewProfile, titles);
    showColumn(ui->listViewForID, keys);
}

} // namespace

void MainWindow::loadProfiles()
{
    registerProfileDatabase();
    if (!openProfileDatabase()) {
        return;
    }
    finishProfileChange(createProfileTable(), this, ui);
}

void MainWindow::insertProfile(const QString& title, const QString& ip, const QString& pw)
{
    if (!openProfileDatabase()) {
        return;
    }
    finishProfileChange(insertProfileRow(title, ip, pw), this, ui);
}

void MainWindow::updateProfile(const QString& key, const QString& title, const QString& ip, const QString& pw)
{
    if (!openProfileDatabase()) {
        return;
    }
    finishProfileChange(updateProfileRow(key, title, ip, pw), this, ui);
}

void MainWindow::updateProfileKeepingCode(const QString& key, const QString& title, const QString& ip)
{
    if (!openProfileDatabase()) {
        return;
    }
    finishProfileChange(updateProfileRowKeepingCode(key, title, ip), this, ui);
}

void MainWindow::deleteProfile(const QString& key)
{
    if (!openProfileDatabase()) {
        return;
    }
    finishProfileChange(deleteProfileRow(key), this, ui);
}

void MainWindow::editProfile(const QString& key)
{
    const StoredProfile profile = readProfile(key);
    if (!profile.opened) {
        return;
    }
    if (profile.title.isEmpty() || profile.ip.isEmpty()) {
        showMessage(this, QStringLiteral("Warning"), QStringLiteral("This profile does not exist"));
        loadProfiles();
        return;
    }
    if (profile.codeUnreadable) {
        warnUnreadableAccessCode(this);
    }
    Dialog dialog;
    skinProfileDialog(dialog);
    dialog.setProfile(profile.title, profile.ip, profile.pw);
    if (!runProfileDialog(dialog)) {
        return;
    }
    if (dialog.accessCodeEdited()) {
        updateProfile(key, dialog.getTitle(), dialog.getIP(), dialog.getPW());
    } else if (profile.codeUnreadable) {
        // Left untouched, it stays as stored instead of becoming the empty field.
        updateProfileKeepingCode(key, dialog.getTitle(), dialog.getIP());
    } else {
        // The field cuts what it shows at its length limit; a longer code from a
        // file written elsewhere is saved whole.
        updateProfile(key, dialog.getTitle(), dialog.getIP(), profile.pw);
    }
}

void MainWindow::on_BtnAdd_clicked()
{
    Dialog dialog;
    skinProfileDialog(dialog);
    if (runProfileDialog(dialog)) {
        insertProfile(dialog.getTitle(), dialog.getIP(), dialog.getPW());
    }
}

QStringList MainWindow::selectedProfilesOrWarn(const QString& warning)
{
    const QStringList keys = selectedProfileKeys(ui->listViewProfile, ui->listViewForID);
    if (keys.isEmpty())
        showMessage(this, QStringLiteral("Warning"), warning);
    return keys;
}

void MainWindow::on_BtnEdit_clicked()
{
    for (const QString& key : selectedProfilesOrWarn(QStringLiteral("Please select a profile to edit")))
        editProfile(key);
}

void MainWindow::on_BtnDel_clicked()
{
    for (const QString& key : selectedProfilesOrWarn(QStringLiteral("Please select a profile to delete")))
        deleteProfile(key);
}
