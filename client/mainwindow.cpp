/*
 * Builds and runs the main window's own face: it skins the widgets, swaps the profile panel
 * (before login) for the share panel (after), and creates the timers that drive the login
 * time-out, the frame senders, the progress animation and the delayed enabling of Share and Stop.
 * Panels are switched as widget lists, and loggedInUi follows the share panel, which decides
 * whether the window may close. The Share and Stop buttons are enabled by ticks every 10 ms that
 * consume flags raised elsewhere.
 */
#include "mainwindow.h"

#include "clientstate.h"
#include "desktopidentity.h"
#include "dlgtasklist.h"
#include "flowhold.h"
#include "messages.h"
#include "skin.h"
#include "ui_mainwindow.h"

#include <QCloseEvent>
#include <QTimer>

namespace {

void applyMainWindowSkins(Ui::MainWindow* ui)
{
    // Builds each button's image list. For example, "btn_login" gives btn_login.png,
    // btn_login_down.png, btn_login_over.png and, with the inactive flag set,
    // btn_login_inactive.png; Logout gets only the first three.
    const auto buttonImages = [](const QString& stem, bool withInactive) {
        QStringList files{stem + ".png", stem + "_down.png", stem + "_over.png"};
        if (withInactive)
            files << stem + "_inactive.png";
        return files;
    };
    applySkin(ui->centralWidget, centralWidgetSheet, {"main_bg.png"});
    applySkin(ui->listViewProfile, listViewSheet, {"profile_bg.png"});
    applySkin(ui->BtnLogin, buttonSheet4, buttonImages("btn_login", true));
    applySkin(ui->BtnAdd, buttonSheet4, buttonImages("btn_add", true));
    applySkin(ui->BtnDel, buttonSheet4, buttonImages("btn_delete", true));
    applySkin(ui->BtnEdit, buttonSheet4, buttonImages("btn_edit", true));
    applySkin(ui->BtnSelectApp, buttonSheet4, buttonImages("btn_select_program", true));
    applySkin(ui->BtnStop, buttonSheet4b, buttonImages("btn_stop", true));
    applySkin(ui->BtnShare, buttonSheet4b, buttonImages("btn_share", true));
    applySkin(ui->BtnLogout, buttonSheet3, buttonImages("btn_logout", false));
    applySkin(ui->progressBar, progressBarSheet);
}

// Unlike profileControls, this list includes the connection label, which is shown and hidden with
// the panel but never disabled.
QList<QWidget*> profilePanel(Ui::MainWindow* ui)
{
    return {ui->labelConnection, ui->listViewProfile, ui->BtnLogin, ui->BtnAdd, ui->BtnDel, ui->BtnEdit};
}

QList<QWidget*> sharePanel(Ui::MainWindow* ui)
{
    return {ui->labelShare, ui->QRadioBtnDesktop, ui->BtnStop, ui->BtnShare, ui->BtnLogout};
}

// Hidden in both faces of the share panel: the desktop is always the source.
QList<QWidget*> singleWindowControls(Ui::MainWindow* ui)
{
    return {ui->QRadioBtnApp, ui->lineEditApp, ui->BtnSelectApp};
}

// What a running login locks: the profile panel's controls.
QList<QWidget*> profileControls(Ui::MainWindow* ui)
{
    return {ui->listViewProfile, ui->BtnLogin, ui->BtnAdd, ui->BtnDel, ui->BtnEdit};
}

void setAllShown(const QList<QWidget*>& widgets, bool shown)
{
    for (QWidget* widget : widgets)
        widget->setVisible(shown);
}

void setAllEnabled(const QList<QWidget*>& widgets, bool enabled)
{
    for (QWidget* widget : widgets)
        widget->setEnabled(enabled);
}

} // namespace

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent), ui(new Ui::MainWindow)
{
    ui->setupUi(this);
    applyMainWindowSkins(ui);
    setWindowIcon(applicationIcon());
    taskDialog = nullptr;
    setWindowTitle(tr("BelmoraShare v11.0.0.24"));
    // The window starts logged out: the share panel is hidden, and showProfilePanel clears
    // loggedInUi so closing is allowed.
    hideSharePanel();
    showProfilePanel();
    loadProfiles();

    ui->BtnSelectApp->setEnabled(false);
    ui->BtnStop->setEnabled(false);
    ui->lineEditApp->setEnabled(false);
    // listViewForID is never shown; login reads the selected keys from it together with the
    // profile list.
    ui->listViewForID->hide();

    queryFirmware = true;
    shareRejected = false;
    shareAccepted = false;
    firmwareCheckPending = false;
    loggedInUi = false;
    enableStopPending = false;
    enableSharePending = false;
    b_finish_ret = false;
    isKrdFamily = false;

    ui->progressBar->hide();
    ui->progressBar->setRange(0, 100);
    ui->labelLoginStatus->hide();
    ui->labelLoginStatus->setText("<font color='#F2F2F2'>Log in ...</font>");
    ui->labelShareStatus->hide();
    ui->labelShareStatus->setText("<font color='#F2F2F2'>Sharing</font>");

    // A repeat of 0 leaves the timer stopped until other code starts it with its own interval; a
    // positive repeat starts it at once. Each timer has the window as parent.
    const auto makeTimer = [this](void (MainWindow::*slot)(), int repeatMs) {
        auto* timer = new QTimer(this);
        connect(timer, &QTimer::timeout, this, slot);
        if (repeatMs > 0)
            timer->start(repeatMs);
        return timer;
    };
    timerLogin = makeTimer(&MainWindow::slotTimeout, 0);
    timerFirstImg = makeTimer(&MainWindow::SendFirtSharedImg, 0);
    timerSharedImg = makeTimer(&MainWindow::SendSharedImg, 0);
    // These three run for the window's whole life. At 20 ms a step, the progress bar's 101 values
    // take about two seconds a sweep.
    timerProgress = makeTimer(&MainWindow::slotProgressBar, 20);
    timerEnableStop = makeTimer(&MainWindow::enableBtnStop, 10);
    timerEnableShare = makeTimer(&MainWindow::enableBtnShare, 10);
}

MainWindow::~MainWindow()
{
    delete ui;
}

void MainWindow::showProfilePanel()
{
    setAllShown(profilePanel(ui), true);
    // With loggedInUi false, closeEvent lets the window close.
    loggedInUi = false;
}

void MainWindow::hideProfilePanel()
{
    setAllShown(profilePanel(ui), false);
}

void MainWindow::showSharePanel()
{
    setAllShown(sharePanel(ui), true);
    // The single-window controls stay hidden even while the share panel shows.
    setAllShown(singleWindowControls(ui), false);
    loggedInUi = true;
}

void MainWindow::hideSharePanel()
{
    setAllShown(sharePanel(ui), false);
    setAllShown(singleWindowControls(ui), false);
}

void MainWindow::restoreSourceControls()
{
    ui->BtnStop->setEnabled(false);
    ui->QRadioBtnApp->setEnabled(true);
    ui->QRadioBtnDesktop->setEnabled(true);
    // Select App comes back only when the application source is the one chosen.
    if (ui->QRadioBtnApp->isChecked())
        ui->BtnSelectApp->setEnabled(true);
}

void MainWindow::showLoginBusy()
{
    ui->progressBar->show();
    ui->labelLoginStatus->show();
    setAllEnabled(profileControls(ui), false);
    // loginBusy is what lets slotProgressBar advance the bar.
    loginBusy = true;
}

void MainWindow::showLoginIdle()
{
    ui->progressBar->hide();
    ui->labelLoginStatus->hide();
    setAllEnabled(profileControls(ui), true);
    loginBusy = false;
    // Stopping the login time-out here keeps it from firing after a reply has already settled the
    // login.
    timerLogin->stop();
}

// The receive thread may not touch widgets, so it raises flags that these
// ticks turn into button states, never during a pause of the share flow.
void MainWindow::enableBtnShare()
{
    // During a hold the flag is left raised, so the button is enabled on the first tick after the
    // hold ends.
    if (!flowPaused() && enableSharePending.exchange(false))
        ui->BtnShare->setEnabled(true);
}

void MainWindow::enableBtnStop()
{
    if (!flowPaused() && enableStopPending.exchange(false))
        ui->BtnStop->setEnabled(true);
}

void MainWindow::slotProgressBar()
{
    // While idle the counter is held at 0, so the next login's bar starts empty.
    if (!loginBusy) {
        progressValue = 0;
        return;
    }
    ui->progressBar->setValue(progressValue);
    // The values run from 0 to 100 and then wrap back to 0.
    if (++progressValue > 100)
        progressValue = 0;
}

void MainWindow::on_QRadioBtnDesktop_clicked()
{
    ui->BtnShare->setEnabled(true);
    ui->BtnSelectApp->setEnabled(false);
}

void MainWindow::on_QRadioBtnApp_clicked()
{
    ui->BtnShare->setEnabled(true);
    ui->BtnSelectApp->setEnabled(true);
    // An application share needs a named application, so with the field empty Share stays
    // disabled.
    if (ui->lineEditApp->text().isEmpty())
        ui->BtnShare->setEnabled(false);
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    // The task dialog is closed on every close attempt, even one that is refused.
    if (taskDialog)
        taskDialog->close();
    // Returning without ignore() lets the event's default acceptance close the window.
    if (!loggedInUi)
        return;
    showInformation(this, tr("Warning"), tr("Please log out first"));
    event->ignore();
}
